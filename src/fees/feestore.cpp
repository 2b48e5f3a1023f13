#include "feestore.h"

#include "common/candidaterow.h"
#include "common/centres.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/dateformat.h"
#include "common/feerule.h"
#include "common/instrumentrecord.h"
#include "common/plaindecimal.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>

namespace counsel {

namespace {

// Submit and Delete take their rows in one order: the candidate, then his counselling records,
// then his instruments, then the control row. The control row is the receipt counter that every
// fee and allotment of the round needs, so Submit takes it last of all: the candidate, the
// record and the instruments are written first, and the number is issued, checked and written
// into the record at the very end, under that one lock, whichever numbering the university uses.
// The instruments may come before the control row because they are reached only through the
// candidate, whose row every writer locks first.
constexpr auto kLockCandidate = "select app_no from student where app_no = ? and fexamregno = ? for update";
constexpr auto kLockRecords = "select fregcode from seatallot where fappno = ? and fexamregno = ? for update";

// The candidate's current record: uncancelled, of the programme group, with an allotted branch,
// college and category that have their master rows. The newest record comes first among
// records of one rank.
constexpr auto kCurrentRecord =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.ffeepaid, s.photo_path,"
    " a.fsubcode, a.fregdate, a.fverifydate, a.fallotdate, a.frecdate, s.fph, s.fdomicile, s.fexserv, s.fnss,"
    " a.frecno, a.frecterm,"
    " s.fsports, s.f371, s.fproj, s.frural, s.fkannada, s.flowincome, a.fregcode, u.funivsubcode, g.funivcollcode,"
    " a.fregplace"
    " from student s, mascategory c, seatallot a, subject u, college g where a.fcatcode = c.fcategory"
    " and s.app_no = a.fappno"
    " and a.fmainsub = u.fmainsub and a.fsubcode = u.fsubcode and s.fexamregno = a.fexamregno"
    " and a.fcollcode = g.fcollcode"
    " and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fcanceldate,'') = ''"
    " and a.fmainsub = ? and a.fappno = ? and a.fexamregno = ? order by s.frank, a.fregcode desc";

// The allotted seat and the markers that decide its fee (common/feerule).
constexpr auto kSeatFee =
    "Select s.fph, s.flowincome, a.fcollcode as fseatcollcode, a.fmainsub, a.fsubcode, a.fcatcode as fseatcatcode,"
    " a.fregcode"
    " from student s, seatallot a"
    " where s.app_no = a.fappno and s.fexamregno = a.fexamregno"
    " and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fcanceldate,'') = '' and a.fmainsub = ? and s.app_no = ? and s.fexamregno = ?";
constexpr auto kSeatFeeOfRecord = " and a.fregcode = ?";
constexpr auto kSeatFeeOrder = " order by s.frank, a.fregcode desc";

// The look-up: the identifier conditions are appended for each identifier entered.
constexpr auto kCandidate =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender, a.frecno,"
    " s.fsuspend, s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, c.faltcat, s.fcollcode, g.fcollname, g.ftown,"
    " a.fcollcode as fseatcollcode, a.fmainsub, a.fcatcode as fseatcatcode,"
    " s.fverify, s.fregister, s.ffeepaid, s.photo_path,"
    " a.freserve, a.fshift, a.fsubcode, a.fregdate, a.fverifydate, a.fallotdate, a.frecdate, s.fph, s.fdomicile,"
    " s.fexserv, s.fnss,"
    " s.fsports, s.f371, s.fproj, s.frural, s.fkannada, s.flowincome, u.funivsubcode"
    " from student s, mascategory c, seatallot a, college g, subject u"
    " where a.fcatcode = c.fcategory and s.app_no = a.fappno and a.fmainsub = u.fmainsub and a.fsubcode = u.fsubcode"
    " and s.fexamregno = a.fexamregno and a.fcollcode = g.fcollcode"
    " and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fcanceldate,'') = '' and a.fmainsub = ?";
constexpr auto kCandidateOrder = " order by s.frank, a.fregcode desc";
constexpr auto kInstruments = "Select * from studfee where fappno = ? and fexamregno = ? order by fddtype, fddno";
constexpr auto kCategories = "Select * from mascategory order by forder";

constexpr auto kEarlierSeat =
    "select distinct a.fcollcode, a.fsubcode, s.funivsubcode, a.fsan, g.funivcollcode, a.funivrecno"
    " from seatallot a, subject s, college g"
    " where a.fmainsub = s.fmainsub and a.fsubcode = s.fsubcode and a.fcollcode = g.fcollcode"
    " and ifnull(a.frank,'') <> ''"
    " and ifnull(a.fexamregno,'') <> '' and a.fmainsub = ? and a.fappno = ?"
    " and a.fexamregno = ? and ifnull(a.fcollcode,'') <> ''"
    " and ifnull(a.fcanceldate,'') <> '' and a.fcountype <> ?";
constexpr auto kWriteErp = "update seatallot set fsan = ?, funivrecno = ? where fappno = ? and fexamregno = ?";
// After an answer to kWriteErp was lost: how many of the candidate's records there are, and how
// many hold the SAN and the receipt number written.
constexpr auto kErpWritten = "select count(*) as records, ifnull(sum(fsan <=> ? and funivrecno <=> ?), 0) as written"
                             " from seatallot where fappno = ? and fexamregno = ?";


constexpr auto kCounter = "Select ifnull(frecno,0) as frecno from control for update";
// Under the numbering per college and centre, the last number issued for the pair, kept apart
// from the records so that a receipt deleted later never gives its number back.
constexpr auto kPairRow =
    "insert into recnumber(fcollcode, fregplace, flastrecno) values (?, ?, 0)"
    " on duplicate key update flastrecno = flastrecno";
constexpr auto kPairLast = "select flastrecno from recnumber where fcollcode = ? and fregplace = ? for update";
constexpr auto kPairWrite = "update recnumber set flastrecno = ? where fcollcode = ? and fregplace = ?";
// Receipt numbers are text; the highest is the highest number, not the last in text order.
constexpr auto kHighestOfCollegeAndCentre =
    "Select ifnull(max(cast(frecno as unsigned)),0) as frecno from seatallot where fcollcode = ?"
    " and fregplace = ? and ifnull(frecno,'') <> ''";
constexpr auto kNumberCheck = "Select distinct frecno from seatallot where frecno = ?";
constexpr auto kPaidBefore = "select sum(famount) as fpaid from studfee where fappno = ? and fexamregno = ?";

constexpr auto kFeePaid =
    "update student set ffeepaid = 'T' where app_no = ? and fexamregno = ?"
    " and ifnull(fregister,'') = 'T' and ifnull(fverify,'') = 'T' and ifnull(fcollcode,'') <> ''";
// The number comes last (kReceiptNumber), under the control row.
constexpr auto kReceipt =
    "update seatallot set frecdate = now(), frecuser = ?,"
    " frecterm = ?, frecamount = ?, frefamount = ? where fregcode = ? and fmainsub = ?"
    " and fappno = ? and fexamregno = ? and ifnull(fallotno,'') <> ''"
    " and ifnull(fcollcode,'') <> '' and ifnull(fcanceldate,'') = ''";
constexpr auto kCounterWrite = "update control set frecno = ?";
constexpr auto kReceiptNumber =
    "update seatallot set frecno = ? where fregcode = ? and fmainsub = ? and fappno = ? and fexamregno = ?"
    " and ifnull(frecdate,'') <> '' and ifnull(fcanceldate,'') = ''";
// After a commit whose answer was lost: the record holds the very receipt number this Submit
// issued, stamped by this operator and terminal. A receipt number is never issued twice, and a
// record keeps it when it is cancelled afterwards (an administrator may cancel the seat the
// moment the fee's locks are let go, before this terminal has reconnected to ask), so nothing
// another terminal does after the commit can hide a fee that was kept.
constexpr auto kLanded =
    "select frecno from seatallot where fregcode = ? and fappno = ? and fexamregno = ? and frecuser = ?"
    " and frecterm = ? and frecno = ?";
// An administrator's re-save keeps the receipt it replaces, as the record holds it before the
// new one is written over it; the number that replaces it is filled in once it is issued, in
// the same transaction.
constexpr auto kKeepReplaced =
    "insert into recreplaced(frecno, fregcode, fappno, fexamregno, frecdate, frecuser, frecterm, frecamount,"
    " frefamount, fsan, funivrecno, freplacedby, freplaceddate, freplaceduser, freplacedterm)"
    " select frecno, fregcode, fappno, fexamregno, frecdate, frecuser, frecterm, frecamount, frefamount, fsan,"
    " funivrecno, '', now(), ?, ? from seatallot where fregcode = ? and frecno = ? and frecdate is not null";
constexpr auto kReplacedBy = "update recreplaced set freplacedby = ? where frecno = ? and fregcode = ?";
constexpr auto kReplaceInstruments = "delete from studfee where fappno = ? and fexamregno = ? and fregcode = ?";
constexpr auto kInsertInstruments =
    "insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, famount, fpaid)"
    " values";
constexpr auto kInstrumentGroup = "(?, ?, ?, ?, ?, ?, ?, ?, ?, 'T')";

// Delete: a record of the programme group that holds a receipt.
constexpr auto kReceiptHeld =
    "Select a.fregcode, a.frecno from student s, mascategory c, seatallot a where s.fcatcode = c.fcategory"
    " and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fcanceldate,'') = '' and a.fmainsub = ?"
    " and a.fappno = ? and a.fexamregno = ? and ifnull(a.frecno,'') <> ''";
// A receipt number is never issued again, so a deletion whose commit answer was lost is kept
// exactly when no record holds the receipt any more.
constexpr auto kReceiptStillHeld = "select fregcode from seatallot where frecno = ?";
constexpr auto kFeeUnpaid =
    "update student set ffeepaid = null where app_no = ? and fexamregno = ?"
    " and ifnull(fregister,'') = 'T' and ifnull(fverify,'') = 'T' and ifnull(ffeepaid,'') = 'T'"
    " and ifnull(fcollcode,'') <> ''";
constexpr auto kReceiptRemoved =
    "update seatallot set frecno = null, frecdate = null, frecuser = null,"
    " frecterm = null, frecamount = null, frefamount = null where fmainsub = ? and fappno = ?"
    " and fexamregno = ? and ifnull(fallotno,'') <> '' and ifnull(fcollcode,'') <> ''"
    " and ifnull(frecno,'') <> '' and ifnull(fcanceldate,'') = ''";
constexpr auto kInstrumentsRemoved = "delete from studfee where fappno = ? and fexamregno = ?";

// The unique key of the receipt number Submit issues: on a cluster another node may have given
// the same number a moment before, and Submit then runs again with a fresh one.
const QStringList kReceiptNumberKeys{QStringLiteral("seatallot_recno")};

const QLatin1StringView kUnivCodeByCollegeAndCentre = codes::kReceiptsByCollegeAndCentre;
const QLatin1StringView kUpi{"U"};
const QSet<QString> kInstrumentTypes{QStringLiteral("D"), QStringLiteral("Q"), QStringLiteral("U")};

// The widths of the instrument columns: a longer text is cut to the column, as typed.
constexpr int kBankWidth = 150;

double amountOf(const QString& stored)
{
    bool ok = false;
    const double value = stored.toDouble(&ok);
    return ok ? value : 0;
}

// An amount as the plain decimal form: 140000, -500, 12.5.
QString plainAmount(double value)
{
    return plainDecimal(value, 2);
}

// The fee of the seat a row names (fseatcollcode, fmainsub, fsubcode, fseatcatcode) for the
// candidate's markers (fph, flowincome), under the one fee rule every stage shows.
std::optional<double> seatFeeOf(Db& db, const DbRow& row)
{
    return CourseFees::payable(db, {row["fseatcollcode"], row["fmainsub"], row["fsubcode"], row["fseatcatcode"]},
                               {row["fph"], row["flowincome"]});
}

bool isEmptyRow(const Instrument& i)
{
    return i.type.trimmed().isEmpty() && i.number.trimmed().isEmpty() && i.bank.trimmed().isEmpty()
           && !i.date.isValid() && i.dateText.trimmed().isEmpty() && i.amount == 0;
}

// A date cell holds a real day in the grid's range, or nothing; what was typed is read again
// here, so a text the grid let through (31/02/2026) is never filed as an empty date.
bool dateReadable(const Instrument& i)
{
    const QString typed = i.dateText.trimmed();
    if (typed.isEmpty())
        return true;
    const QDate date = QDate::fromString(typed, kDateFormat);
    return date.isValid() && date >= QDate(1990, 1, 1) && date <= QDate(2100, 12, 31);
}

// The rows as the grid sent them are checked again inside the transaction, against the master
// and the instruments on record as they are now: the type, a number repeated in the grid, the
// date, the amount, the bank (its text becomes the master's "CODE - Name") and an instrument
// another candidate holds. The first fault fills `result` and returns false; otherwise the
// total is the sum of the rows, the same sum the form shows.
bool checkInstrumentRows(Db& db, const FeeEntry& e, std::vector<Instrument>& rows, const std::vector<int>& gridRows,
                         FeeResult& result, bool& hasUpi)
{
    QSet<QString> numbers;
    hasUpi = false;
    result.total = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        Instrument& row = rows[i];
        InstrumentFault fault = InstrumentFault::None;
        std::optional<Bank> bank;
        std::optional<QString> holder;
        if (!kInstrumentTypes.contains(row.type))
            fault = InstrumentFault::Type;
        else if (!row.number.isEmpty() && numbers.contains(row.number))
            fault = InstrumentFault::RepeatedNumber;
        else if (!dateReadable(row))
            fault = InstrumentFault::Date;
        else if (row.amount <= 0)
            fault = InstrumentFault::Amount;
        else if (row.bankCode.isEmpty() || !(bank = InstrumentRecord::bank(db, row.bankCode)))
            fault = InstrumentFault::Bank;
        else if ((holder = InstrumentRecord::heldBy(db, row, e.appNo, e.testId)))
            fault = InstrumentFault::Recorded;
        if (fault != InstrumentFault::None) {
            result.outcome = FeeOutcome::InvalidInstrument;
            result.instrumentFault = fault;
            result.row = gridRows[i];
            result.heldBy = holder.value_or(QString());
            return false;
        }
        row.bank = (bank->code + QLatin1String(" - ") + bank->name).left(kBankWidth);
        row.bankCode = bank->code;
        if (!row.dateText.trimmed().isEmpty())
            row.date = QDate::fromString(row.dateText.trimmed(), kDateFormat);
        numbers.insert(row.number);
        hasUpi = hasUpi || row.type == kUpi;
        result.total += row.amount;
    }
    return true;
}

// The bank code is the bank text up to its first "-".
QString bankCodeOf(const Instrument& i)
{
    const QString bank = i.bank.trimmed().left(kBankWidth).trimmed();
    const qsizetype dash = bank.indexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : bank.left(dash).trimmed();
}

} // namespace

