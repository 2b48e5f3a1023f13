// The load program's check must find each kind of damage it exists to find: a round is seeded
// as a clean run would leave it, then one thing is broken at a time.

#include "loadinvariants.h"

#include "support/testdatabase.h"

#include <QDir>
#include <QProcess>

#include <array>
#include <functional>

namespace counsel::load {
namespace {

using test::DatabaseSuite;

// The order of these names is the order in which checkInvariants returns its results. Every test
// indexes both the results and the expected counts by these names. kInvariants is the number of
// names before it (22), and each test first asserts that the result count equals it. An expected
// list shorter than 22 leaves the remaining counts at zero, because std::array value-initialises
// the elements not given.
enum Invariant {
    Standing,
    Queue,
    Flags,
    Instruments,
    Documents,
    BelowZero,
    Overfull,
    AllotNumbers,
    TwoSeats,
    SeatCounts,
    LockErrors,
    OtherErrors,
    Receipts,
    ReceiptAmounts,
    FeeFlags,
    FeeRows,
    ReceiptSequences,
    SeatsBack,
    CancelledNumbers,
    CancelledSuspended,
    AdmissionMarks,
    LostAnswers,
    kInvariants
};

// These are operation numbers written into the seeded rows through instrumentNumber,
// documentRemark, verificationMark and cancelReason. The LoadMarks tests below show that the check
// can read each operation back from the row. That lets it compare a row's operation with the
// operations the report filed. The second candidate's registration (21) and the third candidate's
// allotment (32) use literal numbers instead of these names.
constexpr qint64 kRegistration = 11;
constexpr qint64 kVerification = 12;
constexpr qint64 kAllotment = 13;
constexpr qint64 kPaidRegistration = 31;
constexpr qint64 kFee = 33;
constexpr qint64 kLaterFee = 42;
constexpr qint64 kAdmission = 34;
constexpr qint64 kCancel = 51;
constexpr qint64 kPaidCancel = 52;
constexpr qint64 kSurrender = 53;

// What one load run reported for three candidates: the first registered with two instruments,
// verified with two documents and seated under allotment number 1 (one of the row's two
// seats), the second registered only, the third seated (registered and verified before the
// run) and his fee of 6000 collected under receipt 00001 with the draft of his registration
// and a cheque added at the fee desk, and his admission order issued.
AdmissionFiled admission(Certainty certainty, bool firstIssue, qint64 record = 10)
{
    // Record 10 is the third candidate's seatallot row, which SetUp seeds with its order already
    // issued. Passing another record, such as 1, points a reported issue at another candidate's
    // record. firstIssue separates a first issue from a reprint: only a second committed first
    // issue of the same record counts, while a reprint or an unanswered first issue does not.
    return {QStringLiteral("100003"), QStringLiteral("KE260000003"), record, kAdmission, certainty, firstIssue};
}

// The report matches SetUp's rows one for one, so checkInvariants finds nothing until a case
// damages one side. Any row changed in SetUp needs the matching entry changed here, and the
// reverse, or the clean case stops being clean.
RunReport cleanReport()
{
    RunReport report;
    // Only records of this counselling type are judged. The cases that add a standing TFW record
    // beside the GEN one expect no violation.
    report.counType = QStringLiteral("GEN");
    // Registrations and verifications refer to candidates by their index in this list (0 is
    // 100001, 1 is 100002, and 3 is the candidate addUntouchedCandidate appends). Allotments, fees
    // and admissions name candidates by application and exam number instead.
    report.candidates = {{QStringLiteral("100001"), QStringLiteral("KE260000001"), QStringLiteral("1")},
                         {QStringLiteral("100002"), QStringLiteral("KE260000002"), QStringLiteral("2")},
                         {QStringLiteral("100003"), QStringLiteral("KE260000003"), QStringLiteral("3")}};
    // Each entry holds the candidate index, operation, certainty, queue number and instruments.
    // Queue numbers 1 and 2 are the fregcode values SetUp gives the two records. The instruments
    // (1000 + 2000 for the first candidate, 3000 for the second) are exactly the unpaid studfee
    // rows SetUp inserts under those fregcodes.
    report.registrations = {
        {0, kRegistration, Certainty::Committed, 1,
         {{QStringLiteral("D"), instrumentNumber(kRegistration, 0), 1000},
          {QStringLiteral("U"), instrumentNumber(kRegistration, 1), 2000}}},
        {1, 21, Certainty::Committed, 2, {{QStringLiteral("Q"), instrumentNumber(21, 0), 3000}}},
    };
    // This is the first candidate's committed verification by operation 12, with its two
    // documents. SetUp stores verificationMark(12) in his fjeeper column and the same two studdoc
    // rows. The candidate row therefore names this verification, and the rows agree with what it
    // filed.
    report.verifications = {{0, kVerification, Certainty::Committed, true,
                             {{QStringLiteral("D01"), QStringLiteral("Y"), documentRemark(kVerification)},
                              {QStringLiteral("D02"), QStringLiteral("N"), documentRemark(kVerification)}}}};
    // Allotment numbers 1 and 10 equal the fallotno that SetUp stores on records 1 and 10. The
    // third candidate's allotment was filed by operation 32, which is not otherwise named in this
    // file.
    report.allotments = {{QStringLiteral("100001"), QStringLiteral("KE260000001"), kAllotment, Certainty::Committed, 1},
                         {QStringLiteral("100003"), QStringLiteral("KE260000003"), 32, Certainty::Committed, 10}};
    // Receipt 00001 comes to 6000: the 4000 draft kept from the paid registration (operation 31)
    // plus the 2000 cheque the fee operation 33 added. SetUp stores 6000 as frecamount and seeds
    // both rows with fpaid 'T', so the receipt amount and the paid rows agree.
    report.fees = {{QStringLiteral("100003"), QStringLiteral("KE260000003"), kFee, Certainty::Committed, QStringLiteral("00001"),
                    {{QStringLiteral("D"), instrumentNumber(kPaidRegistration, 0), 4000},
                     {QStringLiteral("Q"), instrumentNumber(kFee, 0), 2000}}}};
    // This is the single committed first issue of record 10, matching the order date SetUp puts on
    // that record.
    report.admissions = {admission(Certainty::Committed, true)};
    return report;
}

// The fixture's SetUp seeds the clean round. The case loop calls SetUp again before every damage,
// so each case starts from the same rows. The helpers are static and write through db(). That lets
// the case lambdas call them even though the lambdas capture nothing.
class LoadInvariants : public DatabaseSuite {
protected:
    void SetUp() override
    {
        // Empties the tables, so rows left by the previous case in the loop cannot reach the next
        // one.
        database().truncateAll();
        // The receipt counter stands at the last receipt the run issued.
        exec("insert into control(fsubcode, fcountype, frecno) values ('BTECH', 'GEN', 1)");
        // One case takes the unique index away to store a receipt number twice.
        exec("create unique index if not exists seatallot_recno on seatallot(frecno)");
        // The first candidate is registered and verified, and his fjeeper holds the mark of
        // verification 12. The second is registered only, with no verify flag and no mark.
        exec("insert into student(app_no, fexamregno, frank, fsubcode, fregister, fverify, fjeeper) values"
             " ('100001', 'KE260000001', 1, 'BTECH', 'T', 'T', ?), ('100002', 'KE260000002', 2, 'BTECH', 'T', null, null)",
             {verificationMark(kVerification)});
        // fregcode 1 and 2 are the queue numbers the report files. The second record has no verify
        // date because only the first candidate was verified.
        exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate, fverifydate) values"
             " (1, '100001', 'KE260000001', 'BTECH', 'GEN', now(), now()),"
             " (2, '100002', 'KE260000002', 'BTECH', 'GEN', now(), null)");
        // The first record's seat columns match the key of the C001 seatmatrix row column by
        // column, and its allotment number 1 matches the report. A change to any one of these
        // columns moves the record off its matrix row.
        exec("update seatallot set fcollcode = 'C001', fsubcode = 'CS', fquota = 'GEN', fcatcode = 'GM', freserve = 'G',"
             " fshift = '1st Shift', fallotno = 1, fallotdate = now() where fregcode = 1");
        // The candidate's college has to agree with his allotted record. The cases that clear it,
        // or give a college to a candidate without an allotted record, count under SeatCounts.
        exec("update student set fcollcode = 'C001' where app_no = '100001'");
        // C001 has 2 seats: 1 allotted (record 1), 1 pending, none given back. C002 has 1 seat,
        // nothing allotted and 1 pending. Its cancelled count is left null, and the clean case
        // expects no violation with that null.
        exec("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, ftotseats,"
             " fallotseats, fpendseats, fcanseats) values ('BTECH', 'C001', 'CS', 'GEN', 'GM', 'G', '1st Shift', 2, 1, 1, 0),"
             " ('BTECH', 'C002', 'CS', 'GEN', 'GM', 'G', '1st Shift', 1, 0, 1, null)");
        // These are the registration instruments, unpaid. Their numbers carry operations 11 and
        // 21, so each row leads back to the registration that filed it.
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, famount) values"
             " (1, '100001', 'KE260000001', 'D', ?, '2026-06-01', 1000),"
             " (1, '100001', 'KE260000001', 'U', ?, '2026-06-01', 2000),"
             " (2, '100002', 'KE260000002', 'Q', ?, '2026-06-01', 3000)",
             {instrumentNumber(kRegistration, 0), instrumentNumber(kRegistration, 1), instrumentNumber(21, 0)});
        // These are the two document rows of verification 12. Each remark carries that operation,
        // and the expected example text in the next test shows it as L12.
        exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus, fdocremarks) values"
             " ('100001', 'KE260000001', 'D01', 'Y', ?), ('100001', 'KE260000001', 'D02', 'N', ?)",
             {documentRemark(kVerification), documentRemark(kVerification)});

        // The third candidate is already registered, verified, seated at C003 and fee-paid before
        // the run. The report files no registration or verification for him, only his allotment,
        // fee and admission.
        exec("insert into student(app_no, fexamregno, frank, fsubcode, fregister, fverify, fcollcode, ffeepaid)"
             " values ('100003', 'KE260000003', 3, 'BTECH', 'T', 'T', 'C003', 'T')");
        // Record 10 carries allotment number 10 and receipt 00001 of 6000, with nothing refunded.
        // The record has both a registration date and a verify date, as a candidate seated before
        // the run would.
        exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate, fverifydate, fcollcode,"
             " fsubcode, fquota, fcatcode, freserve, fshift, fallotno, fallotdate, frecno, frecdate, frecamount, frefamount)"
             " values (10, '100003', 'KE260000003', 'BTECH', 'GEN', now(), now(), 'C003', 'CS', 'GEN', 'GM', 'G',"
             " '1st Shift', 10, now(), '00001', now(), 6000, 0)");
        // C003 has a single seat, held by record 10, so nothing is pending there.
        exec("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, ftotseats,"
             " fallotseats, fpendseats, fcanseats) values ('BTECH', 'C003', 'CS', 'GEN', 'GM', 'G', '1st Shift', 1, 1, 0, 0)");
        // The two paid rows add up to 4000 + 2000 = 6000, the receipt amount. The draft keeps its
        // registration operation 31, while the cheque carries the fee operation 33.
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, famount, fpaid) values"
             " (10, '100003', 'KE260000003', 'D', ?, '2026-06-01', 4000, 'T'),"
             " (10, '100003', 'KE260000003', 'Q', ?, '2026-06-03', 2000, 'T')",
             {instrumentNumber(kPaidRegistration, 0), instrumentNumber(kFee, 0)});
        // Marks record 10's order as issued, which matches the committed first issue in the
        // report.
        exec("update seatallot set fadmorddate = now(), fadmorduser = 'OPER', fadmordterm = 'T1' where fregcode = 10");
    }

    // A later fee of 5000 for the second candidate: his registration's cheque and a draft.
    static FeeFiled laterFee(Certainty certainty, const QString& receiptNo = {})
    {
        // Adds the second candidate's registration cheque (operation 21, 3000) to a new draft from
        // operation 42 (2000), which makes 5000. The receipt number is empty unless a case passes
        // one.
        return {QStringLiteral("100002"), QStringLiteral("KE260000002"), kLaterFee, certainty, receiptNo,
                {{QStringLiteral("Q"), instrumentNumber(21, 0), 3000}, {QStringLiteral("D"), instrumentNumber(kLaterFee, 0), 2000}}};
    }
    // Writes onto record 2 what a kept fee leaves: the receipt number, date and amount, no refund,
    // and the candidate's fee-paid flag. The instrument rows are left to keepLaterFeeRows, so a
    // case can keep the receipt without its instruments, or the reverse.
    static void keepReceipt(const char* receiptNo, int amount)
    {
        exec("update seatallot set frecno = ?, frecdate = now(), frecamount = ?, frefamount = 0 where fregcode = 2",
             {QLatin1String(receiptNo), amount});
        exec("update student set ffeepaid = 'T' where app_no = '100002'");
        // The fee that issued it moved the counter in the same transaction.
        exec("update control set frecno = greatest(ifnull(frecno, 0), ?)", {QString::fromLatin1(receiptNo).toLongLong()});
    }
    // The second candidate's later fee kept whole, its receipt at the given college.
    static void keepLaterFeeAt(const char* college, const char* receiptNo)
    {
        // Writes the receipt first and the paid rows second. The record's college moves last, so
        // the receipt lands at the named college, which the receipt-numbering cases need.
        keepReceipt(receiptNo, 5000);
        keepLaterFeeRows();
        exec("update seatallot set fcollcode = ? where fregcode = 2", {QLatin1String(college)});
    }
    static void keepLaterFeeRows()
    {
        // Marks the registration cheque (3000) paid and adds the fee's 2000 draft. Record 2's paid
        // rows then add up to the 5000 that keepReceipt writes, so the receipt amount agrees.
        exec("update studfee set fpaid = 'T' where fappno = '100002'");
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, famount, fpaid)"
             " values (2, '100002', 'KE260000002', 'D', ?, '2026-06-03', 2000, 'T')",
             {instrumentNumber(kLaterFee, 0)});
    }

    // An administrator's cancellation as the cancellation form writes it: the record stamped
    // with the reason, the candidate suspended and cleared, the seat given back or kept.
    static CancelFiled firstSeatCancel(bool keep, Certainty certainty = Certainty::Committed)
    {
        // The reason comes from cancelReason(51, keep). The CancellationReason test shows that
        // operationOfCancel and seatKeptByReason read the operation and the keep choice back from
        // it. The entry also names record "1", allotment number 1 and no receipt.
        return {QStringLiteral("100001"), QStringLiteral("KE260000001"), QStringLiteral("1"), kCancel, certainty, true, keep,
                cancelReason(kCancel, keep), 1, QString()};
    }
    static void cancelRecord(const char* regCode, const char* appNo, const QString& reason)
    {
        // Stamps the record with a cancel date, a user and the reason. The reason is what ties the
        // record to the cancellation that filed it.
        exec("update seatallot set fcanceldate = now(), fcanceluser = 'ADMIN', fcancelremarks = ? where fregcode = ?",
             {reason, QLatin1String(regCode)});
        // Clears the candidate's college and flags and suspends him. CancelledSuspended counts a
        // cancelled candidate who is left unsuspended or still holds his college.
        exec("update student set fcollcode = null, fregister = null, fverify = null, ffeepaid = null, fsuspend = 'T'"
             " where app_no = ?",
             {QLatin1String(appNo)});
        // The allotment counter stands at the last number issued (the third candidate's).
        exec("update control set fallotno = 10");
    }
    // A kept seat stays allotted on C001 and is counted once as cancelled. A seat given back
    // returns to pending, so the row reads 0 allotted and 2 pending out of 2.
    static void cancelFirstSeat(bool keep)
    {
        cancelRecord("1", "100001", cancelReason(kCancel, keep));
        if (keep)
            exec("update seatmatrix set fcanseats = 1 where fcollcode = 'C001'");
        else
            exec("update seatmatrix set fallotseats = 0, fpendseats = 2 where fcollcode = 'C001'");
    }
    // The third candidate's paid seat cancelled and given back: his receipt stays on the record.
    static CancelFiled paidSeatCancel()
    {
        // Record 10, with allotment number 10 and receipt 00001, is cancelled and its seat given
        // back, because keep is false.
        return {QStringLiteral("100003"), QStringLiteral("KE260000003"), QStringLiteral("10"), kPaidCancel,
                Certainty::Committed, true, false, cancelReason(kPaidCancel, false), 10, QStringLiteral("00001")};
    }
    static void cancelPaidSeat()
    {
        // cancelRecord clears his fee-paid flag, but his receipt and paid rows stay on the
        // cancelled record. The case that uses this expects no FeeFlags or FeeRows violation.
        cancelRecord("10", "100003", cancelReason(kPaidCancel, false));
        // C003's single seat returns to pending: 0 allotted, 1 pending.
        exec("update seatmatrix set fallotseats = 0, fpendseats = 1 where fcollcode = 'C003'");
    }
    // The second candidate (no seat) surrenders.
    static CancelFiled surrender()
    {
        // The surrender names record "2" with allotment number 0 and no receipt, because the
        // second candidate holds no seat. Its reason carries operation 53.
        return {QStringLiteral("100002"), QStringLiteral("KE260000002"), QStringLiteral("2"), kSurrender,
                Certainty::Committed, false, false, cancelReason(kSurrender, false), 0, QString()};
    }

    // A fourth candidate, loaded before the run and untouched by it, whom the damage then takes up.
    static void addUntouchedCandidate(RunReport& r)
    {
        // The candidate's index in the report becomes 3, which the registrations in the cases
        // below use. His student row has no flags and no college.
        r.candidates.push_back({QStringLiteral("100004"), QStringLiteral("KE260000004"), QStringLiteral("4")});
        exec("insert into student(app_no, fexamregno, frank, fsubcode) values ('100004', 'KE260000004', 4, 'BTECH')");
    }

    // His registration as a terminal leaves it, with a cheque of 3000 for each instrument number.
    static void registerUntouchedCandidate(const QStringList& instruments)
    {
        // Each number in the list becomes a 3000 cheque under record 4. An empty list would
        // register him without instruments.
        exec("update student set fregister = 'T' where app_no = '100004'");
        // fregcode 4 is his record and has no verify date. The report files queue number 0 for
        // these unanswered registrations.
        exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate)"
             " values (4, '100004', 'KE260000004', 'BTECH', 'GEN', now())");
        for (const QString& number : instruments)
            exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, famount)"
                 " values (4, '100004', 'KE260000004', 'Q', ?, '2026-06-01', 3000)",
                 {number});
    }

    // Restores the unique receipt index in case the last case dropped it, so whatever uses the
    // database next finds the index there.
    void TearDown() override { exec("create unique index if not exists seatallot_recno on seatallot(frecno)"); }

    // Sends the statement, with params for its ? placeholders, to the suite's shared connection.
    static void exec(const char* sql, const QVariantList& params = {}) { db().exec(QLatin1String(sql), params); }
};

