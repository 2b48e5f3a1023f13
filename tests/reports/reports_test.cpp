/*
 * Tests the report engine directly through runReport, with no form involved. SetUp builds a small
 * counselling round of colleges, categories, candidates, seat records and payment instruments,
 * described case by case above the class. Each test may add to that round with the student,
 * record, fee and seats helpers, runs one ReportKind with a filter built from baseFilter into a
 * temporary folder, and reads the written workbook back with openXlsx. Checks look at columns read
 * down from row 2, cell kinds, number formats, merged ranges, sheet names and headers. The cases
 * cover date-window edges, cancelled and older records, replaced and instrument-less receipts,
 * case-insensitive grouping, over-long headers and a folder that cannot be written; the last test
 * calls writesAsNumber alone.
 */
#include "common/messages.h"
#include "common/workbookbuilder.h"
#include "reports/reportstore.h"
#include "support/testdatabase.h"
#include "support/xlsxfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace counsel::test {
namespace {

// A small round: two colleges, three categories, candidates at each stage of counselling.
//   A1 rank 7: allotted 5001 GM-G on 21/07 10:00, paid 140000 (D 000123 and Q 456) on 21/07;
//       an earlier cancelled record of his holds a UPI of 5000 that belongs to no current receipt.
//   A2 rank 12: allotted 5002 OBC-H at midnight after 21/07, unpaid, registered at Daravuved.
//   A3 rank 20: registered and verified, waiting for a seat.
//   A4 rank 30: suspended; a cancelled seat at 5001 (cancelled 05/03/2026) and a surrender.
//   A5 rank 40: allotted one second after midnight following 21/07.
//   A6 rank 41: allotted at 23:59:59 on 21/07.
class ReportsTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        // Three categories and two colleges: the seat matrix takes its category columns from
        // these, and the receipts split their sheets by college.
        exec("insert into mascategory(fcategory, fdescpn, forder, faltcat) values"
             " ('GM','General Merit',1,'GM'), ('OBC','Other Backward',2,'OBC'), ('ST','Scheduled Tribe',3,'ST')");
        exec("insert into college(fcollcode, fcollname, ftown) values"
             " ('5001','Orlev College & Tech','Orlev'), ('5002','Daravuved Institute','Daravuved')");
        exec("insert into masuser(fusername, fname) values ('REG','Reg Clerk'), ('ADM','Admin Head')");
        // A1's name starts with "=" and his mother's name holds &, <, >, and both quotes, so the
        // cell tests can see such text kept as written.
        student("A1", "T1", 7, "=SUM(A1)", "M&<>\"'", "5001", "T", "T", "");
        student("A2", "T2", 12, "BEENA", "", "5002", "T", "T", "");
        student("A3", "T3", 20, "CHARU", "MOTHER", "", "T", "T", "");
        student("A4", "T4", 30, "DINESH", "MOTHER", "", "", "", "T");
        student("A5", "T5", 40, "ESHA", "MOTHER", "5001", "T", "T", "");
        student("A6", "T6", 41, "FARAH", "MOTHER", "5002", "T", "T", "");

        // A1: a cancelled registration first, then the current record.
        const int oldA1 = record("A1", "T1", 7, "Orlev", "2026-07-01 09:00:00", {}, {}, {}, "2026-07-02 09:00:00");
        fee(oldA1, "A1", "T1", "U", "999", "2026-07-01", "UPI", 5000);
        const int a1 = record("A1", "T1", 7, "Orlev", "2026-07-20 09:00:00", "2026-07-21 10:00:00", "5001", "GM", {});
        // Receipt R1 for 140000 matches the two instruments added below: 100000 by draft and 40000
        // by cheque.
        exec("update seatallot set freserve = 'G', frecno = 'R1', frecdate = '2026-07-21 11:00:00', frecamount = 140000,"
             " fsubcode = 'CS', fsan = 'SAN1', funivrecno = 'U1' where fregcode = ?",
             {a1});
        fee(a1, "A1", "T1", "Q", "456", "2026-07-06", "Cheque Bank", 40000);
        fee(a1, "A1", "T1", "D", "000123", "2026-07-05", "B&B Bank", 100000);

