/*
 * A registration form. The operator enters an application number or a KESTO id, and leaving either
 * box forward looks the candidate up through m_store. The row found fills the fields, the
 * instrument grid and the missing-document boxes. Register commits the grid, checks the fields and
 * the instruments, renews the connection, writes through m_store and then acts on the outcome.
 * Positions and optional controls come from an Edition (firstEdition by default), so null entries
 * in m_chk are possible. The rank window m_window is read at construction and may be replaced by
 * the hand-off at activation; every look-up and registration passes it on. Because the form can be
 * gone once a message box returns, methods keep a QPointer to themselves and stop when it is null.
 */
#include "frmregister.h"

#include "common/formcommand.h"
#include "common/clearform.h"
#include "common/codes.h"
#include "common/datebox.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/folderpath.h"
#include "common/helpers.h"
#include "common/instrumentgrid.h"
#include "common/instrumentrecord.h"
#include "common/listframe.h"
#include "common/lookupstep.h"
#include "common/messages.h"
#include "common/refusals.h"
#include "registration/registrationdocument.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace counsel {

namespace {

// The outcomes of a registration that refuse the candidate as entered.
const RefusalTable<RegisterOutcome> kRegisterRefusals{
    {RegisterOutcome::NotFound, refusals::kInvalidNumberCaution},
    {RegisterOutcome::Suspended, refusals::kSuspended},
    {RegisterOutcome::AlreadyRegistered, {"Registration already done for this candidate!!"}},
    {RegisterOutcome::Verified, {"Documents Verification is completed for this candidate!!"}},
    {RegisterOutcome::Allotted, {"Seat allottment is completed for this candidate!!"}},
    {RegisterOutcome::ChangedMeanwhile, {"Candidate was updated at another terminal. Nothing saved!!"}},
};

// A look-up that finds nobody says why when the candidate's own row can tell: a missing rank
// or category is mended by an administrator, not by typing the number again.
const RefusalTable<RegistrationLookUpOutcome> kLookUpRefusals{
    {RegistrationLookUpOutcome::NotFound, refusals::kInvalidNumberCaution},
    {RegistrationLookUpOutcome::NoRank, refusals::kNoRank},
    {RegistrationLookUpOutcome::CategoryMissing, refusals::kCategoryMissing},
};

// The background showStatus gives the status line for a candidate already past registration;
// clearAll and showCandidate restore kEntryColour.
constexpr QColor kStatusColour(255, 255, 128);
// Category items are built with WithCodeTail and kCategoryBlanks. readRegistration reads the code
// back with CodeTail over kCategoryCodeLength characters of the chosen item.
constexpr int kCategoryBlanks = 100;
constexpr int kCategoryCodeLength = 10;
constexpr int kRowHeight = 38;
// Six rows of 38 plus an 8 margin makes 236 high. The frame runs from x 8 to right() 847, so
// firstEdition's right-hand column starts at 857.
constexpr QRect kFieldFrame(8, 8, 840, 6 * kRowHeight + 8);

// The index names the caption "lbreg" plus the index via indexed, and it need not equal its box's
// index: the "Rank" caption 9 sits by box 8.
QLabel* caption(QWidget* parent, int index, const QString& text, int x, int y, int width = 100)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(indexed("lbreg", index));
    label->setGeometry(x, y, width, 30);
    return label;
}

bool isTicked(const QCheckBox* box)
{
    return box->isChecked();
}

} // namespace

// The fee-waiver round offers a 12000 draft, every other round 140000. The grid asks for it
// through setDraftAmount each time it needs it.
QString frmregister::roundDraftAmount(const QString& counType)
{
    return counType == codes::kCounselTuitionFeeWaiver ? QStringLiteral("12000") : QStringLiteral("140000");
}

frmregister::Edition frmregister::firstEdition()
{
    Edition e;
    e.objectName = QStringLiteral("frmregister");
    e.statements = RegistrationEdition::First;
    const int right = kFieldFrame.right() + 10;
    e.photo = QRect(right, 8, twips(1800), twips(1995));
    // The Non IT box has index 2, which the missing-document boxes skip. It is disabled under the
    // fee-waiver round by applyCounsellingTypeRules.
    e.nonIt = CheckBoxDesign{2, QStringLiteral("Non IT Only ?"), QRect(right, e.photo.bottom() + 4, 170, 24), 12,
                             {QString(codes::kCounselTuitionFeeWaiver)}};
    e.missingPanel = QRect(right, e.photo.bottom() + 32, 180, 6 * 25 + 8);
    // The array order becomes the order of m_missing, and showCandidate and readRegistration index
    // the missing flags by that position: 0, 1, 3, 4, 5, 6. The third element lists the rounds
    // under which the box is disabled.
    const std::array<std::tuple<int, const char*, QStringList>, 6> boxes = {{
        {0, "No DD", {}},
        {1, "No 10th MC", {}},
        {3, "No 12th MC", {}},
        {4, "Appl. Form", {}},
        {5, "ITR", {QString(codes::kCounselGeneral), QString(codes::kCounselJee)}},
        {6, "NTA Score Card", {QString(codes::kCounselGeneral)}},
    }};
    // Boxes stand 25 apart from 4, so the six end within the panel's 6 * 25 + 8 = 158 height.
    int top = 4;
    for (const auto& [index, text, disabledUnder] : boxes) {
        e.missingBoxes.push_back({index, QLatin1String(text), QRect(4, top, 170, 24), 11.25, disabledUnder});
        top += 25;
    }
    e.buttonPanel = QRect(right, e.missingPanel.bottom() + 6, 180, 3 * 40 + 8);
    // View sits at Clear's place.
    e.buttons = {QRect(4, 4, 172, 36), QRect(4, 44, 172, 36), QRect(4, 44, 172, 36), QRect(4, 84, 172, 36)};
    return e;
}

