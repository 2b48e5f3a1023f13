#include "loadinvariants.h"

#include "common/db.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace counsel::load {

namespace {

constexpr auto kTwoStandingRecords =
    "select ifnull(sum(n - 1), 0) as extra, ifnull(min(fappno), '') as example from ("
    " select fappno, count(*) as n from seatallot where fcanceldate is null"
    " group by fappno, fexamregno, fcountype having count(*) > 1) d";

constexpr auto kCandidateRow = "select fregister, fverify, fjeeper from student where app_no = ? and fexamregno = ?";
constexpr auto kCandidateRecords =
    "select fregcode, fcountype, fcanceldate, fverifydate from seatallot where fappno = ? and fexamregno = ?";
constexpr auto kCandidateInstruments =
    "select fregcode, fddtype, fddno, famount from studfee where fappno = ? and fexamregno = ?";
constexpr auto kCandidateDocuments =
    "select fdoccode, fstatus, fdocremarks from studdoc where fappno = ? and fexamregno = ?";

// Seat allotment, over the whole database: every matrix row beside the standing allotted
// records naming it. A record takes its seat from the row and a seat given back goes to
// fcanseats, so allotted - given back = standing and pending = seats - standing.
constexpr auto kMatrixRows =
    "select concat_ws('/', m.fmainsub, m.fcollcode, m.fsubcode, m.fcatcode, m.freserve, m.fshift) as seat,"
    " ifnull(m.ftotseats,0) as seats, ifnull(m.fallotseats,0) as allotted, ifnull(m.fpendseats,0) as pending,"
    " ifnull(m.fcanseats,0) as givenback, ifnull(a.n,0) as standing"
    " from seatmatrix m left join (select fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift,"
    " count(*) as n from seatallot where ifnull(fallotdate,'') <> '' and ifnull(fcanceldate,'') = ''"
    " group by fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift) a"
    " on a.fmainsub = m.fmainsub and a.fcollcode = m.fcollcode and a.fsubcode = m.fsubcode"
    " and a.fquota = m.fquota and a.fcatcode = m.fcatcode and a.freserve = m.freserve and a.fshift = m.fshift";
constexpr auto kRecordsWithoutRow =
    "select count(*) as n, ifnull(min(a.fappno),'') as example from seatallot a"
    " where ifnull(a.fallotdate,'') <> '' and ifnull(a.fcanceldate,'') = '' and not exists (select 1 from seatmatrix m"
    " where m.fmainsub = a.fmainsub and m.fcollcode = a.fcollcode and m.fsubcode = a.fsubcode"
    " and m.fquota = a.fquota and m.fcatcode = a.fcatcode and m.freserve = a.freserve and m.fshift = a.fshift)";
constexpr auto kCollegeWithoutRecord =
    "select count(*) as n, ifnull(min(s.app_no),'') as example from student s where ifnull(s.fcollcode,'') <> ''"
    " and not exists (select 1 from seatallot a where a.fappno = s.app_no and a.fexamregno = s.fexamregno"
    " and ifnull(a.fallotdate,'') <> '' and ifnull(a.fcanceldate,'') = '')";
constexpr auto kRecordWithoutCollege =
    "select count(*) as n, ifnull(min(s.app_no),'') as example from student s, seatallot a"
    " where a.fappno = s.app_no and a.fexamregno = s.fexamregno and ifnull(a.fallotdate,'') <> ''"
    " and ifnull(a.fcanceldate,'') = '' and ifnull(s.fcollcode,'') = ''";
constexpr auto kAllotNoTwice =
    "select ifnull(sum(n - 1), 0) as extra, ifnull(min(fallotno), '') as example from ("
    " select fallotno, count(*) as n from seatallot where fallotno is not null group by fallotno having count(*) > 1) d";
constexpr auto kAllotNoOfCandidate =
    "select fregcode from seatallot where fappno = ? and fexamregno = ? and fallotno = ? and ifnull(fallotdate,'') <> ''";
constexpr auto kTwoStandingSeats =
    "select ifnull(sum(n - 1), 0) as extra, ifnull(min(fappno), '') as example from ("
    " select fappno, count(*) as n from seatallot where ifnull(fallotdate,'') <> '' and ifnull(fcanceldate,'') = ''"
    " group by fappno, fexamregno, fcountype having count(*) > 1) d";

// Fee collection. A receipt is on the counselling record; the instruments it counted are the
// record's rows marked paid, and the receipt amount is their sum (the refund column holds the
// payable fee less that sum, so it is not part of it).
constexpr auto kReceiptNoTwice =
    "select ifnull(sum(n - 1), 0) as extra, ifnull(min(frecno), '') as example from ("
    " select frecno, count(*) as n from seatallot where ifnull(frecno,'') <> '' group by frecno having count(*) > 1) d";
constexpr auto kReceiptOfCandidate = "select fregcode from seatallot where fappno = ? and fexamregno = ? and frecno = ?";
constexpr auto kCandidateReceipts =
    "select a.fregcode, a.frecno, ifnull(a.frecamount, 0) as amount, a.fcanceldate,"
    " (select ifnull(sum(f.famount), 0) from studfee f where f.fappno = a.fappno and f.fexamregno = a.fexamregno"
    " and f.fregcode = a.fregcode and ifnull(f.fpaid,'') = 'T') as paid"
    " from seatallot a where a.fappno = ? and a.fexamregno = ? and ifnull(a.frecno,'') <> ''";
constexpr auto kFeePaidFlag = "select ffeepaid from student where app_no = ? and fexamregno = ?";
constexpr auto kPaidInstruments =
    "select fddtype, fddno, famount from studfee where fappno = ? and fexamregno = ? and ifnull(fpaid,'') = 'T'";

// The receipts of each college and centre, for the numbering per college and centre ("049").
constexpr auto kUnivCodeByCollegeAndCentre = "049";
constexpr auto kReceiptPairs =
    "select fcollcode, fregplace, count(*) as n, count(distinct frecno) as distinctnumbers,"
    " min(cast(frecno as unsigned)) as lowest, max(cast(frecno as unsigned)) as highest"
    " from seatallot where ifnull(frecno,'') <> '' group by fcollcode, fregplace";
constexpr auto kCounterBehind =
    "select ifnull((select frecno from control limit 1), 0) as counter,"
    " ifnull((select max(cast(frecno as unsigned)) from seatallot where ifnull(frecno,'') <> ''), 0) as highest";

// Admission orders. The issue mark is made only on a paid, standing record: a record cancelled
// after its order was issued keeps the mark it had.
constexpr auto kMarkedUnpaid =
    "select count(*) as n, ifnull(min(fappno), '') as example from seatallot"
    " where fadmorddate is not null and ifnull(frecno,'') = ''";
constexpr auto kMarkedCancelled =
    "select count(*) as n, ifnull(min(fappno), '') as example from seatallot"
    " where fadmorddate is not null and fcanceldate is not null and fadmorddate > fcanceldate";
constexpr auto kMarkOfRecord =
    "select fregcode from seatallot where fregcode = ? and fappno = ? and fexamregno = ? and fadmorddate is not null";

// Seat cancellation and surrender. A cancelled record keeps its allotment and receipt numbers;
// what became of its seat the reason tells (see cancelReason).
constexpr auto kCancelledSeats =
    "select concat_ws('/', fmainsub, fcollcode, fsubcode, fcatcode, freserve, fshift) as seat, fcancelremarks"
    " from seatallot where ifnull(fallotdate,'') <> '' and ifnull(fcanceldate,'') <> ''";
constexpr auto kCancelledRecords =
    "select fregcode, fappno, fcancelremarks from seatallot where ifnull(fcanceldate,'') <> ''";
constexpr auto kRecordByCode = "select fcanceldate, fcancelremarks, fallotno, frecno from seatallot where fregcode = ?";
constexpr auto kAllotNoElsewhere = "select count(*) as n from seatallot where fallotno = ? and fregcode <> ?";
constexpr auto kReceiptNoElsewhere = "select count(*) as n from seatallot where frecno = ? and fregcode <> ?";
constexpr auto kCounters = "select ifnull(fallotno, 0) as allotno, ifnull(frecno, 0) as recno from control limit 1";
constexpr auto kCancelledCandidate =
    "select fsuspend, fcollcode, fregister, fverify, ffeepaid from student where app_no = ? and fexamregno = ?";

// Whether a write whose COMMIT answer was cut is in the database, by the stamp it left: the
// user and terminal on the record since the write was sent, the instrument or the reason that
// carries its operation.
constexpr auto kLostRegistration =
    "select count(*) as n from seatallot where fappno = ? and fexamregno = ? and freguser = ? and fregterm = ?"
    " and fregdate >= ?";
constexpr auto kLostVerification =
    "select count(*) as n from seatallot where fappno = ? and fexamregno = ? and fverifyuser = ? and fverifyterm = ?"
    " and fverifydate >= ?";
constexpr auto kLostAllotment =
    "select count(*) as n from seatallot where fappno = ? and fexamregno = ? and fallotuser = ? and fallotterm = ?"
    " and fallotdate >= ?";
constexpr auto kLostFee = "select count(*) as n from studfee where fappno = ? and fexamregno = ? and fddno = ?";
constexpr auto kLostAdmission =
    "select count(*) as n from seatallot where fregcode = ? and fadmorduser = ? and fadmordterm = ? and fadmorddate >= ?";
constexpr auto kLostCancel = "select count(*) as n from seatallot where fregcode = ? and fcancelremarks = ?";

constexpr auto kKeptMark = "keep";
constexpr auto kGivenBackMark = "back";

constexpr int kExamples = 5;

// The mark leaves the operation in the thousandths, well inside the column's seven decimals.
constexpr double kMarkScale = 1000.0;

void note(InvariantResult& result, qint64 count, const QString& example)
{
    if (count <= 0)
        return;
    result.violations += count;
    if (result.examples.size() < kExamples)
        result.examples << example;
}

bool isSet(const QString& flag)
{
    return flag.trimmed() == QLatin1String("T");
}

// Rows in one list and not the other, counted with their repeats: a doubled row counts once,
// a lost row once.
qint64 difference(const QStringList& actual, const QStringList& expected)
{
    std::map<QString, qint64> count;
    for (const QString& row : actual)
        ++count[row];
    for (const QString& row : expected)
        --count[row];
    qint64 total = 0;
    for (const auto& [row, n] : count)
        total += std::abs(n);
    return total;
}

QString instrumentText(const QString& type, const QString& number, qint64 amount)
{
    return type.trimmed() + QLatin1Char('|') + number.trimmed() + QLatin1Char('|') + QString::number(amount);
}

QString documentText(const QString& code, const QString& status, const QString& remarks)
{
    return code.trimmed() + QLatin1Char('|') + status.trimmed() + QLatin1Char('|') + remarks.trimmed();
}

QStringList instrumentTexts(const RegistrationFiled& filed)
{
    QStringList texts;
    for (const FiledInstrument& i : filed.instruments)
        texts << instrumentText(i.type, i.number, i.amount);
    return texts;
}

QStringList instrumentTexts(const FeeFiled& filed)
{
    QStringList texts;
    for (const FiledInstrument& i : filed.instruments)
        texts << instrumentText(i.type, i.number, i.amount);
    return texts;
}

QStringList documentTexts(const VerificationFiled& filed)
{
    QStringList texts;
    for (const FiledDocument& d : filed.documents)
        texts << documentText(d.code, d.status, d.remarks);
    return texts;
}

QString keyText(const CandidateKey& key)
{
    return key.appNo + QLatin1Char('/') + key.testId;
}

// What the terminals filed, by candidate.
struct CandidateWrites {
    std::vector<const RegistrationFiled*> registrations;
    std::vector<const VerificationFiled*> verifications;
    std::vector<const FeeFiled*> fees;
};

std::map<int, CandidateWrites> writesByCandidate(const RunReport& report)
{
    std::map<int, CandidateWrites> writes;
    for (size_t index = 0; index < report.candidates.size(); ++index)
        writes[int(index)];
    for (const RegistrationFiled& r : report.registrations)
        writes[r.candidate].registrations.push_back(&r);
    for (const VerificationFiled& v : report.verifications)
        writes[v.candidate].verifications.push_back(&v);
    return writes;
}

QVariantList idOf(const CandidateKey& key)
{
    return {key.appNo, key.testId};
}

// A standing record holds a receipt.
bool hasStandingReceipt(Db& db, const QVariantList& id)
{
    bool receipted = false;
    for (const DbRow& row : db.query(QLatin1String(kCandidateReceipts), id))
        receipted = receipted || row.isNull(QStringLiteral("fcanceldate"));
    return receipted;
}

// Any record holds a receipt: a paid seat that was cancelled afterwards keeps its receipt and
// its paid instrument rows.
bool hasReceipt(Db& db, const QVariantList& id)
{
    return !db.query(QLatin1String(kCandidateReceipts), id).empty();
}

// The cancellations filed whose stamp and reason stand on their record: those the server kept,
// committed or with an unanswered commit.
std::vector<const CancelFiled*> cancellationsKept(Db& db, const RunReport& report)
{
    std::vector<const CancelFiled*> kept;
    for (const CancelFiled& c : report.cancellations) {
        bool found = false;
        const DbRow row = db.queryOne(QLatin1String(kRecordByCode), {c.regCode}, &found);
        if (found && !row.isNull(QStringLiteral("fcanceldate")) && row.value(QStringLiteral("fcancelremarks")) == c.reason)
            kept.push_back(&c);
    }
    return kept;
}

InvariantResult twoStandingRecords(Db& db, const RunReport&)
{
    InvariantResult result{QStringLiteral("candidates with two standing records in a round"), 0, {}};
    const DbRow row = db.queryOne(QLatin1String(kTwoStandingRecords));
    note(result, row.value(QStringLiteral("extra")).toLongLong(),
         QStringLiteral("e.g. application %1").arg(row.value(QStringLiteral("example"))));
    return result;
}

// No queue number reported for two candidates, and each on the candidate's record.
InvariantResult queueNumbers(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("queue numbers issued twice or not on the candidate's record"), 0, {}};
    QHash<qulonglong, int> issued;
    for (const RegistrationFiled& r : report.registrations) {
        if (r.certainty != Certainty::Committed)
            continue;
        if (const auto previous = issued.constFind(r.queueNumber); previous != issued.constEnd())
            note(result, 1, QStringLiteral("queue number %1 reported for candidates %2 and %3")
                                .arg(r.queueNumber)
                                .arg(keyText(report.candidates[size_t(*previous)]), keyText(report.candidates[size_t(r.candidate)])));
        issued.insert(r.queueNumber, r.candidate);
    }
    for (const auto& [index, w] : writesByCandidate(report)) {
        const CandidateKey& key = report.candidates[size_t(index)];
        std::set<qulonglong> records;
        for (const DbRow& row : db.query(QLatin1String(kCandidateRecords), idOf(key))) {
            if (row.value(QStringLiteral("fcountype")) == report.counType)
                records.insert(row.value(QStringLiteral("fregcode")).toULongLong());
        }
        for (const RegistrationFiled* r : w.registrations) {
            if (r->certainty == Certainty::Committed && !records.contains(r->queueNumber))
                note(result, 1, QStringLiteral("%1: queue number %2 reported, no such record").arg(keyText(key)).arg(r->queueNumber));
            // A record's number is never issued again, so one found not saved stays absent.
            if (r->certainty == Certainty::NotCommitted && records.contains(r->queueNumber))
                note(result, 1, QStringLiteral("%1: queue number %2 found not saved, yet on his record").arg(keyText(key)).arg(r->queueNumber));
        }
    }
    return result;
}

