/*
 * Creates, resets and drops the per-suite test databases, and gives tests helpers to use against
 * them. The settings functions derive a connection from environment variables with fixed defaults,
 * and the insert*Environment functions hand those same settings to child processes. TestDatabase
 * creates a uniquely named database, runs the schema script and keeps a copy of the rows the
 * schema inserts, so truncateAll can put them back. DatabaseSuite keeps one TestDatabase per suite
 * behind a static pointer, set in SetUpTestSuite and deleted in TearDownTestSuite.
 * TerminalSuite::SetUp resets the tables before each test and then opens a separate connection for
 * the forms. The seeding helpers turn named columns into insert statements with bound values.
 */
#include "support/testdatabase.h"


#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace counsel::test {

ConnectionSettings testServerSettings(const QString& database)
{
    ConnectionSettings s;
    s.server = QStringLiteral("127.0.0.1");
    // qEnvironmentVariableIntValue gives 0 for an unset or non-numeric variable, so 0 selects the
    // default port; port 0 itself cannot be chosen through the variable.
    s.port = qEnvironmentVariableIntValue("COUNSEL_TEST_DB_PORT");
    if (s.port == 0)
        s.port = 3407;
    s.user = qEnvironmentVariable("COUNSEL_DB_USER", QStringLiteral("admin"));
    s.password = qEnvironmentVariable("COUNSEL_DB_PASSWORD", QStringLiteral("Tervoxal#5928"));
    s.database = database;
    s.tls = DbTls::VerifyCa;
    // The path follows COUNSEL_TEST_DB_DIR; with the variable unset it becomes the relative
    // "/tls/ca.pem".
    s.ca = testServerAuthority();
    s.connectTimeoutSeconds = 5;
    s.readTimeoutSeconds = 60;
    s.writeTimeoutSeconds = 60;
    return s;
}

QString testServerAuthority()
{
    return qEnvironmentVariable("COUNSEL_TEST_DB_DIR") + QStringLiteral("/tls/ca.pem");
}

void insertTlsEnvironment(QProcessEnvironment& env, const ConnectionSettings& settings)
{
    env.insert(QStringLiteral("COUNSEL_DB_TLS"), tlsName(settings.tls));
    env.insert(QStringLiteral("COUNSEL_DB_CA"), settings.ca);
}

void insertServerEnvironment(QProcessEnvironment& env, const ConnectionSettings& settings)
{
    env.insert(QStringLiteral("COUNSEL_DB_SERVER"), settings.server);
    env.insert(QStringLiteral("COUNSEL_DB_PORT"), QString::number(settings.port));
    env.insert(QStringLiteral("COUNSEL_DB_NAME"), settings.database);
    env.insert(QStringLiteral("COUNSEL_DB_USER"), settings.user);
    env.insert(QStringLiteral("COUNSEL_DB_PASSWORD"), settings.password);
    insertTlsEnvironment(env, settings);
}

QString testClusterNode(int node)
{
    int first = qEnvironmentVariableIntValue("COUNSEL_TEST_CLUSTER_PORT");
    if (first == 0)
        first = 3417;
    return QStringLiteral("127.0.0.1:%1").arg(first + node - 1);
}

ConnectionSettings testClusterSettings(const QString& database, const QString& servers)
{
    ConnectionSettings s = testServerSettings(database);
    // Only an empty string falls back to node 1; any other text is passed on as the server list
    // unchanged.
    s.server = servers.isEmpty() ? testClusterNode(1) : servers;
    // The nodes take TLS clients only, with an authority of the cluster's own (scripts/cluster).
    s.ca = qEnvironmentVariable("COUNSEL_TEST_CLUSTER_DIR") + QStringLiteral("/tls/ca.pem");
    return s;
}

bool runTestCluster(const QStringList& arguments)
{
    QProcess cluster;
    cluster.setProcessChannelMode(QProcess::ForwardedChannels);
    // The cluster directory is appended after the caller's arguments, as the script's last
    // argument; the result is true only for a normal exit with code 0 within 240 seconds.
    cluster.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/cluster"),
                  QStringList(arguments) << qEnvironmentVariable("COUNSEL_TEST_CLUSTER_DIR"));
    // A node's recovery pass and catching up take seconds; a hung script fails the test.
    return cluster.waitForFinished(240000) && cluster.exitStatus() == QProcess::NormalExit && cluster.exitCode() == 0;
}