frmregister::frmregister(const FormContext& context, QWidget* parent) : frmregister(context, firstEdition(), parent) {}

frmregister::frmregister(const FormContext& context, const Edition& edition, QWidget* parent)
    : ChildForm(context, parent), m_edition(edition), m_store(context.db, edition.statements)
{
    setObjectName(m_edition.objectName);
    setWindowTitle(QStringLiteral("Registration . . ."));
    setFormSize(15750, 8040);
    // The default View shows a preview of the candidate's report; onView is a member, so it can be
    // replaced.
    onView = [this](const QString& appNo, const QString& testId) {
        registration::Gen_Report_Data(formContext(), this, appNo, testId, QStringLiteral("preview"));
    };
    buildControls();

    // The rank window is read once here. On any failure m_window keeps its default and the form
    // still opens; a lost network also puts the focus in App. no., which buildControls has already
    // made.
    try {
        if (const auto window = m_store.rankWindow())
            m_window = *window;
    } catch (const ConnectionRetryFailed&) {
        NetworkErrorBox(this);
        m_text[0]->setFocus();
    } catch (const std::exception& error) {
        ErrorBox(this, error);
    }
    // Runs after buildControls because it needs m_chk filled.
    applyCounsellingTypeRules();
}

void frmregister::buildControls()
{
    auto* fields = new QFrame(this);
    fields->setObjectName(QStringLiteral("frame(0)"));
    fields->setGeometry(kFieldFrame);

    // Each box is placed at 4 + row * 38 and stored at m_text[index]; the index also names the
    // widget through addEntryBox.
    auto box = [&](int index, int x, int row, int width, const QString& tip, int maxLength) {
        auto* edit = addEntryBox(fields, index, QRect(x, 4 + row * kRowHeight, width, 30), maxLength, true);
        edit->setToolTip(tip);
        applyQuoteReplacement(edit);
        applySelectOnFocus(edit);
        m_text[size_t(index)] = edit;
        return edit;
    };
    auto y = [](int row) { return 4 + row * kRowHeight; };

    caption(fields, 0, QStringLiteral("App. no."), 4, y(0));
    box(0, 108, 0, 110, QStringLiteral("Application no."), 6);
    caption(fields, 1, QStringLiteral("KESTO Id."), 236, y(0));
    box(1, 340, 0, 200, QStringLiteral("KESTO Id"), 15);
    caption(fields, 9, QStringLiteral("Rank"), 570, y(0), 60);
    // Rank and Program take no typing: the look-up fills them, and readRegistration sends them
    // back.
    box(8, 640, 0, 120, QStringLiteral("Rank"), 10)->setEnabled(false);

    caption(fields, 2, QStringLiteral("Stud. name"), 4, y(1));
    box(2, 108, 1, 432, QStringLiteral("Application no."), ColumnWidth::kName);
    caption(fields, 11, QStringLiteral("Program"), 560, y(1), 80);
    box(11, 640, 1, 120, QStringLiteral("Course"), 10)->setEnabled(false);

    caption(fields, 5, QStringLiteral("D.O.B"), 4, y(2));
    m_dob = new DateBox(fields);
    m_dob->setObjectName(QStringLiteral("mskdt(0)"));
    m_dob->setGeometry(108, y(2), 120, 30);
    applySelectOnFocus(m_dob);
    caption(fields, 7, QStringLiteral("Gender"), 236, y(2));
    m_gender = new QComboBox(fields);
    m_gender->setObjectName(QStringLiteral("cmb(1)"));
    m_gender->setToolTip(QStringLiteral("Gender"));
    m_gender->setGeometry(340, y(2), 150, 30);
    setBackColour(m_gender, kEntryColour);
    caption(fields, 6, QStringLiteral("Category"), 500, y(2), 90);
    m_category = new QComboBox(fields);
    m_category->setObjectName(QStringLiteral("cmb(0)"));
    m_category->setGeometry(590, y(2), 240, 30);
    setBackColour(m_category, kEntryColour);

    caption(fields, 4, QStringLiteral("Father name"), 4, y(3));
    box(4, 108, 3, 300, QStringLiteral("Father name"), ColumnWidth::kName);
    caption(fields, 10, QStringLiteral("Mot. name"), 420, y(3));
    box(3, 520, 3, 310, QStringLiteral("Mother name"), ColumnWidth::kName);

    caption(fields, 13, QStringLiteral("Email (F)"), 4, y(4));
    box(9, 108, 4, 300, QStringLiteral("Email (F)"), ColumnWidth::kEmail);
    caption(fields, 8, QStringLiteral("Mob. (F)"), 420, y(4));
    box(10, 520, 4, 160, QStringLiteral("Mobile (F)"), 10);

    caption(fields, 3, QStringLiteral("Email (S)"), 4, y(5));
    box(12, 108, 5, 300, QStringLiteral("Email (S)"), ColumnWidth::kEmail);
    caption(fields, 12, QStringLiteral("Mob. (S)"), 420, y(5));
    box(13, 520, 5, 160, QStringLiteral("Mobile (S)"), 10);

    applyUpperCase(m_text[0]);
    applyUpperCase(m_text[1]);
    applyKeyPairClearing(m_text[0], m_text[1]);

    auto* gridPanel = addPanel(this, QString(), QRect(8, fields->geometry().bottom() + 6, twips(12510) + 4, twips(2580) + 4));
    m_grid = new InstrumentGrid(gridPanel);
    m_grid->setObjectName(QStringLiteral("spread"));
    m_grid->setProperty(kTagProperty, QStringLiteral("spread"));
    m_grid->setGeometry(2, 2, twips(12510), twips(2580));
    // The bank look-up goes to m_store, and the draft amount is taken from the terminal's round at
    // the moment the grid asks.
    m_grid->setBankLookup([this](const QString& code) { return m_store.bank(code); });
    m_grid->setDraftAmount([this]() -> std::optional<QString> { return roundDraftAmount(terminal().counType); });

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lbstatus"));
    m_status->setToolTip(QStringLiteral("Application no."));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_status->setGeometry(8, gridPanel->geometry().bottom() + 6, twips(12915), twips(990));
    setBackColour(m_status, kEntryColour);

    m_photo = addPhotoBox(this, m_edition.photo);

    auto check = [&](const CheckBoxDesign& design, QWidget* parent) {
        auto* c = new QCheckBox(design.caption, parent);
        c->setObjectName(indexed("chk", design.index));
        QFont font(QStringLiteral("Carlito"));
        font.setPointSizeF(design.pointSize);
        font.setBold(true);
        c->setFont(font);
        c->setGeometry(design.place);
        setBackColour(c, kFrameColour);
        m_chk[size_t(design.index)] = c;
        return c;
    };
    // m_chk[2] exists only when the edition has a Non IT box; every later use tests it for null.
    if (m_edition.nonIt)
        check(*m_edition.nonIt, this);

    auto* missingPanel = addPanel(this, QString(), m_edition.missingPanel);
    // m_missing follows the edition's missingBoxes order, which is the order of the candidate's
    // missing flags.
    for (const CheckBoxDesign& design : m_edition.missingBoxes)
        m_missing.push_back(check(design, missingPanel));

    auto* buttons = new QFrame(this);
    buttons->setObjectName(QStringLiteral("frame(1)"));
    buttons->setGeometry(m_edition.buttonPanel);
    auto button = [&](int index, const QString& text, const char* marker) {
        auto* b = addButton(buttons, index, text, m_edition.buttons[size_t(index)]);
        b->setAutoDefault(false);
        setBackColour(b, kButtonColour);
        if (marker)
            b->setProperty(kTagProperty, QLatin1String(marker));
        m_cmd[size_t(index)] = b;
        return b;
    };
    // View is made before Clear, and stackUnder below places it under Clear explicitly, since both
    // take the same rectangle.
    button(0, QStringLiteral("&Register"), nullptr);
    button(2, QStringLiteral("&View"), "print");
    button(1, QStringLiteral("&Clear"), "clear");
    // Register keeps Alt+R; Reset takes the next letter of its caption.
    button(3, QStringLiteral("R&eset"), "print");
    // View sits behind Clear.
    m_cmd[2]->stackUnder(m_cmd[1]);

    connectCommand(m_cmd[0], this, &frmregister::registerCandidate);
    connectCommand(m_cmd[1], this, &frmregister::clear);
    connectCommand(m_cmd[2], this, &frmregister::view);
    connectCommand(m_cmd[3], this, &frmregister::cancelRegistration);
    // Leaving the grid goes to the first missing-document box (m_chk[0]) instead of following the
    // tab order.
    connect(m_grid, &InstrumentGrid::typeLeftEmpty, this, [this] { m_chk[0]->setFocus(Qt::TabFocusReason); });
    connect(m_grid, &InstrumentGrid::leftByEnter, this, [this] { m_chk[0]->setFocus(Qt::TabFocusReason); });

    // Every edition keeps the relative order of the controls it shares with the others.
    const std::array<QWidget*, 26> everyField = {
        m_text[0], m_text[1], m_text[2],  m_dob,      m_gender,   m_category, m_text[4], m_text[3], m_text[9],
        m_text[10], m_text[12], m_text[13], m_grid,   m_chk[0],   m_chk[1],   m_chk[3],  m_chk[4],  m_chk[5],
        m_cmd[0],  m_cmd[1],  m_cmd[3],   m_chk[2],   m_text[8],  m_text[11], m_cmd[2],  m_chk[6]};
    QList<QWidget*> order;
    std::copy_if(everyField.begin(), everyField.end(), std::back_inserter(order),
                 [](const QWidget* w) { return w != nullptr; });
    setFieldOrder(order);
    // Activation places the focus itself; leaving an identifier box then is no operator's move.
    onForwardFocusLeave(m_text[0], [this] { lookUp(LookupFrom::AppNo); }, true);
    onForwardFocusLeave(m_text[1], [this] { lookUp(LookupFrom::TestId); }, true);
}

