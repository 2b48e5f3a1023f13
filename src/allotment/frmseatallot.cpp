/*
 * Takes one candidate from look-up to an allotted seat. Leaving a key box runs a look-up for the
 * terminal's round; a refusal stops it, otherwise showCandidate fills the boxes and branches and
 * sets m_loaded. Search checks the candidate and branch, then seatRequest holds a modal queue wait
 * tied to him and, on his turn, buildGrid shows pending seats. A double click on a count cell
 * reads a seat into the panel and m_chosen; Allot confirms, writes and answers each outcome.
 * m_loaded and m_chosen are the shared state, and forgetCandidate and clearAll drop both.
 */
#include "frmseatallot.h"

#include "allotment/frmwait.h"
#include "common/formcommand.h"
#include "common/busystep.h"
#include "common/clearform.h"
#include "common/codes.h"
#include "common/datebox.h"
#include "common/errorbox.h"
#include "common/folderpath.h"
#include "common/helpers.h"
#include "common/listframe.h"
#include "common/lookupstep.h"
#include "common/messages.h"
#include "common/refusals.h"
#include "common/seatgrid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

namespace counsel {

namespace {

// Maps each look-up outcome that stops the form to the message the operator sees; lookUp finds the
// outcome here with find.
const RefusalTable<AllotLookUpOutcome> kLookUpRefusals{
    {AllotLookUpOutcome::NotFound, refusals::kInvalidNumber},
    {AllotLookUpOutcome::Held, {"Seat selection is Holded!!"}},
    {AllotLookUpOutcome::Suspended, refusals::kSuspended},
    {AllotLookUpOutcome::NotRegistered, refusals::kNotRegistered},
    {AllotLookUpOutcome::NotVerified, refusals::kNotVerified},
    {AllotLookUpOutcome::AlreadyAllotted, {"Seat allottment is already done for this candidate!!"}},
    {AllotLookUpOutcome::FeeReceived, {"Fee already received!!"}},
    {AllotLookUpOutcome::OtherCentre, refusals::kOtherCentre},
    {AllotLookUpOutcome::NoRank, refusals::kNoRank},
    {AllotLookUpOutcome::CategoryMissing, refusals::kCategoryMissing},
    {AllotLookUpOutcome::SeatedElsewhere,
     {"A seat of another round is already allotted to this candidate. He cannot select a seat here!!"}},
    {AllotLookUpOutcome::RankOutsideWindow,
     {"The rank of this candidate is outside the range of ranks in seat selection. Ask the administrator to correct"
      " it!!"}},
    {AllotLookUpOutcome::NotWaiting,
     {"This candidate is not in the seat selection queue: his registration, verification, rank or program"
      " does not match his counselling record. Ask the administrator to check it!!"}},
};

const QString kCaution = QStringLiteral("Caution");
// This message is shown when Search or Allot finds no candidate loaded.
const QString kEnterCandidate = QStringLiteral("Enter candidates Application / KESTO Id. for seat allotment");
// A double click that chooses no seat says which cell would.
const QString kNotASeat = QStringLiteral("Double-click the seat count of a college under a category to choose a seat!!");
const QString kNoSeatInCell = QStringLiteral("No seat is pending in this cell. Choose a cell that shows seats!!");
const QString kLeftCategoryFirst = QStringLiteral(
    "Seats are still pending in a category to the left in this college. Choose the first category that shows seats!!");
// A guarded write found the candidate, his record or the seat changed at another terminal.
const QString kNotAllotted =
    QStringLiteral("Seat not allotted: the candidate or the seat was changed at another terminal. Nothing was saved!!");
// The chosen seat's last pending seat went to another terminal since the grid was read.
const QString kSeatTaken =
    QStringLiteral("Seat not allotted: the seat was just taken at another terminal. Choose another seat!!");
// The first entry of the shift list stays chosen and is passed to the store as the shift.
const QString kFirstShift = QStringLiteral("1st Shift");
constexpr QColor kPaidSeatColour(128, 0, 0);
constexpr QColor kFeeColour(0, 0, 255);
// These are the spaces between a shown text and its code tail: 50 in the category box and 200 in
// each branch entry, to push the code out of view.
constexpr int kCategoryBlanks = 50;
constexpr int kBranchBlanks = 200;

} // namespace

// m_store is built on the form's database before the controls exist.
frmseatallot::frmseatallot(const FormContext& context, QWidget* parent)
    : ChildForm(context, parent)
    , m_store(db())
{
    setObjectName(QStringLiteral("frmseatallot"));
    setWindowTitle(QStringLiteral("Allot Seats . . ."));
    setFormSize(15690, 8790);
    buildControls();
}

void frmseatallot::buildControls()
{
    // The upper panel holds the candidate's details and the branch frame.
    auto* upper = addPanel(this, QString(), twipsRect(0, 0, 15480, 3690));
    // Behind the seat grid and the seat panel, which are the form's own children.
    addPanel(this, QString(), twipsRect(0, 3765, 15480, 4800));

    auto label = [](int index, const char* text, QWidget* parent, int x, int y) {
        return addCaption(parent, index, QLatin1String(text), x, y);
    };
    // Every entry box selects its whole text on focus. Only the App. no. and KESTO Id. boxes are
    // enabled; the rest show the candidate found by the look-up.
    auto box = [&](int index, int x, int y, int w, int maxLength, bool enabled) {
        auto* edit = addEntryBox(upper, index, x, y, w, maxLength, enabled);
        applySelectOnFocus(edit);
        return edit;
    };

    label(0, "App. no.", upper, 270, 210);
    // The App. no. box takes at most 6 characters and the KESTO Id. box 15.
    m_identity.appNo = box(kAppNoBox, 2070, 180, 1425, 6, true);
    label(1, "KESTO Id.", upper, 3690, 240);
    m_identity.testId = box(kTestIdBox, 5115, 180, 2505, 15, true);
    label(9, "Rank", upper, 7935, 255);
    m_identity.rank = box(kRankBox, 9195, 180, 1695, 10, false);
    label(2, "Student name", upper, 270, 750);
    m_identity.name = box(kNameBox, 2070, 720, 5550, 200, false);
    label(11, "Program", upper, 7935, 780);
    m_programme = box(kProgrammeBox, 9195, 720, 1695, 10, false);
    label(5, "Date of birth", upper, 255, 1305);
    m_identity.dob = new DateBox(upper);
    m_identity.dob->setObjectName(QStringLiteral("mskdt(0)"));
    m_identity.dob->setGeometry(px(2070), px(1260), px(1695), px(465));
    m_identity.dob->setEnabled(false);
    label(3, "Gender", upper, 4530, 1290);
    m_gender = box(6, 5625, 1260, 1995, 12, false);
    label(6, "Category", upper, 7935, 1320);
    m_category = box(7, 9195, 1260, 2925, 200, false);
    label(4, "Father name", upper, 270, 1860);
    m_identity.fatherName = box(kFatherNameBox, 2070, 1800, 5550, 200, false);
    // Both key boxes get the same input handling, as either one starts a look-up.
    applyUpperCase(m_identity.appNo);
    applyUpperCase(m_identity.testId);
    applyQuoteReplacement(m_identity.appNo);
    applyQuoteReplacement(m_identity.testId);
    applyKeyPairClearing(m_identity.appNo, m_identity.testId);

    auto* checks = new QFrame(upper);
    checks->setObjectName(QStringLiteral("Frame3"));
    checks->setGeometry(px(7725), px(1725), px(5535), px(540));
    // The check boxes show the candidate's flags, and the disabled frame keeps them from being
    // changed; buildGrid reads the scholarship box.
    checks->setEnabled(false);
    m_chk[1] = addCheckBox(checks, 1, QStringLiteral("Scholarship"), twipsRect(210, 90, 2400, 345));
    m_chk[0] = addCheckBox(checks, 0, QStringLiteral("Staff Category"), twipsRect(2790, 90, 2600, 345));
    for (QCheckBox* c : m_chk)
        setBackColour(c, kFrameColour);

    m_identity.photo = addPhotoBox(upper, twipsRect(13425, 180, 1815, 1995));

    m_branchFrame = addPanel(upper, QStringLiteral("Frame(1)"), twipsRect(270, 2190, 15000, 885));
    label(7, "Course", m_branchFrame, 300, 330);
    QFont listFont = formFont();
    listFont.setPointSizeF(12.75);
    auto combo = [&](int index, int x, int w) {
        auto* c = new QComboBox(m_branchFrame);
        c->setObjectName(indexed("cmb", index));
        c->setGeometry(px(x), px(300), px(w), px(435));
        c->setFont(listFont);
        setBackColour(c, kEntryColour);
        m_cmb[size_t(index)] = c;
        return c;
    };
    combo(0, 1800, 10095);
    // The shift caption and list stay hidden, but the list still carries the shift text read by
    // buildGrid and gridDoubleClicked.
    label(8, "Shift", m_branchFrame, 4470, 330)->hide();
    combo(1, 5280, 2790)->hide();
    // Search sits in the branch frame, so disabling the frame while a seat is on show blocks it
    // too.
    m_cmd[2] = addButton(m_branchFrame, 2, QStringLiteral("&Search"), twipsRect(11985, 285, 1455, 435));

    // This line is filled only when the look-up reports a paid seat.
    m_paidSeat = new QLabel(upper);
    m_paidSeat->setObjectName(QStringLiteral("lbreg(10)"));
    m_paidSeat->setGeometry(px(270), px(3150), px(14985), px(405));
    m_paidSeat->setFrameShape(QFrame::Box);
    QPalette paid = m_paidSeat->palette();
    paid.setColor(QPalette::WindowText, kPaidSeatColour);
    m_paidSeat->setPalette(paid);

    m_grid = new SeatGrid(this);
    m_grid->setObjectName(QStringLiteral("MSF"));
    m_grid->setGeometry(px(225), px(3945), px(15060), px(4485));
    QFont gridFont(QStringLiteral("Liberation Sans"));
    gridFont.setPointSize(12);
    m_grid->setFont(gridFont);
    m_grid->clearGrid(2);
    // The clicked cell shows yellow like the rest of the highlight, not the selection colour.
    QPalette gridPalette = m_grid->palette();
    gridPalette.setColor(QPalette::Highlight, QColor(255, 255, 0));
    gridPalette.setColor(QPalette::HighlightedText, QColor(0, 0, 0));
    m_grid->setPalette(gridPalette);
    // A single click only moves the highlight; a double click chooses the seat and runs inside
    // runFormCommand.
    connect(m_grid, &QTableWidget::cellClicked, this, &frmseatallot::gridClicked);
    connect(m_grid, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int col) { runFormCommand(this, [&] { gridDoubleClicked(row, col); }); });