        const int a2 = record("A2", "T2", 12, "Daravuved", "2026-07-20 09:00:00", "2026-07-22 00:00:00", "5002", "OBC", {});
        exec("update seatallot set freserve = 'H', fsubcode = 'ME' where fregcode = ?", {a2});
        record("A3", "T3", 20, "Orlev", "2026-07-20 09:00:00", {}, {}, {}, {});
        // A4 holds a seat cancelled on 05/03/2026 and, below, a later registration cancelled
        // before any allotment, which the cancel list shows as the surrender.
        const int a4seat = record("A4", "T4", 30, "Orlev", "2026-07-10 09:00:00", "2026-07-11 09:00:00", "5001", "GM",
                                  "2026-03-05 10:00:00");
        exec("update seatallot set freserve = 'G', fcanceluser = 'ADM', fcancelremarks = 'Seat cancelled'"
             " where fregcode = ?",
             {a4seat});
        record("A4", "T4", 30, "Orlev", "2026-07-12 09:00:00", {}, {}, {}, "2026-07-13 09:00:00");
        record("A5", "T5", 40, "Orlev", "2026-07-20 09:00:00", "2026-07-22 00:00:01", "5001", "GM", {});
        record("A6", "T6", 41, "Orlev", "2026-07-20 09:00:00", "2026-07-21 23:59:59", "5002", "GM", {});
    }

    static void student(const char* appNo, const char* testId, int rank, const char* name, const char* mother,
                        const char* college, const char* registered, const char* verified, const char* suspended)
    {
        // An empty string becomes SQL NULL, so "" for mother, college, registered, verified or
        // suspended leaves the column null rather than empty text.
        const auto orNull = [](const char* v) { return *v ? QVariant(QString::fromUtf8(v)) : QVariant(); };
        exec("insert into student(app_no, fexamregno, frank, fsubcode, fcatcode, fname, fmotname, ffatname, fdob,"
             " fcollcode, fregister, fverify, fsuspend) values (?, ?, ?, 'BTECH', 'GM', ?, ?, 'FATHER', '2001-06-05',"
             " ?, ?, ?, ?)",
             {QString::fromUtf8(appNo), QString::fromUtf8(testId), rank, QString::fromUtf8(name), orNull(mother),
              orNull(college), orNull(registered), orNull(verified), orNull(suspended)});
    }

    static int record(const char* appNo, const char* testId, int rank, const char* place, const char* regDate,
                      const QVariant& allotDate, const QVariant& college, const QVariant& category,
                      const QVariant& cancelDate)
    {
        // The verification date is set equal to the registration date, with the same user,
        // terminal and programme on every record.
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, freguser, fregplace,"
             " fverifydate, fverifyterm, fallotdate, fcollcode, fcatcode, fcanceldate)"
             " values (?, ?, ?, 'BTECH', 'GEN', ?, 'REG', ?, ?, 'T2', ?, ?, ?, ?)",
             {QString::fromUtf8(appNo), QString::fromUtf8(testId), rank, QString::fromUtf8(regDate),
              QString::fromUtf8(place), QString::fromUtf8(regDate), allotDate, college, category, cancelDate});
        // The new row's key is its fregcode, which fee and the later updates use to reach this
        // record.
        return int(db().lastInsertId());
    }

    static void fee(int regcode, const char* appNo, const char* testId, const char* type, const char* number,
                    const char* date, const char* bank, double amount)
    {
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, famount)"
             " values (?, ?, ?, ?, ?, ?, ?, ?)",
             {regcode, QString::fromUtf8(appNo), QString::fromUtf8(testId), QString::fromUtf8(type),
              QString::fromUtf8(number), QString::fromUtf8(date), QString::fromUtf8(bank), amount});
    }

    // The whole round of BTECH general counselling on 21/07/2026, as report type `type` of its list.
    static ReportFilter baseFilter(int type = 0, const QString& typeText = {})
    {
        ReportFilter f;
        f.type = type;
        f.typeText = typeText;
        f.programme = QStringLiteral("BTECH");
        // Ranks and colleges are left wide open, so only programme, type and the dates limit a
        // base run.
        f.rankFrom = QStringLiteral("00000");
        f.rankTo = QStringLiteral("99999");
        // One day: as the allotment test shows, the window also takes in the midnight that ends
        // it.
        f.dateFrom = QStringLiteral("21/07/2026");
        f.dateTo = QStringLiteral("21/07/2026");
        f.collegeFrom = QStringLiteral("0000");
        f.collegeTo = QStringLiteral("ZZZZ");
        f.counType = QStringLiteral("GEN");
        // The "&" of this description must show in sheet headers doubled, as the header checks
        // expect.
        f.counDesc = QStringLiteral("R&D");
        f.univName = QStringLiteral("Orlev University");
        return f;
    }

    ReportOutcome run(ReportKind kind, const ReportFilter& f)
    {
        // No progress counter and no stop flag, so the report always runs to its end on the
        // fixture's connection.
        return runReport(connection, kind, f, nullptr, m_folder.path());
    }

    // Rows of BTECH general seats: college, branch, category, reservation, shift, total, allotted, pending.
    struct SeatRow {
        // One seat matrix line for BTECH general (GEN) seats; every row given is inserted as it
        // stands.
        const char *college, *branch, *category, *reserve, *shift;
        int total, allotted, pending;
    };
    static void seats(std::initializer_list<SeatRow> rows)
    {
        for (const SeatRow& r : rows) {
            exec("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, ftotseats,"
                 " fallotseats, fpendseats) values ('BTECH', ?, ?, 'GEN', ?, ?, ?, ?, ?, ?)",
                 {QString::fromUtf8(r.college), QString::fromUtf8(r.branch), QString::fromUtf8(r.category),
                  QString::fromUtf8(r.reserve), QString::fromUtf8(r.shift), r.total, r.allotted, r.pending});
        }
    }

    // The written workbook of a run that must have written one.
    XlsxFile written(const ReportOutcome& outcome)
    {
        // EXPECT, not ASSERT: a failed run yields an empty XlsxFile, so the caller goes on with
        // empty columns instead of stopping.
        EXPECT_EQ(outcome.status, ReportOutcome::Status::Written) << outcome.message.toStdString();
        const std::optional<XlsxFile> file = openXlsx(outcome.filePath);
        EXPECT_TRUE(file.has_value()) << outcome.filePath.toStdString();
        return file.value_or(XlsxFile{});
    }

    // Each cell named reads as the text given.
    static void expectCells(const XlsxSheet& sheet, std::initializer_list<std::pair<const char*, const char*>> cells)
    {
        for (const auto& [reference, text] : cells)
            EXPECT_EQ(sheet.text(QString::fromLatin1(reference)), QString::fromUtf8(text)) << reference;
    }

    // Column `col`, rows 2 on, of the first sheet.
    static QStringList column(const XlsxFile& file, const char* col)
    {
        QStringList values;
        // A workbook with no sheets gives an empty list rather than reading past the end.
        if (file.sheets.empty())
            return values;
        // Reads down from row 2 and stops at the first row with no cell in this column; a cell
        // that is present but blank does not end the list.
        for (int r = 2; file.sheets[0].cell(QString::fromLatin1(col) + QString::number(r)); ++r)
            values << file.sheets[0].text(QString::fromLatin1(col) + QString::number(r));
        return values;
    }

    static double sum(const QStringList& amounts)
    {
        double total = 0;
        // Text that is not a number adds 0.
        for (const QString& a : amounts)
            total += a.toDouble();
        return total;
    }

    // Counts only files directly in the folder.
    int filesWritten() const { return int(QDir(m_folder.path()).entryList(QDir::Files).size()); }

    QTemporaryDir m_folder;
};