// The candidate's registered and verified flags agree with his standing record, and a committed
// verification is on the candidate.
InvariantResult stageFlags(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("stage flags that disagree with the counselling record"), 0, {}};
    // A cancellation or surrender kept after the verification clears the candidate's flags: a
    // committed verification is then rightly no longer on him.
    std::set<std::pair<QString, QString>> cancelled;
    for (const CancelFiled* c : cancellationsKept(db, report))
        cancelled.insert({c->appNo, c->testId});
    for (const auto& [index, w] : writesByCandidate(report)) {
        const CandidateKey& key = report.candidates[size_t(index)];
        const QString who = keyText(key);
        const DbRow student = db.queryOne(QLatin1String(kCandidateRow), idOf(key));
        int standingRecords = 0;
        bool standingVerified = false;
        for (const DbRow& row : db.query(QLatin1String(kCandidateRecords), idOf(key))) {
            if (row.value(QStringLiteral("fcountype")) != report.counType || !row.isNull(QStringLiteral("fcanceldate")))
                continue;
            ++standingRecords;
            standingVerified = standingVerified || !row.isNull(QStringLiteral("fverifydate"));
        }
        const bool registered = isSet(student.value(QStringLiteral("fregister")));
        const bool verified = isSet(student.value(QStringLiteral("fverify")));
        if (registered != (standingRecords > 0))
            note(result, 1, QStringLiteral("%1: registered flag %2, %3 standing records")
                                .arg(who, registered ? QStringLiteral("set") : QStringLiteral("clear"))
                                .arg(standingRecords));
        if (standingRecords > 0 && verified != standingVerified)
            note(result, 1, QStringLiteral("%1: verified flag %2, record %3")
                                .arg(who, verified ? QStringLiteral("set") : QStringLiteral("clear"),
                                     standingVerified ? QStringLiteral("stamped") : QStringLiteral("unstamped")));
        const bool verifiedCommitted = std::any_of(w.verifications.begin(), w.verifications.end(), [](const auto* v) {
            return v->certainty == Certainty::Committed && v->verified;
        });
        if (verifiedCommitted && !verified && !cancelled.contains({key.appNo, key.testId}))
            note(result, 1, QStringLiteral("%1: a committed verification is not on the candidate").arg(who));
    }
    return result;
}

