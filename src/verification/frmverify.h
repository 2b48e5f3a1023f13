#pragma once

#include "common/childform.h"
#include "verification/verificationstore.h"

#include <QRect>
#include <QString>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace counsel {

class DateBox;
class SpreadGrid;

// The qualifying-marks panel as the marks rules read it: the box texts and the round.
struct MarksEntry {
    // text(12)..text(17): physics, chemistry, mathematics, biology, other, English
    std::array<QString, 6> secured;
    // text(22)..text(27), the board's maxima in the same order
    std::array<QString, 6> maxima;
    QString jeePercentile; // text(20)
    QString counType;
    // The text(i) index whose key was released; 0 when nothing was typed (the check at Submit).
    int editedBox = 0;
};

enum class MarksWarning {
    None,
    MarkAboveMaximum,   // the mark typed was above its maximum and has been emptied
    PercentageAbove100, // the maxima give more than 100 percent; Submit stays closed
    PercentileAbove100, // the JEE percentile was above 100 and has been emptied
};

// The panel after the marks rules ran: the boxes as they are to be shown, and the gate.
struct MarksResult {
    std::array<QString, 6> secured;
    std::array<QString, 6> maxima;
    QString jeePercentile;
    QString total;        // text(18)
    QString totalMaximum; // text(28)
    QString percentage;   // text(19), "0.00"
    QString totalCaption;      // lbs(5)
    QString percentageCaption; // lbs(6)
    bool submitEnabled = false;
    bool scholarship = false;
    MarksWarning warning = MarksWarning::None;
    // The subject (0 physics .. 5 English) the warning names, or the first subject whose mark
    // is still above its maximum after a change of board; -1 for none.
    int subject = -1;
    int subjectAboveMaximum = -1;
    // The percentage as computed, before one above 100 is emptied.
    double percentageValue = 0;
};

// The marks rules: range and character checks of the edited box, totals and percentage of at
// most three subjects, the minimum percentage of the counselling type (GEN, BRC, JEE 50, INC 70,
// TFW 90, others none), the subject-group captions and the scholarship rule (PCM percentage at
// least 80 under GEN and INC, and a JEE percentile of at least 85 under JEE).
MarksResult computeMarks(const MarksEntry& entry);

// A number as the marks panels show it: a plain decimal without trailing zeros (245, 245.5).
QString plainMarks(double value);

// The number a box's text begins with ("72.5x" is 72.5, "1.2.3" is 1.2); 0 for none.
double boxValue(const QString& text);

// The documents verification form: looks a registered candidate of this centre up, takes the
// corrected details, the documents received and the qualifying marks, and files them; with
// "Verified" ticked it completes the verification that seat allotment waits for.
class frmverify : public ChildForm {
    Q_OBJECT
public:
    explicit frmverify(QWidget* parent = nullptr);

    // Previews the verification sheet of the candidate in the identifier boxes; View does
    // nothing while it is unset.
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

    frmverify(const Edition& edition, QWidget* parent);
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
    void runLookUp(int index);
    void showCandidate(const VerifyLookUp& found);
    void showPhoto(const QString& photoPath);
    void clearAll();
    bool checkFields();
    bool checkSchoolMarks();
    bool checkDocuments();
    int documentRows() const;
    Verification readVerification() const;
    MarksEntry marksEntry(int editedBox) const;
    void recomputeLoadedMarks();
    void applyMarks(const MarksResult& result);
    void warnMarks(const MarksResult& result);
    QString aboveMaximumMessage(int subject) const;
    QWidget* navigationTarget(QWidget* field, int key) const;

    const Edition m_edition;
    VerificationStore m_store;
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
