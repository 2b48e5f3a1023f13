/*
 * The cancellation form's code: it builds the widgets, runs a look-up through CancelStore when the
 * app no. or KESTO Id. box loses the focus forward, shows the candidate found with his seat or his
 * lack of one, and keeps him in m_loaded. Update acts only on that kept candidate. It checks the
 * section, the boxes and the reason, asks for confirmation (and, for a seat cancellation, typed
 * words), calls CancelStore::cancel and then offers the matching document. m_lookingUp and
 * m_updating keep a look-up and an Update from starting while the other runs, so a look-up must
 * come before every Update.
 */
#include "frmcancel.h"

#include "cancellation/cancellationdocument.h"
#include "common/formcommand.h"
#include "common/clearform.h"
#include "common/codes.h"
#include "common/datebox.h"
#include "common/errorbox.h"
#include "common/folderpath.h"
#include "common/helpers.h"
#include "common/identityboxes.h"
#include "common/lookupstep.h"
#include "common/messages.h"
#include "common/refusals.h"
#include "common/unlessrunning.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace counsel {

namespace {

// The category box's index in its object name ("text(7)"); the identity boxes carry theirs.
constexpr int kCategoryBox = 7;
// The seat panel's lines ("lblfinal(n)").
enum SeatLine : int { kProgrammeLine, kCollegeLine, kCategoryLine, kReservationLine, kShiftLine };
// cmd(0) and cmd(1).
enum Button : int { kUpdateButton, kCancelButton };

// Found and OtherCentre have no entry here: OtherCentre gets a refusal built for its centre in
// lookUp's refusal callback.
const RefusalTable<CancelLookUpOutcome> kLookUpRefusals{
    {CancelLookUpOutcome::NotFound, refusals::kInvalidNumber},
    {CancelLookUpOutcome::NoRank, refusals::kNoRank},
    {CancelLookUpOutcome::CategoryMissing, refusals::kCategoryMissing},
    {CancelLookUpOutcome::Suspended, refusals::kSuspended},
    {CancelLookUpOutcome::NotRegistered, refusals::kNotRegistered},
    {CancelLookUpOutcome::NotVerified, refusals::kNotVerified},
};

// A record of the round standing at another centre is cancelled or surrendered only there.
QString otherCentreText(const QString& centre)
{
    // An empty centre is named by a generic phrase; both %1 places take the same value from the
    // single arg().
    const QString named = centre.isEmpty() ? QStringLiteral("the other centre") : centre;
    return QStringLiteral("This candidate is registered at the other centre (%1). His seat or claim there still "
                          "stands: it can be cancelled or surrendered only at %1. Send the candidate there!!")
        .arg(named);
}

const QString kNotPermitted = QStringLiteral("Not Permitted!!");
const QString kInvalid = QStringLiteral("Invalid Application / Register number");
// Compared exactly, with case and spaces, against what the operator types before a seat is
// cancelled.
const QString kConfirmWords = QStringLiteral("syhhpj ateh");
const QString kNotCancelledChanged = QStringLiteral(
    "Not saved: the candidate, his counselling record or his seat was changed at another terminal. Nothing was saved!!");
const QString kNotCancelledSeat = QStringLiteral(
    "Not saved: the seat matrix holds no allotted seat of this candidate's seat to give back. Nothing was saved!!");
// A cancellation or surrender is recorded with why it was made: an empty reason (a second Enter
// in the test id walks through the reason box to Update) is refused before anything is asked.
const QString kNoReason = QStringLiteral("Enter the Reason for Surrender / Cancellation!!");
const QString kNotAllotted = QStringLiteral("Seat not allotted");
const QString kNoSeatCode = QStringLiteral("XXXX");
// The seat lines pass 300 as WithCodeTail's last argument, and the lines of a candidate without a
// seat pass 100.
constexpr int kSeatBlanks = 300;
constexpr int kNoSeatBlanks = 100;
// The reason is stored whole: the box holds what its column holds.
constexpr int kReasonLength = 1000;

// Enter and Up of the boxes whose moves differ from the tab order.
class KeyMoves : public QObject {
public:
    // Both targets are held as QPointer, so a widget destroyed meanwhile is skipped and the key
    // goes on normally; the form as parent deletes the filter with it.
    KeyMoves(QObject* parent, QWidget* enter, QWidget* up) : QObject(parent), m_enter(enter), m_up(up) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        // Modified keys such as Shift+Enter or Ctrl+Up are not intercepted. The keypad modifier is
        // let through so the keypad's Enter also moves.
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier)
            return false;
        // Returning true consumes the key, so the watched box does not also act on the Enter or Up
        // itself.
        if (isEnterKey(key->key()) && m_enter) {
            m_enter->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (key->key() == Qt::Key_Up && m_up) {
            m_up->setFocus(Qt::BacktabFocusReason);
            return true;
        }
        return false;
    }

private:
    QPointer<QWidget> m_enter;
    QPointer<QWidget> m_up;
};

} // namespace