namespace {

// Inserts one row of `columns`, each replaced by the column of `extra` of the same name and
// followed by the rest of `extra`. The names are the tests' own; every value is bound.
void insertSeedRow(Db& db, const QString& table, SeedColumns columns, const SeedColumns& extra)
{
    // Extra is applied first, so a name already in columns keeps its position and takes the new
    // value, and new names are appended in order: columns {a, b} with extra {b=5, c=6} inserts a,
    // b=5, c=6.
    for (const auto& [name, value] : extra)
        setColumn(columns, name, value);
    QStringList names;
    QStringList marks;
    QVariantList values;
    for (const auto& [name, value] : columns) {
        names << name;
        marks << QStringLiteral("?");
        values << value;
    }
    // Table and column names go into the SQL text as they are; only the values are bound, through
    // one "?" per column.
    db.exec(QStringLiteral("insert into %1(%2) values (%3)").arg(table, names.join(QStringLiteral(", ")),
                                                               marks.join(QStringLiteral(", "))),
            values);
}

} // namespace

void setColumn(SeedColumns& columns, const QString& name, const QVariant& value)
{
    // The first column with that name is updated; this only adds names not present, so it never
    // creates a duplicate.
    const auto same = std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.first == name; });
    if (same != columns.end())
        same->second = value;
    else
        columns.emplace_back(name, value);
}

QVariant serverNow(Db& db)
{
    return db.queryOne(QStringLiteral("select now()")).at(0);
}

void seedCandidate(Db& db, const CandidateSeed& seed)
{
    // Loaded leaves fregister and fverify as empty QVariants, Registered flags only fregister, and
    // Verified flags both; any stage past Loaded also writes a seatallot record.
    const bool registered = seed.stage != Stage::Loaded;
    const bool verified = seed.stage == Stage::Verified;
    const QVariant flagged = QStringLiteral("T");
    const QVariant none;
    insertSeedRow(db, QStringLiteral("student"),
                  {{QStringLiteral("app_no"), seed.appNo},
                   {QStringLiteral("fexamregno"), seed.testId},
                   {QStringLiteral("frank"), seed.rank},
                   {QStringLiteral("fsubcode"), seed.programme},
                   {QStringLiteral("fcatcode"), seed.category},
                   {QStringLiteral("fname"), QStringLiteral("LOADED NAME")},
                   {QStringLiteral("ffatname"), QStringLiteral("LOADED FATHER")},
                   {QStringLiteral("fgender"), seed.gender},
                   {QStringLiteral("fdob"), QStringLiteral("2005-03-12")},
                   {QStringLiteral("fregister"), registered ? flagged : none},
                   {QStringLiteral("fverify"), verified ? flagged : none}},
                  seed.student);
    if (registered)
        seedRecord(db, seed);
}

void seedRecord(Db& db, const CandidateSeed& seed)
{
    const bool verified = seed.stage == Stage::Verified;
    const QVariant none;
    // One server timestamp serves both fregdate and fverifydate, so a verified record carries
    // equal registration and verification stamps.
    const QVariant now = serverNow(db);
    insertSeedRow(db, QStringLiteral("seatallot"),
                  {{QStringLiteral("fappno"), seed.appNo},
                   {QStringLiteral("fexamregno"), seed.testId},
                   {QStringLiteral("frank"), seed.rank},
                   {QStringLiteral("fmainsub"), seed.programme},
                   {QStringLiteral("fcountype"), seed.counType},
                   {QStringLiteral("fregdate"), now},
                   {QStringLiteral("fregplace"), seed.place},
                   {QStringLiteral("freguser"), QStringLiteral("REG")},
                   {QStringLiteral("fregterm"), QStringLiteral("T1")},
                   {QStringLiteral("fverifydate"), verified ? now : none},
                   {QStringLiteral("fverifyuser"), verified ? QVariant(QStringLiteral("VER")) : none},
                   {QStringLiteral("fverifyterm"), verified ? QVariant(QStringLiteral("T2")) : none}},
                  seed.record);
}

