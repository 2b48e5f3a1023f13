#include "common/db.h"
#include "registration/registerliststore.h"
#include "registration/registrationstore.h"

#include "support/filetext.h"
#include "support/officescript.h"
#include "support/testdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

namespace counsel {
namespace {

using test::fileBytes;
using test::ScriptRun;
using test::TestDatabase;

constexpr int kLoadDeadlineMs = 120'000;
// LibreOffice starting and converting a round's files; slow to start on a busy machine.
constexpr int kSpreadsheetDeadlineMs = 300'000;
const QString kExampleRound = QStringLiteral(COUNSEL_SOURCE_DIR "/db/example-round");
const QString kNull = QStringLiteral("<null>");

// The tables a round's files fill, in the order the script loads them.
const QStringList kRoundTables = {"control",  "mascategory", "college", "subject",    "seatmatrix",
                                  "coursefee", "coursefee_gen", "masbank", "masdoc",  "masstate",
                                  "masprevsub", "student",   "entoptions"};

// scripts/load-round as an office runs it, on the test server's database; `options` go before
// the folder.
ScriptRun loadRound(const TestDatabase& database, const QString& folder, const QStringList& options = {})
{
    return test::runOfficeScript(QStringLiteral("load-round"), options + QStringList{folder},
                                 database.settings(), kLoadDeadlineMs);
}

// "table rows" for every table of a round.
QStringList rowCounts(Db& db)
{
    QStringList counts;
    for (const QString& table : kRoundTables)
        counts.append(table + QLatin1Char(' ')
                      + db.queryOne(QStringLiteral("select count(*) from `%1`").arg(table)).at(0));
    return counts;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(bytes);
}

// A copy of the example round in `folder`, without the files named in `leaveOut`.
void copyExampleRound(const QTemporaryDir& folder, const QStringList& leaveOut = {})
{
    const QDir source(kExampleRound);
    for (const QString& name : source.entryList({QStringLiteral("*.csv")}, QDir::Files)) {
        if (!leaveOut.contains(name))
            writeBytes(folder.filePath(name), fileBytes(source.filePath(name)));
    }
}

// A file of the example round with one fault: the last `from` in it replaced by `to`, or `to`
// appended when `from` is empty.
void editBytes(QByteArray& bytes, const QByteArray& from, const QByteArray& to)
{
    if (from.isEmpty()) {
        bytes += to;
        return;
    }
    const qsizetype at = bytes.lastIndexOf(from);
    ASSERT_GE(at, 0) << "the example round no longer holds " << from.constData();
    bytes.replace(at, from.size(), to);
}

// One value of a row as text, null told apart.
QString valueOf(const DbRow& row, int index)
{
    return row.isNullAt(index) ? kNull : row.at(index);
}

// Every row of a round's tables as "table: value | value ...", sorted.
QStringList roundRows(Db& db)
{
    QStringList rows;
    for (const QString& table : kRoundTables) {
        for (const DbRow& row : db.query(QStringLiteral("select * from `%1`").arg(table))) {
            QStringList values;
            for (int i = 0; i < row.size(); ++i)
                values.append(valueOf(row, i));
            rows.append(table + QStringLiteral(": ") + values.join(QStringLiteral(" | ")));
        }
    }
    rows.sort();
    return rows;
}

// rowCounts of a database that holds no row of a round.
const QStringList kNoRows = {"control 0",    "mascategory 0",   "college 0", "subject 0", "seatmatrix 0",
                             "coursefee 0",  "coursefee_gen 0", "masbank 0", "masdoc 0",  "masstate 0",
                             "masprevsub 0", "student 0",       "entoptions 0"};

// The example round loads whole; its files are what a spreadsheet saves (a byte-order mark, CR
// LF line ends with a text in the last column, Windows photo paths) and every value arrives as
// typed. One of its candidates is then registered at a counter.
TEST(LoadRoundTest, ExampleRoundLoadsWholeAndItsCandidateRegisters)
{
    // The example's files show the cases this test is about.
    ASSERT_TRUE(fileBytes(kExampleRound + QStringLiteral("/college.csv")).startsWith("\xEF\xBB\xBF" "fcollcode,"));
    ASSERT_TRUE(fileBytes(kExampleRound + QStringLiteral("/masbank.csv")).contains(",\"Karnataka Bank Ltd., Orlev\"\r\n"));
    ASSERT_TRUE(fileBytes(kExampleRound + QStringLiteral("/subject.csv")).contains(",BTECH-CS\r\n"));
    ASSERT_TRUE(fileBytes(kExampleRound + QStringLiteral("/student.csv")).contains(",photos\\100001.jpg\r\n"));

    TestDatabase database(QStringLiteral("loadround_example"));
    Db& db = database.db();
    const ScriptRun run = loadRound(database, kExampleRound);
    ASSERT_TRUE(run.finished) << "scripts/load-round did not end within its deadline";
    ASSERT_EQ(run.exitCode, 0) << qPrintable(run.output);

    EXPECT_EQ(rowCounts(db), (QStringList{"control 1", "mascategory 6", "college 4", "subject 4", "seatmatrix 43",
                                          "coursefee 54", "coursefee_gen 54", "masbank 4", "masdoc 10", "masstate 4",
                                          "masprevsub 6", "student 20", "entoptions 8"}));

    struct Expected {
        const char* what;
        const char* query;
        QString value;
    };
    const std::vector<Expected> values = {
        {"a text in the last column of a CR LF file", "select fbankname from masbank where fbankcode = 'KARB'",
         QStringLiteral("Karnataka Bank Ltd., Orlev")},
        {"the ERP's branch code in the last column", "select funivsubcode from subject where fsubcode = 'CS'",
         QStringLiteral("BTECH-CS")},
        {"no carriage return kept anywhere",
         "select (select count(*) from masbank where instr(fbankname, char(13)) > 0)"
         " + (select count(*) from subject where instr(funivsubcode, char(13)) > 0)"
         " + (select count(*) from student where instr(photo_path, char(13)) > 0)"
         " + (select count(*) from control where instr(fmessage, char(13)) > 0)",
         QStringLiteral("0")},
        {"the first column of a file with a byte-order mark", "select min(fcollcode) from college",
         QStringLiteral("5001")},
        {"a number in the last column of a CR LF file with a byte-order mark", "select fdelay from control",
         QStringLiteral("5")},
        {"a Windows photo path keeps its backslash", "select photo_path from student where app_no = '100001'",
         QStringLiteral("photos\\100001.jpg")},
        {"a photo path with a slash", "select photo_path from student where app_no = '100002'",
         QStringLiteral("photos/100002.jpg")},
        {"a letter outside ASCII", "select fname from student where app_no = '100003'",
         QStringLiteral("ZOË D'SOUZA")},
        {"\\N is null", "select ifnull(fmotname, '<null>') from student where app_no = '100005'", kNull},
        {"an empty field is null", "select ifnull(fmobiles, '<null>') from student where app_no = '100006'", kNull},
        {"an empty mandatory flag is null", "select ifnull(fmandat, '<null>') from masdoc where fdoccode = '05'", kNull},
        {"an option by the candidate's test id",
         "select count(*) from entoptions o join student s on s.fexamregno = o.fappno", QStringLiteral("8")},
    };
    for (const Expected& e : values) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(db.queryOne(QLatin1String(e.query)).at(0), e.value);
    }