void frmregister::applyCounsellingTypeRules()
{
    // Takes every missing-document design and the Non IT design, if any. Under the general round
    // this disables ITR and NTA Score Card; under the fee-waiver round it disables Non IT.
    std::vector<CheckBoxDesign> designs = m_edition.missingBoxes;
    if (m_edition.nonIt)
        designs.push_back(*m_edition.nonIt);
    // Boxes are only disabled here, and this runs only from the constructor, so the rules follow
    // the round the terminal had when the form was built.
    for (const CheckBoxDesign& design : designs) {
        if (design.disabledUnder.contains(terminal().counType))
            m_chk[size_t(design.index)]->setEnabled(false);
    }
}

bool frmregister::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad modifier is masked out, so keypad Enter counts as a plain Enter.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const bool enter = isEnterKey(key->key());
        // Enter in the student's mobile, the last text box, goes straight to the grid's first row,
        // type column.
        if (plain && enter && watched == m_text[13]) {
            m_grid->activate(1, InstrumentGrid::TypeCol);
            return true;
        }
        // Up leaves a list at its first item, and a list with nothing selected has no item to
        // walk, so Up leaves it at once.
        if (plain && key->key() == Qt::Key_Up && (watched == m_gender || watched == m_category)
            && static_cast<QComboBox*>(watched)->currentIndex() < 0) {
            (watched == m_gender ? static_cast<QWidget*>(m_dob) : m_gender)->setFocus(Qt::BacktabFocusReason);
            return true;
        }
        // In a check box, Enter follows the box chain, and both Enter and Up are consumed; any
        // other key goes on to ChildForm.
        if (auto* box = qobject_cast<QCheckBox*>(watched); plain && box) {
            // The check boxes keep a chain of their own, apart from the tab order.
            if (enter)
                moveFromCheckBox(box);
            if (enter || key->key() == Qt::Key_Up)
                return true;
        }
    }
    return ChildForm::eventFilter(watched, event);
}