// The instrument rows are exactly those of the latest committed registration (the highest queue
// number), under its record, or those of one whose commit went unanswered; none at all when no
// registration was committed. A collected fee rewrites them as paid; they are checked against
// the fee instead.
InvariantResult instrumentRows(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("instrument rows lost or doubled"), 0, {}};
    struct Row {
        QString text;
        qulonglong record;
    };
    for (const auto& [index, w] : writesByCandidate(report)) {
        const CandidateKey& key = report.candidates[size_t(index)];
        const QVariantList id = idOf(key);
        std::vector<Row> rows;
        for (const DbRow& row : db.query(QLatin1String(kCandidateInstruments), id))
            rows.push_back({instrumentText(row.value(QStringLiteral("fddtype")), row.value(QStringLiteral("fddno")),
                                           std::llround(row.value(QStringLiteral("famount")).toDouble())),
                            row.value(QStringLiteral("fregcode")).toULongLong()});
        std::vector<const RegistrationFiled*> acceptable;
        const RegistrationFiled* latest = nullptr;
        for (const RegistrationFiled* r : w.registrations) {
            if (r->certainty == Certainty::NotCommitted)
                continue;
            if (r->certainty == Certainty::Unknown)
                acceptable.push_back(r);
            else if (!latest || r->queueNumber > latest->queueNumber)
                latest = r;
        }
        if (latest)
            acceptable.push_back(latest);
        if (hasReceipt(db, id)) {
            rows.clear();
            acceptable.clear();
        }
        // With no committed registration, nothing kept is as good an outcome as any write whose
        // commit went unanswered: that write may not have reached the server at all.
        qint64 best = !latest || acceptable.empty() ? qint64(rows.size()) : std::numeric_limits<qint64>::max();
        for (const RegistrationFiled* r : acceptable) {
            // A row under another record than the one reported is both lost and stray.
            const bool recordKnown = r->certainty == Certainty::Committed;
            auto withRecord = [&](const QString& text, qulonglong record) {
                return recordKnown ? text + QLatin1Char('|') + QString::number(record) : text;
            };
            QStringList actual;
            for (const Row& row : rows)
                actual << withRecord(row.text, row.record);
            QStringList expected;
            for (const QString& text : instrumentTexts(*r))
                expected << withRecord(text, r->queueNumber);
            best = std::min(best, difference(actual, expected));
        }
        note(result, best, QStringLiteral("%1: %2 instrument rows differ from the last registration").arg(keyText(key)).arg(best));
    }
    return result;
}

