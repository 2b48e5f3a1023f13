#pragma once

#include "common/db.h"
#include "common/formcontext.h"
#include "common/terminalcontext.h"
#include "support/instantseconds.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <utility>
#include <vector>

class QProcessEnvironment;

#include <gtest/gtest.h>

#include <vector>

namespace counsel::test {

// Connection settings for the private test server that ctest starts (scripts/dbserver). The
// server takes TLS clients only; these verify it against the authority it was started with.
ConnectionSettings testServerSettings(const QString& database = {});
// The certificate authority of the test server's certificate (made when the server started).
QString testServerAuthority();
// Gives a client or an office script started by a test the TLS settings of `settings`
// (COUNSEL_DB_TLS, COUNSEL_DB_CA), as an installation's environment would.
void insertTlsEnvironment(QProcessEnvironment& env, const ConnectionSettings& settings);
// Gives it the whole connection of `settings`: server, port, database, account and TLS.
void insertServerEnvironment(QProcessEnvironment& env, const ConnectionSettings& settings);

// The nodes of the private test cluster that ctest starts for CLUSTER tests (scripts/cluster).
// "127.0.0.1:port" of node 1, 2 or 3.
QString testClusterNode(int node);
// Settings that reach the cluster through `servers` ("host:port, ..."; by default node 1).
ConnectionSettings testClusterSettings(const QString& database = {}, const QString& servers = {});
// Runs scripts/cluster on the test cluster (kill N, rejoin N, ...); false when it failed.
bool runTestCluster(const QStringList& arguments);

// A fresh database with the client's schema, dropped again when the object goes.
// Each suite makes its own, so no test sees another suite's rows.
class TestDatabase {
public:
    explicit TestDatabase(const QString& label = QStringLiteral("t"));
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const QString& name() const { return m_name; }
    ConnectionSettings settings() const { return testServerSettings(m_name); }
    // A connection of its own to this database (the test's "terminal").
    Db& db() { return m_db; }
    // Empties every table, for tests that seed their own rows, and puts back the rows the schema
    // itself inserts (the default centres), as a database made from the schema has them.
    void truncateAll();
    // Runs a file of ';'-terminated statements (comment lines skipped).
    void runScript(const QString& path);
    // Closes both of its connections, for a program under test that needs the server to itself;
    // the database is still dropped when the object goes.
    void closeConnections();
    // Opens its connection (db()) again when it no longer answers: closed, or cut in an earlier
    // test (its session killed, its link lost). Throws DbError when the server cannot be reached.
    void reopenIfLost();

private:
    struct SchemaRows {
        QString table;
        QList<QVariantList> rows;
    };

    QString m_name;
    Db m_admin;
    Db m_db;
    std::vector<SchemaRows> m_schemaRows;
};

// A suite whose tests share one fresh database, made before its first test and dropped after
// its last; each test seeds the rows it needs. The one-second pauses the client makes for the
// operator (after a document, say) take no real time in its tests.
class DatabaseSuite : public ::testing::Test {
protected:
    // Before each test, whatever its SetUp: the suite's shared connection, if an earlier test
    // lost it, is opened again, so that a connection lost once fails one test, not every test
    // after it.
    DatabaseSuite();

    InstantSeconds m_instantSeconds;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static TestDatabase& database() { return *s_database; }
    static Db& db() { return s_database->db(); }
    // Empty tables (but for the rows the schema seeds), the shared context as at start-up and
    // default settings that connect to this suite's database; the shared connection is not opened.
    static void startFromEmptyTables();

private:
    static inline TestDatabase* s_database = nullptr;
};

// A suite whose tests run at a registered terminal: each test starts from empty tables with
// the shared connection open on the suite's database and the shared context of the operator
// OPER at COUNTER 1 of the Orlev centre, in the BTECH general round. A suite's own SetUp calls
// this one first and then seeds what its tests need.
class TerminalSuite : public DatabaseSuite {
protected:
    void SetUp() override;
    void TearDown() override;
    static void exec(const char* sql, const QVariantList& params = {}) { db().exec(QLatin1String(sql), params); }

    // Empties the suite's terminal and settings and closes its connection: a case that opens its
    // forms on a terminal of its own shows they need nothing of the suite's.
    void leaveSuiteTerminal()
    {
        terminal = TerminalContext{};
        settings = Settings{};
        connection.close();
    }

    // The terminal the forms under test work for, its settings and its connection; a case
    // changes what it needs before it opens a form.
    TerminalContext terminal;
    Settings settings;
    Db connection;
    FormContext formContext() { return {terminal, settings, connection}; }
};

// The operator OPER at COUNTER 1 of the Orlev centre, section A, in the BTECH general round.
TerminalContext counterTerminal();

// Runs the statements of a script text on db.
void runSqlScript(Db& db, const QString& script);
// Loads into `database` a round the demo generator (counsel-demogen, built beside the tests) makes
// with `arguments`; false, with the reason added as a failure, when the generator fails or takes
// more than two minutes.
bool loadGeneratedRound(TestDatabase& database, const QStringList& arguments);

// How far a seeded candidate has come through counselling.
enum class Stage { Loaded, Registered, Verified };

// Columns of a seeded row with their values (bound), by column name.
using SeedColumns = std::vector<std::pair<QString, QVariant>>;

// A candidate as the admission test loaded him (name, father, gender, birth date 12/03/2005)
// and, from Registered on, flagged with the counselling record his registration wrote (by REG at
// terminal T1, now); Verified also flags and stamps his verification (by VER at T2, now).
// What a stage's tests need besides (a seat, a fee, a cancellation, other names) comes as
// further columns of student and of the record, which also take the place of the seed's own.
struct CandidateSeed {
    QString appNo;
    QString testId;
    Stage stage = Stage::Loaded;
    QVariant rank = 10;
    QString programme = QStringLiteral("BTECH");
    QString category = QStringLiteral("GM");
    QString gender = QStringLiteral("Male");
    QString counType = QStringLiteral("GEN");
    QString place = QStringLiteral("Orlev");
    SeedColumns student = {};
    SeedColumns record = {};
};
void seedCandidate(Db& db, const CandidateSeed& seed);
// A further counselling record of a seeded candidate (Registered or Verified), as seedCandidate
// writes his first: a second registration, or one of another round or programme.
void seedRecord(Db& db, const CandidateSeed& seed);
// The server's clock, as the stages stamp their records with it.
QVariant serverNow(Db& db);
// Gives column `name` of `columns` the value `value`, in place of the one it had; a column not
// there yet is added.
void setColumn(SeedColumns& columns, const QString& name, const QVariant& value);

// The server's id of db's session: a reopened connection has a new one.
QString connectionId(Db& db);

// Waits until `sessions` other sessions of db's database are running a statement that begins
// with `statement`; false when they never do. A test that holds the rows that statement needs
// knows then that they wait for it, so its race is ordered by the server's locks, not by sleeps.
bool waitForSessionsRunning(Db& db, const QString& statement, int sessions = 1);

} // namespace counsel::test