QString FeeStore::nextReceiptNo(qint64 stored)
{
    return QStringLiteral("%1").arg(stored + 1, 5, 10, QLatin1Char('0'));
}

std::optional<QString> FeeStore::receiptStartNumber(const QString& centre, const QString& college)
{
    const std::optional<qint64> first = firstReceiptNumber(m_db, centre, college);
    if (!first || *first < 1)
        return std::nullopt;
    return nextReceiptNo(*first - 1);
}

PayableFee FeeStore::payableFee(const QString& appNo, const QString& testId, const QString& subCode)
{
    return runWithRetry(m_db, [&] {
        PayableFee result;
        const auto row =
            m_db.queryRow(QLatin1String(kSeatFee) + QLatin1String(kSeatFeeOrder), {subCode, appNo, testId});
        if (!row)
            return result;
        const std::optional<double> fee = seatFeeOf(m_db, *row);
        result.found = fee.has_value();
        result.fee = fee.value_or(0);
        return result;
    });
}

std::optional<ErpEarlierSeat> FeeStore::earlierErpSeat(const QString& appNo, const QString& testId,
                                                       const QString& subCode, const QString& counType)
{
    return runWithRetry(m_db, [&] {
        return m_db.queryRow(QLatin1String(kEarlierSeat), {subCode, appNo, testId, counType}, [](const DbRow& row) {
            // The earlier seat's branch is sent as the ERP knows it at that seat's college.
            QString branch = row["funivsubcode"];
            if (branch == QLatin1String("BR0028") && row["fcollcode"] == QLatin1String("5002"))
                branch = QStringLiteral("BR0037");
            return ErpEarlierSeat{row["funivcollcode"], branch, row["fsan"], row["funivrecno"]};
        });
    });
}