    // A counter finds a candidate of the round and registers him with a demand draft of a
    // loaded bank.
    RegistrationStore store(db);
    const std::optional<RankWindow> window = store.rankWindow();
    ASSERT_TRUE(window.has_value());
    const RegistrationLookUp found =
        store.lookUp(QStringLiteral("100002"), QStringLiteral("KE261000002"), QStringLiteral("BTECH"), *window);
    ASSERT_EQ(found.outcome, RegistrationLookUpOutcome::Found);
    EXPECT_EQ(found.candidate.categoryDescription, QStringLiteral("General Merit"));
    // The categories a candidate may hold: all but Scholarship and Inclusivity.
    EXPECT_EQ(store.categories().size(), 4u);

    Registration entry;
    entry.appNo = found.candidate.appNo;
    entry.testId = found.candidate.testId;
    entry.rank = found.candidate.rank;
    entry.programme = found.candidate.programme;
    entry.window = *window;
    entry.subCode = QStringLiteral("BTECH");
    entry.counType = QStringLiteral("GEN");
    entry.stamp = {QStringLiteral("OPER"), QStringLiteral("COUNTER 1"), QStringLiteral("Orlev")};
    entry.name = found.candidate.name;
    entry.dob = QDate::fromString(found.candidate.dob, QStringLiteral("yyyy-MM-dd"));
    entry.gender = found.candidate.gender;
    entry.categoryCode = found.candidate.categoryCode;
    entry.fatherName = found.candidate.fatherName;
    entry.motherName = found.candidate.motherName;
    entry.fatherEmail = found.candidate.fatherEmail;
    entry.studentEmail = found.candidate.studentEmail;
    entry.fatherMobile = found.candidate.fatherMobile;
    entry.studentMobile = found.candidate.studentMobile;
    const std::optional<Bank> bank = store.bank(QStringLiteral("SBIN"));
    ASSERT_TRUE(bank.has_value());
    entry.instruments = {Instrument{QStringLiteral("D"), QStringLiteral("123456"), QDate(2026, 6, 1),
                                    bank->code + QStringLiteral(" - ") + bank->name, bank->code, 70000}};
    const RegisterResult registered = store.registerCandidate(entry);
    EXPECT_EQ(registered.outcome, RegisterOutcome::Registered);
    EXPECT_EQ(db.queryOne(QStringLiteral("select fregister, fregsub is null from student where app_no = '100002'")).at(0),
              QStringLiteral("T"));
    EXPECT_EQ(db.queryOne(QStringLiteral("select count(*) from seatallot where fappno = '100002' and fmainsub = 'BTECH'"
                                         " and fcountype = 'GEN'"))
                  .at(0),
              QStringLiteral("1"));
}

// Each value of a spreadsheet's row arrives exactly as typed: a backslash is a backslash, the
// word NULL a text; only an empty field and a field that is exactly \N are null.
TEST(LoadRoundTest, SpreadsheetFieldsLoadExactlyAsTyped)
{
    const QByteArray control = "fsubcode,fcountype,ffromrank,ftorank,fallotno,frecno\nBTECH,GEN,1,99999,0,0\n";
    const QByteArray categories = "fcategory,fdescpn\nGM,General Merit\n";
    struct Case {
        const char* name;
        QByteArray file; // student.csv
        // fname, fadd1, photo_path of the candidate 1/K1
        QStringList expected;
    };
    const QByteArray header = "app_no,fexamregno,frank,fsubcode,fcatcode,fname,fadd1,photo_path";
    const std::vector<Case> cases = {
        {"CR LF line ends, a text in the last column", header + "\r\n1,K1,1,BTECH,GM,ANIL,Orlev,photos\\1.jpg\r\n",
         {"ANIL", "Orlev", "photos\\1.jpg"}},
        {"a byte-order mark", "\xEF\xBB\xBF" + header + "\r\n1,K1,1,BTECH,GM,ANIL,Orlev,photos/1.jpg\r\n",
         {"ANIL", "Orlev", "photos/1.jpg"}},
        {"CR line ends", header + "\r1,K1,1,BTECH,GM,ANIL,Orlev,p.jpg\r",
         {"ANIL", "Orlev", "p.jpg"}},
        {"no line end after the last row", header + "\n1,K1,1,BTECH,GM,ANIL,Orlev,p.jpg",
         {"ANIL", "Orlev", "p.jpg"}},
        {"backslashes as typed", header + "\n1,K1,1,BTECH,GM,A\\nB,C:\\temp\\,photos\\sub\\1.jpg\n",
         {"A\\nB", "C:\\temp\\", "photos\\sub\\1.jpg"}},
        {"a backslash before a quote and a tab", header + "\n1,K1,1,BTECH,GM,\"A\\\"\"B\",\"x\\\ty\",a\\\\1.jpg\n",
         {"A\\\"B", "x\\\ty", "a\\\\1.jpg"}},
        {"\\N alone is null, inside a text it is text", header + "\n1,K1,1,BTECH,GM,\\N,No.\\N4,\\N\n",
         {kNull, "No.\\N4", kNull}},
        {"the word NULL is a text", header + "\n1,K1,1,BTECH,GM,NULL,null,NULL.jpg\n", {"NULL", "null", "NULL.jpg"}},
        {"an empty field is null", header + "\n1,K1,1,BTECH,GM,ANIL,,\r\n", {"ANIL", kNull, kNull}},
        {"a quoted comma, doubled quote and line break",
         header + "\r\n1,K1,1,BTECH,GM,\"D'SOUZA, ANIL\",\"#12, \"\"Rose\"\" Villa\r\nOrlev\",p.jpg\r\n",
         {"D'SOUZA, ANIL", "#12, \"Rose\" Villa\r\nOrlev", "p.jpg"}},
        {"letters outside ASCII", header + "\n1,K1,1,BTECH,GM,ZOË,Noël Nagar,p.jpg\n", {"ZOË", "Noël Nagar", "p.jpg"}},
        {"a spreadsheet's empty rows are skipped", header + "\r\n,,,,,,,\r\n\r\n1,K1,1,BTECH,GM,ANIL,Orlev,p.jpg\r\n,,,,,,,\r\n",
         {"ANIL", "Orlev", "p.jpg"}},
        {"a spreadsheet's empty columns at the end", header + ",,\r\n1,K1,1,BTECH,GM,ANIL,Orlev,p.jpg,,\r\n",
         {"ANIL", "Orlev", "p.jpg"}},
        {"columns in another order and case", "FNAME,photo_path,fAdd1,fcatcode,fsubcode,frank,fexamregno,app_no\n"
                                              "ANIL,p.jpg,Orlev,GM,BTECH,1,K1,1\n",
         {"ANIL", "Orlev", "p.jpg"}},
    };
    TestDatabase database(QStringLiteral("loadround_fields"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database.truncateAll();
        QTemporaryDir folder;
        writeBytes(folder.filePath(QStringLiteral("control.csv")), control);
        writeBytes(folder.filePath(QStringLiteral("mascategory.csv")), categories);
        writeBytes(folder.filePath(QStringLiteral("student.csv")), c.file);
        const ScriptRun run = loadRound(database, folder.path());
        ASSERT_TRUE(run.finished) << "scripts/load-round did not end within its deadline";
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.output);
        ASSERT_EQ(database.db().queryOne(QStringLiteral("select count(*) from student")).at(0), QStringLiteral("1"));
        const DbRow row = database.db().queryOne(
            QStringLiteral("select fname, fadd1, photo_path from student where app_no = '1' and fexamregno = 'K1'"));
        EXPECT_EQ((QStringList{valueOf(row, 0), valueOf(row, 1), valueOf(row, 2)}), c.expected);
    }
}

// A fault anywhere refuses the whole round: the refusal names the file, the line and the column
// with the reason, and not one row of the thirteen files stays.
TEST(LoadRoundTest, EachRefusalNamesFileLineAndColumnAndLoadsNothing)
{
    const QByteArray candidate = "100099,KE269999999,5,BTECH,NEW,FATHER,MOTHER,2005-01-01,Male,GM,Orlev,560001,9845000099,"
                                 "f@example.org,9900000099,s@example.org,No,No,photos\\100099.jpg\r\n";
    struct Case {
        const char* name;
        const char* file;
        QByteArray from; // replaced in the file; empty: `to` is appended
        QByteArray to;
        QStringList reported;
    };
    const std::vector<Case> cases = {
        {"a rank that is no number", "student.csv", "100099,KE269999999,5,", "100099,KE269999999,first,",
         {"student.csv, line 22, column frank: \"first\" is not a whole number (digits only"}},
        // The server would read each of these as a number the office never typed.
        {"a rank with an exponent", "student.csv", "100099,KE269999999,5,", "100099,KE269999999,1e3,",
         {"student.csv, line 22, column frank: \"1e3\" is not a whole number (digits only"}},
        {"a rank with a sign", "student.csv", "100099,KE269999999,5,", "100099,KE269999999,+5,",
         {"student.csv, line 22, column frank: \"+5\" is not a whole number"}},
        {"a rank with a point", "student.csv", "100099,KE269999999,5,", "100099,KE269999999,5.0,",
         {"student.csv, line 22, column frank: \"5.0\" is not a whole number"}},
        {"a rank with a blank", "student.csv", "100099,KE269999999,5,", "100099,KE269999999, 5,",
         {"student.csv, line 22, column frank: \" 5\" is not a whole number"}},
        {"a fee with an exponent", "coursefee.csv", {}, "5001,BTECH,CS,XY,1e5\n",
         {"coursefee.csv, line 56, column ffee: \"1e5\" is not a number (a number with a point for decimals"}},
        // A control character in a text: the screens and documents would cut a name at a NUL.
        {"a NUL inside a name", "student.csv", ",NEW,", QByteArray(",NE\0W,", 6),
         {"student.csv, line 22, column fname: the text holds the control character U+0000 (character 3)"}},
        {"an escape inside a quoted address", "student.csv", ",Orlev,560001,", ",\"Or\x1Blev\",560001,",
         {"student.csv, line 22, column fadd1: the text holds the control character U+001B (character 3)"}},
        {"a form feed inside a bank's name", "masbank.csv", {}, "ZZZZ,Bank\x0C of Orlev\r\n",
         {"masbank.csv, line 6, column fbankname: the text holds the control character U+000C (character 5)"}},
        {"a control character outside ASCII", "student.csv", ",NEW,", ",NEW\xC2\x85,",
         {"student.csv, line 22, column fname: the text holds the control character U+0085 (character 4)"}},
        {"a candidate without a rank", "student.csv", "100099,KE269999999,5,", "100099,KE269999999,,",
         {"student.csv, line 22, column frank: a candidate without a rank is found at no counter"}},
        {"a rank above the ranks counters look up", "student.csv", "100099,KE269999999,5,", "100099,KE269999999,100000,",
         {"student.csv, line 22, column frank: the rank 100000 is not a whole number from 1 to 99999"}},
        {"a category missing from its master", "student.csv", ",Male,GM,", ",Male,XX,",
         {"student.csv, line 22, column fcatcode: the category \"XX\" is not in mascategory"}},
        {"a candidate without a category", "student.csv", ",Male,GM,", ",Male,,",
         {"student.csv, line 22, column fcatcode: a candidate without a category is found at no counter"}},
        {"a date written as the screens show it", "student.csv", ",2005-01-01,", ",01/01/2005,",
         {"student.csv, line 22, column fdob: ", "(a date, written yyyy-mm-dd)"}},
        {"a name longer than its column", "student.csv", ",NEW,", "," + QByteArray(201, 'A') + ",",
         {"student.csv, line 22, column fname: ", "(at most 200 characters)"}},
        {"a candidate without an application number", "student.csv", "100099,", ",",
         {"student.csv, line 22, column app_no: ", "(a value is required)"}},
        {"a candidate's key repeated", "student.csv", "100099,KE269999999,", "100004,KE261000004,",
         {"student.csv, lines 5 and 22, column app_no, fexamregno: the rows repeat the key 100004-KE261000004"}},
        {"a line short of fields", "student.csv", {}, "100098,KE269999998,7\r\n",
         {"student.csv, line 23: 3 fields where the first line names 19 columns"}},
        {"a quote never closed", "student.csv", ",NEW,", ",\"NEW,",
         {"student.csv, line 22: a quote opened here is never closed"}},
        {"text that is not UTF-8", "student.csv", ",NEW,", ",REN\xC9,",
         {"student.csv, line 22, column fname: the text is not UTF-8"}},
        {"a photo path leading out of the photo folder", "student.csv", "photos\\100099.jpg", "..\\..\\etc\\passwd",
         {"student.csv, line 22, column photo_path: a photo path is relative to the photo folder"}},
        {"a column the table does not have", "student.csv", "fname,", "fnam,",
         {"student.csv, line 1, column fnam: student has no column \"fnam\""}},
        {"a column the server keeps", "student.csv", "fname,", "fqueuesub,",
         {"student.csv, line 1, column fqueuesub: the server keeps this column itself"}},
        {"the options mark the loader keeps", "student.csv", "fname,", "foptions,",
         {"student.csv, line 1, column foptions: the loader sets this column itself from entoptions"}},
        {"a rank window that holds no candidate", "control.csv", ",1,99999,0,0,", ",500,900,0,0,",
         {"control.csv, line 2, column ffromrank, ftorank: no candidate of BTECH has a rank from 500 to 900"}},
        {"a window of a programme without candidates", "control.csv", "\r\nBTECH,", "\r\nBARCH,",
         {"control.csv, line 2, column ffromrank, ftorank: no candidate of BARCH has a rank from 1 to 99999"}},
        {"a round without its counselling type", "control.csv", "BTECH,GEN,", "BTECH,,",
         {"control.csv, line 2, column fcountype: the counselling type (GEN, TFW, BRC, JEE, INC or 2ND) is empty"}},
        {"two control rows", "control.csv", {}, "MCA,GEN,Second,2026,001,a,b,1,99999,0,0,m,5\r\n",
         {"control.csv, line 3: the round has one control row"}},
        {"a seat category missing from its master", "seatmatrix.csv", {}, "BTECH,5001,CS,GEN,ZZ,G,1st Shift,1,0,1,0\n",
         {"seatmatrix.csv, line 45, column fcatcode: the category \"ZZ\" is not in mascategory"}},
        {"a seat of a college missing from its master", "seatmatrix.csv", {}, "BTECH,5999,CS,GEN,GM,G,1st Shift,1,0,1,0\n",
         {"seatmatrix.csv, line 45, column fcollcode: the college \"5999\" is not in college"}},
        {"a seat of a branch missing from its master", "seatmatrix.csv", {}, "MCA,5001,CS,GEN,GM,G,1st Shift,1,0,1,0\n",
         {"seatmatrix.csv, line 45, column fsubcode: the branch \"CS\" of that programme is not in subject"}},
        {"a reservation that is neither G nor H", "seatmatrix.csv", {}, "BTECH,5001,CS,GEN,GM,R,1st Shift,1,0,1,0\n",
         {"seatmatrix.csv, line 45, column freserve: the reservation \"R\" is neither G (RK) nor H (HK)"}},
        {"a fee of a category missing from its master", "coursefee.csv", {}, "5001,BTECH,CS,ZZ,1000.00\n",
         {"coursefee.csv, line 56, column fcatcode: the category \"ZZ\" is not in mascategory"}},
        {"a fee with a thousands separator", "coursefee.csv", {}, "5001,BTECH,CS,XY,\"1,000.00\"\n",
         {"coursefee.csv, line 56, column ffee: ", "(a number with a point for decimals and no separators)"}},
        {"a document code in the instruments' range", "masdoc.csv", {}, "31,Something,9,,BTECH,GEN\n",
         {"masdoc.csv, line 12, column fdoccode: the document code 31 is one of those (30 and upward)"}},
        {"an option naming the application number", "entoptions.csv", {}, "100001,5001,CS,4,\n",
         {"entoptions.csv, line 10, column fappno: \"100001\" is no candidate's KESTO Id."}},
        {"an option of a branch missing from its master", "entoptions.csv", {}, "KE261000001,5001,XX,4,\n",
         {"entoptions.csv, line 10, column fdegree: the branch \"XX\" is not in subject"}},
        {"a file named after no table", "students.csv", {}, "app_no\n",
         {"students.csv: no table of that name"}},
        {"a file saved as UTF-16", "masbank.csv", {}, {}, {"masbank.csv, line 1: the file is saved as UTF-16"}},
    };
    TestDatabase database(QStringLiteral("loadround_refused"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database.truncateAll();
        QTemporaryDir folder;
        copyExampleRound(folder);
        const QString path = folder.filePath(QLatin1String(c.file));
        QByteArray bytes = fileBytes(path);
        if (QLatin1String(c.name) == QLatin1String("a file saved as UTF-16")) {
            bytes = QByteArray("\xFF\xFE", 2) + QByteArray("f\0b\0", 4);
        } else if (QLatin1String(c.file) == QLatin1String("student.csv")) {
            bytes += candidate;
        }
        ASSERT_NO_FATAL_FAILURE(editBytes(bytes, c.from, c.to));
        writeBytes(path, bytes);

        const ScriptRun run = loadRound(database, folder.path());
        ASSERT_TRUE(run.finished) << "scripts/load-round did not end within its deadline";
        EXPECT_NE(run.exitCode, 0) << qPrintable(run.output);
        for (const QString& part : c.reported)
            EXPECT_TRUE(run.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(run.output);
        EXPECT_TRUE(run.output.contains(QStringLiteral("nothing was loaded"))) << qPrintable(run.output);
        EXPECT_EQ(rowCounts(database.db()), kNoRows);
    }
}

// A round loaded in two runs: a refused second run leaves the first one's rows as they were, and
// a line break inside a quoted text counts in the lines a refusal names.
TEST(LoadRoundTest, ARefusedRunLeavesAnEarlierRunAsItWas)
{
    TestDatabase database(QStringLiteral("loadround_twice"));
    Db& db = database.db();
    QTemporaryDir masters;
    copyExampleRound(masters, {QStringLiteral("student.csv"), QStringLiteral("entoptions.csv")});
    const ScriptRun first = loadRound(database, masters.path());
    ASSERT_TRUE(first.finished) << "scripts/load-round did not end within its deadline";
    ASSERT_EQ(first.exitCode, 0) << qPrintable(first.output);
    const QStringList before = rowCounts(db);
    ASSERT_EQ(before.at(kRoundTables.indexOf(QStringLiteral("seatmatrix"))), QStringLiteral("seatmatrix 43"));

    QTemporaryDir candidates;
    writeBytes(candidates.filePath(QStringLiteral("entoptions.csv")),
               fileBytes(kExampleRound + QStringLiteral("/entoptions.csv")));
    QByteArray students = fileBytes(kExampleRound + QStringLiteral("/student.csv"));
    const qsizetype address = students.indexOf("\"#10, MG Road, Orlev\"");
    ASSERT_GE(address, 0);
    students.replace(address, 21, "\"#10, MG Road\r\nOrlev\"");
    students += "100099,KE269999999,5,BTECH,NEW,F,M,2005-01-01,Male,SC2,Orlev,1,2,3,4,5,No,No,p.jpg\r\n";
    writeBytes(candidates.filePath(QStringLiteral("student.csv")), students);

    const ScriptRun second = loadRound(database, candidates.path());
    ASSERT_TRUE(second.finished) << "scripts/load-round did not end within its deadline";
    EXPECT_NE(second.exitCode, 0) << qPrintable(second.output);
    EXPECT_TRUE(second.output.contains(
        QStringLiteral("student.csv, line 23, column fcatcode: the category \"SC2\" is not in mascategory")))
        << qPrintable(second.output);
    EXPECT_EQ(rowCounts(db), before);
}

// The loader marks every candidate with an options entry (student.foptions), in the same
// transaction, whichever run brought the candidate and whichever his options: the casual round's
// registration list finds its candidates by that mark alone.
TEST(LoadRoundTest, CandidatesWithOptionsAreMarkedWhicheverRunLoadedThem)
{
    // The example's options name KE261000001 (three), KE261000004 (two), KE261000007 and
    // KE261000012; all four are B.Tech candidates, in rank order 100004, 100012, 100001, 100007.
    const QStringList withOptions{"100001", "100004", "100007", "100012"};
    const QStringList casualList{"KE261000004", "KE261000012", "KE261000001", "KE261000007"};
    auto marked = [](Db& db) {
        QStringList appNos;
        for (const DbRow& row : db.query(QStringLiteral("select app_no from student where foptions = 'T' order by app_no")))
            appNos.append(row.at(0));
        return appNos;
    };
    auto listed = [](Db& db) {
        QStringList ids;
        RegisterListStore store(db);
        for (const PendingCandidate& c : store.pendingBlock({QStringLiteral("00001"), QStringLiteral("99999"),
                                                             QStringLiteral("BTECH"), QStringLiteral("BRC")},
                                                            BlockSide::After, std::nullopt, 100))
            ids.append(c.testId);
        return ids;
    };
    QStringList allButOptions;
    for (const QString& table : kRoundTables) {
        if (table != QLatin1String("entoptions"))
            allButOptions.append(table + QStringLiteral(".csv"));
    }
    struct Case {
        const char* name;
        QList<QStringList> runs; // the files of the example round each run leaves out, in turn
    };
    const std::vector<Case> cases = {
        {"candidates and options in one run", {{}}},
        {"options in a run after the candidates'", {{QStringLiteral("entoptions.csv")}, allButOptions}},
    };
    TestDatabase database(QStringLiteral("loadround_options"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database.truncateAll();
        for (const QStringList& leaveOut : c.runs) {
            QTemporaryDir folder;
            copyExampleRound(folder, leaveOut);
            const ScriptRun run = loadRound(database, folder.path());
            ASSERT_TRUE(run.finished) << "scripts/load-round did not end within its deadline";
            ASSERT_EQ(run.exitCode, 0) << qPrintable(run.output);
            if (leaveOut.contains(QStringLiteral("entoptions.csv"))) {
                EXPECT_EQ(marked(database.db()), QStringList()) << "no options loaded yet, nobody marked";
            }
        }
        EXPECT_EQ(marked(database.db()), withOptions);
        EXPECT_EQ(listed(database.db()), casualList);
    }

    // A database the upgrade has not brought to the mark is refused before anything is loaded.
    database.truncateAll();
    database.db().exec(QStringLiteral("alter table student drop column fcasualsub, drop column foptions"));
    QTemporaryDir folder;
    copyExampleRound(folder);
    const ScriptRun refused = loadRound(database, folder.path());
    ASSERT_TRUE(refused.finished) << "scripts/load-round did not end within its deadline";
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("has no column student.foptions")) &&
                refused.output.contains(QStringLiteral("run scripts/upgrade first")))
        << qPrintable(refused.output);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("nothing was loaded"))) << qPrintable(refused.output);
}

