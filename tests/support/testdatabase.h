#pragma once

#include "common/db.h"

#include <QString>

#include <gtest/gtest.h>

namespace counsel::test {

// Connection settings for the private test server that ctest starts (scripts/dbserver).
ConnectionSettings testServerSettings(const QString& database = {});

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
    // Empties every table, for tests that seed their own rows.
    void truncateAll();
    // Runs a file of ';'-terminated statements (comment lines skipped).
    void runScript(const QString& path);

private:
    QString m_name;
    Db m_admin;
    Db m_db;
};

// A suite whose tests share one fresh database, made before its first test and dropped after
// its last; each test seeds the rows it needs.
class DatabaseSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static TestDatabase& database() { return *s_database; }
    static Db& db() { return s_database->db(); }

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
};

// Runs the statements of a script text on db.
void runSqlScript(Db& db, const QString& script);

} // namespace counsel::test
