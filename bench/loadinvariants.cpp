#include "loadinvariants.h"

#include "common/db.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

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

// Every fee a terminal filed and every candidate the run took up: no receipt number twice, each
// reported number on the candidate's record, each receipt's paid rows summing to its amount, the
// fee-paid flag set exactly when a standing record holds a receipt, and the paid rows and the
// receipt those of one fee whole (a fee whose commit went unanswered kept whole or not at all).
void checkFees(Db& db, const RunReport& report, InvariantResult& receipts, InvariantResult& amounts,
               InvariantResult& flags, InvariantResult& rowsKept)
{
    {
        const DbRow row = db.queryOne(QLatin1String(kReceiptNoTwice));
        note(receipts, row.value(QStringLiteral("extra")).toLongLong(),
             QStringLiteral("receipt number %1 on two records").arg(row.value(QStringLiteral("example"))));
    }
    std::map<std::pair<QString, QString>, std::vector<const FeeFiled*>> byCandidate;
    for (const CandidateKey& key : report.candidates)
        byCandidate[{key.appNo, key.testId}];
    QHash<QString, QString> issued;
    for (const FeeFiled& f : report.fees) {
        byCandidate[{f.appNo, f.testId}].push_back(&f);
        if (f.certainty != Certainty::Committed)
            continue;
        const QString who = f.appNo + QLatin1Char('/') + f.testId;
        if (const auto previous = issued.constFind(f.receiptNo); previous != issued.constEnd())
            note(receipts, 1, QStringLiteral("receipt %1 reported for %2 and %3").arg(f.receiptNo, *previous, who));
        issued.insert(f.receiptNo, who);
        bool found = false;
        db.queryOne(QLatin1String(kReceiptOfCandidate), {f.appNo, f.testId, f.receiptNo}, &found);
        note(receipts, found ? 0 : 1, QStringLiteral("%1: receipt %2 reported, not on his record").arg(who, f.receiptNo));
    }

    for (const auto& [key, fees] : byCandidate) {
        const QVariantList id{key.first, key.second};
        const QString who = key.first + QLatin1Char('/') + key.second;
        bool receipted = false;
        for (const DbRow& row : db.query(QLatin1String(kCandidateReceipts), id)) {
            receipted = receipted || row.isNull(QStringLiteral("fcanceldate"));
            const qint64 amount = std::llround(row.value(QStringLiteral("amount")).toDouble());
            const qint64 paid = std::llround(row.value(QStringLiteral("paid")).toDouble());
            note(amounts, amount != paid ? 1 : 0,
                 QStringLiteral("%1: receipt %2 of %3, paid instruments %4")
                     .arg(who, row.value(QStringLiteral("frecno")))
                     .arg(amount)
                     .arg(paid));
        }
        const bool flagged = isSet(db.queryOne(QLatin1String(kFeePaidFlag), id).value(QStringLiteral("ffeepaid")));
        note(flags, flagged != receipted ? 1 : 0,
             QStringLiteral("%1: fee-paid flag %2, %3 receipt on a standing record")
                 .arg(who, flagged ? QStringLiteral("set") : QStringLiteral("clear"),
                      receipted ? QStringLiteral("a") : QStringLiteral("no")));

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
        for (const FeeFiled* f : fees)
            best = std::min(best, difference(actual, instrumentTexts(*f)) + (receipted ? 0 : 1));
        note(rowsKept, best, QStringLiteral("%1: %2 paid rows or receipt differ from the fees filed").arg(who).arg(best));
    }
}