const char* certaintyName(Certainty certainty)
{
    switch (certainty) {
    case Certainty::Committed:
        return "committed";
    case Certainty::Unknown:
        return "fate unknown";
    case Certainty::NotCommitted:
        return "not committed";
    }
    return "";
}

// The rows of one list that the other lacks, each as often as it lacks it, in order.
QStringList rowsLacking(const QStringList& rows, const QStringList& in)
{
    std::map<QString, qint64> left;
    for (const QString& row : in)
        ++left[row];
    QStringList lacking;
    for (const QString& row : rows) {
        if (left[row] > 0)
            --left[row];
        else
            lacking << row;
    }
    return lacking;
}

QString rowList(const QStringList& rows)
{
    return rows.isEmpty() ? QStringLiteral("none") : rows.join(QStringLiteral(", "));
}

// The candidate row names the verification that wrote it last (in the same transaction as the
// documents); the document rows are exactly that verification's. A difference names the
// candidate, the verification on his row, what each terminal reported of its verifications of
// him, and the rows expected and found that the other side lacks.
InvariantResult documentRows(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("document rows lost or doubled"), 0, {}};
    for (const auto& [index, w] : writesByCandidate(report)) {
        const CandidateKey& key = report.candidates[size_t(index)];
        const QVariantList id = idOf(key);
        QStringList actual;
        for (const DbRow& row : db.query(QLatin1String(kCandidateDocuments), id))
            actual << documentText(row.value(QStringLiteral("fdoccode")), row.value(QStringLiteral("fstatus")),
                                   row.value(QStringLiteral("fdocremarks")));
        const qint64 last = operationOfMark(db.queryOne(QLatin1String(kCandidateRow), id).value(QStringLiteral("fjeeper")));
        const VerificationFiled* named = nullptr;
        for (const VerificationFiled* v : w.verifications) {
            if (v->operation == last)
                named = v;
        }
        const bool anyCommitted = std::any_of(w.verifications.begin(), w.verifications.end(), [](const auto* v) {
            return v->certainty == Certainty::Committed;
        });
        qint64 lost = 0;
        QStringList expected;
        if (named) {
            expected = documentTexts(*named);
            lost = difference(actual, expected);
        } else if (last == 0 && !anyCommitted) {
            // Nothing filed, or only writes whose commit went unanswered and was not kept.
            lost = actual.size();
        } else {
            // The candidate row carries no verification that a terminal sent, or none at all
            // after one was committed.
            lost = 1 + actual.size();
        }
        if (lost <= 0)
            continue;
        QStringList filed;
        for (const VerificationFiled* v : w.verifications)
            filed << QStringLiteral("%1 %2").arg(v->operation).arg(QLatin1String(certaintyName(v->certainty)));
        note(result, lost,
             QStringLiteral("%1: %2 document rows differ from verification %3 named on the candidate row (%4; reported: %5);"
                            " expected, not found: %6; found, not expected: %7")
                 .arg(keyText(key))
                 .arg(lost)
                 .arg(last)
                 .arg(named ? QStringLiteral("reported %1").arg(QLatin1String(certaintyName(named->certainty)))
                            : QStringLiteral("no terminal reported it"))
                 .arg(filed.isEmpty() ? QStringLiteral("no verification") : filed.join(QStringLiteral(", ")))
                 .arg(rowList(rowsLacking(expected, actual)), rowList(rowsLacking(actual, expected))));
    }
    return result;
}

// One matrix row's counts beside the standing allotted records naming it.
struct MatrixRow {
    QString seat;
    qint64 seats = 0;
    qint64 allotted = 0;
    qint64 pending = 0;
    qint64 givenBack = 0;
    qint64 standing = 0;
    // Seats of the row whose records the seat cancellation cancelled: kept for the session end
    // (counted in fcanseats, still allotted, never pending) or given back to the matrix.
    qint64 kept = 0;
    qint64 returned = 0;
};

std::vector<MatrixRow> matrixRows(Db& db)
{
    std::vector<MatrixRow> rows;
    for (const DbRow& row : db.query(QLatin1String(kMatrixRows)))
        rows.push_back({row.value(QStringLiteral("seat")), row.value(QStringLiteral("seats")).toLongLong(),
                        row.value(QStringLiteral("allotted")).toLongLong(), row.value(QStringLiteral("pending")).toLongLong(),
                        row.value(QStringLiteral("givenback")).toLongLong(), row.value(QStringLiteral("standing")).toLongLong()});
    std::map<QString, std::pair<qint64, qint64>> cancelled;
    for (const DbRow& row : db.query(QLatin1String(kCancelledSeats))) {
        const QString reason = row.value(QStringLiteral("fcancelremarks"));
        if (operationOfCancel(reason) == 0)
            continue;
        auto& [kept, returned] = cancelled[row.value(QStringLiteral("seat"))];
        ++(seatKeptByReason(reason) ? kept : returned);
    }
    for (MatrixRow& m : rows) {
        if (const auto c = cancelled.find(m.seat); c != cancelled.end())
            std::tie(m.kept, m.returned) = c->second;
    }
    return rows;
}

InvariantResult pendingBelowZero(Db& db, const RunReport&)
{
    InvariantResult result{QStringLiteral("seat-matrix rows below zero pending"), 0, {}};
    for (const MatrixRow& m : matrixRows(db))
        note(result, m.pending < 0 ? 1 : 0, QStringLiteral("%1: %2 pending").arg(m.seat).arg(m.pending));
    return result;
}

InvariantResult overfullRows(Db& db, const RunReport&)
{
    InvariantResult result{QStringLiteral("seat-matrix rows with more standing allotments than seats plus seats given back"), 0, {}};
    for (const MatrixRow& m : matrixRows(db))
        note(result, m.standing > m.seats + m.givenBack ? 1 : 0,
             QStringLiteral("%1: %2 standing, %3 seats, %4 given back").arg(m.seat).arg(m.standing).arg(m.seats).arg(m.givenBack));
    return result;
}

