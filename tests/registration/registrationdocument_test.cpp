/*
 * Tests the registration form from the database query through to the printed and saved paper.
 * RegistrationFormQuery reads a candidate's row and standing registration record,
 * layRegistrationForm lays one such form onto a DocumentBuilder, and registration::Gen_Report_Data
 * runs the whole flow: query, notice, preview window, printer and saved PDF. The fixture sets up
 * the 2025 terminal with university code 001 and one General Merit category row. Each test seeds a
 * Candidate, then checks laid lines, formats, pictures, page counts, messages, focus and files.
 * Table-driven tests empty the candidate tables before each case, so every case sees only its own
 * rows.
 */
#include "registration/registrationdocument.h"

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
#include <QWidget>

#include "common/documentbuilder.h"
#include "common/documentoutput.h"
#include "common/settings.h"
#include "support/documentsuite.h"
#include "support/messagerecorder.h"
#include "support/pdffile.h"
#include "support/printers.h"
#include "support/testdatabase.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace counsel {
namespace {

// A fixed print time keeps the footer's date line the same on every run; it prints day first with
// a 12-hour clock, as "03/06/2025 09:15:00 AM".
const QDateTime kPrintedAt(QDate(2025, 6, 3), QTime(9, 15, 0));

// A candidate registered at the New Town centre, with the columns of his row and of his
// counselling record that the form prints.
struct Candidate : test::CandidateSeed {
    // The record's fregdate of 13:05:09 prints in the stamp as "01:05:09 PM". fregcode 17 becomes
    // the queue number. The empty photo_path means no photo is placed unless a test sets one.
    Candidate()
        : CandidateSeed{.appNo = "42", .testId = "1234567", .stage = test::Stage::Registered, .rank = 7,
                        .gender = "Female", .place = "NEW TOWN CENTRE",
                        .student = {{"fname", "ASHA"}, {"fmotname", "MEERA"}, {"ffatname", "RAO"},
                                    {"fadd1", "12 Hill Road, Mysuru"}, {"fpincode", "570001"},
                                    {"femail", "asha@example.org"}, {"fphone", "0821-2345678"},
                                    {"fmobile", "9876543210"}, {"photo_path", ""}},
                        .record = {{"fregcode", 17}, {"fregdate", "2025-06-01 13:05:09"}, {"freguser", "OPER"},
                                   {"fregterm", "COUNTER 1"}}}
    {
    }
};

// The footer lines that come before the print date. The first test compares the whole footer by
// appending its own date and stamp lines to these.
const QStringList kFooterBeforeDate = {
    "", "", "DECLARATION BY THE CANDIDATE",
    "1. I declare that all the information given by me is true and authentic to the best of my knowledge and belief.",
    "2. I have read the instructions carefully and agreed to abide by the rules and regulations of admissions.",
    "3. I am truely aware that IMCOMPLETE APPLICATION will be rejected.",
    "", "", "", "", "\t\t\t\t\tCandidate's Signature", "",
};

// Writes a small solid-colour JPEG, creating its folders first. Because ASSERT_TRUE in a void
// helper returns only from the helper, a failure marks the test failed, but the caller still goes
// on.
void writeImage(const QString& path)
{
    QImage image(40, 50, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(image.save(path, "JPG"));
}

// The terminal prints the forms of the 2025 round.
class RegistrationDocumentTest : public test::DocumentSuite {
protected:
    // Runs the base SetUp first, so the database, terminal and settings exist before this fixture
    // changes them.
    void SetUp() override
    {
        DocumentSuite::SetUp();
        terminal.year = QStringLiteral("2025");
        // A university code of exactly "049" shortens the stamp to the date alone, so every other
        // test keeps 001 to get the full date and time.
        terminal.univCode = QStringLiteral("001");
        // Without this master row the Category line is left out, and every line index after Gender
        // would shift up by one.
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)"));
    }

    // The candidate with the one record his registration wrote.
    static void addRegistered(const Candidate& c) { test::seedCandidate(db(), c); }
    // Removes only the candidate tables and keeps the category row from SetUp, which
    // CategoryLineOnlyWhenTheCodeHasAMasterRow needs for its known code.
    static void clearCandidates()
    {
        db().exec(QStringLiteral("delete from student"));
        db().exec(QStringLiteral("delete from seatallot"));
    }
    // Looks the candidate up the way the form does, by the terminal's counselling type and subject
    // code plus his application number and test id. A standing registration yields exactly one
    // form.
    std::vector<RegistrationForm> formsOf(const Candidate& c)
    {
        return RegistrationFormQuery(db()).forms(terminal.counType, terminal.subCode, c.appNo, c.testId);
    }
    // The one form the candidate's query returns, laid onto a builder.
    DocumentContent layOnly(const Candidate& c)
    {
        const std::vector<RegistrationForm> forms = formsOf(c);
        // EXPECT rather than ASSERT lets the helper still return: an empty result gives the
        // content of an untouched builder, and the caller's own checks then fail on it.
        EXPECT_EQ(forms.size(), 1u);
        // The program folder points at a path that does not exist, so the layout cannot depend on
        // files in it. FormFitsTheOnePageItIsPrintedOn passes a real folder holding ms.jpg and
        // sees one header picture.
        DocumentBuilder builder(registrationFormMargins(), documentSetup(terminal, settings, QStringLiteral("/nonexistent")));
        if (!forms.empty())
            layRegistrationForm(builder, forms.front(), kPrintedAt);
        return builder.content();
    }

    // Collects the messages the code under test raises, with text, title and icon, so tests can
    // check them. An empty list means no message was raised.
    test::MessageRecorder m_messages;
};

// One seeded candidate laid in full, checking every body and footer line, the formats, the margins
// and the page count.
TEST_F(RegistrationDocumentTest, RegisteredCandidateFormHoldsTheParticulars)
{
    const Candidate candidate;
    addRegistered(candidate);
    const std::vector<RegistrationForm> forms = formsOf(candidate);
    ASSERT_EQ(forms.size(), 1u);
    DocumentBuilder builder(registrationFormMargins(), documentSetup(terminal, settings, QStringLiteral("/nonexistent")));
    layRegistrationForm(builder, forms.front(), kPrintedAt);
    const DocumentContent content = builder.content();

    // Numbers are zero-padded to fixed widths: rank 7 becomes 0007, application number 42 becomes
    // 00042 and test id 1234567 becomes 01234567. The name joins fname, fmotname and ffatname with
    // spaces. In the queue line the place is title-cased, so NEW TOWN CENTRE prints as New Town
    // Centre.
    EXPECT_EQ(content.lines(Story::Body),
              (QStringList{"REGISTRATION FORM",
                           "Queue No. 17, Place : New Town Centre",
                           "Program\t\t: BTECH\t\tRank No.\t\t: 0007",
                           "App. No.\t\t: 00042\t\tKESTO Id.\t\t: 01234567",
                           "Name\t\t\t: ASHA MEERA RAO",
                           "Date of Birth\t\t: 12/03/2005",
                           "Gender\t\t: Female",
                           "Category\t\t: General Merit",
                           "Full Postal Address\t: 12 Hill Road, Mysuru",
                           "PIN\t\t\t: 570001",
                           "Email\t\t\t: asha@example.org",
                           "Phone\t\t\t: 0821-2345678",
                           "Mobile\t\t\t: 9876543210",
                           ""}));
    // After the print date come eight blank lines, then the stamp. The stamp keeps the place as
    // stored, in upper case, and prints fregdate 13:05:09 as 01:05:09 PM.
    const QStringList footerEnd = {"Date: 03/06/2025 09:15:00 AM", "", "", "", "", "", "", "", "",
                                   "Registration Details - Date : 01/06/2025 01:05:09 PM, User : OPER, "
                                   "Place : NEW TOWN CENTRE, Comp. : COUNTER 1"};
    EXPECT_EQ(content.lines(Story::Footer), kFooterBeforeDate + footerEnd);

    struct Format {
        const char* name;
        int line;
        TextFormat format;
        Align alignment;
    };
    const std::vector<Format> formats = {
        {"title", 0, {"Carlito", 12, true, true}, Align::Centre},
        {"queue number", 1, {"Carlito", 12, true, true}, Align::Centre},
        {"first particulars line", 2, {"Carlito", 12, false, false}, Align::Justify},
        {"last particulars line", 12, {"Carlito", 12, false, false}, Align::Justify},
    };
    // Paragraph indices match body line indices. Index 12 is the Mobile line, the last of the
    // particulars, so the first and last particulars lines bracket the ones between.
    const QList<Paragraph> paragraphs = content.paragraphs();
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(paragraphs[f.line].format, f.format);
        EXPECT_EQ(paragraphs[f.line].alignment, f.alignment);
    }
    EXPECT_EQ(content.paragraphs(Story::Footer).last().alignment, Align::Left);
    EXPECT_EQ(content.tables(Story::Header).size(), 1);
    // The margins are 0.8 inch left and right and 0.5 inch top and bottom.
    EXPECT_EQ((QList<double>{content.leftMarginInches, content.rightMarginInches, content.topMarginInches,
                             content.bottomMarginInches}),
              (QList<double>{0.8, 0.8, 0.5, 0.5}));
    EXPECT_EQ(builder.pageCount(), 1);
}