    m_seatPanel = addPanel(this, QStringLiteral("Frame(3)"), twipsRect(3585, 3975, 8160, 4125));
    // Labels 3 and 4 share a top of 1920.
    const std::array<int, 6> tops{300, 840, 1380, 1920, 1920, 2460};
    for (int i = 0; i < 6; ++i) {
        auto* l = new QLabel(m_seatPanel);
        l->setObjectName(indexed("lblfinal", i));
        l->setGeometry(px(300), px(tops[size_t(i)]), px(7560), px(465));
        m_final[size_t(i)] = l;
    }
    // It only carries the reservation code, under the course caption.
    m_final[3]->hide();
    // The fee line shows in blue.
    QPalette fee = m_final[5]->palette();
    fee.setColor(QPalette::WindowText, kFeeColour);
    m_final[5]->setPalette(fee);
    m_cmd[0] = addButton(m_seatPanel, 0, QStringLiteral("&Allot"), twipsRect(2160, 3300, 1455, 435));
    m_cmd[1] = addButton(m_seatPanel, 1, QStringLiteral("&Cancel"), twipsRect(4380, 3300, 1455, 435));
    for (QPushButton* b : m_cmd)
        setBackColour(b, kButtonColour);
    // The seat panel starts hidden and disabled until a seat is chosen.
    hidePanel();

