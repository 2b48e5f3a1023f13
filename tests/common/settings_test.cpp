// Settings that cannot be read stop the start-up, naming the key and where the value came from;
// nothing is clamped or taken for another value.

#include "common/settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>
#include <vector>
#include <unistd.h>

namespace counsel {

namespace {

// Points the settings at a file of its own and clears the environment overrides a case uses.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_saved = qgetenv("COUNSEL_SETTINGS");
        for (const char* name : kLayerVariables)
            m_savedLayers.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        for (const char* name : kNumericVariables)
            qunsetenv(name);
    }
    void TearDown() override
    {
        qputenv("COUNSEL_SETTINGS", m_saved);
        for (const auto& [name, wasSet, value] : m_savedLayers) {
            if (wasSet)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
        for (const char* name : kNumericVariables)
            qunsetenv(name);
    }

    // The layers instead of one named file: the installation's file and the user's file, each
    // in a folder of the test's own (never the machine's /etc or home). A null text leaves that
    // file out. Each call writes new files: a file read once is cached by the settings reader.
    void writeLayers(const char* system, const char* user)
    {
        qunsetenv("COUNSEL_SETTINGS");
        const QString case_ = QString::number(++m_files);
        m_systemPath = m_folder.filePath(QStringLiteral("etc%1/counsel.ini").arg(case_));
        const QString home = m_folder.filePath(QStringLiteral("home%1").arg(case_));
        m_userPath = home + QStringLiteral("/counsel/counsel.ini");
        qputenv("COUNSEL_SYSTEM_SETTINGS", m_systemPath.toUtf8());
        qputenv("XDG_CONFIG_HOME", home.toUtf8());
        for (const auto& [path, text] : {std::pair{m_systemPath, system}, std::pair{m_userPath, user}}) {
            if (!text)
                continue;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
            file.close();
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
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
        "COUNSEL_DB_NO_PRIMARY_WAIT",
        "COUNSEL_DB_PASSWORD",
        "COUNSEL_DB_SERVER",
        "COUNSEL_PRINT_WAIT_SECONDS",
    };

    // What a case may set besides the numbers; restored after each test.
    static constexpr std::array kLayerVariables = {
        "COUNSEL_SYSTEM_SETTINGS", "XDG_CONFIG_HOME",        "COUNSEL_DB_NAME",
        "COUNSEL_DB_USER",         "COUNSEL_BULK_KEYWORD",   "COUNSEL_DOCUMENT_OPEN_PASSWORD",
        "COUNSEL_ERP_ADDRESS",     "COUNSEL_INSTITUTION",
    };

    QTemporaryDir m_folder;
    QString m_path;
    QString m_systemPath;
    QString m_userPath;
    QByteArray m_saved;
    std::vector<std::tuple<const char*, bool, QByteArray>> m_savedLayers;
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
        Case{"no wait for a primary component", "database/noPrimaryWait", "0", std::nullopt},
        Case{"shortest wait for a primary component", "database/noPrimaryWait", "1", 1},
        Case{"a minute's wait for a primary component", "database/noPrimaryWait", "60", 60},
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
            const ConnectionSettings& cs = s.connection;
            const int read = key == "printing/waitSeconds"             ? s.printWaitSeconds
                             : key == "database/port"                  ? cs.port
                             : key == "database/readTimeout"           ? cs.readTimeoutSeconds
                             : key == "database/lockWaitTimeout"       ? cs.lockWaitTimeoutSeconds
                             : key == "database/connectTimeout"        ? cs.connectTimeoutSeconds
                             : key == "database/longStatementTimeout"  ? cs.longStatementTimeoutSeconds
                             : key == "database/idleTransactionTimeout" ? cs.idleTransactionTimeoutSeconds
                             : key == "database/noPrimaryWait"         ? cs.noPrimaryWaitSeconds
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
    const ConnectionSettings defaults;
    EXPECT_EQ(s.connection.port, defaults.port);
    EXPECT_EQ(s.connection.readTimeoutSeconds, defaults.readTimeoutSeconds);
    EXPECT_EQ(s.connection.idleAnyTransactionTimeoutSeconds, 20);
    EXPECT_EQ(s.connection.idleTransactionTimeoutSeconds, 20);
    EXPECT_EQ(s.printWaitSeconds, 60);
    EXPECT_EQ(s.printDestination, QString()) << "the print system's default destination";
    EXPECT_EQ(s.connection.noPrimaryWaitSeconds, 20);
    qputenv("COUNSEL_DB_NO_PRIMARY_WAIT", "45");
    EXPECT_EQ(Settings::load().connection.noPrimaryWaitSeconds, 45);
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

// Every secret a file may hold is warned about alike, in words that say which; the list is the
// one the report masks, so a secret added later is warned about too.
TEST_F(SettingsTest, EverySecretInAFileOthersMayReadIsReported)
{
    struct Case {
        const char* key; // the one secret the file holds; null: more or none
        QByteArray text;
        QString secrets; // empty: no warning
    };
    const std::vector<Case> cases = {
        {"database/password", "[database]\npassword=secret\n", QStringLiteral("the database password")},
        {"board/password", "[board]\npassword=secret\n", QStringLiteral("the database password")},
        {"documents/openPassword", "[documents]\nopenPassword=secret\n", QStringLiteral("the document passwords")},
        {"documents/writePassword", "[documents]\nwritePassword=secret\n", QStringLiteral("the document passwords")},
        {"allotment/bulkKeyword", "[allotment]\nbulkKeyword=secret\n", QStringLiteral("the bulk allotment keyword")},
        {nullptr, "[database]\npassword=secret\n[documents]\nopenPassword=a\nwritePassword=b\n",
         QStringLiteral("the database password and the document passwords")},
        {nullptr, "[database]\nport=3307\n[folders]\ndocuments=/srv/documents\n", {}},
    };
    const auto groupMayRead = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QStringList keysWarnedAbout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.constData());
        writeIni(c.text, groupMayRead);
        const auto exposed = Settings::exposedPasswordFile();
        ASSERT_EQ(exposed.has_value(), !c.secrets.isEmpty());
        if (!exposed)
            continue;
        EXPECT_EQ(exposed->path, m_path);
        EXPECT_EQ(exposed->secrets, c.secrets);
        const QString report = Settings::report();
        EXPECT_TRUE(report.contains(
            QStringLiteral("Warning: %1 holds %2 and other users can read it.").arg(m_path, c.secrets)))
            << report.toStdString();
        if (c.key)
            keysWarnedAbout.append(QLatin1String(c.key));
        // The same file for its owner alone is no warning.
        ASSERT_TRUE(QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        EXPECT_FALSE(Settings::exposedPasswordFile().has_value());
    }
    // The keys the report masks are the secrets: each of them is one of the cases above.
    writeIni("[database]\nport=3307\n");
    QStringList masked;
    for (const QString& line : Settings::report().split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("(hidden, not shown)")))
            masked.append(line.section(QLatin1Char(' '), 0, 0));
    }
    masked.sort();
    keysWarnedAbout.sort();
    EXPECT_EQ(masked, keysWarnedAbout);
}