// A code of digits that a spreadsheet saved without its leading zeros is refused by file, line
// and column, with what to do, and nothing is loaded: a code shorter than its column's fixed width
// (the university code, a college code; also when every code of the column was cut alike), for
// which the only advice is to format the column as text, or, in a column of no fixed width,
// shorter than another code of the column. A sound round whose codes truly differ in width loads
// once that one column is named, and the loader tells the widths it let through; naming another
// column lets nothing through, and the university code stays checked and is never offered to be
// named, whatever column is named. The candidates' own numbers and codes with letters differ in width in
// a sound round and load as they are.
TEST(LoadRoundTest, CodesASpreadsheetCutAreRefusedUnlessTheirColumnIsNamed)
{
    struct Case {
        const char* name;
        const char* file;
        QByteArray from; // replaced in the file; empty: `to` is appended
        QByteArray to;
        bool wholeFile; // `to` is the whole file
        QString reported; // empty: the round loads as it is
        QString named; // the column that lets the codes through; empty: none does
        QString told; // what the loader tells of the column it let through
        const char* stored; // what the round holds once loaded
        QString value;
    };
    const std::vector<Case> cases = {
        {"a university code of two digits", "control.csv", ",2026,001,", ",2026,49,", false,
         "control.csv, line 2, column FUnivCode: the university code \"49\" is digits only and shorter than 3 digits:"
         " a spreadsheet saves 049 as 49",
         {}, {}, nullptr, {}},
        {"a university code of three digits", "control.csv", ",2026,001,", ",2026,049,", false, {}, {}, {},
         "select FUnivCode from control", "049"},
        {"a university code of letters", "control.csv", ",2026,001,", ",2026,KU,", false, {}, {}, {},
         "select FUnivCode from control", "KU"},
        {"a document code of one digit beside codes of two", "masdoc.csv", "\n01,", "\n1,", false,
         "masdoc.csv, line 2, column fdoccode: the code \"1\" has fewer digits than \"02\" on line 3 of the same column"
         " (01 saved as 1?)",
         "masdoc.fdoccode",
         "masdoc.csv, column fdoccode: let through as named (--any-width masdoc.fdoccode, widths not compared):"
         " codes of digits only of 1 digit (1, the first \"1\" on line 2), 2 digits (9, the first \"02\" on line 3)",
         "select count(*) from masdoc where fdoccode in ('1', '02', '20')", "3"},
        {"a college code of three digits", "college.csv", {}, "512,Kelmora Polytechnic,Kelmora,KP,E512\r\n", false,
         "college.csv, line 6, column fcollcode: the college code \"512\" is digits only and shorter than 4 digits:"
         " a spreadsheet saves 0512 as 512",
         {}, {}, nullptr, {}},
        {"college codes all cut alike", "college.csv", {},
         "fcollcode,fcollname\r\n501,Orlev College\r\n502,Daravuved College\r\n", true,
         "college.csv, line 3, column fcollcode: the college code \"502\" is digits only and shorter than 4 digits", {},
         {}, nullptr, {}},
        {"the university's college codes, of letters and digits, of different widths", "college.csv", {},
         "5103,Kelmora Polytechnic,Kelmora,KP,E12\r\n", false, {}, {}, {},
         "select funivcollcode from college where fcollcode = '5103'", "E12"},
        {"bank codes 1 to 12", "masbank.csv", {},
         "1,Bank One\r\n2,Bank Two\r\n3,Bank Three\r\n4,Bank Four\r\n5,Bank Five\r\n6,Bank Six\r\n7,Bank Seven\r\n"
         "8,Bank Eight\r\n9,Bank Nine\r\n10,Bank Ten\r\n11,Bank Eleven\r\n12,Bank Twelve\r\n",
         false, "masbank.csv, line 6, column fbankcode: the code \"1\" has fewer digits than \"10\" on line 15",
         "masbank.fbankcode",
         "masbank.csv, column fbankcode: let through as named (--any-width masbank.fbankcode, widths not compared):"
         " codes of digits only of 1 digit (9, the first \"1\" on line 6), 2 digits (3, the first \"10\" on line 15)",
         "select group_concat(fbankcode order by fbankcode + 0) from masbank where fbankcode regexp '^[0-9]+$'",
         "1,2,3,4,5,6,7,8,9,10,11,12"},
        {"branch codes 7 and 12", "subject.csv", {},
         "BTECH,7,Civil Engineering,4,BTECH-CV\r\nBTECH,12,Chemical Engineering,5,BTECH-CH\r\n", false,
         "subject.csv, line 6, column fsubcode: the code \"7\" has fewer digits than \"12\" on line 7", "subject.fsubcode",
         "subject.csv, column fsubcode: let through as named (--any-width subject.fsubcode, widths not compared):"
         " codes of digits only of 1 digit (1, the first \"7\" on line 6), 2 digits (1, the first \"12\" on line 7)",
         "select group_concat(fsubname order by fsubcode) from subject where fsubcode in ('7', '12')",
         "Chemical Engineering,Civil Engineering"},
        {"the ERP's own college codes 7, 12, 105 and 1101", "college.csv", {},
         "fcollcode,fcollname,ftown,fshortname,funivcollcode\r\n5001,UCE Orlev,Orlev,UCE ORLEV,7\r\n"
         "5002,UCE Daravuved,Daravuved,UCE DARAVUVED,12\r\n5101,SVIT,Vantipur,SVIT,105\r\n5102,KCE,Kelmora,KCE,1101\r\n",
         true, "college.csv, line 2, column funivcollcode: the code \"7\" has fewer digits than \"1101\" on line 5",
         "college.funivcollcode",
         "college.csv, column funivcollcode: let through as named (--any-width college.funivcollcode, widths not"
         " compared): codes of digits only of 1 digit (1, the first \"7\" on line 2), 2 digits (1, the first \"12\" on"
         " line 3), 3 digits (1, the first \"105\" on line 4), 4 digits (1, the first \"1101\" on line 5)",
         "select group_concat(funivcollcode order by fcollcode) from college", "7,12,105,1101"},
        {"application numbers of different widths", "student.csv", {},
         "99,KE269999999,5,BTECH,NEW,F,M,2005-01-01,Male,GM,Orlev,1,2,3,4,5,No,No,p.jpg\r\n", false, {}, {}, {},
         "select app_no from student where fexamregno = 'KE269999999'", "99"},
    };
    const QString anyWidth = QStringLiteral("--any-width");
    TestDatabase database(QStringLiteral("loadround_codes"));
    const auto expectRefused = [&](const ScriptRun& run, const QStringList& parts) {
        ASSERT_TRUE(run.finished) << "scripts/load-round did not end within its deadline";
        EXPECT_NE(run.exitCode, 0) << qPrintable(run.output);
        for (const QString& part : parts + QStringList{QStringLiteral("nothing was loaded")})
            EXPECT_TRUE(run.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(run.output);
        EXPECT_FALSE(run.output.contains(QStringLiteral("let through"))) << qPrintable(run.output);
        EXPECT_EQ(rowCounts(database.db()), kNoRows);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        copyExampleRound(folder);
        const QString path = folder.filePath(QLatin1String(c.file));
        QByteArray bytes = c.wholeFile ? QByteArray() : fileBytes(path);
        ASSERT_NO_FATAL_FAILURE(editBytes(bytes, c.from, c.to));
        writeBytes(path, bytes);

        database.truncateAll();
        const ScriptRun run = loadRound(database, folder.path());
        ASSERT_TRUE(run.finished) << "scripts/load-round did not end within its deadline";
        if (c.reported.isEmpty()) {
            EXPECT_EQ(run.exitCode, 0) << qPrintable(run.output);
            EXPECT_EQ(database.db().queryOne(QLatin1String(c.stored)).at(0), c.value);
            EXPECT_FALSE(run.output.contains(QStringLiteral("let through"))) << qPrintable(run.output);
            continue;
        }
        QStringList refusal = {c.reported, QStringLiteral("format the code columns as text before saving")};
        if (!c.named.isEmpty())
            refusal.append(anyWidth + QLatin1Char(' ') + c.named);
        ASSERT_NO_FATAL_FAILURE(expectRefused(run, refusal));
        // A code of a fixed width that is shorter is a cut code, never one to let through.
        if (c.named.isEmpty()) {
            EXPECT_FALSE(run.output.contains(anyWidth)) << qPrintable(run.output);
            continue;
        }

        // Another column named lets nothing through.
        const QString other =
            c.named == QLatin1String("masbank.fbankcode") ? QStringLiteral("subject.fsubcode") : QStringLiteral("masbank.fbankcode");
        database.truncateAll();
        ASSERT_NO_FATAL_FAILURE(expectRefused(loadRound(database, folder.path(), {anyWidth, other}), {c.reported}));

        // Its own column named, the round loads and the loader tells what it let through.
        database.truncateAll();
        const ScriptRun named = loadRound(database, folder.path(), {anyWidth, c.named});
        ASSERT_TRUE(named.finished) << "scripts/load-round did not end within its deadline";
        EXPECT_EQ(named.exitCode, 0) << qPrintable(named.output);
        EXPECT_TRUE(named.output.contains(c.told)) << "missing: " << qPrintable(c.told) << "\nin: " << qPrintable(named.output);
        EXPECT_EQ(database.db().queryOne(QLatin1String(c.stored)).at(0), c.value);
        if (c.named == QLatin1String("control.funivcode"))
            continue;

        // The university code cut as well: naming this column keeps it refused.
        const QString control = folder.filePath(QStringLiteral("control.csv"));
        QByteArray controlBytes = fileBytes(control);
        ASSERT_NO_FATAL_FAILURE(editBytes(controlBytes, ",2026,001,", ",2026,1,"));
        writeBytes(control, controlBytes);
        database.truncateAll();
        const ScriptRun cut = loadRound(database, folder.path(), {anyWidth, c.named});
        ASSERT_NO_FATAL_FAILURE(expectRefused(
            cut, {QStringLiteral("control.csv, line 2, column FUnivCode: the university code \"1\" is digits only and"
                                 " shorter than 3 digits")}));
        EXPECT_FALSE(cut.output.contains(QStringLiteral("--any-width control.funivcode"))) << qPrintable(cut.output);
    }
}

// A code that several files carry is one code: a round whose branch codes are 7 and 12 in each
// file that carries them (the branches, the seats, both fees, the options) is refused with one
// column to name, and loads with that one named, told back file by file.
TEST(LoadRoundTest, ACodeSeveralFilesCarryIsNamedOnceForThemAll)
{
    const std::vector<std::pair<const char*, const char*>> files = {
        {"subject.csv", "fsubcode"},     {"seatmatrix.csv", "fsubcode"}, {"coursefee.csv", "fsubcode"},
        {"coursefee_gen.csv", "fsubcode"}, {"entoptions.csv", "fdegree"},
    };
    TestDatabase database(QStringLiteral("loadround_shared_code"));
    QTemporaryDir folder;
    copyExampleRound(folder);
    for (const auto& [file, column] : files) {
        const QString path = folder.filePath(QLatin1String(file));
        QByteArray bytes = fileBytes(path);
        ASSERT_TRUE(bytes.contains(",CS,") && bytes.contains(",EC,")) << file;
        bytes.replace(",CS,", ",7,").replace(",EC,", ",12,");
        writeBytes(path, bytes);
    }

    const ScriptRun refused = loadRound(database, folder.path());
    ASSERT_TRUE(refused.finished) << "scripts/load-round did not end within its deadline";
    EXPECT_NE(refused.exitCode, 0) << qPrintable(refused.output);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("loads when it is named: --any-width subject.fsubcode\n")))
        << qPrintable(refused.output);
    EXPECT_EQ(rowCounts(database.db()), kNoRows);

    const ScriptRun named =
        loadRound(database, folder.path(), {QStringLiteral("--any-width"), QStringLiteral("subject.fsubcode")});
    ASSERT_TRUE(named.finished) << "scripts/load-round did not end within its deadline";
    EXPECT_EQ(named.exitCode, 0) << qPrintable(named.output);
    for (const auto& [file, column] : files) {
        const QString told = QStringLiteral("%1, column %2: let through as named (--any-width subject.fsubcode,")
                                 .arg(folder.filePath(QLatin1String(file)), QLatin1String(column));
        EXPECT_TRUE(named.output.contains(told)) << "missing: " << qPrintable(told) << "\nin: " << qPrintable(named.output);
    }
    EXPECT_EQ(database.db().queryOne(QStringLiteral("select count(*) from seatmatrix where fsubcode in ('7', '12')")).at(0),
              QStringLiteral("32"));
}

