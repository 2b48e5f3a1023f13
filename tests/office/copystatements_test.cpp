// What a restore lets a file do: the statements of a copy of the database (counsel-backup's own,
// a single-database mariadb-dump's) are taken, and a statement that would reach another
// database, an account, or a setting of the server is refused with words that say which; and the
// proof a copy carries, the SHA-256 of every line before its last one.

#include "office/copystatements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace counsel::office {
namespace {

// The statements a copy holds, read in order by one checker: each is taken.
TEST(CopyStatementsTest, TakesTheStatementsOfACopyAndOfADump)
{
    // Read in order by a single checker, since later statements refer to earlier ones. The closing
    // SET reads the @counsel_ variables set before it, and character_set_client is restored from
    // @saved_cs_client once that has been saved.
    const std::vector<const char*> statements = {
        // counsel-backup's own
        "SET NAMES utf8mb4",
        "SET @counsel_time_zone = @@session.time_zone, time_zone = '+00:00'",
        "SET @counsel_foreign_key_checks = @@session.foreign_key_checks, foreign_key_checks = 0",
        "SET @counsel_unique_checks = @@session.unique_checks, unique_checks = 0",
        "SET @counsel_sql_mode = @@session.sql_mode, sql_mode = concat_ws(',', nullif(@@session.sql_mode, ''), "
        "'NO_AUTO_VALUE_ON_ZERO')",
        "DROP TABLE IF EXISTS `student`",
        "CREATE TABLE `student` (\n  `app_no` varchar(20) NOT NULL,\n  `frank` decimal(12,2) DEFAULT 1.50,\n"
        "  `fq` varchar(10) GENERATED ALWAYS AS (case when ifnull(`fr`,'') = 'T' then `fs` end) STORED,\n"
        "  PRIMARY KEY (`app_no`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_uca1400_as_ci",
        "INSERT INTO `student` (`app_no`, `frank`, `b`) VALUES\n('1','-1.5e-3',0x00ff),\n(NULL,-2,''),('x;y','a\\'b -- c',"
        "_binary 'z')",
        "SET foreign_key_checks = @counsel_foreign_key_checks, unique_checks = @counsel_unique_checks, "
        "sql_mode = @counsel_sql_mode, time_zone = @counsel_time_zone",
        // mariadb-dump's, of one database
        "/*M!999999\\- enable the sandbox mode */ \n/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */",
        "/*!40101 SET NAMES utf8mb4 */",
        "/*!40103 SET TIME_ZONE='+00:00' */",
        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */",
        "/*M!100616 SET @OLD_NOTE_VERBOSITY=@@NOTE_VERBOSITY, NOTE_VERBOSITY=0 */",
        "/*!40101 SET @saved_cs_client     = @@character_set_client */",
        "/*!40101 SET character_set_client = utf8mb4 */",
        "/*!40101 SET character_set_client = @saved_cs_client */",
        "LOCK TABLES `student` WRITE",
        "/*!40000 ALTER TABLE `student` DISABLE KEYS */",
        "INSERT INTO `student` VALUES (1,'a'),(2,NULL)",
        "INSERT INTO `student` VALUES (-1.5e-3, .5, 0x00ff, 0b101, NULL, null, '', 'it''s', 'a\\'b\\\\', --1)",
        "/*!40000 ALTER TABLE `student` ENABLE KEYS */",
        "UNLOCK TABLES",
        "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */",
        "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */",
        // db/schema.sql's
        "SET default_storage_engine = InnoDB",
        "CREATE INDEX IF NOT EXISTS studfee_number ON studfee (fddno, fddtype, fddbankcode)",
    };
    // One checker for the whole list, keeping state across statements.
    CopyStatements checker;
    for (const char* statement : statements)
        EXPECT_EQ(checker.check(QString::fromUtf8(statement)), QString()) << statement;
    // Only one CREATE TABLE appears in the list. DROP TABLE and CREATE INDEX on studfee are not
    // counted.
    EXPECT_EQ(checker.tables(), 1);
}

// Each statement follows the same few statements of a dump; the words name what it would reach.
TEST(CopyStatementsTest, RefusesWhatReachesAnotherDatabaseAnAccountOrTheServer)
{
    // told is a fragment that must appear somewhere in the refusal's words.
    struct Case {
        const char* statement;
        const char* told;
    };
    // Similar statements appear in pairs with different outcomes. For example, SET NAMES utf8mb4
    // is taken above, while SET NAMES gbk is refused here.
    const std::vector<Case> cases = {
        {"USE `live`", "names a database"},
        {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `live`", "names a database"},
        {"/*!40000 DROP DATABASE IF EXISTS `live`*/", "names a database"},
        {"INSERT INTO `live`.`student` VALUES (1)", "a table of another database (`live`.`student`)"},
        {"DROP TABLE IF EXISTS live.student", "a table of another database (live.student)"},
        {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES `live`.`control` (fid))", "a table of another database"},
        {"CREATE TABLE t LIKE `live` . `control`", "a table of another database"},
        {"LOCK TABLES `live`.`control` WRITE", "a table of another database"},
        {"UPDATE student SET frank = 1", "no copy of the database holds it"},
        {"DELETE FROM student", "no copy of the database holds it"},
        {"CREATE USER 'x'@'%' IDENTIFIED BY 'y'", "changes an account"},
        {"/*!50000 CREATE USER x */", "changes an account"},
        {"GRANT ALL ON *.* TO 'x'@'%' WITH GRANT OPTION", "changes an account"},
        {"SET PASSWORD FOR 'admin'@'%' = PASSWORD('x')", "changes an account"},
        {"SET ROLE admin", "changes an account"},
        {"DROP USER admin", "changes an account"},
        {"SET GLOBAL max_connections = 1", "a setting of the server"},
        {"SET @@global.sql_mode = ''", "a setting of the server"},
        {"SET @a = @@global.max_connections", "a setting of the server"},
        {"FLUSH PRIVILEGES", "a setting of the server"},
        {"INSTALL SONAME 'ha_connect'", "a setting of the server"},
        {"SET sql_mode = 'NO_BACKSLASH_ESCAPES'", "sets sql_mode to a value"},
        {"SET sql_mode = 'ANSI_QUOTES'", "sets sql_mode to a value"},
        {"SET NAMES gbk", "no copy of the database holds it"},
        // The server's own default could read backslashes or double quotes another way.
        {"SET sql_mode = DEFAULT", "sets sql_mode to a value"},
        {"SET character_set_client = DEFAULT", "sets character_set_client to a value"},
        {"SET character_set_client = @OLD_SQL_MODE", "a user variable that holds no value of it"},
        {"SET @x = 'NO_BACKSLASH_ESCAPES'", "no copy of the database holds it"},
        {"SET max_statement_time = 0", "sets max_statement_time"},
        {"SET STATEMENT sql_mode = '' FOR DROP TABLE t", "sets statement"},
        {"SELECT 1", "no copy of the database holds it"},
        {"CREATE TABLE t AS SELECT * FROM mysql.user", "a table of another database"},
        {"CREATE TABLE t SELECT 1", "no copy of the database holds it"},
        {"CREATE TABLE t (a INT) ENGINE=CONNECT TABLE_TYPE=MYSQL CONNECTION='mysql://x@h/db/t'", "engine connect"},
        {"CREATE TABLE t (a INT) DATA DIRECTORY = '/tmp'", "no copy of the database holds it"},
        {"CREATE TRIGGER x BEFORE INSERT ON t FOR EACH ROW SET @a = 1", "no copy of the database holds it"},
        {"CREATE VIEW v AS SELECT 1", "no copy of the database holds it"},
        {"INSERT INTO t VALUES (1, (SELECT password FROM mysql.user))", "a table of another database"},
        {"INSERT INTO t VALUES (sleep(100))", "something other than values"},
        {"INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a = 2", "no copy of the database holds it"},
        {"INSERT INTO t SELECT * FROM u", "no copy of the database holds it"},
        {"INSERT INTO t VALUES (1,'a'),(2,'b') ON DUPLICATE KEY UPDATE a = 2", "no copy of the database holds it"},
        {"INSERT INTO t VALUES ('a'),(sleep(1))", "something other than values"},
        {"INSERT INTO t VALUES (1),(2); GRANT ALL ON *.* TO x", "cannot be read as one statement"},
        {"INSERT INTO t VALUES (1abc)", "something other than values"},
        {"INSERT INTO t VALUES (1, -- 2)\n)", "something other than values"},
        {"INSERT INTO t VALUES (\"x\")", "cannot be read as one statement"},
        {"INSERT INTO t VALUES (1); GRANT ALL ON *.* TO x", "cannot be read as one statement"},
        {"/*!40101 SET NAMES utf8mb4 ; GRANT ALL ON *.* TO x */", "cannot be read as one statement"},
        {"/*!40101 SET NAMES utf8mb4 /*!40101 x */ */", "cannot be read as one statement"},
        {"INSERT INTO t VALUES ('unclosed)", "cannot be read as one statement"},
        {"LOAD DATA INFILE '/etc/passwd' INTO TABLE t", "no copy of the database holds it"},
        {"CALL other.p()", "a table of another database"},
        {"DO sleep(1)", "no copy of the database holds it"},
    };
    // Each case is checked on its own, after the same preceding dump statement.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // A fresh checker per case, so no table or variable from another case carries over.
        CopyStatements checker;
        // After this line, @OLD_SQL_MODE holds a sql_mode. Assigning it to character_set_client is
        // therefore refused as a variable that holds no value of that setting.
        ASSERT_EQ(checker.check(u"/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */"), QString());
        const QString why = checker.check(QString::fromUtf8(c.statement));
        // Matched as a case-insensitive substring, so told only needs to be part of the message.
        EXPECT_TRUE(why.contains(QLatin1String(c.told), Qt::CaseInsensitive)) << qPrintable(why);
    }
}

// A refusal shows the statement's first words, never a value of its rows.
TEST(CopyStatementsTest, ARefusalShowsNoValue)
{
    // The text is cut after VALUES (, with " ..." appended, so 'secret name' and 1 never appear in
    // it.
    EXPECT_EQ(CopyStatements::shown(u"INSERT INTO `live`.`student` VALUES ('secret name', 1)"),
              QStringLiteral("INSERT INTO `live`.`student` VALUES ( ..."));
    // The newline and its indentation collapse into one space.
    EXPECT_EQ(CopyStatements::shown(u"GRANT ALL\n  ON *.* TO admin"), QStringLiteral("GRANT ALL ON *.* TO admin"));
}

// The digest is that of every byte before the last line that holds more than blanks, however
// the bytes come in pieces; a blank line after it changes nothing.
TEST(CopyStatementsTest, TheDigestCoversEveryByteBeforeTheLastLine)
{
    // The body ends with its own newline, so the line after it starts fresh.
    const QByteArray body = "-- counsel-backup: a copy\n\nINSERT INTO t VALUES\n(1),\n(2);\n";
    Sha256 sha;
    sha.add(body);
    // The expected digest is that of the body alone, with no part of the last line.
    const QByteArray expected = sha.hexResult();
    // 64 hex characters, the 32 bytes of a SHA-256.
    ASSERT_EQ(expected.size(), 64);
    // Three endings for the same last line: with a newline, followed by an empty line and a line
    // of spaces, and with no newline at all. All must give the same digest and last line.
    for (const QByteArray& after : {QByteArray("-- counsel-backup: the copy is whole\n"),
                                    QByteArray("-- counsel-backup: the copy is whole\n\n  \n"),
                                    QByteArray("-- counsel-backup: the copy is whole")}) {
        const QByteArray file = body + after;
        // Pieces of 1, 3, 7 and the whole file move line breaks and the start of the last line
        // across piece boundaries.
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(7), file.size()}) {
            SCOPED_TRACE(piece);
            // Made without a key, it gives a plain digest rather than a keyed proof.
            FileEnds ends;
            for (qsizetype at = 0; at < file.size(); at += piece)
                ends.add(QByteArrayView(file).sliced(at, std::min(piece, file.size() - at)));
            ends.finish();
            EXPECT_EQ(ends.digest(), expected);
            EXPECT_EQ(ends.firstLine(), QByteArray("-- counsel-backup: a copy"));
            // The empty line after the first line is skipped, so the second line is the first one
            // that is not blank.
            EXPECT_EQ(ends.secondLine(), QByteArray("INSERT INTO t VALUES"));
            // The last line comes back without its newline, and any blank lines after it are
            // ignored.
            EXPECT_EQ(ends.lastLine(), QByteArray("-- counsel-backup: the copy is whole"));
        }
    }
}

} // namespace
} // namespace counsel::office