struct CandidateWrites {
    std::vector<const RegistrationFiled*> registrations;
    std::vector<const VerificationFiled*> verifications;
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

qint64 totalViolations(const std::vector<InvariantResult>& results)
{
    qint64 total = 0;
    for (const InvariantResult& r : results)
        total += r.violations;
    return total;
}

std::vector<InvariantResult> checkInvariants(Db& db, const RunReport& report)
{
    InvariantResult standing{QStringLiteral("candidates with two standing records in a round"), 0, {}};
    InvariantResult queue{QStringLiteral("queue numbers issued twice or not on the candidate's record"), 0, {}};
    InvariantResult halfWritten{QStringLiteral("stage flags that disagree with the counselling record"), 0, {}};
    InvariantResult instruments{QStringLiteral("instrument rows lost or doubled"), 0, {}};
    InvariantResult documents{QStringLiteral("document rows lost or doubled"), 0, {}};
    InvariantResult belowZero{QStringLiteral("seat-matrix rows below zero pending"), 0, {}};
    InvariantResult overfull{QStringLiteral("seat-matrix rows with more standing allotments than seats plus seats given back"), 0, {}};
    InvariantResult allotNumbers{QStringLiteral("allotment numbers used twice or not on the candidate's record"), 0, {}};
    InvariantResult twoSeats{QStringLiteral("candidates holding two standing seats in a round"), 0, {}};
    InvariantResult seatCounts{QStringLiteral("allotted records and seats taken that disagree"), 0, {}};
    InvariantResult lockErrors{QStringLiteral("deadlocks or lock waits shown to an operator"), 0, {}};
    InvariantResult otherErrors{QStringLiteral("other errors shown to an operator"), 0, {}};
    InvariantResult receipts{QStringLiteral("receipt numbers issued twice or not on the candidate's record"), 0, {}};
    InvariantResult receiptAmounts{QStringLiteral("receipts whose paid instruments do not sum to the receipt amount"), 0, {}};
    InvariantResult feeFlags{QStringLiteral("fee-paid flags that disagree with the receipts"), 0, {}};
    InvariantResult feeRows{QStringLiteral("fees kept in part: paid instrument rows or receipt lost, doubled or stray"), 0, {}};

    {
        const DbRow row = db.queryOne(QLatin1String(kTwoStandingRecords));
        note(standing, row.value(QStringLiteral("extra")).toLongLong(),
             QStringLiteral("e.g. application %1").arg(row.value(QStringLiteral("example"))));
    }

    std::map<int, CandidateWrites> writes;
    for (const RegistrationFiled& r : report.registrations)
        writes[r.candidate].registrations.push_back(&r);
    for (const VerificationFiled& v : report.verifications)
        writes[v.candidate].verifications.push_back(&v);

    QHash<qulonglong, int> issued;
    for (const RegistrationFiled& r : report.registrations) {
        if (r.certainty != Certainty::Committed)
            continue;
        if (const auto previous = issued.constFind(r.queueNumber); previous != issued.constEnd())
            note(queue, 1, QStringLiteral("queue number %1 reported for candidates %2 and %3")
                               .arg(r.queueNumber)
                               .arg(keyText(report.candidates[size_t(*previous)]), keyText(report.candidates[size_t(r.candidate)])));
        issued.insert(r.queueNumber, r.candidate);
    }

    // Every candidate the run was given was untouched before it, so even one that no terminal
    // reports writing is checked: it must have no rows at all.
    for (size_t index = 0; index < report.candidates.size(); ++index) {
        const CandidateWrites& w = writes[int(index)];
        const CandidateKey& key = report.candidates[index];
        const QVariantList id{key.appNo, key.testId};
        const QString who = keyText(key);

        const DbRow student = db.queryOne(QLatin1String(kCandidateRow), id);
        std::set<qulonglong> records;
        int standingRecords = 0;
        bool standingVerified = false;
        for (const DbRow& row : db.query(QLatin1String(kCandidateRecords), id)) {
            if (row.value(QStringLiteral("fcountype")) != report.counType)
                continue;
            records.insert(row.value(QStringLiteral("fregcode")).toULongLong());
            if (row.isNull(QStringLiteral("fcanceldate"))) {
                ++standingRecords;
                standingVerified = standingVerified || !row.isNull(QStringLiteral("fverifydate"));
            }
        }

        for (const RegistrationFiled* r : w.registrations) {
            if (r->certainty == Certainty::Committed && !records.contains(r->queueNumber))
                note(queue, 1, QStringLiteral("%1: queue number %2 reported, no such record").arg(who).arg(r->queueNumber));
        }

        const bool registered = isSet(student.value(QStringLiteral("fregister")));
        const bool verified = isSet(student.value(QStringLiteral("fverify")));
        if (registered != (standingRecords > 0))
            note(halfWritten, 1, QStringLiteral("%1: registered flag %2, %3 standing records")
                                     .arg(who, registered ? QStringLiteral("set") : QStringLiteral("clear"))
                                     .arg(standingRecords));
        if (standingRecords > 0 && verified != standingVerified)
            note(halfWritten, 1, QStringLiteral("%1: verified flag %2, record %3")
                                     .arg(who, verified ? QStringLiteral("set") : QStringLiteral("clear"),
                                          standingVerified ? QStringLiteral("stamped") : QStringLiteral("unstamped")));
        const bool verifiedCommitted = std::any_of(w.verifications.begin(), w.verifications.end(), [](const auto* v) {
            return v->certainty == Certainty::Committed && v->verified;
        });
        if (verifiedCommitted && !verified)
            note(halfWritten, 1, QStringLiteral("%1: a committed verification is not on the candidate").arg(who));

        // A collected fee rewrites the record's instruments as paid; they are checked against
        // the fee below instead.
        bool receipted = false;
        for (const DbRow& row : db.query(QLatin1String(kCandidateReceipts), id))
            receipted = receipted || row.isNull(QStringLiteral("fcanceldate"));

        // Instruments: the rows must be exactly those of the latest committed registration
        // (the highest queue number), under its record, or those of one whose commit went
        // unanswered.
        {
            struct Row {
                QString text;
                qulonglong record;
            };
            std::vector<Row> rows;
            for (const DbRow& row : db.query(QLatin1String(kCandidateInstruments), id))
                rows.push_back({instrumentText(row.value(QStringLiteral("fddtype")), row.value(QStringLiteral("fddno")),
                                               std::llround(row.value(QStringLiteral("famount")).toDouble())),
                                row.value(QStringLiteral("fregcode")).toULongLong()});
            std::vector<const RegistrationFiled*> acceptable;
            const RegistrationFiled* latest = nullptr;
            for (const RegistrationFiled* r : w.registrations) {
                if (r->certainty == Certainty::Unknown)
                    acceptable.push_back(r);
                else if (!latest || r->queueNumber > latest->queueNumber)
                    latest = r;
            }
            if (latest)
                acceptable.push_back(latest);
            if (receipted) {
                rows.clear();
                acceptable.clear();
            }
            qint64 best = acceptable.empty() ? qint64(rows.size()) : std::numeric_limits<qint64>::max();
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
            note(instruments, best, QStringLiteral("%1: %2 instrument rows differ from the last registration").arg(who).arg(best));
        }

        // Documents: the candidate row names the verification that wrote it last (in the same
        // transaction as the documents); the rows must be exactly that verification's.
        {
            QStringList actual;
            for (const DbRow& row : db.query(QLatin1String(kCandidateDocuments), id))
                actual << documentText(row.value(QStringLiteral("fdoccode")), row.value(QStringLiteral("fstatus")),
                                       row.value(QStringLiteral("fdocremarks")));
            const qint64 last = operationOfMark(student.value(QStringLiteral("fjeeper")));
            const VerificationFiled* named = nullptr;
            for (const VerificationFiled* v : w.verifications) {
                if (v->operation == last)
                    named = v;
            }
            const bool anyCommitted = std::any_of(w.verifications.begin(), w.verifications.end(), [](const auto* v) {
                return v->certainty == Certainty::Committed;
            });
            qint64 lost = 0;
            if (named) {
                lost = difference(actual, documentTexts(*named));
            } else if (last == 0 && !anyCommitted) {
                // Nothing filed, or only writes whose commit went unanswered and was not kept.
                lost = actual.size();
            } else {
                // The candidate row carries no verification that a terminal sent, or none at
                // all after one was committed.
                lost = 1 + actual.size();
            }
            note(documents, lost, QStringLiteral("%1: %2 document rows differ from verification %3").arg(who).arg(lost).arg(last));
        }
    }

    checkFees(db, report, receipts, receiptAmounts, feeFlags, feeRows);

    for (const DbRow& row : db.query(QLatin1String(kMatrixRows))) {
        const QString seat = row.value(QStringLiteral("seat"));
        const qint64 seats = row.value(QStringLiteral("seats")).toLongLong();
        const qint64 allotted = row.value(QStringLiteral("allotted")).toLongLong();
        const qint64 pending = row.value(QStringLiteral("pending")).toLongLong();
        const qint64 givenBack = row.value(QStringLiteral("givenback")).toLongLong();
        const qint64 standingSeats = row.value(QStringLiteral("standing")).toLongLong();
        note(belowZero, pending < 0 ? 1 : 0, QStringLiteral("%1: %2 pending").arg(seat).arg(pending));
        note(overfull, standingSeats > seats + givenBack ? 1 : 0,
             QStringLiteral("%1: %2 standing, %3 seats, %4 given back").arg(seat).arg(standingSeats).arg(seats).arg(givenBack));
        note(seatCounts, allotted - givenBack != standingSeats || pending != seats - standingSeats ? 1 : 0,
             QStringLiteral("%1: %2 standing records, counts %3 seats %4 allotted %5 pending %6 given back")
                 .arg(seat).arg(standingSeats).arg(seats).arg(allotted).arg(pending).arg(givenBack));
    }
    for (const char* sql : {kRecordsWithoutRow, kCollegeWithoutRecord, kRecordWithoutCollege}) {
        const DbRow row = db.queryOne(QLatin1String(sql));
        note(seatCounts, row.value(QStringLiteral("n")).toLongLong(),
             QStringLiteral("e.g. application %1: allotted record and candidate's college or seat row disagree")
                 .arg(row.value(QStringLiteral("example"))));
    }
    {
        const DbRow row = db.queryOne(QLatin1String(kTwoStandingSeats));
        note(twoSeats, row.value(QStringLiteral("extra")).toLongLong(),
             QStringLiteral("e.g. application %1").arg(row.value(QStringLiteral("example"))));
    }
    {
        const DbRow row = db.queryOne(QLatin1String(kAllotNoTwice));
        note(allotNumbers, row.value(QStringLiteral("extra")).toLongLong(),
             QStringLiteral("allotment number %1 on two records").arg(row.value(QStringLiteral("example"))));
    }
    QHash<qint64, QString> allotted;
    for (const AllotmentFiled& a : report.allotments) {
        if (a.certainty != Certainty::Committed)
            continue;
        const QString who = a.appNo + QLatin1Char('/') + a.testId;
        if (const auto previous = allotted.constFind(a.allotNo); previous != allotted.constEnd())
            note(allotNumbers, 1, QStringLiteral("allotment number %1 reported for %2 and %3").arg(a.allotNo).arg(*previous, who));
        allotted.insert(a.allotNo, who);
        bool found = false;
        db.queryOne(QLatin1String(kAllotNoOfCandidate), {a.appNo, a.testId, a.allotNo}, &found);
        note(allotNumbers, found ? 0 : 1, QStringLiteral("%1: allotment number %2 reported, not on his record").arg(who).arg(a.allotNo));
    }

    note(lockErrors, report.errors.deadlocks + report.errors.lockWaits,
         QStringLiteral("%1 deadlocks, %2 lock waits").arg(report.errors.deadlocks).arg(report.errors.lockWaits));
    note(otherErrors, report.errors.other + report.errors.unexpectedNetwork,
         QStringLiteral("%1 lost connections outside a disruption, %2 others")
             .arg(report.errors.unexpectedNetwork)
             .arg(report.errors.other));
    lockErrors.examples += report.errors.lockExamples.mid(0, kExamples - lockErrors.examples.size());
    otherErrors.examples += report.errors.otherExamples.mid(0, kExamples - otherErrors.examples.size());

    return {standing,   queue,      halfWritten, instruments, documents, belowZero,
            overfull,   allotNumbers, twoSeats,  seatCounts,  lockErrors, otherErrors,
            receipts,   receiptAmounts, feeFlags, feeRows};
}

} // namespace counsel::load
