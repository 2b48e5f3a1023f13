#include "reportstore.h"

#include "common/db.h"
#include "common/helpers.h"
#include "common/receiptsheld.h"
#include "common/workbookbuilder.h"

#include <QDate>
#include <QDateTime>

#include <map>
#include <string>
#include <optional>
#include <vector>

namespace counsel {

namespace {

const QString kDayFirst = QStringLiteral("dd/MM/yyyy");

// Ends the statement a session runs and leaves the session itself open.
constexpr auto kCancelStatement = "kill query ?";
// The server knows no session of that id (it ended).
constexpr int kUnknownSession = 1094;

bool digitsAt(const QString& v, std::initializer_list<int> positions)
{
    for (const int i : positions)
        if (v.at(i) < QLatin1Char('0') || v.at(i) > QLatin1Char('9'))
            return false;
    return true;
}

// Every date a report shows is day before month. The server sends "yyyy-mm-dd" (a time part
// after it); the parts are moved, not parsed, as a report writes hundreds of thousands.
QString dateText(const QString& value)
{
    if (value.size() < 10 || !digitsAt(value, {0, 1, 2, 3, 5, 6, 8, 9}) || value.at(4) != QLatin1Char('-')
        || value.at(7) != QLatin1Char('-'))
        return value.trimmed();
    QString text(10, QLatin1Char('/'));
    text[0] = value[8];
    text[1] = value[9];
    text[3] = value[5];
    text[4] = value[6];
    for (int i = 0; i < 4; ++i)
        text[6 + i] = value[i];
    return text;
}

// dd/mm/yyyy hh:mm:ss AM or PM.
QString dateTimeText(const QString& value)
{
    if (value.size() < 19 || !digitsAt(value, {11, 12, 14, 15, 17, 18}))
        return dateText(value);
    const int hour = value.mid(11, 2).toInt();
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    return dateText(value) + QLatin1Char(' ') + QStringLiteral("%1").arg(shown, 2, 10, QLatin1Char('0'))
        + value.mid(13, 6) + (hour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}

// A dd/mm/yyyy box as the database's yyyy-mm-dd, `days` later.
QString boundDate(const QString& box, int days)
{
    return QDate::fromString(box.trimmed(), kDayFirst).addDays(days).toString(QStringLiteral("yyyy-MM-dd"));
}


QString withDescription(const QString& title, const QString& counDesc)
{
    return counDesc.isEmpty() ? title : title + QStringLiteral(" (") + counDesc + QLatin1Char(')');
}

ReportColumn column(const char* heading, double width, std::optional<HAlign> align, const char* format = "")
{
    return ReportColumn{QString::fromUtf8(heading), width, align, QString::fromUtf8(format)};
}

constexpr auto C = HAlign::Centre;
constexpr auto L = HAlign::Left;
constexpr auto R = HAlign::Right;

// Column positions of the current result, found by name at the first row and read by position
// after: a report reads hundreds of thousands of rows.
class Fields {
public:
    QString operator()(const DbRow& row, const char* name)
    {
        const int i = index(row, name);
        return i < 0 ? QString() : row.at(i);
    }
    bool isNull(const DbRow& row, const char* name) { return row.isNullAt(index(row, name)); }

private:
    int index(const DbRow& row, const char* name)
    {
        const auto found = m_index.find(name);
        if (found != m_index.end())
            return found->second;
        const int i = row.columnIndex(QLatin1String(name));
        m_index.emplace(name, i);
        return i;
    }
    // By the name's text: the writers name their columns with literals.
    std::map<std::string, int> m_index;
};

QString fullName(Fields& f, const DbRow& row)
{
    return (f(row, "fname") + QLatin1Char(' ') + f(row, "fmotname") + QLatin1Char(' ') + f(row, "ffatname")).trimmed();
}

// The workbook of one run, made when the first row arrives so that an empty result leaves no
// file behind.
class ReportBook {
public:
    ReportBook(ReportKind kind, RowOrder order, QString folder) : m_kind(kind), m_order(order), m_folder(std::move(folder)) {}

    WorkbookBuilder& book()
    {
        if (!m_book)
            m_book.emplace(reportFileName(m_kind), m_order, m_folder);
        return *m_book;
    }
    bool started() const { return m_book.has_value(); }
    Fields field;
    bool failed() const { return m_book && m_book->failed(); }

    // A value as text, or as a number when it is one the column's format can show whole.
    void put(int row, int col, const QString& value, int padding = 0, const CellStyle& style = {})
    {
        const QString v = value.trimmed();
        if (v.isEmpty()) {
            if (style.topBorder || style.bottomBorder)
                book().writeBlank(row, col, style);
            return;
        }
        if (padding > 0 && writesAsNumber(v, padding))
            book().writeNumber(row, col, v.toDouble(), style);
        else
            book().writeText(row, col, value, style);
    }
    void text(int row, int col, const QString& value, const CellStyle& style = {})
    {
        if (value.isEmpty()) {
            if (style.topBorder || style.bottomBorder)
                book().writeBlank(row, col, style);
            return;
        }
        book().writeText(row, col, value, style);
    }
    // An instrument's number: a draft or cheque number as a number under the column's six-digit
    // format when that shows it whole; a UPI reference is an identifier and stays text
    // ("000000" is not the number 0).
    void instrumentNumber(int row, int col, const QString& type, const QString& number, const CellStyle& style = {})
    {
        if (type.trimmed().compare(QLatin1String("U"), Qt::CaseInsensitive) == 0)
            text(row, col, number.trimmed(), style);
        else
            put(row, col, number, 6, style);
    }
    void amount(int row, int col, const QString& value, const CellStyle& style = {})
    {
        bool ok = false;
        const double v = value.trimmed().toDouble(&ok);
        if (ok)
            book().writeNumber(row, col, v, style);
        else
            text(row, col, value.trimmed(), style);
    }

private:
    ReportKind m_kind;
    RowOrder m_order;
    QString m_folder;
    std::optional<WorkbookBuilder> m_book;
};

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
        " where a.fcountype = ? and a.fmainsub = ? and a.frank between ? and ? and s.frank between ? and ?"
        " and a.fallotdate between ? and ? and a.fcollcode between ? and ?"
        " and a.fcanceldate is null and ifnull(a.fcollcode,'') <> ''");
    s.params << f.counType << f.programme << rank(f.rankFrom) << rank(f.rankTo) << rank(f.rankFrom) << rank(f.rankTo)
             << boundDate(f.dateFrom, 0) << boundDate(f.dateTo, 1) << f.collegeFrom << f.collegeTo;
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

ReportLayout allotmentListLayout(const ReportFilter& f)
{
    ReportLayout l;
    l.pageHeader << f.univName << withDescription(f.typeText.toUpper(), f.counDesc)
                 << QStringLiteral("[Date: ") + f.dateFrom + QStringLiteral(" to ") + f.dateTo + QLatin1Char(']');
    l.topMargin = 1.4;
    l.bottomMargin = 0.6;
    l.headerMargin = 0.4;
    l.footerMargin = 0.4;
    l.zoom = 95;
    l.fontSize = 10;
    l.rowHeight = 30;
    l.columns = {column("Sl. No.", 5, C),          column("Rank No.", 6, C, "00000"),
                 column("Appl. No.", 6, C, "00000"), column("KESTO Id.", 9, C),
                 column("Candidate Name", 26, L),  column("Cat.", 4, C),
                 column("Date of Birth", 10, C),   column("Registration Center", 10, C),
                 column("Allotment Date", 11, C),  column("College", 36, L),
                 column("Adm. Cat.", 7, C),        column("Fee Paid", 9, R, "0.00")};
    return l;
}

void allotmentListRow(ReportBook& b, int r, const DbRow& row)
{
    b.put(r, 2, b.field(row, "frank"), 5);
    b.put(r, 3, b.field(row, "app_no"), 5);
    b.text(r, 4, b.field(row, "fexamregno").trimmed());
    b.text(r, 5, fullName(b.field, row));
    b.text(r, 6, b.field(row, "fcatcode").trimmed());
    b.text(r, 7, dateText(b.field(row, "fdob")));
    b.text(r, 8, b.field(row, "fregplace").trimmed());
    b.text(r, 9, dateTimeText(b.field(row, "fallotdate")));
    if (!b.field(row, "fallotcollcode").trimmed().isEmpty())
        b.text(r, 10, b.field(row, "fallotcollcode").trimmed() + QStringLiteral(" - ") + b.field(row, "allotcollname") + QStringLiteral(", ")
                          + b.field(row, "allotcolltown"));
    if (!b.field(row, "fallotcatcode").trimmed().isEmpty())
        b.text(r, 11, b.field(row, "fallotcatcode").trimmed() + QLatin1Char('-')
                          + (b.field(row, "freserve").trimmed() == QLatin1String("G") ? QStringLiteral("RK") : QStringLiteral("HK")));
    if (!b.field.isNull(row, "frecamount"))
        b.amount(r, 12, b.field(row, "frecamount"));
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

ReportLayout candidateListLayout(const ReportFilter& f)
{
    ReportLayout l;
    l.pageHeader << f.univName
                 << withDescription(f.typeText.toUpper(), f.counDesc) + QStringLiteral(" - ") + f.programme;
    l.topMargin = 1.2;
    l.bottomMargin = 0.6;
    l.headerMargin = 0.3;
    l.footerMargin = 0.3;
    l.zoom = 100;
    l.fontSize = 11;
    l.rowHeight = 28;
    l.columns = {column("Sl. No.", 5, C),
                 column("Rank No.", 6, C, "00000"),
                 column("Appl. No.", 6, C, "00000"),
                 column("KESTO Id.", 10, C),
                 column("Candidate Name", 25, L),
                 column("Cat.", 5, C),
                 column("Date of Birth", 11, C),
                 column("Registration Center", 12, C),
                 column("Registration Date/Time", 12, C),
                 column("Verified Term.", 8, C),
                 column("Verification Date/Time", 12, C),
                 column("Remarks", 20, std::nullopt)};
    return l;
}

void candidateListRow(ReportBook& b, int r, const DbRow& row)
{
    b.put(r, 2, b.field(row, "frank"), 5);
    b.put(r, 3, b.field(row, "app_no"), 5);
    b.text(r, 4, b.field(row, "fexamregno").trimmed());
    b.text(r, 5, fullName(b.field, row));
    b.text(r, 6, b.field(row, "fdescpn").trimmed());
    b.text(r, 7, dateText(b.field(row, "fdob")));
    b.text(r, 8, b.field(row, "fregplace").trimmed());
    b.text(r, 9, dateTimeText(b.field(row, "fregdate")));
    b.text(r, 10, b.field(row, "fverifyterm").trimmed());
    b.text(r, 11, dateTimeText(b.field(row, "fverifydate")));
    b.text(r, 12, b.field(row, "fcancelremarks").trimmed());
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

ReportLayout cancelListLayout(const ReportFilter& f)
{
    ReportLayout l;
    l.pageHeader << f.univName << QStringLiteral("CANCEL / SURRENDER LIST");
    l.zoom = 94;
    l.columns = {column("Sl. No.", 5, C),        column("Rank No.", 6, C, "00000"),
                 column("Appl. No.", 8, C, "00000"), column("KESTO Id.", 10, C),
                 column("Candidate Name", 30, L), column("Cat.", 6, C),
                 column("Registration Center", 12, C), column("Date", 12, C),
                 column("User Name", 12, C),     column("Allot. Details", 12, C),
                 column("Remarks", 30, L)};
    return l;
}

void cancelListRow(ReportBook& b, int r, const DbRow& row)
{
    b.put(r, 2, b.field(row, "frank"), 5);
    b.put(r, 3, b.field(row, "app_no"), 5);
    b.text(r, 4, b.field(row, "fexamregno").trimmed());
    b.text(r, 5, fullName(b.field, row));
    b.text(r, 6, b.field(row, "fdescpn").trimmed());
    b.text(r, 7, b.field(row, "fregplace").trimmed());
    b.text(r, 8, dateText(b.field(row, "fcanceldate")));
    b.text(r, 9, b.field(row, "fcanceluser"));
    b.text(r, 10, b.field(row, "collcode") + QLatin1Char('-') + b.field(row, "catcode") + QLatin1Char('-') + b.field(row, "reserve"));
    b.text(r, 11, b.field(row, "fcancelremarks"));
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
        " a.fcanceldate, f.fid"
        " from seatallot a force index (seatallot_recdate, seatallot_unpaid, seatallot_rankband)"
        " join student s on s.fexamregno = a.fexamregno and s.app_no = a.fappno"
        " left join studfee f force index (studfee_instrument) on f.fregcode = a.fregcode and f.fappno = s.app_no and f.fexamregno = s.fexamregno"
        " where s.fsubcode = ? and a.fcountype = ? and a.frank between ? and ? and s.frank between ? and ?"
        " and a.frecdate between ? and ? and a.fcollcode between ? and ?"
        " and ifnull(a.fcollcode,'') <> ''");
    s.params << f.programme << f.counType << rank(f.rankFrom) << rank(f.rankTo) << rank(f.rankFrom) << rank(f.rankTo)
             << boundDate(f.dateFrom, 0)
             << boundDate(f.dateTo, 1) << f.collegeFrom << f.collegeTo;
    // Every receipt of the window is money taken, also one whose seat was cancelled since: a
    // list without it would not add up to the cash, and its number would be missing.
    s.sql += receiptsHeldCondition(QStringLiteral("a"));
    addCentre(s, f, "a");
    s.sql += QStringLiteral(" order by s.frank, s.app_no, a.fregcode, f.fddtype, f.fid");
    return s;
}

ReportLayout paymentDetailsLayout(const ReportFilter& f)
{
    ReportLayout l;
    l.pageHeader << f.univName << withDescription(QStringLiteral("PAYMENT DETAILS"), f.counDesc);
    l.columns = {column("Sl. No.", 5, C),          column("Rank", 6, C, "00000"),
                 column("Appl. no.", 8, C, "00000"), column("KESTO id.", 15, C),
                 column("Candidate name", 30, L),  column("Cat.", 6, C),
                 column("Reg. centre", 12, C),     column("Instr. no.", 10, C, "000000"),
                 column("Instr. date", 12, C),     column("Bank name", 16, L),
                 column("Amount", 10, R, "0.00"),  column("Received date", 12, C),
                 column("Remarks", 22, L)};
    return l;
}

void paymentDetailsRow(ReportBook& b, int r, const DbRow& row)
{
    b.put(r, 2, b.field(row, "frank"), 5);
    b.put(r, 3, b.field(row, "app_no"), 5);
    b.text(r, 4, b.field(row, "fexamregno").trimmed());
    b.text(r, 5, fullName(b.field, row));
    b.text(r, 6, b.field(row, "fcatcode").trimmed());
    b.text(r, 7, b.field(row, "fregplace").trimmed());
    b.instrumentNumber(r, 8, b.field(row, "fddtype"), b.field(row, "fddno"));
    b.text(r, 9, dateText(b.field(row, "fdddate")));
    b.text(r, 10, b.field(row, "fddbank").trimmed());
    // A receipt without a stored instrument still counts its money, on a row of its own.
    const char* amount = b.field.isNull(row, "fid") ? "frecamount" : "amount";
    if (!b.field.isNull(row, amount))
        b.amount(r, 11, b.field(row, amount));
    b.text(r, 12, dateText(b.field(row, "frecdate")));
    b.text(r, 13, cancelledReceiptRemark(dateText(b.field(row, "fcanceldate"))));
}

// ---- Receipts by centre and college ----

Statement receiptsStatement(const ReportFilter& f)
{
    Statement s;
    s.sql = QStringLiteral(
        "select straight_join s.fname, s.fdob, s.ffatname, f.fid, f.fddtype, f.fddno, f.fdddate, f.fddbank, f.famount,"
        " a.fregcode, a.fregplace, a.fexamregno, a.fcollcode, a.fappno, a.frecno, a.frecdate, a.fsan,"
        " a.funivrecno, a.fsubcode, a.frecamount, a.fcanceldate, c.fcollname,"
        // The sheet a row goes to, numbered by the server: "Orlev" and "ORLEV" are one centre
        // under the tables' collation, so they sort together and must share one sheet.
        " dense_rank() over (order by a.fregplace, a.fcollcode) as fsheet"
        " from seatallot a force index (seatallot_allotdate, seatallot_unallotted, seatallot_seat, seatallot_rankband)"
        " join student s on s.fexamregno = a.fexamregno and s.app_no = a.fappno"
        " left join studfee f force index (studfee_instrument) on f.fregcode = a.fregcode and f.fappno = s.app_no and f.fexamregno = s.fexamregno"
        " join college c on c.fcollcode = a.fcollcode"
        " where s.fsubcode = ? and a.fcountype = ? and a.frank between ? and ? and s.frank between ? and ?"
        " and a.fallotdate between ? and ? and a.fcollcode between ? and ?"
        " and ifnull(a.fcollcode,'') <> ''");
    s.params << f.programme << f.counType << rank(f.rankFrom) << rank(f.rankTo) << rank(f.rankFrom) << rank(f.rankTo)
             << boundDate(f.dateFrom, 0)
             << boundDate(f.dateTo, 1) << f.collegeFrom << f.collegeTo;
    // A seat cancelled after its fee was taken keeps its receipt on the sheet, marked; the
    // round's records without a receipt show with the instruments they hold, and a receipt
    // whose instruments are gone still shows its Total.
    s.sql += receiptsHeldCondition(QStringLiteral("a"));
    s.sql += QStringLiteral(" and (f.fid is not null or a.frecdate is not null)");
    addCentre(s, f, "a");
    s.sql += QStringLiteral(
        " order by a.fregplace, a.fcollcode, a.funivrecno, a.frecno, a.fregcode, f.fddtype, f.fid");
    return s;
}

ReportLayout receiptsLayout(const ReportFilter& f, const QString& centre, const QString& college)
{
    ReportLayout l;
    l.pageHeader << f.univName
                 << withDescription(QStringLiteral("CENTREWISE INSTITUTIONWISE RECEIPTS DETAILS"), f.counDesc)
                 << QStringLiteral("Counselling Centre : ") + centre << QStringLiteral("College : ") + college;
    l.topMargin = 0.7;
    l.bottomMargin = 0.75;
    l.headerMargin = 0.2;
    l.footerMargin = 0.5;
    l.zoom = 60;
    l.printGridlines = false;
    l.vertical = VAlign::Top;
    l.columns = {column("Sl. No.", 5, C),      column("App. No.", 15, C),   column("Rec. Sl. No.", 8, C),
                 column("Receipt No.", 10, C), column("Receipt Date", 12, C), column("SAN", 15, C),
                 column("Student name", 30, L), column("D.O.B.", 12, C),     column("Father name", 30, L),
                 column("Branch", 10, C),      column("Instr. Type", 7, C),  column("Instr. no.", 10, C, "000000"),
                 column("Instr. date", 12, C), column("Bank name", 25, L),   column("Amount", 10, R, "0"),
                 column("Total", 10, R, "0"),  column("Remarks", 22, L)};
    return l;
}

// The receipts sheets: one per centre and college, one block of rows per receipt (counselling
// record), an edge above each receipt and below the report's last row. A row is written when
// the next arrives, so the last one can take its bottom edge.
class ReceiptsWriter {
public:
    ReceiptsWriter(ReportBook& book, const ReportFilter& filter) : m_book(book), m_filter(filter) {}

    void add(const DbRow& row)
    {
        flush(false);
        const QString group = m_book.field(row, "fsheet");
        if (!m_sheetStarted || group != m_group) {
            m_group = group;
            m_sheetStarted = true;
            m_book.book().addSheet(m_book.field(row, "fregplace") + QLatin1Char('_') + m_book.field(row, "fcollcode"));
            m_book.book().layOutReport(receiptsLayout(m_filter, m_book.field(row, "fregplace"), m_book.field(row, "fcollname")));
            m_sheetRow = 1;
            m_serial = 0;
            m_record.clear();
        }
        ++m_sheetRow;
        m_pending = Pending{};
        m_pending.row = m_sheetRow;
        m_pending.values.assign(kColumns + 1, QString());
        m_pending.opens = m_book.field(row, "fregcode") != m_record;
        m_record = m_book.field(row, "fregcode");
        if (m_pending.opens) {
            m_pending.values[1] = QString::number(++m_serial);
            m_pending.values[2] = m_book.field(row, "fappno").trimmed();
            m_pending.values[3] = m_book.field(row, "frecno").trimmed();
            // The receipt handed out reads "PEND" where the ERP has not given its number yet.
            m_pending.values[4] = m_book.field(row, "funivrecno").trimmed();
            if (m_pending.values[4].isEmpty() && !m_pending.values[3].isEmpty())
                m_pending.values[4] = QStringLiteral("PEND");
            m_pending.values[5] = dateText(m_book.field(row, "frecdate"));
            m_pending.values[6] = m_book.field(row, "fsan").trimmed();
            m_pending.values[7] = m_book.field(row, "fname").trimmed();
            m_pending.values[8] = dateText(m_book.field(row, "fdob"));
            m_pending.values[9] = m_book.field(row, "ffatname").trimmed();
            m_pending.values[10] = m_book.field(row, "fsubcode").trimmed();
            m_pending.values[16] = m_book.field(row, "frecamount").trimmed();
            m_pending.values[17] = cancelledReceiptRemark(dateText(m_book.field(row, "fcanceldate")));
        }
        m_pending.values[11] = m_book.field(row, "fddtype").trimmed();
        m_pending.values[12] = m_book.field(row, "fddno").trimmed();
        m_pending.values[13] = dateText(m_book.field(row, "fdddate"));
        m_pending.values[14] = m_book.field(row, "fddbank").trimmed();
        m_pending.values[15] = m_book.field(row, "famount").trimmed();
        m_hasPending = true;
    }

    void finish() { flush(true); }

private:
    static constexpr int kColumns = 17;
    struct Pending {
        int row = 0;
        bool opens = false;
        std::vector<QString> values; // by column, 1 to kColumns
    };

    void flush(bool last)
    {
        if (!m_hasPending)
            return;
        m_hasPending = false;
        CellStyle edge;
        if (m_pending.opens)
            edge.topBorder = Border::Thin;
        if (last)
            edge.bottomBorder = Border::Thin;
        const int r = m_pending.row;
        for (int col = 1; col <= kColumns; ++col) {
            const QString& v = m_pending.values[size_t(col)];
            if (col == 1 && !v.isEmpty())
                m_book.book().writeNumber(r, col, v.toDouble(), edge);
            else if (col == 12)
                m_book.instrumentNumber(r, col, m_pending.values[11], v, edge);
            else if ((col == 15 || col == 16) && !v.isEmpty())
                m_book.amount(r, col, v, edge);
            else
                m_book.text(r, col, v, edge);
        }
    }

    ReportBook& m_book;
    const ReportFilter& m_filter;
    QString m_group;
    QString m_record;
    bool m_sheetStarted = false;
    int m_sheetRow = 1;
    int m_serial = 0;
    Pending m_pending;
    bool m_hasPending = false;
};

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

// The seat matrix: one column per category of the chosen rows, in display order, each row's
// counts under their own category's heading, a block per branch and college with A to D merged.
qint64 writeSeatMatrix(Db& db, ReportBook& b, const ReportFilter& f, std::atomic<qint64>* rowsRead)
{
    QStringList categories;
    db.stream(QStringLiteral("select sm.fcatcode, min(ifnull(m.forder,99)) as forder from seatmatrix sm"
                             " join mascategory m on m.faltcat = sm.fcatcode"
                             " where sm.fmainsub = ? and sm.fcollcode between ? and ?"
                             " group by sm.fcatcode order by 2, 1"),
              {f.programme, f.collegeFrom, f.collegeTo}, [&](const DbRow& row) {
                  categories << row["fcatcode"];
                  return true;
              });
    if (categories.isEmpty())
        return 0;

    struct Line {
        QString branch, college, collegeName, shift, reserve;
        QString block, line;  // the server's numbers of the branch and college, and of the line
        std::map<QString, double> counts;
    };
    std::vector<Line> lines;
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

    ReportLayout l;
    l.pageHeader << f.univName
                 << withDescription(QStringLiteral("SEAT MATRIX - ") + f.programme + QStringLiteral(" [") + f.typeText
                                        + QLatin1Char(']'),
                                    f.counDesc);
    l.columns = {column("Sl. No.", 8, C), column("Program", 10, C, "0000"), column("Coll Code", 10, C),
                 column("College Name", 100, L)};
    for (const QString& code : categories)
        l.columns.push_back(ReportColumn{code, 20, C, {}});
    l.columns.push_back(ReportColumn{QStringLiteral("Total"), 20, C, {}});
    WorkbookBuilder& book = b.book();
    book.layOutReport(l);
    book.freezeRows(1);

    int serial = 0;
    size_t blockStart = 0;
    const auto closeBlock = [&](size_t end) { // lines [blockStart, end)
        const int first = int(blockStart) + 2;
        const int last = int(end) + 1;
        const Line& head = lines[blockStart];
        book.mergeNumber(first, 1, last, 1, ++serial);
        book.mergeText(first, 2, last, 2, head.branch.trimmed());
        book.mergeText(first, 3, last, 3, head.college.trimmed());
        book.mergeText(first, 4, last, 4, head.collegeName.trimmed());
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && lines[i].block != lines[blockStart].block) {
            closeBlock(i);
            blockStart = i;
        }
        const int r = int(i) + 2;
        double total = 0;
        for (int k = 0; k < categories.size(); ++k) {
            const auto found = lines[i].counts.find(categories.at(k));
            if (found == lines[i].counts.end())
                continue;
            book.writeNumber(r, 5 + k, found->second);
            total += found->second;
        }
        book.writeNumber(r, 5 + int(categories.size()), total);
        if (rowsRead)
            rowsRead->fetch_add(1);
    }
    closeBlock(lines.size());
    return qint64(lines.size());
}

} // namespace

bool writesAsNumber(const QString& text, int padding)
{
    if (text.isEmpty() || text.size() > 15)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return text.at(0) != QLatin1Char('0') || text.size() <= padding;
}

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

QString reportFileName(ReportKind kind)
{
    switch (kind) {
    case ReportKind::AllotmentList: return QStringLiteral("AllotmentList");
    case ReportKind::CandidateList: return QStringLiteral("CandidateList");
    case ReportKind::CancelList: return QStringLiteral("CancelSurrenderList");
    case ReportKind::SeatMatrix: return QStringLiteral("SeatMatrix");
    case ReportKind::PaymentDetails: return QStringLiteral("PaymentDetails");
    case ReportKind::Receipts: return QStringLiteral("Receipts");
    }
    return QStringLiteral("Report");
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
            Statement s;
            ReportLayout layout;
            void (*writeRow)(ReportBook&, int, const DbRow&) = nullptr;
            switch (kind) {
            case ReportKind::AllotmentList:
                s = allotmentListStatement(filter);
                layout = allotmentListLayout(filter);
                writeRow = allotmentListRow;
                break;
            case ReportKind::CandidateList:
                s = candidateListStatement(filter);
                layout = candidateListLayout(filter);
                writeRow = candidateListRow;
                break;
            case ReportKind::CancelList:
                s = cancelListStatement(filter);
                layout = cancelListLayout(filter);
                writeRow = cancelListRow;
                break;
            case ReportKind::PaymentDetails:
                s = paymentDetailsStatement(filter);
                layout = paymentDetailsLayout(filter);
                writeRow = paymentDetailsRow;
                break;
            default:
                s = receiptsStatement(filter);
                break;
            }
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
                    writeRow(book, r, row);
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
