#include "frmadmlist.h"

#include "admission/admissionletters.h"
#include "common/awaywork.h"
#include "common/formcommand.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/documentbuilder.h"
#include "common/documentoutput.h"
#include "common/errorbox.h"
#include "common/listframe.h"
#include "common/messages.h"
#include "common/printjob.h"
#include "common/spreadgrid.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFrame>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <utility>

namespace counsel {

namespace {

enum Column { kTestIdCol = 1, kAppNoCol, kNameCol, kFatherCol, kRankCol, kSelectCol };

// The grid's column widths are in its character units, about 8.25 pixels each.
int unitsToPixels(double units)
{
    return qRound(units * 8.25);
}

// The form is busy from a press until its last letter is done; it ends with the scope, also
// when the form has gone meanwhile.
class BusyScope {
public:
    BusyScope(frmadmlist* form, bool& flag)
        : m_form(form)
        , m_flag(flag)
    {
        m_flag = true;
    }
    ~BusyScope()
    {
        if (m_form)
            m_flag = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    QPointer<frmadmlist> m_form;
    bool& m_flag;
};

// The saved copies' prefixes, before the application number and the test id.
const QString kAdmissionLetterPrefix = QStringLiteral("ADM-");
const QString kUndertakingPrefix = QStringLiteral("UND-");
const QString kScholarshipPrefix = QStringLiteral("SCH-");
const QString kFeeWaiverPrefix = QStringLiteral("TFW-");

const QString kBusyMessage =
    QStringLiteral("The letters of the candidate chosen before are still being printed. Please wait till they are done.");
const QString kNotRecordedMessage =
    QStringLiteral("The admission letter was printed, but the admission order could not be recorded as issued: the "
                   "candidate's counselling record has changed meanwhile (cancelled, of another counselling type, or "
                   "issued at another terminal). Look the candidate up again.");
// The link broke and could not be made again while the mark was written or its commit answered:
// whether the server kept the mark cannot be asked, and the operator is told so, not only of
// the network.
const QString kMarkNotKnownMessage =
    QStringLiteral("The admission letter was printed, but the connection to the server was lost while the admission "
                   "order was being recorded as issued: whether it was recorded is not known. Look the candidate up "
                   "again when the connection is back.");
const QString kLetterNotPrintedNote = QStringLiteral(
    "the order is not recorded; print it again when the printer is back. The saved copy is kept.");
const QString kNoConcessionMessage =
    QStringLiteral("The fee concession of this candidate cannot be worked out (no general merit fee for the seat's "
                   "college and branch, or no amount received). The undertaking is not printed.");

} // namespace

frmadmlist::frmadmlist(const FormContext& context, QWidget* parent)
    : ChildForm(context, parent)
    , m_store(context.db)
    , m_letters(context.db)
{
    setObjectName(QStringLiteral("frmadmlist"));
    setWindowTitle(QStringLiteral("Admission List . . ."));
    setFormSize(14910, 7845);

    auto* strip = addPanel(this, QStringLiteral("frame(1)"), twipsRect(1950, 180, 10920, 795));
    strip->setFont(font());
    auto* range = new QLabel(QStringLiteral("Rank Range"), strip);
    range->setObjectName(QStringLiteral("lbreg(12)"));
    range->move(px(405), px(210));
    range->adjustSize();
    auto* dash = new QLabel(QStringLiteral("-"), strip);
    dash->setObjectName(QStringLiteral("lbreg(13)"));
    dash->move(px(4155), px(210));
    dash->hide();
    const int boxLeft[2] = {2205, 4455};
    for (int i = 0; i < 2; ++i) {
        m_text[i] = new QLineEdit(strip);
        m_text[i]->setObjectName(QStringLiteral("text(%1)").arg(i));
        m_text[i]->setGeometry(px(boxLeft[i]), px(180), px(1725), px(465));
        m_text[i]->setMaxLength(5);
        setBackColour(m_text[i], Qt::white);
        applySelectOnFocus(m_text[i]);
    }
    m_status = new QComboBox(strip);
    m_status->setObjectName(QStringLiteral("CMB(0)"));
    m_status->setGeometry(px(6285), px(180), px(2655), px(465));
    setBackColour(m_status, kEntryColour);
    m_go = addButton(strip, 0, QStringLiteral("&Go"), twipsRect(9015, 150, 1395, 480));
    setBackColour(m_go, kButtonColour);

    auto* gridFrame = addPanel(this, QStringLiteral("frame(0)"), twipsRect(60, 1140, 14775, 6645));
    m_spread = new SpreadGrid(gridFrame);
    m_spread->setObjectName(QStringLiteral("spread"));
    m_spread->setGeometry(px(360), px(180), px(14250), px(6180));
    const struct {
        const char* heading;
        double units;
    } columns[] = {{"KESTO Id.", 19.87}, {"App. no.", 13},  {"Student Name", 27.62},
                   {"Father Name", 21},  {"Rank", 11.25}, {"Select", 14.25}};
    m_spread->setColumnCount(6);
    for (int col = 1; col <= 6; ++col) {
        m_spread->setColumnHeading(col, QLatin1String(columns[col - 1].heading));
        m_spread->setColumnWidthPixels(col, unitsToPixels(columns[col - 1].units));
        m_spread->setColumnLocked(col, true);
    }
    m_spread->setButtonColumn(kSelectCol, QStringLiteral("Adm. Order"));
    m_spread->verticalHeader()->setFixedWidth(unitsToPixels(7.62));
    ResetSpread(*m_spread);

    setFieldOrder({m_text[0], m_text[1], m_status, m_go, m_spread});
    setEscCloses(true);
    // Esc leaves the form from every control but this one.
    m_status->installEventFilter(this);
    onForwardFocusLeave(m_text[1], [this] { loadList(); });
    connectCommand(m_go, this, &frmadmlist::loadList);
    connect(m_spread, &SpreadGrid::buttonClicked, this,
            [this](int, int row) { runFormCommand(this, [&] { admissionOrder(row); }); });
    m_blocks = new BlockList(m_spread, [this](BlockSide side, const std::optional<ListKey>& boundary, int limit) {
        return readBlock(side, boundary, limit);
    });
}

void frmadmlist::formActivate()
{
    // Letters under way keep the list and the candidate they were pressed for.
    if (busy())
        return;
    ActivationScope scope(*this);
    showingErrors(this, [&] {
        const ControlRankWindow window = m_store.rankWindow();
        m_text[0]->setText(window.fromRank);
        m_text[1]->setText(window.toRank);
    });
    if (m_status->count() != 2) {
        m_status->clear();
        m_status->addItems({QStringLiteral("Pending"), QStringLiteral("Issued")});
    }
    m_status->setCurrentIndex(0);
    loadList();
    m_spread->setFocus();
    m_spread->setActiveCell(1, kSelectCol);
    m_go->setFocus();
}

void frmadmlist::loadList()
{
    if (busy())
        return;
    for (QLineEdit* box : m_text)
        box->setText(fiveDigits(box->text()));
    m_orderStatus = m_status->currentIndex() == 1 ? OrderStatus::Issued : OrderStatus::Pending;
    m_filter = {terminal().counType, terminal().compPlace, terminal().subCode, m_text[0]->text(), m_text[1]->text()};
    const std::optional<int> shown = m_blocks->loadFirst();
    if (shown && *shown == 0)
        noCandidates();
}

void frmadmlist::noCandidates()
{
    QPointer<frmadmlist> self(this);
    Messages::information(this, QStringLiteral("No candidates found for the given range"), QStringLiteral("Caution"));
    if (!self)
        return;
    for (QLineEdit* box : m_text)
        setBackColour(box, kEntryColour);
    setBackColour(m_status, kEntryColour);
    ResetSpread(*m_spread);
    m_text[0]->setText(QStringLiteral("00000"));
    m_text[1]->setText(QStringLiteral("99999"));
    m_status->setCurrentIndex(0);
}

std::optional<std::vector<ListKey>> frmadmlist::readBlock(BlockSide side, const std::optional<ListKey>& boundary,
                                                          int limit)
{
    return showRecordBlock(this, *m_blocks, *m_spread, side,
                           [&] { return m_store.orderBlock(m_filter, m_orderStatus, side, boundary, limit); });
}

void frmadmlist::admissionOrder(int row)
{
    if (busy()) {
        Messages::warning(this, kBusyMessage);
        return;
    }
    if (row < 1 || row > m_spread->rowCount())
        return;
    // The candidate of the press is taken now; every letter of it is his, whatever the grid
    // shows by the time it is built.
    const QString testId = m_spread->text(row, kTestIdCol).trimmed();
    const QString appNo = m_spread->text(row, kAppNoCol).trimmed();
    if (testId.isEmpty() || appNo.isEmpty())
        return;
    m_selectedCandidate = testId + QLatin1Char(',') + appNo;
    QPointer<frmadmlist> self(this);
    BusyScope busy(this, m_busy);
    if (Messages::question(this, QStringLiteral("Print Admission Order?"))) {
        if (!self)
            return;
        // The undertakings belong to a recorded order: they are offered once the letter's job
        // has completed and its order is recorded, never for a letter that did not print.
        m_afterLetter = [self, appNo, testId] {
            if (self)
                self->undertakings(appNo, testId);
        };
        Gen_Report_Data(appNo, testId, QStringLiteral("print"));
        if (self)
            m_afterLetter = {};
        return;
    }
    if (self)
        undertakings(appNo, testId);
}

void frmadmlist::undertakings(const QString& appNo, const QString& testId)
{
    QPointer<frmadmlist> self(this);
    BusyScope busy(this, m_busy);
    const QString print = QStringLiteral("print");
    if (terminal().counType == codes::kCounselBranchChange)
        return;
    if (Messages::question(this, QStringLiteral("Print Verification Sheet?"))) {
        if (!self)
            return;
        Gen_Report_Data_Ver(appNo, testId, print);
    }
    if (!self)
        return;
    Gen_Report_Data_SC_Under(appNo, testId, print);
    if (!self)
        return;
    Gen_Report_Data_TFW_Under(appNo, testId, print);
}

bool frmadmlist::output(DocumentBuilder& builder, DocumentMode mode, const QString& prefix, const QString& jobLabel,
                        const QString& appNo, const QString& testId, std::function<void()> printed)
{
    // A letter handed over on paper always has its protected copy: it is saved before the
    // printer gets it, a printer that fails leaves the copy in place, and a reprint is kept
    // beside the first, never over it. A preview is no letter handed over and saves nothing.
    DocumentOutputRules rules{1, prefix, Protection::OpenAndWrite, false, jobLabel, true};
    if (mode == DocumentMode::Preview)
        return outputDocument(builder, mode, rules, appNo, testId, this, m_printer);
    if (printed)
        rules.notPrintedNote = kLetterNotPrintedNote;
    // The form stays busy, and open, until the print system has told how the job ended; what
    // follows the job belongs to the job, not to the form.
    ++m_printsUnderWay;
    QPointer<frmadmlist> self(this);
    const bool sent = printDocument(builder, rules, appNo, testId, this, m_printer,
                                    [self, printed = std::move(printed)](PrintResult result) {
                                        if (result == PrintResult::Completed && printed)
                                            printed();
                                        if (self)
                                            --self->m_printsUnderWay;
                                    });
    if (!sent && self)
        --m_printsUnderWay;
    return sent;
}

namespace {

// Records the order of a letter whose job completed. It runs when the print system says so,
// which may be after the form that printed it was closed: it takes nothing from the form but
// the window its messages are parented to, while that still exists, and the terminal's
// connection, which the main window keeps after its forms.
// True when the order is recorded.
bool recordIssued(Db& db, const LetterRecord& record, const QString& counType, const QString& user,
                  const QString& terminal, const QPointer<QWidget>& form)
{
    try {
        if (AdmissionLetterStore(db).markIssued(record, counType, user, terminal) != IssueOutcome::Changed)
            return true;
        Messages::warning(form.data(), kNotRecordedMessage);
    } catch (const ConnectionRetryFailed&) {
        Messages::warning(form.data(), kMarkNotKnownMessage);
    } catch (const std::exception& error) {
        DocumentBuilder::showError(form.data(), error);
    }
    return false;
}

} // namespace

void frmadmlist::Gen_Report_Data(const QString& appNo, const QString& testId, const QString& lprev)
{
    const DocumentMode mode = documentMode(lprev);
    outputEachDocument<LetterSource>(
        this, [&] { return m_letters.loadLetters(LetterKind::Admission, appNo, testId, terminal().subCode); },
        {QStringLiteral("Fee details not found"), QStringLiteral("Caution")},
        [&](const LetterSource& source, QWidget*) {
            const LetterRecord& record = source.record;
            AdmissionLetter letter;
            letter.record = record;
            letter.instrumentSummary = source.instrumentSummary;
            letter.branchFound = source.branchName.has_value();
            letter.branchName = source.branchName.value_or(QString());
            letter.subCode = terminal().subCode;
            letter.counType = terminal().counType;
            letter.year = terminal().year;
            letter.today = QDate::currentDate();
            DocumentBuilder builder(admissionLetterMargins(), documentSetup(terminal(), settings(), m_programFolder),
                                    this);
            // The letter is laid out, and for the paper rendered, on a thread of its own: at a busy
            // counter that takes seconds, through which the window keeps drawing and answering.
            const QPointer<QWidget> shown(this);
            AwayWork away;
            builder.moveToThread(away.thread());
            away.run([&] {
                try {
                    layAdmissionLetter(builder, letter);
                    if (mode == DocumentMode::Print)
                        builder.renderAhead();
                } catch (...) {
                    builder.moveToThread(away.caller());
                    throw;
                }
                builder.moveToThread(away.caller());
            });
            if (!shown)
                return false;
            // Recorded only once the print system says the page printed, on the record the
            // letter was built from, by the user and terminal that printed it.
            const QPointer<QWidget> form(this);
            auto printed = [connection = &db(), record, counType = terminal().counType, user = terminal().user,
                            computer = terminal().compName, form, after = std::exchange(m_afterLetter, {})] {
                if (recordIssued(*connection, record, counType, user, computer, form) && form && after)
                    after();
            };
            const QString label = record.issued ? QStringLiteral("Candidate Copy [Duplicate]")
                                                : QStringLiteral("Candidate Copy");
            return output(builder, mode, kAdmissionLetterPrefix, label, appNo, testId, printed);
        });
}

void frmadmlist::Gen_Report_Data_Ver(const QString& appNo, const QString& testId, const QString& lprev)
{
    const DocumentMode mode = documentMode(lprev);
    // Without a record the undertaking prints nothing and tells nothing.
    outputEachDocument<LetterSource>(
        this, [&] { return m_letters.loadLetters(LetterKind::Undertaking, appNo, testId, terminal().subCode); }, {},
        [&](const LetterSource& source, QWidget*) {
            UndertakingLetter letter;
            letter.record = source.record;
            letter.branchName = source.branchName.value_or(QString());
            letter.documents = source.documents;
            letter.instruments = source.instruments;
            if (letter.documents.empty()) {
                Messages::warning(this, QStringLiteral("Error!!"));
                return false;
            }
            letter.subCode = terminal().subCode;
            letter.year = terminal().year;
            letter.place = terminal().compPlace;
            letter.univCode = terminal().univCode;
            letter.dueDate = terminal().subCode == QLatin1String("MCA") ? settings().documentsDueDateMca
                                                                        : settings().documentsDueDate;
            letter.postalLine = settings().postalLine;
            const std::unique_ptr<DocumentBuilder> builder =
                buildUndertakingLetter(letter, documentSetup(terminal(), settings(), m_programFolder), this);
            return output(*builder, mode, kUndertakingPrefix, QStringLiteral("Admission Undertaking"), appNo, testId);
        });
}

void frmadmlist::Gen_Report_Data_SC_Under(const QString& appNo, const QString& testId, const QString& lprev)
{
    concessionLetter(appNo, testId, false, lprev);
}

void frmadmlist::Gen_Report_Data_TFW_Under(const QString& appNo, const QString& testId, const QString& lprev)
{
    concessionLetter(appNo, testId, true, lprev);
}

void frmadmlist::concessionLetter(const QString& appNo, const QString& testId, bool waiver, const QString& lprev)
{
    const DocumentMode mode = documentMode(lprev);
    QPointer<frmadmlist> self(this);
    outputEachDocument<LetterSource>(
        this,
        [&] {
            return m_letters.loadLetters(LetterKind::Concession, appNo, testId, terminal().subCode,
                                         waiver ? QString(codes::kCounselTuitionFeeWaiver)
                                                : QString(codes::kCounselGeneral));
        },
        {},
        [&](const LetterSource& source, QWidget*) {
            const LetterRecord& record = source.record;
            if (!waiver && record.allottedCategory != QLatin1String("SC"))
                return false;
            const bool yes = Messages::question(this, waiver ? QStringLiteral("Print TFW Undertaking Letter?")
                                                             : QStringLiteral("Print Scholarship Undertaking Letter?"));
            if (!self || !yes)
                return false;
            const bool generalTable = !waiver || terminal().counType == codes::kCounselGeneral;
            const std::optional<QString> amount =
                concessionAmount(m_letters.generalFee(record.collegeCode, record.branchCode, generalTable), record);
            if (!amount) {
                Messages::warning(this, kNoConcessionMessage);
                return false;
            }
            ConcessionLetter letter;
            letter.kind = waiver ? ConcessionKind::TuitionFeeWaiver : ConcessionKind::Scholarship;
            letter.record = record;
            letter.branchName = source.branchName.value_or(QString());
            letter.amount = *amount;
            letter.year = terminal().year;
            letter.place = terminal().compPlace;
            letter.postalLine = settings().postalLine;
            letter.today = QDate::currentDate();
            const std::unique_ptr<DocumentBuilder> builder =
                buildConcessionLetter(letter, documentSetup(terminal(), settings(), m_programFolder), this);
            return output(*builder, mode, waiver ? kFeeWaiverPrefix : kScholarshipPrefix,
                          waiver ? QStringLiteral("TFW Undertaking") : QStringLiteral("Scholarship Undertaking"),
                          appNo, testId);
        });
}

void frmadmlist::closeEvent(QCloseEvent* event)
{
    // Esc, the close button and the window's own closing all come here: a letter whose print
    // is still followed keeps its form, so that the operator sees how it ended.
    if (busy()) {
        event->ignore();
        Messages::warning(this, kBusyMessage);
        return;
    }
    ChildForm::closeEvent(event);
}

bool frmadmlist::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_status && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return true;
    return ChildForm::eventFilter(watched, event);
}

} // namespace counsel