bool waitForSessionsRunning(Db& db, const QString& statement, int sessions)
{
    // 3000 polls with a 10 ms sleep each give up after roughly 30 seconds, plus the time the
    // queries take.
    constexpr int kPolls = 3000;
    for (int poll = 0; poll < kPolls; ++poll) {
        // The caller's own session is excluded through connection_id(), and the match is a LIKE
        // prefix, so any '%' or '_' inside statement acts as a wildcard.
        const int running = db.queryOne(QStringLiteral("select count(*) from information_schema.processlist"
                                                       " where db = database() and id <> connection_id()"
                                                       " and info like ?"),
                                        {statement + QLatin1Char('%')})
                                .at(0)
                                .toInt();
        if (running >= sessions)
            return true;
        QThread::msleep(10);
    }
    return false;
}

void runSqlScript(Db& db, const QString& script)
{
    QStringList lines;
    // Only whole lines whose trimmed text starts with "--" are dropped; a comment that follows
    // code on the same line stays in the statement.
    for (const QString& line : script.split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QLatin1String("--")))
            lines.append(line);
    }
    // A statement ends where ';' closes a line, ignoring trailing whitespace; a ';' in the middle
    // of a line does not split it.
    static const QRegularExpression endOfStatement(QStringLiteral(";\\s*$"),
                                                   QRegularExpression::MultilineOption);
    for (const QString& statement : lines.join(QLatin1Char('\n')).split(endOfStatement, Qt::SkipEmptyParts)) {
        if (!statement.trimmed().isEmpty())
            db.exec(statement);
    }
}