void FeeStore::writeErp(const QString& appNo, const QString& testId, const QString& san, const QString& receiptNo)
{
    // A write on its own: an answer lost with it is looked up, never sent again blind.
    runWithRetry(
        m_db, [&] { return m_db.exec(QLatin1String(kWriteErp), {san, receiptNo, appNo, testId}); },
        [&]() -> std::optional<qint64> {
            const DbRow row = m_db.queryOne(QLatin1String(kErpWritten), {san, receiptNo, appNo, testId});
            const qint64 records = row.value(QStringLiteral("records")).toLongLong();
            if (row.value(QStringLiteral("written")).toLongLong() == records)
                return records;
            return std::nullopt;
        });
}

QStringList FeeStore::categories()
{
    return runWithRetry(m_db, [&] {
        QStringList codes;
        for (const DbRow& row : m_db.query(QLatin1String(kCategories)))
            codes << row["fcategory"];
        return codes;
    });
}

FeeLookUp FeeStore::lookUp(const QString& appNo, const QString& testId, const QString& subCode)
{
    return runWithRetry(m_db, [&] {
        FeeLookUp result;
        using enum FeeLookUpOutcome;
        const std::optional<DbRow> read = readCandidateRow(m_db, {kCandidate, {subCode}, kCandidateOrder}, appNo, testId);
        if (!read) {
            switch (whySeatNotFound(m_db, appNo, testId, subCode)) {
            case SeatMissingCause::NoRank:
                result.outcome = NoRank;
                break;
            case SeatMissingCause::NoSeat:
                result.outcome = NoSeat;
                break;
            case SeatMissingCause::CategoryMissing:
                result.outcome = SeatCategoryMissing;
                break;
            case SeatMissingCause::NoCandidate:
                break;
            }
            return result;
        }
        const DbRow& row = *read;
        // The candidate's own state is told first: a suspended candidate is refused as such,
        // whatever his seat's fee.
        result.outcome = judgeCandidate(row,
                                        {{"fsuspend", StateTest::Set, Suspended},
                                         {"fregdate", StateTest::NotDone, NotRegistered},
                                         {"fverifydate", StateTest::NotDone, NotVerified},
                                         {"fallotdate", StateTest::NotDone, NotAllotted}},
                                        Found);
        if (result.outcome != FeeLookUpOutcome::Found)
            return result;
        // A seat that has no fee for this candidate is not one the counter can take a fee for.
        const std::optional<double> payable = seatFeeOf(m_db, row);
        if (!payable) {
            result.outcome = NoSeatFee;
            return result;
        }

        FeeCandidate& c = result.candidate;
        static_cast<CandidateIdentity&>(c) = candidateIdentity(row);
        c.seatCategory = row["fdescpn"];
        c.branchCode = row["fsubcode"];
        c.collegeCode = row["fcollcode"];
        c.collegeName = row["fcollname"];
        c.staffCategory = row["flowincome"];
        c.feeReceived = isDone(row["frecdate"]);
        c.payable = plainAmount(*payable);
        // The found key, not what was typed, names the candidate from here on.
        for (const DbRow& fee : m_db.query(QLatin1String(kInstruments), {c.appNo, c.testId})) {
            Instrument i;
            i.type = fee["fddtype"];
            i.number = fee["fddno"];
            i.date = QDate::fromString(fee["fdddate"].left(10), QStringLiteral("yyyy-MM-dd"));
            i.bank = fee["fddbank"];
            i.bankCode = fee["fddbankcode"];
            i.amount = qint64(std::llround(amountOf(fee["famount"])));
            c.instruments.push_back(i);
        }
        // What an administrator's re-save may replace: the receipt shown now.
        c.receiptNo = c.feeReceived ? row["frecno"] : QString();
        return result;
    });
}

