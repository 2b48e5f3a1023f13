#include "support/testdatabase.h"

#include "common/sharedcontext.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <stdexcept>

namespace counsel::test {

ConnectionSettings testServerSettings(const QString& database)
{
    ConnectionSettings s;
    s.server = QStringLiteral("127.0.0.1");
    s.port = qEnvironmentVariableIntValue("COUNSEL_TEST_DB_PORT");
    if (s.port == 0)
        s.port = 3407;
    s.user = qEnvironmentVariable("COUNSEL_DB_USER", QStringLiteral("admin"));
    s.password = qEnvironmentVariable("COUNSEL_DB_PASSWORD", QStringLiteral("Tervoxal#5928"));
    s.database = database;
    s.tls = DbTls::VerifyCa;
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
    s.server = servers.isEmpty() ? testClusterNode(1) : servers;
    // The nodes take TLS clients only, with an authority of the cluster's own (scripts/cluster).
    s.ca = qEnvironmentVariable("COUNSEL_TEST_CLUSTER_DIR") + QStringLiteral("/tls/ca.pem");
    return s;
}

bool runTestCluster(const QStringList& arguments)
{
    QProcess cluster;
    cluster.setProcessChannelMode(QProcess::ForwardedChannels);
    cluster.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/cluster"),
                  QStringList(arguments) << qEnvironmentVariable("COUNSEL_TEST_CLUSTER_DIR"));
    // A node's recovery pass and catching up take seconds; a hung script fails the test.
    return cluster.waitForFinished(240000) && cluster.exitStatus() == QProcess::NormalExit && cluster.exitCode() == 0;
}

void seedCandidate(Db& db, const CandidateSeed& seed)
{
    const bool registered = seed.stage != Stage::Loaded;
    const bool verified = seed.stage == Stage::Verified;
    const QVariant flagged = QStringLiteral("T");
    db.exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fsubcode, fcatcode, fname, ffatname, fgender,"
                           " fdob, fregister, fverify) values (?, ?, ?, ?, ?, 'LOADED NAME', 'LOADED FATHER', ?,"
                           " '2005-03-12', ?, ?)"),
            {seed.appNo, seed.testId, seed.rank, seed.programme, seed.category, seed.gender,
             registered ? flagged : QVariant(), verified ? flagged : QVariant()});
    if (!registered)
        return;
    db.exec(QStringLiteral("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace,"
                           " freguser, fregterm, fverifydate, fverifyuser, fverifyterm)"
                           " values (?, ?, ?, ?, ?, now(), ?, 'REG', 'T1', if(?, now(), null), ?, ?)"),
            {seed.appNo, seed.testId, seed.rank, seed.programme, seed.counType, seed.place, verified ? 1 : 0,
             verified ? QVariant(QStringLiteral("VER")) : QVariant(),
             verified ? QVariant(QStringLiteral("T2")) : QVariant()});
}

bool waitForSessionsRunning(Db& db, const QString& statement, int sessions)
{
    constexpr int kPolls = 3000;
    for (int poll = 0; poll < kPolls; ++poll) {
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
    for (const QString& line : script.split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QLatin1String("--")))
            lines.append(line);
    }
    static const QRegularExpression endOfStatement(QStringLiteral(";\\s*$"),
                                                   QRegularExpression::MultilineOption);
    for (const QString& statement : lines.join(QLatin1Char('\n')).split(endOfStatement, Qt::SkipEmptyParts)) {
        if (!statement.trimmed().isEmpty())
            db.exec(statement);
    }
}

TestDatabase::TestDatabase(const QString& label)
{
    static int counter = 0;
    m_name = QStringLiteral("%1_%2_%3").arg(label).arg(QCoreApplication::applicationPid()).arg(++counter);
    m_admin.open(testServerSettings());
    m_admin.exec(QStringLiteral("drop database if exists `%1`").arg(m_name));
    m_admin.exec(QStringLiteral("create database `%1` character set utf8mb4 collate utf8mb4_uca1400_as_ci").arg(m_name));
    m_db.open(settings());
    runScript(QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql"));
}

TestDatabase::~TestDatabase()
{
    try {
        m_db.close();
        m_admin.reopen();
        m_admin.exec(QStringLiteral("drop database if exists `%1`").arg(m_name));
    } catch (...) {
        // A server that is already gone leaves nothing to drop.
    }
}

void DatabaseSuite::SetUpTestSuite()
{
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    s_database = new TestDatabase(QString::fromLatin1(suite ? suite->name() : "suite").toLower());
}

void DatabaseSuite::TearDownTestSuite()
{
    delete s_database;
    s_database = nullptr;
}

void TerminalSuite::SetUp()
{
    database().truncateAll();
    ResetSharedContext();
    gSettings = Settings{};
    gSettings.connection = database().settings();
    gConnection.open(database().settings());
    gSubCode = QStringLiteral("BTECH");
    gCounType = QStringLiteral("GEN");
    gUser = QStringLiteral("OPER");
    gCompName = QStringLiteral("COUNTER 1");
    gCompPlace = QStringLiteral("Orlev");
    gUserSection = QStringLiteral("A");
}

void TerminalSuite::TearDown()
{
    gConnection.close();
}

void TestDatabase::truncateAll()
{
    for (const DbRow& row : m_db.query(QStringLiteral("select table_name as t from information_schema.tables "
                                                      "where table_schema = ?"),
                                       {m_name}))
        m_db.exec(QStringLiteral("truncate table `%1`").arg(row.value(QStringLiteral("t"))));
}

void TestDatabase::runScript(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    runSqlScript(m_db, QString::fromUtf8(file.readAll()));
}

} // namespace counsel::test