    connectCommand(m_cmd[0], this, &frmseatallot::allot);
    connectCommand(m_cmd[1], this, &frmseatallot::cancel);
    connectCommand(m_cmd[2], this, &frmseatallot::search);

    // Tab order follows the steps: the keys, the branch, Search, the shift, the grid, then Allot
    // and Cancel.
    setFieldOrder({m_identity.appNo, m_identity.testId, m_cmb[0], m_cmd[2], m_cmb[1], m_grid, m_cmd[0], m_cmd[1]});
    setEscCloses(true);
    // Leaving a key box forward looks the candidate up by that box: 0 for App. no. and 1 for KESTO
    // Id.
    onForwardFocusLeave(m_identity.appNo, [this] { lookUp(0); });
    onForwardFocusLeave(m_identity.testId, [this] { lookUp(1); });
}

void frmseatallot::formActivate()
{
    const ActivationScope scope(*this);
    showingErrors(this, [&] {
        // placeHandOff puts any keys handed to this form through its tag into the two key boxes
        // and reports whether there were any.
        const bool handedOver = placeHandOff(tag(), m_identity.appNo, m_identity.testId);
        m_identity.appNo->setFocus(Qt::OtherFocusReason);
        // Each activation clears the grid and hides the seat panel, so no seat from an earlier
        // visit stays on show.
        m_grid->clearGrid(2);
        hidePanel();
        // Handed-over keys are looked up at once by KESTO Id.; otherwise the form waits in App.
        // no. for the operator.
        if (handedOver) {
            m_identity.testId->setFocus(Qt::OtherFocusReason);
            lookUp(1);
        } else {
            m_identity.appNo->setFocus(Qt::OtherFocusReason);
        }
    });
}

