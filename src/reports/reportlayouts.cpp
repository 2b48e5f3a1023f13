/*
 * Turns database rows into spreadsheet content for each report kind. Each list report pairs a
 * layout function with a row function: the layout function builds a ReportLayout (page header
 * lines, margins, zoom, and columns with heading, width, alignment and number format), and the row
 * function writes one DbRow into row r of a ReportBook. Server dates are rearranged into day-first
 * text by dateText and dateTimeText. ReceiptsWriter holds back one row at a time so it can choose
 * that row's borders, and starts a new sheet whenever the grouping field changes. laySeatMatrix
 * writes a whole matrix from lines prepared beforehand.
 */
#include "reportlayouts.h"

#include <QDate>

#include "common/receiptsheld.h"

namespace counsel {

namespace {

// True only when every listed position holds an ASCII digit; callers check the length first so
// that each position exists.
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
    // Anything not shaped like yyyy-mm-dd is returned trimmed rather than rearranged, so text
    // already written another way passes through.
    if (value.size() < 10 || !digitsAt(value, {0, 1, 2, 3, 5, 6, 8, 9}) || value.at(4) != QLatin1Char('-')
        || value.at(7) != QLatin1Char('-'))
        return value.trimmed();
    // The string starts filled with slashes, so positions 2 and 5 already hold the separators.
    // Characters 8-9 become 0-1, characters 5-6 become 3-4, and characters 0-3 become 6-9.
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
    // Only the digits at 11-12, 14-15 and 17-18 are checked, and a value without seconds is shown
    // as a date only. mid(13, 6) copies ":mm:ss" unchanged.
    if (value.size() < 19 || !digitsAt(value, {11, 12, 14, 15, 17, 18}))
        return dateText(value);
    const int hour = value.mid(11, 2).toInt();
    // Converts to a 12-hour clock: hour 0 shows 12 AM, hour 12 shows 12 PM, and hour 13 shows 01
    // PM, zero-padded to two digits.
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    return dateText(value) + QLatin1Char(' ') + QStringLiteral("%1").arg(shown, 2, 10, QLatin1Char('0'))
        + value.mid(13, 6) + (hour < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}

// The description is added in parentheses only when it is not empty; otherwise the title stands
// alone.
QString withDescription(const QString& title, const QString& counDesc)
{
    return counDesc.isEmpty() ? title : title + QStringLiteral(" (") + counDesc + QLatin1Char(')');
}

// Heading and format are read as UTF-8; an empty format leaves the column's number format unset.
ReportColumn column(const char* heading, double width, std::optional<HAlign> align, const char* format = "")
{
    return ReportColumn{QString::fromUtf8(heading), width, align, QString::fromUtf8(format)};
}

// Short names that keep the column tables below readable.
constexpr auto C = HAlign::Centre;
constexpr auto L = HAlign::Left;
constexpr auto R = HAlign::Right;

// How a column shows its field: as stored, trimmed, as a date or as a date and time.
enum class Shown { AsIs, Trimmed, Date, DateTime };
// One cell of a row: the target column, the field to read and how to show it.
struct FieldCell {
    int column;
    const char* field;
    Shown shown;
};

// The cells of a row that each show one field.
void fieldCells(ReportBook& b, int r, const DbRow& row, std::initializer_list<FieldCell> cells)
{
    // Cells are written in list order, each reading its own field through b.field.
    for (const FieldCell& cell : cells) {
        const QString value = b.field(row, cell.field);
        switch (cell.shown) {
        case Shown::AsIs: b.text(r, cell.column, value); break;
        case Shown::Trimmed: b.text(r, cell.column, value.trimmed()); break;
        case Shown::Date: b.text(r, cell.column, dateText(value)); break;
        case Shown::DateTime: b.text(r, cell.column, dateTimeText(value)); break;
        }
    }
}

// Columns 2 to 5 of every candidate list: rank and application number padded as the lists
// have always shown them, the KESTO id and the name the way every report writes it.
void candidateCells(ReportBook& b, int r, const DbRow& row)
{
    // The padding of 5 matches the "00000" format these columns carry in every candidate layout.
    b.put(r, 2, b.field(row, "frank"), 5);
    b.put(r, 3, b.field(row, "app_no"), 5);
    b.text(r, 4, b.field(row, "fexamregno").trimmed());
    b.text(r, 5, fullName(b.field, row));
}

// The sheet for one centre and college. Its 17 columns line up with values[1]..values[17] in
// ReceiptsWriter::add, so column 16 is Total and 17 is Remarks.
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

} // namespace

// The third header line shows the filter's date range exactly as entered. The row function fills
// columns 2 to 12; column 1 is not written here.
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
                 column("Adm. Cat.", 7, C),        column("Fee Paid (Amount Received)", 9, R, "0.00")};
    return l;
}