// name is shown through SCOPED_TRACE when a count fails. damage changes the report, the database
// or both after the clean seeding. expected holds one count per Invariant, in enum order.
struct Damage {
    const char* name;
    std::function<void(RunReport&)> damage;
    std::array<qint64, kInvariants> expected;
};

// A write of the second candidate by load counter 1 whose COMMIT answer was cut, sent in 2021.
LostAnswerFiled lostAnswer(LostAnswerWrite write, const char* appNo, bool reportedKept)
{
    // Describes a write whose answer was lost: its kind, the candidate, whether the run claimed it
    // was kept, and the user, terminal and time from which a database row counts as that write.
    LostAnswerFiled l;
    l.write = write;
    l.appNo = QLatin1String(appNo);
    // Builds the exam number from the last digit of the application number, so "100002" gives
    // "KE260000002", matching the seeded rows.
    l.testId = QStringLiteral("KE26000000") + QLatin1String(appNo).right(1);
    l.operation = 31;
    l.reportedKept = reportedKept;
    // The user and terminal must equal the freguser and fregterm that the cases stamp on record 2,
    // or the row is not taken as this write.
    l.user = QStringLiteral("LOAD01");
    l.terminal = QStringLiteral("LOAD COUNTER 01");
    // A registration stamped before this time is not taken as the write. That is why the
    // older-stamp case expects its "not kept" claim to stand.
    l.since = QStringLiteral("2021-01-01 00:00:00");
    return l;
}