void frmregister::moveFromCheckBox(QCheckBox* box)
{
    // Along the missing-document boxes, skipping to Register past a disabled one; the
    // Non IT Only box leads nowhere.
    const auto at = std::find(m_missing.begin(), m_missing.end(), box);
    // The Non IT box is not in m_missing, so Enter stops there.
    if (at == m_missing.end())
        return;
    QWidget* next = nullptr;
    // Only the next box is looked at. If it is disabled, the focus goes to Register even when a
    // later box is enabled: under the general round, Enter on Appl. Form skips to Register.
    if (std::next(at) != m_missing.end() && (*std::next(at))->isEnabled())
        next = *std::next(at);
    else if (m_cmd[0]->isEnabled())
        next = m_cmd[0];
    if (next)
        next->setFocus(Qt::TabFocusReason);
}

void frmregister::formActivate()
{
    const ActivationScope scope(*this);
    activateFields();
}

void frmregister::activateFields()
{
    QPointer<frmregister> self(this);
    showingErrors(this, [&] {
        // Reset, which cancels a registration, is hidden and disabled outside the admin section.
        if (terminal().userSection != codes::kAdminSection) {
            m_cmd[3]->setVisible(false);
            m_cmd[3]->setEnabled(false);
        }
        // The lists are filled afresh at every activation, yet nothing is selected for the
        // operator: a list shows only what the look-up loaded or the operator chose, and keeps
        // it when the operator comes back from another window, since Register writes it.
        const QString gender = m_gender->currentText();
        m_gender->clear();
        m_gender->addItems({QStringLiteral("Female"), QStringLiteral("Male"), QStringLiteral("Transgender")});
        // findText gives -1 when the earlier text is empty or no longer listed, which leaves
        // nothing selected.
        m_gender->setCurrentIndex(m_gender->findText(gender));

        const QString category = m_category->currentText();
        const std::vector<Category> categories = m_store.categories();
        m_category->clear();
        // With no categories the activation stops here: no focus is placed, no hand-off is read
        // and the category list stays enabled.
        if (categories.empty()) {
            Messages::information(this, QStringLiteral("Category details not found"), QStringLiteral("Caution"));
            return;
        }
        for (const Category& c : categories)
            m_category->addItem(WithCodeTail(c.description, c.code, kCategoryBlanks));
        selectCategory(category);

        m_text[2]->setFocus(Qt::OtherFocusReason);
        // Moving the focus can end another box's focus, run its look-up and show a message, after
        // which the form may be gone.
        if (!self)
            return;
        const QString handOff = tag();
        // For example, "A123,K99,100,500" puts A123 and K99 in the key boxes through placeHandOff
        // and makes {"100", "500"} the rank window; a missing part becomes an empty string.
        if (placeHandOff(handOff, m_text[0], m_text[1])) {
            // The register list hands its rank window on after the candidate's keys.
            const QStringList parts = handOff.split(QLatin1Char(','));
            m_window = {parts.value(2), parts.value(3)};
            m_text[1]->setFocus(Qt::OtherFocusReason);
            lookUp(LookupFrom::TestId);
            if (!self)
                return;
        } else {
            m_text[0]->setFocus(Qt::OtherFocusReason);
        }
        // The category is disabled at every activation, so only the look-up sets it, and Register
        // writes back what was loaded.
        m_category->setEnabled(false);
        editionActivated();
    });
}

