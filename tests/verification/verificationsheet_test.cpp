/*
 * Checks the verification acknowledgement sheet end to end. Rows seeded into the test database are
 * read back by VerificationSheetStore, laid out by makeVerificationSheet or layVerificationSheet
 * into a DocumentContent, and then compared line by line, by paragraph format, by table cell and
 * by floating picture. The fixture seeds the category and document masters and writes a small
 * photo under the install root and another in the test folder. Each test adds a Candidate plus its
 * studdoc and studfee rows before loading, and loop cases call reset() first so earlier rows
 * cannot leak in. The last tests drive verification::Gen_Report_Data through print mode, preview
 * mode and a closed connection, checking messages, printer settings, the saved password-protected
 * PDF, focus and the override cursor.
 */
#include "common/verificationsheet.h"

#include "common/documentbuilder.h"
#include "common/documentoutput.h"
#include "common/settings.h"
#include "support/documentsuite.h"
#include "support/messagerecorder.h"
#include "support/paragraphformats.h"
#include "support/pdffile.h"
#include "support/printers.h"
#include "support/testdatabase.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace counsel {
namespace {

// Fixed print time passed to every layout so the footer's Date line is predictable; the tests
// expect it in 12-hour form with seconds, as 01:05:09 PM.
const QDateTime kPrintedAt(QDate(2025, 6, 1), QTime(13, 5, 9));
// Expected note, compared whole against the second-last footer line, so any change to the wording
// in the layout must be mirrored here.
const QString kNote = QStringLiteral(
    "Note: Candidates and parents are advised to verify the above entries. If there is any discrepancy, the same "
    "should be brought to the notice of the Verification officer / Nodal officer. No changes will be entertained "
    "at later stage.");

// The queue number of the candidate's record, which his instruments are filed under.
constexpr int kQueueNo = 7;

// The candidate row and counselling record a test starts from: registered at Orlev in the
// running round, verified, with a photo, one category, documents and instruments.
struct Candidate : test::CandidateSeed {
    // Defaults match the expected first sheet: rank 42 prints as 0042, app no 123 as 00123 and
    // test id 456789 as 00456789. fph Yes gives Scholarship Yes and flowincome No gives Staff
    // Category No. The photo path is relative and is resolved against the install root, where
    // SetUp writes the file.
    Candidate()
        : CandidateSeed{.appNo = "123", .testId = "456789", .stage = test::Stage::Verified, .rank = 42,
                        .student = {{"fname", "ASHA"}, {"fmotname", "Meera"}, {"ffatname", "Rao"},
                                    {"photo_path", "photos/00123.jpg"}, {"fdob", "2006-03-04"}, {"fph", "Yes"},
                                    {"flowincome", "No"}, {"fmobile", "9800000001"}, {"femail", "f@x.in"},
                                    {"fmobiles", "9800000002"}, {"femails", "s@x.in"}},
                        .record = {{"fregcode", kQueueNo}, {"fregdate", "2025-06-01 09:00:00"},
                                   {"fverifydate", "2025-06-02 10:20:30"}, {"fverifyuser", "VER1"},
                                   {"fverifyterm", "T07"}}}
    {
    }
};

// The terminal, at Orlev, prints the sheets of the 2025 round.
class VerificationSheetTest : public test::DocumentSuite {
protected:
    void SetUp() override
    {
        // The suite's own setup runs first, so the database, terminal and folders exist before
        // masters and files are written.
        DocumentSuite::SetUp();
        seedMasters();
        // The description becomes the bracketed part of the title; the case that clears it expects
        // the bare title.
        terminal.counDesc = QStringLiteral("UG Round 1");
        terminal.year = QStringLiteral("2025");
        // With this code the verification stamp carries date and time; the stamp cases switch it
        // to show the date-only form.
        terminal.univCode = QStringLiteral("101");
        // A small solid image is enough, because the tests check only that a floating picture
        // exists and which canonical path it came from, not its pixels.
        QImage photo(30, 40, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        ASSERT_TRUE(QDir().mkpath(terminal.installRoot + QStringLiteral("/photos")));
        ASSERT_TRUE(photo.save(terminal.installRoot + QStringLiteral("/photos/00123.jpg"), "JPG"));
        // A real file for the ../outside.jpg case, so an absent picture there comes from the path
        // leaving the install root and not from a missing file.
        ASSERT_TRUE(photo.save(m_folder.filePath(QStringLiteral("outside.jpg")), "JPG"));
    }
    // An empty database holding only the categories and the documents of the programmes.
    static void seedMasters()
    {
        // forder sets the listing order of categories; the default sheet is expected to show the
        // General Merit description.
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder) values "
                                 "('GM', 'General Merit', 1), ('2A', 'Category 2A', 2)"));
        // Documents 01 and 02 belong to BTECH and 03 to MCA. The MCA one therefore never appears
        // on a BTECH sheet, even when the candidate has a studdoc row for it with status Y.
        db().exec(QStringLiteral("insert into masdoc(fdoccode, fdocdesc, forder, fmandat, fmainsub, fcountype) values "
                                 "('01', '10th Marks Card', 1, 'Y', 'BTECH', 'GEN*'),"
                                 " ('02', '12th Marks Card', 2, 'Y', 'BTECH', 'GEN*'),"
                                 " ('03', 'Degree Marks Card', 1, 'Y', 'MCA', 'GEN*')"));
    }
    // Used between loop cases. Truncating alone would leave the masters empty, and every later
    // sheet would lose its document rows and its category line.
    static void reset()
    {
        database().truncateAll();
        seedMasters();
    }

    static void addCandidate(const Candidate& c) { test::seedCandidate(db(), c); }
    // Status and remarks are QVariant so a case can store SQL NULL. A null status prints No, and a
    // null remark leaves an empty cell.
    static void addDocument(const Candidate& c, const QString& code, const QVariant& status, const QVariant& remarks)
    {
        db().exec(QStringLiteral("insert into studdoc(fappno, fexamregno, fdoccode, fstatus, fdocremarks) "
                                 "values (?, ?, ?, ?, ?)"),
                  {c.appNo, c.testId, code, status, remarks});
    }
    // Every instrument is filed under kQueueNo with the same date and bank code B1, so only type,
    // number, bank text and amount vary between cases. The amount is a string such as 1500.50,
    // which the sheet prints as 1500.5.
    static void addInstrument(const Candidate& c, const QString& type, const QString& number, const QString& bank,
                              const QString& amount)
    {
        db().exec(QStringLiteral("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank,"
                                 " fddbankcode, famount) values (?, ?, ?, ?, ?, '2025-05-20', ?, 'B1', ?)"),
                  {kQueueNo, c.appNo, c.testId, type, number, bank, amount});
    }

    // Loads through a fresh store on the fixture's connection, filtered by the terminal's
    // counselling type and programme code. Changing either on the terminal changes which records
    // qualify.
    std::vector<VerificationSheet> load(const Candidate& c)
    {
        VerificationSheetStore store(connection);
        return store.loadSheets(c.appNo, c.testId, terminal.counType, terminal.subCode);
    }
    DocumentContent layOut(const VerificationSheet& sheet)
    {
        // Builds the default page setup from the terminal and settings and keeps only the laid-out
        // content, with no file or print job.
        return makeVerificationSheet(documentSetup(terminal, settings), sheet, kPrintedAt)->content();
    }
    // The only sheet of a candidate, laid out.
    DocumentContent sheetOf(const Candidate& c)
    {
        const auto sheets = load(c);
        // A wrong count is flagged but does not stop the test. The first sheet is still laid out,
        // or empty content is returned when none load, so the caller's own checks show what is
        // off.
        EXPECT_EQ(sheets.size(), 1u);
        return sheets.empty() ? DocumentContent{} : layOut(sheets.front());
    }

};