// m_store shares the form's database connection from db(); the document hooks default to the real
// report functions and may be replaced before use.
frmcancel::frmcancel(const FormContext& context, QWidget* parent)
    : ChildForm(context, parent)
    , m_store(db())
{
    setObjectName(QStringLiteral("frmcancel"));
    setWindowTitle(QStringLiteral("Surrender / Syhhpj Atehs . . ."));
    setFormSize(10740, 8175);
    // formContext() is read when the document is printed, not when the form is built.
    cancellationDocument = [this](QWidget* form, const QString& appNo, const QString& testId, const QString& lprev) {
        cancellation::Gen_Report_Data_Cancel(formContext(), form, appNo, testId, lprev);
    };
    surrenderDocument = [this](QWidget* form, const QString& appNo, const QString& testId, const QString& lprev) {
        cancellation::Gen_Report_Data_Surrendar(formContext(), form, appNo, testId, lprev);
    };
    buildControls();
}

void frmcancel::buildControls()
{
    // Positions and sizes are given in twips and turned into pixels by twipsRect or px.
    auto* frame = addPanel(this, QStringLiteral("frame(0)"), twipsRect(120, 120, 10515, 7965));
    QFont frameFont = formFont();
    frameFont.setPointSizeF(12);
    frame->setFont(frameFont);

    auto label = [](int index, const char* text, QWidget* parent, int x, int y) {
        return addCaption(parent, index, QLatin1String(text), x, y);
    };
    auto box = [&](int index, int x, int y, int w, int maxLength, bool enabled) {
        auto* edit = addEntryBox(frame, index, x, y, w, maxLength, enabled);
        // m_text is indexed by the same number the box's object name carries, so kCategoryBox (7)
        // is text(7).
        m_text[size_t(index)] = edit;
        return edit;
    };

    label(0, "App. no.", frame, 240, 300);
    box(kAppNoBox, 2280, 240, 1575, 6, true);
    label(1, "KESTO Id.", frame, 4000, 300);
    box(kTestIdBox, 5505, 240, 2610, 15, true);
    label(2, "Student name", frame, 240, 870);
    box(kNameBox, 2280, 810, 5835, 200, false);
    label(3, "Mother name", frame, 240, 1440);
    box(kMotherNameBox, 2280, 1380, 5835, 200, false);
    label(4, "Father name", frame, 240, 2010);
    box(kFatherNameBox, 2280, 1950, 5835, 200, false);
    label(5, "Date of birth", frame, 240, 2580);
    m_dob = new DateBox(frame);
    m_dob->setObjectName(QStringLiteral("mskdt(0)"));
    m_dob->setGeometry(px(2280), px(2520), px(1695), px(465));
    m_dob->setEnabled(false);
    label(6, "Category", frame, 6900, 2580);
    box(kCategoryBox, 8340, 2520, 1935, 10, false);
    label(11, "Program", frame, 240, 3180);
    box(kProgrammeBox, 2280, 3120, 1695, 10, false);
    label(9, "Rank", frame, 6900, 3180);
    box(kRankBox, 8340, 3120, 1935, 10, false);
    for (QLineEdit* edit : {m_text[kAppNoBox], m_text[kTestIdBox]})
        applySelectOnFocus(edit);
    applyKeyPairClearing(m_text[kAppNoBox], m_text[kTestIdBox]);

    m_photo = addPhotoBox(frame, twipsRect(8340, 240, 1935, 2175));

    auto* seatLabel = label(8, "Seat alloted details", frame, 300, 3840);
    seatLabel->setWordWrap(true);
    seatLabel->setFixedWidth(px(1900));
    auto* seatFrame = new QFrame(frame);
    seatFrame->setObjectName(QStringLiteral("Frame2"));
    seatFrame->setGeometry(px(2280), px(3600), px(7995), px(1995));
    seatFrame->setFrameShape(QFrame::Box);
    setBackColour(seatFrame, kFrameColour);
    // Rectangles in twips, relative to the seat frame; the reservation and shift lines share the
    // fourth row at y 1890.
    const std::array<QRect, 5> lines{QRect(90, 270, 7800, 555), QRect(90, 810, 7800, 555),
                                     QRect(90, 1350, 7800, 555), QRect(90, 1890, 3585, 555),
                                     QRect(3660, 1890, 4230, 555)};
    for (int i = 0; i < 5; ++i) {
        auto* edit = new QLineEdit(seatFrame);
        edit->setObjectName(indexed("lblfinal", i));
        const QRect& r = lines[size_t(i)];
        edit->setGeometry(px(r.x()), px(r.y()), px(r.width()), px(r.height()));
        edit->setEnabled(false);
        setBackColour(edit, kEntryColour);
        m_final[size_t(i)] = edit;
    }
    // The reservation and shift lines only carry their codes.
    m_final[kReservationLine]->hide();
    m_final[kShiftLine]->hide();

    label(7, "Reason", frame, 240, 5805);
    m_reason = new QPlainTextEdit(frame);
    m_reason->setObjectName(QStringLiteral("text(5)"));
    m_reason->setGeometry(px(2280), px(5745), px(7980), px(1320));
    m_reason->setToolTip(QStringLiteral("Reason for Surrender / Cancellation"));
    m_reason->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_reason->setTabChangesFocus(true);
    // A multi-line box takes its colour from the style sheet only.
    m_reason->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; }").arg(kEntryColour.name()));
    // A paste of 1,200 characters is cut to the first 1,000. setPlainText fires textChanged again,
    // but then the text is at the limit and nothing more happens; the cursor is moved to the end
    // of what is left.
    connect(m_reason, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_reason->toPlainText();
        if (text.size() > kReasonLength) {
            m_reason->setPlainText(text.left(kReasonLength));
            m_reason->moveCursor(QTextCursor::End);
        }
    });

    // Its state is read only at Update time, into CancelEntry::keepSeat.
    m_keepSeat = addCheckBox(frame, 0, QStringLiteral("&Keep seat for session end"), twipsRect(2280, 7155, 3180, 375));
    setBackColour(m_keepSeat, kFrameColour);

    auto* buttons = addPanel(frame, QStringLiteral("Frame1"), twipsRect(6960, 7215, 3255, 690));
    m_cmd[kUpdateButton] = addButton(buttons, 0, QStringLiteral("&Update"), twipsRect(180, 105, 1365, 435));
    m_cmd[kCancelButton] = addButton(buttons, 1, QStringLiteral("&Cancel"), twipsRect(1680, 105, 1365, 435));
    for (QPushButton* b : m_cmd)
        setBackColour(b, kButtonColour);
    connectCommand(m_cmd[kUpdateButton], this, &frmcancel::update);
    // The Cancel button empties the form; it does not close it.
    connectCommand(m_cmd[kCancelButton], this, &frmcancel::clear);

    // Cancel comes before Update in the tab order; the KeyMoves filters below give Enter and Up
    // different moves.
    setFieldOrder({m_text[kAppNoBox], m_text[kTestIdBox], m_cmd[kCancelButton], m_cmd[kUpdateButton], m_reason, m_keepSeat});
    setEscCloses(true);
    // Enter goes from the test id to the reason and from the reason to Update; Up back again.
    m_text[kTestIdBox]->installEventFilter(new KeyMoves(this, m_reason, m_text[kAppNoBox]));
    m_reason->installEventFilter(new KeyMoves(this, m_cmd[kUpdateButton], m_text[kTestIdBox]));
    // The index tells lookUp which box was left: only leaving the KESTO Id. box with both boxes
    // empty gives a message.
    onForwardFocusLeave(m_text[kAppNoBox], [this] { lookUp(0); });
    onForwardFocusLeave(m_text[kTestIdBox], [this] { lookUp(1); });
}