// No allotment number on two records or reported for two candidates, and each reported one on
// the candidate's record.
InvariantResult allotmentNumbers(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("allotment numbers used twice or not on the candidate's record"), 0, {}};
    {
        const DbRow row = db.queryOne(QLatin1String(kAllotNoTwice));
        note(result, row.value(QStringLiteral("extra")).toLongLong(),
             QStringLiteral("allotment number %1 on two records").arg(row.value(QStringLiteral("example"))));
    }
    QHash<qint64, QString> allotted;
    for (const AllotmentFiled& a : report.allotments) {
        if (a.certainty != Certainty::Committed)
            continue;
        const QString who = a.appNo + QLatin1Char('/') + a.testId;
        if (const auto previous = allotted.constFind(a.allotNo); previous != allotted.constEnd())
            note(result, 1, QStringLiteral("allotment number %1 reported for %2 and %3").arg(a.allotNo).arg(*previous, who));
        allotted.insert(a.allotNo, who);
        bool found = false;
        db.queryOne(QLatin1String(kAllotNoOfCandidate), {a.appNo, a.testId, a.allotNo}, &found);
        note(result, found ? 0 : 1, QStringLiteral("%1: allotment number %2 reported, not on his record").arg(who).arg(a.allotNo));
    }
    // One found not saved is not on his record, unless a later allotment of his took the number
    // again (nothing of the first was kept, so its number was free).
    for (const AllotmentFiled& a : report.allotments) {
        if (a.certainty != Certainty::NotCommitted)
            continue;
        const QString who = a.appNo + QLatin1Char('/') + a.testId;
        if (allotted.value(a.allotNo) == who)
            continue;
        bool found = false;
        db.queryOne(QLatin1String(kAllotNoOfCandidate), {a.appNo, a.testId, a.allotNo}, &found);
        note(result, found ? 1 : 0, QStringLiteral("%1: allotment number %2 found not saved, yet on his record").arg(who).arg(a.allotNo));
    }
    return result;
}

InvariantResult twoStandingSeats(Db& db, const RunReport&)
{
    InvariantResult result{QStringLiteral("candidates holding two standing seats in a round"), 0, {}};
    const DbRow row = db.queryOne(QLatin1String(kTwoStandingSeats));
    note(result, row.value(QStringLiteral("extra")).toLongLong(),
         QStringLiteral("e.g. application %1").arg(row.value(QStringLiteral("example"))));
    return result;
}

// Every row's counts equal the standing allotted records naming it (allotted less given back;
// pending = seats less standing less the seats kept for the session end, which stay allotted and
// never become pending), and no allotted record without a matrix row or a college on the
// candidate, nor the reverse.
InvariantResult seatCounts(Db& db, const RunReport&)
{
    InvariantResult result{QStringLiteral("allotted records and seats taken that disagree"), 0, {}};
    for (const MatrixRow& m : matrixRows(db))
        note(result, m.allotted - m.givenBack != m.standing || m.pending != m.seats - m.standing - m.kept ? 1 : 0,
             QStringLiteral("%1: %2 standing records, counts %3 seats %4 allotted %5 pending %6 given back")
                 .arg(m.seat).arg(m.standing).arg(m.seats).arg(m.allotted).arg(m.pending).arg(m.givenBack));
    for (const char* sql : {kRecordsWithoutRow, kCollegeWithoutRecord, kRecordWithoutCollege}) {
        const DbRow row = db.queryOne(QLatin1String(sql));
        note(result, row.value(QStringLiteral("n")).toLongLong(),
             QStringLiteral("e.g. application %1: allotted record and candidate's college or seat row disagree")
                 .arg(row.value(QStringLiteral("example"))));
    }
    return result;
}

InvariantResult lockErrorsShown(Db&, const RunReport& report)
{
    InvariantResult result{QStringLiteral("deadlocks or lock waits shown to an operator"), 0, {}};
    note(result, report.errors.deadlocks + report.errors.lockWaits,
         QStringLiteral("%1 deadlocks, %2 lock waits").arg(report.errors.deadlocks).arg(report.errors.lockWaits));
    result.examples += report.errors.lockExamples.mid(0, kExamples - result.examples.size());
    return result;
}

InvariantResult otherErrorsShown(Db&, const RunReport& report)
{
    InvariantResult result{QStringLiteral("other errors shown to an operator"), 0, {}};
    note(result, report.errors.other + report.errors.unexpectedNetwork,
         QStringLiteral("%1 lost connections outside a disruption, %2 others")
             .arg(report.errors.unexpectedNetwork)
             .arg(report.errors.other));
    result.examples += report.errors.otherExamples.mid(0, kExamples - result.examples.size());
    return result;
}

// No receipt number on two records or reported for two candidates, and each reported one on the
// candidate's record.
InvariantResult receiptNumbers(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("receipt numbers issued twice or not on the candidate's record"), 0, {}};
    {
        const DbRow row = db.queryOne(QLatin1String(kReceiptNoTwice));
        note(result, row.value(QStringLiteral("extra")).toLongLong(),
             QStringLiteral("receipt number %1 on two records").arg(row.value(QStringLiteral("example"))));
    }
    QHash<QString, QString> issued;
    for (const FeeFiled& f : report.fees) {
        if (f.certainty != Certainty::Committed)
            continue;
        const QString who = f.appNo + QLatin1Char('/') + f.testId;
        if (const auto previous = issued.constFind(f.receiptNo); previous != issued.constEnd())
            note(result, 1, QStringLiteral("receipt %1 reported for %2 and %3").arg(f.receiptNo, *previous, who));
        issued.insert(f.receiptNo, who);
        bool found = false;
        db.queryOne(QLatin1String(kReceiptOfCandidate), {f.appNo, f.testId, f.receiptNo}, &found);
        note(result, found ? 0 : 1, QStringLiteral("%1: receipt %2 reported, not on his record").arg(who, f.receiptNo));
    }
    // One found not saved is not on his record, unless a later fee of his took the number again
    // (nothing of the first was kept, so its number was free).
    for (const FeeFiled& f : report.fees) {
        if (f.certainty != Certainty::NotCommitted)
            continue;
        const QString who = f.appNo + QLatin1Char('/') + f.testId;
        if (issued.value(f.receiptNo) == who)
            continue;
        bool found = false;
        db.queryOne(QLatin1String(kReceiptOfCandidate), {f.appNo, f.testId, f.receiptNo}, &found);
        note(result, found ? 1 : 0, QStringLiteral("%1: receipt %2 found not saved, yet on his record").arg(who, f.receiptNo));
    }
    return result;
}

// The fees filed for each candidate the run took up or took a fee from.
std::map<std::pair<QString, QString>, std::vector<const FeeFiled*>> feesByCandidate(const RunReport& report)
{
    std::map<std::pair<QString, QString>, std::vector<const FeeFiled*>> byCandidate;
    for (const CandidateKey& key : report.candidates)
        byCandidate[{key.appNo, key.testId}];
    for (const FeeFiled& f : report.fees)
        byCandidate[{f.appNo, f.testId}].push_back(&f);
    return byCandidate;
}

// Each receipt's paid instruments (`studfee` rows of the record with `fpaid`) sum to its amount;
// the refund column holds the payable fee less that sum, so it is not part of it.
InvariantResult receiptAmounts(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("receipts whose paid instruments do not sum to the receipt amount"), 0, {}};
    for (const auto& [key, fees] : feesByCandidate(report)) {
        const QString who = key.first + QLatin1Char('/') + key.second;
        for (const DbRow& row : db.query(QLatin1String(kCandidateReceipts), {key.first, key.second})) {
            const qint64 amount = std::llround(row.value(QStringLiteral("amount")).toDouble());
            const qint64 paid = std::llround(row.value(QStringLiteral("paid")).toDouble());
            note(result, amount != paid ? 1 : 0,
                 QStringLiteral("%1: receipt %2 of %3, paid instruments %4")
                     .arg(who, row.value(QStringLiteral("frecno")))
                     .arg(amount)
                     .arg(paid));
        }
    }
    return result;
}

