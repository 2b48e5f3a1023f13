#include "bulkallotment.h"

#include "common/busypointer.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/formcontext.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QWidget>

namespace counsel {

namespace {

// The run's order: rank, then the test id, so that the options of two candidates of equal rank
// never interleave, then the candidate's priority. The rows are put in that order once, into a
// table of this session numbered in that order, and read from it a block at a time: memory
// stays bounded, the connection is free between blocks, and no block sorts the options again.
constexpr auto kDropOptions = "drop temporary table if exists bulkoptions";
constexpr auto kPrepareOptions =
    "create temporary table bulkoptions (fseq int not null auto_increment primary key)"
    " Select s1.fexamregno, s1.app_no as fappno, s1.frank, s1.fname,"
    " e1.fcollcode, e1.fdegree as fsubcode, e1.fpriority, e1.fid from entoptions e1, student s1"
    " where e1.fappno = s1.fexamregno and ifnull(fseatstatus,'') <> '2nd Round Not Interested'";
// After the session lost its table (a new connection), the rows not yet walked.
constexpr auto kPrepareOptionsAfter =
    " and (ifnull(s1.frank,-1), s1.fexamregno, ifnull(e1.fpriority,-1), e1.fid) > (?, ?, ?, ?)";
constexpr auto kPrepareOptionsOrder = " order by ifnull(s1.frank,-1), s1.fexamregno, ifnull(e1.fpriority,-1), e1.fid";
constexpr auto kOptionCount = "select count(*) as fcount from bulkoptions";
constexpr auto kOptions =
    "select fseq, fexamregno, fappno, frank, fname, fcollcode, fsubcode, fpriority, fid from bulkoptions"
    " where fseq > ? order by fseq limit ?";
// MariaDB's "table doesn't exist".
constexpr int kNoSuchTable = 1146;

// The seat tested is exactly the row that is taken: the general-merit seat of the option's
// college and branch, quota "GEN", reservation 'G', first shift, programme "BTECH".
constexpr auto kSeatTest =
    "Select fcollcode, fsubcode, ftotseats, fallotseats, fpendseats from seatmatrix"
    " where fcollcode = ? and fsubcode = ? and fcatcode = 'GM' and fquota = 'GEN' and freserve = 'G'"
    " and fshift = '1st Shift' and fmainsub = 'BTECH' and ifnull(fpendseats,0) > 0";
constexpr auto kSeatLock = " for update";

// One candidate's allotment takes its rows in the order every writer of the client keeps: the
// candidate, his counselling records, the seat matrix, the control row.
constexpr auto kLockCandidate = "select app_no, fsuspend from student where fexamregno = ? for update";
constexpr auto kLockRecords = "select fregcode from seatallot where fexamregno = ? for update";
constexpr auto kOpenRecord =
    "select fregcode from seatallot where fcountype = '2ND' and fexamregno = ?"
    " and fmainsub = 'BTECH' and ifnull(fcanceldate,'') = '' and ifnull(fallotdate,'') = ''";
// An allotted seat of another counselling type that is not paid is never handed back: a second
// seat beside it would leave the candidate two standing seats, both taken from the matrix.
constexpr auto kUnpaidSeat =
    "select fregcode from seatallot where fexamregno = ? and fcountype <> '2ND'"
    " and ifnull(fcanceldate,'') = '' and ifnull(fallotdate,'') <> '' and ifnull(frecdate,'') = ''";
constexpr auto kNumberRead = "Select ifnull(fallotno,0) as fallotno from control for update";

constexpr auto kEarlierSeat =
    "Select fregcode, fcollcode, fsubcode from seatallot where fexamregno = ? and fcountype <> '2ND'"
    " and ifnull(fcollcode,'') <> '' and ifnull(fcanceldate,'') = '' and ifnull(fallotdate,'') <> ''"
    " and ifnull(frecdate,'') <> ''";

// The second-round record first: when it no longer waits for a seat, nothing else is written.
constexpr auto kRecord =
    "update seatallot set fcollcode = ?, fsubcode = ?,"
    " fquota = 'GEN', fcatcode = 'GM', freserve = 'G', fshift = '1st Shift', fallotno = ?,"
    " fallotdate = now(), fallotuser = 'online', fallotterm = 'ORLEV',"
    " fstotseats = ?, fsallotseats = ?, fspendseats = ?,"
    " foldcollcode = ?,"
    " foldsubcode = ? where fcountype = '2ND' and fexamregno = ?"
    " and fmainsub = 'BTECH' and ifnull(fcanceldate,'') = '' and ifnull(fallotdate,'') = ''";
constexpr auto kCancelEarlier =
    "update seatallot set fcanceldate = now(), fcanceluser = 'online', fcancelterm = 'ORLEV',"
    " fcancelremarks = '2ND ROUND SEAT SELECTED' where fexamregno = ?"
    " and fcountype <> '2ND' and ifnull(fcanceldate,'') = ''"
    " and ifnull(fallotdate,'') <> '' and ifnull(frecdate,'') <> ''";
// Whatever the earlier seat's category, it goes back to the general-merit row.
constexpr auto kGiveBack =
    "update seatmatrix set fpendseats = fpendseats + 1, fcanseats = ifnull(fcanseats,0) + 1"
    " where fsubcode = ? and fcollcode = ?"
    " and fquota = 'GEN' and fcatcode = 'GM' and freserve = 'G'"
    " and fshift = '1st Shift' and fmainsub = 'BTECH'";
constexpr auto kLockGiveBack =
    "select fpendseats from seatmatrix where fsubcode = ? and fcollcode = ?"
    " and fquota = 'GEN' and fcatcode = 'GM' and freserve = 'G'"
    " and fshift = '1st Shift' and fmainsub = 'BTECH' for update";
constexpr auto kTakeSeat =
    "update seatmatrix set fpendseats = fpendseats - 1, fallotseats = ifnull(fallotseats,0) + 1"
    " where fsubcode = ? and fcollcode = ?"
    " and fquota = 'GEN' and fcatcode = 'GM' and freserve = 'G'"
    " and fshift = '1st Shift' and fmainsub = 'BTECH' and fpendseats > 0";
// A suspended candidate was passed over before anything was written; the guard stays so that
// a seat never stands without its candidate's college.
constexpr auto kCandidateCollege =
    "update student set fcollcode = ?"
    " where fexamregno = ? and ifnull(fsuspend,'') <> 'T'";
constexpr auto kNumberWrite = "update control set fallotno = ?";
// The record as this transaction left it, read last: the writes after it depend on it.
constexpr auto kRecordHeld =
    "select fregcode from seatallot where fcountype = '2ND' and fexamregno = ? and fallotno = ?";

// The unique key of the allotment number the run issues: on a cluster a terminal on another
// node may have given the same number a moment before, and the candidate's allotment then runs
// again with a fresh one.
const QStringList kAllotNumberKeys{QStringLiteral("seatallot_allotno")};

const QString kQuestion = QStringLiteral("Are you sure of proceeding for ");
const QString kKeywordPrompt = QStringLiteral("Enter Keyword");
const QString kWrongKeyword = QStringLiteral("Invaid Key");
const QString kStarted = QStringLiteral("Allotment Started...");
const QString kNoRecords = QStringLiteral("No Records found!!");
const QString kCompleted = QStringLiteral("Completed!!");
const QString kNotPermitted = QStringLiteral("Not Permitted!!");

// A count as the statement is given it: null stays null.
QVariant count(const DbRow& row, const char* column)
{
    if (row.isNull(QLatin1String(column)))
        return {};
    return QVariant(qint64(row[QLatin1String(column)].toDouble()));
}

QVariant orNull(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

QVariant intOrNull(const DbRow& row, const char* column)
{
    if (row.isNull(QLatin1String(column)))
        return {};
    return QVariant(row[QLatin1String(column)].toLongLong());
}

} // namespace

qint64 BulkAllotmentStore::prepareOptions(const std::optional<BulkOption>& after)
{
    return runWithRetry(m_db, [&] {
        m_db.exec(QLatin1String(kDropOptions));
        QString sql = QLatin1String(kPrepareOptions);
        QVariantList params;
        if (after) {
            sql += QLatin1String(kPrepareOptionsAfter);
            params << (after->rank.isNull() ? QVariant(-1) : after->rank) << after->testId
                   << (after->priority.isNull() ? QVariant(-1) : after->priority) << after->id;
        }
        sql += QLatin1String(kPrepareOptionsOrder);
        m_db.query(sql, params, StatementLength::Long);
        const DbRows rows = m_db.query(QLatin1String(kOptionCount), {}, StatementLength::Long);
        return rows.empty() ? qint64(0) : rows.front()["fcount"].toLongLong();
    });
}

std::vector<BulkOption> BulkAllotmentStore::options(qint64 afterSeq, int limit)
{
    return runWithRetry(m_db, [&] {
        std::vector<BulkOption> result;
        for (const DbRow& row : m_db.query(QLatin1String(kOptions), {afterSeq, limit})) {
            result.push_back({row["fexamregno"], row["fappno"], intOrNull(row, "frank"), row["fname"],
                              row["fcollcode"], row["fsubcode"], intOrNull(row, "fpriority"),
                              row["fid"].toLongLong(), row["fseq"].toLongLong()});
        }
        return result;
    });
}

void BulkAllotmentStore::dropOptions()
{
    runWithRetry(m_db, [&] { m_db.exec(QLatin1String(kDropOptions)); });
}

bool BulkAllotmentStore::seatPending(const BulkOption& option)
{
    return runWithRetry(m_db, [&] {
        return m_db.queryRow(QLatin1String(kSeatTest), {option.collegeCode, option.branchCode}).has_value();
    });
}

BulkResult BulkAllotmentStore::allot(const BulkOption& option, qint64 numberWithoutControl)
{
    // The allotment as the last run wrote it, number and all: the record holding that number
    // for this candidate is the stamp a lost commit answer is looked up by.
    BulkResult attempt;
    const auto operation = [&]() -> BulkResult {
        Db::Transaction tx(m_db);
        BulkResult result;

        const auto candidate = m_db.queryRow(QLatin1String(kLockCandidate), {option.testId});
        m_db.query(QLatin1String(kLockRecords), {option.testId});
        if (!m_db.queryRow(QLatin1String(kOpenRecord), {option.testId}) || !candidate) {
            result.outcome = BulkOutcome::NoOpenRecord;
            return result;
        }
        if ((*candidate)["fsuspend"] == codes::kFlagSet) {
            result.outcome = BulkOutcome::Suspended;
            return result;
        }
        if (m_db.queryRow(QLatin1String(kUnpaidSeat), {option.testId})) {
            result.outcome = BulkOutcome::UnpaidSeatHeld;
            return result;
        }

        const auto seat = m_db.queryRow(QLatin1String(kSeatTest) + QLatin1String(kSeatLock),
                                        {option.collegeCode, option.branchCode});
        if (!seat) {
            result.outcome = BulkOutcome::NoSeat;
            return result;
        }

        const auto earlier = m_db.queryRow(QLatin1String(kEarlierSeat), {option.testId});
        const bool replacing = earlier.has_value();
        const QString oldCollege = replacing ? (*earlier)["fcollcode"] : QString();
        const QString oldBranch = replacing ? (*earlier)["fsubcode"] : QString();
        // The seat given back is locked with the seat matrix, before the control row.
        if (replacing)
            m_db.query(QLatin1String(kLockGiveBack), {oldBranch, oldCollege});

        const auto control = m_db.queryRow(QLatin1String(kNumberRead));
        const bool hasControl = control.has_value();
        const qint64 number = hasControl ? qint64((*control)["fallotno"].toDouble()) + 1 : numberWithoutControl;

        const QVariantList record{option.collegeCode,       option.branchCode,          number,
                                  count(*seat, "ftotseats"), count(*seat, "fallotseats"), count(*seat, "fpendseats"),
                                  orNull(oldCollege),       orNull(oldBranch),          option.testId};
        if (execIssuingNumber(m_db, QLatin1String(kRecord), record, kAllotNumberKeys) != 1) {
            result.outcome = BulkOutcome::NoOpenRecord;
            return result;
        }
        if (replacing) {
            m_db.exec(QLatin1String(kCancelEarlier), {option.testId});
            m_db.exec(QLatin1String(kGiveBack), {oldBranch, oldCollege});
        }
        if (m_db.exec(QLatin1String(kTakeSeat), {option.branchCode, option.collegeCode}) != 1) {
            result.outcome = BulkOutcome::NoSeat;
            return result;
        }
        if (m_db.exec(QLatin1String(kCandidateCollege), {option.collegeCode, option.testId}) != 1) {
            result.outcome = BulkOutcome::Suspended;
            return result;
        }
        if (hasControl)
            m_db.exec(QLatin1String(kNumberWrite), {number});
        // Nothing after the record's write depends on the record itself: on a cluster that
        // rolled the transaction back under the session, the seat, the candidate and the counter
        // would be kept without it. The record is read back last, so that never happens.
        if (!m_db.queryRow(QLatin1String(kRecordHeld), {option.testId, number}))
            throwTransactionLost(kRecordHeld);

        result.outcome = BulkOutcome::Allotted;
        result.allotNo = number;
        result.replacedEarlierSeat = replacing;
        attempt = result;
        tx.commit();
        return result;
    };
    const auto landed = [&]() -> std::optional<BulkResult> {
        if (attempt.outcome != BulkOutcome::Allotted)
            return std::nullopt;
        if (m_db.queryRow(QLatin1String(kRecordHeld), {option.testId, attempt.allotNo}))
            return attempt;
        return std::nullopt;
    };
    return runWithRetry(m_db, operation, landed);
}

BulkAllotment::BulkAllotment(Db& db, Progress progress, std::function<void()> between)
    : m_store(db)
    , m_progress(std::move(progress))
    , m_between(std::move(between))
{
}

BulkRunSummary BulkAllotment::run()
{
    BulkRunSummary summary;
    summary.total = m_store.prepareOptions(std::nullopt);
    // Candidates done with in this run: allotted, or without an open second-round record.
    // None of them is tried again, whatever order their options come in.
    QSet<QString> done;
    qint64 numberWithoutControl = kNumberWithoutControl;
    std::optional<BulkOption> last; // the last row walked
    qint64 seq = 0;
    bool rebuilt = false;
    for (;;) {
        std::vector<BulkOption> block;
        try {
            block = m_store.options(seq, kBlockRows);
        } catch (const DbError& error) {
            // A new connection (a lost link, Re-Connect meanwhile) has no table of the run's rows:
            // it is made again from the rows not yet walked, once.
            if (error.nativeError() != kNoSuchTable || rebuilt)
                throw;
            m_store.prepareOptions(last);
            rebuilt = true;
            seq = 0;
            continue;
        }
        rebuilt = false;
        for (const BulkOption& option : block) {
            ++summary.rows;
            if (m_progress)
                m_progress(QStringLiteral("%1, %2, %3")
                               .arg(option.testId)
                               .arg(summary.total)
                               .arg(summary.total - summary.rows));
            if (!done.contains(option.testId) && m_store.seatPending(option)) {
                const BulkResult result = m_store.allot(option, numberWithoutControl);
                if (result.outcome == BulkOutcome::Allotted) {
                    ++summary.allotted;
                    summary.lastAllotNo = result.allotNo;
                    numberWithoutControl = result.allotNo + 1;
                    done.insert(option.testId);
                } else if (result.outcome == BulkOutcome::NoOpenRecord) {
                    done.insert(option.testId);
                } else if (result.outcome == BulkOutcome::Suspended
                           || result.outcome == BulkOutcome::UnpaidSeatHeld) {
                    done.insert(option.testId);
                    const bool suspended = result.outcome == BulkOutcome::Suspended;
                    int& counted = suspended ? summary.suspended : summary.unpaidSeatHeld;
                    QStringList& named = suspended ? summary.suspendedIds : summary.unpaidSeatIds;
                    ++counted;
                    if (named.size() < BulkRunSummary::kNamedSkips)
                        named << option.testId;
                }
            }
            last = option;
            seq = option.seq;
            if (m_between)
                m_between();
        }
        if (int(block.size()) < kBlockRows)
            break;
    }
    m_store.dropOptions();
    return summary;
}

QString BulkRunMessage(const BulkRunSummary& summary)
{
    QString text = kCompleted;
    const auto addSkips = [&text](const QString& why, int count, const QStringList& ids) {
        if (count == 0)
            return;
        text += QStringLiteral("\n\n") + why + QStringLiteral(": ") + QString::number(count) + QStringLiteral("\n")
            + ids.join(QStringLiteral(", "));
        if (count > ids.size())
            text += QStringLiteral(" and %1 more").arg(count - ids.size());
    };
    addSkips(QStringLiteral("Not allotted, still holding an unpaid seat"), summary.unpaidSeatHeld,
             summary.unpaidSeatIds);
    addSkips(QStringLiteral("Not allotted, suspended"), summary.suspended, summary.suspendedIds);
    return text;
}

void RunOptionsEntryAllotment(const FormContext& context, QWidget* parent, const BulkAllotment::Progress& showProgress)
{
    // The menu lets anyone with the item in his permissions reach here; only an administrator
    // runs it.
    if (context.terminal.userSection != codes::kAdminSection) {
        Messages::warning(parent, kNotPermitted);
        return;
    }
    // One run at a time: the window's events go on while it runs, the menu item among them.
    static bool running = false;
    if (running)
        return;
    running = true;
    struct Reset {
        ~Reset() { running = false; }
    } reset;

    if (!Messages::question(parent, kQuestion + context.terminal.counDesc, {}, Messages::Icon::Question, true))
        return;
    QString keyword;
    Messages::secretInput(parent, kKeywordPrompt, keyword);
    const QString expected = context.settings.bulkAllotmentKeyword;
    if (expected.isEmpty() || keyword != expected) {
        Messages::warning(parent, kWrongKeyword);
        return;
    }

    OpenConnection(context, parent);
    QPointer<QWidget> window(parent);
    std::optional<BusyPointer> busy;
    busy.emplace();
    if (showProgress)
        showProgress(kStarted);
    try {
        BulkAllotment run(context.db, showProgress, [] { QCoreApplication::processEvents(); });
        const BulkRunSummary summary = run.run();
        busy.reset();
        if (summary.total == 0)
            Messages::warning(window, kNoRecords);
        else
            Messages::information(window, BulkRunMessage(summary));
    } catch (const std::exception& error) {
        busy.reset();
        ErrorBox(window, error);
    }
}

} // namespace counsel