void frmcancel::formActivate()
{
    const ActivationScope scope(*this);
    m_text[kAppNoBox]->setFocus(Qt::OtherFocusReason);
}

// Leaves the identity boxes and the photo as they are: only the seat panel and the kept candidate
// go.
void frmcancel::forgetCandidate()
{
    m_loaded.reset();
    for (QLineEdit* line : m_final)
        line->clear();
}

void frmcancel::clearAll()
{
    // The reason box and the photo are cleared here as well, and the kept candidate is dropped.
    ClearForm(this);
    m_reason->clear();
    m_photo->setPixmap(QPixmap());
    m_loaded.reset();
}

void frmcancel::clear()
{
    showingErrors(this, [&] {
        clearAll();
        m_text[kAppNoBox]->setFocus(Qt::OtherFocusReason);
    });
}

void frmcancel::lookUp(int index)
{
    // No look-up runs while an Update is in progress, so focus moving during its dialogs cannot
    // replace m_loaded. Any index other than 0 or 1 is ignored.
    if (m_updating || (index != 0 && index != 1))
        return;
    // Message boxes run while the form waits, so it may be destroyed meanwhile; self is checked
    // before any widget is touched afterwards.
    QPointer<frmcancel> self(this);
    runLookUpStep<CancelLookUp>(
        this, m_lookingUp,
        {.appNo = m_text[kAppNoBox],
         .testId = m_text[kTestIdBox],
         .start = [this] { forgetCandidate(); },
         .keysEntered =
             [this, self, index] {
                 // One filled box is enough. When both are empty, leaving the app no. box forward
                 // passes silently and leaving the test id asks for a number.
                 if (!m_text[kAppNoBox]->text().trimmed().isEmpty() || !m_text[kTestIdBox]->text().trimmed().isEmpty())
                     return true;
                 if (index == 1) {
                     Messages::information(this, QStringLiteral("Enter Application no. / KESTO Id."));
                     if (self)
                         m_text[kAppNoBox]->setFocus(Qt::OtherFocusReason);
                 }
                 return false;
             },
         .read =
             [this](const QString& appNo, const QString& testId) {
                 const TerminalContext& t = terminal();
                 // The round is this terminal's counselling type, programme group and centre.
                 return m_store.lookUp(appNo, testId, {t.counType, t.subCode, t.compPlace});
             },
         .refusal = [this](const CancelLookUp& found) -> const Refusal* {
             if (found.outcome != CancelLookUpOutcome::OtherCentre)
                 return kLookUpRefusals.find(found.outcome);
             // The text and the refusal are kept in members so the pointer returned and its const
             // char* stay valid after this callback returns; the QByteArray holds the UTF-8 bytes.
             m_otherCentreText = otherCentreText(found.otherCentre).toUtf8();
             m_otherCentreRefusal = Refusal{m_otherCentreText.constData(), Messages::Icon::Warning, nullptr, false};
             return &m_otherCentreRefusal;
         },
         // A number that finds nobody leaves the boxes as typed; the photo shown goes.
         .refused =
             [this](const Refusal& refusal) {
                 // A refusal that clears the form drops everything; any other keeps the typed
                 // numbers and removes only the photo.
                 if (refusal.clearsForm)
                     clearAll();
                 else
                     m_photo->setPixmap(QPixmap());
             },
         .show = [this](const CancelLookUp& found) { showCandidate(found.candidate); }});
}