void frmseatallot::lookUp(int index)
{
    // Only the two key boxes have look-ups; any other index does nothing.
    if (index != 0 && index != 1)
        return;
    // m_lookingUp marks a look-up in progress, which Search refuses to run over. start forgets the
    // earlier candidate, so a failed look-up leaves none loaded. keysEntered is told whether App.
    // no. started the look-up.
    runLookUpStep<AllotLookUp>(
        this, m_lookingUp,
        {.appNo = m_identity.appNo,
         .testId = m_identity.testId,
         .start = [this] { forgetCandidate(); },
         .keysEntered = [this, index] { return identifiersEntered(m_identity.appNo, m_identity.testId, index == 0); },
         .read =
             [this](const QString& appNo, const QString& testId) {
                 const TerminalContext& t = terminal();
                 // The look-up is limited to the terminal's counselling type, sub code and place.
                 return m_store.lookUp(appNo, testId, {t.counType, t.subCode, t.compPlace});
             },
         .refusal = [](const AllotLookUp& found) { return kLookUpRefusals.find(found.outcome); },
         .refused =
             [this](const Refusal& refusal) {
                 // Only refusals that call for it clear the whole form; the others keep what is
                 // shown.
                 if (refusal.clearsForm)
                     clearAll();
             },
         .show = [this](const AllotLookUp& found) { showCandidate(found); },
         .settles = &db()});
}