TEST_F(ReportsTest, AllotmentListTypesAndTheMidnightBoundary)
{
    struct Case {
        const char* name;
        int type;
        int centre;
        QStringList appNos; // column C, in rank order
    };
    // A6 at 23:59:59 and A2 at the midnight after the last day are in the window; A5 one second
    // later is not.
    const Case cases[] = {
        {"allotment list", kAllotted, 0, {"A1", "A2", "A6"}},
        {"paid", kAllottedPaid, 0, {"A1"}},
        {"payment pending", kAllottedUnpaid, 0, {"A2", "A6"}},
        {"still waiting for a seat", kAllotmentPending, 0, {"A3"}},
        {"one centre", kAllotted, 2, {"A2"}},
    };
    // Type, centre and expected application numbers per case; centre 2 is Daravuved, where only A2
    // registered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportFilter f = baseFilter(c.type);
        f.centre = c.centre;
        f.centreText = c.centre == 2 ? QStringLiteral("Daravuved") : QStringLiteral("All");
        const XlsxFile file = written(run(ReportKind::AllotmentList, f));
        EXPECT_EQ(column(file, "C"), c.appNos);
        QStringList serials;
        // Serials in column A run from 1 to the number of rows, with no gaps.
        for (int i = 1; i <= c.appNos.size(); ++i)
            serials << QString::number(i);
        EXPECT_EQ(column(file, "A"), serials);
    }
}

TEST_F(ReportsTest, AllotmentListCellsAreTextOrNumbersAndDatesDayFirst)
{
    // The type text is passed as well, since the header prints it in capitals.
    const XlsxFile file =
        written(run(ReportKind::AllotmentList, baseFilter(kAllottedPaid, QStringLiteral("Allotment List (Paid)"))));
    ASSERT_EQ(file.sheets.size(), 1u);
    const XlsxSheet& s = file.sheets[0];
    EXPECT_EQ(s.text("A1"), "Sl. No.");
    EXPECT_EQ(s.text("L1"), "Fee Paid (Amount Received)") << "the heading says the column is the amount received";
    // The rank is a number the column shows as 00007.
    ASSERT_NE(s.cell("B2"), nullptr);
    EXPECT_EQ(s.cell("B2")->kind, XlsxCell::Kind::Number);
    EXPECT_EQ(s.text("B2"), "7");
    // The rank is stored as the number 7 and shown through the 00000 format.
    EXPECT_EQ(file.style(*s.cell("B2")).numberFormat, "00000");
    // A name that starts with "=" and carries markup characters stays the text it is.
    ASSERT_NE(s.cell("E2"), nullptr);
    EXPECT_EQ(s.cell("E2")->kind, XlsxCell::Kind::Text);
    // E joins the candidate's, mother's and father's names with spaces; the time reads on a
    // 12-hour clock with AM; the college reads code - name, town; L is the receipt's amount.
    expectCells(s, {{"E2", "=SUM(A1) M&<>\"' FATHER"},
                    {"G2", "05/06/2001"},
                    {"H2", "Orlev"},
                    {"I2", "21/07/2026 10:00:00 AM"},
                    {"J2", "5001 - Orlev College & Tech, Orlev"},
                    {"K2", "GM-RK"},
                    {"L2", "140000"}});
    // No cell anywhere may be a formula, whatever text it holds.
    for (const auto& [reference, cell] : s.cells.toStdMap())
        EXPECT_NE(cell.kind, XlsxCell::Kind::Formula) << reference.toStdString();
    // The "&" of the description is printed as it is; the date line follows.
    EXPECT_TRUE(s.header.contains(QStringLiteral("ALLOTMENT LIST (PAID) (R&&D)"))) << s.header.toStdString();
    EXPECT_TRUE(s.header.contains(QStringLiteral("[Date: 21/07/2026 to 21/07/2026]"))) << s.header.toStdString();
}