void frmcancel::showCandidate(const CancelCandidate& c)
{
    const IdentityBoxes identity{m_text[kAppNoBox],     m_text[kTestIdBox],     m_text[kRankBox], m_text[kNameBox],
                                 m_text[kMotherNameBox], m_text[kFatherNameBox], m_dob,            m_photo};
    // The identity boxes, including the app no. and test id, are filled from the candidate; Update
    // later compares those two boxes with m_loaded.
    identity.show(c, terminal().installRoot);
    m_text[kCategoryBox]->setText(c.categoryCode);
    m_text[kProgrammeBox]->setText(c.programme);
    showSeat(c);
    // Set only after everything is shown, so Update has a candidate only once a look-up has fully
    // succeeded.
    m_loaded = c;
    m_reason->setFocus(Qt::OtherFocusReason);
}

void frmcancel::showSeat(const CancelCandidate& c)
{
    // A held seat shows its college, branch, category, reservation and shift. Without one, the
    // record's programme is shown, "Seat not allotted" fills the other lines and "XXXX" stands as
    // their code.
    if (c.seat) {
        const HeldSeat& s = *c.seat;
        m_final[kProgrammeLine]->setText(WithCodeTail(QStringLiteral("Program : ") + s.branchCode, s.branchCode, kSeatBlanks));
        m_final[kCollegeLine]->setText(WithCodeTail(QStringLiteral("College : ") + s.collegeCode + QStringLiteral(" - ")
                                             + s.collegeName,
                                         s.collegeCode, kSeatBlanks));
        m_final[kCategoryLine]->setText(WithCodeTail(QStringLiteral("Category : ") + s.categoryCode, s.categoryCode, kSeatBlanks));
        // The reservation caption is fixed as General; only the code after it comes from the seat.
        m_final[kReservationLine]->setText(WithCodeTail(QStringLiteral("Reservation : General"), s.reserve, kSeatBlanks));
        m_final[kShiftLine]->setText(WithCodeTail(QStringLiteral("Shift : ") + s.shift, s.shift, kSeatBlanks));
    } else {
        m_final[kProgrammeLine]->setText(WithCodeTail(QStringLiteral("Program : ") + c.programme, c.programme, kNoSeatBlanks));
        m_final[kCollegeLine]->setText(WithCodeTail(QStringLiteral("College : ") + kNotAllotted, kNoSeatCode, kNoSeatBlanks));
        m_final[kCategoryLine]->setText(WithCodeTail(QStringLiteral("Category : ") + kNotAllotted, kNoSeatCode, kNoSeatBlanks));
        m_final[kReservationLine]->setText(WithCodeTail(QStringLiteral("Reservation : ") + kNotAllotted, kNoSeatCode, kNoSeatBlanks));
        m_final[kShiftLine]->setText(WithCodeTail(QStringLiteral("Shift : ") + kNotAllotted, kNoSeatCode, kNoSeatBlanks));
    }
    // Moves each line back to its first character, so the start of long text is visible.
    for (QLineEdit* line : m_final)
        line->setCursorPosition(0);
}

