/*
 * Tests the fee receipt: how it is laid out, its header, how it is saved as a password-protected
 * PDF and how it is printed, all against a seeded database in which candidate A1 holds an unpaid
 * CS seat. The fixture's SetUp seeds the masters and A1, pay() collects a fee through FeeStore,
 * receiptsOfA1() reads the receipts back, and laid() turns one receipt into DocumentContent that
 * can be inspected. Some tests call Gen_Report_Data or drive the frmpayment form and then check
 * the saved documents folder. One test reads word boxes out of a printed PDF with pdftotext.
 */
#include "fees/feestore.h"
#include "fees/frmpayment.h"
#include "fees/receiptdocument.h"

#include "common/db.h"
#include "common/documentbuilder.h"
#include "common/documentoutput.h"
#include "common/instrumentgrid.h"
#include "support/documentsuite.h"
#include "support/messagerecorder.h"
#include "support/pdffile.h"
#include "support/testdatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace counsel {
namespace {

// The words of a PDF's first page with their boxes, in points from the page's top-left corner,
// as pdftotext reads them.
struct Word {
    QString text;
    QRectF box;
};
// Runs pdftotext on page 1 only and has it write to standard output. Each <word> element's four
// coordinates and text are captured by the pattern. The text is kept exactly as written, so
// escaped characters are not decoded. If the tool does not finish within 60 seconds, the result is
// empty, and callers treat that as a failure.
std::vector<Word> firstPageWords(const QString& pdf)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                             QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
    // A timeout or a missing tool both give no words. The calling test's non-empty assertion then
    // reports this instead of passing with nothing checked.
    if (!tool.waitForFinished(60000))
        return {};
    static const QRegularExpression word(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" "
                                                        "xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    std::vector<Word> words;
    const QString html = QString::fromUtf8(tool.readAllStandardOutput());
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // Captures 1 and 2 give the top-left corner and 3 and 4 the bottom-right corner, so the
        // box is built from two corner points, not from a width and a height.
        words.push_back({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                               QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

// Builds an instrument dated 1 July 2026 on the SBI bank. Callers vary only its type, number and
// amount.
Instrument instrument(const char* type, const char* number, qint64 amount)
{
    return Instrument{QLatin1String(type), QLatin1String(number), QDate(2026, 7, 1), QStringLiteral("SBI - State Bank"),
                      QStringLiteral("SBI"), amount};
}

class ReceiptTest : public test::DocumentSuite {
protected:
    // Seeds one course fee of 120000 for BTECH/CS/GM at college 5001, and a receipt counter of 120
    // in control. The receipt numbers the tests expect, 00121 and after a re-save 00122, follow
    // from that counter.
    void SetUp() override
    {
        DocumentSuite::SetUp();
        terminal.univCode = QStringLiteral("001");
        exec("insert into control(fsubcode, fcountype, frecno) values ('BTECH', 'GEN', 120)");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)");
        exec("insert into college(fcollcode, fcollname) values ('5001', 'First College')");
        exec("insert into subject(fmainsub, fsubcode, fsubname) values ('BTECH', 'CS', 'Computer Science')");
        exec("insert into coursefee(fcollcode, fmainsub, fsubcode, fcatcode, ffee) values ('5001', 'BTECH', 'CS', 'GM',"
             " 120000)");
        exec("insert into masbank(fbankcode, fbankname) values ('SBI', 'State Bank')");
        // A1, allotted a general-merit seat of branch CS at college 5001, not yet paid.
        test::seedCandidate(db(), {.appNo = "A1",
                                   .testId = "K1",
                                   .stage = test::Stage::Verified,
                                   .rank = 7,
                                   .gender = "Female",
                                   .student = {{"fname", "ANU"}, {"ffatname", "RAO"}, {"fmotname", "MEENA"},
                                               {"fcollcode", "5001"}, {"fph", "No"}, {"flowincome", "No"},
                                               {"fdob", "2008-02-03"}},
                                   .record = {{"fcollcode", "5001"}, {"fsubcode", "CS"}, {"fcatcode", "GM"},
                                              {"fallotno", 1}, {"fallotdate", test::serverNow(db())}}});
    }

    // ASSERT_EQ inside this helper returns only from pay(), not from the calling test. A failed
    // collection is still recorded as a fatal failure, but the caller goes on running.
    static void pay(std::vector<Instrument> instruments)
    {
        FeeStore store(db());
        // Collects the fee under round BTECH and university 001, as operator OPER at COUNTER 1.
        const FeeResult r = store.collectFee(
            FeeEntry{QStringLiteral("A1"), QStringLiteral("K1"), std::move(instruments)},
            FeeRound{QStringLiteral("BTECH"), QStringLiteral("001"), QStringLiteral("OPER"), QStringLiteral("COUNTER 1"),
                     QStringLiteral("A")});
        ASSERT_EQ(r.outcome, FeeOutcome::Saved);
    }

    // A1's receipts as the fee form reads them.
    static std::vector<FeeReceipt> receiptsOfA1()
    {
        return FeeReceiptQuery(db()).receipts(QStringLiteral("BTECH"), QStringLiteral("A1"), QStringLiteral("K1"));
    }

    // A receipt as this terminal's centre prints it on 02/07/2026; the logo is looked for in
    // `program` (empty: the running executable's folder).
    DocumentContent laid(const FeeReceipt& receipt, const QString& program = {}) const
    {
        // The print date is fixed at 2 July 2026, so the expected text does not depend on the day
        // the test is run.
        DocumentBuilder builder(feeReceiptMargins(), documentSetup(terminal, settings, program));
        layFeeReceipt(builder, receipt, terminal.compPlace, QDate(2026, 7, 2));
        return builder.content();
    }

    // A program folder of the test's own with the logo (ms.jpg) in it.
    QString programWithLogo()
    {
        const QString program = m_folder.filePath(QStringLiteral("program"));
        // These are EXPECT rather than ASSERT checks because a fatal assertion can only be used in
        // a function that returns void, and this one returns the folder path.
        EXPECT_TRUE(QDir().mkpath(program));
        // A 40 by 50 dark blue image saved as JPEG stands in as the logo file.
        QImage image(40, 50, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        EXPECT_TRUE(image.save(QDir(program).filePath(QStringLiteral("ms.jpg")), "JPG"));
        return program;
    }
};

TEST_F(ReceiptTest, TheContentOfANormalAndAnAdvanceReceipt)
{
    struct Case {
        const char* name;
        std::vector<Instrument> instruments;
        const char* words;
        bool advance;
    };
    // The course fee is 120000. The first case pays exactly that in two instruments, 100000 and
    // 20000. The second pays 140000 in one, so 20000 is over the fee and becomes the advance shown
    // in the expected sentence.
    const std::vector<Case> cases = {
        {"paid in full", {instrument("D", "11", 100000), instrument("U", "12", 20000)},
         "Received the amount of Rs One Lakh Twenty Thousand only.", false},
        {"an advance", {instrument("D", "11", 140000)}, "Received the amount of Rs One Lakh Fourty Thousand only.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case. Both cases expect receipt number 00121, so each must
        // start from the freshly seeded counter and an unpaid A1.
        SetUp();
        // An instrument of another record is not this receipt's.
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, famount) values (999, 'A1', 'K1', 'D',"
             " '9', 5000)");
        // The studfee row under fregcode 999 is inserted first, so the table's row count also
        // checks that instruments are matched by record and not only by application number.
        pay(c.instruments);
        const std::vector<FeeReceipt> receipts = receiptsOfA1();
        ASSERT_EQ(receipts.size(), 1u);
        const DocumentContent content = laid(receipts[0]);
        const QList<Table> tables = content.tables();
        ASSERT_EQ(tables.size(), 2);
        EXPECT_EQ(tables[0].cellAt(0, 0)->lines.join(QString()), QStringLiteral("Ack. / Rec. No. : 00121/PEND"));
        // Rank 7 is printed zero-padded to four digits, giving 0007.
        EXPECT_EQ(tables[0].cellAt(5, 0)->lines.join(QString()), QStringLiteral("Rank No. : 0007"));
        EXPECT_EQ(tables[0].cellAt(4, 1)->lines.join(QString()), QStringLiteral("Branch : Computer Science"));
        const Table& payments = tables[1];
        // The extra two rows are the heading row and the Total row. The Total label sits in column
        // 4.
        ASSERT_EQ(payments.rows, int(c.instruments.size()) + 2);
        EXPECT_EQ(payments.cellAt(payments.rows - 1, 4)->lines.join(QString()), QStringLiteral("Total"));
        const QStringList lines = content.lines();
        EXPECT_TRUE(lines.contains(QLatin1String(c.words))) << lines.join(u'|').toStdString();
        const bool advance = lines.contains(
            QStringLiteral("An Advance amount of Rs. 20,000/- is Received. The Advance amount can be"));
        EXPECT_EQ(advance, c.advance) << lines.join(u'|').toStdString();
        // The candidate signature line appears only together with the advance text, so it is tied
        // to the advance flag as well.
        EXPECT_EQ(lines.contains(QStringLiteral("\tCandidate Signature")), c.advance);
    }
}

TEST_F(ReceiptTest, TheTitleAloneIsUnderlinedAndThePaymentTableFitsThePaper)
{
    pay({instrument("D", "11", 100000), instrument("U", "12", 20000)});
    const std::vector<FeeReceipt> receipts = receiptsOfA1();
    ASSERT_EQ(receipts.size(), 1u);
    const DocumentContent content = laid(receipts[0]);

    const QList<Paragraph> paragraphs = content.paragraphs();
    ASSERT_FALSE(paragraphs.isEmpty());
    // The first paragraph is the title. It alone is underlined. Every run of every later paragraph
    // must have no underline.
    EXPECT_TRUE(paragraphs[0].format.underline) << paragraphs[0].text.toStdString();
    for (const Paragraph& p : paragraphs.mid(1)) {
        for (const TextRun& run : p.runs)
            EXPECT_FALSE(run.format.underline) << run.text.toStdString();
    }

    const Table payments = content.tables()[1];
    double width = 0;
    for (double column : payments.columnWidthsInches) {
        EXPECT_GT(column, 0.0);
        width += column;
    }
    // 8.27 inches is the width of an A4 sheet. The payment columns must fit between the margins,
    // with 0.01 inch allowed for rounding.
    const double textWidth = 8.27 - content.leftMarginInches - content.rightMarginInches;
    EXPECT_LE(width, textWidth + 0.01);
    // Heading and Total bold, the instruments themselves not.
    const auto bold = [&](int row, int column) {
        const TableCell* cell = payments.cellAt(row, column);
        return cell && !cell->paragraphs.isEmpty() && !cell->paragraphs[0].runs.isEmpty()
               && cell->paragraphs[0].runs[0].format.bold;
    };
    // With two instruments, row 0 is the heading, rows 1 and 2 are the instruments and row 3 is
    // Total. Column 5 holds the amounts and column 4 the labels.
    EXPECT_TRUE(bold(0, 5));
    EXPECT_FALSE(bold(1, 5));
    EXPECT_FALSE(bold(2, 4));
    EXPECT_TRUE(bold(3, 4));
    EXPECT_EQ(payments.cellAt(1, 5)->text(), QStringLiteral("100000"));
}

TEST_F(ReceiptTest, TheHeaderNamesTheCollegeOfTheTerminalsCentreUnderTheLogo)
{
    const QString program = programWithLogo();
    const QString logo = QDir(program).filePath(QStringLiteral("ms.jpg"));
    ASSERT_TRUE(QFile::exists(logo));
    pay({instrument("D", "11", 120000)});
    // The record was made at Orlev; only the terminal's centre counts.
    exec("update seatallot set fregplace = 'Orlev'");
    const std::vector<FeeReceipt> receipts = receiptsOfA1();
    ASSERT_EQ(receipts.size(), 1u);

    const QString daravuved = QStringLiteral("Orlev Kelandi Institute of Technology, Daravuved");
    const QString orlev = QStringLiteral("TOLV Institute of Technology, Orlev");
    struct Case {
        const char* centre;
        bool logo;
        QStringList cellLines;
    };
    // Centre names match regardless of case, so DARAVUVED and daravuved find Daravuved. A trailing
    // space or an empty name does not match, and the Orlev college is used. Without the logo, the
    // cell holds one empty line.
    const std::vector<Case> cases = {
        {"Daravuved", true, {"", "", daravuved, "", "KESTO ADMISSIONS - 2026"}},
        {"DARAVUVED", true, {"", "", daravuved, "", "KESTO ADMISSIONS - 2026"}},
        {"daravuved", true, {"", "", daravuved, "", "KESTO ADMISSIONS - 2026"}},
        {"Daravuved ", true, {"", "", orlev, "", "KESTO ADMISSIONS - 2026"}},
        {"Orlev", true, {"", "", orlev, "", "KESTO ADMISSIONS - 2026"}},
        {"", true, {"", "", orlev, "", "KESTO ADMISSIONS - 2026"}},
        {"Daravuved", false, {""}},
    };
    // The case without the logo comes last because it deletes the logo file, and every case after
    // it would then also run without a logo.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.centre) + (c.logo ? " with the logo" : " without the logo"));
        terminal.compPlace = QString::fromLatin1(c.centre);
        if (!c.logo) {
            ASSERT_TRUE(QFile::remove(logo));
        }
        const QList<Table> header = laid(receipts[0], program).tables(Story::Header);
        ASSERT_EQ(header.size(), 1);
        EXPECT_EQ(header[0].cellAlignment, CellAlign::Centre);
        ASSERT_EQ(header[0].cells.size(), 1);
        EXPECT_EQ(header[0].cells[0].lines, c.cellLines);
        if (c.logo) {
            // With the logo present, paragraph 2 of the cell is the college line, which the checks
            // below require to be centred and in a fixed text format.
            const Paragraph& college = header[0].cells[0].paragraphs.at(2);
            EXPECT_EQ(college.alignment, Align::Centre);
            EXPECT_EQ(college.format, (TextFormat{"Carlito", 12, true, false}));
        }
    }
}

// The colleges come from the centres master: a centre the office added issues receipts in its
// own college's name, and one renamed there is named anew.
TEST_F(ReceiptTest, TheHeaderNamesTheCollegeTheCentresMasterGivesTheTerminalsCentre)
{
    const QString program = programWithLogo();
    pay({instrument("D", "11", 120000)});
    // Adds a centre KELMORA with its own institute and renames ORLEV's institute. The expected
    // header text therefore has to come from mascentre and not from fixed text.
    exec("insert into mascentre(fcentrecode, fcentrename, forder, finstitute)"
         " values ('KELMORA', 'Kelmora', 3, 'Kelmora Institute of Technology, Kelmora')");
    exec("update mascentre set finstitute = 'TOLV Institute of Technology, Orlev Campus' where fcentrecode = 'ORLEV'");
    struct Case {
        const char* centre;
        const char* college;
    };
    // Hodrav is not in the master, and it gets ORLEV's renamed institute, the same fallback that
    // the previous test saw for unmatched names.
    const std::vector<Case> cases = {
        {"Kelmora", "Kelmora Institute of Technology, Kelmora"},
        {"KELMORA", "Kelmora Institute of Technology, Kelmora"},
        {"Orlev", "TOLV Institute of Technology, Orlev Campus"},
        {"Hodrav", "TOLV Institute of Technology, Orlev Campus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.centre);
        terminal.compPlace = QString::fromLatin1(c.centre);
        // The receipts are read again in each case, after compPlace has been set for that case.
        const std::vector<FeeReceipt> receipts = receiptsOfA1();
        ASSERT_EQ(receipts.size(), 1u);
        const QList<Table> header = laid(receipts[0], program).tables(Story::Header);
        ASSERT_EQ(header.size(), 1);
        ASSERT_EQ(header[0].cells.size(), 1);
        EXPECT_EQ(header[0].cells[0].lines,
                  (QStringList{"", "", QLatin1String(c.college), "", "KESTO ADMISSIONS - 2026"}));
    }
}

TEST_F(ReceiptTest, APrintedReceiptIsSavedAndOpensOnlyWithItsPassword)
{
    pay({instrument("D", "11", 120000)});
    test::MessageRecorder messages;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_folder.filePath(QStringLiteral("printed.pdf")));
    // Printing to a PDF printer also writes a protected copy to the documents folder, named
    // PAY-<application>-<test id>.pdf.
    fees::Gen_Report_Data(formContext(), nullptr, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("print"),
                          &printer);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(QDir(settings.documentFolder).entryList(QDir::Files), QStringList{"PAY-A1-K1.pdf"});
    const QString saved = settings.documentFolder + QStringLiteral("/PAY-A1-K1.pdf");
    struct Case {
        const char* password;
        bool opens;
    };
    // Both the write password and the open password open the copy. An empty or wrong password must
    // fail.
    const std::array cases = {Case{"", false}, Case{kWritePassword, true}, Case{kOpenPassword, true},
                              Case{"wrong", false}};
    for (const Case& c : cases) {
        const auto pdf = test::openPdf(saved, QLatin1String(c.password));
        EXPECT_EQ(pdf.has_value(), c.opens) << c.password;
        if (pdf) {
            // A copy that opens must actually contain the receipt, which is checked by its
            // ACKNOWLEDGEMENT heading.
            EXPECT_TRUE(pdf->text().contains(QStringLiteral("ACKNOWLEDGEMENT"))) << c.password;
        }
    }
}

// An administrator's re-save issues a new receipt: the paper of the one it replaced keeps its
// saved copy, under its own number, and the new receipt's copy takes the candidate's name.
TEST_F(ReceiptTest, AReceiptAReSaveReplacedKeepsItsSavedCopy)
{
    pay({instrument("D", "11", 120000)});
    test::MessageRecorder messages;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_folder.filePath(QStringLiteral("printed.pdf")));
    // Prints A1's receipt to the same PDF printer each time. It is used for the first print and,
    // through receiptOutput, for the form's reprint.
    const auto print = [&] {
        fees::Gen_Report_Data(formContext(), nullptr, QStringLiteral("A1"), QStringLiteral("K1"),
                              QStringLiteral("print"), &printer);
    };
    print();
    const QDir documents(settings.documentFolder);
    ASSERT_EQ(documents.entryList(QDir::Files), QStringList{"PAY-A1-K1.pdf"});

    // Only an administrator's section lets the form re-save a fee that has already been received.
    terminal.userSection = QStringLiteral("ADMIN");
    frmpayment form(formContext());
    int printedAgain = 0;
    // Replaces the form's receipt output with a counter and a real print, so the test can see how
    // many times the form asks to print and what is saved.
    form.receiptOutput = [&](QWidget*, const QString&, const QString&, bool) {
        ++printedAgain;
        print();
    };
    form.show();
    form.formActivate();
    // Enters A1 in the form's first text field and looks up the record, which fills the instrument
    // grid that is edited next.
    form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->setText(QStringLiteral("A1"));
    form.lookUp();
    auto* grid = form.findChild<InstrumentGrid*>(QStringLiteral("spread"));
    ASSERT_TRUE(grid);
    // Changing instrument row 1's number to 12 gives the submit something to save.
    grid->setText(1, InstrumentGrid::NumberCol, QStringLiteral("12"));
    messages.answerNext(Messages::Answer::Ok); // the warning "Fee already received!!" an administrator passes
    messages.answerNext(Messages::Answer::Yes); // print the new receipt
    // The two queued answers are used in order by the form's prompts during submit.
    form.submit();
    // The re-save takes the next number from the counter, 00122.
    ASSERT_EQ(db().queryOne(QStringLiteral("select frecno from seatallot where fappno = 'A1'")).at(0),
              QStringLiteral("00122"))
        << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(printedAgain, 1) << messages.texts().join(u'|').toStdString();

    // The earlier copy is renamed with its receipt number, 00121, and the plain name now holds the
    // new receipt.
    EXPECT_EQ(documents.entryList(QDir::Files), (QStringList{"PAY-A1-K1-00121.pdf", "PAY-A1-K1.pdf"}))
        << messages.texts().join(u'|').toStdString();
    const struct {
        const char* file;
        const char* receipt;
    } copies[] = {{"PAY-A1-K1-00121.pdf", "00121"}, {"PAY-A1-K1.pdf", "00122"}};
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.file);
        // Each copy must open with the open password and carry its own receipt number.
        const auto pdf = test::openPdf(documents.filePath(QLatin1String(copy.file)), QString::fromLatin1(kOpenPassword));
        ASSERT_TRUE(pdf.has_value());
        EXPECT_TRUE(pdf->text().contains(QLatin1String(copy.receipt))) << pdf->text().toStdString();
    }
}

