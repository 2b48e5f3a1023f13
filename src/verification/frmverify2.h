#pragma once

#include "verification/frmverify.h"

#include <QString>

#include <vector>

class QLabel;
class QLineEdit;

namespace counsel {

// The previous-degree edition of the verification form: the marks of an earlier degree subject
// by subject (or semester by semester), as the programme lists them, with a Total row and the
// "No Backlogs" declaration, in place of the school board's marks.
class frmverify2 : public frmverify {
    Q_OBJECT
public:
    explicit frmverify2(const FormContext& context, QWidget* parent = nullptr);

    // A key released in txtmax(row) or, with `securedBox`, txtsec(row).
    void previousMarksKeyUp(int row, bool securedBox);
    // The number of subject rows; the Total row follows them.
    int subjectCount() const { return m_subjects; }

protected:
    bool activateEdition() override;
    void showEditionMarks(const VerifyCandidate& candidate) override;
    bool checkBeforeFiling() override;
    void readEditionMarks(Verification& entry) const override;
    QWidget* marksEntryField() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QLabel* subject = nullptr;
        QLineEdit* maximum = nullptr;
        QLineEdit* secured = nullptr;
        QLineEdit* percentage = nullptr;
    };

    static Edition previousDegreeEdition();
    Row buildRow(int index, int top);
    void removeBuiltRows();
    void markTotalRow();
    void placeRows();
    void renewFieldOrder();
    PreviousMarksEntry panelEntry(int editedRow, bool securedEdited) const;
    PreviousRow rowText(int index) const;
    QString subjectName(int row) const;
    bool panelKey(QLineEdit* box, int key);

    QList<QWidget*> m_sharedFields;
    std::vector<Row> m_rows;
    int m_subjects = 0;
};

} // namespace counsel