// The terminal's description and university code change only the title and the stamp. Each case
// changes the terminal alone and lays the same seeded candidate again.
TEST_F(RegistrationDocumentTest, TitleAndStampFollowTheRound)
{
    struct Case {
        const char* name;
        QString counDesc;
        QString univCode;
        QString title;
        QString stamp;
    };
    // A non-empty description goes in parentheses after the title. University code "049" drops the
    // time from the stamp. The code is compared as text, so "49" keeps the full date and time.
    const std::vector<Case> cases = {
        {"no description, date and time", "", "001", "REGISTRATION FORM",
         "Registration Details - Date : 01/06/2025 01:05:09 PM, User : OPER, Place : NEW TOWN CENTRE, Comp. : COUNTER 1"},
        {"description, university 049 stamps the date alone", "UG Round 2", "049", "REGISTRATION FORM (UG Round 2)",
         "Registration Details - Date : 01/06/2025, User : OPER, Place : NEW TOWN CENTRE, Comp. : COUNTER 1"},
        {"code 49 is another university", "", "49", "REGISTRATION FORM",
         "Registration Details - Date : 01/06/2025 01:05:09 PM, User : OPER, Place : NEW TOWN CENTRE, Comp. : COUNTER 1"},
    };
    const Candidate candidate;
    addRegistered(candidate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.counDesc = c.counDesc;
        terminal.univCode = c.univCode;
        // layOnly reads the terminal on every call, so the fields changed just above take effect
        // without reseeding.
        const DocumentContent content = layOnly(candidate);
        EXPECT_EQ(content.lines(Story::Body).first(), c.title);
        EXPECT_EQ(content.lines(Story::Footer).last(), c.stamp);
    }
}

