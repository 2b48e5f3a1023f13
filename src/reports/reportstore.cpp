#include "reportstore.h"

#include <QDate>

#include "common/db.h"
#include "common/helpers.h"
#include "common/receiptsheld.h"
#include "common/workbookbuilder.h"
#include "reports/reportlayouts.h"

#include <vector>

namespace counsel {

namespace {

const QString kDayFirst = QStringLiteral("dd/MM/yyyy");

// The seat matrix's categories in display order: those of the chosen rows that the category
// master knows.
constexpr auto kSeatMatrixCategories =
    "select sm.fcatcode, min(ifnull(m.forder,99)) as forder from seatmatrix sm"
    " join mascategory m on m.faltcat = sm.fcatcode"
    " where sm.fmainsub = ? and sm.fcollcode between ? and ?"
    " group by sm.fcatcode order by 2, 1";

// Ends the statement a session runs and leaves the session itself open.
constexpr auto kCancelStatement = "kill query ?";
// The server knows no session of that id (it ended).
constexpr int kUnknownSession = 1094;

// A dd/mm/yyyy box as the database's yyyy-mm-dd, `days` later.
QString boundDate(const QString& box, int days)
{
    return QDate::fromString(box.trimmed(), kDayFirst).addDays(days).toString(QStringLiteral("yyyy-MM-dd"));
}

using Statement = ReportStatement;

void addCentre(Statement& s, const ReportFilter& f, const char* alias)
{
    if (f.centre != 0) {
        s.sql += QStringLiteral(" and %1.fregplace = ?").arg(QLatin1String(alias));
        s.params << f.centreText;
    }
}

QVariant rank(const QString& text)
{
    return text.trimmed().toLongLong();
}

// The seated records of a report's window: the rank band on both tables (each read by its own
// index), `dateColumn` (with its table) between the two date boxes, the college range, a
// college held.
void addSeatedWindow(Statement& s, const ReportFilter& f, const char* dateColumn)
{
    s.sql += QStringLiteral(" and a.frank between ? and ? and s.frank between ? and ?"
                            " and %1 between ? and ? and a.fcollcode between ? and ?"
                            " and ifnull(a.fcollcode,'') <> ''")
                 .arg(QLatin1String(dateColumn));
    s.params << rank(f.rankFrom) << rank(f.rankTo) << rank(f.rankFrom) << rank(f.rankTo) << boundDate(f.dateFrom, 0)
             << boundDate(f.dateTo, 1) << f.collegeFrom << f.collegeTo;
}

// ---- Seat allotment list ----

Statement allotmentListStatement(const ReportFilter& f)
{
    Statement s;
    if (f.type == kAllotmentPending) {
        // Registered and verified candidates of the programme who hold no seat yet, with the
        // open record of the round (not cancelled, never allotted).
        s.sql = QStringLiteral(
            "select straight_join s.app_no, s.fexamregno, s.frank, s.fname, s.fmotname, s.ffatname, s.fcatcode,"
            " s.fdob, a.fregplace, a.fcollcode as fallotcollcode, a.fcatcode as fallotcatcode,"
            " c.fcollname as allotcollname, c.ftown as allotcolltown, a.frecamount, a.freserve, a.fshift,"
            " a.fallotdate"
            " from seatallot a force index (seatallot_unallotted, seatallot_rankband)"
            " join student s on s.fexamregno = a.fexamregno and s.app_no = a.fappno"
            " left join college c on c.fcollcode = a.fcollcode"
            " where a.fcountype = ? and a.fmainsub = ? and a.fcanceldate is null and a.fallotdate is null"
            " and a.frank between ? and ?"
            " and s.fsubcode = ? and s.frank between ? and ? and s.fregister = 'T' and s.fverify = 'T'"
            " and ifnull(s.fcollcode,'') = '' and ifnull(s.fsuspend,'') <> 'T'");
        s.params << f.counType << f.programme << rank(f.rankFrom) << rank(f.rankTo) << f.programme << rank(f.rankFrom)
                 << rank(f.rankTo);
        addCentre(s, f, "a");
        s.sql += QStringLiteral(" order by s.frank, s.app_no");
        return s;
    }
    s.sql = QStringLiteral(
        "select straight_join s.app_no, s.fexamregno, s.frank, s.fname, s.fmotname, s.ffatname, s.fcatcode,"
        " s.fdob, a.fregplace, c.fcollcode as fallotcollcode, a.fcatcode as fallotcatcode,"
        " c.fcollname as allotcollname, c.ftown as allotcolltown, m.fdescpn, a.frecamount, a.freserve,"
        " a.fshift, a.fallotdate"
        " from seatallot a force index (seatallot_allotdate, seatallot_unallotted, seatallot_seat, seatallot_rankband)"
        " join student s on s.fexamregno = a.fexamregno and s.app_no = a.fappno"
        " join college c on c.fcollcode = a.fcollcode"
        " join mascategory m on m.fcategory = a.fcatcode"
        " where a.fcountype = ? and a.fmainsub = ? and a.fcanceldate is null");
    s.params << f.counType << f.programme;
    addSeatedWindow(s, f, "a.fallotdate");
    addCentre(s, f, "a");
    if (f.type == kAllotted)
        s.sql += QStringLiteral(" and ifnull(s.fcollcode,'') <> ''");
    else if (f.type == kAllottedPaid)
        s.sql += QStringLiteral(" and ifnull(a.frecamount,0) > 0");
    else
        s.sql += QStringLiteral(" and ifnull(a.frecamount,0) = 0");
    s.sql += QStringLiteral(" order by s.frank, s.app_no");
    return s;
}

// ---- Candidate list ----

// The conditions on one counselling record (`alias`) of the candidate list.
QString candidateRecordConditions(const ReportFilter& f, const QString& alias, QVariantList& params)
{
    QString sql;
    if (f.type == kRegistered) {
        sql += QStringLiteral(" and %1.fregdate between ? and ?").arg(alias);
        params << boundDate(f.dateFrom, 0) << boundDate(f.dateTo, 1);
    } else if (f.type == kVerified) {
        sql += QStringLiteral(" and %1.fverifydate between ? and ?").arg(alias);
        params << boundDate(f.dateFrom, 0) << boundDate(f.dateTo, 1);
    }
    if (f.centre != 0) {
        sql += QStringLiteral(" and %1.fregplace = ?").arg(alias);
        params << f.centreText;
    }
    return sql;
}

Statement candidateListStatement(const ReportFilter& f)
{
    Statement s;
    s.sql = QStringLiteral(
        "select straight_join s.frank, s.app_no, s.fexamregno, s.fname, s.fmotname, s.ffatname, m.fdescpn, s.fdob,"
        " a.fregplace, a.fregdate, a.fverifyterm, a.fverifydate, a.fcancelremarks"
        " from seatallot a force index (seatallot_rankband)"
        " join student s on s.fexamregno = a.fexamregno and s.app_no = a.fappno"
        " join mascategory m on m.fcategory = s.fcatcode"
        " where a.fcountype = ? and a.frank between ? and ? and s.fsubcode = ? and s.frank between ? and ?");
    s.params << f.counType << rank(f.rankFrom) << rank(f.rankTo) << f.programme << rank(f.rankFrom) << rank(f.rankTo);
    s.sql += candidateRecordConditions(f, QStringLiteral("a"), s.params);
    if (f.type == kRegistrationPending)
        s.sql += QStringLiteral(" and ifnull(s.fregister,'') <> 'T'");
    else if (f.type == kVerificationPending)
        s.sql += QStringLiteral(" and s.fregister = 'T' and ifnull(s.fverify,'') <> 'T'");
    // A candidate's records come together, newest first: the report keeps the first of each
    // candidate, so he is listed once with his newest record that passes the conditions.
    s.sql += QStringLiteral(" order by s.frank, s.app_no, s.fexamregno, a.fregcode desc");
    return s;
}

// ---- Cancelled and surrendered list ----

Statement cancelListStatement(const ReportFilter& f)
{
    Statement s;
    s.sql = QStringLiteral(
        "select straight_join s.frank, s.app_no, s.fexamregno, s.fname, s.fmotname, s.ffatname, m.fdescpn,"
        " a.fregplace, a.fcanceldate, a.fcanceluser, a.fcollcode as collcode, a.fcatcode as catcode, a.freserve as reserve,"
        " a.fcancelremarks"
        " from student s force index (student_suspended)"
        " join mascategory m on m.fcategory = s.fcatcode"
        " join seatallot a force index (seatallot_candidate) on a.fexamregno = s.fexamregno and a.fappno = s.app_no and a.fcountype = ?"
        " where s.fsubcode = ? and s.frank between ? and ? and s.fsuspend = 'T'");
    s.params << f.counType << f.programme << rank(f.rankFrom) << rank(f.rankTo);
    addCentre(s, f, "a");
    if (f.type == kSurrendered)
        s.sql += QStringLiteral(" and ifnull(a.fcollcode,'') = ''");
    else if (f.type == kCancelled)
        s.sql += QStringLiteral(" and ifnull(a.fcollcode,'') <> ''");
    s.sql += QStringLiteral(" order by s.frank, s.app_no, a.fregcode");
    return s;
}

// ---- Payment details ----

Statement paymentDetailsStatement(const ReportFilter& f)
{
    Statement s;
    // An instrument belongs to the record it was paid under: joined by the record's key, an
    // amount is listed once however many records the candidate has.
    s.sql = QStringLiteral(
        "select straight_join s.frank, s.app_no, s.fexamregno, s.fname, s.fmotname, s.ffatname, s.fcatcode,"
        " a.fregplace, f.fddtype, f.fddno, f.fdddate, f.fddbank, f.famount as amount, a.frecdate, a.frecamount,"
        " a.fcanceldate, f.fid, a.fregcode, a.frecno, null as freplacedby, null as freplaceddate"
        " from seatallot a force index (seatallot_recdate, seatallot_unpaid, seatallot_rankband)"
        " join student s on s.fexamregno = a.fexamregno and s.app_no = a.fappno"
        " left join studfee f force index (studfee_instrument) on f.fregcode = a.fregcode and f.fappno = s.app_no and f.fexamregno = s.fexamregno"
        " where s.fsubcode = ? and a.fcountype = ?");
    s.params << f.programme << f.counType;
    addSeatedWindow(s, f, "a.frecdate");
    // Every receipt of the window is money taken, also one whose seat was cancelled since: a
    // list without it would not add up to the cash, and its number would be missing.
    s.sql += receiptsHeldCondition(QStringLiteral("a"));
    addCentre(s, f, "a");
    // A receipt a re-save replaced was handed out too: it stands on a row of its own, by the
    // time it was issued, marked with the receipt that replaced it.
    s.sql += QStringLiteral(
        " union all"
        " select straight_join s.frank, s.app_no, s.fexamregno, s.fname, s.fmotname, s.ffatname, s.fcatcode,"
        " a.fregplace, null, null, null, null, null, r.frecdate, r.frecamount, null, null, a.fregcode, r.frecno,"
        " r.freplacedby, r.freplaceddate"
        " from recreplaced r force index (recreplaced_recdate)"
        " join seatallot a on a.fregcode = r.fregcode"
        " join student s on s.fexamregno = a.fexamregno and s.app_no = a.fappno"
        " where s.fsubcode = ? and a.fcountype = ?");
    s.params << f.programme << f.counType;
    addSeatedWindow(s, f, "r.frecdate");
    addCentre(s, f, "a");
    s.sql += QStringLiteral(" order by frank, app_no, fregcode, frecdate, fddtype, fid");
    return s;
}

// ---- Receipts by centre and college ----

// Each centre once as the tables' collation tells centres apart ("Orlev" and "ORLEV" are one),
// numbered: a handful of rows, read by a loose scan of an index that leads with the centre.
constexpr auto kCentres =
    " left join (select p.fregplace, dense_rank() over (order by p.fregplace) as fcentre from"
    " (select distinct g.fregplace from (select fmainsub, fregplace from seatallot force index (seatallot_cancelled)"
    " group by fmainsub, fregplace) g) p) k on k.fregplace <=> a.fregplace";

Statement receiptsStatement(const ReportFilter& f)
{
    Statement s;
    // The sheet a row goes to is told by the server: "Orlev" and "ORLEV" are one centre under the
    // tables' collation, so they sort together and must share one sheet. Its key is the centre's
    // number and the college's own code (the college table's key, one spelling for all those the
    // collation takes as it), so the rows are sorted once, as the payment details are, and not a
    // second time to number the sheets.
    s.sql = QStringLiteral(
        "select straight_join s.fname, s.fdob, s.ffatname, f.fid, f.fddtype, f.fddno, f.fdddate, f.fddbank, f.famount,"
        " a.fregcode, a.fregplace, a.fexamregno, a.fcollcode, a.fappno, a.frecno, a.frecdate, a.fsan,"
        " a.funivrecno, a.fsubcode, a.frecamount, a.fcanceldate, c.fcollname, null as freplacedby,"
        " null as freplaceddate, concat(k.fcentre, '/', c.fcollcode) as fsheet, k.fcentre"
        " from seatallot a force index (seatallot_allotdate, seatallot_unallotted, seatallot_seat, seatallot_rankband)"
        " join student s on s.fexamregno = a.fexamregno and s.app_no = a.fappno"
        " left join studfee f force index (studfee_instrument) on f.fregcode = a.fregcode and f.fappno = s.app_no and f.fexamregno = s.fexamregno"
        " join college c on c.fcollcode = a.fcollcode");
    s.sql += QLatin1String(kCentres);
    s.sql += QStringLiteral(" where s.fsubcode = ? and a.fcountype = ?");
    s.params << f.programme << f.counType;
    addSeatedWindow(s, f, "a.fallotdate");
    // A seat cancelled after its fee was taken keeps its receipt on the sheet, marked; the
    // round's records without a receipt show with the instruments they hold, and a receipt
    // whose instruments are gone still shows its Total.
    s.sql += receiptsHeldCondition(QStringLiteral("a"));
    s.sql += QStringLiteral(" and (f.fid is not null or a.frecdate is not null)");
    addCentre(s, f, "a");
    // A receipt a re-save replaced was handed out too: it keeps its place among the receipts of
    // its record's college and centre, marked with the receipt that replaced it. The table holds
    // the replaced receipts alone, a handful in a round, and each reaches its record by its key.
    s.sql += QStringLiteral(
        " union all"
        " select straight_join s.fname, s.fdob, s.ffatname, null, null, null, null, null, null,"
        " a.fregcode, a.fregplace, a.fexamregno, a.fcollcode, a.fappno, r.frecno, r.frecdate, r.fsan,"
        " r.funivrecno, a.fsubcode, r.frecamount, null, c.fcollname, r.freplacedby, r.freplaceddate,"
        " concat(k.fcentre, '/', c.fcollcode), k.fcentre"
        " from recreplaced r"
        " join seatallot a on a.fregcode = r.fregcode"
        " join student s on s.fexamregno = a.fexamregno and s.app_no = a.fappno"
        " join college c on c.fcollcode = a.fcollcode");
    s.sql += QLatin1String(kCentres);
    s.sql += QStringLiteral(" where s.fsubcode = ? and a.fcountype = ?");
    s.params << f.programme << f.counType;
    addSeatedWindow(s, f, "a.fallotdate");
    addCentre(s, f, "a");
    // The centre's number sorts as its name does, and as a number costs the sort less.
    s.sql += QStringLiteral(" order by fcentre, fcollcode, funivrecno, frecno, fregcode, fddtype, fid");
    return s;
}

// ---- Seat matrix ----

const char* seatCountColumn(const ReportFilter& f)
{
    return f.type == kAllottedSeats ? "fallotseats" : f.type == kTotalSeats ? "ftotseats" : "fpendseats";
}

Statement seatMatrixStatement(const ReportFilter& f)
{
    // Blocks and lines are numbered by the server, so that they break where its collation says
    // the branch, college, shift or reservation changed ("cs" and "CS" are one branch).
    return {QStringLiteral("select sm.fsubcode, sm.fcollcode, c.fcollname, sm.fshift, sm.freserve, sm.fcatcode,"
                           " sm.%1 as seats,"
                           " dense_rank() over (order by sm.fsubcode, sm.fcollcode) as fblock,"
                           " dense_rank() over (order by sm.fsubcode, sm.fcollcode, sm.fshift, sm.freserve) as fline"
                           " from seatmatrix sm"
                           " join college c on c.fcollcode = sm.fcollcode"
                           " where sm.fmainsub = ? and sm.fcollcode between ? and ?"
                           " and exists (select 1 from mascategory m where m.faltcat = sm.fcatcode)"
                           " order by sm.fsubcode, sm.fcollcode, sm.fshift, sm.freserve")
                .arg(QLatin1String(seatCountColumn(f))),
            {f.programme, f.collegeFrom, f.collegeTo}};
}

// The seat matrix reads its categories first, then its lines, and lays them out once read:
// blocks of rows are merged, so the sheet is written as a whole.
qint64 writeSeatMatrix(Db& db, ReportBook& b, const ReportFilter& f, std::atomic<qint64>* rowsRead)
{
    QStringList categories;
    db.stream(QLatin1String(kSeatMatrixCategories), {f.programme, f.collegeFrom, f.collegeTo}, [&](const DbRow& row) {
        categories << row["fcatcode"];
        return true;
    });
    if (categories.isEmpty())
        return 0;

    std::vector<SeatMatrixLine> lines;
    const Statement rowsStatement = seatMatrixStatement(f);
    db.stream(rowsStatement.sql, rowsStatement.params, [&](const DbRow& row) {
                  if (lines.empty() || lines.back().line != row["fline"])
                      lines.push_back({row["fsubcode"], row["fcollcode"], row["fcollname"], row["fshift"],
                                       row["freserve"], row["fblock"], row["fline"], {}});
                  lines.back().counts[row["fcatcode"]] += row["seats"].toDouble();
                  return true;
              });
    if (lines.empty())
        return 0;
    return laySeatMatrix(b, f, categories, lines, rowsRead);
}

// The list reports' sheets: each its layout and how it writes a row (the receipts lay out their
// own sheets).
struct ListReport {
    ReportLayout (*layout)(const ReportFilter&) = nullptr;
    void (*writeRow)(ReportBook&, int, const DbRow&) = nullptr;
};

ListReport listReport(ReportKind kind)
{
    switch (kind) {
    case ReportKind::AllotmentList: return {allotmentListLayout, allotmentListRow};
    case ReportKind::CandidateList: return {candidateListLayout, candidateListRow};
    case ReportKind::CancelList: return {cancelListLayout, cancelListRow};
    case ReportKind::PaymentDetails: return {paymentDetailsLayout, paymentDetailsRow};
    default: return {};
    }
}

} // namespace

ReportStatement reportStatement(ReportKind kind, const ReportFilter& filter)
{
    switch (kind) {
    case ReportKind::AllotmentList: return allotmentListStatement(filter);
    case ReportKind::CandidateList: return candidateListStatement(filter);
    case ReportKind::CancelList: return cancelListStatement(filter);
    case ReportKind::SeatMatrix: return seatMatrixStatement(filter);
    case ReportKind::PaymentDetails: return paymentDetailsStatement(filter);
    case ReportKind::Receipts: return receiptsStatement(filter);
    }
    return {};
}

QString checkFilter(ReportKind kind, const ReportFilter& f)
{
    const auto isRank = [](const QString& text) {
        const QString t = text.trimmed();
        if (t.isEmpty() || t.size() > 9)
            return false;
        for (const QChar c : t)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        return true;
    };
    if (kind != ReportKind::SeatMatrix && (!isRank(f.rankFrom) || !isRank(f.rankTo)))
        return QStringLiteral("Please enter valid rank");
    const bool datesRead = kind == ReportKind::PaymentDetails || kind == ReportKind::Receipts
        || (kind == ReportKind::AllotmentList && f.type != kAllotmentPending)
        || (kind == ReportKind::CandidateList && (f.type == kRegistered || f.type == kVerified));
    if (datesRead && (!IsValidDate(f.dateFrom) || !IsValidDate(f.dateTo)))
        return QStringLiteral("Please enter valid date");
    return {};
}

void cancelReportStatement(Db& db, qulonglong session)
{
    try {
        db.exec(QLatin1String(kCancelStatement), {QVariant::fromValue(session)});
    } catch (const DbError& error) {
        // The session ended meanwhile: nothing is left to end.
        if (error.nativeError() != kUnknownSession)
            throw;
    }
}

ReportOutcome runReport(Db& db, ReportKind kind, const ReportFilter& filter, std::atomic<qint64>* rowsRead,
                        const QString& folder, const std::atomic<bool>* stop)
{
    ReportOutcome outcome;
    const QString refused = checkFilter(kind, filter);
    if (!refused.isEmpty()) {
        outcome.status = ReportOutcome::Status::Refused;
        outcome.message = refused;
        return outcome;
    }

    // Only the seat matrix merges blocks of rows; it is as small as the seat matrix. Every
    // other report is written top to bottom in constant memory, however many rows it has.
    ReportBook book(kind, kind == ReportKind::SeatMatrix ? RowOrder::Any : RowOrder::TopToBottom, folder);
    qint64 rows = 0;
    try {
        if (kind == ReportKind::SeatMatrix) {
            rows = writeSeatMatrix(db, book, filter, rowsRead);
        } else {
            const ListReport report = listReport(kind);
            const Statement s = reportStatement(kind, filter);
            const ReportLayout layout = report.layout ? report.layout(filter) : ReportLayout{};
            ReceiptsWriter receipts(book, filter);
            QString previousCandidate;
            db.stream(s.sql, s.params, [&](const DbRow& row) {
                if (kind == ReportKind::CandidateList) {
                    const QString candidate = book.field(row, "app_no") + QChar(0x1F) + book.field(row, "fexamregno");
                    if (candidate == previousCandidate)
                        return true;
                    previousCandidate = candidate;
                }
                if (kind == ReportKind::Receipts) {
                    receipts.add(row);
                } else {
                    if (rows == 0)
                        book.book().layOutReport(layout);
                    const int r = int(rows) + 2;
                    book.book().writeNumber(r, 1, double(rows + 1));
                    report.writeRow(book, r, row);
                }
                ++rows;
                if (rowsRead)
                    rowsRead->fetch_add(1, std::memory_order_relaxed);
                // A workbook that cannot take more rows ends the read, and so does a closed form.
                return !book.failed() && !(stop && stop->load());
            });
            if (kind == ReportKind::Receipts && rows > 0)
                receipts.finish();
        }
    } catch (const DbError& error) {
        outcome.status = ReportOutcome::Status::Failed;
        outcome.number = error.number();
        outcome.message = QString::number(error.number()) + QStringLiteral(", ") + error.text();
        outcome.nativeError = error.nativeError();
        outcome.sqlState = error.sqlState();
        outcome.databaseText = error.text();
        outcome.rows = rows;
        return outcome;
    }

    outcome.rows = rows;
    if (stop && stop->load()) {
        outcome.status = ReportOutcome::Status::Failed;
        outcome.message = QStringLiteral("The report was stopped");
        return outcome;
    }
    if (rows == 0) {
        outcome.status = ReportOutcome::Status::NoRows;
        outcome.message = QStringLiteral("Details not found");
        return outcome;
    }
    const QString path = book.book().filePath();
    const WorkbookOutcome saved = book.book().save();
    outcome.filePath = saved.filePath.isEmpty() ? path : saved.filePath;
    if (!saved.ok()) {
        outcome.status = ReportOutcome::Status::Failed;
        outcome.number = saved.number;
        outcome.message = QString::number(saved.number) + QStringLiteral(", ") + saved.description
            + (outcome.filePath.isEmpty() ? QString() : QStringLiteral("\n") + outcome.filePath);
        return outcome;
    }
    outcome.status = ReportOutcome::Status::Written;
    return outcome;
}

} // namespace counsel
