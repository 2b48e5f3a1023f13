/*
 * The fee desk form. The operator types an application number or KESTO Id, and leaving the Id box
 * looks the candidate up through FeeStore; the form then shows his seat, his payable fee and his
 * instruments on record. Submit reads the instrument grid into a FeeEntry, passes it to
 * FeeStore::collectFee and turns each FeeOutcome into a message and a cursor move. A saved fee
 * goes on to offerSavedFee, which under "049" numbering may ask the ERP for a SAN through
 * requestSan before offering to print the receipt. m_loaded holds the candidate the last look-up
 * showed, and Submit saves only under its key.
 */
#include "frmpayment.h"

#include "common/busystep.h"
#include "common/clearform.h"
#include "common/codes.h"
#include "common/datebox.h"
#include "common/dateformat.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/folderpath.h"
#include "common/formcommand.h"
#include "common/instrumentgrid.h"
#include "common/instrumentrecord.h"
#include "common/listframe.h"
#include "common/lookupstep.h"
#include "common/messages.h"
#include "common/refusals.h"
#include "fees/erpservice.h"
#include "fees/receiptdocument.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>

namespace counsel {

namespace {

// Maps each look-up refusal to what the form says. Found is the only outcome with no entry here.
// NotAllotted carries its own text rather than a shared refusal.
const RefusalTable<FeeLookUpOutcome> kLookUpRefusals{
    {FeeLookUpOutcome::NotFound, refusals::kInvalidNumber},
    {FeeLookUpOutcome::NoRank, refusals::kNoRank},
    {FeeLookUpOutcome::NoSeat, refusals::kNoSeat},
    {FeeLookUpOutcome::SeatCategoryMissing, refusals::kSeatCategoryMissing},
    {FeeLookUpOutcome::NoSeatFee, refusals::kNoSeatFee},
    {FeeLookUpOutcome::Suspended, refusals::kSuspended},
    {FeeLookUpOutcome::NotRegistered, refusals::kNotRegistered},
    {FeeLookUpOutcome::NotVerified, refusals::kNotVerified},
    {FeeLookUpOutcome::NotAllotted, {"Seat allottment pending!!"}},
};

const QString kCaution = QStringLiteral("Caution");
const QString kInvalidNumber = QStringLiteral("Invalid Application / Register number.");
// The university code under which receipts are numbered per college and centre. The SAN is offered
// only under it.
const QString kUnivCodeByCollegeAndCentre = QStringLiteral("049");
// The instrument type letter of a UPI payment. FeeStore accepts a total short of the payable fee
// only when some row has this type.
const QString kUpi = QStringLiteral("U");

// The numeric value of a text is its leading number; an empty or non-numeric text is 0.
double leadingNumber(const QString& text)
{
    // The whole match includes any leading blanks, hence the trim. Examples: " 140000 Rs" gives
    // 140000, "-12.5x" gives -12.5, ".5" gives 0.5, and "abc" or "" gives 0.
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(0).trimmed().toDouble() : 0;
}

// The plain decimal form: 140000, -500, 1234.5.
QString plainNumber(double value)
{
    // Two decimals, then trailing zeros and a bare dot are cut. For example, "140000.00" becomes
    // "140000." and then "140000", and the loop stops once no dot is left, so the zeros of a whole
    // number stay. "1234.50" becomes "1234.5".
    QString text = QString::number(value, 'f', 2);
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    // A tiny negative such as -0.001 prints as "-0.00" and trims to "-0", which is shown as "0".
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// The warning Submit shows for an instrument fault. Recorded names the application number that
// holds the instrument, and None gives an empty text.
QString instrumentMessage(InstrumentFault fault, const QString& heldBy)
{
    switch (fault) {
    case InstrumentFault::Date:
        return QStringLiteral("Invalid Instr. Date!!. Enter the date as dd/mm/yyyy");
    case InstrumentFault::Recorded:
        return InstrumentRecord::heldMessage(heldBy);
    case InstrumentFault::Type:
        return QStringLiteral("Invalid Instr. Type!!. Enter D for DD, Q for Cheque, U for UPI");
    case InstrumentFault::RepeatedNumber:
        return QStringLiteral("This DD no. already exist!!");
    case InstrumentFault::Bank:
        return QStringLiteral("Invalid Code");
    case InstrumentFault::Amount:
        return QStringLiteral("Enter the amount of the instrument!!");
    case InstrumentFault::None:
        break;
    }
    return {};
}

// The grid column the cursor is put on for a fault. Type and None both fall to the type column.
int faultColumn(InstrumentFault fault)
{
    switch (fault) {
    case InstrumentFault::RepeatedNumber:
    case InstrumentFault::Recorded:
        return InstrumentGrid::NumberCol;
    case InstrumentFault::Date:
        return InstrumentGrid::DateCol;
    case InstrumentFault::Bank:
        return InstrumentGrid::BankCol;
    case InstrumentFault::Amount:
        return InstrumentGrid::AmountCol;
    default:
        return InstrumentGrid::TypeCol;
    }
}

} // namespace

// Shown when a fee is found saved only after the form has closed, so its receipt was never offered
// for printing.
QString foundSavedWithoutFormMessage(const QString& appNo, const QString& receiptNo)
{
    return QStringLiteral("The receipt %1 of candidate %2 was not printed: open the fee form, look the candidate up "
                          "and print it from View.")
        .arg(receiptNo, appNo);
}

frmpayment::frmpayment(const FormContext& context, QWidget* parent)
    : ChildForm(context, parent)
    , m_store(db())
{
    setObjectName(QStringLiteral("frmpayment"));
    setWindowTitle(QStringLiteral("Payment details . . ."));
    setFormSize(13950, 8550);
    buildControls();
    // View calls this with print false (preview); offerSavedFee calls it with true after the
    // operator agrees to print.
    receiptOutput = [this](QWidget* parent, const QString& appNo, const QString& testId, bool print) {
        fees::Gen_Report_Data(formContext(), parent, appNo, testId,
                              print ? QStringLiteral("print") : QStringLiteral("preview"));
    };
    // By default the SAN request uses what the form shows at the moment it is asked.
    erpRequest = [this](QWidget*, const FeeEntry& entry, const FeeResult& saved) { return erpStep(entry, saved); };
    // Delete is an administrator's action; other sections never see it.
    if (terminal().userSection != codes::kAdminSection) {
        // m_cmd[3] is Delete. It is both disabled and hidden, so neither a click nor its key
        // reaches remove.
        m_cmd[3]->setEnabled(false);
        m_cmd[3]->hide();
    }
}

void frmpayment::buildControls()
{
    auto* upper = addPanel(this, QStringLiteral("frame(0)"), twipsRect(120, 120, 13725, 7425));

    auto label = [](int index, const char* text, QWidget* parent, int x, int y) {
        return addCaption(parent, index, QLatin1String(text), x, y);
    };
    auto box = [](int index, QWidget* parent, int x, int y, int w, int maxLength, bool enabled) {
        return addEntryBox(parent, index, x, y, w, maxLength, enabled);
    };

    label(0, "App. no.", upper, 270, 270);
    // The two key boxes take at most 6 and 15 characters. The name, parent and rank boxes are
    // read-only and filled by the look-up.
    m_identity.appNo = box(kAppNoBox, upper, 2070, 240, 1575, 6, true);
    label(1, "KESTO Id.", upper, 3870, 270);
    m_identity.testId = box(kTestIdBox, upper, 5295, 240, 2280, 15, true);
    label(5, "Date of birth", upper, 7800, 270);
    m_identity.dob = new DateBox(upper);
    m_identity.dob->setObjectName(QStringLiteral("mskdt(0)"));
    m_identity.dob->setGeometry(px(9600), px(240), px(1695), px(465));
    m_identity.dob->setToolTip(QStringLiteral("Date in dd/mm/yyyy format"));
    label(2, "Student name", upper, 270, 810);
    m_identity.name = box(kNameBox, upper, 2070, 780, 5505, 0, false);
    label(6, "Category", upper, 7800, 810);
    m_category = new QComboBox(upper);
    m_category->setObjectName(QStringLiteral("cmb(0)"));
    m_category->setGeometry(px(9600), px(780), px(1725), px(465));
    m_category->setEnabled(false);
    setBackColour(m_category, kEntryColour);
    label(3, "Mother name", upper, 270, 1350);
    m_identity.motherName = box(kMotherNameBox, upper, 2070, 1320, 5505, 0, false);
    label(11, "Program", upper, 7800, 1350);
    m_programme = box(kProgrammeBox, upper, 9600, 1320, 1695, 10, false);
    label(4, "Father name", upper, 270, 1890);
    m_identity.fatherName = box(kFatherNameBox, upper, 2070, 1860, 5505, 0, false);
    label(9, "Rank", upper, 7800, 1890);
    m_identity.rank = box(kRankBox, upper, 9600, 1860, 1695, 10, false);
    applyKeyPairClearing(m_identity.appNo, m_identity.testId);

    m_identity.photo = addPhotoBox(upper, twipsRect(11520, 150, 1935, 2175));

    auto* seat = addPanel(upper, QStringLiteral("Frame2"), twipsRect(270, 2340, 13215, 990));
    seat->setEnabled(false);
    label(7, "College", seat, 300, 360);
    m_college = box(5, seat, 1785, 330, 5520, 0, false);
    label(8, "Category", seat, 7440, 360);
    m_seatCategory = box(6, seat, 8655, 330, 2385, 0, false);
    // Submit keeps Alt+S; the check box takes the next letter of its caption.
    m_staff = addCheckBox(seat, 0, QStringLiteral("S&taff Cat."), twipsRect(11265, 390, 1455, 360));
    m_staff->setEnabled(false);

    auto* gridFrame = new QFrame(upper);
    gridFrame->setObjectName(QStringLiteral("Frame1"));
    gridFrame->setGeometry(px(270), px(3690), px(13215), px(3540));
    m_grid = new InstrumentGrid(gridFrame);
    m_grid->setObjectName(QStringLiteral("spread"));
    m_grid->setProperty(kTagProperty, QStringLiteral("spread"));
    m_grid->setGeometry(px(240), px(120), px(12825), px(3360));
    // The grid checks a bank code against the bank master through FeeStore::bank.
    m_grid->setBankLookup([this](const QString& code) { return m_store.bank(code); });
    // The fee desk checks the bank cell whenever it is left within its row or downwards.
    m_grid->setBankCheckedAlongRow(true);
    // A fee instrument starts empty: nothing is put in for the operator, whatever the type.
    m_grid->setTypeDefaults(false);
    m_grid->setColumnHeading(InstrumentGrid::TypeCol, QStringLiteral("Instr. Type"));
    // The longer heading is shown whole; the bank column gives up the room.
    {
        QFont heading = m_grid->horizontalHeader()->font();
        heading.setBold(true);
        // The bold heading width plus 16 pixels of margin. For example, a heading needing 90
        // pixels over a 70-pixel type column gives extra 20: the type column becomes 90 and the
        // bank column loses 20, so the grid keeps its width.
        const int wanted = QFontMetrics(heading).horizontalAdvance(QStringLiteral("Instr. Type")) + 16;
        const int extra = wanted - m_grid->columnWidth(InstrumentGrid::TypeCol - 1);
        if (extra > 0) {
            m_grid->setColumnWidthPixels(InstrumentGrid::TypeCol, wanted);
            m_grid->setColumnWidthPixels(InstrumentGrid::BankCol,
                                         m_grid->columnWidth(InstrumentGrid::BankCol - 1) - extra);
        }
    }
    // Totals follow the grid on every cell left, so Total and Balance match the rows before any
    // press.
    connect(m_grid, &SpreadGrid::leaveCell, this, [this] { recomputeTotals(); });
    // An amount taken into its cell without a move (a button pressed or clicked while typing)
    // counts at once: the totals never lag behind what the grid shows.
    connect(m_grid, &SpreadGrid::typingTaken, this, [this] { recomputeTotals(); });
    // Leaving the grid goes to Submit, or to Clear when Submit is disabled because a
    // non-administrator looked up a paid candidate.
    const auto leaveGrid = [this] {
        (m_cmd[0]->isEnabled() ? m_cmd[0] : m_cmd[1])->setFocus(Qt::TabFocusReason);
    };
    connect(m_grid, &InstrumentGrid::typeLeftEmpty, this, leaveGrid);
    connect(m_grid, &InstrumentGrid::leftByEnter, this, leaveGrid);

    auto* lower = addPanel(this, QStringLiteral("frame(1)"), twipsRect(120, 7650, 13725, 795));
    label(12, "Payable", lower, 270, 180);
    m_payable = box(9, lower, 1440, 150, 1395, 10, false);
    label(13, "Total", lower, 3000, 180);
    m_total = box(10, lower, 3990, 150, 1395, 0, false);
    m_balanceLabel = label(14, "Balance", lower, 5700, 180);
    m_balance = box(12, lower, 7050, 150, 1395, 0, false);
    // The index into m_cmd is fixed: 0 Submit, 1 Clear, 2 View, 3 Delete. The constructor, lookUp
    // and leaveGrid all refer to the buttons by these indices.
    const std::array<const char*, 4> captions{"&Submit", "&Clear", "&View", "&Delete"};
    for (int i = 0; i < 4; ++i) {
        auto* b = addButton(lower, i, QLatin1String(captions[size_t(i)]), twipsRect(8670 + 1200 * i, 135, 1155, 495));
        setBackColour(b, kButtonColour);
        if (i > 0)
            b->setProperty(kTagProperty, QStringLiteral("clear"));
        m_cmd[size_t(i)] = b;
    }
    connect(m_cmd[0], &QPushButton::clicked, this, &frmpayment::submit);
    connect(m_cmd[1], &QPushButton::clicked, this, &frmpayment::clear);
    connect(m_cmd[2], &QPushButton::clicked, this, &frmpayment::view);
    connect(m_cmd[3], &QPushButton::clicked, this, &frmpayment::remove);

    setFieldOrder({m_identity.appNo, m_identity.testId, m_grid, m_cmd[0], m_cmd[1], m_cmd[2], m_cmd[3]});
    setEscCloses(true);
    // Tabbing forward out of the KESTO Id box starts the look-up, so Submit always has a looked-up
    // candidate once the keys are entered.
    onForwardFocusLeave(m_identity.testId, [this] { lookUp(); });
}

// Read from the terminal on each call. The computer name serves as the terminal a receipt is saved
// at.
FeeRound frmpayment::round() const
{
    const TerminalContext& t = terminal();
    return FeeRound{t.subCode, t.univCode, t.user, t.compName, t.userSection};
}

void frmpayment::formActivate()
{
    // A hand-off waits in the tag until the command or slow step of the candidate on the form
    // has ended.
    if (BusyStep::isBusy(this) || FormCommand::underWay(this))
        return;
    const ActivationScope scope(*this);
    showingErrors(this, [&] {
        // The hand-off is taken once: coming back to the form later keeps what was typed.
        const bool handedOver = placeHandOff(tag().trimmed(), m_identity.appNo, m_identity.testId);
        setTag(QString());
        // With an empty category master, activation stops here: the combo keeps whatever it held
        // and the focus is not moved.
        const QStringList categories = m_store.categories();
        if (categories.isEmpty()) {
            Messages::information(this, QStringLiteral("Category details not found"), kCaution);
            return;
        }
        m_category->clear();
        m_category->addItems(categories);
        // Index -1 shows no category until showCandidate matches the candidate's own.
        m_category->setCurrentIndex(-1);
        // A handed-over key is looked up at once; otherwise the operator starts typing in the
        // application number box.
        if (handedOver) {
            m_identity.testId->setFocus(Qt::OtherFocusReason);
            lookUp();
        } else {
            m_identity.appNo->setFocus(Qt::OtherFocusReason);
        }
    });
}

void frmpayment::lookUp()
{
    // A look-up asked for while a slow step runs is dropped, not queued.
    if (BusyStep::isBusy(this))
        return;
    QPointer<frmpayment> self(this);
    runLookUpStep<FeeLookUp>(
        this, m_lookingUp,
        {.appNo = m_identity.appNo,
         .testId = m_identity.testId,
         .start =
             [this] {
                 // Before every read, Submit is enabled again and the previous candidate is
                 // forgotten, so a refused look-up leaves nothing Submit could save.
                 m_cmd[0]->setEnabled(true);
                 forgetCandidate();
             },
         .keysEntered = [this] { return identifiersEntered(m_identity.appNo, m_identity.testId, false); },
         .read = [this](const QString& appNo,
                        const QString& testId) { return m_store.lookUp(appNo, testId, terminal().subCode); },
         .refusal = [](const FeeLookUp& found) { return kLookUpRefusals.find(found.outcome); },
         .refused =
             [this](const Refusal& refusal) {
                 // A refusal that clears the form also resets m_loaded through clearAll.
                 if (refusal.clearsForm)
                     clearAll();
             },
         .show =
             [this, self](const FeeLookUp& found) {
                 // A paid candidate is still shown, for viewing. Only an administrator keeps
                 // Submit, to save him again under a new receipt.
                 if (found.candidate.feeReceived) {
                     Messages::warning(this, QStringLiteral("Fee already received!!. Continue for view"));
                     if (!self)
                         return;
                     if (terminal().userSection != codes::kAdminSection)
                         m_cmd[0]->setEnabled(false);
                 }
                 showCandidate(found.candidate);
             },
         .settles = &db()});
}

void frmpayment::forgetCandidate()
{
    m_loaded.reset();
}

// Clears m_loaded along with every box and the photo, and cuts the grid back to a single row.
void frmpayment::clearAll()
{
    forgetCandidate();
    ClearForm(this);
    m_identity.photo->clear();
    m_grid->setRowCount(1);
}

void frmpayment::showCandidate(const FeeCandidate& c)
{
    m_identity.show(c, terminal().installRoot);
    // Matched exactly and case-sensitively. A code not in the master gives -1 and leaves the combo
    // blank.
    m_category->setCurrentIndex(m_category->findText(c.categoryCode, Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_programme->setText(c.branchCode);
    m_college->setText(c.collegeCode + QStringLiteral(" - ") + c.collegeName);
    m_seatCategory->setText(c.seatCategory);
    m_staff->setChecked(c.staffCategory == QLatin1String("Yes"));
    m_payable->setText(c.payable);

    m_grid->prepareRows();
    m_loadedInstruments.clear();
    // The grid grows to hold every instrument on record but never shrinks here; clearAll is what
    // cuts it back to one row.
    if (int(c.instruments.size()) > m_grid->rowCount())
        m_grid->setRowCount(int(c.instruments.size()));
    m_grid->showInstruments(c.instruments);
    // Builds a "type-number*" list, for example two instruments give "D-12345*Q-678*". The SAN
    // request sends it as the instruments already on record.
    for (const Instrument& i : c.instruments)
        m_loadedInstruments += i.type + QLatin1Char('-') + i.number + QLatin1Char('*');
    m_loaded = c;
    m_grid->setFocus(Qt::OtherFocusReason);
    // Grid rows are 1-based, so the cursor starts on the first row's type cell.
    m_grid->activate(1, InstrumentGrid::TypeCol);
}

// Every grid row is returned, empty ones included, and FeeStore checks each. An unreadable date
// gives an invalid QDate but keeps its text in dateText, and an amount the cell refuses becomes 0.
std::vector<Instrument> frmpayment::gridRows() const
{
    std::vector<Instrument> rows;
    for (int r = 1; r <= m_grid->rowCount(); ++r) {
        Instrument i;
        i.type = m_grid->text(r, InstrumentGrid::TypeCol).trimmed();
        i.number = m_grid->text(r, InstrumentGrid::NumberCol).trimmed();
        i.dateText = m_grid->text(r, InstrumentGrid::DateCol).trimmed();
        i.date = QDate::fromString(i.dateText, kDateFormat);
        i.bank = m_grid->text(r, InstrumentGrid::BankCol).trimmed();
        i.bankCode = InstrumentGrid::bankCodeOf(i.bank);
        i.amount = InstrumentGrid::amountValue(m_grid->text(r, InstrumentGrid::AmountCol)).value_or(0);
        rows.push_back(i);
    }
    return rows;
}

double frmpayment::recomputeTotals()
{
    // Every row with a type counts, also one below an empty row: Submit saves each of them, and
    // the Total shown must be the amount saved. An amount the cell refuses counts for nothing
    // until it is corrected: part of it ("2" of "2e4", 54000 of "53999.5") would show a fee as
    // settled that no instrument pays.
    double total = 0;
    for (int r = 1; r <= m_grid->rowCount(); ++r) {
        if (m_grid->text(r, InstrumentGrid::TypeCol).trimmed().isEmpty())
            continue;
        total += double(InstrumentGrid::amountValue(m_grid->text(r, InstrumentGrid::AmountCol)).value_or(0));
    }
    m_total->setText(plainNumber(total));
    // For example, payable "140000" with rows of 100000 and 50000 gives total 150000 and balance
    // -10000, shown as 10000 under "Refund". Submit uses the returned value to decide on the UPI
    // notice.
    const double balance = leadingNumber(m_payable->text()) - total;
    showBalance(balance);
    return balance;
}

void frmpayment::showBalance(double balance)
{
    // Beyond the payable fee the box shows what is owed back beside the caption "Refund", as
    // the amount it is; a minus sign under "Refund" would read as owed twice over. The record
    // keeps payable minus total, negative for a refund.
    m_balance->setText(plainNumber(std::abs(balance)));
    m_balanceLabel->setText(balance < 0 ? QStringLiteral("Refund") : QStringLiteral("Balance"));
    m_balanceLabel->adjustSize();
}

void frmpayment::gridPress(const std::function<void(const QPointer<frmpayment>& self)>& step)
{
    if (BusyStep::isBusy(this))
        return;
    QPointer<frmpayment> self(this);
    runFormCommand(this, [&] {
        showingErrors(this, [&] {
            // The press reads what the operator sees, also when its key is pressed inside a cell.
            if (m_grid->commitEdit() && self)
                step(self);
        });
    });
}

void frmpayment::submit()
{
    gridPress([this](const QPointer<frmpayment>& self) {
        // With both keys empty there is nothing to save, and the cursor goes back to the
        // application number.
        if (m_identity.appNo->text().trimmed().isEmpty() && m_identity.testId->text().trimmed().isEmpty()) {
            Messages::warning(this, QStringLiteral("Enter candidates Application / KESTO Id. for registration"));
            if (self)
                m_identity.appNo->setFocus(Qt::OtherFocusReason);
            return;
        }
        // Only a candidate this form looked up is saved, under the key the look-up found.
        if (!m_loaded) {
            Messages::information(this, kInvalidNumber, kCaution);
            if (self)
                m_identity.appNo->setFocus(Qt::OtherFocusReason);
            return;
        }
        // An administrator passes on with a paid candidate, to save him again; anyone else is sent
        // back to an empty form.
        if (m_loaded->feeReceived) {
            Messages::warning(this, QStringLiteral("Fee already received!!"));
            if (!self)
                return;
            if (terminal().userSection != codes::kAdminSection) {
                clearAll();
                m_identity.appNo->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
        // A number or amount the cell cannot hold whole is refused, never saved rounded or cut.
        if (!m_grid->checkValuesWhole() || !self)
            return;
        // Recomputed just before the entry is built, so the balance tested below is that of the
        // rows being saved.
        const double balance = recomputeTotals();
        // The seen receipt is set only for a paid candidate. FeeStore refuses as SavedElsewhere
        // when the record holds any other receipt, and an administrator's re-save replaces only
        // this one.
        const FeeEntry entry{m_loaded->appNo, m_loaded->testId, gridRows(),
                             m_loaded->feeReceived ? m_loaded->receiptNo : QString()};
        // Said before the write: the fee is saved short because a UPI payment follows.
        bool hasUpi = false;
        for (const Instrument& i : entry.instruments)
            hasUpi = hasUpi || i.type == kUpi;
        // The notice is given only when a UPI row exists and the total is short. An overpayment or
        // an exact total says nothing.
        if (hasUpi && balance > 0) {
            Messages::information(this, QStringLiteral("System will allow to save with difference amount to make the "
                                                       "UPI payment.\nContact Admin to update UPI details once payment "
                                                       "is made through SAN No."));
            if (!self)
                return;
        }

        // The fee may be found saved only at a later Re-Connect (its COMMIT answer lost): it is
        // then offered its SAN request and receipt as here, on this form while it is open.
        // With the form closed by then, the SAN request goes on with what the form showed now.
        const FormContext context = formContext();
        // Everything is captured by value, and the form only through a QPointer, because the
        // callback may run after this press has ended and the form has closed.
        const auto whenSaved = [form = self, entry, context, who = shownParticulars(),
                                timeout = erpTimeout](QWidget* parent, const FeeResult& saved) {
            if (form) {
                form->offerSavedFee(entry, saved);
                return;
            }
            // With the form closed, the SAN may still be asked for under "049". The closing
            // message then carries the SAN and the ERP text on their own lines.
            QString texts;
            if (context.terminal.univCode == kUnivCodeByCollegeAndCentre
                && Messages::question(parent, QStringLiteral("Do you want to get SAN No.?"))) {
                if (const std::optional<ErpTexts> erp = requestSan(context, parent, timeout, entry, saved, who))
                    texts = QLatin1Char('\n') + erp->san + QLatin1Char('\n') + erp->erp;
            }
            Messages::information(parent, foundSavedWithoutFormMessage(entry.appNo, saved.receiptNo) + texts);
        };
        // One transaction. It may throw a database error, which showingErrors in gridPress
        // reports.
        const FeeResult r = m_store.collectFee(entry, round(), whenSaved);
        if (!self)
            return;
        switch (r.outcome) {
        case FeeOutcome::Saved:
            break;
        case FeeOutcome::NotFound:
            Messages::information(this, kInvalidNumber, kCaution);
            if (self)
                m_identity.appNo->setFocus(Qt::OtherFocusReason);
            return;
        case FeeOutcome::NotRegistered:
        case FeeOutcome::NotVerified:
        case FeeOutcome::NotAllotted:
        case FeeOutcome::AlreadyReceived:
            // Each of these four outcomes ends with an empty form and the cursor on the
            // application number.
            Messages::warning(this, r.outcome == FeeOutcome::NotRegistered  ? QStringLiteral("Registration is not done!!")
                                    : r.outcome == FeeOutcome::NotVerified  ? QStringLiteral("Document verification not done!!")
                                    : r.outcome == FeeOutcome::NotAllotted ? QStringLiteral("Seat allottment not done!!")
                                                                            : QStringLiteral("Fee already received!!"));
            if (!self)
                return;
            clearAll();
            m_identity.appNo->setFocus(Qt::OtherFocusReason);
            return;
        // The cursor goes to the failing row and to the column faultColumn picks for the fault.
        case FeeOutcome::InvalidInstrument:
            Messages::warning(this, instrumentMessage(r.instrumentFault, r.heldBy));
            if (self) {
                m_grid->setFocus(Qt::OtherFocusReason);
                m_grid->activate(r.row, faultColumn(r.instrumentFault));
            }
            return;
        case FeeOutcome::AmountMismatch:
            Messages::warning(this, QStringLiteral("Total amount is not matching with the payable amount"));
            if (self) {
                m_grid->setFocus(Qt::OtherFocusReason);
                m_grid->activate(1, InstrumentGrid::TypeCol);
            }
            return;
        // These refusals leave the form as it is: the candidate and his grid stay for another try.
        case FeeOutcome::NoStartNumber:
            Messages::critical(this, QStringLiteral("No first receipt number is set for this centre and college. "
                                                    "Nothing was saved!!"));
            return;
        case FeeOutcome::NumberInUse:
            Messages::critical(this, QStringLiteral("Error in Receiept number"));
            return;
        case FeeOutcome::Changed:
            Messages::warning(this, QStringLiteral("Fee not saved: the candidate was changed at another terminal. "
                                                   "Nothing was saved!!"));
            return;
        case FeeOutcome::SavedElsewhere:
            Messages::warning(this, QStringLiteral("Fee already received!! Receipt %1 was saved at terminal %2 after "
                                                   "this look-up. Look the candidate up again to see it. Nothing "
                                                   "was saved!!")
                                        .arg(r.receiptNo, r.savedAt));
            if (self)
                m_identity.appNo->setFocus(Qt::OtherFocusReason);
            return;
        }

        // Only Saved falls out of the switch; every other outcome has returned.
        offerSavedFee(entry, r);
    });
}

void frmpayment::offerSavedFee(const FeeEntry& entry, const FeeResult& r)
{
    QPointer<frmpayment> self(this);
    // Found saved at a later Re-Connect, the form may show another candidate by then: his boxes
    // are left as they are, and only the saved candidate's papers are offered.
    const auto showsSaved = [&] {
        return m_loaded && m_loaded->appNo == entry.appNo && m_loaded->testId == entry.testId;
    };
    // The paper of the receipt this one replaced keeps its saved copy under its own number.
    if (r.reSaved && !r.replacedReceipt.isEmpty()) {
        fees::keepReplacedReceipt(formContext(), this, entry.appNo, entry.testId, r.replacedReceipt);
        if (!self)
            return;
    }
    // Total and balance are taken from the stored result rather than the grid.
    if (showsSaved()) {
        m_total->setText(QString::number(r.total));
        showBalance(r.balance);
    }
    ErpTexts texts;
    // The question is asked only under "049" numbering; otherwise the receipt is offered at once.
    if (terminal().univCode == kUnivCodeByCollegeAndCentre
        && Messages::question(this, QStringLiteral("Do you want to get SAN No.?"))) {
        if (!self)
            return;
        // With no request set, the answer yes only skips to the print question with empty SAN
        // texts.
        if (erpRequest) {
            const std::optional<ErpTexts> erp = erpRequest(this, entry, r);
            if (!self)
                return;
            if (!erp) {
                // The fee stands; the candidate stays on the form, now as paid. Only the
                // candidate the request was for: no other can have been looked up meanwhile.
                if (showsSaved()) {
                    m_loaded->feeReceived = true;
                    m_loaded->receiptNo = r.receiptNo;
                }
                return;
            }
            texts = *erp;
        }
    }
    if (!self)
        return;
    // The SAN and the ERP text follow on their own lines, and are empty when no SAN was asked for.
    const bool print = Messages::question(
        this, QStringLiteral("Fee details updated successfully. Do you want to print the Receipt?") + QLatin1Char('\n')
                  + texts.san + QLatin1Char('\n') + texts.erp);
    if (!self)
        return;
    if (print && receiptOutput) {
        // Printing runs as a busy step, so other presses on the form are ignored until it ends.
        const BusyStep busy(this);
        receiptOutput(this, entry.appNo, entry.testId, true);
    }
    if (!self)
        return;
    // A later Re-Connect leaves another candidate on the form as he is.
    if (!m_loaded || showsSaved()) {
        clearAll();
        // The next keystroke is the next candidate's application number.
        m_identity.appNo->setFocus(Qt::OtherFocusReason);
    }
}

std::optional<frmpayment::ErpTexts> frmpayment::erpStep(const FeeEntry& entry, const FeeResult& saved)
{
    // Particulars are read from the boxes at the time of the request.
    return requestSan(formContext(), this, erpTimeout, entry, saved, shownParticulars());
}

frmpayment::ErpParticulars frmpayment::shownParticulars() const
{
    // The date of birth goes in its database form. The instrument list is the one built at
    // look-up, not the grid's current rows.
    return {m_identity.name->text(), m_identity.dob->toDatabaseDate(), m_identity.fatherName->text(),
            m_loadedInstruments};
}

std::optional<frmpayment::ErpTexts> frmpayment::requestSan(const FormContext& context, QWidget* parent,
                                                           std::chrono::milliseconds timeout, const FeeEntry& entry,
                                                           const FeeResult& saved, const ErpParticulars& who)
{
    // Works from the given context and its own FeeStore rather than the form, so it can run after
    // the form has closed. A null parent is never taken for a closed form.
    QPointer<QWidget> self(parent);
    const TerminalContext& t = context.terminal;
    FeeStore store(context.db);
    ErpInputs in;
    in.counType = t.counType;
    ErpEarlierSeat earlier;
    // A "BRC" fee reports the candidate's cancelled earlier seat. A missing branch, institution or
    // SAN stops the request before any call to the ERP.
    if (t.counType == QLatin1String("BRC")) {
        const std::optional<ErpEarlierSeat> found =
            store.earlierErpSeat(entry.appNo, entry.testId, t.subCode, t.counType);
        if (found)
            earlier = *found;
        if (earlier.branch.isEmpty() || earlier.institution.isEmpty() || earlier.san.isEmpty()) {
            Messages::critical(parent, QStringLiteral("Error in Old College Code or Old Branch Code or Old SAN"));
            return std::nullopt;
        }
    }
    // A programme group with no ERP programme code stops the request. The fee is already saved and
    // stays.
    const std::optional<QString> programme = erpProgrammeCode(t.subCode);
    if (!programme) {
        Messages::warning(parent, QStringLiteral("Ventaro Program Code not Identified!!"));
        return std::nullopt;
    }
    in.testId = entry.testId;
    in.name = who.name;
    in.today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    in.dob = who.dob;
    in.fatherName = who.fatherName;
    // Only the first letter of the recorded gender is sent.
    in.gender = saved.record.gender.left(1);
    in.year = t.year;
    in.institution = saved.record.univCollCode;
    in.programme = *programme;
    in.branch = erpBranchCode(saved.record.univSubCode, saved.record.collegeCode);
    in.instruments = erpInstrumentList(entry.instruments, t.counType, who.loadedInstruments);
    in.oldInstitution = earlier.institution;
    in.oldBranch = earlier.branch;
    in.oldSan = earlier.san;

    ErpCall call;
    bool cancelled = false;
    {
        // The request may take its whole time-out; the form is the candidate's until it ends.
        const BusyStep busy(parent);
        call = CallErpService(context.settings.erpAddress, in, timeout, busy.cancelToken());
        cancelled = busy.cancelled();
    }
    // A form closed meanwhile takes nothing from the answer.
    if ((parent && !self) || cancelled)
        return std::nullopt;
    if (!call.ok) {
        Messages::warning(parent, QStringLiteral("The SAN could not be obtained from the ERP (") + call.error
                                    + QStringLiteral("). The fee is saved; the SAN is not."));
        return std::nullopt;
    }
    // The amount paid before is the leading number of its text, so an empty text counts as 0.
    const ErpReply reply =
        readErpReply(call.reply, erpAction(in), saved.payable, leadingNumber(saved.paidBefore), earlier.receiptNo);
    switch (reply.kind) {
    // A refusal writes nothing but still returns the raw reply, so the print question shows it
    // under an empty SAN.
    case ErpReply::Kind::Refused:
        Messages::critical(parent, QStringLiteral("Error in SAN Generation!") + QLatin1Char('\n') + call.reply);
        return ErpTexts{QString(), call.reply};
    case ErpReply::Kind::Malformed:
        Messages::warning(parent, QStringLiteral("The ERP's reply could not be read. The fee is saved; the SAN is not."));
        return std::nullopt;
    case ErpReply::Kind::Answer:
        break;
    }
    // SAN and ERP receipt are written only for a readable answer, on every counselling record of
    // the candidate.
    store.writeErp(entry.appNo, entry.testId, reply.san, reply.receiptNo);
    return ErpTexts{reply.san, reply.receiptNo};
}

void frmpayment::clear()
{
    // Clear is ignored during a slow step, like the other buttons.
    if (BusyStep::isBusy(this))
        return;
    runFormCommand(this, [this] {
        clearAll();
        m_identity.appNo->setFocus(Qt::OtherFocusReason);
    });
}

void frmpayment::view()
{
    gridPress([this](const QPointer<frmpayment>&) {
        if (receiptOutput) {
            const BusyStep busy(this);
            // View takes the keys as typed, not m_loaded, so it can preview any candidate whose
            // keys are entered, paid or not.
            receiptOutput(this, m_identity.appNo->text(), m_identity.testId->text(), false);
        }
    });
}

void frmpayment::remove()
{
    if (BusyStep::isBusy(this))
        return;
    QPointer<frmpayment> self(this);
    runFormCommand(this, [&] {
        showingErrors(this, [&] {
            // Checked again here, although the button is hidden for other sections.
            if (terminal().userSection != codes::kAdminSection)
                return;
            if (!Messages::question(this, QStringLiteral("Are you sure about deleting the receipt!!")))
                return;
            if (!self)
                return;
            // The looked-up key is preferred; the typed boxes are used only when no candidate is
            // loaded.
            const QString appNo = m_loaded ? m_loaded->appNo : m_identity.appNo->text();
            const QString testId = m_loaded ? m_loaded->testId : m_identity.testId->text();
            // NotAdministrator and NoReceipt end silently and leave the form as it was.
            if (m_store.deleteReceipt(appNo, testId, round()) != DeleteOutcome::Deleted)
                return;
            if (!self)
                return;
            clearAll();
            m_identity.appNo->setFocus(Qt::OtherFocusReason);
        });
    });
}

} // namespace counsel