// The switch that let every code through is refused with what to do instead, and so is a column
// named that is no code column; nothing is loaded.
TEST(LoadRoundTest, CodesAreLetThroughOnlyColumnByColumn)
{
    struct Case {
        const char* name;
        QStringList options;
        QString reported;
    };
    const std::vector<Case> cases = {
        {"every code let through", {"--keep-codes"},
         "--keep-codes is no more: it let every code through, the university code's too; name each column whose codes"
         " are truly meant so: --any-width TABLE.COLUMN"},
        {"a column of no table", {"--any-width", "bank.fbankcode"}, "--any-width bank.fbankcode: no code column of that name"},
        {"a column that holds no code", {"--any-width=student.fname"}, "--any-width student.fname: no code column of that name"},
        {"a code column among others, one of them no code column", {"--any-width", "masbank.fbankcode,student.app_no"},
         "--any-width student.app_no: no code column of that name; the code columns are control.fsubcode,"},
        // A code of a fixed width that is shorter is cut, whatever the office says of it.
        {"the university code", {"--any-width", "control.funivcode"},
         "--any-width control.funivcode: the university code has a fixed width of 3 digits, and a shorter one is a code"
         " a spreadsheet cut: format the column as text before saving"},
        {"a college code", {"--any-width=masbank.fbankcode,student.fcollcode"},
         "--any-width student.fcollcode: the college code has a fixed width of 4 digits"},
    };
    TestDatabase database(QStringLiteral("loadround_options_named"));
    QTemporaryDir folder;
    copyExampleRound(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptRun run = loadRound(database, folder.path(), c.options);
        ASSERT_TRUE(run.finished) << "scripts/load-round did not end within its deadline";
        EXPECT_NE(run.exitCode, 0) << qPrintable(run.output);
        for (const QString& part : {c.reported, QStringLiteral("nothing was loaded")})
            EXPECT_TRUE(run.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(run.output);
        EXPECT_EQ(rowCounts(database.db()), kNoRows);
    }
}

// LibreOffice opening every CSV file of `from` with the CSV import options `importOptions` and
// saving it again as CSV UTF-8 into `to`, in one start; `profile` is its own profile folder, apart
// from any other LibreOffice of the machine.
void saveWithSpreadsheet(const QString& from, const QString& to, const QString& importOptions, const QString& profile)
{
    QStringList arguments = {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                             QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                             QStringLiteral("--infilter=CSV:") + importOptions, QStringLiteral("--convert-to"),
                             QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), QStringLiteral("--outdir"), to};
    const QStringList names = QDir(from).entryList({QStringLiteral("*.csv")}, QDir::Files);
    for (const QString& name : names)
        arguments.append(QDir(from).filePath(name));
    QProcess soffice;
    soffice.setProcessChannelMode(QProcess::MergedChannels);
    soffice.start(QStringLiteral("soffice"), arguments);
    ASSERT_TRUE(soffice.waitForStarted(kSpreadsheetDeadlineMs))
        << "soffice did not start (scripts/install installs it: libreoffice-calc-nogui)";
    const bool finished = soffice.waitForFinished(kSpreadsheetDeadlineMs);
    if (!finished) {
        soffice.kill();
        soffice.waitForFinished(kSpreadsheetDeadlineMs);
    }
    ASSERT_TRUE(finished) << "soffice did not end within its deadline";
    const QString output = QString::fromUtf8(soffice.readAll());
    ASSERT_EQ(soffice.exitCode(), 0) << qPrintable(output);
    for (const QString& name : names)
        ASSERT_TRUE(QFile::exists(QDir(to).filePath(name))) << qPrintable(name) << " was not saved\n" << qPrintable(output);
}

