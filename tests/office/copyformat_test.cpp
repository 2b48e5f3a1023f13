// How a restore reads a copy: as rows of the schema's own tables and columns, each value read
// as the server would read it back, and every other statement, comment that runs, table, column
// or value refused by its line; and the proof of the office's key over every line before the last.

#include "office/copyformat.h"
#include "office/productsql.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace counsel::office {
namespace {

// Builds a ProductTables from two CREATE TABLE statements and a CREATE INDEX, each paired with a
// number. The test below expects only the two tables to be listed, so the index adds no table of
// its own.
const ProductTables& smallSchema()
{
    // A function-local static is built once, on the first call, with initialisation that the
    // language makes thread-safe. Every test then shares the same object through the returned
    // reference.
    static const ProductTables tables({
        {QStringLiteral("CREATE TABLE student (\n  app_no VARCHAR(20) NOT NULL,\n  frank INT NULL,\n"
                        "  fname VARCHAR(5) NULL,\n  fqueuesub VARCHAR(10) AS (CASE WHEN frank > 0 THEN app_no END) "
                        "PERSISTENT,\n  PRIMARY KEY (app_no),\n  KEY student_rank (frank)\n) DEFAULT CHARSET = utf8mb4"),
         1},
        {QStringLiteral("CREATE TABLE control (\n  fmessage VARCHAR(1000) NULL,\n  fcontrolid TINYINT UNSIGNED NOT "
                        "NULL DEFAULT 1 INVISIBLE,\n  PRIMARY KEY (fcontrolid)\n)"),
         9},
        {QStringLiteral("CREATE INDEX IF NOT EXISTS x ON student (fname)"), 20},
    });
    return tables;
}

// Pairs the reader's summary with every row the callback handed over, so a test can compare
// result.rows with the number of rows actually delivered.
struct Read {
    CopyReader::Result result;
    std::vector<std::vector<CopyValue>> rows;
};

// Feeds one statement to reader.read together with the number of its first line (1 unless given).
// The reader is taken by reference because it keeps state between calls, which the dump-definition
// check below depends on.
Read readOne(CopyReader& reader, const char* text, int line = 1)
{
    Read read;
    // The lambda captures read by reference and ignores its Result argument. This is sound only
    // because read() calls it synchronously, while read is still alive.
    read.result = reader.read({QString::fromUtf8(text), line},
                              [&](const CopyReader::Result&, const std::vector<CopyValue>& values) {
                                  read.rows.push_back(values);
                              });
    return read;
}

TEST(CopyFormatTest, TheSchemaNamesItsTablesAndWhichColumnsTakeValues)
{
    const ProductTables& tables = smallSchema();
    // The expected order is student then control. The CREATE INDEX on student adds no third entry.
    EXPECT_EQ(tables.tables(), (QStringList{QStringLiteral("student"), QStringLiteral("control")}));
    // The upper-case name is expected to find student, so the lookup must ignore case.
    const QList<ProductColumn>* student = tables.columns(u"STUDENT");
    ASSERT_NE(student, nullptr);
    // The expected columns are app_no, frank, fname and fqueuesub. The PRIMARY KEY and KEY lines
    // of the definition are not counted as columns.
    ASSERT_EQ(student->size(), 4);
    EXPECT_EQ(student->at(2).name, QStringLiteral("fname"));
    // The width 5 comes from fname's VARCHAR(5).
    EXPECT_EQ(student->at(2).width, 5);
    EXPECT_FALSE(student->at(2).generated);
    // fqueuesub, defined with AS (...) PERSISTENT, is the only column marked as generated.
    EXPECT_TRUE(student->at(3).generated);
    // The INVISIBLE fcontrolid is still listed, as control's second column.
    EXPECT_EQ(tables.columns(u"control")->at(1).name, QStringLiteral("fcontrolid"));

    // The release's own: every table the program makes, student's queue column computed.
    const ProductTables& release = ProductTables::release();
    // Only a lower bound is checked, so adding tables to the release schema keeps this passing.
    EXPECT_GE(release.tables().size(), 20);
    const QList<ProductColumn>* own = release.columns(u"student");
    ASSERT_NE(own, nullptr);
    // Exact name match. The computed column must be marked generated in the release schema too,
    // not just in smallSchema.
    const auto queue = std::find_if(own->cbegin(), own->cend(),
                                    [](const ProductColumn& c) { return c.name == QLatin1String("fqueuesub"); });
    ASSERT_NE(queue, own->cend());
    EXPECT_TRUE(queue->generated);
}

// Every value comes back as the bytes the server would store for it.
TEST(CopyFormatTest, RowsAreReadAsTheValuesTheServerWouldStore)
{
    // A fresh reader over the small schema, with no copy definition read yet.
    CopyReader reader(smallSchema());
    const Read read = readOne(reader,
                              "INSERT INTO `student` (`app_no`, `frank`, `fname`) VALUES\n"
                              "('a\\'b''c\\\\',-1.5e-3,NULL),\n"
                              "('\\0\\n\\r\\Z\\t\\b\\%\\_\\q',+7,''),\n"
                              "(x'414243',.5,0x4e),\n"
                              "('Ñandú',0,'🎓')",
                              10);
    // If the statement is not read as rows, the reason is printed so the failure explains itself.
    ASSERT_EQ(read.result.kind, CopyReader::Kind::Rows) << read.result.why.toStdString();
    EXPECT_EQ(read.result.table, QStringLiteral("student"));
    // result.rows counts the tuples: four here, matching the four rows the callback received.
    EXPECT_EQ(read.result.rows, 4);
    ASSERT_EQ(read.rows.size(), 4u);
    EXPECT_EQ(read.rows[0][0].bytes, QByteArray("a'b'c\\"));
    // Numbers are kept as their own text. -1.5e-3 is not converted or reformatted.
    EXPECT_EQ(read.rows[0][1].bytes, QByteArray("-1.5e-3"));
    EXPECT_TRUE(read.rows[0][2].null);
    // \0, \n, \r, \Z and \t become NUL, newline, CR, 0x1a and tab, and \b becomes backspace. \%
    // and \_ keep their backslash, and \q drops it to give q. That makes 11 bytes, so the length
    // is passed explicitly because of the leading NUL.
    EXPECT_EQ(read.rows[1][0].bytes, QByteArray("\0\n\r\x1a\t\b\\%\\_q", 11));
    EXPECT_FALSE(read.rows[1][2].null);
    // An empty quoted string is not NULL; null is reserved for the NULL keyword.
    EXPECT_TRUE(read.rows[1][2].bytes.isEmpty());
    // Hex literal x'414243' decodes to the bytes ABC.
    EXPECT_EQ(read.rows[2][0].bytes, QByteArray("ABC"));
    // The 0x4e form is decoded the same way, giving N.
    EXPECT_EQ(read.rows[2][2].bytes, QByteArray("N"));
    // Non-ASCII text comes back as its UTF-8 bytes.
    EXPECT_EQ(read.rows[3][0].bytes, QStringLiteral("Ñandú").toUtf8());

    // Rows that name no column take the columns of the copy's own definition before them, less
    // the computed and invisible ones; the definition itself is never more than that.
    EXPECT_EQ(readOne(reader, "CREATE TABLE `student` (\n  `app_no` varchar(10) NOT NULL,\n  `frank` int(11) DEFAULT "
                              "NULL,\n  `fqueuesub` varchar(10) GENERATED ALWAYS AS (case when `frank` > 0 then "
                              "`app_no` end) STORED,\n  `fname` varchar(5) DEFAULT 'a,b)',\n  PRIMARY KEY (`app_no`)\n) "
                              "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4")
                  .result.kind,
              CopyReader::Kind::Skipped);
    // The dump's definition above lists app_no, frank, fqueuesub and fname. Its DEFAULT 'a,b)'
    // must not be split on the comma or the parenthesis inside the quotes. Dropping the generated
    // fqueuesub leaves three columns, so of the four values '1',2,'1','x', the third one ('1', for
    // fqueuesub) is discarded.
    const Read dumped = readOne(reader, "INSERT INTO `student` VALUES ('1',2,'1','x'),('2',NULL,NULL,NULL)");
    ASSERT_EQ(dumped.result.kind, CopyReader::Kind::Rows) << dumped.result.why.toStdString();
    // The columns follow the definition's order minus the computed one, not smallSchema's order.
    EXPECT_EQ(dumped.result.columns,
              (QStringList{QStringLiteral("app_no"), QStringLiteral("frank"), QStringLiteral("fname")}));
    ASSERT_EQ(dumped.rows.size(), 2u);
    // 'x' is the fourth value in the statement. It lands at index 2 because fqueuesub's value was
    // dropped.
    EXPECT_EQ(dumped.rows[0][2].bytes, QByteArray("x"));

    // The lines an earlier copy or a dump holds around its rows are passed over.
    for (const char* line : {"SET NAMES utf8mb4", "/*!40101 SET NAMES utf8mb4 */", "LOCK TABLES `student` WRITE",
                             "/*!40000 ALTER TABLE `student` DISABLE KEYS */", "UNLOCK TABLES",
                             "DROP TABLE IF EXISTS `control`",
                             "/*M!999999\\- enable the sandbox mode */ \n/*!40103 SET TIME_ZONE='+00:00' */"})
        EXPECT_EQ(readOne(reader, line).result.kind, CopyReader::Kind::Skipped) << line;
}

// What an attacker writes into a copy: none of it is read as rows, each refused at its line.
TEST(CopyFormatTest, AnythingButRowsOfTheSchemaIsRefusedByLine)
{
    // The line field is where the refusal must be reported: the line holding the offending part,
    // counted from 1.
    struct Case {
        const char* name;
        const char* text;
        int line;
    };
    const std::vector<Case> cases = {
        {"versioned comment hiding an account",
         "/*!50700 CREATE TABLE h1 (a int) ' */ CREATE USER evil@'%' IDENTIFIED BY 'pw' /* ' */", 1},
        {"grant", "GRANT ALL ON *.* TO evil@'%' WITH GRANT OPTION", 1},
        {"drop of another database", "DROP DATABASE otherdb", 1},
        {"global setting", "SET GLOBAL max_connections = 1", 1},
        {"a setting the copy never sets", "SET NAMES latin1", 1},
        {"update of the users", "UPDATE masuser SET fpasswd = NULL", 1},
        {"rows of another database", "INSERT INTO otherdb.student (app_no) VALUES ('1')", 1},
        {"rows of a table named by digits", "INSERT INTO otherdb.5t VALUES (1)", 1},
        {"a table the schema lacks", "INSERT INTO `awkward` (`k`) VALUES (1)", 1},
        {"a column the schema lacks", "INSERT INTO `student` (`app_no`, `evil`) VALUES ('1', 2)", 1},
        {"a value for a computed column", "INSERT INTO `student` (`fqueuesub`) VALUES ('1')", 1},
        {"a column named twice", "INSERT INTO `student` (`app_no`, `APP_NO`) VALUES ('1', '2')", 1},
        {"a function for a value", "INSERT INTO `student` (`app_no`) VALUES\n(load_file('/etc/hostname'))", 2},
        {"a select for rows", "INSERT INTO `student` (`app_no`) SELECT user FROM mysql.user", 1},
        {"an expression", "INSERT INTO `student` (`app_no`, `frank`) VALUES ('1', 1+1)", 1},
        {"a user variable", "INSERT INTO `student` (`app_no`) VALUES (@x)", 1},
        {"a comment in a row", "INSERT INTO `student` (`app_no`) VALUES ('1' /*!50700 , 2 */)", 1},
        {"a second statement after the rows", "INSERT INTO `student` (`app_no`) VALUES ('1'); DROP TABLE control", 1},
        {"rows with too few values", "INSERT INTO `student` (`app_no`, `frank`) VALUES ('1')", 1},
        {"rows with too many values", "INSERT INTO `student` (`app_no`) VALUES ('1', 2)", 1},
        {"a text wider than its column", "INSERT INTO `student` (`fname`) VALUES\n('abc'),\n('abcdef')", 3},
        {"a table made from a select", "CREATE TABLE t AS VALUES (load_file('/etc/hostname'))", 1},
        {"a definition of another database's table", "CREATE TABLE otherdb.`1t` (a int)", 1},
        {"a replaced table", "CREATE OR REPLACE TABLE `student` (a int)", 1},
        {"an index", "CREATE INDEX i ON otherdb.5t (a)", 1},
        {"a trigger", "CREATE TRIGGER t BEFORE INSERT ON student FOR EACH ROW SET NEW.frank = 1", 1},
        {"an event", "CREATE EVENT e ON SCHEDULE EVERY 1 MINUTE DO DELETE FROM seatallot", 1},
        {"a view", "CREATE VIEW v AS SELECT * FROM masuser", 1},
        {"an outfile", "SELECT fpasswd FROM masuser INTO OUTFILE '/tmp/x'", 1},
        {"a lock of another table", "LOCK TABLES mysql.user WRITE", 1},
        {"a dump's setting changed", "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='ANSI_QUOTES' */", 1},
    };
    // Each case gets its own reader, so no definition or state left by an earlier case changes the
    // outcome.
    for (const Case& c : cases) {
        CopyReader reader(smallSchema());
        const Read read = readOne(reader, c.text);
        EXPECT_EQ(read.result.kind, CopyReader::Kind::Refused) << c.name;
        // readOne's default starting line of 1 is what makes these line numbers absolute.
        EXPECT_EQ(read.result.line, c.line) << c.name;
        // Every refusal must carry a reason, not just the Refused kind.
        EXPECT_FALSE(read.result.why.isEmpty()) << c.name;
        // A refusal never repeats a row's values.
        EXPECT_FALSE(read.result.why.contains(QLatin1String("abcdef"))) << c.name;
    }
}

// Points the key file into a temporary folder through COUNSEL_BACKUP_KEY. It then checks that the
// key is made once with owner-only read, that a proof built from it is read back the same however
// the bytes arrive, and that read() refuses a key readable by others.
TEST(CopyFormatTest, TheProofCoversEveryByteBeforeTheLastLineUnderTheOfficesKey)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The path goes into an office subfolder that does not yet exist. made is expected to be true
    // afterwards, so readOrMake must create the key there.
    qputenv("COUNSEL_BACKUP_KEY", folder.filePath(QStringLiteral("office/backup.key")).toUtf8());
    bool made = false;
    const OfficeKey key = OfficeKey::readOrMake(made);
    EXPECT_TRUE(made);
    // Neither group nor others may have read permission on the newly made key.
    EXPECT_EQ(QFileInfo(OfficeKey::path()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // A second call finds the file and reads it instead of making a new one; the same id confirms
    // it is the same key.
    const OfficeKey again = OfficeKey::readOrMake(made);
    EXPECT_FALSE(made);
    EXPECT_EQ(again.id(), key.id());

    // Two lines are then appended after this body: the proof line that closes the copy.
    const QByteArray body = "-- counsel-backup: a copy\n\nINSERT INTO `t` (`a`) VALUES\n(1),\n(2);\n\n";
    CopyMac mac(key);
    mac.add(body);
    // The proof is the hex MAC over exactly the body's bytes, appended as the file's last line.
    const QByteArray copy = body + copyProofLine(key, mac.hexResult());
    // Fed in pieces of every size, the ends and the proof come out the same.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), copy.size()}) {
        // Given the key, FileEnds can compute the proof itself while the bytes stream in.
        FileEnds ends(&key);
        // Piece sizes 1, 7 and the whole file make line breaks fall at different places relative
        // to piece boundaries.
        for (qsizetype at = 0; at < copy.size(); at += piece)
            ends.add(QByteArrayView(copy).sliced(at, std::min(piece, copy.size() - at)));
        ends.finish();
        EXPECT_EQ(ends.firstLine(), QByteArray("-- counsel-backup: a copy"));
        EXPECT_TRUE(ends.lastLine().startsWith(kCopyProofLine));
        // The proof FileEnds computed over everything before the last line must match the one
        // written at that line's end.
        EXPECT_TRUE(ends.lastLine().endsWith(ends.proof()));
    }
    // Another key gives another proof of the same bytes.
    ASSERT_TRUE(QFile::remove(OfficeKey::path()));
    // With the old file removed, the same path receives a newly made key.
    const OfficeKey other = OfficeKey::readOrMake(made);
    CopyMac otherMac(other);
    otherMac.add(body);
    CopyMac sameMac(key);
    sameMac.add(body);
    // The same body under a different key gives a different MAC, so the proof depends on the key
    // and not only on the bytes.
    EXPECT_NE(otherMac.hexResult(), sameMac.hexResult());

    // A key others can read is no key of the office's.
    ASSERT_TRUE(QFile::setPermissions(OfficeKey::path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QString why;
    // read() refuses a key file with the ReadOther bit set, and fills why.
    EXPECT_FALSE(OfficeKey::read(why));
    // The message must tell the user the command that fixes the permissions.
    EXPECT_TRUE(why.contains(QLatin1String("chmod 600"))) << why.toStdString();
    // The temporary folder is removed when the test ends, so the variable is cleared to stop later
    // tests in the same process from using that path.
    qunsetenv("COUNSEL_BACKUP_KEY");
}

} // namespace
} // namespace counsel::office