void allotmentListRow(ReportBook& b, int r, const DbRow& row)
{
    candidateCells(b, r, row);
    fieldCells(b, r, row,
               {{6, "fcatcode", Shown::Trimmed},
                {7, "fdob", Shown::Date},
                {8, "fregplace", Shown::Trimmed},
                {9, "fallotdate", Shown::DateTime}});
    // The college cell reads "code - name, town" and is left blank when no college code is
    // allotted.
    if (!b.field(row, "fallotcollcode").trimmed().isEmpty())
        b.text(r, 10, b.field(row, "fallotcollcode").trimmed() + QStringLiteral(" - ") + b.field(row, "allotcollname") + QStringLiteral(", ")
                          + b.field(row, "allotcolltown"));
    // The admission category is the code followed by "RK" when freserve is "G" and "HK" otherwise.
    // For example, code "X" with freserve "G" gives "X-RK".
    if (!b.field(row, "fallotcatcode").trimmed().isEmpty())
        b.text(r, 11, b.field(row, "fallotcatcode").trimmed() + QLatin1Char('-')
                          + (b.field(row, "freserve").trimmed() == QLatin1String("G") ? QStringLiteral("RK") : QStringLiteral("HK")));
    // A null amount leaves the cell blank, so "no amount" stays distinct from a zero amount.
    if (!b.field.isNull(row, "frecamount"))
        b.amount(r, 12, b.field(row, "frecamount"));
}

// The second header line joins the described title and the programme with " - ".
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
    // Remarks has no alignment, so it keeps the sheet's default.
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
    candidateCells(b, r, row);
    fieldCells(b, r, row,
               {{6, "fdescpn", Shown::Trimmed},
                {7, "fdob", Shown::Date},
                {8, "fregplace", Shown::Trimmed},
                {9, "fregdate", Shown::DateTime},
                {10, "fverifyterm", Shown::Trimmed},
                {11, "fverifydate", Shown::DateTime},
                {12, "fcancelremarks", Shown::Trimmed}});
}

// Only the zoom is set; margins, font and row height keep ReportLayout's defaults.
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

// Column 10 has no FieldCell entry of its own; it is written by the line below.
void cancelListRow(ReportBook& b, int r, const DbRow& row)
{
    candidateCells(b, r, row);
    fieldCells(b, r, row,
               {{6, "fdescpn", Shown::Trimmed},
                {7, "fregplace", Shown::Trimmed},
                {8, "fcanceldate", Shown::Date},
                {9, "fcanceluser", Shown::AsIs},
                {11, "fcancelremarks", Shown::AsIs}});
    // The allotment details join the three fields untrimmed, with hyphens, even when some of them
    // are empty.
    b.text(r, 10, b.field(row, "collcode") + QLatin1Char('-') + b.field(row, "catcode") + QLatin1Char('-') + b.field(row, "reserve"));
}