// The example round opened and saved by a spreadsheet: with the columns as it guesses them, the
// university code 001 comes back as 1 and the document codes 01 to 08 as 1 to 8, and the load
// refuses it with nothing loaded, also when other code columns are named; with the code columns
// formatted as text, the saved round loads equal to the example.
TEST(LoadRoundTest, ARoundASpreadsheetSavedLoadsOnlyWithItsCodesAsText)
{
    TestDatabase database(QStringLiteral("loadround_sheet"));
    Db& db = database.db();
    const ScriptRun original = loadRound(database, kExampleRound);
    ASSERT_TRUE(original.finished) << "scripts/load-round did not end within its deadline";
    ASSERT_EQ(original.exitCode, 0) << qPrintable(original.output);
    const QStringList example = roundRows(db);

    // The CSV import names the columns by their place, one list for all the files of a call: each
    // place that holds a code column in some file of the example is text in every one.
    const QStringList codeColumns = {"funivcode", "fsubcode",     "fcountype", "fcategory", "faltcat",
                                     "fcollcode", "funivcollcode", "fmainsub",  "funivsubcode", "fquota",
                                     "fcatcode",  "freserve",     "fbankcode", "fdoccode",  "fdegree"};
    std::set<int> places;
    for (const QString& name : QDir(kExampleRound).entryList({QStringLiteral("*.csv")}, QDir::Files)) {
        QByteArray header = fileBytes(QDir(kExampleRound).filePath(name));
        header = header.left(header.indexOf('\n')).trimmed();
        if (header.startsWith("\xEF\xBB\xBF"))
            header.remove(0, 3);
        const QList<QByteArray> columns = header.split(',');
        for (int i = 0; i < columns.size(); ++i) {
            if (codeColumns.contains(QString::fromUtf8(columns.at(i)).toLower()))
                places.insert(i + 1);
        }
    }
    QStringList asText;
    for (const int place : places)
        asText.append(QStringLiteral("%1/2").arg(place));
    ASSERT_TRUE(places.count(5) && places.count(1)) << "the university code and the document code are text";

    QTemporaryDir profile;
    QTemporaryDir guessed;
    ASSERT_NO_FATAL_FAILURE(saveWithSpreadsheet(kExampleRound, guessed.path(), QStringLiteral("44,34,76,1"), profile.path()));
    database.truncateAll();
    const ScriptRun refused = loadRound(database, guessed.path());
    ASSERT_TRUE(refused.finished) << "scripts/load-round did not end within its deadline";
    EXPECT_NE(refused.exitCode, 0) << qPrintable(refused.output);
    for (const QString& part :
         {QStringLiteral("control.csv, line 2, column FUnivCode: the university code \"1\" is digits only"),
          QStringLiteral("masdoc.csv, line 2, column fdoccode: the code \"1\" has fewer digits than \"20\""),
          QStringLiteral("masdoc.csv, line 9, column fdoccode: the code \"8\" has fewer digits than \"20\""),
          QStringLiteral("format the code columns as text before saving"), QStringLiteral("nothing was loaded")})
        EXPECT_TRUE(refused.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(refused.output);
    EXPECT_EQ(rowCounts(db), kNoRows);

    // Naming other columns lets their codes through, never the university code.
    const std::vector<QStringList> others = {
        {"--any-width", "masdoc.fdoccode"},
        {"--any-width", "masbank.fbankcode", "--any-width", "college.funivcollcode,subject.fsubcode"}};
    for (const QStringList& options : others) {
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        const ScriptRun named = loadRound(database, guessed.path(), options);
        ASSERT_TRUE(named.finished) << "scripts/load-round did not end within its deadline";
        EXPECT_NE(named.exitCode, 0) << qPrintable(named.output);
        for (const QString& part :
             {QStringLiteral("control.csv, line 2, column FUnivCode: the university code \"1\" is digits only"),
              QStringLiteral("nothing was loaded")})
            EXPECT_TRUE(named.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(named.output);
        EXPECT_EQ(rowCounts(db), kNoRows);
    }

    QTemporaryDir saved;
    ASSERT_NO_FATAL_FAILURE(saveWithSpreadsheet(
        kExampleRound, saved.path(), QStringLiteral("44,34,76,1,") + asText.join(QLatin1Char('/')), profile.path()));
    const ScriptRun loaded = loadRound(database, saved.path());
    ASSERT_TRUE(loaded.finished) << "scripts/load-round did not end within its deadline";
    ASSERT_EQ(loaded.exitCode, 0) << qPrintable(loaded.output);
    EXPECT_EQ(roundRows(db), example);
}

// The guide a refusal points to is the one beside the command: the source tree's
// docs/round-files.md when the tree's script hands over to the built program, and where the
// package installed the program alone, the installed /usr/share/doc/counsel-office/round-files.md.
TEST(LoadRoundTest, ARefusalPointsToTheGuideBesideTheCommand)
{
    QTemporaryDir round;
    struct Case {
        const char* name;
        QString command;
        QString guide;
        QString notGuide;
    };
    const std::vector<Case> cases = {
        {"installed", QStringLiteral(COUNSEL_LOAD_ROUND), "(/usr/share/doc/counsel-office/round-files.md)",
         "docs/round-files.md)"},
        {"in the source tree", QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/load-round"),
         "(" COUNSEL_SOURCE_DIR "/docs/round-files.md)", "/usr/share/doc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("COUNSEL_GUIDE_DIR"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(c.command, {QStringLiteral("--any-width"), QStringLiteral("control.funivcode"), round.path()});
        const bool finished = process.waitForFinished(30000);
        if (!finished)
            process.kill();
        ASSERT_TRUE(finished);
        const QString output = QString::fromUtf8(process.readAll());
        EXPECT_EQ(process.exitCode(), 2) << qPrintable(output);
        EXPECT_TRUE(output.contains(c.guide)) << qPrintable(output);
        EXPECT_FALSE(output.contains(c.notGuide)) << qPrintable(output);
    }
}

} // namespace
} // namespace counsel