FeeResult FeeStore::collectFee(const FeeEntry& e, const FeeRound& round, FoundSavedLater foundSavedLater)
{
    // The rows the grid holds, less wholly empty ones; each is checked and each is written.
    std::vector<Instrument> rows;
    std::vector<int> gridRows;
    for (size_t i = 0; i < e.instruments.size(); ++i) {
        if (isEmptyRow(e.instruments[i]))
            continue;
        Instrument row = e.instruments[i];
        row.type = row.type.trimmed();
        row.number = row.number.trimmed();
        row.bank = row.bank.trimmed().left(kBankWidth).trimmed();
        row.bankCode = bankCodeOf(row);
        rows.push_back(row);
        gridRows.push_back(int(i) + 1);
    }

    // What the last run of the operation computed up to its commit, and the receipt it issued.
    FeeResult attempt;
    QString issuedNumber;
    const auto operation = [&]() -> FeeResult {
        Db::Transaction tx(m_db);
        FeeResult result;

        if (!m_db.queryRow(QLatin1String(kLockCandidate), {e.appNo, e.testId}))
            return result;
        m_db.query(QLatin1String(kLockRecords), {e.appNo, e.testId});

        const auto record = m_db.queryRow(QLatin1String(kCurrentRecord), {round.subCode, e.appNo, e.testId});
        if (!record)
            return result;
        const DbRow& current = *record;
        if (current["fregister"] != codes::kFlagSet) {
            result.outcome = FeeOutcome::NotRegistered;
            return result;
        }
        if (!isDone(current["fverifydate"])) {
            result.outcome = FeeOutcome::NotVerified;
            return result;
        }
        if (!isDone(current["fallotdate"])) {
            result.outcome = FeeOutcome::NotAllotted;
            return result;
        }
        if (isDone(current["frecdate"])) {
            if (round.section != codes::kAdminSection) {
                result.outcome = FeeOutcome::AlreadyReceived;
                return result;
            }
            // An administrator saves again only the fee his look-up showed as paid. A receipt
            // another terminal issued after that look-up is money taken at that counter: it is
            // never replaced unseen.
            if (e.seenReceipt.isEmpty() || current["frecno"] != e.seenReceipt) {
                result.outcome = FeeOutcome::SavedElsewhere;
                result.receiptNo = current["frecno"];
                result.savedAt = current["frecterm"];
                return result;
            }
            result.reSaved = true;
        }
        result.record = FeeRecord{current["fregcode"], current["fregplace"], current["fcollcode"],
                                  current["funivsubcode"], current["funivcollcode"], current["fgender"]};

        const auto seat = m_db.queryRow(QLatin1String(kSeatFee) + QLatin1String(kSeatFeeOfRecord),
                                        {round.subCode, e.appNo, e.testId, result.record.regCode});
        const std::optional<double> fee = seat ? seatFeeOf(m_db, *seat) : std::nullopt;
        if (!fee)
            return result;
        result.payable = *fee;

        bool hasUpi = false;
        if (!checkInstrumentRows(m_db, e, rows, gridRows, result, hasUpi))
            return result;
        result.balance = ReceiptMoney::settle(result.payable, double(result.total)).balance;
        if (result.balance >= 0.005) {
            if (!hasUpi) {
                result.outcome = FeeOutcome::AmountMismatch;
                return result;
            }
            result.upiShortfall = true;
        }

        result.paidBefore = QStringLiteral("0");
        const auto paid = m_db.queryRow(QLatin1String(kPaidBefore), {e.appNo, e.testId});
        if (paid && !paid->isNull(QStringLiteral("fpaid")))
            result.paidBefore = plainAmount(amountOf((*paid)["fpaid"]));

        result.outcome = FeeOutcome::Changed;
        if (m_db.exec(QLatin1String(kFeePaid), {e.appNo, e.testId}) != 1)
            return result;
        if (result.reSaved
            && m_db.exec(QLatin1String(kKeepReplaced),
                         {round.user, round.terminal, result.record.regCode, e.seenReceipt})
                   != 1)
            return result;
        if (m_db.exec(QLatin1String(kReceipt), {round.user, round.terminal, double(result.total), result.balance,
                                                result.record.regCode, round.subCode, e.appNo, e.testId})
            != 1)
            return result;
        m_db.exec(QLatin1String(kReplaceInstruments), {e.appNo, e.testId, result.record.regCode});
        if (!rows.empty()) {
            QStringList groups;
            QVariantList params;
            for (const Instrument& row : rows) {
                groups << QLatin1String(kInstrumentGroup);
                params << result.record.regCode << e.appNo << e.testId << row.type << row.number
                       << (row.date.isValid() ? QVariant(row.date) : QVariant()) << row.bank << row.bankCode
                       << row.amount;
            }
            if (m_db.exec(QLatin1String(kInsertInstruments) + groups.join(QLatin1Char(',')), params)
                != qint64(rows.size()))
                return result;
        }

        // The number, last: the counter, or under the "049" numbering the last number issued
        // for the record's college and centre (at least the highest still on a record). Either
        // way the control row is held from here to the commit.
        const std::optional<DbRow> counter = lockRunningNumbers(m_db, QLatin1String(kCounter));
        QString number = QStringLiteral("50000");
        const bool byCollegeAndCentre = round.univCode == kUnivCodeByCollegeAndCentre;
        const QVariantList pair{result.record.collegeCode, result.record.regPlace};
        // The locked value the number was counted from: the round's counter, or the pair's last.
        const QString countedFrom = byCollegeAndCentre || !counter ? QString() : counter->at(0);
        qint64 issued = 0;
        if (!byCollegeAndCentre) {
            if (counter)
                number = nextReceiptNo(qint64(amountOf(counter->at(0))));
        } else {
            m_db.exec(QLatin1String(kPairRow), pair);
            issued = qint64(amountOf(m_db.queryOne(QLatin1String(kPairLast), pair).at(0)));
            const qint64 highest =
                qint64(amountOf(m_db.queryOne(QLatin1String(kHighestOfCollegeAndCentre), pair).at(0)));
            const qint64 last = std::max(issued, highest);
            if (last > 1) {
                number = nextReceiptNo(last);
            } else if (const auto first = receiptStartNumber(result.record.regPlace, result.record.collegeCode)) {
                number = *first;
            } else {
                result.outcome = FeeOutcome::NoStartNumber;
                return result;
            }
        }
        if (m_db.queryRow(QLatin1String(kNumberCheck), {number})) {
            // Under the lock read above the value the number was counted from cannot move. When
            // it has, the cluster rolled the transaction back under the session and the check
            // saw the record of another node's receipt that took this number: a conflict, not a
            // number in use.
            const bool moved = byCollegeAndCentre
                                   ? qint64(amountOf(m_db.queryOne(QLatin1String(kPairLast), pair).at(0))) != issued
                                   : lockRunningNumbers(m_db, QLatin1String(kCounter)).value_or(DbRow()).at(0)
                                         != countedFrom;
            if (moved)
                throwTransactionLost(byCollegeAndCentre ? kPairLast : kCounter);
            result.outcome = FeeOutcome::NumberInUse;
            return result;
        }
        m_db.exec(QLatin1String(kCounterWrite), {number.toLongLong()});
        // The pair's row and the record were written above and stay locked by this transaction,
        // so each is always found here unless the cluster rolled the transaction back.
        if (byCollegeAndCentre
            && m_db.exec(QLatin1String(kPairWrite),
                         {number.toLongLong(), result.record.collegeCode, result.record.regPlace})
                   != 1)
            throwTransactionLost(kPairWrite);
        if (execIssuingNumber(m_db, QLatin1String(kReceiptNumber),
                              {number, result.record.regCode, round.subCode, e.appNo, e.testId}, kReceiptNumberKeys)
            != 1)
            throwTransactionLost(kReceiptNumber);
        if (result.reSaved
            && m_db.exec(QLatin1String(kReplacedBy), {number, e.seenReceipt, result.record.regCode}) != 1)
            throwTransactionLost(kReplacedBy);
        result.replacedReceipt = result.reSaved ? e.seenReceipt : QString();

        attempt = result;
        issuedNumber = number;
        tx.commit();
        result.outcome = FeeOutcome::Saved;
        result.receiptNo = number;
        return result;
    };
    // The server kept the fee when the record holds the receipt this Submit issued: that is what
    // is reported, with the amounts this Submit computed, also when the seat has been cancelled
    // since.
    const auto stamp = [&]() -> std::optional<WriteStamp> {
        if (issuedNumber.isEmpty())
            return std::nullopt;
        WriteStamp found{QStringLiteral("the fee of candidate %1 (receipt %2)").arg(e.appNo, issuedNumber),
                         QLatin1String(kLanded),
                         {attempt.record.regCode, e.appNo, e.testId, round.user, round.terminal, issuedNumber},
                         issuedNumber};
        if (foundSavedLater) {
            FeeResult saved = attempt;
            saved.outcome = FeeOutcome::Saved;
            saved.receiptNo = issuedNumber;
            found.whenSaved = [foundSavedLater, saved](QWidget* parent) { foundSavedLater(parent, saved); };
        }
        return found;
    };
    const auto landed = [&]() -> std::optional<FeeResult> {
        const std::optional<WriteStamp> found = stamp();
        const auto row = found ? m_db.queryRow(found->sql, found->params) : std::nullopt;
        if (!row)
            return std::nullopt;
        FeeResult result = attempt;
        result.outcome = FeeOutcome::Saved;
        result.receiptNo = (*row)["frecno"];
        return result;
    };
    return runWithRetry(m_db, operation, landed, stamp);
}