// Like the cancel list, this layout relies on ReportLayout's defaults for margins and zoom.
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
    candidateCells(b, r, row);
    fieldCells(b, r, row,
               {{6, "fcatcode", Shown::Trimmed},
                {7, "fregplace", Shown::Trimmed},
                {9, "fdddate", Shown::Date},
                {10, "fddbank", Shown::Trimmed},
                {12, "frecdate", Shown::Date}});
    // Column 8 gets the instrument number together with its type, which instrumentNumber uses to
    // decide how to write it.
    b.instrumentNumber(r, 8, b.field(row, "fddtype"), b.field(row, "fddno"));
    // A receipt without a stored instrument still counts its money, on a row of its own.
    const char* amount = b.field.isNull(row, "fid") ? "frecamount" : "amount";
    // A replaced receipt's money is counted under the receipt that replaced it.
    if (!b.field.isNull(row, amount) && b.field.isNull(row, "freplacedby"))
        b.amount(r, 11, b.field(row, amount));
    if (!b.field.isNull(row, "freplacedby")) {
        b.text(r, 13, replacedReceiptRemark(b.field(row, "frecno").trimmed(), b.field(row, "frecamount"),
                                            b.field(row, "freplacedby").trimmed(),
                                            dateTimeText(b.field(row, "freplaceddate"))));
        return;
    }
    // Every row that was not replaced gets the cancelled-receipt remark built from its cancel
    // date.
    b.text(r, 13, cancelledReceiptRemark(dateText(b.field(row, "fcanceldate"))));
}

// Rows must arrive grouped by fsheet and, within a sheet, with each receipt's instrument rows next
// to each other.
void ReceiptsWriter::add(const DbRow& row)
{
    // The previous row is written now, marked as not last. Only the arrival of this row shows that
    // it was not the final one.
    flush(false);
    const QString group = m_book.field(row, "fsheet");
    // A new sheet starts on the first row and on every change of fsheet. A group that reappears
    // later starts another sheet.
    if (!m_sheetStarted || group != m_group) {
        m_group = group;
        m_sheetStarted = true;
        m_book.book().addSheet(m_book.field(row, "fregplace") + QLatin1Char('_') + m_book.field(row, "fcollcode"));
        m_book.book().layOutReport(receiptsLayout(m_filter, m_book.field(row, "fregplace"), m_book.field(row, "fcollname")));
        // Row 1 holds the headings, so the increment below puts the first data row at 2.
        m_sheetRow = 1;
        m_serial = 0;
        // Clearing the key makes each sheet's first row open a receipt, even when it carries on
        // the previous sheet's receipt.
        m_record.clear();
    }
    ++m_sheetRow;
    m_pending = Pending{};
    m_pending.row = m_sheetRow;
    // The vector is sized one larger so indexes match column numbers 1..kColumns; index 0 is
    // unused.
    m_pending.values.assign(kColumns + 1, QString());
    // A receipt is a record's receipt number: a record whose receipt a re-save replaced shows both.
    const QString receipt = m_book.field(row, "fregcode") + QChar(0x1F) + m_book.field(row, "frecno");
    // A row with the same key as the row before is another instrument of the same receipt. Only
    // the opening row fills columns 1-10, 16 and 17; every row fills columns 11-15.
    m_pending.opens = receipt != m_record;
    m_record = receipt;
    if (m_pending.opens) {
        m_pending.values[1] = QString::number(++m_serial);
        m_pending.values[2] = m_book.field(row, "fappno").trimmed();
        m_pending.values[3] = m_book.field(row, "frecno").trimmed();
        // The receipt handed out reads "PEND" where the ERP has not given its number yet.
        m_pending.values[4] = m_book.field(row, "funivrecno").trimmed();
        // "PEND" is shown only when there is a receipt serial; a row with neither number stays
        // blank.
        if (m_pending.values[4].isEmpty() && !m_pending.values[3].isEmpty())
            m_pending.values[4] = QStringLiteral("PEND");
        m_pending.values[5] = dateText(m_book.field(row, "frecdate"));
        m_pending.values[6] = m_book.field(row, "fsan").trimmed();
        m_pending.values[7] = m_book.field(row, "fname").trimmed();
        m_pending.values[8] = dateText(m_book.field(row, "fdob"));
        m_pending.values[9] = m_book.field(row, "ffatname").trimmed();
        m_pending.values[10] = m_book.field(row, "fsubcode").trimmed();
        // Only a receipt that was not replaced shows a Total in column 16.
        if (m_book.field.isNull(row, "freplacedby")) {
            m_pending.values[16] = m_book.field(row, "frecamount").trimmed();
            m_pending.values[17] = cancelledReceiptRemark(dateText(m_book.field(row, "fcanceldate")));
        } else {
            // Its money is counted under the receipt that replaced it: no Total of its own.
            m_pending.values[17] = replacedReceiptRemark(
                m_pending.values[3], m_book.field(row, "frecamount"), m_book.field(row, "freplacedby").trimmed(),
                dateTimeText(m_book.field(row, "freplaceddate")));
        }
    }
    // The instrument columns are filled for every row, including the rows that continue a receipt.
    m_pending.values[11] = m_book.field(row, "fddtype").trimmed();
    m_pending.values[12] = m_book.field(row, "fddno").trimmed();
    m_pending.values[13] = dateText(m_book.field(row, "fdddate"));
    m_pending.values[14] = m_book.field(row, "fddbank").trimmed();
    m_pending.values[15] = m_book.field(row, "famount").trimmed();
    m_hasPending = true;
}