// The fee-paid flag is set exactly when a standing record holds a receipt.
InvariantResult feePaidFlags(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("fee-paid flags that disagree with the receipts"), 0, {}};
    for (const auto& [key, fees] : feesByCandidate(report)) {
        const QVariantList id{key.first, key.second};
        const bool receipted = hasStandingReceipt(db, id);
        const bool flagged = isSet(db.queryOne(QLatin1String(kFeePaidFlag), id).value(QStringLiteral("ffeepaid")));
        note(result, flagged != receipted ? 1 : 0,
             QStringLiteral("%1/%2: fee-paid flag %3, %4 receipt on a standing record")
                 .arg(key.first, key.second, flagged ? QStringLiteral("set") : QStringLiteral("clear"),
                      receipted ? QStringLiteral("a") : QStringLiteral("no")));
    }
    return result;
}

// The paid rows and the receipt are those of one fee a counter filed, whole: a fee whose commit
// went unanswered kept whole or not at all.
InvariantResult feeRowsKept(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("fees kept in part: paid instrument rows or receipt lost, doubled or stray"), 0, {}};
    for (const auto& [key, fees] : feesByCandidate(report)) {
        const QVariantList id{key.first, key.second};
        const bool receipted = hasReceipt(db, id);
        QStringList actual;
        for (const DbRow& row : db.query(QLatin1String(kPaidInstruments), id))
            actual << instrumentText(row.value(QStringLiteral("fddtype")), row.value(QStringLiteral("fddno")),
                                     std::llround(row.value(QStringLiteral("famount")).toDouble()));
        // Kept whole: the receipt and exactly one filed fee's rows. Not kept: neither, which is
        // acceptable only while no fee is reported committed.
        const bool anyCommitted = std::any_of(fees.begin(), fees.end(), [](const FeeFiled* f) {
            return f->certainty == Certainty::Committed;
        });
        qint64 best = anyCommitted ? std::numeric_limits<qint64>::max() : qint64(actual.size()) + (receipted ? 1 : 0);
        for (const FeeFiled* f : fees) {
            if (f->certainty != Certainty::NotCommitted)
                best = std::min(best, difference(actual, instrumentTexts(*f)) + (receipted ? 0 : 1));
        }
        note(result, best, QStringLiteral("%1/%2: %3 paid rows or receipt differ from the fees filed").arg(key.first, key.second).arg(best));
    }
    return result;
}

// Under the numbering per college and centre, each pair's receipts run on from its first number
// one by one: none twice within the pair, none skipped (a skipped number is one that a receipt
// of another pair or of the counter took). Under the counter, the counter stands at the highest
// receipt it issued or above, so that it never issues one again.
InvariantResult receiptSequences(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("receipt numbers out of their sequence (per college and centre, or the counter)"), 0, {}};
    if (report.univCode == QLatin1String(kUnivCodeByCollegeAndCentre)) {
        for (const DbRow& row : db.query(QLatin1String(kReceiptPairs))) {
            const qint64 count = row.value(QStringLiteral("n")).toLongLong();
            const qint64 distinct = row.value(QStringLiteral("distinctnumbers")).toLongLong();
            const qint64 span = row.value(QStringLiteral("highest")).toLongLong() - row.value(QStringLiteral("lowest")).toLongLong() + 1;
            note(result, (count - distinct) + (span - distinct),
                 QStringLiteral("college %1 at %2: %3 receipts, %4 numbers, %5 to %6")
                     .arg(row.value(QStringLiteral("fcollcode")), row.value(QStringLiteral("fregplace")))
                     .arg(count)
                     .arg(distinct)
                     .arg(row.value(QStringLiteral("lowest")), row.value(QStringLiteral("highest"))));
        }
    } else {
        const DbRow row = db.queryOne(QLatin1String(kCounterBehind));
        const qint64 counter = row.value(QStringLiteral("counter")).toLongLong();
        const qint64 highest = row.value(QStringLiteral("highest")).toLongLong();
        note(result, highest > counter ? 1 : 0,
             QStringLiteral("the counter stands at %1, a receipt holds %2").arg(counter).arg(highest));
    }
    return result;
}

// An admission order is issued only on a paid, standing record, once: no issue mark on a record
// without a receipt or on a cancelled one, no record reported issued for the first time by two
// counters, and every reported issue on its record.
InvariantResult admissionMarks(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("admission orders issued on an unpaid or cancelled record, or twice"), 0, {}};
    {
        const DbRow row = db.queryOne(QLatin1String(kMarkedUnpaid));
        note(result, row.value(QStringLiteral("n")).toLongLong(),
             QStringLiteral("application %1: admission order issued without a receipt").arg(row.value(QStringLiteral("example"))));
    }
    {
        const DbRow row = db.queryOne(QLatin1String(kMarkedCancelled));
        note(result, row.value(QStringLiteral("n")).toLongLong(),
             QStringLiteral("application %1: admission order issued on a cancelled record").arg(row.value(QStringLiteral("example"))));
    }
    QHash<qint64, QString> firstIssued;
    for (const AdmissionFiled& a : report.admissions) {
        if (a.certainty != Certainty::Committed)
            continue;
        const QString who = a.appNo + QLatin1Char('/') + a.testId;
        if (a.firstIssue) {
            if (const auto previous = firstIssued.constFind(a.record); previous != firstIssued.constEnd())
                note(result, 1, QStringLiteral("record %1 of %2 reported issued for the first time twice").arg(a.record).arg(who));
            firstIssued.insert(a.record, who);
        }
        bool found = false;
        db.queryOne(QLatin1String(kMarkOfRecord), {a.record, a.appNo, a.testId}, &found);
        note(result, found ? 0 : 1, QStringLiteral("%1: admission order reported issued on record %2, no mark there").arg(who).arg(a.record));
    }
    return result;
}