void frmregister::lookUp(LookupFrom from)
{
    // Register is enabled again when a look-up starts, undoing showStatus. A refusal empties the
    // form, and a candidate found goes to showCandidate. m_window bounds the look-up with the
    // terminal's sub-code.
    runLookUpStep<RegistrationLookUp>(
        this, m_lookingUp,
        {.appNo = m_text[0],
         .testId = m_text[1],
         .start = [this] { m_cmd[0]->setEnabled(true); },
         .keysEntered = [this, from] { return identifiersEntered(m_text[0], m_text[1], from == LookupFrom::AppNo); },
         .read = [this](const QString& appNo,
                        const QString& testId) { return m_store.lookUp(appNo, testId, terminal().subCode, m_window); },
         .refusal = [](const RegistrationLookUp& found) { return kLookUpRefusals.find(found.outcome); },
         // The form empties on every refusal, so Register finds no candidate of before.
         .refused = [this](const Refusal&) { clearAll(); },
         .show = [this](const RegistrationLookUp& found) { showCandidate(found.candidate); },
         .settles = &db()});
}

void frmregister::showCandidate(const CandidateView& c)
{
    QPointer<frmregister> self(this);
    // The date and the gender keep what they show when the row has none, which is the
    // operator's entry for this candidate, never what was shown for another one.
    if (c.appNo != m_shownAppNo || c.testId != m_shownTestId) {
        m_dob->clearDate();
        m_gender->setCurrentIndex(-1);
    }
    m_shownAppNo = c.appNo;
    m_shownTestId = c.testId;
    m_text[0]->setText(c.appNo);
    m_text[1]->setText(c.testId);
    m_text[8]->setText(c.rank);
    for (size_t i = 0; i < m_missing.size(); ++i)
        m_missing[i]->setChecked(c.missingFlags[i] == codes::kFlagSet);
    if (m_chk[2])
        m_chk[2]->setChecked(c.nonIt == codes::kFlagSet);
    m_status->clear();
    setBackColour(m_status, kEntryColour);

    // A suspended candidate shows nothing further: the form is emptied and the focus goes back to
    // App. no.
    if (c.suspended.trimmed() == codes::kFlagSet) {
        Messages::warning(this, QStringLiteral("Seat selection is suspended for the candidate!!"));
        if (!self)
            return;
        clearAll();
        m_text[0]->setFocus(Qt::OtherFocusReason);
        return;
    }

    const QString centre = QStringLiteral("\nCenter : ") + ProperCase(c.regPlace);
    // Each later status overwrites the earlier one and disables Register. For a registered
    // candidate allotted college C01 under GN, the line reads "Seat allotted at C01 under GN"
    // followed by the centre.
    if (c.registered.trimmed() == codes::kFlagSet)
        showStatus(QStringLiteral("Registration already done") + centre);
    if (c.verified.trimmed() == codes::kFlagSet)
        showStatus(QStringLiteral("Verification already done") + centre);
    const QString allotted = QStringLiteral("Seat allotted at ") + c.collegeCode + QStringLiteral(" under ")
        + c.allottedCategory;
    if (!c.collegeCode.trimmed().isEmpty())
        showStatus(allotted + centre);
    if (c.feePaid.trimmed() == codes::kFlagSet)
        showStatus(allotted + QStringLiteral(". Fee Paid") + centre);

    m_text[2]->setText(c.name);
    m_text[4]->setText(c.fatherName);
    m_text[3]->setText(c.motherName);
    // An edition with dateOfBirthOnlyWhenPresent keeps the operator's date when the row has none.
    if (!c.dob.isEmpty() || !m_edition.dateOfBirthOnlyWhenPresent)
        m_dob->setFromDatabase(c.dob);
    m_text[11]->setText(c.programme);
    m_text[9]->setText(c.fatherEmail);
    m_text[12]->setText(c.studentEmail);
    m_text[10]->setText(c.fatherMobile);
    m_text[13]->setText(c.studentMobile);

    selectCategory(WithCodeTail(c.categoryDescription, c.categoryCode, kCategoryBlanks));
    if (!c.gender.isEmpty()
        && QStringLiteral("Male*Female*Transgender*").contains(c.gender + QLatin1Char('*'), Qt::CaseInsensitive)) {
        // MatchFixedString compares the whole text without regard to case, so only an exact list
        // entry is selected; otherwise the gender stays as it is.
        if (const int g = m_gender->findText(c.gender, Qt::MatchFixedString); g >= 0)
            m_gender->setCurrentIndex(g);
    }

    showPhoto(c.photoPath);

    // The grid shows this candidate's instruments only, so Register never files another's.
    m_grid->prepareRows();
    if (c.instruments.empty())
        m_grid->activate(1, InstrumentGrid::TypeCol);
    else
        m_grid->showInstruments(c.instruments);
}