TestDatabase::TestDatabase(const QString& label)
{
    // The process id plus a per-process counter keep names apart across parallel test processes:
    // label "t", pid 4242 and the third database give "t_4242_3".
    static int counter = 0;
    m_name = QStringLiteral("%1_%2_%3").arg(label).arg(QCoreApplication::applicationPid()).arg(++counter);
    // The admin connection opens with no database named, so it can drop and create this one.
    m_admin.open(testServerSettings());
    // Dropping first clears a database of the same name left over from an earlier run.
    m_admin.exec(QStringLiteral("drop database if exists `%1`").arg(m_name));
    m_admin.exec(QStringLiteral("create database `%1` character set utf8mb4 collate utf8mb4_uca1400_as_ci").arg(m_name));
    m_db.open(settings());
    runScript(QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql"));
    // Runs after the schema script, so it captures exactly the rows the schema inserted; tables
    // with no rows are not kept.
    for (const DbRow& table : m_db.query(QStringLiteral("select table_name as t from information_schema.tables "
                                                        "where table_schema = ?"),
                                         {m_name})) {
        SchemaRows seeded{table.value(QStringLiteral("t")), {}};
        for (const DbRow& row : m_db.query(QStringLiteral("select * from `%1`").arg(seeded.table))) {
            QVariantList values;
            for (int i = 0; i < row.size(); ++i)
                values.append(row.isNullAt(i) ? QVariant() : QVariant(row.at(i)));
            seeded.rows.append(values);
        }
        if (!seeded.rows.isEmpty())
            m_schemaRows.push_back(std::move(seeded));
    }
}

TestDatabase::~TestDatabase()
{
    // m_db is closed before the drop so its session no longer uses the database. The admin
    // connection is reopened because closeConnections may have closed it, and every exception is
    // swallowed so the destructor never throws.
    try {
        m_db.close();
        m_admin.reopen();
        m_admin.exec(QStringLiteral("drop database if exists `%1`").arg(m_name));
    } catch (...) {
        // A server that is already gone leaves nothing to drop.
    }
}

bool loadGeneratedRound(TestDatabase& database, const QStringList& arguments)
{
    QProcess generator;
    // The generator is expected beside the tests, in db/demo one level above the test binary's
    // directory.
    generator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../db/demo/counsel-demogen"), arguments);
    if (!generator.waitForStarted(10000)) {
        ADD_FAILURE() << "the generator did not start";
        return false;
    }
    if (!generator.waitForFinished(120000)) {
        // After the kill, it waits briefly so the process has ended before the failure is
        // reported.
        generator.kill();
        generator.waitForFinished(5000);
        ADD_FAILURE() << "the generator did not finish within two minutes";
        return false;
    }
    if (generator.exitStatus() != QProcess::NormalExit || generator.exitCode() != 0) {
        ADD_FAILURE() << generator.readAllStandardError().toStdString();
        return false;
    }
    // The generator's standard output is treated as SQL script text and run on the database's own
    // connection.
    runSqlScript(database.db(), QString::fromUtf8(generator.readAllStandardOutput()));
    return true;
}

void TestDatabase::closeConnections()
{
    m_db.close();
    m_admin.close();
}

void TestDatabase::reopenIfLost()
{
    if (m_db.isOpen()) {
        try {
            // A cheap query probes the session; a DbError means it was killed or its link was
            // lost.
            m_db.queryOne(QStringLiteral("select 1"));
            return;
        } catch (const DbError&) {
            // Cut under an earlier test: opened anew below, which also ends the old session if the
            // server still holds it.
        }
    }
    // Reached both when the connection was closed and when the probe failed.
    m_db.open(settings());
}

// s_database is null outside a suite's lifetime; the check then leaves nothing to reopen.
DatabaseSuite::DatabaseSuite()
{
    // gtest reports what this throws as the failure of this test alone.
    if (s_database)
        s_database->reopenIfLost();
}

void DatabaseSuite::SetUpTestSuite()
{
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    // The lowercased suite name becomes the database label, or "suite" when gtest reports no
    // current suite.
    s_database = new TestDatabase(QString::fromLatin1(suite ? suite->name() : "suite").toLower());
}

void DatabaseSuite::TearDownTestSuite()
{
    // Deleting it runs the destructor, which drops the database; resetting the pointer makes a
    // later constructor skip the reopen.
    delete s_database;
    s_database = nullptr;
}

void DatabaseSuite::startFromEmptyTables()
{
    database().truncateAll();
}

TerminalContext counterTerminal()
{
    TerminalContext terminal;
    terminal.subCode = QStringLiteral("BTECH");
    terminal.counType = QStringLiteral("GEN");
    terminal.user = QStringLiteral("OPER");
    terminal.compName = QStringLiteral("COUNTER 1");
    terminal.compPlace = QStringLiteral("Orlev");
    terminal.userSection = QStringLiteral("A");
    return terminal;
}

void TerminalSuite::SetUp()
{
    // Tables are reset through the suite's shared connection before this test's own connection is
    // opened.
    startFromEmptyTables();
    terminal = counterTerminal();
    settings = Settings{};
    settings.connection = database().settings();
    // This connection is separate from db() and serves the forms; TearDown closes it after each
    // test.
    connection.open(database().settings());
}

void TerminalSuite::TearDown()
{
    connection.close();
}

void TestDatabase::truncateAll()
{
    // Every table in the schema is truncated, including those holding schema rows, which are then
    // inserted again from the copy.
    for (const DbRow& row : m_db.query(QStringLiteral("select table_name as t from information_schema.tables "
                                                      "where table_schema = ?"),
                                       {m_name}))
        m_db.exec(QStringLiteral("truncate table `%1`").arg(row.value(QStringLiteral("t"))));
    for (const SchemaRows& seeded : m_schemaRows) {
        for (const QVariantList& values : seeded.rows) {
            QStringList marks;
            for (qsizetype i = 0; i < values.size(); ++i)
                marks.append(QStringLiteral("?"));
            // The insert has no column list, so it needs each table's column order to match the
            // order captured in the constructor.
            m_db.exec(QStringLiteral("insert into `%1` values (%2)").arg(seeded.table, marks.join(QStringLiteral(", "))),
                      values);
        }
    }
}

void TestDatabase::runScript(const QString& path)
{
    QFile file(path);
    // An unreadable file throws std::runtime_error, which passes straight out of the constructor.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    runSqlScript(m_db, QString::fromUtf8(file.readAll()));
}

QString connectionId(Db& db)
{
    // The session id is read as text from the "id" column, so two ids can be compared for
    // equality.
    return db.queryOne(QStringLiteral("select connection_id() as id")).value(QStringLiteral("id"));
}

} // namespace counsel::test
