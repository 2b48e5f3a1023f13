#pragma once

#include "common/childform.h"
#include "verification/marksrules.h"
#include "verification/verificationstore.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace counsel {

class DateBox;
class SpreadGrid;

// The documents verification form: looks a registered candidate of this centre up, takes the
// corrected details, the documents received and the qualifying marks, and files them; with
// "Verified" ticked it completes the verification that seat allotment waits for.
class frmverify : public ChildForm {
    Q_OBJECT
public:
    explicit frmverify(const FormContext& context, QWidget* parent = nullptr);

    // What View does with the candidate in the identifier boxes: at first, previews his
    // verification sheet.
    std::function<void(const QString& appNo, const QString& testId)> onView;

    // Runs each time the form becomes the active child: the lists, and the candidate handed
    // over in the form's tag ("test id,app no"), which stays until the form is closed.
    void formActivate() override;

    // The look-up, as when text(index) (0 or 1) loses the focus forward.
    void lookUp(int index);
    // The board combo's choice.
    void boardChosen();
    // A key released in text(index): the marks rules for the marks boxes, nothing elsewhere.
    void marksKeyUp(int index);
    // The documents grid's leave-cell check.
    void gridLeaveCell(int col, int row, int newCol, int newRow);
    // The status check of a documents cell left forward, or read by an action; false when refused.
    bool checkGridCell(int row, int col);

    // The buttons cmd(0) to cmd(2).
    void submit();
    void clear();
    void view();

protected:
    // What sets an edition of the verification form apart; everything else, every handler
    // included, is shared. Places are in twips, inside the control's frame.
    struct Edition {
        QString objectName;
        int widthTwips = 0;
        int heightTwips = 0;
        // The board list, the school marks panel with the JEE percentile, and the marks rules
        // and checks that go with them.
        bool schoolMarks = true;
        QRect programme; // text(11), in the details frame
        QPoint programmeLabel;
        QRect photoFrame;
        QRect actionFrame;
        QRect documentsFrame;
        QRect grid;
        std::array<int, 4> columnPixels{};
        QRect marksFrame; // Frame2, filled by the edition when it has no school marks
        QString chk5Caption;
        bool chk5InActionFrame = false;
        QRect chk5;
        QRect chk9;
        std::array<QRect, 3> buttons;
        QRect status;
    };

    frmverify(const FormContext& context, const Edition& edition, QWidget* parent);
    // The verification form's own edition, the base of the others.
    static Edition firstEdition();

    // Runs in every activation once the categories are listed, before the hand-off; false
    // ends the activation there.
    virtual bool activateEdition() { return true; }
    // Shows the edition's own marks of the candidate found, after the photo and before the
    // documents grid.
    virtual void showEditionMarks(const VerifyCandidate& candidate) { Q_UNUSED(candidate); }
    // Submit's checks of the edition, after the documents grid's; false refuses the Submit.
    virtual bool checkBeforeFiling() { return true; }
    // Adds the edition's marks to what Submit files.
    virtual void readEditionMarks(Verification& entry) const { Q_UNUSED(entry); }
    // Where Enter on the documents grid's last row goes.
    virtual QWidget* marksEntryField() const;

    QLineEdit* textBox(int index) const { return m_text[size_t(index)]; }
    QCheckBox* checkBox(int index) const { return m_chk[size_t(index)]; }
    QPushButton* command(int index) const { return m_cmd[size_t(index)]; }
    QWidget* marksFrame() const { return m_marksFrame; }
    VerificationStore& store() { return m_store; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMarksPanel(QWidget* panel);
    void fillLists();
    void showCandidate(const VerifyLookUp& found);
    void showFiledMarks(const VerifyCandidate& candidate);
    void forgetCandidate();
    // The texts the marks rules read: secured marks, JEE percentile, maxima.
    QStringList marksTexts() const;
    // Tells the operator why the Submit was refused; false when it was not.
    bool refused(const VerifyResult& result);
    void showPhoto(const QString& photoPath);
    void clearAll();
    bool checkFields();
    bool checkMarksAtSubmit();
    bool checkDocuments();
    int documentRows() const;
    Verification readVerification() const;
    MarksEntry marksEntry(int editedBox) const;
    void recomputeLoadedMarks();
    void applyMarks(const MarksResult& result);
    void warnMarks(const MarksResult& result);
    QString aboveMaximumMessage(int subject) const;
    QWidget* navigationTarget(QWidget* field, int key) const;

    // The candidate the last look-up found and showed; a Submit files only him, only while
    // the identifier boxes still name him.
    struct LoadedCandidate {
        QString appNo;
        QString testId;
        QString version;
    };

    const Edition m_edition;
    VerificationStore m_store;
    std::optional<LoadedCandidate> m_loaded;
    // Set while the marks shown are the candidate's as filed, with their total, percentage and
    // scholarship; the board they were filed against is not known, so nothing is worked out
    // again until the operator changes a mark or chooses a board.
    bool m_marksAsFiled = false;
    QStringList m_filedMarks;
    // The marks panel as the last run of the rules left it: a key released without a change
    // (the Enter or Esc that closed a warning) warns no second time.
    QStringList m_marksShown;
    bool m_lookingUp = false;
    // Set while the form itself moves the grid's cursor, which is no operator leaving a cell.
    bool m_quietGrid = false;

    std::array<QLineEdit*, 40> m_text{};
    DateBox* m_dob = nullptr;
    std::array<QComboBox*, 3> m_cmb{};
    std::array<QCheckBox*, 10> m_chk{};
    std::array<QPushButton*, 3> m_cmd{};
    std::array<QLabel*, 13> m_lbs{};
    SpreadGrid* m_grid = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_photo = nullptr;
    QWidget* m_marksFrame = nullptr;
};

} // namespace counsel