void frmregister::selectCategory(const QString& item)
{
    // An empty item clears the selection instead of adding a blank entry.
    if (item.isEmpty()) {
        m_category->setCurrentIndex(-1);
        return;
    }
    int index = m_category->findText(item);
    if (index < 0) {
        // A category left out of the list still shows, so that Register writes it back unchanged.
        m_category->addItem(item);
        index = m_category->count() - 1;
    }
    m_category->setCurrentIndex(index);
}

void frmregister::showStatus(const QString& text)
{
    // Disables Register for a candidate already past registration; the next look-up's start
    // enables it again.
    m_cmd[0]->setEnabled(false);
    setBackColour(m_status, kStatusColour);
    m_status->setText(text);
}

void frmregister::showPhoto(const QString& photoPath)
{
    ShowCandidatePhoto(m_photo, terminal().installRoot, photoPath);
}

void frmregister::clearAll()
{
    ClearForm(this);
    // Forgetting the shown keys makes the next showCandidate reset the date and the gender.
    m_shownAppNo.clear();
    m_shownTestId.clear();
    m_status->clear();
    setBackColour(m_status, kEntryColour);
    m_photo->setPixmap(QPixmap());
}

bool frmregister::anyMissingTicked() const
{
    return std::any_of(m_missing.begin(), m_missing.end(), isTicked);
}

