// Settings that cannot be read stop the start-up, naming the key and where the value came from;
// nothing is clamped or taken for another value.

#include "common/settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <optional>

using counsel::Settings;
using counsel::SettingsError;

namespace {

// Points the settings at a file of its own and clears the environment overrides a case uses.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_saved = qgetenv("COUNSEL_SETTINGS");
        for (const char* name : kNumericVariables)
            qunsetenv(name);
    }
    void TearDown() override
    {
        qputenv("COUNSEL_SETTINGS", m_saved);
        for (const char* name : kNumericVariables)
            qunsetenv(name);
    }

    // Each case writes a file of its own: a file read once is cached by the settings reader.
    void writeIni(const QByteArray& text, QFileDevice::Permissions permissions = QFileDevice::ReadOwner
                                                                                 | QFileDevice::WriteOwner)
    {
        m_path = m_folder.filePath(QStringLiteral("counsel%1.ini").arg(++m_files));
        qputenv("COUNSEL_SETTINGS", m_path.toUtf8());
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        ASSERT_TRUE(QFile::setPermissions(m_path, permissions));
    }

    static constexpr std::array kNumericVariables = {
        "COUNSEL_DB_PORT",
        "COUNSEL_DB_CONNECT_TIMEOUT",
        "COUNSEL_DB_READ_TIMEOUT",
        "COUNSEL_DB_LOCK_WAIT_TIMEOUT",
        "COUNSEL_DB_LONG_STATEMENT_TIMEOUT",
        "COUNSEL_DB_IDLE_TRANSACTION_TIMEOUT",
        "COUNSEL_DB_IDLE_ANY_TRANSACTION_TIMEOUT",
        "COUNSEL_DB_PASSWORD",
        "COUNSEL_DB_SERVER",
        "COUNSEL_PRINT_WAIT_SECONDS",
    };

    QTemporaryDir m_folder;
    QString m_path;
    QByteArray m_saved;
    int m_files = 0;
};

TEST_F(SettingsTest, ANumberThatCannotBeReadIsRefusedNamingTheKeyAndTheFile)
{
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        std::optional<int> read; // nullopt: refused
    };
    const std::array cases = {
        Case{"port with a letter", "database/port", "34x85", std::nullopt},
        Case{"port zero", "database/port", "0", std::nullopt},
        Case{"lowest port", "database/port", "1", 1},
        Case{"highest port", "database/port", "65535", 65535},
        Case{"port above the highest", "database/port", "65536", std::nullopt},
        Case{"negative port", "database/port", "-3307", std::nullopt},
        Case{"port with blanks around", "database/port", " 3307 ", 3307},
        Case{"empty port", "database/port", "", std::nullopt},
        Case{"negative read time-out", "database/readTimeout", "-1", std::nullopt},
        Case{"read time-out zero", "database/readTimeout", "0", std::nullopt},
        Case{"shortest read time-out", "database/readTimeout", "1", 1},
        Case{"read time-out in words", "database/readTimeout", "fifteen", std::nullopt},
        Case{"fraction of a lock wait", "database/lockWaitTimeout", "2.5", std::nullopt},
        Case{"lock wait as a list", "database/lockWaitTimeout", "3,5", std::nullopt},
        Case{"connect time-out with a unit", "database/connectTimeout", "5s", std::nullopt},
        Case{"long statement time-out beyond range", "database/longStatementTimeout", "99999999999", std::nullopt},
        Case{"idle write time-out zero", "database/idleTransactionTimeout", "0", std::nullopt},
        Case{"idle write time-out one", "database/idleTransactionTimeout", "1", 1},
        Case{"idle time-out negative", "database/idleAnyTransactionTimeout", "-20", std::nullopt},
        Case{"idle time-out one", "database/idleAnyTransactionTimeout", "1", 1},
        Case{"print wait zero", "printing/waitSeconds", "0", std::nullopt},
        Case{"shortest print wait", "printing/waitSeconds", "1", 1},
        Case{"print wait in words", "printing/waitSeconds", "a minute", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray key(c.key);
        const QByteArray group = key.left(key.indexOf('/'));
        writeIni("[" + group + "]\n" + key.mid(key.indexOf('/') + 1) + "=" + QByteArray(c.value) + "\n");
        try {
            const Settings s = Settings::load();
            ASSERT_TRUE(c.read.has_value()) << "accepted";
            const counsel::ConnectionSettings& cs = s.connection;
            const int read = key == "printing/waitSeconds"             ? s.printWaitSeconds
                             : key == "database/port"                  ? cs.port
                             : key == "database/readTimeout"           ? cs.readTimeoutSeconds
                             : key == "database/lockWaitTimeout"       ? cs.lockWaitTimeoutSeconds
                             : key == "database/connectTimeout"        ? cs.connectTimeoutSeconds
                             : key == "database/longStatementTimeout"  ? cs.longStatementTimeoutSeconds
                             : key == "database/idleTransactionTimeout" ? cs.idleTransactionTimeoutSeconds
                                                                       : cs.idleAnyTransactionTimeoutSeconds;
            EXPECT_EQ(read, *c.read);
        } catch (const SettingsError& error) {
            EXPECT_FALSE(c.read.has_value()) << "refused";
            EXPECT_EQ(error.key(), QLatin1String(c.key));
            EXPECT_EQ(error.source(), m_path);
            EXPECT_TRUE(error.message().contains(QLatin1String(c.key)));
            EXPECT_TRUE(error.message().contains(m_path));
        }
    }
}