// A cancelled seat comes back once. On every row a seat cancellation touched: pending = seats
// less standing records less the seats kept for the session end, allotted less fcanseats =
// standing, and fcanseats counts at least the kept seats (the round may have begun with seats
// counted there). Every cancellation reported committed stands on its record, and no record
// carries a cancellation no administrator sent.
InvariantResult seatsComeBackOnce(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("seats kept or given back other than once, cancellations lost or stray"), 0, {}};
    for (const MatrixRow& m : matrixRows(db)) {
        if (m.kept == 0 && m.returned == 0)
            continue;
        note(result,
             m.pending != m.seats - m.standing - m.kept || m.allotted - m.givenBack != m.standing || m.givenBack < m.kept ? 1 : 0,
             QStringLiteral("%1: %2 seats, %3 standing, %4 kept and %5 given back by cancellations; counts %6 allotted"
                            " %7 pending %8 cancelled")
                 .arg(m.seat).arg(m.seats).arg(m.standing).arg(m.kept).arg(m.returned).arg(m.allotted).arg(m.pending)
                 .arg(m.givenBack));
    }
    const std::vector<const CancelFiled*> kept = cancellationsKept(db, report);
    std::set<std::pair<QString, QString>> filed;
    for (const CancelFiled& c : report.cancellations) {
        filed.insert({c.regCode, c.reason});
        const bool stood = std::find(kept.begin(), kept.end(), &c) != kept.end();
        if (c.certainty == Certainty::Committed && !stood)
            note(result, 1, QStringLiteral("%1/%2: cancellation of record %3 reported, not on the record").arg(c.appNo, c.testId, c.regCode));
    }
    for (const DbRow& row : db.query(QLatin1String(kCancelledRecords))) {
        const QString reason = row.value(QStringLiteral("fcancelremarks"));
        if (operationOfCancel(reason) != 0 && !filed.contains({row.value(QStringLiteral("fregcode")), reason}))
            note(result, 1, QStringLiteral("%1: record %2 cancelled (%3), by no cancellation reported")
                                .arg(row.value(QStringLiteral("fappno")), row.value(QStringLiteral("fregcode")), reason));
    }
    return result;
}

// The allotment and receipt numbers a cancelled record held stay on it and on no other record,
// and the counters that issue them stand at or above them, so that they are never issued again.
InvariantResult cancelledNumbers(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("numbers of cancelled records issued again or lost from them"), 0, {}};
    const DbRow counters = db.queryOne(QLatin1String(kCounters));
    const qint64 allotCounter = counters.value(QStringLiteral("allotno")).toLongLong();
    const qint64 receiptCounter = counters.value(QStringLiteral("recno")).toLongLong();
    const bool receiptsByCounter = report.univCode != QLatin1String(kUnivCodeByCollegeAndCentre);
    for (const CancelFiled* c : cancellationsKept(db, report)) {
        const QString who = c->appNo + QLatin1Char('/') + c->testId;
        const DbRow record = db.queryOne(QLatin1String(kRecordByCode), {c->regCode});
        const qint64 allotNo = record.value(QStringLiteral("fallotno")).toLongLong();
        const QString receiptNo = record.value(QStringLiteral("frecno")).trimmed();
        if (c->allotNo != 0 && allotNo != c->allotNo)
            note(result, 1, QStringLiteral("%1: allotment number %2 no longer on the cancelled record").arg(who).arg(c->allotNo));
        if (!c->receiptNo.isEmpty() && receiptNo != c->receiptNo)
            note(result, 1, QStringLiteral("%1: receipt %2 no longer on the cancelled record").arg(who, c->receiptNo));
        const qint64 number = c->allotNo != 0 ? c->allotNo : allotNo;
        if (number != 0) {
            note(result, db.queryOne(QLatin1String(kAllotNoElsewhere), {number, c->regCode}).value(QStringLiteral("n")).toLongLong(),
                 QStringLiteral("%1: allotment number %2 of the cancelled record on another record").arg(who).arg(number));
            note(result, allotCounter < number ? 1 : 0,
                 QStringLiteral("%1: the allotment counter stands at %2, below cancelled number %3").arg(who).arg(allotCounter).arg(number));
        }
        const QString receipt = c->receiptNo.isEmpty() ? receiptNo : c->receiptNo;
        if (!receipt.isEmpty()) {
            note(result, db.queryOne(QLatin1String(kReceiptNoElsewhere), {receipt, c->regCode}).value(QStringLiteral("n")).toLongLong(),
                 QStringLiteral("%1: receipt %2 of the cancelled record on another record").arg(who, receipt));
            if (receiptsByCounter)
                note(result, receiptCounter < receipt.toLongLong() ? 1 : 0,
                     QStringLiteral("%1: the receipt counter stands at %2, below cancelled receipt %3").arg(who).arg(receiptCounter).arg(receipt));
        }
    }
    return result;
}

// A candidate whose seat was cancelled or who surrendered is suspended, holds no college and
// none of the stage flags.
InvariantResult cancelledSuspended(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("cancelled or surrendered candidates not suspended or still holding a college"), 0, {}};
    std::set<std::pair<QString, QString>> seen;
    for (const CancelFiled* c : cancellationsKept(db, report)) {
        if (!seen.insert({c->appNo, c->testId}).second)
            continue;
        bool found = false;
        const DbRow s = db.queryOne(QLatin1String(kCancelledCandidate), {c->appNo, c->testId}, &found);
        const bool sound = found && isSet(s.value(QStringLiteral("fsuspend"))) && s.value(QStringLiteral("fcollcode")).trimmed().isEmpty()
            && s.value(QStringLiteral("fregister")).trimmed().isEmpty() && s.value(QStringLiteral("fverify")).trimmed().isEmpty()
            && s.value(QStringLiteral("ffeepaid")).trimmed().isEmpty();
        note(result, sound ? 0 : 1,
             QStringLiteral("%1/%2: suspended '%3', college '%4', flags '%5%6%7'")
                 .arg(c->appNo, c->testId, s.value(QStringLiteral("fsuspend")), s.value(QStringLiteral("fcollcode")),
                      s.value(QStringLiteral("fregister")), s.value(QStringLiteral("fverify")), s.value(QStringLiteral("ffeepaid"))));
    }
    return result;
}

const char* lostAnswerWriteName(LostAnswerWrite write)
{
    switch (write) {
    case LostAnswerWrite::Registration:
        return "registration";
    case LostAnswerWrite::Verification:
        return "verification";
    case LostAnswerWrite::Allotment:
        return "allotment";
    case LostAnswerWrite::Fee:
        return "fee";
    case LostAnswerWrite::Admission:
        return "admission order";
    case LostAnswerWrite::Cancel:
        return "cancellation";
    }
    return "write";
}

