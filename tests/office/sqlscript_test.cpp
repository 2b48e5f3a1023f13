// The statements of the office's SQL files (the schema, the upgrade, a backup copy) as the
// restore and the upgrade send them: split where the mariadb client splits them, never inside
// a quoted text or a comment, each with the line it starts on.

#include "office/sqlscript.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <vector>

namespace counsel::office {
namespace {

std::vector<SqlStatement> statementsOf(const QString& path)
{
    SqlScriptReader reader(path);
    std::vector<SqlStatement> statements;
    while (std::optional<SqlStatement> statement = reader.next())
        statements.push_back(*statement);
    return statements;
}

QString written(const QTemporaryDir& folder, const QByteArray& text, bool compressed = false)
{
    const QString path = folder.filePath(compressed ? QStringLiteral("script.sql.gz") : QStringLiteral("script.sql"));
    if (compressed) {
        gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb");
        gzwrite(gz, text.constData(), unsigned(text.size()));
        gzclose(gz);
    } else {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    return path;
}

TEST(SqlScriptTest, SplitsOnlyOutsideQuotesAndCommentsWithTheLineEachStartsOn)
{
    struct Case {
        const char* name;
        QByteArray script;
        std::vector<std::pair<QString, int>> statements;
    };
    const std::vector<Case> cases = {
        {"plain", "select 1;\nselect 2;\n", {{"select 1", 1}, {"select 2", 2}}},
        {"semicolons in texts and names",
         "insert into t values ('a;b', \"c;d\", 'it''s;', 'esc\\';x', 'back\\\\;y');\nselect `odd;name` from t;",
         {{"insert into t values ('a;b', \"c;d\", 'it''s;', 'esc\\';x', 'back\\\\;y')", 1}, {"select `odd;name` from t", 2}}},
        {"comments dropped, a versioned one kept",
         "-- a comment; with a semicolon\n# another;\n/* plain; */\n/*!40101 SET NAMES utf8mb4 */;\n\n\nselect 1; -- after\n",
         {{"/* plain; */\n/*!40101 SET NAMES utf8mb4 */", 4}, {"select 1", 7}}},
        {"a statement over lines", "\n\nCREATE TABLE t (\n  a INT\n);\n", {{"CREATE TABLE t (\n  a INT\n)", 3}}},
        {"delimiter lines", "DELIMITER ;;\nCREATE TRIGGER x BEFORE INSERT ON t FOR EACH ROW BEGIN SET @a = 1; END ;;\nDELIMITER ;\nDROP TABLE t;\n",
         {{"CREATE TRIGGER x BEFORE INSERT ON t FOR EACH ROW BEGIN SET @a = 1; END", 2}, {"DROP TABLE t", 4}}},
        {"minus minus is no comment", "select 1--1;\n", {{"select 1--1", 1}}},
        {"nothing but comments", "-- only\n/* this */;\n", {}},
        {"no delimiter at the end", "select 1", {{"select 1", 1}}},
    };
    for (const Case& c : cases) {
        for (const bool compressed : {false, true}) {
            QTemporaryDir folder;
            const std::vector<SqlStatement> got = statementsOf(written(folder, c.script, compressed));
            ASSERT_EQ(got.size(), c.statements.size()) << c.name;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].text, c.statements[i].first) << c.name;
                EXPECT_EQ(got[i].line, c.statements[i].second) << c.name;
            }
        }
    }
}

TEST(SqlScriptTest, AFileCutShortIsRefusedWithTheLineItWasCutAt)
{
    for (const QByteArray& script : {QByteArray("select 1;\ninsert into t values ('never closed);\n"),
                                     QByteArray("select 1;\n/* never closed;\n")}) {
        QTemporaryDir folder;
        SqlScriptReader reader(written(folder, script));
        ASSERT_TRUE(reader.next().has_value());
        try {
            reader.next();
            ADD_FAILURE() << "a file cut short was read whole: " << script.constData();
        } catch (const SqlScriptError& error) {
            EXPECT_EQ(error.line(), 2);
        }
    }
}

TEST(SqlScriptTest, TheSchemaAndTheUpgradeSplitIntoTheirStatements)
{
    // Every CREATE and ALTER of the files starts a statement of its own.
    for (const char* name : {"schema.sql", "upgrade.sql"}) {
        const QString path = QStringLiteral(COUNSEL_SOURCE_DIR "/db/") + QLatin1String(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        int starts = 0;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (line.startsWith("CREATE ") || line.startsWith("ALTER ") || line.startsWith("INSERT ")
                || line.startsWith("UPDATE ") || line.startsWith("SET ") || line.startsWith("ANALYZE "))
                ++starts;
        }
        const std::vector<SqlStatement> statements = statementsOf(path);
        EXPECT_EQ(int(statements.size()), starts) << name;
        for (const SqlStatement& statement : statements)
            EXPECT_FALSE(statement.text.trimmed().endsWith(QLatin1Char(';'))) << name << ": " << statement.text.toStdString();
    }
}

} // namespace
} // namespace counsel::office
