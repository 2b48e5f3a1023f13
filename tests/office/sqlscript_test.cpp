// The statements of the office's SQL files (the schema, the upgrade, a backup copy) as the
// restore and the upgrade send them: split where the mariadb client splits them, never inside
// a quoted text or a comment, each with the line it starts on.

#include "office/productsql.h"
#include "office/sqlscript.h"
#include "office/upgradesteps.h"

#include "support/waituntil.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace counsel::office {
namespace {

std::vector<SqlStatement> statementsOf(SqlScriptReader& reader)
{
    std::vector<SqlStatement> statements;
    while (std::optional<SqlStatement> statement = reader.next())
        statements.push_back(*statement);
    return statements;
}

std::vector<SqlStatement> statementsOf(const QString& path)
{
    SqlScriptReader reader(path);
    return statementsOf(reader);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Runs `work` on a thread of its own; whether it ended within `bound`. A thread that did not end
// is left behind (the test has failed then) with what `work` holds.
bool endsWithin(std::function<void()> work, std::chrono::milliseconds bound = std::chrono::seconds(20))
{
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), ended] {
        work();
        *ended = true;
    });
    const bool inTime = test::waitUntil([&] { return ended->load(); }, bound);
    if (inTime)
        thread.join();
    else
        thread.detach();
    return inTime;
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
    // The same statements from a plain file, a compressed one and the bytes in memory.
    enum class Source { Plain, Compressed, Memory };
    for (const Case& c : cases) {
        for (const Source source : {Source::Plain, Source::Compressed, Source::Memory}) {
            SCOPED_TRACE(int(source));
            QTemporaryDir folder;
            std::vector<SqlStatement> got;
            if (source == Source::Memory) {
                SqlScriptReader reader(QStringLiteral("script.sql"), c.script);
                got = statementsOf(reader);
            } else {
                got = statementsOf(written(folder, c.script, source == Source::Compressed));
            }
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
        for (const bool inMemory : {false, true}) {
            QTemporaryDir folder;
            const QString path = inMemory ? QStringLiteral("db/upgrade.sql") : written(folder, script);
            std::unique_ptr<SqlScriptReader> reader = inMemory ? std::make_unique<SqlScriptReader>(path, script)
                                                               : std::make_unique<SqlScriptReader>(path);
            ASSERT_TRUE(reader->next().has_value());
            try {
                reader->next();
                ADD_FAILURE() << "a file cut short was read whole: " << script.constData();
            } catch (const SqlScriptError& error) {
                EXPECT_EQ(error.line(), 2);
                EXPECT_TRUE(error.message().startsWith(path + QStringLiteral(", line 2: ")))
                    << qPrintable(error.message());
            }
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

// The office's programs run the schema and the upgrade they were built with: the very bytes of
// the tree's files, split into the same statements at the same lines.
TEST(SqlScriptTest, TheProgramsCarryTheTreesSchemaAndUpgradeByteForByte)
{
    const QString schemaPath = QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql");
    const QString upgradePath = QStringLiteral(COUNSEL_SOURCE_DIR "/db/upgrade.sql");
    const QByteArray schema = fileBytes(schemaPath);
    const QByteArray upgrade = fileBytes(upgradePath);
    ASSERT_FALSE(schema.isEmpty());
    ASSERT_FALSE(upgrade.isEmpty());
    EXPECT_TRUE(releaseSchemaSql() == schema) << "the program's db/schema.sql is not the tree's";
    EXPECT_TRUE(releaseUpgradeSql() == upgrade) << "the program's db/upgrade.sql is not the tree's";

    const std::vector<SqlStatement> fromFile = statementsOf(schemaPath);
    const std::vector<SqlStatement> built = releaseSchemaStatements();
    ASSERT_EQ(built.size(), fromFile.size());
    for (size_t i = 0; i < built.size(); ++i) {
        EXPECT_EQ(built[i].text, fromFile[i].text);
        EXPECT_EQ(built[i].line, fromFile[i].line);
    }

    const std::vector<SqlStatement> upgradeFromFile = statementsOf(upgradePath);
    const std::vector<UpgradeStep> steps = readUpgradeSteps();
    ASSERT_EQ(steps.size(), upgradeFromFile.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].text, upgradeFromFile[i].text);
        EXPECT_EQ(steps[i].line, upgradeFromFile[i].line);
    }
}

// A copy as the restore reads it: a few thousand statements, compressed. What zlib finds wrong
// with the compression ends the statements read before it with the copy's words, through the
// reader and through the feed alike; and every byte read reaches the feed's observer.
TEST(SqlScriptTest, ACompressedCopyCutShortOrDamagedEndsItsStatementsSayingSo)
{
    constexpr int kStatements = 20000;
    QByteArray script;
    for (int i = 0; i < kStatements; ++i)
        script += "insert into t values (" + QByteArray::number(i) + ", '" + QByteArray::number(i * 7919, 36) + "');\n";
    QTemporaryDir folder;
    const QByteArray compressed = fileBytes(written(folder, script, true));
    ASSERT_GT(compressed.size(), 64);

    // What zlib uncompressed in the read that found the fault is lost with it: a damaged copy
    // gives a part of its statements, the first ones.
    struct Case {
        const char* name;
        QByteArray bytes;
        // Empty for a copy read whole.
        const char* words;
    };
    QByteArray wrongSum = compressed;
    // The last eight bytes hold the sum of the uncompressed bytes and their count.
    wrongSum[wrongSum.size() - 8] = char(wrongSum.at(wrongSum.size() - 8) ^ 0x5a);
    const std::vector<Case> cases = {
        {"whole", compressed, ""},
        {"its check sum damaged", wrongSum, "incorrect data check): a copy cut short or damaged"},
        {"cut at half", compressed.left(compressed.size() / 2),
         "cannot be read (its compression ends early): a copy cut short or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QStringLiteral("copy.sql.gz"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.bytes);
        }
        for (const bool feed : {false, true}) {
            SCOPED_TRACE(feed ? "feed" : "reader");
            std::vector<SqlStatement> statements;
            QByteArray observed;
            std::optional<SqlScriptError> fault;
            try {
                if (feed) {
                    StatementFeed statementFeed(
                        path, [](const SqlStatement& statement) { return statement.text.toUtf8().right(4); },
                        [&](QByteArrayView bytes) { observed.append(bytes.data(), bytes.size()); });
                    while (const std::optional<StatementFeed::Item> item = statementFeed.next()) {
                        EXPECT_EQ(item->prepared, item->statement.text.toUtf8().right(4));
                        statements.push_back(item->statement);
                    }
                } else {
                    SqlScriptReader reader(path);
                    statements = statementsOf(reader);
                }
            } catch (const SqlScriptError& error) {
                fault = error;
            }
            if (*c.words) {
                ASSERT_TRUE(fault.has_value()) << "a damaged copy was read as whole";
                EXPECT_TRUE(fault->message().startsWith(path)) << qPrintable(fault->message());
                EXPECT_TRUE(fault->message().endsWith(QLatin1String(c.words))) << qPrintable(fault->message());
            } else {
                EXPECT_FALSE(fault.has_value()) << qPrintable(fault->message());
            }
            if (*c.words) {
                EXPECT_LT(int(statements.size()), kStatements);
            } else {
                EXPECT_EQ(int(statements.size()), kStatements);
            }
            for (size_t i = 0; i < statements.size(); ++i) {
                ASSERT_EQ(statements[i].line, int(i) + 1);
                ASSERT_TRUE(statements[i].text.startsWith(QStringLiteral("insert into t values (%1, ").arg(i)))
                    << qPrintable(statements[i].text);
            }
            if (feed && !fault) {
                EXPECT_TRUE(observed == script) << "the observer saw " << observed.size() << " bytes of " << script.size();
            }
        }
    }
}

// A reader or a feed let go after its first statement, while its threads are held at their full
// queues by a copy far longer than they read ahead, ends at once.
TEST(SqlScriptTest, AReaderOrAFeedLetGoEarlyEndsAtOnce)
{
    QByteArray script;
    for (int i = 0; i < 200000; ++i)
        script += "insert into t values (" + QByteArray::number(i) + ", 'a value long enough to fill pieces');\n";
    QTemporaryDir folder;
    const QString path = written(folder, script, true);
    for (const bool feed : {false, true}) {
        SCOPED_TRACE(feed ? "feed" : "reader");
        const bool ended = endsWithin([path, feed] {
            if (feed) {
                StatementFeed statementFeed(path, {});
                statementFeed.next();
                // Time for both of its threads to fill their queues and wait.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            } else {
                SqlScriptReader reader(path);
                reader.next();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        EXPECT_TRUE(ended) << "it did not end within its deadline";
    }
}

} // namespace
} // namespace counsel::office