void frmcancel::update()
{
    // A second press while the first one's questions are open acts on nothing twice.
    runUnlessRunning(this, m_updating, [this] { runUpdate(); });
}

void frmcancel::runUpdate()
{
    QPointer<frmcancel> self(this);
    showingErrors(this, [&] {
        // The menu opens this form for the administrators' section only; the section may have
        // changed with a new login since the form was opened.
        if (terminal().userSection != codes::kAdminSection) {
            Messages::warning(this, kNotPermitted);
            return;
        }
        if (m_text[kAppNoBox]->text().trimmed().isEmpty() && m_text[kTestIdBox]->text().trimmed().isEmpty()) {
            Messages::warning(this, QStringLiteral("Enter Application / KESTO Id."));
            if (self)
                m_text[kAppNoBox]->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Update acts only on the candidate the last look-up found, and only while the boxes
        // still name him: never one candidate's identifiers with another one's seat.
        if (!m_loaded || m_text[kAppNoBox]->text() != m_loaded->appNo || m_text[kTestIdBox]->text() != m_loaded->testId) {
            Messages::warning(this, kInvalid);
            if (self) {
                forgetCandidate();
                m_text[kAppNoBox]->setFocus(Qt::OtherFocusReason);
            }
            return;
        }
        // Only a reason of nothing but spaces is refused; the text is stored as typed, untrimmed.
        if (m_reason->toPlainText().trimmed().isEmpty()) {
            Messages::warning(this, kNoReason);
            if (self)
                m_reason->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Copied before the dialogs, because m_loaded is reset later while the candidate is still
        // needed for the document.
        const CancelCandidate candidate = *m_loaded;
        const bool surrender = !candidate.seat;
        const QString question = surrender ? QStringLiteral("Are you sure about surrendering the seat?")
                                           : QStringLiteral("Are you sure about to Cancelling the seat allotted?");
        const bool yes = Messages::question(this, question);
        if (!self)
            return;
        // Answering No empties the whole form, so the candidate must be looked up again.
        if (!yes) {
            clearAll();
            m_text[kAppNoBox]->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Only a seat cancellation needs the typed words; a surrender needs only the Yes. A wrong
        // or abandoned entry keeps the form as it is for another try.
        if (!surrender) {
            QString typed;
            const bool answered = Messages::input(
                this, QStringLiteral("Type \"") + kConfirmWords + QStringLiteral("\" to Cancel the seat"), typed);
            if (!self)
                return;
            if (!answered || typed != kConfirmWords) {
                Messages::warning(this, QStringLiteral("Typed words not matching"));
                return;
            }
        }

        CancelEntry entry;
        entry.candidate = candidate;
        entry.reason = m_reason->toPlainText();
        entry.keepSeat = m_keepSeat->isChecked();
        // The entry takes the round and identity of this terminal at the moment of Update, not
        // those of the look-up.
        entry.round = {terminal().counType, terminal().subCode, terminal().compPlace};
        entry.user = terminal().user;
        entry.terminal = terminal().compName;
        entry.section = terminal().userSection;
        const SeatCancelOutcome outcome = m_store.cancel(entry);
        QString refusal;
        switch (outcome) {
        case SeatCancelOutcome::Cancelled:
        case SeatCancelOutcome::Surrendered:
            break;
        case SeatCancelOutcome::NotPermitted:
            refusal = kNotPermitted;
            break;
        case SeatCancelOutcome::Changed:
            refusal = kNotCancelledChanged;
            break;
        case SeatCancelOutcome::SeatNotInMatrix:
            refusal = kNotCancelledSeat;
            break;
        }
        // Any refusal means the database no longer matches what is shown, so the form is emptied
        // rather than left for a second try.
        if (!refusal.isEmpty()) {
            Messages::warning(this, refusal);
            if (!self)
                return;
            // The candidate shown is no longer what the database holds: look him up afresh.
            clearAll();
            m_text[kAppNoBox]->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Written: the candidate is no longer the form's to act on, whatever the document does.
        m_loaded.reset();
        const bool print = Messages::question(this, QStringLiteral("Print Cancellation Sheet ?"));
        if (!self)
            return;
        // The document follows what was done: the surrender document when the candidate held no
        // seat, the cancellation document otherwise; both get "preview" as their last argument.
        if (print) {
            if (surrender)
                surrenderDocument(this, candidate.appNo, candidate.testId, QStringLiteral("preview"));
            else
                cancellationDocument(this, candidate.appNo, candidate.testId, QStringLiteral("preview"));
            if (!self)
                return;
        }
        // Whether or not a document was printed, the form ends empty with the focus on the app no.
        // box.
        m_text[kAppNoBox]->setFocus(Qt::OtherFocusReason);
        clearAll();
    });
}

} // namespace counsel