bool frmregister::checkFields()
{
    struct Check {
        bool fails;
        const char* message;
        QWidget* focus;
    };
    // Every condition is evaluated, but only the first failing one in this order is reported. An
    // empty DOB gets "should be entered" before "Invalid DOB".
    const Check checks[] = {
        {m_text[0]->text().trimmed().isEmpty() && m_text[1]->text().trimmed().isEmpty(),
         "Enter candidates Application / KESTO Id. for registration", m_text[0]},
        {m_text[2]->text().trimmed().isEmpty(), "Student name should be entered!!", m_text[2]},
        {m_dob->maskedText().trimmed().isEmpty(), "Student DOB should be entered!!", m_dob},
        {!IsValidDate(m_dob->maskedText()), "Invalid DOB!!", m_dob},
        {m_gender->currentText().trimmed().isEmpty(), "Student Gender should be selected!!", m_gender},
        {m_text[4]->text().trimmed().isEmpty(), "Father name should be entered!!", m_text[4]},
        {m_text[9]->text().trimmed().isEmpty(), "Father Email should be entered!!", m_text[9]},
        {m_text[10]->text().trimmed().isEmpty(), "Father Mobile should be entered!!", m_text[10]},
        {m_text[12]->text().trimmed().isEmpty(), "Student Email should be entered!!", m_text[12]},
        {m_text[13]->text().trimmed().isEmpty(), "Student Mobile should be entered!!", m_text[13]},
    };
    for (const Check& check : checks) {
        if (!check.fails)
            continue;
        QPointer<frmregister> self(this);
        Messages::warning(this, QLatin1String(check.message));
        if (self)
            check.focus->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

bool frmregister::checkInstruments()
{
    // Any ticked missing-document box skips every instrument check; readRegistration still sends
    // whatever rows the grid gives.
    if (anyMissingTicked())
        return true;
    QPointer<frmregister> self(this);
    // A number or amount the cell cannot hold whole is refused by row and value, before the
    // rows are judged complete: "abc" in row 1 is a wrong amount, not a missing one.
    if (terminal().counType != codes::kCounselBranchChange && (!m_grid->checkValuesWhole() || !self))
        return false;
    if (m_grid->isIncomplete(1)) {
        Messages::warning(this, QStringLiteral("Instrument details are mandatory!!"));
        if (self)
            m_grid->activate(1, InstrumentGrid::TypeCol);
        return false;
    }
    // A second instrument is required only by editions that ask for it, under the general round,
    // and only when Non IT is absent or unticked.
    if (m_edition.secondInstrumentUnderGeneral && terminal().counType == codes::kCounselGeneral
        && !(m_chk[2] && isTicked(m_chk[2])) && m_grid->isIncomplete(2)) {
        Messages::warning(this, QStringLiteral("DD / Cheque / UPU details are mandatory!!"));
        if (self)
            m_grid->activate(2, InstrumentGrid::TypeCol);
        return false;
    }
    // The casual round files no instruments. Every other round files only rows that pass the
    // cell checks, whichever way the operator left the cells.
    if (terminal().counType == codes::kCounselBranchChange)
        return true;
    return m_grid->checkRowsToFile();
}

Registration frmregister::readRegistration() const
{
    Registration e;
    e.appNo = m_text[0]->text();
    e.testId = m_text[1]->text();
    e.rank = m_text[8]->text();
    e.programme = m_text[11]->text();
    e.window = m_window;
    e.subCode = terminal().subCode;
    e.counType = terminal().counType;
    e.stamp = {terminal().user, terminal().compName, terminal().compPlace};
    e.name = m_text[2]->text().trimmed();
    // The date goes through "yyyy-MM-dd" text; text that does not parse gives an invalid QDate.
    e.dob = QDate::fromString(m_dob->toDatabaseDate(), QStringLiteral("yyyy-MM-dd"));
    e.gender = m_gender->currentText();
    // The category code is read from the tail of the chosen item, the way WithCodeTail built it.
    e.categoryCode = CodeTail(m_category->currentText(), kCategoryCodeLength);
    e.fatherName = m_text[4]->text();
    e.motherName = m_text[3]->text();
    e.fatherEmail = m_text[9]->text().trimmed();
    e.studentEmail = m_text[12]->text().trimmed();
    e.fatherMobile = m_text[10]->text().trimmed();
    e.studentMobile = m_text[13]->text().trimmed();
    // Without a Non IT box this is false.
    e.nonIt = m_chk[2] && isTicked(m_chk[2]);
    for (size_t i = 0; i < m_missing.size(); ++i)
        e.missing[i] = isTicked(m_missing[i]);
    e.instruments = m_grid->instrumentsToFile();
    return e;
}

void frmregister::registerCandidate()
{
    QPointer<frmregister> self(this);
    try {
        // Register reads what the operator sees, also when its key is pressed inside a cell.
        if (!m_grid->commitEdit() || !self)
            return;
        if (!checkFields() || !self || !checkInstruments() || !self)
            return;
        // A connection left idle at the desk is renewed before the write.
        OpenConnection(formContext(), this);
        if (!self)
            return;
        const RegisterResult result = m_store.registerCandidate(readRegistration());
        // Refusal messages come from kRegisterRefusals; each refusal says whether the form is
        // emptied, and the focus returns to App. no.
        if (const Refusal* refusal = kRegisterRefusals.find(result.outcome)) {
            showRefusal(this, *refusal);
            if (!self)
                return;
            if (refusal->clearsForm)
                clearAll();
            m_text[0]->setFocus(Qt::OtherFocusReason);
            return;
        }
        switch (result.outcome) {
        case RegisterOutcome::NotFound:
        case RegisterOutcome::Suspended:
        case RegisterOutcome::AlreadyRegistered:
        case RegisterOutcome::Verified:
        case RegisterOutcome::Allotted:
        case RegisterOutcome::ChangedMeanwhile:
            // Refused above, from the table.
            return;
        // The stored width of the field is reported with its caption by refuseTooLong.
        case RegisterOutcome::ValueTooLong:
            refuseTooLong(result);
            return;
        case RegisterOutcome::UnknownBank:
            Messages::warning(this, QStringLiteral("Invalid Code"));
            // result.instrument is the grid row whose bank code was not known.
            if (self)
                m_grid->activate(result.instrument, InstrumentGrid::BankCol);
            return;
        case RegisterOutcome::InstrumentHeld:
            Messages::warning(this, InstrumentRecord::heldMessage(result.heldBy));
            if (self)
                m_grid->activate(result.instrument, InstrumentGrid::NumberCol);
            return;
        case RegisterOutcome::InvalidInstrument:
            // The grid's own checks ran just before; only a row changed in between gets here.
            if (self && m_grid->checkRowsToFile())
                Messages::warning(this, QStringLiteral("Invalid Instr. Type!!. Enter D for DD, Q for Cheque, U for UPI"));
            return;
        // Closes without a message when the store reports the missing documents saved.
        case RegisterOutcome::MissingDocumentsSaved:
            closeForm();
            return;
        case RegisterOutcome::Registered:
            // The queue number is kept before the message, which may close the form.
            m_lastQueueNumber = result.queueNumber;
            Messages::information(this, QStringLiteral("Registration Completed!!. Proceed to Documents Verification"));
            if (!self)
                return;
            clearAll();
            closeForm();
            return;
        }
    } catch (const ConnectionRetryFailed& lost) {
        if (!self)
            return;
        // The network, and when the COMMIT was on its way, that the registration may stand.
        ErrorBox(this, lost);
        // The operator repeats Register once the network is back. With the focus in App. no.,
        // pressing Register would leave that box forward and look the candidate up again first,
        // replacing everything typed since with what is stored.
        if (self)
            m_cmd[0]->setFocus(Qt::OtherFocusReason);
    } catch (const std::exception& error) {
        if (self)
            ErrorBox(this, error);
    }
}

void frmregister::refuseTooLong(const RegisterResult& result)
{
    // Maps the field the store reports to a caption and the control to focus. A null control means
    // an instrument cell, reached through the grid at result.instrument.
    struct Box {
        RegistrationField field;
        const char* caption;
        QWidget* box;
    };
    const Box boxes[] = {
        {RegistrationField::Name, "Student name", m_text[2]},
        {RegistrationField::FatherName, "Father name", m_text[4]},
        {RegistrationField::MotherName, "Mother name", m_text[3]},
        {RegistrationField::FatherEmail, "Father Email", m_text[9]},
        {RegistrationField::StudentEmail, "Student Email", m_text[12]},
        {RegistrationField::FatherMobile, "Father Mobile", m_text[10]},
        {RegistrationField::StudentMobile, "Student Mobile", m_text[13]},
        {RegistrationField::Gender, "Student Gender", m_gender},
        {RegistrationField::Category, "Category", m_category},
        {RegistrationField::InstrumentNumber, "Instr. No.", nullptr},
        {RegistrationField::InstrumentBank, "Bank Name", nullptr},
    };
    // For example, FatherEmail with width 50 gives "Father Email cannot be longer than 50
    // characters!!" and the focus in the father's email box. A field not listed shows nothing.
    for (const Box& b : boxes) {
        if (b.field != result.field)
            continue;
        QPointer<frmregister> self(this);
        Messages::warning(this, QStringLiteral("%1 cannot be longer than %2 characters!!")
                                    .arg(QLatin1String(b.caption))
                                    .arg(result.width));
        if (!self)
            return;
        if (b.box)
            b.box->setFocus(Qt::OtherFocusReason);
        else
            m_grid->activate(result.instrument, b.field == RegistrationField::InstrumentNumber
                                                    ? InstrumentGrid::NumberCol
                                                    : InstrumentGrid::BankCol);
        return;
    }
}

void frmregister::clear()
{
    clearAll();
    m_text[0]->setFocus(Qt::OtherFocusReason);
}

void frmregister::Gen_Report_Data(const QString& lprev)
{
    // Reports on the keys as typed in the two boxes; lprev picks the output mode.
    registration::Gen_Report_Data(formContext(), this, m_text[0]->text(), m_text[1]->text(), lprev);
}

void frmregister::view()
{
    showingErrors(this, [&] {
        // The grid edit is committed first; a refused commit, or no onView, shows nothing.
        if (m_grid->commitEdit() && onView)
            onView(m_text[0]->text(), m_text[1]->text());
    });
}

void frmregister::cancelRegistration()
{
    QPointer<frmregister> self(this);
    try {
        RegistrationCancel request;
        request.appNo = m_text[0]->text();
        request.testId = m_text[1]->text();
        request.subCode = terminal().subCode;
        request.counType = terminal().counType;
        request.stamp = {terminal().user, terminal().compName, terminal().compPlace};
        // The user section goes with the request, so the store can refuse too, as NotPermitted
        // shows.
        request.userSection = terminal().userSection;
        const CancelOutcome outcome = m_store.cancelRegistration(request);
        // A refusal leaves the form as it is, unlike every other outcome.
        if (outcome == CancelOutcome::NotPermitted) {
            Messages::warning(this, QStringLiteral("Registration cancel is allowed for ADMIN only!!"));
            return;
        }
        if (outcome == CancelOutcome::AlreadyVerified || outcome == CancelOutcome::AlreadyAllotted
            || outcome == CancelOutcome::NothingToCancel) {
            // Say why nothing changed: a verified or allotted candidate has a registration, it is
            // only past cancelling here.
            const QString why = outcome == CancelOutcome::AlreadyVerified
                ? QStringLiteral("Registration not cancelled: the candidate is already verified. Nothing changed!!")
                : outcome == CancelOutcome::AlreadyAllotted
                ? QStringLiteral("Registration not cancelled: the candidate already holds a seat. Nothing changed!!")
                : QStringLiteral("No registration of this round to cancel. Nothing changed!!");
            Messages::warning(this, why);
            if (!self)
                return;
        }
        // Reached after any of the three nothing-changed warnings, and silently for any other
        // outcome.
        clearAll();
        m_text[0]->setFocus(Qt::OtherFocusReason);
    } catch (const ConnectionRetryFailed& lost) {
        if (!self)
            return;
        ErrorBox(this, lost);
        if (self)
            m_text[0]->setFocus(Qt::OtherFocusReason);
    } catch (const std::exception& error) {
        if (self)
            ErrorBox(this, error);
    }
}

} // namespace counsel