void frmseatallot::showCandidate(const AllotLookUp& found)
{
    QPointer<frmseatallot> self(this);
    const AllotCandidate& c = found.candidate;
    // A grid or a chosen seat of the candidate before is no choice for this one.
    hidePanel();
    m_branchFrame->setEnabled(true);
    m_grid->setEnabled(true);
    m_grid->clearGrid(2);
    m_identity.show(c, terminal().installRoot);
    m_gender->setText(c.gender);
    // For a category code X the box reads "X - description", then 50 spaces, then X again.
    m_category->setText(c.categoryCode + QStringLiteral(" - ") + c.categoryDescription
                       + QString(kCategoryBlanks, QLatin1Char(' ')) + c.categoryCode);
    // The box shows the description; its code tail stays out of sight.
    m_category->setCursorPosition(0);
    m_programme->setText(c.programme);
    // Only the exact text "Yes" ticks a box.
    m_chk[0]->setChecked(c.staffCategory == QLatin1String("Yes"));
    m_chk[1]->setChecked(c.scholarship == QLatin1String("Yes"));

    // The paid seat line is cleared for each candidate and refilled only when a paid seat is
    // reported.
    m_paidSeat->clear();
    if (found.paidSeat) {
        const PaidSeat& s = *found.paidSeat;
        m_paidSeat->setText(QStringLiteral("Cat. : ") + s.categoryCode + QStringLiteral(", Fee paid : ") + s.amount
                            + QStringLiteral(", College : ") + s.collegeCode + QStringLiteral(" - ") + s.collegeName
                            + QStringLiteral(", Branch : ") + s.branchCode);
    }

    const std::vector<Branch> branches = m_store.branches(c.programme);
    // A programme without branches leaves no branch of another programme to choose from.
    m_cmb[0]->clear();
    if (branches.empty()) {
        Messages::information(this, QStringLiteral("Error in Subject"), kCaution);
        if (self)
            m_identity.appNo->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (const Branch& b : branches)
        m_cmb[0]->addItem(WithCodeTail(b.name, b.code, kBranchBlanks), b.code);
    // No branch is chosen until the operator chooses one: Search without one asks for it.
    m_cmb[0]->setCurrentIndex(-1);
    m_cmb[1]->clear();
    // The shift list always holds two shifts, with the first chosen, and it is disabled and
    // hidden, so the operator never changes it.
    m_cmb[1]->addItems({kFirstShift, QStringLiteral("2nd Shift")});
    m_cmb[1]->setCurrentIndex(0);
    m_cmb[1]->setEnabled(false);
    m_cmb[1]->hide();
    // m_loaded is set only here, after the branch list is filled. A programme without branches
    // returns above and leaves no candidate loaded, so Search asks for one.
    m_loaded = c;
    m_cmb[0]->setFocus(Qt::OtherFocusReason);
}

void frmseatallot::search()
{
    // A second press (a click or an Enter queued behind the first) while the queue wait or a
    // look-up runs would stack a second wait on the same candidate: it is refused, and the
    // running step's wait is what the operator sees.
    if (BusyStep::isBusy(this) || m_lookingUp)
        return;
    QPointer<frmseatallot> self(this);
    showingErrors(this, [&] {
        // Without a loaded candidate there is nothing to wait for.
        if (!m_loaded) {
            Messages::warning(this, kEnterCandidate);
            if (self)
                m_identity.appNo->setFocus(Qt::OtherFocusReason);
            return;
        }
        // A branch must be chosen; with no current item the list's text is empty.
        if (m_cmb[0]->currentText().trimmed().isEmpty()) {
            Messages::warning(this, QStringLiteral("Select Branch!!"));
            if (self)
                m_cmb[0]->setFocus(Qt::OtherFocusReason);
            return;
        }
        // showingErrors reports any exception that the request throws.
        seatRequest();
    });
}

void frmseatallot::seatRequest()
{
    QPointer<frmseatallot> self(this);
    // The tag is emptied before the wait, so only an abort during this wait can mark it.
    setTag(QString());
    bool released = false;
    // The wait belongs to the candidate it started for: his key is taken now, and the grid is
    // built only for him, never for whoever the form holds when the wait ends.
    const AllotCandidate c = *m_loaded;
    {
        const BusyStep busy(this);
        // Held by a guarded pointer, not on the stack: the wait is a child of this form, and
        // whatever closes the form during the wait takes the wait with it.
        QPointer<frmwait> wait = new frmwait(formContext(), this);
        // The wait's tag carries the candidate as rank*programme*testId*appNo.
        wait->setTag(c.rank + QLatin1Char('*') + c.programme + QLatin1Char('*') + c.testId + QLatin1Char('*')
                     + c.appNo);
        // Leaving the wait through its exit marks the form's tag "abort", which is checked once
        // the wait is over; the guard skips this if the form is gone.
        wait->onExit = [self] {
            if (self)
                self->setTag(QStringLiteral("abort"));
        };
        // An optional hook, when set, adjusts the wait before it runs.
        if (configureWait)
            configureWait(*wait);
        // exec blocks in its own event loop until the wait ends.
        wait->exec();
        if (wait) {
            // released is read before the wait is deleted; if the wait went with the form,
            // released stays false.
            released = wait->released();
            delete wait.data();
        }
        // A closed form ends the request here, before any field is touched.
        if (!self)
            return;
    }
    // Only the candidate's turn opens the grid; a wait ended any other way is an abort.
    if (tag() == QLatin1String("abort") || !released) {
        // clearAll drops the candidate, and the tag is emptied so the next wait starts clean.
        clearAll();
        setTag(QString());
        m_identity.appNo->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The form forgot the candidate (or holds another) while he waited: no grid for him.
    if (!m_loaded || m_loaded->appNo != c.appNo || m_loaded->testId != c.testId)
        return;
    buildGrid();
}

bool frmseatallot::buildGrid()
{
    QPointer<frmseatallot> self(this);
    // buildGrid needs m_loaded, and every caller checks it first. It asks for the colleges of the
    // candidate's programme, the chosen branch code, the shift text, his category and the
    // scholarship box.
    const std::vector<SeatCollege> colleges =
        m_store.seatColleges(m_loaded->programme, branchCode(), m_cmb[1]->currentText(), m_loaded->categoryCode,
                             m_chk[1]->isChecked());
    // An empty seat matrix leaves the grid empty and returns false.
    if (colleges.empty()) {
        Messages::information(this, QStringLiteral("Seat Matrix Error"), kCaution);
        if (self)
            m_identity.appNo->setFocus(Qt::OtherFocusReason);
        return false;
    }
    m_grid->showColleges(colleges);
    m_grid->setFocus(Qt::OtherFocusReason);
    return true;
}

QString frmseatallot::branchCode() const
{
    // This returns the code, not the shown text. With no branch chosen the item data is invalid
    // and gives an empty string.
    return m_cmb[0]->currentData().toString();
}

void frmseatallot::gridClicked(int row, int col)
{
    // The highlight moves with each single click.
    m_grid->highlight(row, col);
}

void frmseatallot::gridDoubleClicked(int row, int col)
{
    QPointer<frmseatallot> self(this);
    showingErrors(this, [&] {
        // The checks run in order: a seat cell first (row 0 and the columns before the first count
        // column hold none), then a pending count above zero, then a choosable cell.
        if (!m_loaded || row < 1 || col < SeatGrid::kFirstCountColumn) {
            Messages::warning(this, kNotASeat);
            return;
        }
        if (m_grid->pending(row, col) <= 0) {
            Messages::warning(this, kNoSeatInCell);
            return;
        }
        if (!m_grid->isChoosable(row, col)) {
            Messages::warning(this, kLeftCategoryFirst);
            if (self)
                m_grid->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The seat takes its college from the row, its category and reservation from the column,
        // and its branch code and shift from the lists.
        Seat seat{m_grid->collegeCode(row), m_grid->categoryOf(col), m_grid->reserveOf(col), branchCode(),
                  m_cmb[1]->currentText()};
        // chooseSeat also gets the candidate's scholarship and staff flags; no answer means the
        // store found no seat for this choice.
        const std::optional<ChosenSeat> found =
            m_store.chooseSeat(m_loaded->programme, seat.collegeCode, seat.branchCode, seat.categoryCode, seat.reserve,
                               seat.shift, {m_loaded->scholarship, m_loaded->staffCategory});
        if (!found) {
            Messages::information(this, QStringLiteral("No Seats available for the given selection"), kCaution);
            return;
        }
        // The panel is raised so it lies above the grid, its sibling under it.
        m_seatPanel->setEnabled(true);
        m_seatPanel->show();
        m_seatPanel->raise();
        m_final[0]->setText(QStringLiteral("Program : ") + m_loaded->programme);
        // The codes follow 500 and 200 spaces, so the labels show the names while the codes stay
        // in their text.
        m_final[1]->setText(QStringLiteral("College : ") + found->collegeName + QString(500, QLatin1Char(' '))
                            + found->collegeCode);
        m_final[2]->setText(QStringLiteral("Category : ") + found->categoryDescription
                            + QString(200, QLatin1Char(' ')) + seat.categoryCode);
        m_final[3]->setText(QStringLiteral("Reservation : General") + QString(200, QLatin1Char(' ')) + seat.reserve);
        m_final[4]->setText(QStringLiteral("Course : ") + found->branchName);
        m_final[5]->setText(QStringLiteral("Fee : ") + found->fee);
        // The branch frame and grid are disabled while the panel is up, so the choice cannot
        // change until Allot or Cancel.
        m_branchFrame->setEnabled(false);
        m_grid->setEnabled(false);
        m_cmd[0]->setEnabled(true);
        // The grid that held the cursor is closed now; Allot is the next step, by Enter too.
        m_cmd[0]->setFocus(Qt::OtherFocusReason);
        // m_chosen is set last, only after the panel shows this seat.
        m_chosen = seat;
    });
}

void frmseatallot::allot()
{
    QPointer<frmseatallot> self(this);
    showingErrors(this, [&] {
        // Allot needs both a loaded candidate and a chosen seat.
        if (!m_loaded || !m_chosen) {
            Messages::warning(this, kEnterCandidate);
            if (self)
                m_identity.appNo->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The question runs its own event loop, so self is checked before any field is used again.
        const bool confirmed = Messages::question(this, QStringLiteral("Confirm Selection ?"));
        if (!self)
            return;
        if (!confirmed) {
            // A declined choice clears the first four panel lines, forgets the seat and hands the
            // grid back.
            for (int i = 0; i < 4; ++i)
                m_final[size_t(i)]->clear();
            m_chosen.reset();
            m_seatPanel->setEnabled(false);
            m_seatPanel->hide();
            m_grid->setEnabled(true);
            m_grid->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Allot is disabled before the write, so a second press cannot start another.
        m_cmd[0]->setEnabled(false);
        // The entry combines the candidate, the chosen seat and the terminal's round, user and
        // computer name.
        Allotment entry;
        entry.appNo = m_loaded->appNo;
        entry.testId = m_loaded->testId;
        entry.programme = m_loaded->programme;
        entry.candidateCategory = m_loaded->categoryCode;
        entry.collegeCode = m_chosen->collegeCode;
        entry.branchCode = m_chosen->branchCode;
        entry.categoryCode = m_chosen->categoryCode;
        entry.reserve = m_chosen->reserve;
        entry.shift = m_chosen->shift;
        entry.round = {terminal().counType, terminal().subCode, terminal().compPlace};
        entry.user = terminal().user;
        entry.terminal = terminal().compName;

        // The store may first ask to confirm a fresh allotment; the second call carries that
        // confirmation.
        AllotResult result = m_store.allot(entry);
        if (result.outcome == AllotOutcome::FreshAllotmentToConfirm) {
            // Asked with nothing held: the allotment runs afresh once the operator agrees.
            const bool fresh = Messages::question(
                this, QStringLiteral("No Previous allotment found!!. Do you want to continue with fresh allotment?"),
                {}, Messages::Icon::Question, true);
            // Declining, or a closed form, ends the attempt here and leaves the panel as it is.
            if (!self || !fresh)
                return;
            entry.freshAllotmentConfirmed = true;
            result = m_store.allot(entry);
        }
        switch (result.outcome) {
        // These two outcomes keep the candidate and the panel on show under the message, with
        // Allot still disabled.
        case AllotOutcome::NumberInUse:
            Messages::critical(this, QStringLiteral("Error in Allotment number"));
            return;
        case AllotOutcome::NoSeatPending:
            Messages::critical(this, QStringLiteral("Error in Fetching Seatmatrix"));
            return;
        case AllotOutcome::SeatTaken:
            // The candidate still stands: the grid is read again, without the seat just taken.
            Messages::warning(this, kSeatTaken);
            if (!self)
                return;
            m_chosen.reset();
            hidePanel();
            m_branchFrame->setEnabled(true);
            m_grid->setEnabled(true);
            m_grid->clearGrid(2);
            buildGrid();
            return;
        case AllotOutcome::NotAllotted:
        // A second request to confirm, after a fresh allotment was confirmed, is treated like
        // NotAllotted.
        case AllotOutcome::FreshAllotmentToConfirm:
            // Whatever changed the candidate elsewhere, the form no longer holds him.
            Messages::warning(this, kNotAllotted);
            if (!self)
                return;
            clearAll();
            m_identity.appNo->setFocus(Qt::OtherFocusReason);
            return;
        case AllotOutcome::Allotted:
            break;
        }
        // Once the seat is allotted, the form is cleared for the next candidate.
        Messages::information(this, QStringLiteral("Seat Allotment Completed. Proceed to Fee Payment"));
        if (!self)
            return;
        clearAll();
        m_identity.appNo->setFocus(Qt::OtherFocusReason);
    });
}

void frmseatallot::cancel()
{
    // Cancel drops the shown seat and the grid and returns to the branch choice, while the
    // candidate stays loaded.
    hidePanel();
    m_branchFrame->setEnabled(true);
    m_grid->setEnabled(true);
    m_grid->clearGrid(2);
    m_cmb[0]->setFocus(Qt::OtherFocusReason);
}

void frmseatallot::forgetCandidate()
{
    // Both the candidate and the seat are dropped, so Search and Allot ask for a candidate again.
    m_loaded.reset();
    m_chosen.reset();
}

void frmseatallot::clearAll()
{
    // The state is dropped first, then the panel is hidden and the branch frame and grid are
    // enabled again before ClearForm empties the boxes and the grid and photo are cleared.
    forgetCandidate();
    hidePanel();
    m_branchFrame->setEnabled(true);
    m_grid->setEnabled(true);
    m_paidSeat->clear();
    ClearForm(this);
    m_grid->clearGrid(1);
    m_identity.photo->clear();
}

void frmseatallot::hidePanel()
{
    // The panel is disabled as well as hidden, so its buttons take no input while out of sight.
    m_seatPanel->setEnabled(false);
    m_seatPanel->hide();
}

} // namespace counsel