TEST_F(ReceiptTest, WithoutAReceiptNothingIsBuiltOrSaved)
{
    test::MessageRecorder messages;
    // Nothing has been paid, so A1 has no receipt. The preview only reports this.
    fees::Gen_Report_Data(formContext(), nullptr, QStringLiteral("A1"), QStringLiteral("K1"),
                          QStringLiteral("preview"));
    EXPECT_EQ(messages.texts(), QStringList{"No Verified details found"});
    // The documents folder is never created when there is nothing to save.
    EXPECT_FALSE(QDir(settings.documentFolder).exists());
}

// The photo floats over the right end of the text area; nothing is printed under it, and every
// amount of the payment table, its heading included, is readable on paper.
TEST_F(ReceiptTest, NothingIsPrintedUnderThePhoto)
{
    // The photo is placed under the install root at the relative path the student row is then
    // given.
    const QString photo = QDir(terminal.installRoot).filePath(QStringLiteral("photos/A1.jpg"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(photo).absolutePath()));
    QImage image(150, 180, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(photo, "JPG"));
    // The long names, branch and bank name make the text wrap and widen the table, which is what
    // would push words under the photo.
    exec("update student set photo_path = 'photos/A1.jpg', fname = 'ANURADHA LAKSHMI NARAYANAN',"
         " fmotname = 'MEENAKSHI SUNDARAM IYER'");
    exec("update subject set fsubname = 'Computer Science and Engineering (Data Science)'");
    pay({instrument("D", "111111", 100000), instrument("U", "222222", 20000)});
    exec("update studfee set fddbank = 'SBI - State Bank of India, Main Branch, Orlev'");

    test::MessageRecorder messages;
    const QString printed = m_folder.filePath(QStringLiteral("printed.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printed);
    fees::Gen_Report_Data(formContext(), nullptr, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("print"),
                          &printer);
    ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();

    // 75 x 90 pt, 6.5 in from the page's left edge and 2.0 in from its top.
    const QRectF photoBox(6.5 * 72, 2.0 * 72, 75, 90);
    const std::vector<Word> words = firstPageWords(printed);
    // If there are no words at all, the tool did not run or read nothing, and the check below
    // would pass without testing anything.
    ASSERT_FALSE(words.empty()) << "pdftotext read no word (is poppler-utils installed?)";
    QStringList covered;
    for (const Word& w : words) {
        // Any word whose box touches the photo box at all is collected and reported.
        if (w.box.intersects(photoBox))
            covered << w.text;
    }
    EXPECT_TRUE(covered.isEmpty()) << covered.join(u' ').toStdString();
    // Each amount, the heading and Total, and both halves of the wrapped branch name must appear
    // somewhere wholly to the left of the photo.
    for (const char* expected : {"Amount", "100000", "20000", "120000", "Total", "(Data", "Science)"}) {
        const bool found = std::any_of(words.begin(), words.end(), [&](const Word& w) {
            return w.text == QLatin1String(expected) && w.box.right() < photoBox.left();
        });
        EXPECT_TRUE(found) << expected << " is not printed clear of the photo";
    }
}

// The words say the Total the table prints, not the instruments rounded one by one.
TEST_F(ReceiptTest, TheAmountInWordsIsTheTotal)
{
    // The two amounts are set to 59000.50 and 58999.50, which sum to 118000. Rounded one by one,
    // half away from zero, they would give 59001 and 59000, which is 118001. The words must follow
    // the 118000 printed in the Total cell.
    pay({instrument("D", "11", 60000), instrument("Q", "12", 60000)});
    exec("update studfee set famount = 59000.50 where fddno = '11'");
    exec("update studfee set famount = 58999.50 where fddno = '12'");
    // The recorded receipt amount is set to the same 118000, so the seat record and the
    // instruments agree.
    exec("update seatallot set frecamount = 118000");
    const std::vector<FeeReceipt> receipts = receiptsOfA1();
    ASSERT_EQ(receipts.size(), 1u);
    const DocumentContent content = laid(receipts[0]);
    const Table payments = content.tables()[1];
    EXPECT_EQ(payments.cellAt(payments.rows - 1, 5)->text(), QStringLiteral("118000"));
    const QStringList lines = content.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Received the amount of Rs One Lakh Eighteen Thousand only.")))
        << lines.join(u'|').toStdString();
}

// A printer that fails is reported; the protected copy was saved before and stays.
TEST_F(ReceiptTest, APrinterThatFailsLeavesTheSavedCopy)
{
    pay({instrument("D", "11", 120000)});
    test::MessageRecorder messages;
    // A native printer with a name no printer has is used to make printing fail.
    QPrinter printer;
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName(QStringLiteral("no-such-printer"));
    fees::Gen_Report_Data(formContext(), nullptr, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("print"),
                          &printer);
    // The failure is reported as one message. The copy written before printing must still be there
    // and must open with the open password.
    EXPECT_EQ(messages.texts(), QStringList{"482, Printer error"});
    EXPECT_EQ(QDir(settings.documentFolder).entryList(QDir::Files), QStringList{"PAY-A1-K1.pdf"});
    const auto pdf = test::openPdf(settings.documentFolder + QStringLiteral("/PAY-A1-K1.pdf"),
                                   QString::fromLatin1(kOpenPassword));
    ASSERT_TRUE(pdf.has_value());
    EXPECT_TRUE(pdf->text().contains(QStringLiteral("ACKNOWLEDGEMENT")));
}

} // namespace
} // namespace counsel