// Key by key, the user's file wins over the installation's, and a variable over both; a key
// that no layer sets keeps its default.
TEST_F(SettingsTest, LayersAreReadSystemThenUserThenEnvironment)
{
    struct Case {
        const char* name;
        const char* system;   // the installation's file; nullptr: absent
        const char* user;     // the user's file; nullptr: absent
        const char* variable; // COUNSEL_DB_NAME; nullptr: unset
        const char* database;
        const char* origin; // "system", "user", "environment" or "default"
    };
    const std::array cases = {
        Case{"no layer", nullptr, nullptr, nullptr, "rovma_coun", "default"},
        Case{"system file only", "[database]\nname=from_system\n", nullptr, nullptr, "from_system", "system"},
        Case{"user file only", nullptr, "[database]\nname=from_user\n", nullptr, "from_user", "user"},
        Case{"user over system", "[database]\nname=from_system\n", "[database]\nname=from_user\n", nullptr,
             "from_user", "user"},
        Case{"user file without the key", "[database]\nname=from_system\n", "[database]\nuser=someone\n", nullptr,
             "from_system", "system"},
        Case{"variable over both", "[database]\nname=from_system\n", "[database]\nname=from_user\n", "from_env",
             "from_env", "environment"},
        Case{"variable over system", "[database]\nname=from_system\n", nullptr, "from_env", "from_env",
             "environment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeLayers(c.system, c.user);
        if (c.variable)
            qputenv("COUNSEL_DB_NAME", c.variable);
        else
            qunsetenv("COUNSEL_DB_NAME");
        std::vector<SettingSource> sources;
        const Settings s = Settings::load(&sources);
        EXPECT_EQ(s.connection.database, QLatin1String(c.database));
        const auto name = std::find_if(sources.begin(), sources.end(),
                                       [](const auto& source) { return source.key == "database/name"; });
        ASSERT_NE(name, sources.end());
        const std::map<QString, QString> origins = {{"system", m_systemPath},
                                                    {"user", m_userPath},
                                                    {"environment", "environment variable COUNSEL_DB_NAME"},
                                                    {"default", "default"}};
        EXPECT_EQ(name->origin, origins.at(QLatin1String(c.origin)));
        EXPECT_EQ(name->value, QLatin1String(c.database));
    }

    // Each key on its own: the server from the installation's file, the account from the user's.
    writeLayers("[database]\nserver=db.campus\nuser=office\n[institution]\nname=Campus\n",
                "[database]\nuser=counter7\n");
    qunsetenv("COUNSEL_DB_NAME");
    const Settings s = Settings::load();
    EXPECT_EQ(s.connection.server, QStringLiteral("db.campus"));
    EXPECT_EQ(s.connection.user, QStringLiteral("counter7"));
    EXPECT_EQ(s.institutionName, QStringLiteral("Campus"));
    EXPECT_EQ(Settings::filePaths(), (QStringList{m_systemPath, m_userPath}));

    // A named file replaces both layers.
    writeLayers("[database]\nserver=db.campus\n", "[database]\nuser=counter7\n");
    writeIni("[database]\nname=named_only\n");
    const Settings named = Settings::load();
    EXPECT_EQ(named.connection.server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(named.connection.user, ConnectionSettings{}.user);
    EXPECT_EQ(named.connection.database, QStringLiteral("named_only"));
    EXPECT_EQ(Settings::filePaths(), QStringList{m_path});
}

// Reads `counsel --settings` lines: "key = value  [origin]".
std::map<QString, std::pair<QString, QString>> reportedValues(const QString& report)
{
    static const QRegularExpression line(QStringLiteral(R"(^(\S+)\s+= (.*)  \[(.*)\]$)"));
    std::map<QString, std::pair<QString, QString>> values;
    for (const QString& text : report.split(QLatin1Char('\n'))) {
        const auto match = line.match(text);
        if (match.hasMatch())
            values[match.captured(1)] = {match.captured(2), match.captured(3)};
    }
    return values;
}

// Every secret the tests below set, and the built-in defaults of the secrets: none may show.
const QStringList kSecrets = {QStringLiteral("System#Secret1"), QStringLiteral("User#Open2"),
                              QStringLiteral("Erp#Pass3"),      QStringLiteral("Env#Keyword4"),
                              QStringLiteral("Tervoxal#5928"),  QStringLiteral("velmotira@570")};

TEST_F(SettingsTest, TheReportSaysWhereEachValueCameFromAndHidesSecrets)
{
    writeLayers("[database]\nserver=db.campus\npassword=System#Secret1\n",
                "[documents]\nopenPassword=User#Open2\n[network]\nerpAddress=https://erp:Erp#Pass3@erp.campus/api\n"
                "[board]\nuser=counsel_board\npassword=Board#Secret7\n");
    qputenv("COUNSEL_BULK_KEYWORD", "Env#Keyword4");
    qputenv("COUNSEL_DB_PORT", "3390");
    const QString report = Settings::report();
    EXPECT_FALSE(report.contains(QStringLiteral("Board#Secret7"))) << report.toStdString();
    for (const QString& secret : kSecrets)
        EXPECT_FALSE(report.contains(secret)) << secret.toStdString() << " shown in:\n" << report.toStdString();
    EXPECT_TRUE(report.contains(m_systemPath + QStringLiteral(" (read)"))) << report.toStdString();
    EXPECT_TRUE(report.contains(m_userPath + QStringLiteral(" (read)"))) << report.toStdString();

    const auto values = reportedValues(report);
    const QString hidden = QStringLiteral("(hidden, not shown)");
    struct Expected {
        const char* key;
        QString value;
        QString origin;
    };
    const std::array expected = {
        Expected{"database/server", "db.campus", m_systemPath},
        Expected{"database/port", "3390", "environment variable COUNSEL_DB_PORT"},
        Expected{"database/name", "rovma_coun", "default"},
        Expected{"database/password", hidden, m_systemPath},
        Expected{"documents/openPassword", hidden, m_userPath},
        Expected{"documents/writePassword", hidden, "default"},
        Expected{"allotment/bulkKeyword", hidden, "environment variable COUNSEL_BULK_KEYWORD"},
        Expected{"network/erpAddress", "https://erp:hidden@erp.campus/api", m_userPath},
        Expected{"printing/waitSeconds", "60", "default"},
        Expected{"board/user", "counsel_board", m_userPath},
        Expected{"board/password", hidden, m_userPath},
        Expected{"board/centre", "(empty)", "default"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.key);
        ASSERT_TRUE(values.count(QLatin1String(e.key))) << report.toStdString();
        EXPECT_EQ(values.at(QLatin1String(e.key)).first, e.value);
        EXPECT_EQ(values.at(QLatin1String(e.key)).second, e.origin);
    }
}

// A file that was meant to be read and cannot be stops the start naming its path: its server
// and account would otherwise fall back to the defaults unseen. A layer that is simply not
// there is skipped.
TEST_F(SettingsTest, AFileThatCannotBeReadStopsTheStartNamingIt)
{
    enum class Where { Named, System, User };
    enum class Fault { Missing, Folder, NoPermission };
    struct Case {
        const char* name;
        Where where;
        Fault fault;
        const char* refusal; // nullptr: the start goes on
    };
    const std::array cases = {
        Case{"named file missing", Where::Named, Fault::Missing, "that COUNSEL_SETTINGS names does not exist"},
        Case{"named file is a folder", Where::Named, Fault::Folder, "cannot be read"},
        Case{"named file without read permission", Where::Named, Fault::NoPermission, "cannot be read"},
        Case{"installation's file missing", Where::System, Fault::Missing, nullptr},
        Case{"installation's file is a folder", Where::System, Fault::Folder, "cannot be read"},
        Case{"installation's file without read permission", Where::System, Fault::NoPermission, "cannot be read"},
        Case{"user's file missing", Where::User, Fault::Missing, nullptr},
        Case{"user's file is a folder", Where::User, Fault::Folder, "cannot be read"},
        Case{"user's file without read permission", Where::User, Fault::NoPermission, "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The superuser reads any file whatever its mode.
        if (c.fault == Fault::NoPermission && ::geteuid() == 0)
            continue;
        writeLayers("[database]\nname=from_system\n", "[database]\nuser=counter7\n");
        QString path;
        if (c.where == Where::Named) {
            writeIni("[database]\nname=named\n");
            path = m_path;
        } else {
            path = c.where == Where::System ? m_systemPath : m_userPath;
        }
        ASSERT_TRUE(QFile::remove(path));
        if (c.fault == Fault::Folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        }
        if (c.fault == Fault::NoPermission) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[database]\nname=hidden\n");
            file.close();
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        try {
            const Settings s = Settings::load();
            EXPECT_EQ(c.refusal, nullptr) << "taken";
            EXPECT_EQ(s.connection.database,
                      c.where == Where::System ? QStringLiteral("rovma_coun") : QStringLiteral("from_system"));
        } catch (const SettingsError& error) {
            ASSERT_NE(c.refusal, nullptr) << "refused: " << error.message().toStdString();
            EXPECT_EQ(error.source(), path);
            EXPECT_TRUE(error.message().contains(path)) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QLatin1String(c.refusal))) << error.message().toStdString();
        }
    }
}

// The installation's file is meant for its owner and the operators' group; a user's own file for
// him alone.
TEST_F(SettingsTest, TheInstallationsFileMayBeReadByTheOperatorsGroup)
{
    using P = QFileDevice;
    struct Case {
        const char* name;
        bool systemFile;
        QFileDevice::Permissions permissions;
        bool reported;
    };
    const std::array cases = {
        Case{"installation's, group may read", true, P::ReadOwner | P::WriteOwner | P::ReadGroup, false},
        Case{"installation's, anyone may read", true, P::ReadOwner | P::ReadGroup | P::ReadOther, true},
        Case{"user's, group may read", false, P::ReadOwner | P::WriteOwner | P::ReadGroup, true},
        Case{"user's, owner only", false, P::ReadOwner | P::WriteOwner, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeLayers(c.systemFile ? "[database]\npassword=secret\n" : "[database]\nname=x\n",
                    c.systemFile ? "[database]\nname=x\n" : "[database]\npassword=secret\n");
        const QString path = c.systemFile ? m_systemPath : m_userPath;
        ASSERT_TRUE(QFile::setPermissions(path, c.permissions));
        const auto exposed = Settings::exposedPasswordFile();
        ASSERT_EQ(exposed.has_value(), c.reported);
        if (exposed) {
            EXPECT_EQ(exposed->path, path);
            EXPECT_EQ(exposed->systemFile, c.systemFile);
        }
    }
}

// The built program's command line, as an operator types it.
class CommandLineTest : public SettingsTest {
protected:
    struct Run {
        bool finished = false;
        int exitCode = -1;
        QString out;
        QString err;
    };

    Run run(const QStringList& arguments)
    {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("COUNSEL_SETTINGS"), m_path);
        // A window that opened by mistake ends at its first box instead of waiting for a click.
        env.insert(QStringLiteral("COUNSEL_MESSAGE_LOG"), m_folder.filePath(QStringLiteral("messages.txt")));
        for (const char* name : {"COUNSEL_DB_SERVER", "COUNSEL_DB_PORT", "COUNSEL_DB_PASSWORD", "COUNSEL_DB_NAME",
                                 "COUNSEL_DB_USER", "COUNSEL_DOCUMENT_WRITE_PASSWORD", "COUNSEL_BULK_KEYWORD"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("COUNSEL_DOCUMENT_OPEN_PASSWORD"), QStringLiteral("Env#Open5"));
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(COUNSEL_BINARY), arguments);
        Run result;
        result.finished = client.waitForFinished(kEndWithinMs);
        if (!result.finished) {
            client.kill();
            client.waitForFinished(kEndWithinMs);
            return result;
        }
        result.exitCode = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        result.out = QString::fromUtf8(client.readAllStandardOutput());
        result.err = QString::fromUtf8(client.readAllStandardError());
        return result;
    }

    // The test database's server, the way an installation's file names it.
    void writeTestDatabaseIni(int port)
    {
        writeIni(QStringLiteral("[database]\nserver=127.0.0.1\nport=%1\nname=counsel_test\nuser=counsel\n"
                                "password=File#Secret6\nconnectTimeout=3\n")
                     .arg(port)
                     .toUtf8());
    }

    static constexpr int kEndWithinMs = 30000;
};

TEST_F(CommandLineTest, UnknownOptionsAreRefusedWithTheUsage)
{
    writeTestDatabaseIni(qEnvironmentVariableIntValue("COUNSEL_TEST_DB_PORT"));
    struct Case {
        const char* name;
        QStringList arguments;
        const char* refused;
    };
    const std::array cases = {
        Case{"unknown option", {"--bogus"}, "\"--bogus\" is not an option of the client"},
        Case{"mistyped option", {"--setings"}, "\"--setings\" is not an option of the client"},
        Case{"stray argument", {"counsel.ini"}, "\"counsel.ini\" is not an option of the client"},
        Case{"unknown after a toolkit option", {"-platform", "offscreen", "--bogus"},
             "\"--bogus\" is not an option of the client"},
        Case{"toolkit option without its value", {"-platform"}, "\"-platform\" is not an option of the client"},
        Case{"own option with another", {"--version", "--bogus"}, "\"--version\" takes no other option or argument"},
        Case{"own option twice", {"--settings", "--settings"}, "\"--settings\" takes no other option or argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run(c.arguments);
        ASSERT_TRUE(r.finished) << "the client did not end within " << kEndWithinMs << " ms";
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.refused))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("Usage: counsel [option]"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_FALSE(QFile::exists(m_folder.filePath(QStringLiteral("messages.txt")))) << "a window opened";
    }
}

// The toolkit's own window options still reach the window: it opens and goes on to start-up,
// which ends on a server where nothing listens.
TEST_F(CommandLineTest, TheToolkitsWindowOptionsStillOpenTheWindow)
{
    writeTestDatabaseIni(1);
    const Run r = run({QStringLiteral("-platform"), QStringLiteral("offscreen")});
    ASSERT_TRUE(r.finished) << "the client did not end within " << kEndWithinMs << " ms";
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    QFile log(m_folder.filePath(QStringLiteral("messages.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QLatin1String("Change the Connection String")));
}

TEST_F(CommandLineTest, SettingsPrintsWhereEachValueCameFromWithoutSecrets)
{
    const int port = qEnvironmentVariableIntValue("COUNSEL_TEST_DB_PORT");
    writeTestDatabaseIni(port);
    const Run r = run({QStringLiteral("--settings")});
    ASSERT_TRUE(r.finished) << "the client did not end within " << kEndWithinMs << " ms";
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    for (const QString& secret : kSecrets + QStringList{QStringLiteral("File#Secret6"), QStringLiteral("Env#Open5"),
                                                        QStringLiteral("pavundr@863"), QStringLiteral("BRISK7482")})
        EXPECT_FALSE(r.out.contains(secret)) << secret.toStdString() << " shown in:\n" << r.out.toStdString();
    const auto values = reportedValues(r.out);
    const std::map<QString, std::pair<QString, QString>> expected = {
        {"database/port", {QString::number(port), m_path}},
        {"database/password", {"(hidden, not shown)", m_path}},
        {"documents/openPassword", {"(hidden, not shown)", "environment variable COUNSEL_DOCUMENT_OPEN_PASSWORD"}},
        {"documents/writePassword", {"(hidden, not shown)", "default"}},
        {"institution/name", {"Orlev University", "default"}},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(values.count(key)) << r.out.toStdString();
        EXPECT_EQ(values.at(key), value);
    }

    // A named file that is not there: nothing printed but the refusal, naming it.
    const QString missing = m_folder.filePath(QStringLiteral("absent.ini"));
    m_path = missing;
    const Run refused = run({QStringLiteral("--settings")});
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(refused.err.contains(missing)) << refused.err.toStdString();
}

} // namespace
} // namespace counsel
