#pragma once

#include "verification/frmverify.h"

#include <QString>

#include <vector>

class QLabel;
class QLineEdit;

namespace counsel {

// One row of the previous-marks panel as its boxes hold it.
struct PreviousRow {
    QString maximum;    // txtmax(i)
    QString secured;    // txtsec(i)
    QString percentage; // txtper(i), "0.0"
};

// The panel as the previous-marks rule reads it: the subject rows in order and the Total row.
struct PreviousMarksEntry {
    std::vector<PreviousRow> subjects;
    PreviousRow total;
    // The row whose maximum or secured box had a key released; subjects.size() for the Total row.
    int editedRow = 0;
    bool securedEdited = false;
};

// The panel after the rule ran, and whether Submit may be pressed.
struct PreviousMarksResult {
    std::vector<PreviousRow> subjects;
    PreviousRow total;
    bool submitEnabled = false;
    // The secured marks typed were above the row's maximum and have been emptied.
    bool securedAboveMaximum = false;
};

// The previous-marks rule: the edited row's percentage, the totals over every subject row and
// the Submit gate (rows 0 to 3 complete, or row 5 complete with a total of at least 50 per cent
// as shown, and no negative entry). Secured marks above the maximum are refused and keep Submit
// closed, so no percentage above 100 is ever shown.
PreviousMarksResult computePreviousMarks(const PreviousMarksEntry& entry);

enum class PreviousMarksProblem {
    None,
    SecuredAboveMaximum,
    MaximumMissing,
    SecuredMissing,
    PercentageMissing,
    PercentageAbove100,
};

struct PreviousMarksCheck {
    PreviousMarksProblem problem = PreviousMarksProblem::None;
    int row = -1; // subjects.size() for the Total row
};

// Submit's check of the rows it files: a row with marks holds all three numbers, its secured
// marks within its maximum and its percentage at most 100, as does the Total row's percentage.
// The first problem in row order.
PreviousMarksCheck checkPreviousMarks(const std::vector<PreviousRow>& subjects, const PreviousRow& total);

// The previous-degree edition of the verification form: the marks of an earlier degree subject
// by subject (or semester by semester), as the programme lists them, with a Total row and the
// "No Backlogs" declaration, in place of the school board's marks.
class frmverify2 : public frmverify {
    Q_OBJECT
public:
    explicit frmverify2(QWidget* parent = nullptr);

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