// Does nothing when no row is held, so calling it twice writes nothing twice.
void ReceiptsWriter::flush(bool last)
{
    if (!m_hasPending)
        return;
    m_hasPending = false;
    CellStyle edge;
    // A thin top border on each opening row separates receipts. The bottom border is drawn only on
    // the row flushed as last.
    if (m_pending.opens)
        edge.topBorder = Border::Thin;
    if (last)
        edge.bottomBorder = Border::Thin;
    const int r = m_pending.row;
    for (int col = 1; col <= kColumns; ++col) {
        const QString& v = m_pending.values[size_t(col)];
        // Column 1 is written as a number, column 12 through instrumentNumber with the type from
        // column 11, and columns 15-16 as amounts when not blank. Blank cells are still written,
        // so the border spans the whole row.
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

// The seat matrix: one column per category of the chosen rows, in display order, each row's
// counts under their own category's heading, a block per branch and college with A to D merged.
qint64 laySeatMatrix(ReportBook& b, const ReportFilter& f, const QStringList& categories,
                     const std::vector<SeatMatrixLine>& lines, std::atomic<qint64>* rowsRead)
{
    // Columns 5 onward hold one category each, followed by Total. Line i is written to row i+2
    // under the heading row.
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
    // Freezing row 1 keeps the headings visible while scrolling.
    book.freezeRows(1);

    int serial = 0;
    size_t blockStart = 0;
    const auto closeBlock = [&](size_t end) { // lines [blockStart, end)
        const int first = int(blockStart) + 2;
        const int last = int(end) + 1;
        const SeatMatrixLine& head = lines[blockStart];
        book.mergeNumber(first, 1, last, 1, ++serial);
        book.mergeText(first, 2, last, 2, head.branch.trimmed());
        book.mergeText(first, 3, last, 3, head.college.trimmed());
        book.mergeText(first, 4, last, 4, head.collegeName.trimmed());
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        // Each line is compared with its block's first line, so lines must arrive sorted with
        // every block contiguous.
        if (i > 0 && lines[i].block != lines[blockStart].block) {
            closeBlock(i);
            blockStart = i;
        }
        const int r = int(i) + 2;
        double total = 0;
        // A category missing from a line leaves its cell blank and adds nothing to the total.
        for (int k = 0; k < categories.size(); ++k) {
            const auto found = lines[i].counts.find(categories.at(k));
            if (found == lines[i].counts.end())
                continue;
            book.writeNumber(r, 5 + k, found->second);
            total += found->second;
        }
        book.writeNumber(r, 5 + int(categories.size()), total);
        // rowsRead is optional; when given, it counts each written line for progress display.
        if (rowsRead)
            rowsRead->fetch_add(1);
    }
    // The last block has no following line to trigger its close, so it is closed here.
    closeBlock(lines.size());
    return qint64(lines.size());
}

// True only for 1 to 15 ASCII digits, which keeps the value within the 15 digits a spreadsheet
// number holds.
bool writesAsNumber(const QString& text, int padding)
{
    if (text.isEmpty() || text.size() > 15)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // A leading zero is allowed only when the number format's padding restores it. With padding 5,
    // "00123" is written as a number and shows as 00123; "0123456" stays text so its zero is kept.
    return text.at(0) != QLatin1Char('0') || text.size() <= padding;
}

QString reportFileName(ReportKind kind)
{
    // Each kind maps to a base file name; a value outside the listed kinds falls through to
    // "Report".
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

} // namespace counsel