// The nodes of a cluster are listed on one line; written without quotes the file's reader
// hands the list back in pieces, which are joined again.
TEST_F(SettingsTest, TheServerTakesAListOfNodes)
{
    struct Case {
        const char* line;
        const char* server; // nullptr: refused
    };
    const std::array cases = {
        Case{"server=db1", "db1"},
        Case{"server=10.0.0.1:3306, 10.0.0.2:3306, 10.0.0.3", "10.0.0.1:3306, 10.0.0.2:3306, 10.0.0.3"},
        Case{"server=\"n1:3307,n2:3307\"", "n1:3307,n2:3307"},
        Case{"server=n1:3307,,n2", nullptr},
        Case{"server=n1:99999", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeIni("[database]\n" + QByteArray(c.line) + "\n");
        try {
            const Settings s = Settings::load();
            ASSERT_NE(c.server, nullptr) << "accepted";
            EXPECT_EQ(s.connection.server, QLatin1String(c.server));
        } catch (const SettingsError& error) {
            EXPECT_EQ(c.server, nullptr) << "refused";
            EXPECT_EQ(error.key(), QStringLiteral("database/server"));
        }
    }
}

TEST_F(SettingsTest, AnEnvironmentValueThatCannotBeReadIsRefusedNamingTheVariable)
{
    writeIni("[database]\nport=3307\n");
    qputenv("COUNSEL_DB_PORT", "34x85");
    try {
        Settings::load();
        ADD_FAILURE() << "an unreadable port was taken";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.key(), QStringLiteral("database/port"));
        EXPECT_EQ(error.source(), QStringLiteral("COUNSEL_DB_PORT"));
        EXPECT_TRUE(error.message().contains(QStringLiteral("COUNSEL_DB_PORT")));
    }
    qputenv("COUNSEL_DB_PORT", "3308");
    EXPECT_EQ(Settings::load().connection.port, 3308);
}

TEST_F(SettingsTest, ValuesLeftOutTakeTheirDefaults)
{
    writeIni("[institution]\nname=Somewhere\n");
    const Settings s = Settings::load();
    const counsel::ConnectionSettings defaults;
    EXPECT_EQ(s.connection.port, defaults.port);
    EXPECT_EQ(s.connection.readTimeoutSeconds, defaults.readTimeoutSeconds);
    EXPECT_EQ(s.connection.idleAnyTransactionTimeoutSeconds, 20);
    EXPECT_EQ(s.connection.idleTransactionTimeoutSeconds, 20);
    EXPECT_EQ(s.printWaitSeconds, 60);
    EXPECT_EQ(s.printDestination, QString()) << "the print system's default destination";
    qputenv("COUNSEL_DB_IDLE_ANY_TRANSACTION_TIMEOUT", "7");
    EXPECT_EQ(Settings::load().connection.idleAnyTransactionTimeoutSeconds, 7);
    EXPECT_EQ(Settings::load().connection.idleTransactionTimeoutSeconds, 7) << "a write time-out left out follows it";
}