// Expects no violation anywhere except the given count under LostAnswers.
std::array<qint64, kInvariants> lostAnswersWrong(qint64 count)
{
    std::array<qint64, kInvariants> expected{};
    expected[LostAnswers] = count;
    return expected;
}

// Each case seeds the clean round, damages one thing, and expects exactly the listed counts and
// their total.
TEST_F(LoadInvariants, EachDamageIsCountedUnderItsOwnInvariant)
{
    const Damage cases[] = {
        {"nothing broken", [](RunReport&) {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a second standing record",
         [](RunReport&) {
             // A second uncancelled record for the same candidate and type means two standing
             // records. This counts once under Standing.
             exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate)"
                  " values (3, '100002', 'KE260000002', 'BTECH', 'GEN', now())");
         },
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a cancelled record beside the standing one",
         [](RunReport&) {
             // The added record is cancelled, so only one record stands and nothing counts.
             exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate, fcanceldate)"
                  " values (3, '100002', 'KE260000002', 'BTECH', 'GEN', now(), now())");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a standing record of another counselling type",
         [](RunReport&) {
             // The added record is of type TFW, outside the report's GEN, so the check ignores it.
             exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate)"
                  " values (3, '100002', 'KE260000002', 'BTECH', 'TFW', now())");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"one queue number reported for two candidates",
         [](RunReport& r) { r.registrations[1].queueNumber = 1; },
         // and the second candidate's instrument is then under another record than reported
         {0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a reported queue number with no record",
         [](RunReport& r) {
             // Queue number 9 names no record. Moving the candidate's cheque to fregcode 9 keeps
             // the instruments in line with the report, so only Queue counts.
             r.registrations[1].queueNumber = 9;
             exec("update studfee set fregcode = 9 where fappno = '100002'");
         },
         {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"registered flag without a standing record",
         [](RunReport&) { exec("update seatallot set fcanceldate = now() where fregcode = 2"); },
         {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"record verified, candidate not",
         [](RunReport&) { exec("update student set fverify = null where app_no = '100001'"); },
         // the committed verification is missing from the candidate as well
         {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"an instrument row lost",
         [](RunReport&) { exec("delete from studfee where fddtype = 'U'"); },
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"an instrument row doubled",
         [](RunReport&) {
             // The same draft number (operation 11) is filed a second time under record 1, which
             // is one row more than the registration filed.
             exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, famount)"
                  " values (1, '100001', 'KE260000001', 'D', ?, '2026-06-02', 1000)",
                  {instrumentNumber(kRegistration, 0)});
         },
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"instruments of an earlier registration kept beside the last one's",
         [](RunReport& r) {
             // A committed registration by operation 5, under queue 3, files no instruments. The
             // first candidate's two seeded rows, both from operation 11, then belong to a
             // registration that is not his last, and each of them counts.
             r.registrations.push_back({0, 5, Certainty::Committed, 3, {}});
             exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate, fcanceldate)"
                  " values (3, '100001', 'KE260000001', 'BTECH', 'GEN', now(), now())");
             // queue number 3 is the latest committed, and filed no instruments
         },
         {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a later registration whose commit went unanswered, not kept",
         [](RunReport& r) {
             // A later registration by operation 22 whose fate is unknown, filed with queue 0.
             // Nothing in the database shows it, and that outcome is allowed.
             r.registrations.push_back({1, 22, Certainty::Unknown, 0, {{QStringLiteral("Q"), instrumentNumber(22, 0), 3000}}});
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a later registration whose commit went unanswered, kept",
         [](RunReport& r) {
             r.registrations.push_back({1, 22, Certainty::Unknown, 0, {{QStringLiteral("Q"), instrumentNumber(22, 0), 3000}}});
             // Renumbers record 2's cheque to operation 22, as a kept registration would leave it.
             // Both outcomes of an unknown commit pass.
             exec("update studfee set fddno = ? where fappno = '100002'", {instrumentNumber(22, 0)});
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a later registration whose commit went unanswered, half kept",
         [](RunReport& r) {
             // The filed registration has two instruments, but only the cheque is found, so it was
             // neither kept whole nor lost whole. This counts once under Instruments.
             r.registrations.push_back({1, 22, Certainty::Unknown, 0,
                                        {{QStringLiteral("Q"), instrumentNumber(22, 0), 3000},
                                         {QStringLiteral("U"), instrumentNumber(22, 1), 500}}});
             // Renumbers only the cheque to operation 22, so the 500 draft of operation 22 is
             // missing.
             exec("update studfee set fddno = ? where fappno = '100002'", {instrumentNumber(22, 0)});
         },
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the only registration of a candidate, its commit unanswered, not kept",
         [](RunReport& r) {
             // The fourth candidate's only registration is unanswered and left nothing, which is
             // allowed.
             addUntouchedCandidate(r);
             r.registrations.push_back({3, 24, Certainty::Unknown, 0, {{QStringLiteral("Q"), instrumentNumber(24, 0), 3000}}});
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the only registration of a candidate, its commit unanswered, kept",
         [](RunReport& r) {
             addUntouchedCandidate(r);
             r.registrations.push_back({3, 24, Certainty::Unknown, 0, {{QStringLiteral("Q"), instrumentNumber(24, 0), 3000}}});
             // Writes the record and the one cheque that operation 24 filed, so the registration
             // is kept whole.
             registerUntouchedCandidate({instrumentNumber(24, 0)});
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the only registration of a candidate, its commit unanswered, half kept",
         [](RunReport& r) {
             addUntouchedCandidate(r);
             r.registrations.push_back({3, 24, Certainty::Unknown, 0,
                                        {{QStringLiteral("Q"), instrumentNumber(24, 0), 3000},
                                         {QStringLiteral("U"), instrumentNumber(24, 1), 500}}});
             // Writes only the cheque, so the 500 draft filed with it is missing and counts once.
             registerUntouchedCandidate({instrumentNumber(24, 0)});
         },
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"instruments on a candidate no terminal registered",
         [](RunReport& r) { r.registrations.pop_back(); },
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a document row lost",
         [](RunReport&) { exec("delete from studdoc where fdoccode = 'D02'"); },
         {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"a document row of another verification",
         [](RunReport&) { exec("update studdoc set fdocremarks = 'L99' where fdoccode = 'D02'"); },
         {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
        {"the candidate row names a verification no terminal committed",
         [](RunReport&) { exec("update student set fjeeper = ? where app_no = '100001'", {verificationMark(99)}); },
         {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
        {"a committed verification that left nothing",
         [](RunReport&) {
             // With both the mark and all document rows gone, the committed verification left no
             // trace. This counts once for the candidate, not once per missing row.
             exec("update student set fjeeper = null where app_no = '100001'");
             exec("delete from studdoc");
         },
         {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"a verification whose commit went unanswered, not kept",
         [](RunReport& r) {
             // The second candidate's verification by operation 23 has an unknown fate and left
             // nothing, which is allowed.
             r.verifications.push_back({1, 23, Certainty::Unknown, true,
                                        {{QStringLiteral("D01"), QStringLiteral("Y"), documentRemark(23)}}});
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a verification whose commit went unanswered, kept",
         [](RunReport& r) {
             r.verifications.push_back({1, 23, Certainty::Unknown, false,
                                        {{QStringLiteral("D01"), QStringLiteral("Y"), documentRemark(23)}}});
             // Puts operation 23's mark on his row and its single document row in studdoc, so the
             // verification is kept whole.
             exec("update student set fjeeper = ? where app_no = '100002'", {verificationMark(23)});
             exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus, fdocremarks)"
                  " values ('100002', 'KE260000002', 'D01', 'Y', ?)",
                  {documentRemark(23)});
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the last seat of a row taken",
         [](RunReport&) { exec("update seatmatrix set ftotseats = 1, fpendseats = 0 where fcollcode = 'C001'"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"one allotment more than the row's seats",
         [](RunReport&) { exec("update seatmatrix set ftotseats = 0, fpendseats = -1 where fcollcode = 'C001'"); },
         {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
        {"one allotment more than the row's seats, one seat given back to it",
         [](RunReport&) {
             // C001 reads 0 seats, 2 allotted and 1 given back, with pending at -1. One record
             // holds the row, and only the negative pending is counted.
             exec("update seatmatrix set ftotseats = 0, fallotseats = 2, fcanseats = 1, fpendseats = -1"
                  " where fcollcode = 'C001'");
         },
         {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"two allotments more than the row's seats, one seat given back to it",
         [](RunReport&) {
             // The same matrix damage as the case above, but now a second record is also seated on
             // C001.
             exec("update seatmatrix set ftotseats = 0, fallotseats = 2, fcanseats = 1, fpendseats = -1"
                  " where fcollcode = 'C001'");
             // Record 2 is seated on C001 with allotment number 2, making two records on a row
             // with 0 seats. This adds Overfull and SeatCounts to the negative pending.
             exec("update seatallot set fcollcode = 'C001', fsubcode = 'CS', fquota = 'GEN', fcatcode = 'GM',"
                  " freserve = 'G', fshift = '1st Shift', fallotno = 2, fallotdate = now()"
                  " where fregcode = 2");
             exec("update student set fcollcode = 'C001' where app_no = '100002'");
         },
         // the counts and the pending seats were not moved for the second allotment
         {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0}},
        {"pending seats below zero alone",
         [](RunReport&) { exec("update seatmatrix set fpendseats = -1 where fcollcode = 'C002'"); },
         {0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}},
        {"a seat given back and the candidate's seat cancelled",
         [](RunReport&) {
             // C001 reads 2 seats, 1 allotted, 1 given back and 2 pending, while record 1 is
             // cancelled and its college cleared. Only the first candidate's flags count.
             exec("update seatmatrix set fcanseats = 1, fpendseats = 2 where fcollcode = 'C001'");
             exec("update seatallot set fcanceldate = now() where fregcode = 1");
             exec("update student set fcollcode = null where app_no = '100001'");
         },
         // the candidate's registration then stands on no record
         {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"one allotment number reported for two candidates",
         [](RunReport& r) {
             // A second allotment numbered 1 (operation 14) for the second candidate counts once
             // for the duplicate number, and once because record 2 does not carry it.
             r.allotments.push_back({QStringLiteral("100002"), QStringLiteral("KE260000002"), 14, Certainty::Committed, 1});
         },
         // and it is not on the second one's record
         {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}},
        {"a reported allotment number on no record",
         [](RunReport& r) { r.allotments[0].allotNo = 7; },
         {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"an allotment whose commit went unanswered, not kept",
         [](RunReport& r) {
             // Allotment number 0 and an unknown fate, with nothing written. This is allowed.
             r.allotments.push_back({QStringLiteral("100002"), QStringLiteral("KE260000002"), 14, Certainty::Unknown, 0});
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a second standing seat in the round",
         [](RunReport&) {
             // Record 3 gives the first candidate a second standing seat at C002, with C002's
             // counts moved to match. This counts under both Standing and TwoSeats.
             exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate, fverifydate,"
                  " fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, fallotno, fallotdate) values (3, '100001',"
                  " 'KE260000001', 'BTECH', 'GEN', now(), now(), 'C002', 'CS', 'GEN', 'GM', 'G', '1st Shift', 2, now())");
             // C002 now reads 1 allotted and 0 pending, matching record 3, so the seat counts
             // themselves stay in balance.
             exec("update seatmatrix set fallotseats = 1, fpendseats = 0 where fcollcode = 'C002'");
         },
         {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"a standing seat of another counselling type beside the round's",
         [](RunReport&) {
             // The same second seat, but of type TFW, so neither the standing check nor the seat
             // check sees it.
             exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate, fverifydate,"
                  " fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, fallotno, fallotdate) values (3, '100001',"
                  " 'KE260000001', 'BTECH', 'TFW', now(), now(), 'C002', 'CS', 'GEN', 'GM', 'G', '1st Shift', 2, now())");
             exec("update seatmatrix set fallotseats = 1, fpendseats = 0 where fcollcode = 'C002'");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a record allotted without its seat taken",
         [](RunReport&) { exec("update seatmatrix set fallotseats = 0, fpendseats = 2 where fcollcode = 'C001'"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a seat taken without a record",
         [](RunReport&) { exec("update seatmatrix set fallotseats = 1, fpendseats = 0 where fcollcode = 'C002'"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a record allotted to a seat the matrix does not hold",
         [](RunReport&) {
             // C009 has no seatmatrix row. With C001 given back its seat, only SeatCounts sees
             // that the record is allotted to a seat the matrix does not hold.
             exec("update seatallot set fcollcode = 'C009' where fregcode = 1");
             exec("update seatmatrix set fallotseats = 0, fpendseats = 2 where fcollcode = 'C001'");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a candidate given a college without an allotted record",
         [](RunReport&) { exec("update student set fcollcode = 'C002' where app_no = '100002'"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"an allotted record whose candidate has no college",
         [](RunReport&) { exec("update student set fcollcode = null where app_no = '100001'"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a deadlock and a lock wait shown",
         [](RunReport& r) {
             // Each deadlock and each lock wait counts once, so the total is 2.
             r.errors.deadlocks = 1;
             r.errors.lockWaits = 1;
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}},
        {"a lost connection outside a disruption and another error shown",
         [](RunReport& r) {
             // A lost connection outside a disruption and any other error each count once under
             // OtherErrors.
             r.errors.unexpectedNetwork = 1;
             r.errors.other = 1;
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"one receipt number on two records",
         [](RunReport&) {
             // The unique index is the last guard; the check must find the double without it.
             exec("drop index seatallot_recno on seatallot");
             // Record 2 gets receipt 00001 of 3000, and its registration cheque is marked paid.
             // The amount then matches the paid rows, so only the duplicate number and the unfiled
             // paid rows count.
             keepReceipt("00001", 3000);
             exec("update studfee set fpaid = 'T' where fappno = '100002'");
         },
         // the second one's receipt and paid row no terminal filed
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2}},
        {"one receipt number reported for two candidates",
         [](RunReport& r) { r.fees.push_back(laterFee(Certainty::Committed, QStringLiteral("00001"))); },
         // and not on the second one's record, whose fee then left nothing
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 3}},
        {"a reported receipt number on no record",
         [](RunReport& r) { r.fees[0].receiptNo = QStringLiteral("00009"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"a receipt amount one below its paid instruments",
         [](RunReport&) { exec("update seatallot set frecamount = 5999 where fregcode = 10"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a receipt amount one above its paid instruments",
         [](RunReport&) { exec("update seatallot set frecamount = 6001 where fregcode = 10"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a paid instrument row lost",
         [](RunReport&) { exec("delete from studfee where fddno = ?", {instrumentNumber(kFee, 0)}); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
        {"a paid instrument row doubled",
         [](RunReport&) {
             exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, famount, fpaid)"
                  " values (10, '100003', 'KE260000003', 'Q', ?, '2026-06-03', 2000, 'T')",
                  {instrumentNumber(kFee, 0)});
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
        {"a counted instrument left unpaid",
         [](RunReport&) { exec("update studfee set fpaid = null where fddno = ?", {instrumentNumber(kFee, 0)}); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
        {"the fee-paid flag without a receipt",
         [](RunReport&) { exec("update student set ffeepaid = 'T' where app_no = '100002'"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"a receipt without the fee-paid flag",
         [](RunReport&) { exec("update student set ffeepaid = null where app_no = '100003'"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"paid rows on a candidate no terminal took a fee from",
         [](RunReport&) { exec("update studfee set fpaid = 'T' where fappno = '100002'"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"a committed fee that left nothing",
         [](RunReport&) {
             // Removes everything the committed fee wrote: the third candidate's instrument rows,
             // his receipt and his fee-paid flag.
             exec("delete from studfee where fappno = '100003'");
             exec("update seatallot set frecno = null, frecdate = null, frecamount = null, frefamount = null"
                  " where fregcode = 10");
             exec("update student set ffeepaid = null where app_no = '100003'");
         },
         // and his admission order now stands on a record without a receipt
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 3, 0, 0, 0, 0, 1}},
        {"a fee whose commit went unanswered, not kept",
         [](RunReport& r) { r.fees.push_back(laterFee(Certainty::Unknown)); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a fee whose commit went unanswered, kept whole",
         [](RunReport& r) {
             // Receipt 00002 of 5000 plus paid rows of 3000 + 2000 is exactly what the unanswered
             // fee would leave if kept.
             r.fees.push_back(laterFee(Certainty::Unknown));
             keepReceipt("00002", 5000);
             keepLaterFeeRows();
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a fee whose commit went unanswered, receipt kept without its instruments",
         [](RunReport& r) {
             // Keeps the receipt for 5000 but leaves no paid rows under it. This counts once under
             // ReceiptAmounts and once under FeeRows.
             r.fees.push_back(laterFee(Certainty::Unknown));
             keepReceipt("00002", 5000);
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
        {"a fee whose commit went unanswered, instruments kept without the receipt",
         [](RunReport& r) {
             // Keeps the paid rows without the receipt, so the two paid instruments stand beside
             // no receipt.
             r.fees.push_back(laterFee(Certainty::Unknown));
             keepLaterFeeRows();
         },
         // the added draft is also a stray beside the registration's instruments
         {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"a fee found not saved at a later connect, not kept",
         [](RunReport& r) { r.fees.push_back(laterFee(Certainty::NotCommitted, QStringLiteral("00002"))); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a fee found not saved at a later connect, kept whole",
         [](RunReport& r) {
             // The fee was found not saved, yet its receipt and rows are in the database. The
             // existing comment below lists what each count comes from.
             r.fees.push_back(laterFee(Certainty::NotCommitted, QStringLiteral("00002")));
             keepReceipt("00002", 5000);
             keepLaterFeeRows();
         },
         // its receipt on his record, and his receipt and paid rows no fee filed as kept
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 3}},
        {"per college and centre: one number twice within the pair",
         [](RunReport& r) {
             // With this university code the check numbers receipts per college and centre. The
             // cases below show this by counting gaps and doubles only within a college.
             r.univCode = QStringLiteral("049");
             exec("drop index seatallot_recno on seatallot");
             keepReceipt("00001", 3000);
             exec("update studfee set fpaid = 'T' where fappno = '100002'");
             // Both records now hold 00001 at C003, which doubles the number inside one college
             // and centre pair.
             exec("update seatallot set fcollcode = 'C003' where fregcode = 2");
         },
         // besides the double across the database, and the second one's receipt and paid row no
         // terminal filed
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 1}},
        {"the receipt counter one below the last receipt",
         [](RunReport&) { exec("update control set frecno = 0"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"the receipt counter one above the last receipt",
         [](RunReport&) { exec("update control set frecno = 2"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the counter's receipts need not follow on within a college",
         [](RunReport& r) {
             // Without a university code, receipt 00003 follows 00001 at C003 with 00002 never
             // issued. The counter moves to 3 through keepReceipt, and nothing is counted.
             r.fees.push_back(laterFee(Certainty::Committed, QStringLiteral("00003")));
             keepLaterFeeAt("C003", "00003");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"per college and centre: the pair's next receipt",
         [](RunReport& r) {
             // 00002 follows 00001 within C003, so the pair's sequence has no gap.
             r.univCode = QStringLiteral("049");
             r.fees.push_back(laterFee(Certainty::Committed, QStringLiteral("00002")));
             keepLaterFeeAt("C003", "00002");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"per college and centre: a number skipped within the pair",
         [](RunReport& r) {
             // Within C003, 00003 follows 00001 and skips 00002, which counts once under
             // ReceiptSequences.
             r.univCode = QStringLiteral("049");
             r.fees.push_back(laterFee(Certainty::Committed, QStringLiteral("00003")));
             keepLaterFeeAt("C003", "00003");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"per college and centre: another pair's sequence of its own",
         [](RunReport& r) {
             // C004 starts a sequence of its own at 100001. keepReceipt has just raised the
             // counter to 100001, and the update below sets it back to 1.
             r.univCode = QStringLiteral("049");
             r.fees.push_back(laterFee(Certainty::Committed, QStringLiteral("100001")));
             keepLaterFeeAt("C004", "100001");
             // under this numbering the counter only follows the last receipt of any pair
             exec("update control set frecno = 1");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"an admission order issued on an unpaid record",
         [](RunReport&) { exec("update seatallot set fadmorddate = now() where fregcode = 1"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"an admission order issued on a record already cancelled",
         [](RunReport&) {
             // Record 3 was cancelled a minute before its order was issued, which counts under
             // AdmissionMarks. Its receipt X1 has no paid rows.
             exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate, fcanceldate,"
                  " frecno, fadmorddate) values (3, '100002', 'KE260000002', 'BTECH', 'GEN', now(), now() - interval 1 minute,"
                  " 'X1', now())");
         },
         // the receipt of the inserted cancelled record has no paid rows of its own
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"a record cancelled after its admission order was issued",
         [](RunReport&) {
             // Record 3's order was issued a minute before it was cancelled, which is allowed.
             exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate, fcanceldate,"
                  " frecno, fadmorddate) values (3, '100002', 'KE260000002', 'BTECH', 'GEN', now(), now(), 'X1',"
                  " now() - interval 1 minute)");
         },
         // the receipt of the inserted cancelled record has no paid rows of its own
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"a cancelled record's order not issued",
         [](RunReport&) {
             // Record 3 is cancelled with a receipt but no order, which is also allowed.
             exec("insert into seatallot(fregcode, fappno, fexamregno, fmainsub, fcountype, fregdate, fcanceldate,"
                  " frecno) values (3, '100002', 'KE260000002', 'BTECH', 'GEN', now(), now(), 'X1')");
         },
         // the receipt of the inserted cancelled record has no paid rows of its own
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"one record reported issued for the first time by two counters",
         [](RunReport& r) { r.admissions.push_back(admission(Certainty::Committed, true)); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"a reprint after the first issue",
         [](RunReport& r) { r.admissions.push_back(admission(Certainty::Committed, false)); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a first issue whose commit went unanswered beside the committed one",
         [](RunReport& r) { r.admissions.push_back(admission(Certainty::Unknown, true)); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a reported issue whose mark is not on its record",
         [](RunReport&) { exec("update seatallot set fadmorddate = null where fregcode = 10"); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"an issue reported on another candidate's record",
         [](RunReport& r) { r.admissions.push_back(admission(Certainty::Committed, false, 1)); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"a seat cancelled and given back to the matrix",
         [](RunReport& r) {
             // Gives the first seat back: the record is cancelled with the matching reason, and
             // C001 returns to 0 allotted and 2 pending.
             r.cancellations.push_back(firstSeatCancel(false));
             cancelFirstSeat(false);
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a seat cancelled and kept for the session end",
         [](RunReport& r) {
             // Keeps the first seat: the record is cancelled, and C001 stays allotted with one
             // seat counted as cancelled.
             r.cancellations.push_back(firstSeatCancel(true));
             cancelFirstSeat(true);
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a surrender of a candidate without a seat",
         [](RunReport& r) {
             // The second candidate had no seat, so cancelling his record leaves the matrix
             // untouched.
             r.cancellations.push_back(surrender());
             cancelRecord("2", "100002", cancelReason(kSurrender, false));
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a paid seat cancelled: its receipt and paid rows stay",
         [](RunReport& r) {
             // Gives back the paid seat. Receipt 00001 and the paid rows stay on record 10, and
             // nothing counts.
             r.cancellations.push_back(paidSeatCancel());
             cancelPaidSeat();
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a kept seat also given back to the matrix",
         [](RunReport& r) {
             // The seat is kept by reason, but its row reads as given back. This counts once under
             // SeatCounts and once under SeatsBack.
             r.cancellations.push_back(firstSeatCancel(true));
             cancelFirstSeat(true);
             exec("update seatmatrix set fallotseats = 0, fpendseats = 2 where fcollcode = 'C001'");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a kept seat not counted as cancelled",
         [](RunReport& r) {
             // The seat is kept by reason, but C001's cancelled count is 0.
             r.cancellations.push_back(firstSeatCancel(true));
             cancelFirstSeat(true);
             exec("update seatmatrix set fcanseats = 0 where fcollcode = 'C001'");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a given-back seat also counted as kept",
         [](RunReport& r) {
             // The seat is given back by reason, yet it is also counted as cancelled on C001.
             r.cancellations.push_back(firstSeatCancel(false));
             cancelFirstSeat(false);
             exec("update seatmatrix set fcanseats = 1 where fcollcode = 'C001'");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a seat given back twice",
         [](RunReport& r) {
             // Allotted at -1 and pending at 3 means the one seat was returned to C001 twice.
             r.cancellations.push_back(firstSeatCancel(false));
             cancelFirstSeat(false);
             exec("update seatmatrix set fallotseats = -1, fpendseats = 3 where fcollcode = 'C001'");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a cancellation reported committed, not on the record",
         [](RunReport& r) { r.cancellations.push_back(firstSeatCancel(false)); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a cancellation whose commit went unanswered, not kept",
         [](RunReport& r) { r.cancellations.push_back(firstSeatCancel(true, Certainty::Unknown)); },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a cancellation whose commit went unanswered, kept",
         [](RunReport& r) {
             // The cancellation's fate is unknown and its effects are all present, which is
             // allowed.
             r.cancellations.push_back(firstSeatCancel(true, Certainty::Unknown));
             cancelFirstSeat(true);
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a record cancelled by no cancellation reported",
         [](RunReport&) { cancelFirstSeat(false); },
         // and his committed verification is then missing from him with no cancellation to explain it
         {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"a cancellation filed for another record than the one cancelled",
         [](RunReport& r) {
             // The filed reason names operation 52, while the record carries the reason of
             // operation 51. The record's cancellation is unfiled and the filed one is on no
             // record, which counts 2 under SeatsBack.
             CancelFiled filed = firstSeatCancel(false);
             filed.reason = cancelReason(kCancel + 1, false);
             r.cancellations.push_back(filed);
             cancelFirstSeat(false);
         },
         // lost and stray; the verification's flags are cleared by no cancellation that stood
         {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
        {"the cancelled allotment number moved to another record",
         [](RunReport& r) {
             // The cancelled record loses its allotment number 1, and record 2 takes it.
             r.cancellations.push_back(firstSeatCancel(false));
             cancelFirstSeat(false);
             exec("update seatallot set fallotno = null where fregcode = 1");
             exec("update seatallot set fallotno = 1 where fregcode = 2");
         },
         // gone from the cancelled record and on another; the first candidate's reported number too
         {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}},
        {"the allotment counter one below a cancelled record's number",
         [](RunReport& r) {
             // The allotment counter at 0 is below the cancelled record's number 1, which counts
             // once under CancelledNumbers.
             r.cancellations.push_back(firstSeatCancel(false));
             cancelFirstSeat(false);
             exec("update control set fallotno = 0");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"the allotment counter at a cancelled record's number",
         [](RunReport& r) {
             // The counter equal to the cancelled number is accepted.
             r.cancellations.push_back(firstSeatCancel(false));
             cancelFirstSeat(false);
             exec("update control set fallotno = 1");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the allotment counter one above a cancelled record's number",
         [](RunReport& r) {
             // A counter above the cancelled number is accepted too.
             r.cancellations.push_back(firstSeatCancel(false));
             cancelFirstSeat(false);
             exec("update control set fallotno = 2");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"the receipt counter below a cancelled record's receipt",
         [](RunReport& r) {
             // The receipt counter at 0 is below cancelled record 10's receipt 00001. This counts
             // under both ReceiptSequences and CancelledNumbers.
             r.cancellations.push_back(paidSeatCancel());
             cancelPaidSeat();
             exec("update control set frecno = 0");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}},
        {"the cancelled receipt number moved to another record",
         [](RunReport& r) {
             // Moves receipt 00001 from the cancelled record 10 to record 2. The counts below come
             // from that one move.
             r.cancellations.push_back(paidSeatCancel());
             cancelPaidSeat();
             exec("update seatallot set frecno = null where fregcode = 10");
             exec("update seatallot set frecno = '00001' where fregcode = 2");
         },
         // the receipt is then on a record the fee's candidate does not hold, his paid rows stand
         // beside no receipt, and the second candidate holds a receipt without his flag or a fee
         // and the issued order of the record it left stands on a record without a receipt
         {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 0, 0, 2, 0, 1}},
        {"lost answers reported as the database holds them",
         [](RunReport& r) {
             // Stamps record 2 with the load user and terminal, so the registration claimed as
             // kept is found. The allotment and fee claimed as not kept are indeed absent. The
             // empty list expects zero everywhere.
             exec("update seatallot set freguser = 'LOAD01', fregterm = 'LOAD COUNTER 01' where fregcode = 2");
             r.lostAnswers.push_back(lostAnswer(LostAnswerWrite::Registration, "100002", true));
             r.lostAnswers.push_back(lostAnswer(LostAnswerWrite::Allotment, "100002", false));
             r.lostAnswers.push_back(lostAnswer(LostAnswerWrite::Fee, "100002", false));
         },
         {}},
        {"a lost answer reported not kept, the registration in the database",
         [](RunReport& r) {
             // The registration is in the database but claimed as not kept, which counts once.
             exec("update seatallot set freguser = 'LOAD01', fregterm = 'LOAD COUNTER 01' where fregcode = 2");
             r.lostAnswers.push_back(lostAnswer(LostAnswerWrite::Registration, "100002", false));
         },
         lostAnswersWrong(1)},
        {"a lost answer reported kept, no allotment in the database",
         [](RunReport& r) { r.lostAnswers.push_back(lostAnswer(LostAnswerWrite::Allotment, "100002", true)); },
         lostAnswersWrong(1)},
        {"a lost answer of an older stamp reported not kept",
         [](RunReport& r) {
             // The registration date is older than the lost answer's time, so the row is not taken
             // as that write and the "not kept" claim stands.
             exec("update seatallot set freguser = 'LOAD01', fregterm = 'LOAD COUNTER 01', fregdate = '2020-01-01'"
                  " where fregcode = 2");
             r.lostAnswers.push_back(lostAnswer(LostAnswerWrite::Registration, "100002", false));
         },
         {}},
        {"a cancelled candidate not suspended",
         [](RunReport& r) {
             // The cancellation is filed and applied, but the first candidate's suspension is
             // lifted again.
             r.cancellations.push_back(firstSeatCancel(false));
             cancelFirstSeat(false);
             exec("update student set fsuspend = null where app_no = '100001'");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"a cancelled candidate still holding his college",
         [](RunReport& r) {
             // His college is restored after cancellation, which counts under both SeatCounts and
             // CancelledSuspended.
             r.cancellations.push_back(firstSeatCancel(false));
             cancelFirstSeat(false);
             exec("update student set fcollcode = 'C001' where app_no = '100001'");
         },
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"a surrendered candidate still registered",
         [](RunReport& r) {
             // The surrendered candidate's registered flag is set again, which counts under both
             // Flags and CancelledSuspended.
             r.cancellations.push_back(surrender());
             cancelRecord("2", "100002", cancelReason(kSurrender, false));
             exec("update student set fregister = 'T' where app_no = '100002'");
         },
         {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    // TEST_F runs SetUp once before the body, so the loop reseeds before each case. A case that
    // drops the index is therefore followed by one that has it again.
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RunReport report = cleanReport();
        c.damage(report);
        // Runs the check on the damaged database against the report, as modified by the case where
        // it changes the report.
        const std::vector<InvariantResult> results = checkInvariants(db(), report);
        ASSERT_EQ(results.size(), size_t(kInvariants));
        qint64 total = 0;
        for (int i = 0; i < kInvariants; ++i) {
            // Compares each invariant's count on its own and streams the invariant's name, so a
            // failure shows which one is wrong.
            EXPECT_EQ(results[size_t(i)].violations, c.expected[size_t(i)]) << qPrintable(results[size_t(i)].name);
            total += c.expected[size_t(i)];
        }
        // totalViolations has to equal the sum of the expected counts, so the total agrees with
        // the individual counts.
        EXPECT_EQ(totalViolations(results), total);
    }
}

// A candidate whose documents do not add up is named with the verification his row names, what
// the terminals reported of their verifications of him, and the very rows expected and found that
// the other side lacks: enough to find the run's own record of them.
TEST_F(LoadInvariants, DocumentRowsThatDifferAreNamedWithTheVerificationAndTheRows)
{
    // Each case pairs a damage with the exact example text the Documents result must give for it.
    struct Case {
        const char* name;
        std::function<void(RunReport&)> damage;
        QString example;
    };
    const Case cases[] = {
        {"a document row of another verification",
         [](RunReport&) { exec("update studdoc set fdocremarks = 'L99' where fdoccode = 'D02'"); },
         QStringLiteral("100001/KE260000001: 2 document rows differ from verification 12 named on the candidate row"
                        " (reported committed; reported: 12 committed); expected, not found: D02|N|L12;"
                        " found, not expected: D02|N|L99")},
        {"the candidate row names a verification no terminal reported",
         [](RunReport& r) {
             // Files an unknown verification by operation 23 of the first candidate with no
             // documents. The row is made to name verification 99, which no terminal filed, so the
             // example lists both reported verifications with their fates.
             r.verifications.push_back({0, 23, Certainty::Unknown, true, {}});
             exec("update student set fjeeper = ? where app_no = '100001'", {verificationMark(99)});
         },
         QStringLiteral("100001/KE260000001: 3 document rows differ from verification 99 named on the candidate row"
                        " (no terminal reported it; reported: 12 committed, 23 fate unknown); expected, not found: none;"
                        " found, not expected: D01|Y|L12, D02|N|L12")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RunReport report = cleanReport();
        c.damage(report);
        const std::vector<InvariantResult> results = checkInvariants(db(), report);
        ASSERT_EQ(results.size(), size_t(kInvariants));
        // The Documents examples are joined with " / " and compared whole, so a change in wording
        // or in row order fails the case.
        EXPECT_EQ(results[Documents].examples.join(QStringLiteral(" / ")).toStdString(), c.example.toStdString());
    }
}

// Each mark has to return the operation that made it, from the first operation up to the largest
// the mark holds.
TEST(LoadMarks, EveryRowLeadsBackToItsOperation)
{
    struct Case {
        const char* name;
        qint64 operation;
    };
    const Case cases[] = {{"first", 1}, {"ordinary", 4711}, {"the largest the mark holds", 99999999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 2 shows that the instrument's position within its operation does not change the
        // operation read back.
        EXPECT_EQ(operationOfInstrument(instrumentNumber(c.operation, 2)), c.operation);
        EXPECT_EQ(operationOfDocument(documentRemark(c.operation)), c.operation);
        // As the server's DECIMAL(12,7) gives it back.
        EXPECT_EQ(operationOfMark(QString::number(verificationMark(c.operation), 'f', 7)), c.operation);
    }
    // Text that carries no mark yields 0 rather than an operation. An empty verification mark
    // yields 0 as well.
    EXPECT_EQ(operationOfInstrument(QStringLiteral("DD 123456")), 0);
    EXPECT_EQ(operationOfDocument(QStringLiteral("received")), 0);
    EXPECT_EQ(operationOfMark(QString()), 0);
}

// Only text built by cancelReason yields an operation and a keep choice. Anything an operator
// might type yields 0 and not kept.
TEST(LoadMarks, CancellationReasonTellsItsOperationAndTheSeat)
{
    struct Case {
        const char* name;
        QString reason;
        qint64 operation;
        bool kept;
    };
    const Case cases[] = {
        {"kept for the session end", cancelReason(4711, true), 4711, true},
        {"given back", cancelReason(4711, false), 4711, false},
        {"typed by an operator", QStringLiteral("keep"), 0, false},
        {"an operation alone", QStringLiteral("L12"), 0, false},
        {"another word after the operation", QStringLiteral("L12 kept"), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(operationOfCancel(c.reason), c.operation);
        EXPECT_EQ(seatKeptByReason(c.reason), c.kept);
    }
}

} // namespace
} // namespace counsel::load

namespace counsel::load {
namespace {

// Something on a shared machine may tidy /tmp while a server runs; a server whose temporary
// tables vanish fails statements with error 6 and can crash. Each private server keeps its
// temporary tables in its own folder.
// The round the benchmark loads, its fees included, is one the check finds whole: every
// candidate is named, as if the run had taken each of them up without filing anything. The
// receipt numbers, the counter, the receipt amounts and the fee-paid flags are checked.
TEST(GeneratedRound, PaidMidroundRoundPassesEveryInvariant)
{
    // Loads a generated mid-round database of 500 candidates with the paid option set. The
    // database has its own name, so it does not share rows with the fixture's database.
    test::TestDatabase database(QStringLiteral("paidround"));
    ASSERT_TRUE(test::loadGeneratedRound(database, {QStringLiteral("--candidates"), QStringLiteral("500"),
                                                    QStringLiteral("--state"), QStringLiteral("midround"),
                                                    QStringLiteral("--paid"), QStringLiteral("70")}));
    Db& db = database.db();
    // Requires at least one receipt, so the receipt checks have something to judge rather than
    // passing on an empty table.
    ASSERT_GT(db.queryOne(QStringLiteral("select count(*) from seatallot where frecno is not null")).at(0).toLongLong(),
              0);

    RunReport report;
    report.counType = QStringLiteral("GEN");
    // Takes the university code from the generated control row, so receipt numbering is judged
    // under the generator's own scheme.
    report.univCode = db.queryOne(QStringLiteral("select FUnivCode from control")).at(0);
    // Names every student. The report files no operations, as if each candidate had been taken up
    // and nothing filed.
    for (const DbRow& row : db.query(QStringLiteral("select app_no, fexamregno, frank from student")))
        report.candidates.push_back(
            {row.value(QStringLiteral("app_no")), row.value(QStringLiteral("fexamregno")), row.value(QStringLiteral("frank"))});
    const std::vector<InvariantResult> results = checkInvariants(db, report);
    ASSERT_EQ(results.size(), size_t(kInvariants));
    for (size_t i = 0; i < results.size(); ++i) {
        // The paid rows are compared with the fees the run filed; the generator's fees were filed
        // by no run, so that one comparison has nothing to stand on here.
        if (i == FeeRows)
            continue;
        // Streams the failing invariant's name and examples, which point to the rows that broke
        // it.
        EXPECT_EQ(results[i].violations, 0)
            << results[i].name.toStdString() << ": " << results[i].examples.join(QStringLiteral("; ")).toStdString();
    }
}

// A run is held to its share of allotments only where the round could seat that many: else to
// half of what it could (its open seats, the candidates it could seat), never to a share that
// no run of it could reach. Each limit at its edge.
TEST(AllotmentFloorRule, FollowsWhatTheRoundCouldSeat)
{
    // Each case gives operations, open seats and candidates, and expects both the floor and
    // whether the round, rather than the share, set it.
    struct Case {
        const char* what;
        qint64 operations;
        qint64 seatsOpen;
        qint64 candidates;
        qint64 least;
        bool byRound;
    };
    // With 20 passed, 1000 operations give a share of 200. The share holds while both seats and
    // candidates reach 400. Below that, the floor is half the smaller of the two, rounded down:
    // 399 gives 199, and 120 seats with 90 candidates give 45. 999 operations give 199.8, which is
    // rounded up to 200, and 0 seats give 0.
    const Case cases[] = {
        {"seats and candidates to spare: the share of the operations", 1000, 5000, 5000, 200, false},
        {"seats for exactly twice the share: still the share", 1000, 400, 5000, 200, false},
        {"one seat fewer: half of the seats", 1000, 399, 5000, 199, true},
        {"candidates for exactly twice the share: still the share", 1000, 5000, 400, 200, false},
        {"one candidate fewer: half of the candidates", 1000, 5000, 399, 199, true},
        {"the fewer of seats and candidates", 1000, 120, 90, 45, true},
        {"a share that is not whole is rounded up", 999, 5000, 5000, 200, false},
        {"nothing to seat: nothing asked", 1000, 0, 5000, 0, true},
    };
    for (const Case& c : cases) {
        const AllotmentFloor floor = allotmentFloor(c.operations, 20, c.seatsOpen, c.candidates);
        EXPECT_EQ(floor.least, c.least) << c.what;
        EXPECT_EQ(floor.byRound, c.byRound) << c.what;
    }
}

#ifdef COUNSEL_LOAD_BINARY
// exitCode stays -1 when the program does not start, does not end in time, or does not exit
// normally.
struct LoadRun {
    int exitCode = -1;
    QString output;
};

LoadRun runLoadProgram(const QProcessEnvironment& env, const QStringList& arguments, int seconds)
{
    QProcess load;
    load.setProcessEnvironment(env);
    // Merges the two output channels, so a message on either one is found by the tests.
    load.setProcessChannelMode(QProcess::MergedChannels);
    load.start(QStringLiteral(COUNSEL_LOAD_BINARY), arguments);
    LoadRun run;
    // When the program does not start within 10 s or end within the given time, it is killed and
    // waited for up to 5 s before the timeout message is returned.
    if (!load.waitForStarted(10000) || !load.waitForFinished(seconds * 1000)) {
        load.kill();
        load.waitForFinished(5000);
        run.output = QStringLiteral("counsel-load did not end within %1 s").arg(seconds);
        return run;
    }
    // A crash yields -1 instead of an exit code that happens to look valid.
    run.exitCode = load.exitStatus() == QProcess::NormalExit ? load.exitCode() : -1;
    run.output = QString::fromLocal8Bit(load.readAll());
    return run;
}

// A setting the program cannot take ends the run at once with its message and exit status 2,
// never with an uncaught exception (which aborts with no word an operator can act on).
TEST(LoadProgram, RefusedSettingEndsWithItsMessage)
{
    struct Case {
        const char* variable;
        const char* value;
        QStringList arguments;
        const char* message;
    };
    const Case cases[] = {
        {"COUNSEL_DB_PORT", "three", {}, "database/port"},
        {"COUNSEL_DB_READ_TIMEOUT", "-4", {}, "COUNSEL_DB_READ_TIMEOUT"},
        {nullptr, nullptr, {QStringLiteral("--kill-at"), QStringLiteral("1.5")}, "--kill-at takes a share of the operations"},
        {nullptr, nullptr, {QStringLiteral("--node-pause-for"), QStringLiteral("half")}, "--node-pause-for takes a whole number"},
        {nullptr, nullptr, {QStringLiteral("--node-pause-command"), QStringLiteral("true")}, "--node-pause-command needs --node-resume-command"},
    };
    for (const Case& c : cases) {
        // Starts from the full environment. A case with no variable changes only the arguments.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (c.variable)
            env.insert(QLatin1String(c.variable), QLatin1String(c.value));
        const LoadRun run = runLoadProgram(env, c.arguments, 60);
        EXPECT_EQ(run.exitCode, 2) << c.message << "\n" << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QLatin1String(c.message))) << run.output.toStdString();
        // The output must not contain "terminate called", because an uncaught exception would end
        // the program without the expected message.
        EXPECT_FALSE(run.output.contains(QLatin1String("terminate called"))) << run.output.toStdString();
    }
}

// A disruption the run names and that never comes (the run's time limit ends it before the
// connections are killed), or whose command exits 0 without doing it (a restart that restarts
// nothing: the server's uptime goes on), is reported as not having happened, and the run fails.
TEST(LoadProgram, NamedDisruptionThatDoesNotComeFailsTheRun)
{
    // Loads a mid-round database of 2000 candidates for the program to run against.
    test::TestDatabase database(QStringLiteral("missed"));
    ASSERT_TRUE(test::loadGeneratedRound(database, {QStringLiteral("--candidates"), QStringLiteral("2000"),
                                                    QStringLiteral("--state"), QStringLiteral("midround")}));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, database.settings());
    // Two terminals running 400 operations. The pace is set through LOAD_PACE.
    env.insert(QStringLiteral("TERMINALS"), QStringLiteral("2"));
    env.insert(QStringLiteral("OPERATIONS"), QStringLiteral("400"));
    env.insert(QStringLiteral("LOAD_PACE"), QStringLiteral("2"));
    struct Case {
        const char* what;
        QStringList arguments;
        const char* missed;
    };
    // Killing at 0.9 of 400 falls due after operation 360, as the expected message shows, but the
    // 3 s limit ends the run first. The command "true" exits 0 without restarting anything.
    const Case cases[] = {
        {"the run ends before the connections are killed",
         {QStringLiteral("--kill-share"), QStringLiteral("0.5"), QStringLiteral("--kill-at"), QStringLiteral("0.9"),
          QStringLiteral("--time-limit"), QStringLiteral("3")},
         "disruption \"counters' connections killed\" (due after operation 360 of 400): did not happen"},
        {"a restart command that restarts nothing",
         {QStringLiteral("--kill-share"), QStringLiteral("0"), QStringLiteral("--restart-command"), QStringLiteral("true"),
          QStringLiteral("--restart-at"), QStringLiteral("0.02"), QStringLiteral("--time-limit"), QStringLiteral("5")},
         "it was not restarted"},
    };
    for (const Case& c : cases) {
        const LoadRun run = runLoadProgram(env, c.arguments, 300);
        // Exit status 1 marks a failed run, as opposed to status 2, which the test above expects
        // for a refused setting.
        EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QLatin1String(c.missed))) << c.what << "\n" << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QLatin1String("named disruptions that did not happen: 1")))
            << c.what << "\n" << run.output.toStdString();
    }
}
#endif

TEST(PrivateServer, KeepsItsTemporaryTablesInItsOwnFolder)
{
    // Opens a connection to the private test server.
    Db db;
    db.open(test::testServerSettings());
    // An unset COUNSEL_TEST_DB_DIR would leave the folder empty, and the test stops there.
    const QString folder = QDir(qEnvironmentVariable("COUNSEL_TEST_DB_DIR")).absolutePath();
    ASSERT_FALSE(folder.isEmpty());
    const QString tmpdir = QDir(db.queryOne(QStringLiteral("select @@tmpdir as t")).value(QStringLiteral("t"))).absolutePath();
    // Compares against the folder plus "/", so a sibling folder whose name starts with the same
    // text does not pass.
    EXPECT_TRUE(tmpdir.startsWith(folder + QLatin1Char('/'))) << qPrintable(tmpdir);
}

} // namespace
} // namespace counsel::load