TEST_F(VerificationSheetTest, VerifiedCandidateSheetHoldsParticularsDocumentsInstrumentsAndStamp)
{
    const Candidate c;
    addCandidate(c);
    // Document 03 belongs to MCA, so despite status Y it must not reach this BTECH sheet. Document
    // 02 has status N and a null remark.
    addDocument(c, QStringLiteral("01"), QStringLiteral("Y"), QStringLiteral("Original seen"));
    addDocument(c, QStringLiteral("02"), QStringLiteral("N"), QVariant());
    addDocument(c, QStringLiteral("03"), QStringLiteral("Y"), QStringLiteral("other programme"));
    // Inserted before the draft, yet the draft prints first. Instruments are ordered by type, D
    // before U, not by insertion order.
    addInstrument(c, QStringLiteral("U"), QStringLiteral("000000"), QStringLiteral("UPI - UPI"), QStringLiteral("500.00"));
    addInstrument(c, QStringLiteral("D"), QStringLiteral("111222"), QStringLiteral("B1 - STATE BANK"),
                  QStringLiteral("1500.50"));

    const DocumentContent content = sheetOf(c);
    // Tabs carry the alignment. Rank and ids are zero padded (42 to 0042, 123 to 00123), and
    // amounts drop trailing zeros (1500.50 to 1500.5, 500.00 to 500). Empty strings are spacer
    // paragraphs. The document table is not part of these lines, which go straight from Document
    // details: to the instrument heading.
    const QStringList expectedBody = {
        "VERIFICATION ACKNOWLEDGEMENT (UG Round 1)",
        "Queue No. : 7, Place : Orlev",
        "Program\t: BTECH\t\t\t\tRank\t: 0042",
        "App. No.\t: 00123\t\t\t\tKESTO Id.\t: 00456789",
        "Name\t\t: ASHA Meera Rao",
        "Date of Birth\t: 04/03/2006",
        "Fat. Mobile\t: 9800000001, Fat. Email: f@x.in",
        "Stud. Mobile\t: 9800000002, Stud. Email: s@x.in",
        "",
        "Document details:",
        "DD / Cheque / UPI Details",
        "DD No. : 111222\tDD Date : 20/05/2025\tBank Details : B1 - STATE BANK\tAmount : 1500.5",
        "UPI No. : 000000, UPI Date : 20/05/2025",
        "Tran Details : UPI - UPI, Amount : 500",
        "",
        "Category\t: General Merit",
        "Scholarship ?\t: Yes",
        "",
        "Staff Category ?\t: No",
        "",
        "",
    };
    EXPECT_EQ(content.lines(), expectedBody);

    const QList<Paragraph> body = content.paragraphs();
    // Paragraphs must match the lines one for one; otherwise the indices in the format table would
    // point at the wrong lines.
    ASSERT_EQ(body.size(), expectedBody.size());
    // Each entry picks a body paragraph by index and gives its font family, point size, bold and
    // underline flags, and alignment. Index 8 is the blank after the student contact line, set at
    // 3 points so it adds little height. The queue line at index 1 shares the title's centred,
    // underlined format.
    const std::vector<test::ParagraphFormat> formats = {
        {"title", 0, {"Carlito", 11, true, true}, Align::Centre},
        {"queue line keeps the title format", 1, {"Carlito", 11, true, true}, Align::Centre},
        {"particulars bold, justified, not underlined", 2, {"Carlito", 11, true, false}, Align::Justify},
        {"spacer of 3 points", 8, {"Carlito", 3, true, false}, Align::Justify},
        {"instrument heading", 10, {"Carlito", 11, true, true}, Align::Centre},
        {"instrument plain", 11, {"Carlito", 11, false, false}, Align::Left},
        {"category plain", 15, {"Carlito", 11, false, false}, Align::Left},
    };
    test::expectParagraphFormats(body, formats);

    const QList<Table> tables = content.tables();
    ASSERT_EQ(tables.size(), 1);
    const Table& documents = tables.first();
    // One header row plus documents 01 and 02; the MCA document 03 is left out.
    EXPECT_EQ(documents.rows, 3) << "the other programme's document is not listed";
    EXPECT_EQ(documents.columns, 4);
    struct CellCase {
        int row, column;
        QString text;
        bool bold;
    };
    // Serial number, status and remarks are bold while the document name is plain. Status Y prints
    // Yes and N prints No; the null remark of document 02 is an empty cell.
    const std::vector<CellCase> cells = {
        {0, 0, "Sl. No.", true}, {0, 1, "Documents", true},       {0, 2, "Received?", true},
        {0, 3, "Remarks", true}, {1, 0, "1", true},               {1, 1, "10th Marks Card", false},
        {1, 2, "Yes", true},     {1, 3, "Original seen", true},   {2, 0, "2", true},
        {2, 1, "12th Marks Card", false}, {2, 2, "No", true},     {2, 3, "", true},
    };
    for (const CellCase& cell : cells) {
        SCOPED_TRACE(cell.text.toStdString());
        const TableCell* found = documents.cellAt(cell.row, cell.column);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->text(), cell.text);
        // An empty cell may hold no paragraph to inspect, so boldness is checked only where there
        // is text.
        if (!cell.text.isEmpty()) {
            EXPECT_EQ(found->paragraphs.first().format.bold, cell.bold);
        }
    }
    // Sums the column widths in inches. A4 is 8.27 inches wide and each side margin is 0.8, so the
    // table must total at most 6.67 inches.
    double width = 0;
    for (const double column : documents.columnWidthsInches)
        width += column;
    EXPECT_LE(width, 8.27 - 0.8 - 0.8) << "the table fits between the margins";

    ASSERT_EQ(content.floating.size(), 1);
    // Compared as a canonical path, so the layout resolves the relative photo_path against the
    // install root before placing the picture.
    EXPECT_EQ(content.floating.first().source,
              QFileInfo(terminal.installRoot + QStringLiteral("/photos/00123.jpg")).canonicalFilePath());
    // The photo floats at fixed offsets, 1.9 inches down and 6.5 inches across, beside the
    // particulars and outside the text flow.
    EXPECT_DOUBLE_EQ(content.floating.first().topInches, 1.9);
    EXPECT_DOUBLE_EQ(content.floating.first().leftInches, 6.5);

    // Footer order: two blanks, the signature line, a blank, the print time, a blank, the note,
    // then the stamp built from the record's verify time, user and terminal, together with the
    // place.
    EXPECT_EQ(content.lines(Story::Footer),
              (QStringList{"", "", "Candidate's Signature\t\t\t\t\tVerifier's Signature", "",
                           "Date: 01/06/2025 01:05:09 PM", "", kNote,
                           "Verification Details - Date : 02/06/2025 10:20:30 AM, User : VER1, Place : Orlev, "
                           "Comp. : T07"}));
    EXPECT_EQ(content.leftMarginInches, 0.8);
    EXPECT_EQ(content.topMarginInches, 0.5);
}