// A transaction that has written is ended by the server after the write time-out instead of the
// general one, and the allotment and the fee hold the round's numbers only after their first
// writes: a write time-out longer than the general one is refused, never taken, wherever the two
// values come from.
TEST_F(SettingsTest, AnIdleWriteTimeOutLongerThanTheGeneralOneIsRefused)
{
    struct Case {
        const char* name;
        QByteArray ini;
        const char* writeVariable; // nullptr: not set
        const char* anyVariable;   // nullptr: not set
        int write;                 // 0: refused
        int any;
        const char* source;        // where the refusal says the value came from; nullptr: the file
    };
    const std::array cases = {
        Case{"both left out", "", nullptr, nullptr, 20, 20, nullptr},
        Case{"write one below", "idleTransactionTimeout=19\nidleAnyTransactionTimeout=20\n", nullptr, nullptr, 19, 20,
             nullptr},
        Case{"write equal", "idleTransactionTimeout=20\nidleAnyTransactionTimeout=20\n", nullptr, nullptr, 20, 20,
             nullptr},
        Case{"write one above", "idleTransactionTimeout=21\nidleAnyTransactionTimeout=20\n", nullptr, nullptr, 0, 20,
             nullptr},
        Case{"the old write default", "idleTransactionTimeout=60\n", nullptr, nullptr, 0, 20, nullptr},
        Case{"general one shortened from the environment", "", nullptr, "2", 2, 2, nullptr},
        Case{"general one shortened below a write in the file", "idleTransactionTimeout=20\n", nullptr, "2", 0, 2,
             nullptr},
        Case{"write from the environment above", "", "30", nullptr, 0, 20, "COUNSEL_DB_IDLE_TRANSACTION_TIMEOUT"},
        Case{"write from the environment below", "idleTransactionTimeout=60\n", "5", nullptr, 5, 20, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeIni("[database]\n" + c.ini);
        qunsetenv("COUNSEL_DB_IDLE_TRANSACTION_TIMEOUT");
        qunsetenv("COUNSEL_DB_IDLE_ANY_TRANSACTION_TIMEOUT");
        if (c.writeVariable)
            qputenv("COUNSEL_DB_IDLE_TRANSACTION_TIMEOUT", c.writeVariable);
        if (c.anyVariable)
            qputenv("COUNSEL_DB_IDLE_ANY_TRANSACTION_TIMEOUT", c.anyVariable);
        try {
            const Settings s = Settings::load();
            ASSERT_NE(c.write, 0) << "accepted";
            EXPECT_EQ(s.connection.idleTransactionTimeoutSeconds, c.write);
            EXPECT_EQ(s.connection.idleAnyTransactionTimeoutSeconds, c.any);
            EXPECT_EQ(s.connection.effectiveIdleWriteSeconds(), c.write);
        } catch (const SettingsError& error) {
            EXPECT_EQ(c.write, 0) << "refused: " << error.message().toStdString();
            EXPECT_EQ(error.key(), QStringLiteral("database/idleTransactionTimeout"));
            const QString source = c.source ? QLatin1String(c.source) : m_path;
            EXPECT_EQ(error.source(), source);
            EXPECT_TRUE(error.message().contains(source)) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QStringLiteral("database/idleAnyTransactionTimeout (%1 s)").arg(c.any)))
                << error.message().toStdString();
        }
    }
}

TEST_F(SettingsTest, APasswordInAFileOthersMayReadIsReported)
{
    using P = QFileDevice;
    struct Case {
        const char* name;
        QByteArray text;
        QFileDevice::Permissions permissions;
        bool reported;
    };
    const std::array cases = {
        Case{"password, owner only", "[database]\npassword=secret\n", P::ReadOwner | P::WriteOwner, false},
        Case{"password, group may read", "[database]\npassword=secret\n", P::ReadOwner | P::WriteOwner | P::ReadGroup,
             true},
        Case{"password, anyone may read", "[database]\npassword=secret\n",
             P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther, true},
        Case{"password, others may only write", "[database]\npassword=secret\n",
             P::ReadOwner | P::WriteOwner | P::WriteOther, false},
        Case{"no password, anyone may read", "[database]\nport=3307\n",
             P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeIni(c.text, c.permissions);
        EXPECT_EQ(Settings::passwordFileExposed(), c.reported);
    }
    QFile::remove(m_path);
    EXPECT_FALSE(Settings::passwordFileExposed());
}

} // namespace