DeleteOutcome FeeStore::deleteReceipt(const QString& appNo, const QString& testId, const FeeRound& round)
{
    // The menu hides Delete from other sections; the rights are checked again where it is done.
    if (round.section != codes::kAdminSection)
        return DeleteOutcome::NotAdministrator;
    QStringList removed; // the receipts the last run took away
    const auto operation = [&] {
        Db::Transaction tx(m_db);
        if (!m_db.queryRow(QLatin1String(kLockCandidate), {appNo, testId}))
            return DeleteOutcome::NoReceipt;
        m_db.query(QLatin1String(kLockRecords), {appNo, testId});
        const DbRows held = m_db.query(QLatin1String(kReceiptHeld), {round.subCode, appNo, testId});
        if (held.empty())
            return DeleteOutcome::NoReceipt;
        removed.clear();
        for (const DbRow& row : held)
            removed << row.value(QStringLiteral("frecno"));
        m_db.exec(QLatin1String(kFeeUnpaid), {appNo, testId});
        m_db.exec(QLatin1String(kReceiptRemoved), {round.subCode, appNo, testId});
        m_db.exec(QLatin1String(kInstrumentsRemoved), {appNo, testId});
        tx.commit();
        return DeleteOutcome::Deleted;
    };
    const auto landed = [&]() -> std::optional<DeleteOutcome> {
        if (removed.isEmpty())
            return std::nullopt;
        for (const QString& receipt : removed) {
            if (m_db.queryRow(QLatin1String(kReceiptStillHeld), {receipt}))
                return std::nullopt;
        }
        return DeleteOutcome::Deleted;
    };
    return runWithRetry(m_db, operation, landed);
}

std::optional<Bank> FeeStore::bank(const QString& code)
{
    return runWithRetry(m_db, [&] { return InstrumentRecord::bank(m_db, code); });
}

} // namespace counsel