// Rank, application number and test id are padded to 4, 5 and 8 digits when they read as numbers.
// Values that are longer are printed in full; null values print empty; text that is not a number
// prints as stored.
TEST_F(RegistrationDocumentTest, NumbersPrintPaddedAndOtherValuesAsStored)
{
    struct Case {
        const char* name;
        QVariant rank;
        QString appNo;
        QString testId;
        QVariant dob;
        QString programmeLine;
        QString idLine;
        QString dobLine;
    };
    // In the decimal case, 12.6 rounds to 13 and prints as 00013, and 1234.4 rounds to 1234 and
    // prints as 00001234. A five-digit rank, 12345, is longer than its 4-digit width and is kept
    // whole.
    const std::vector<Case> cases = {
        {"short numbers padded", 7, "42", "1234567", "2005-03-12", "Program\t\t: BTECH\t\tRank No.\t\t: 0007",
         "App. No.\t\t: 00042\t\tKESTO Id.\t\t: 01234567", "Date of Birth\t\t: 12/03/2005"},
        {"five-digit rank in full", 12345, "54321", "87654321", "1999-12-31",
         "Program\t\t: BTECH\t\tRank No.\t\t: 12345", "App. No.\t\t: 54321\t\tKESTO Id.\t\t: 87654321",
         "Date of Birth\t\t: 31/12/1999"},
        {"no rank, no birth date", QVariant(), "7", "99", QVariant(), "Program\t\t: BTECH\t\tRank No.\t\t: ",
         "App. No.\t\t: 00007\t\tKESTO Id.\t\t: 00000099", "Date of Birth\t\t: "},
        {"identifier that is no number", 3, "A-12", "T9X", "2006-01-02", "Program\t\t: BTECH\t\tRank No.\t\t: 0003",
         "App. No.\t\t: A-12\t\tKESTO Id.\t\t: T9X", "Date of Birth\t\t: 02/01/2006"},
        {"number with decimals rounds to a whole one", 3, "12.6", "1234.4", "2006-01-02",
         "Program\t\t: BTECH\t\tRank No.\t\t: 0003", "App. No.\t\t: 00013\t\tKESTO Id.\t\t: 00001234",
         "Date of Birth\t\t: 02/01/2006"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The application number changes from case to case, so every table is emptied to leave a
        // single candidate for the query to find.
        database().truncateAll();
        Candidate candidate;
        candidate.rank = c.rank;
        candidate.appNo = c.appNo;
        candidate.testId = c.testId;
        test::setColumn(candidate.student, "fdob", c.dob);
        addRegistered(candidate);
        const QStringList lines = layOnly(candidate).lines();
        ASSERT_GE(lines.size(), 6);
        EXPECT_EQ(lines[2], c.programmeLine);
        EXPECT_EQ(lines[3], c.idLine);
        EXPECT_EQ(lines[5], c.dobLine);
    }
}

// The Category line appears only when the candidate's code has a row in mascategory. Otherwise the
// postal address comes right after Gender.
TEST_F(RegistrationDocumentTest, CategoryLineOnlyWhenTheCodeHasAMasterRow)
{
    struct Case {
        const char* name;
        QVariant code;
        QString afterGender;
    };
    const std::vector<Case> cases = {
        {"known category", "GM", "Category\t\t: General Merit"},
        {"code without a master row", "XX", "Full Postal Address\t: 12 Hill Road, Mysuru"},
        {"no category code", QVariant(), "Full Postal Address\t: 12 Hill Road, Mysuru"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearCandidates();
        Candidate candidate;
        test::setColumn(candidate.student, "fcatcode", c.code);
        addRegistered(candidate);
        const QStringList lines = layOnly(candidate).lines();
        // The test finds Gender by its text rather than by position. value() returns an empty
        // string when Gender is the last line, so the comparison fails without reading out of
        // range.
        const qsizetype gender = lines.indexOf(QStringLiteral("Gender\t\t: Female"));
        ASSERT_GE(gender, 0);
        EXPECT_EQ(lines.value(gender + 1), c.afterGender);
    }
}

// A photo is placed only when photo_path names an existing file that resolves inside the install
// root. Missing files, empty paths and paths that climb out of the root all leave the form without
// a photo.
TEST_F(RegistrationDocumentTest, PhotoOnlyWhenItsFileIsUnderTheInstallRoot)
{
    writeImage(terminal.installRoot + QStringLiteral("/photos/42.jpg"));
    struct Case {
        const char* name;
        QString photoPath;
        bool placed;
    };
    const std::vector<Case> cases = {
        {"file present", "photos/42.jpg", true},
        {"file missing", "photos/43.jpg", false},
        {"no path recorded", "", false},
        {"path leading out of the root", "../outside.jpg", false},
    };
    // Gives the case whose path climbs out of the root an existing image outside it.
    writeImage(m_folder.filePath(QStringLiteral("outside.jpg")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearCandidates();
        Candidate candidate;
        test::setColumn(candidate.student, "photo_path", c.photoPath);
        addRegistered(candidate);
        const DocumentContent content = layOnly(candidate);
        // The photo floats beside the text and adds no lines, so the body keeps its 14 lines in
        // every case.
        EXPECT_EQ(content.lines().size(), 14);
        EXPECT_EQ(content.lines().value(4), QStringLiteral("Name\t\t\t: ASHA MEERA RAO"));
        ASSERT_EQ(content.floating.size(), c.placed ? 1 : 0);
        if (!c.placed)
            continue;
        const Picture& photo = content.floating.first();
        // The source is compared as a canonical path, so the file is recorded by its resolved
        // location, not by the relative path stored in the row.
        EXPECT_EQ(photo.source, QFileInfo(terminal.installRoot + QStringLiteral("/photos/42.jpg")).canonicalFilePath());
        // The photo is 75 points wide by 90 points high, about 1.04 by 1.25 inches. It sits 6.5
        // inches from the left edge and 2 inches from the top of page 1.
        EXPECT_DOUBLE_EQ(photo.heightPoints, 90);
        EXPECT_DOUBLE_EQ(photo.widthPoints, 75);
        EXPECT_DOUBLE_EQ(photo.leftInches, 6.5);
        EXPECT_DOUBLE_EQ(photo.topInches, 2.0);
        EXPECT_EQ(photo.page, 1);
    }
}

// Quotes, backslashes and non-ASCII text must reach the page unchanged, in the body and in the
// stamp alike.
TEST_F(RegistrationDocumentTest, ValuesPrintExactlyAsStored)
{
    struct Case {
        const char* name;
        QString appNo;
        QString fname;
        QString address;
        QString place;
        QString queueLine;
    };
    // Title-casing capitalises only the first letter of each space-separated word and lowers the
    // rest. So O'HARA HALL becomes O'hara Hall, and ÉCOLE CENTRE becomes École Centre.
    const std::vector<Case> cases = {
        {"apostrophe in the name", "42", "D'SOUZA", "12 Hill Road", "NEW TOWN", "Queue No. 17, Place : New Town"},
        {"backslash in the address", "42", "ASHA", "Flat 4\\B, Lane \\2", "NEW TOWN", "Queue No. 17, Place : New Town"},
        {"non-ASCII everywhere", "42", "ಆಶಾ Ñuñez", "Gāndhi Nagar, ಮೈಸೂರು", "ÉCOLE CENTRE",
         "Queue No. 17, Place : École Centre"},
        {"apostrophe in the application number", "4'2", "ASHA", "12 Hill Road", "O'HARA HALL",
         "Queue No. 17, Place : O'hara Hall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearCandidates();
        Candidate candidate;
        candidate.appNo = c.appNo;
        test::setColumn(candidate.student, "fname", c.fname);
        test::setColumn(candidate.student, "fadd1", c.address);
        candidate.place = c.place;
        test::setColumn(candidate.record, "freguser", "d'costa\\op");
        addRegistered(candidate);
        const DocumentContent content = layOnly(candidate);
        const QStringList lines = content.lines();
        // Fourteen lines show that the application number with a quote still found the candidate's
        // row and produced the whole form.
        ASSERT_EQ(lines.size(), 14);
        EXPECT_EQ(lines[1], c.queueLine);
        EXPECT_EQ(lines[4], QStringLiteral("Name\t\t\t: ") + c.fname + QStringLiteral(" MEERA RAO"));
        EXPECT_EQ(lines[8], QStringLiteral("Full Postal Address\t: ") + c.address);
        EXPECT_EQ(content.lines(Story::Footer).last(),
                  QStringLiteral("Registration Details - Date : 01/06/2025 01:05:09 PM, User : d'costa\\op, Place : ")
                      + c.place + QStringLiteral(", Comp. : COUNTER 1"));
    }
}

// A candidate can have earlier, cancelled records alongside his current one. Only the record
// without a cancel date may reach the form.
TEST_F(RegistrationDocumentTest, OnlyTheStandingRegistrationPrints)
{
    struct Case {
        const char* name;
        std::vector<Candidate> cancelled; // his earlier records
    };
    Candidate first;
    test::setColumn(first.record, "fregcode", 5);
    first.place = QStringLiteral("OLD CENTRE");
    test::setColumn(first.record, "fcanceldate", "2025-06-01 15:00:00");
    // The second record copies the first, so it shares its cancel date and OLD CENTRE. Only the
    // registration code differs.
    Candidate second = first;
    test::setColumn(second.record, "fregcode", 8);
    const std::vector<Case> cases = {
        {"cancelled once, registered again", {first}},
        {"cancelled twice, registered again", {first, second}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        Candidate candidate;
        test::setColumn(candidate.record, "fregcode", 23);
        addRegistered(candidate);
        for (const Candidate& earlier : c.cancelled)
            test::seedRecord(db(), earlier);

        const std::vector<RegistrationForm> forms = formsOf(candidate);
        ASSERT_EQ(forms.size(), 1u);
        // Queue number 23 and NEW TOWN CENTRE belong to the standing record. The cancelled ones
        // carry 5 or 8 and OLD CENTRE.
        EXPECT_EQ(forms.front().queueNumber, QStringLiteral("23"));
        EXPECT_EQ(forms.front().regPlace, QStringLiteral("NEW TOWN CENTRE"));

        // With no parent widget, preview mode still opens exactly one preview and raises no
        // message. deletePreviews then closes it, so the next case counts from zero.
        registration::Gen_Report_Data(formContext(), nullptr, candidate.appNo, candidate.testId, QStringLiteral("preview"));
        EXPECT_EQ(test::openPreviews().size(), 1);
        EXPECT_TRUE(m_messages.texts().isEmpty());
        test::deletePreviews();
    }
}

// When no standing, unsuspended registration matches, the user gets a single information notice.
// Focus returns to the application number box, no preview opens and the busy cursor is gone.
TEST_F(RegistrationDocumentTest, NoRegisteredCandidateGivesTheNoticeAndNoDocument)
{
    struct Case {
        const char* name;
        QString registered;
        QVariant suspended;
        test::SeedColumns record; // what his record holds besides the registration's own
        QString testId;           // as typed in the box
    };
    const test::SeedColumns otherType = {{"fcountype", "TFW"}};
    const test::SeedColumns otherProgramme = {{"fmainsub", "BARCH"}};
    const test::SeedColumns cancelled = {{"fcanceldate", "2025-06-02 10:00:00"}};
    // A record counts only when the student row has fregister "T", fsuspend is not "T", and the
    // record's counselling type and programme match the terminal's. The test id is taken as an
    // exact value, quotes included, so the quoted one matches no candidate.
    const std::vector<Case> cases = {
        {"registration cancelled, not registered again", "F", QVariant(), cancelled, "1234567"},
        {"never registered", "", QVariant(), {}, "1234567"},
        {"suspended", "T", "T", {}, "1234567"},
        {"record of another counselling type", "T", QVariant(), otherType, "1234567"},
        {"record of another programme", "T", QVariant(), otherProgramme, "1234567"},
        {"test id of someone else", "T", QVariant(), {}, "7654321"},
        {"test id with a quote", "T", QVariant(), {}, "1234567' or '1'='1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        Candidate candidate;
        test::setColumn(candidate.student, "fregister", c.registered);
        test::setColumn(candidate.student, "fsuspend", c.suspended);
        for (const auto& [column, value] : c.record)
            test::setColumn(candidate.record, column, value);
        addRegistered(candidate);

        QWidget form;
        // The boxes are found by object name: "text(0)" holds the application number and "text(1)"
        // the test id.
        auto* appNo = new QLineEdit(&form);
        appNo->setObjectName(QStringLiteral("text(0)"));
        auto* testId = new QLineEdit(&form);
        testId->setObjectName(QStringLiteral("text(1)"));
        form.show();
        // QApplication::focusWidget reports focus only inside the active window. Focus starts on
        // the test id box, so the move to the application number box can be seen.
        QApplication::setActiveWindow(&form);
        testId->setFocus();
        // The recorder is cleared on each pass, so the count below covers this call alone.
        m_messages.clear();

        registration::Gen_Report_Data(formContext(), &form, candidate.appNo, c.testId, QStringLiteral("preview"));
        ASSERT_EQ(m_messages.requests().size(), 1);
        EXPECT_EQ(m_messages.requests().first().text, QStringLiteral("Candidate details not found"));
        EXPECT_EQ(m_messages.requests().first().title, QStringLiteral("Caution"));
        EXPECT_EQ(m_messages.requests().first().icon, Messages::Icon::Information);
        EXPECT_EQ(QApplication::focusWidget(), appNo);
        EXPECT_TRUE(test::openPreviews().isEmpty());
        // A null override cursor means any busy cursor set during the call was restored, even on
        // this early return.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(RegistrationDocumentTest, PreviewOpensAWindowAndSavesNothing)
{
    const Candidate candidate;
    addRegistered(candidate);
    QWidget form;
    registration::Gen_Report_Data(formContext(), &form, candidate.appNo, candidate.testId, QStringLiteral("preview"));
    EXPECT_TRUE(m_messages.texts().isEmpty());
    // The preview is created as a child of the given form, which is how findChildren finds it. It
    // must be shown non-modal.
    const QList<QPrintPreviewDialog*> previews = form.findChildren<QPrintPreviewDialog*>();
    ASSERT_EQ(previews.size(), 1);
    EXPECT_TRUE(previews.first()->isVisible());
    EXPECT_EQ(previews.first()->windowModality(), Qt::NonModal);
    // The document folder does not even exist afterwards, so preview mode writes no copy.
    EXPECT_FALSE(QFileInfo::exists(settings.documentFolder));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(RegistrationDocumentTest, PrintModePrintsOnePageAndSavesProtectedAgainstChanges)
{
    const Candidate candidate;
    addRegistered(candidate);
    // The printer writes a PDF into the temporary folder, so the printed text can be read back.
    const QString printed = m_folder.filePath(QStringLiteral("printed.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(printed);

    registration::Gen_Report_Data(formContext(), nullptr, candidate.appNo, candidate.testId, QStringLiteral("print"), printer);
    EXPECT_TRUE(m_messages.texts().isEmpty());
    EXPECT_TRUE(test::openPreviews().isEmpty());
    const auto paper = test::openPdf(printed);
    ASSERT_TRUE(paper.has_value());
    EXPECT_TRUE(paper->text().contains(QStringLiteral("Queue No. 17, Place : New Town Centre")));

    // The saved file is named from the application number and test id as typed, unpadded, and it
    // is the only file in the folder.
    EXPECT_EQ(QDir(settings.documentFolder).entryList(QDir::Files), QStringList{"REG-42-1234567.pdf"});
    const QString saved = settings.documentFolder + QStringLiteral("/REG-42-1234567.pdf");
    struct Case {
        const char* name;
        const char* password;
        bool opens;
        bool owner;
    };
    // The saved PDF opens without a password but is read-only. kWritePassword opens it as owner,
    // and kOpenPassword does not open it at all.
    const std::vector<Case> cases = {
        {"no password: read only", "", true, false},
        {"write password: may change", kWritePassword, true, true},
        {"the open password of other papers", kOpenPassword, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = test::openPdf(saved, QString::fromLatin1(c.password));
        ASSERT_EQ(opened.has_value(), c.opens);
        if (opened) {
            EXPECT_EQ(opened->ownerPasswordMatched, c.owner);
        }
    }
    const auto readOnly = test::openPdf(saved);
    ASSERT_TRUE(readOnly.has_value());
    EXPECT_FALSE(readOnly->mayModify);
    const QString text = readOnly->text();
    EXPECT_TRUE(text.contains(QStringLiteral("REGISTRATION FORM"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Registration Details - Date : 01/06/2025 01:05:09 PM")))
        << text.toStdString();
}

TEST_F(RegistrationDocumentTest, FormFitsTheOnePageItIsPrintedOn)
{
    struct Case {
        const char* name;
        QString fname, motherName, fatherName, address;
    };
    // A name and an address long enough to wrap over several lines must still fit the form on one
    // page, photo included.
    const std::vector<Case> cases = {
        {"ordinary candidate", "ASHA", "MEERA", "RAO", "12 Hill Road, Mysuru"},
        {"long name and address", "VENKATA SATYA NARAYANA SUBRAHMANYA LAKSHMI", "ANNAPURNA VISHALAKSHI DEVI",
         "CHANDRASEKHARA VENKATARAMANA SHASTRY",
         "Flat 402, Fourth Floor, Sri Lakshmi Venkateswara Residency, 14th Cross, 3rd Main Road, "
         "Rajarajeshwari Nagar Extension, Near Government Higher Primary School, Kengeri Satellite Town, "
         "Bengaluru Urban District, Karnataka"},
    };
    writeImage(terminal.installRoot + QStringLiteral("/photos/42.jpg"));
    const QString program = m_folder.filePath(QStringLiteral("program"));
    // A program folder holding ms.jpg gives the header its one picture, which the earlier tests
    // leave out by pointing at a folder that does not exist.
    writeImage(program + QStringLiteral("/ms.jpg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearCandidates();
        Candidate candidate;
        test::setColumn(candidate.student, "fname", c.fname);
        test::setColumn(candidate.student, "fmotname", c.motherName);
        test::setColumn(candidate.student, "ffatname", c.fatherName);
        test::setColumn(candidate.student, "fadd1", c.address);
        test::setColumn(candidate.student, "photo_path", "photos/42.jpg");
        addRegistered(candidate);

        const std::vector<RegistrationForm> forms = formsOf(candidate);
        ASSERT_EQ(forms.size(), 1u);
        DocumentBuilder builder(registrationFormMargins(), documentSetup(terminal, settings, program));
        layRegistrationForm(builder, forms.front(), kPrintedAt);
        ASSERT_EQ(builder.content().pictures(Story::Header).size(), 1);
        EXPECT_EQ(builder.pageCount(), 1);

        // The saved file holds every page the form runs to; the printer gets page 1 alone.
        QFile::remove(settings.documentFolder + QStringLiteral("/REG-42-1234567.pdf"));
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_folder.filePath(QStringLiteral("printed.pdf")));
        registration::Gen_Report_Data(formContext(), nullptr, candidate.appNo, candidate.testId, QStringLiteral("print"), printer);
        ASSERT_TRUE(m_messages.texts().isEmpty()) << m_messages.texts().join(QLatin1Char('|')).toStdString();
        const auto saved = test::openPdf(settings.documentFolder + QStringLiteral("/REG-42-1234567.pdf"));
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->pageCount, 1);
        const QString page = saved->pages.value(0);
        // Texts from the body, the signature line and the last footer line must all be on page 1.
        for (const QString& text : {QStringLiteral("9876543210"), QStringLiteral("Candidate's Signature"),
                                    QStringLiteral("Registration Details - Date : ")}) {
            EXPECT_TRUE(page.contains(text)) << text.toStdString() << " not on page 1:\n" << page.toStdString();
        }
    }
}

// The form is saved before it is printed: a printer that fails is reported and the copy stays.
TEST_F(RegistrationDocumentTest, FailedPrintShowsTheErrorAndKeepsTheSavedCopy)
{
    const Candidate candidate;
    addRegistered(candidate);
    QPrinter printer;
    // A native printer with a name no system printer has, so the print step fails.
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName(QStringLiteral("no-such-printer"));

    registration::Gen_Report_Data(formContext(), nullptr, candidate.appNo, candidate.testId, QStringLiteral("print"), printer);
    // The whole failure text is shown as one message.
    EXPECT_EQ(m_messages.texts(), QStringList{"482, Printer error"});
    // The copy is named from the candidate's raw identifiers and stays in place after the printer
    // fails.
    EXPECT_EQ(QDir(settings.documentFolder).entryList(QDir::Files),
              QStringList{QStringLiteral("REG-") + candidate.appNo + QLatin1Char('-') + candidate.testId
                          + QStringLiteral(".pdf")});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
} // namespace counsel