TEST_F(VerificationSheetTest, OnlyRegisteredVerifiedUnsuspendedUncancelledRecordsOfTheRunningTypeGetASheet)
{
    // Each case changes a fresh default Candidate before seeding and states how many sheets
    // loading should then return. askedTestId replaces only the id used for the lookup.
    struct Case {
        const char* name;
        std::function<void(Candidate&)> change;
        QString askedTestId; // empty: the stored one
        size_t sheets;
    };
    // Neither the place of registration nor the record's programme filters sheets. A missing
    // fverify or fregister value, fsuspend T, a cancel date on the record, or a counselling type
    // other than the terminal's each leave no sheet.
    const std::vector<Case> cases = {
        {"verified at this centre", [](Candidate&) {}, {}, 1},
        {"registered at the other centre", [](Candidate& c) { c.place = QStringLiteral("Daravuved"); }, {}, 1},
        {"record of another programme", [](Candidate& c) { test::setColumn(c.record, "fmainsub", "MCA"); }, {}, 1},
        {"not yet verified", [](Candidate& c) { test::setColumn(c.student, "fverify", {}); }, {}, 0},
        {"registration cancelled", [](Candidate& c) { test::setColumn(c.student, "fregister", {}); }, {}, 0},
        {"suspended", [](Candidate& c) { test::setColumn(c.student, "fsuspend", "T"); }, {}, 0},
        {"record cancelled", [](Candidate& c) { test::setColumn(c.record, "fcanceldate", "2025-06-03 08:00:00"); }, {}, 0},
        {"record of another counselling type", [](Candidate& c) { c.counType = QStringLiteral("TFW"); }, {}, 0},
        {"quote in the typed id matches nothing", [](Candidate&) {}, QStringLiteral("456789' or '1'='1"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from freshly seeded masters and no candidate, so rows from earlier
        // cases cannot add sheets.
        reset();
        Candidate stored;
        c.change(stored);
        addCandidate(stored);
        // The lookup uses a copy so the stored row keeps the real id. Only the asked id carries
        // the quote, which must be matched as part of the value and so finds nothing.
        Candidate asked = stored;
        if (!c.askedTestId.isEmpty())
            asked.testId = c.askedTestId;
        EXPECT_EQ(load(asked).size(), c.sheets);
    }

    reset();
    // A second uncancelled record for the same candidate, under queue 9, should give a second
    // sheet.
    Candidate twice;
    addCandidate(twice);
    test::setColumn(twice.record, "fregcode", 9);
    // Adds a second record row after the candidate and its first record are already stored.
    test::seedRecord(db(), twice);
    const auto sheets = load(twice);
    ASSERT_EQ(sheets.size(), 2u) << "two uncancelled records give two sheets";
    // Sheets come back in queue order, 7 then 9, with queueNo held as a string.
    EXPECT_EQ(QStringList({sheets[0].queueNo, sheets[1].queueNo}), (QStringList{"7", "9"}));
}

TEST_F(VerificationSheetTest, ValuesPrintInTheSheetsPatterns)
{
    struct Case {
        const char* name;
        std::function<void(Candidate&)> change;
        QString line;
    };
    // Each case changes one field and expects one exact line somewhere in the body. Rank is padded
    // to four digits and longer ranks print as they are. A test id that is not a number prints
    // unpadded. Scholarship prints Yes only for exactly Yes, so lowercase or null give No.
    const std::vector<Case> cases = {
        {"one-digit rank", [](Candidate& c) { c.rank = 7; }, "Program\t: BTECH\t\t\t\tRank\t: 0007"},
        {"five-digit rank unchanged", [](Candidate& c) { c.rank = 12345; }, "Program\t: BTECH\t\t\t\tRank\t: 12345"},
        {"test id that is not a number", [](Candidate& c) { c.testId = QStringLiteral("KT45A"); },
         "App. No.\t: 00123\t\t\t\tKESTO Id.\t: KT45A"},
        {"Scholarship only for exactly Yes", [](Candidate& c) { test::setColumn(c.student, "fph", "yes"); }, "Scholarship ?\t: No"},
        {"Scholarship null", [](Candidate& c) { test::setColumn(c.student, "fph", {}); }, "Scholarship ?\t: No"},
        {"Staff Category Yes", [](Candidate& c) { test::setColumn(c.student, "flowincome", "Yes"); }, "Staff Category ?\t: Yes"},
        {"empty description: bare title", [this](Candidate&) { terminal.counDesc.clear(); }, "VERIFICATION ACKNOWLEDGEMENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Restored on every pass because the last case clears it through the captured fixture;
        // this keeps the result independent of case order.
        terminal.counDesc = QStringLiteral("UG Round 1");
        Candidate candidate;
        c.change(candidate);
        addCandidate(candidate);
        const QStringList lines = sheetOf(candidate).lines();
        // On failure, every line is printed joined by | to show what was laid out.
        EXPECT_TRUE(lines.contains(c.line)) << lines.join(QLatin1Char('|')).toStdString();
    }

    // Shared end of the stamp; only the date part depends on the university code.
    const QString stampTail = QStringLiteral(", User : VER1, Place : Orlev, Comp. : T07");
    struct StampCase {
        const char* name;
        QString univCode;
        QString stamp;
    };
    // University code 049 prints the verification date alone. Code 04, like the default 101, adds
    // the time, which shows the match is on the whole code.
    const std::vector<StampCase> stamps = {
        {"university 049: date only", "049", "Verification Details - Date : 02/06/2025" + stampTail},
        {"any other university: date and time", "04", "Verification Details - Date : 02/06/2025 10:20:30 AM" + stampTail},
    };
    reset();
    const Candidate candidate;
    addCandidate(candidate);
    // Same candidate for both codes; only terminal.univCode changes, and the stamp is the last
    // footer line.
    for (const StampCase& s : stamps) {
        SCOPED_TRACE(s.name);
        terminal.univCode = s.univCode;
        EXPECT_EQ(sheetOf(candidate).lines(Story::Footer).last(), s.stamp);
    }
}

TEST_F(VerificationSheetTest, DocumentsInstrumentsCategoryAndPhotoAsStored)
{
    // documentRows are the table rows below the header. between is the slice of body lines from
    // Document details: up to, but not including, the Scholarship line. photo says whether a
    // floating picture is expected.
    struct Case {
        const char* name;
        std::function<void(Candidate&)> change;
        std::function<void(const Candidate&)> seed;
        QList<QStringList> documentRows; // below the heading
        QStringList between;             // lines from "Document details:" to "Scholarship ?"
        bool photo;
    };
    // With no studdoc rows the table still has one empty row, and with no studfee rows the
    // instrument heading is absent. The blank before the category line belongs to that line: when
    // the category has no master row, both are missing. Instruments appear sorted by type, D then
    // Q then X, and a type other than D or Q prints in the UPI form, with its bank text as Tran
    // Details. A blank, escaping or missing photo path gives no picture.
    const std::vector<Case> cases = {
        {"nothing received or paid: one empty row, no instrument heading", [](Candidate&) {}, [](const Candidate&) {},
         {{"", "", "", ""}}, {"Document details:", "", "Category\t: General Merit"}, true},
        {"status only for exactly Y",
         [](Candidate&) {},
         [](const Candidate& c) {
             addDocument(c, QStringLiteral("01"), QStringLiteral("y"), QStringLiteral("lower case"));
             addDocument(c, QStringLiteral("02"), QVariant(), QVariant());
         },
         {{"1", "10th Marks Card", "No", "lower case"}, {"2", "12th Marks Card", "No", ""}},
         {"Document details:", "", "Category\t: General Merit"}, true},
        {"instruments in type order, unknown type as UPI",
         [](Candidate&) {},
         [](const Candidate& c) {
             addInstrument(c, QStringLiteral("X"), QStringLiteral("77"), QStringLiteral("REF 9"), QStringLiteral("10.00"));
             addInstrument(c, QStringLiteral("Q"), QStringLiteral("555"), QStringLiteral("B2 - CANARA"),
                           QStringLiteral("2000.00"));
             addInstrument(c, QStringLiteral("D"), QStringLiteral("444"), QStringLiteral("B1 - SBI"),
                           QStringLiteral("1000.00"));
         },
         {{"", "", "", ""}},
         {"Document details:", "DD / Cheque / UPI Details",
          "DD No. : 444\tDD Date : 20/05/2025\tBank Details : B1 - SBI\tAmount : 1000",
          "Chq. No. : 555\tChq. Date : 20/05/2025\tBank Details : B2 - CANARA\tAmount : 2000",
          "UPI No. : 77, UPI Date : 20/05/2025", "Tran Details : REF 9, Amount : 10", "",
          "Category\t: General Merit"},
         true},
        {"category without a row: no line and no blank before it",
         [](Candidate& c) { c.category = QStringLiteral("ZZ"); }, [](const Candidate&) {}, {{"", "", "", ""}},
         {"Document details:"}, true},
        {"blank photo path", [](Candidate& c) { test::setColumn(c.student, "photo_path", "   "); }, [](const Candidate&) {},
         {{"", "", "", ""}}, {"Document details:", "", "Category\t: General Merit"}, false},
        {"photo path leaving the install root", [](Candidate& c) { test::setColumn(c.student, "photo_path", "../outside.jpg"); },
         [](const Candidate&) {}, {{"", "", "", ""}}, {"Document details:", "", "Category\t: General Merit"}, false},
        {"photo file missing", [](Candidate& c) { test::setColumn(c.student, "photo_path", "photos/none.jpg"); },
         [](const Candidate&) {}, {{"", "", "", ""}}, {"Document details:", "", "Category\t: General Merit"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Candidate candidate;
        c.change(candidate);
        addCandidate(candidate);
        c.seed(candidate);
        const DocumentContent content = sheetOf(candidate);

        const Table table = content.tables().value(0);
        // QList::value gives a default Table when nothing is laid out, so a missing table fails
        // here instead of reading past the list.
        ASSERT_EQ(table.rows, 1 + c.documentRows.size());
        for (int row = 0; row < c.documentRows.size(); ++row) {
            for (int col = 0; col < 4; ++col)
                EXPECT_EQ(table.cellAt(row + 1, col)->text(), c.documentRows[row][col]) << row << "," << col;
        }
        const QStringList lines = content.lines();
        const qsizetype from = lines.indexOf(QStringLiteral("Document details:"));
        // The Scholarship line ends the slice. QStringList::indexOf with a regular expression must
        // match the whole string, hence the trailing .*.
        const qsizetype to = lines.indexOf(QRegularExpression(QStringLiteral("Scholarship.*")));
        ASSERT_TRUE(from >= 0 && to > from);
        EXPECT_EQ(lines.mid(from, to - from), c.between);
        EXPECT_EQ(content.floating.size(), c.photo ? 1 : 0);
        // The photo floats outside the text, so the line indices stay the same with or without it.
        EXPECT_EQ(lines.indexOf(QStringLiteral("Name\t\t: ASHA Meera Rao")), 4)
            << "the name line follows the App. No. line, photo or not";
    }
}

// Both a nine-document and an eleven-document sheet with a draft must fit on one page, judged both
// by the builder's page count and by the text of page 1 of the saved PDF.
TEST_F(VerificationSheetTest, SheetFitsTheOnePageItIsPrintedOn)
{
    const QStringList documents = {
        "10th Marks Card", "12th Marks Card", "Transfer Certificate", "Conduct Certificate",
        "Caste Certificate", "Income Certificate", "Study Certificate (7 years in the state)",
        "Entrance Test Admission Ticket", "Entrance Test Rank Card", "Migration Certificate",
        "Physical Fitness Certificate",
    };
    struct Case {
        const char* name;
        int documents;
    };
    const std::vector<Case> cases = {
        {"nine documents and a draft", 9},
        {"eleven documents and a draft", 11},
    };
    // documentSetup is given this folder as the program directory; the header logo is read from
    // ms.jpg inside it.
    const QString program = m_folder.filePath(QStringLiteral("program"));
    QImage logo(230, 70, QImage::Format_RGB32);
    logo.fill(Qt::darkBlue);
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_TRUE(logo.save(program + QStringLiteral("/ms.jpg"), "JPG"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        for (int i = 0; i < c.documents; ++i) {
            // Codes start at 10 to stay clear of the seeded 01 to 03. forder follows the code, so
            // documents list in array order and documents[c.documents - 1] is the last one
            // printed.
            const QString code = QStringLiteral("%1").arg(i + 10);
            db().exec(QStringLiteral("insert into masdoc(fdoccode, fdocdesc, forder, fmandat, fmainsub, fcountype)"
                                     " values (?, ?, ?, 'Y', 'BTECH', 'GEN*')"),
                      {code, documents[i], i + 10});
        }
        const Candidate candidate;
        addCandidate(candidate);
        // Document index 4 is marked not received and carries a long remark, which widens its row.
        for (int i = 0; i < c.documents; ++i)
            addDocument(candidate, QStringLiteral("%1").arg(i + 10), i == 4 ? QStringLiteral("N") : QStringLiteral("Y"),
                        i == 4 ? QStringLiteral("To be produced within a week") : QString());
        addInstrument(candidate, QStringLiteral("D"), QStringLiteral("654321"),
                      QStringLiteral("SBIN - STATE BANK OF INDIA"), QStringLiteral("25000.00"));

        const auto sheets = load(candidate);
        ASSERT_EQ(sheets.size(), 1u);
        DocumentBuilder builder(PageMargins{0.8, 0.8, 0.5, 0.5}, documentSetup(terminal, settings, program));
        // Laid directly into a builder so its page count can be read; layOut keeps only the
        // content.
        layVerificationSheet(builder, sheets.front(), kPrintedAt);
        const DocumentContent content = builder.content();
        // The logo is the one picture in the header story.
        ASSERT_EQ(content.pictures(Story::Header).size(), 1);
        // The header cell opens with an empty line above the logo, and it takes its height.
        const TableCell header = content.tables(Story::Header).value(0).cells.value(0);
        EXPECT_EQ(header.lines, (QStringList{"", "", "", "KESTO ADMISSIONS - 2025"}));
        EXPECT_GT(header.paragraphs.value(0).heightPoints, 13);
        EXPECT_EQ(builder.pageCount(), 1);

        // The saved file holds every page the sheet runs to; the printer gets page 1 alone.
        QFile::remove(settings.documentFolder + QStringLiteral("/VER-123-456789.pdf"));
        test::MessageRecorder messages;
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_folder.filePath(QStringLiteral("printed.pdf")));
        // No form is passed, and the printer writes to a PDF file. Any message raised means the
        // call did not finish.
        verification::Gen_Report_Data(formContext(), nullptr, candidate.appNo, candidate.testId, QStringLiteral("print"), &printer);
        ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(QLatin1Char('|')).toStdString();
        // The saved copy opens only with the open password.
        const auto saved = test::openPdf(settings.documentFolder + QStringLiteral("/VER-123-456789.pdf"),
                                         QString::fromLatin1(kOpenPassword));
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->pageCount, 1);
        const QString page = saved->pages.value(0);
        // The last document, the draft line, its amount, the category, Scholarship and Staff
        // Category lines and the stamp lie at the far end of the sheet. Finding each one on page 1
        // shows nothing ran onto a second page.
        for (const QString& text : {documents[c.documents - 1], QStringLiteral("DD No. : 654321"), QStringLiteral("25000"),
                                    QStringLiteral("Category"), QStringLiteral("Scholarship ?"),
                                    QStringLiteral("Staff Category ?"), QStringLiteral("Verification Details - Date : ")}) {
            EXPECT_TRUE(page.contains(text)) << text.toStdString() << " not on page 1:\n" << page.toStdString();
        }
    }
}

TEST_F(VerificationSheetTest, NoVerifiedRecordShowsTheNoticeAndFocusesTheApplicationNumber)
{
    Candidate pending;
    test::setColumn(pending.student, "fverify", {});
    addCandidate(pending);
    test::MessageRecorder messages;
    // A bare form with line edits named text(0) to text(2). Focus starts on text(1), so the move
    // to text(0) can be seen.
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    for (const char* name : {"text(0)", "text(1)", "text(2)"}) {
        auto* box = new QLineEdit(&form);
        box->setObjectName(QLatin1String(name));
        layout->addWidget(box);
    }
    form.show();
    form.findChild<QLineEdit*>(QStringLiteral("text(1)"))->setFocus();

    // No printer is passed. With no verified record the call must stop after the warning.
    verification::Gen_Report_Data(formContext(), &form, pending.appNo, pending.testId, QStringLiteral("print"));

    EXPECT_EQ(messages.texts(), QStringList{"No Verified details found"});
    ASSERT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Warning);
    // Focus moves to text(0), the application number box, and the busy cursor is restored
    // afterwards.
    EXPECT_EQ(form.focusWidget()->objectName(), QStringLiteral("text(0)"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // With nothing to save, the document folder is not even created.
    EXPECT_FALSE(QFileInfo::exists(settings.documentFolder)) << "nothing is saved";
}

TEST_F(VerificationSheetTest, PrintModePrintsTwoCopiesOfPageOneAndSavesWithBothPasswords)
{
    const Candidate c;
    addCandidate(c);
    test::MessageRecorder messages;
    QWidget form;
    // The form's only child, so focus is expected on it after printing.
    auto* box = new QLineEdit(&form);
    box->setObjectName(QStringLiteral("text(2)"));
    form.show();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_folder.filePath(QStringLiteral("printed.pdf")));

    verification::Gen_Report_Data(formContext(), &form, c.appNo, c.testId, QStringLiteral("print"), &printer);

    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(QLatin1Char('|')).toStdString();
    // The printer is set to two copies of page 1 only.
    EXPECT_EQ(printer.copyCount(), 2);
    EXPECT_EQ(printer.fromPage(), 1);
    EXPECT_EQ(printer.toPage(), 1);
    // value_or gives a PdfFile with zero pages when the printed file cannot be opened, so a failed
    // open shows up as a count mismatch.
    EXPECT_EQ(test::openPdf(printer.outputFileName()).value_or(test::PdfFile{}).pageCount, 1);
    EXPECT_EQ(form.focusWidget(), box);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    const QString saved = settings.documentFolder + QStringLiteral("/VER-123-456789.pdf");
    // Saved as VER-<app no>-<test id>.pdf, with the numbers unpadded, and nothing else in the
    // folder.
    EXPECT_EQ(QDir(settings.documentFolder).entryList(QDir::Files), QStringList{"VER-123-456789.pdf"});
    // Opening with no password or a wrong one fails. The open password reads the text without
    // matching the owner password, and the write password matches as owner.
    EXPECT_FALSE(test::openPdf(saved).has_value()) << "the file needs the open password";
    EXPECT_FALSE(test::openPdf(saved, QStringLiteral("wrong")).has_value());
    const auto withOpen = test::openPdf(saved, QString::fromLatin1(kOpenPassword));
    ASSERT_TRUE(withOpen.has_value());
    EXPECT_FALSE(withOpen->ownerPasswordMatched);
    EXPECT_TRUE(withOpen->text().contains(QStringLiteral("VERIFICATION ACKNOWLEDGEMENT (UG Round 1)")));
    const auto withWrite = test::openPdf(saved, QString::fromLatin1(kWritePassword));
    ASSERT_TRUE(withWrite.has_value());
    EXPECT_TRUE(withWrite->ownerPasswordMatched);
    // The shown form guarantees top-level windows, so the loop below checks something real; none
    // of them may be a preview dialog.
    EXPECT_TRUE(QApplication::topLevelWidgets().size() > 0);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QPrintPreviewDialog*>(window), nullptr) << "print mode shows no preview";
}

TEST_F(VerificationSheetTest, PreviewModeShowsANonBlockingPreviewAndSavesNothing)
{
    const Candidate c;
    addCandidate(c);
    test::MessageRecorder messages;
    // Preview mode with no form and no printer.
    verification::Gen_Report_Data(formContext(), nullptr, c.appNo, c.testId, QStringLiteral("preview"));

    EXPECT_TRUE(messages.texts().isEmpty());
    QPrintPreviewDialog* preview = nullptr;
    // Finds the preview among the top-level windows. It must be visible and non-modal, so the call
    // returns while the preview stays open.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QPrintPreviewDialog*>(window))
            preview = dialog;
    }
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->windowModality(), Qt::NonModal);
    // Preview writes no file and creates no document folder.
    EXPECT_FALSE(QFileInfo::exists(settings.documentFolder));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(VerificationSheetTest, DatabaseFailureShowsNumberAndDescriptionWithoutIcon)
{
    const Candidate c;
    addCandidate(c);
    // Closing the connection makes the store's query fail.
    connection.close();
    test::MessageRecorder messages;
    verification::Gen_Report_Data(formContext(), nullptr, c.appNo, c.testId, QStringLiteral("preview"));
    ASSERT_EQ(messages.requests().size(), 1);
    // The error arrives as exactly one message with no icon. Its text is a number, a comma and the
    // driver's description.
    EXPECT_EQ(messages.requests().first().icon, Messages::Icon::None);
    EXPECT_TRUE(messages.texts().first().contains(QRegularExpression(QStringLiteral("^\\d+, Connection not open$"))))
        << messages.texts().first().toStdString();
    // On the error path the cursor is restored and no preview window is opened.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QPrintPreviewDialog*>(window), nullptr);
}

} // namespace
} // namespace counsel