// Every write whose COMMIT answer was cut must have been reported as the database holds it:
// kept and told so, or not kept and told so (a store that guessed, or ran again blindly and
// met its own write, reports the opposite). A verification that only updated the documents
// leaves no stamp of its own and is not judged here.
InvariantResult lostAnswersReportedTruly(Db& db, const RunReport& report)
{
    InvariantResult result{QStringLiteral("writes whose lost COMMIT answer was reported other than the database holds"), 0, {}};
    for (const LostAnswerFiled& l : report.lostAnswers) {
        QString sql;
        QVariantList params;
        switch (l.write) {
        case LostAnswerWrite::Registration:
            sql = QLatin1String(kLostRegistration);
            params = {l.appNo, l.testId, l.user, l.terminal, l.since};
            break;
        case LostAnswerWrite::Verification:
            if (!l.verified)
                continue;
            sql = QLatin1String(kLostVerification);
            params = {l.appNo, l.testId, l.user, l.terminal, l.since};
            break;
        case LostAnswerWrite::Allotment:
            sql = QLatin1String(kLostAllotment);
            params = {l.appNo, l.testId, l.user, l.terminal, l.since};
            break;
        case LostAnswerWrite::Fee:
            sql = QLatin1String(kLostFee);
            params = {l.appNo, l.testId, instrumentNumber(l.operation, 0)};
            break;
        case LostAnswerWrite::Admission:
            sql = QLatin1String(kLostAdmission);
            params = {l.record, l.user, l.terminal, l.since};
            break;
        case LostAnswerWrite::Cancel:
            sql = QLatin1String(kLostCancel);
            params = {l.regCode, l.reason};
            break;
        }
        const bool held = db.queryOne(sql, params).value(QStringLiteral("n")).toLongLong() > 0;
        note(result, held == l.reportedKept ? 0 : 1,
             QStringLiteral("%1 %2 of %3/%4: reported %5, %6 in the database")
                 .arg(QLatin1String(lostAnswerWriteName(l.write)))
                 .arg(l.operation)
                 .arg(l.appNo, l.testId, l.reportedKept ? QStringLiteral("kept") : QStringLiteral("not kept"),
                      held ? QStringLiteral("present") : QStringLiteral("absent")));
    }
    return result;
}

struct Invariant {
    InvariantResult (*check)(Db& db, const RunReport& report);
};

// Every invariant, in the order they are reported; a stage adds its own at the end.
constexpr std::array kInvariants = {
    Invariant{&twoStandingRecords}, Invariant{&queueNumbers},    Invariant{&stageFlags},      Invariant{&instrumentRows},
    Invariant{&documentRows},       Invariant{&pendingBelowZero}, Invariant{&overfullRows},    Invariant{&allotmentNumbers},
    Invariant{&twoStandingSeats},   Invariant{&seatCounts},       Invariant{&lockErrorsShown}, Invariant{&otherErrorsShown},
    Invariant{&receiptNumbers},     Invariant{&receiptAmounts},   Invariant{&feePaidFlags},    Invariant{&feeRowsKept},
    Invariant{&receiptSequences},   Invariant{&seatsComeBackOnce}, Invariant{&cancelledNumbers}, Invariant{&cancelledSuspended},
    Invariant{&admissionMarks},     Invariant{&lostAnswersReportedTruly},
};

} // namespace

QString instrumentNumber(qint64 operation, int index)
{
    return QStringLiteral("L%1-%2").arg(operation).arg(index);
}

QString documentRemark(qint64 operation)
{
    return QStringLiteral("L%1").arg(operation);
}

double verificationMark(qint64 operation)
{
    return double(operation) / kMarkScale;
}

qint64 operationOfInstrument(const QString& number)
{
    const QString text = number.trimmed();
    if (!text.startsWith(QLatin1Char('L')))
        return 0;
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return 0;
    return text.mid(1, dash - 1).toLongLong();
}

qint64 operationOfDocument(const QString& remarks)
{
    const QString text = remarks.trimmed();
    if (!text.startsWith(QLatin1Char('L')))
        return 0;
    return text.mid(1).toLongLong();
}

qint64 operationOfMark(const QString& stored)
{
    if (stored.trimmed().isEmpty())
        return 0;
    return std::llround(stored.toDouble() * kMarkScale);
}

QString cancelReason(qint64 operation, bool keepSeat)
{
    return QStringLiteral("L%1 %2").arg(operation).arg(QLatin1String(keepSeat ? kKeptMark : kGivenBackMark));
}

qint64 operationOfCancel(const QString& reason)
{
    const QStringList parts = reason.trimmed().split(QLatin1Char(' '));
    if (parts.size() != 2 || !parts[0].startsWith(QLatin1Char('L'))
        || (parts[1] != QLatin1String(kKeptMark) && parts[1] != QLatin1String(kGivenBackMark)))
        return 0;
    return parts[0].mid(1).toLongLong();
}

bool seatKeptByReason(const QString& reason)
{
    return operationOfCancel(reason) != 0 && reason.trimmed().endsWith(QLatin1String(kKeptMark));
}

qint64 totalViolations(const std::vector<InvariantResult>& results)
{
    qint64 total = 0;
    for (const InvariantResult& r : results)
        total += r.violations;
    return total;
}

qint64 unfinishedChecks(const std::vector<InvariantResult>& results)
{
    return qint64(std::count_if(results.begin(), results.end(), [](const InvariantResult& r) { return !r.finished; }));
}

std::vector<InvariantResult> checkInvariants(Db& db, const RunReport& report)
{
    constexpr int kStatementTimedOut = 1969;
    std::vector<InvariantResult> results;
    for (size_t i = 0; i < kInvariants.size(); ++i) {
        try {
            results.push_back(kInvariants[i].check(db, report));
        } catch (const DbError& error) {
            // A statement the server ended at the session's time bound, or one whose answer
            // never came: the invariant is not known, and the next ones go on, on a new
            // connection if this one was lost.
            if (error.nativeError() != kStatementTimedOut && !error.isConnectionLost())
                throw;
            InvariantResult unfinished{QStringLiteral("invariant %1 of %2").arg(i + 1).arg(kInvariants.size()), 0,
                                       {QStringLiteral("did not finish: %1 [%2]").arg(error.text(), error.statement().left(100))}};
            unfinished.finished = false;
            results.push_back(std::move(unfinished));
            if (error.isConnectionLost())
                db.reopen();
        }
    }
    return results;
}

AllotmentFloor allotmentFloor(qint64 operations, int percent, qint64 seatsOpen, qint64 candidatesToSeat)
{
    // Rounded up: a share is met only by as many allotments as it names.
    const qint64 byShare = (operations * percent + 99) / 100;
    const qint64 couldSeat = std::max<qint64>(0, std::min(seatsOpen, candidatesToSeat));
    const qint64 byRound = couldSeat / 2;
    if (byRound < byShare)
        return {byRound, true};
    return {byShare, false};
}

SeatingAtStart seatingAtStart(Db& db, const QString& programme)
{
    SeatingAtStart s;
    s.seatsOpen = db.queryOne(QStringLiteral("select ifnull(sum(greatest(ifnull(fpendseats,0),0)),0) as n from seatmatrix where fmainsub = ?"),
                              {programme})
                      .value(QStringLiteral("n"))
                      .toLongLong();
    s.waiting = db.queryOne(QStringLiteral("select count(*) as n from seatallot where fallotsub = ?"), {programme})
                    .value(QStringLiteral("n"))
                    .toLongLong();
    return s;
}

} // namespace counsel::load