TEST_F(ReportsTest, FilterEdgeCases)
{
    struct Case {
        const char* name;
        QString rankFrom, rankTo, collegeFrom, dateTo;
        ReportOutcome::Status status;
        QStringList appNos;
    };
    // "5001'" sorts after "5001" and before "5002" as text, so A1 at 5001 drops out while A2 and
    // A6 at 5002 stay; "1O" has the letter O, not a zero.
    const Case cases[] = {
        {"empty rank range", "50", "10", "0000", "21/07/2026", ReportOutcome::Status::NoRows, {}},
        {"rank range of one rank, at its bound", "12", "12", "0000", "21/07/2026", ReportOutcome::Status::Written, {"A2"}},
        {"apostrophe in the college filter", "0", "99999", "5001'", "21/07/2026", ReportOutcome::Status::Written,
         {"A2", "A6"}},
        {"letters in a rank box", "1O", "99999", "0000", "21/07/2026", ReportOutcome::Status::Refused, {}},
        {"an empty rank box", "", "99999", "0000", "21/07/2026", ReportOutcome::Status::Refused, {}},
        {"the 31st of February", "0", "99999", "0000", "31/02/2026", ReportOutcome::Status::Refused, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportFilter f = baseFilter();
        f.rankFrom = c.rankFrom;
        f.rankTo = c.rankTo;
        f.collegeFrom = c.collegeFrom;
        f.dateTo = c.dateTo;
        // Files are counted first, so a refusal or an empty result is seen to write nothing.
        const int before = filesWritten();
        const ReportOutcome outcome = run(ReportKind::AllotmentList, f);
        EXPECT_EQ(outcome.status, c.status) << outcome.message.toStdString();
        if (c.status == ReportOutcome::Status::Written) {
            EXPECT_EQ(column(written(outcome), "C"), c.appNos);
        } else {
            EXPECT_EQ(filesWritten(), before) << "no workbook without rows";
            EXPECT_FALSE(outcome.message.isEmpty());
        }
    }
}

TEST_F(ReportsTest, CandidateListShowsEachCandidateOnceWithTheNewestRecord)
{
    struct Case {
        const char* name;
        int type;
        QStringList appNos;
    };
    // Nobody registered on 21/07; A4's student row has no registration mark and every other
    // candidate is verified.
    const Case cases[] = {
        {"all", kAllCandidates, {"A1", "A2", "A3", "A4", "A5", "A6"}},
        {"registered in the window", kRegistered, {}},
        {"registration pending", kRegistrationPending, {"A4"}},
        {"verification pending", kVerificationPending, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expected list means the run must report NoRows and leave nothing to read.
        const ReportOutcome outcome = run(ReportKind::CandidateList, baseFilter(c.type, QStringLiteral("All")));
        if (c.appNos.isEmpty()) {
            EXPECT_EQ(outcome.status, ReportOutcome::Status::NoRows);
            continue;
        }
        const XlsxFile file = written(outcome);
        EXPECT_EQ(column(file, "C"), c.appNos);
        if (c.type == kAllCandidates) {
            // A1's newest record: registered on 20/07, not the cancelled one of 01/07.
            expectCells(file.sheets[0],
                        {{"I2", "20/07/2026 09:00:00 AM"}, {"F2", "General Merit"}, {"G2", "05/06/2001"}});
        }
    }
    // The registration window covers 20/07: every candidate registered that day, once each.
    ReportFilter f = baseFilter(kRegistered);
    f.dateFrom = QStringLiteral("20/07/2026");
    f.dateTo = QStringLiteral("20/07/2026");
    EXPECT_EQ(column(written(run(ReportKind::CandidateList, f)), "C"),
              (QStringList{"A1", "A2", "A3", "A5", "A6"}));
}

TEST_F(ReportsTest, CancelListTellsSurrendersFromCancelledSeats)
{
    struct Case {
        const char* name;
        int type;
        QStringList allotDetails; // column J
    };
    // Only A4 has cancelled records: the seat record shows its allotment 5001-GM-G, the record
    // never allotted shows "--".
    const Case cases[] = {
        {"all", kAllSuspended, {"5001-GM-G", "--"}},
        {"suspended (surrendered)", kSurrendered, {"--"}},
        {"cancelled seats", kCancelled, {"5001-GM-G"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XlsxFile file = written(run(ReportKind::CancelList, baseFilter(c.type)));
        EXPECT_EQ(column(file, "J"), c.allotDetails);
        const QStringList appNos = column(file, "C");
        // Comparing as a set checks that every row belongs to A4 without depending on how many
        // rows there are.
        EXPECT_EQ(QSet<QString>(appNos.begin(), appNos.end()), QSet<QString>{QStringLiteral("A4")});
    }
    const XlsxFile file = written(run(ReportKind::CancelList, baseFilter(kCancelled)));
    // The cancelled seat's row carries its cancel date, the cancelling user and the remarks stored
    // with it.
    expectCells(file.sheets[0], {{"H2", "05/03/2026"}, {"I2", "ADM"}, {"K2", "Seat cancelled"}});
}

TEST_F(ReportsTest, PaymentDetailsCountEachInstrumentOnce)
{
    const XlsxFile file = written(run(ReportKind::PaymentDetails, baseFilter()));
    // The UPI of the cancelled record is not listed beside the current receipt.
    EXPECT_EQ(column(file, "H"), (QStringList{"123", "456"}));
    // 100000 + 40000 = 140000, the receipt's amount, with each instrument counted once.
    EXPECT_EQ(sum(column(file, "K")), 140000);
    const XlsxSheet& s = file.sheets[0];
    // 000123 is the number 123 under the format that shows it as 000123.
    ASSERT_NE(s.cell("H2"), nullptr);
    EXPECT_EQ(s.cell("H2")->kind, XlsxCell::Kind::Number);
    EXPECT_EQ(file.style(*s.cell("H2")).numberFormat, "000000");
    expectCells(s, {{"I2", "05/07/2026"}, {"J2", "B&B Bank"}, {"L2", "21/07/2026"}});
}

TEST_F(ReportsTest, ReceiptsOneSheetPerCentreAndCollegeOneBlockPerReceipt)
{
    ReportFilter f = baseFilter();
    // Widening to 22/07 takes in A2, allotted at midnight on 22/07.
    f.dateTo = QStringLiteral("22/07/2026");
    // A2's registration instrument: an unpaid record still shows with the instruments it holds.
    const int a2 = db().queryOne(QStringLiteral("select fregcode from seatallot where fappno = 'A2'")).at(0).toInt();
    fee(a2, "A2", "T2", "D", "777", "2026-07-20", "Other Bank", 5000);
    const XlsxFile file = written(run(ReportKind::Receipts, f));
    ASSERT_EQ(file.sheets.size(), 2u);
    // One sheet per centre and college, named centre_college, with Daravuved_5002 first.
    EXPECT_EQ(file.sheets[0].name, "Daravuved_5002");
    EXPECT_EQ(file.sheets[1].name, "Orlev_5001");
    const XlsxSheet& orlev = file.sheets[1];
    EXPECT_EQ(orlev.text("A1"), "Sl. No.");
    EXPECT_EQ(orlev.text("A2"), "1");
    EXPECT_EQ(orlev.text("B2"), "A1") << "the application number";
    // A1's receipt is one block: row 2 opens it with serial and amount and the draft, row 3 holds
    // the cheque with serial and amount blank, so 140000 is counted once.
    expectCells(orlev, {{"K2", "D"}, {"K3", "Q"}, {"P2", "140000"}, {"A3", ""}, {"P3", ""}});
    EXPECT_EQ(orlev.cell("A4"), nullptr) << "the cancelled record's UPI is not a row";
    EXPECT_TRUE(orlev.header.contains(QStringLiteral("Counselling Centre : Orlev")));
    EXPECT_TRUE(orlev.header.contains(QStringLiteral("College : Orlev College && Tech")));
    const XlsxSheet& daravuved = file.sheets[0];
    EXPECT_EQ(daravuved.text("A2"), "1") << "each sheet's first row opens a receipt";
    EXPECT_EQ(daravuved.text("B2"), "A2");
}

// The day's money: A1 paid 140000 (draft and cheque); A7 paid 90000 by UPI "000000" and had
// his seat cancelled the same afternoon; A8's receipt was deleted (Delete leaves no receipt
// and no instrument). Both money workbooks add up to the receipts the database holds for the
// day, and list every receipt number issued that day.
TEST_F(ReportsTest, MoneyWorkbooksHoldEveryReceiptOfTheDayAlsoACancelledOne)
{
    student("A7", "T7", 50, "GITA", "MOTHER", "", "T", "T", "T");
    // A7's seat was allotted, paid at 12:00 and cancelled at 15:00, all on 21/07.
    const int a7 = record("A7", "T7", 50, "Orlev", "2026-07-20 09:00:00", "2026-07-21 09:30:00", "5001", "GM",
                          "2026-07-21 15:00:00");
    exec("update seatallot set freserve = 'G', frecno = 'R7', frecdate = '2026-07-21 12:00:00', frecamount = 90000,"
         " fsubcode = 'CS' where fregcode = ?",
         {a7});
    fee(a7, "A7", "T7", "U", "000000", "2026-07-21", "UPI", 90000);
    student("A8", "T8", 60, "HARI", "MOTHER", "5002", "T", "T", "");
    // A8 is allotted but holds no receipt and no instrument.
    record("A8", "T8", 60, "Orlev", "2026-07-20 09:00:00", "2026-07-21 09:40:00", "5002", "GM", {});

    // The database's own totals for receipts dated 21/07: R1 140000 + R7 90000 = 230000.
    const DbRow day = db().queryOne(QStringLiteral(
        "select sum(frecamount) as total, group_concat(frecno order by frecno) as numbers from seatallot"
        " where frecdate >= '2026-07-21' and frecdate < '2026-07-22'"));
    ASSERT_EQ(day["total"].toDouble(), 230000);
    ASSERT_EQ(day["numbers"], "R1,R7");

    const XlsxFile details = written(run(ReportKind::PaymentDetails, baseFilter()));
    EXPECT_EQ(sum(column(details, "K")), day["total"].toDouble());
    // A1 takes one row per instrument, A7 one.
    EXPECT_EQ(column(details, "C"), (QStringList{"A1", "A1", "A7"}));
    const XlsxSheet& d = details.sheets[0];
    // Only the cancelled A7's row carries a remark.
    expectCells(d, {{"M1", "Remarks"}, {"M2", ""}, {"M3", ""}, {"M4", "Cancelled on 21/07/2026"}});
    ASSERT_NE(d.cell("H4"), nullptr);
    // A UPI reference keeps its leading zeros as text, while a draft number is a number.
    EXPECT_EQ(d.cell("H4")->kind, XlsxCell::Kind::Text) << "a UPI reference is not a number";
    EXPECT_EQ(d.text("H4"), "000000");
    ASSERT_NE(d.cell("H2"), nullptr);
    EXPECT_EQ(d.cell("H2")->kind, XlsxCell::Kind::Number) << "a draft number stays a number";

    const XlsxFile receipts = written(run(ReportKind::Receipts, baseFilter()));
    double total = 0;
    QStringList numbers;
    for (const XlsxSheet& sheet : receipts.sheets) {
        // Rows go on while K (an instrument) or A (a receipt's serial) is present; amounts from P
        // are added, and receipt numbers from C are sorted to match group_concat's order.
        for (int r = 2; sheet.cell(QStringLiteral("K%1").arg(r)) || sheet.cell(QStringLiteral("A%1").arg(r)); ++r) {
            total += sheet.text(QStringLiteral("P%1").arg(r)).toDouble();
            if (!sheet.text(QStringLiteral("C%1").arg(r)).isEmpty())
                numbers << sheet.text(QStringLiteral("C%1").arg(r));
        }
    }
    numbers.sort();
    EXPECT_EQ(total, day["total"].toDouble());
    EXPECT_EQ(numbers.join(QLatin1Char(',')), day["numbers"]);
    // A1 and A7 are both at college 5001 and registered at Orlev, so one sheet holds every
    // receipt.
    ASSERT_EQ(receipts.sheets.size(), 1u);
    const XlsxSheet& orlev = receipts.sheets[0];
    // A7 has no ERP receipt number yet: first in its sheet, as the receipt reads, "PEND".
    expectCells(orlev, {{"A2", "1"}, {"B2", "A7"}, {"C2", "R7"}, {"D2", "PEND"}, {"K2", "U"}, {"L2", "000000"},
                        {"P2", "90000"}, {"Q1", "Remarks"}, {"Q2", "Cancelled on 21/07/2026"},
                        {"A3", "2"}, {"B3", "A1"}, {"C3", "R1"}, {"D3", "U1"}, {"P3", "140000"}, {"Q3", ""}});
    ASSERT_NE(orlev.cell("L2"), nullptr);
    EXPECT_EQ(orlev.cell("L2")->kind, XlsxCell::Kind::Text);
}

// An administrator saved A1's fee again: receipt R0, handed out at 10:30 for 140000, was
// replaced by R1 at 11:00. Both money workbooks still list R0, marked with the receipt that
// replaced it and when, and count its money once, under R1.
TEST_F(ReportsTest, AReceiptAReSaveReplacedStaysInTheMoneyWorkbooksMarked)
{
    // Copies A1's current seat record (fcanceldate null) into recreplaced as R0, replaced by R1 at
    // 11:00.
    exec("insert into recreplaced(frecno, fregcode, fappno, fexamregno, frecdate, frecuser, frecterm, frecamount,"
         " frefamount, fsan, funivrecno, freplacedby, freplaceddate, freplaceduser, freplacedterm)"
         " select 'R0', fregcode, fappno, fexamregno, '2026-07-21 10:30:00', 'OPER', 'COUNTER 1', 140000, 0, null,"
         " null, 'R1', '2026-07-21 11:00:00', 'ADMIN', 'COUNTER 9' from seatallot where fappno = 'A1'"
         " and fcanceldate is null");
    const char* remark = "Receipt R0 (140000) replaced by R1 on 21/07/2026 11:00:00 AM; counted under R1";

    const XlsxFile details = written(run(ReportKind::PaymentDetails, baseFilter()));
    // R0's own row comes first, then one row for each of R1's two instruments.
    EXPECT_EQ(column(details, "C"), (QStringList{"A1", "A1", "A1"}));
    EXPECT_EQ(details.sheets[0].text("K3").toDouble() + details.sheets[0].text("K4").toDouble(), 140000)
        << "the money is counted once, under the new receipt";
    // R0's row leaves K blank and carries its date and the remark.
    expectCells(details.sheets[0], {{"K2", ""}, {"L2", "21/07/2026"}, {"M2", remark}, {"M3", ""}, {"M4", ""}});

    const XlsxFile receipts = written(run(ReportKind::Receipts, baseFilter()));
    ASSERT_EQ(receipts.sheets.size(), 1u);
    const XlsxSheet& orlev = receipts.sheets[0];
    // R0 opens block 1 with no instrument and no amount; R1 opens block 2 with the draft and
    // 140000; row 4 is R1's cheque with no serial.
    expectCells(orlev, {{"A2", "1"}, {"B2", "A1"}, {"C2", "R0"}, {"E2", "21/07/2026"}, {"K2", ""}, {"P2", ""},
                        {"Q2", remark},
                        {"A3", "2"}, {"C3", "R1"}, {"K3", "D"}, {"P3", "140000"}, {"Q3", ""},
                        {"A4", ""}, {"K4", "Q"}});
    // Nothing follows R1's cheque.
    EXPECT_EQ(orlev.cell("A5"), nullptr);
}

// A receipt whose instruments were removed since (a later receipt's Delete removes every
// instrument of the candidate) is still money taken: both reports list it with its amount.
TEST_F(ReportsTest, AReceiptWhoseInstrumentsAreGoneStillCountsItsMoney)
{
    student("A9", "T9", 80, "INDU", "MOTHER", "", "T", "T", "T");
    const int a9 = record("A9", "T9", 80, "Orlev", "2026-07-20 09:00:00", "2026-07-21 09:00:00", "5002", "GM",
                          "2026-07-21 16:00:00");
    // A9 holds receipt R11 for 50000 but no studfee rows.
    exec("update seatallot set frecno = 'R11', frecdate = '2026-07-21 13:00:00', frecamount = 50000,"
         " funivrecno = 'U11' where fregcode = ?",
         {a9});

    const XlsxFile details = written(run(ReportKind::PaymentDetails, baseFilter()));
    EXPECT_EQ(column(details, "C"), (QStringList{"A1", "A1", "A9"}));
    // Row 4 lists the 50000 with the instrument column empty.
    expectCells(details.sheets[0], {{"K4", "50000"}, {"H4", ""}, {"M4", "Cancelled on 21/07/2026"}});

    const XlsxFile receipts = written(run(ReportKind::Receipts, baseFilter()));
    // A9 registered at Orlev for college 5002, so his receipt gets its own sheet beside A1's
    // Orlev_5001.
    ASSERT_EQ(receipts.sheets.size(), 2u);
    const XlsxSheet& college = receipts.sheets[1];
    EXPECT_EQ(college.name, "Orlev_5002");
    expectCells(college,
                {{"B2", "A9"}, {"C2", "R11"}, {"K2", ""}, {"P2", "50000"}, {"Q2", "Cancelled on 21/07/2026"}});
}

// "Orlev", "ORLEV" and "orlev" are one centre to the database; the receipts of their college
// share one sheet and one run of serials, whatever order they come in.
TEST_F(ReportsTest, ReceiptSheetsBreakWhereTheDatabaseSeesANewCentreOrCollege)
{
    const struct {
        const char* appNo;
        const char* testId;
        int rank;
        const char* place;
        const char* receipt;
        const char* erpReceipt;
    } paid[] = {{"B1", "U1T", 70, "ORLEV", "R9", "U0"}, {"B2", "U2T", 71, "orlev", "R10", "U2"}};
    for (const auto& p : paid) {
        student(p.appNo, p.testId, p.rank, "NAME", "MOTHER", "5001", "T", "T", "");
        const int code = record(p.appNo, p.testId, p.rank, p.place, "2026-07-20 09:00:00", "2026-07-21 08:00:00",
                                "5001", "GM", {});
        exec("update seatallot set frecno = ?, funivrecno = ?, frecdate = '2026-07-21 12:00:00', frecamount = 1000"
             " where fregcode = ?",
             {QString::fromUtf8(p.receipt), QString::fromUtf8(p.erpReceipt), code});
        fee(code, p.appNo, p.testId, "D", "1", "2026-07-21", "Bank", 1000);
    }
    // With every centre, and with Orlev chosen, the same single sheet must result.
    for (const int centre : {0, 1}) {
        SCOPED_TRACE(centre == 0 ? "every centre" : "the centre chosen");
        ReportFilter f = baseFilter();
        f.centre = centre;
        f.centreText = centre == 0 ? QStringLiteral("All") : QStringLiteral("Orlev");
        const XlsxFile file = written(run(ReportKind::Receipts, f));
        ASSERT_EQ(file.sheets.size(), 1u);
        QStringList serials, appNos;
        // Rows are read while an instrument cell K is present, so A1's cheque shows as the blank
        // serial.
        for (int r = 2; file.sheets[0].cell(QStringLiteral("K%1").arg(r)); ++r) {
            serials << file.sheets[0].text(QStringLiteral("A%1").arg(r));
            appNos << file.sheets[0].text(QStringLiteral("B%1").arg(r));
        }
        // B1, A1 with his two instruments, then B2: serials 1, 2, blank, 3, in one run.
        EXPECT_EQ(serials, (QStringList{"1", "2", "", "3"}));
        EXPECT_EQ(appNos, (QStringList{"B1", "A1", "", "B2"}));
    }
}

TEST_F(ReportsTest, ALongCollegeNameShortensTheReceiptsHeaderInsteadOfStoppingTheReport)
{
    for (const int length : {150, 200}) {
        SCOPED_TRACE(length);
        // Names of 150 and 200 characters: "Orlev " plus N's up to that length.
        const QString name = QStringLiteral("Orlev ") + QString(length - 6, QLatin1Char('N'));
        exec("update college set fcollname = ? where fcollcode = '5001'", {name});
        const XlsxFile file = written(run(ReportKind::Receipts, baseFilter()));
        ASSERT_EQ(file.sheets.size(), 1u);
        const QString header = file.sheets[0].header;
        // toUcs4 counts code points, so the header must fit kMaxHeaderFooterLength of them.
        EXPECT_LE(header.toUcs4().size(), WorkbookBuilder::kMaxHeaderFooterLength);
        EXPECT_TRUE(header.contains(QStringLiteral("Counselling Centre : Orlev\nCollege : Orlev NNN")))
            << header.toStdString();
        // A shortened header ends with the ellipsis U+2026, and the report still writes its rows.
        EXPECT_TRUE(header.endsWith(QChar(0x2026))) << header.toStdString();
        EXPECT_EQ(file.sheets[0].text("P2"), "140000");
    }
}

TEST_F(ReportsTest, SeatMatrixKeepsEachBranchBlockAndCountsUnderTheirCategory)
{
    // CS at 5001 has a G and an H reservation line; ME has OBC seats only; CS at 5002 has ST seats
    // only.
    seats({{"5001", "CS", "GM", "G", "1st Shift", 10, 4, 6},
           {"5001", "CS", "OBC", "G", "1st Shift", 5, 1, 4},
           {"5001", "CS", "GM", "H", "1st Shift", 2, 0, 2},
           {"5001", "ME", "OBC", "G", "1st Shift", 3, 3, 0},
           {"5002", "CS", "ST", "G", "1st Shift", 7, 2, 5}});
    const XlsxFile file =
        written(run(ReportKind::SeatMatrix, baseFilter(kTotalSeats, QStringLiteral("Total Seats"))));
    const XlsxSheet& s = file.sheets[0];
    // Category columns run E to G, then the total in H.
    expectCells(s, {{"E1", "GM"}, {"F1", "OBC"}, {"G1", "ST"}, {"H1", "Total"}});
    // CS at 5001 (two reservations), CS at 5002, ME at 5001: three blocks.
    EXPECT_EQ(s.text("A2"), "1");
    EXPECT_EQ(s.text("B2"), "CS");
    // CS at 5001 spans rows 2 and 3 with one serial, merged down column A.
    EXPECT_TRUE(s.merged.contains(QStringLiteral("A2:A3")));
    expectCells(s, {{"A4", "2"}, {"C4", "5002"}, {"G4", "7"}, {"A5", "3"}, {"B5", "ME"}, {"C5", "5001"}});
    // ME has only OBC seats: its 3 stands under OBC, not under GM.
    expectCells(s, {{"E5", ""}, {"F5", "3"}, {"H5", "3"}, {"H2", "15"}});
    EXPECT_TRUE(s.header.contains(QStringLiteral("SEAT MATRIX - BTECH [Total Seats] (R&&D)"))) << s.header.toStdString();
}

// "CS" and "cs", "1st Shift" and "1st shift" are one branch and one shift to the database: one
// block, one line, one serial.
TEST_F(ReportsTest, SeatMatrixBlocksBreakWhereTheDatabaseSeesANewBranch)
{
    // The second line spells the branch and shift in a different case from the first.
    seats({{"5001", "CS", "GM", "G", "1st Shift", 10, 4, 6},
           {"5001", "cs", "OBC", "G", "1st shift", 5, 1, 4},
           {"5001", "ME", "OBC", "G", "1st Shift", 3, 3, 0}});
    const XlsxFile file =
        written(run(ReportKind::SeatMatrix, baseFilter(kTotalSeats, QStringLiteral("Total Seats"))));
    const XlsxSheet& s = file.sheets[0];
    EXPECT_EQ(column(file, "A"), (QStringList{"1", "2"}));
    // The block is named as its first row spells the branch.
    EXPECT_EQ(column(file, "B").join(QLatin1Char(',')).toUpper(), "CS,ME");
    // No ST seats here, so G2 holds the line's total: GM 10 + OBC 5 = 15.
    expectCells(s, {{"E2", "10"}, {"F2", "5"}, {"G2", "15"}});
    // One line in the block, so no merged serial.
    EXPECT_FALSE(s.merged.contains(QStringLiteral("A2:A3")));
}

TEST_F(ReportsTest, AWorkbookThatCannotBeWrittenIsAFailureTheOperatorIsTold)
{
    // The report folder is a file: nothing can be written there.
    const QString notAFolder = m_folder.filePath(QStringLiteral("plain-file"));
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A path to a plain file passed as the folder, so the workbook cannot be created.
    const ReportOutcome outcome = runReport(connection, ReportKind::AllotmentList, baseFilter(), nullptr, notAFolder);
    EXPECT_EQ(outcome.status, ReportOutcome::Status::Failed);
    EXPECT_EQ(outcome.number, WorkbookBuilder::kPathNotFound);
    // The message begins with the outcome's error number and a comma.
    EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("76, "))) << outcome.message.toStdString();
}

TEST(ReportCells, NumbersOnlyWhereTheFormatShowsThemWhole)
{
    struct Case {
        const char* text;
        int padding;
        bool number;
    };
    // With padding 5, "7" and "00007" write as numbers, while "000007" would show as 00007 and
    // stays text; 15 digits fit a spreadsheet number's precision, 16 do not; letters, an empty
    // string and a leading "=" stay text.
    const Case cases[] = {
        {"7", 5, true},         {"00007", 5, true},      {"000007", 5, false}, {"123456789012345", 6, true},
        {"1234567890123456", 6, false}, {"12A", 5, false}, {"", 5, false},      {"=1", 5, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writesAsNumber(QString::fromLatin1(c.text), c.padding), c.number) << c.text;
}

} // namespace
} // namespace counsel::test
