// TLS between a terminal and the database server: what each level of database/tls connects to
// and refuses, against the test server, which takes TLS clients only (scripts/dbserver ... tls).

#include "common/db.h"
#include "common/settings.h"
#include "support/officescript.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>

namespace counsel {
namespace {

using test::testServerAuthority;
using test::testServerSettings;

// 127.0.0.2: a loopback address the server's certificate does not list (it lists localhost and
// 127.0.0.1), reached through a relay to the server.
constexpr std::uint32_t kUnlistedAddress = 0x7f000002;

// A certificate authority of its own, which never signed the test server's certificate.
QString makeOtherAuthority(const QTemporaryDir& folder)
{
    const QString ca = folder.filePath(QStringLiteral("other-ca.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=another authority"), QStringLiteral("-keyout"),
                   folder.filePath(QStringLiteral("other-ca-key.pem")), QStringLiteral("-out"), ca});
    const bool finished = openssl.waitForFinished(30000);
    if (!finished)
        openssl.kill();
    EXPECT_TRUE(finished && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
    return ca;
}

QString cipherOf(Db& db)
{
    return db.queryOne(QStringLiteral("select variable_value from information_schema.session_status"
                                      " where variable_name = 'SSL_CIPHER'"))
        .at(0);
}

// Opens `terminal`, which must refuse the server's certificate; what the refusal says.
QString refusedCertificate(Db& terminal, const ConnectionSettings& settings)
{
    try {
        terminal.open(settings);
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isTlsRefused()) << error.text().toStdString();
        return error.text();
    }
    ADD_FAILURE() << "connected to a server signed by another authority";
    return {};
}

class TlsTest : public test::DatabaseSuite {
protected:
    static void SetUpTestSuite()
    {
        DatabaseSuite::SetUpTestSuite();
        s_folder = new QTemporaryDir;
        s_otherAuthority = new QString(makeOtherAuthority(*s_folder));
    }
    static void TearDownTestSuite()
    {
        delete s_otherAuthority;
        delete s_folder;
        DatabaseSuite::TearDownTestSuite();
    }

    static inline QTemporaryDir* s_folder = nullptr;
    static inline QString* s_otherAuthority = nullptr;
};

enum class Authority { None, Server, Other };
enum class Address { Listed, Unlisted };
enum class Expect { Encrypted, RefusedByServer, ServerRefused };

TEST_F(TlsTest, EachLevelConnectsOrRefusesAsItPromises)
{
    struct Case {
        const char* name;
        DbTls tls;
        Authority authority;
        Address address;
        Expect expect;
    };
    const std::array cases = {
        Case{"off: the server refuses a terminal without TLS", DbTls::Off, Authority::None, Address::Listed,
             Expect::RefusedByServer},
        Case{"off with an authority named is still off", DbTls::Off, Authority::Server, Address::Listed,
             Expect::RefusedByServer},
        Case{"required without an authority encrypts", DbTls::Required, Authority::None, Address::Listed,
             Expect::Encrypted},
        Case{"required checks no certificate", DbTls::Required, Authority::Other, Address::Unlisted,
             Expect::Encrypted},
        Case{"verify-ca with the server's authority", DbTls::VerifyCa, Authority::Server, Address::Listed,
             Expect::Encrypted},
        Case{"verify-ca compares no names", DbTls::VerifyCa, Authority::Server, Address::Unlisted, Expect::Encrypted},
        Case{"verify-ca with another authority", DbTls::VerifyCa, Authority::Other, Address::Listed,
             Expect::ServerRefused},
        Case{"verify-ca without an authority", DbTls::VerifyCa, Authority::None, Address::Listed,
             Expect::ServerRefused},
        Case{"verify-identity with the name the certificate lists", DbTls::VerifyIdentity, Authority::Server,
             Address::Listed, Expect::Encrypted},
        Case{"verify-identity with an address the certificate does not list", DbTls::VerifyIdentity,
             Authority::Server, Address::Unlisted, Expect::ServerRefused},
        Case{"verify-identity with another authority", DbTls::VerifyIdentity, Authority::Other, Address::Listed,
             Expect::ServerRefused},
    };
    test::TestRelay relay(testServerSettings().port, kUnlistedAddress);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionSettings settings = database().settings();
        settings.tls = c.tls;
        settings.ca = c.authority == Authority::Server ? testServerAuthority()
            : c.authority == Authority::Other          ? *s_otherAuthority
                                                       : QString();
        if (c.address == Address::Unlisted) {
            settings.server = QStringLiteral("127.0.0.2");
            settings.port = relay.port();
        }
        const QString serverName = QStringLiteral("%1:%2").arg(settings.server).arg(settings.port);
        Db terminal;
        try {
            terminal.open(settings);
            EXPECT_EQ(c.expect, Expect::Encrypted) << "connected";
            EXPECT_FALSE(cipherOf(terminal).isEmpty());
        } catch (const DbError& error) {
            ASSERT_NE(c.expect, Expect::Encrypted) << error.text().toStdString();
            // Neither is a network to be tried again, nor a wrong connection string.
            EXPECT_FALSE(error.isConnectionLost()) << error.text().toStdString();
            EXPECT_TRUE(error.text().contains(serverName) || (c.authority == Authority::None && c.tls != DbTls::Off))
                << error.text().toStdString();
            if (c.expect == Expect::RefusedByServer) {
                EXPECT_TRUE(error.isLoginRefused()) << error.text().toStdString();
                EXPECT_TRUE(error.text().contains(QLatin1String("requires TLS"))) << error.text().toStdString();
            } else {
                EXPECT_TRUE(error.isTlsRefused()) << error.text().toStdString();
                EXPECT_TRUE(error.text().contains(tlsName(c.tls))) << error.text().toStdString();
                // The connector's reason comes after the server: a certificate, or the missing authority.
                EXPECT_TRUE(error.text().contains(QLatin1String("certificate"))) << error.text().toStdString();
            }
            EXPECT_FALSE(error.text().contains(settings.password));
        }
        EXPECT_EQ(terminal.isOpen(), c.expect == Expect::Encrypted);
    }
}

// The three refusals an IT officer meets when a terminal's TLS settings do not fit the server,
// each told as what it is and what to change. A wrong password at a plain terminal is not taken
// for a server that requires TLS.
struct TlsRefusal {
    const char* name;
    DbTls tls;
    Authority authority;
    Address address;
    bool wrongPassword;
    QStringList told;      // in the message, "%ca" standing for the authority's file
    QStringList notTold;
};

const std::vector<TlsRefusal>& tlsRefusals()
{
    static const std::vector<TlsRefusal> refusals = {
        {"a certificate that does not name the address", DbTls::VerifyIdentity, Authority::Server, Address::Unlisted,
         false, {"its certificate does not name 127.0.0.2", "database/server", "verify-ca"}, {}},
        {"another authority's certificate, verify-ca", DbTls::VerifyCa, Authority::Other, Address::Listed, false,
         {"its certificate is not signed by the certificate authority in database/ca (%ca)", "ca.pem"}, {}},
        {"another authority's certificate, verify-identity", DbTls::VerifyIdentity, Authority::Other, Address::Listed,
         false, {"its certificate is not signed by the certificate authority in database/ca (%ca)"}, {}},
        {"no TLS at a server that requires it", DbTls::Off, Authority::None, Address::Listed, false,
         {"Access denied", "it requires TLS and database/tls is off", "Set database/tls to verify-ca"}, {}},
        {"a wrong password without TLS", DbTls::Off, Authority::None, Address::Listed, true, {"Access denied"},
         {"TLS", "database/tls"}},
    };
    return refusals;
}

TEST_F(TlsTest, EachTlsRefusalSaysWhatItIsAndWhatToChange)
{
    test::TestRelay relay(testServerSettings().port, kUnlistedAddress);
    for (const TlsRefusal& c : tlsRefusals()) {
        SCOPED_TRACE(c.name);
        ConnectionSettings settings = database().settings();
        settings.tls = c.tls;
        settings.ca = c.authority == Authority::Server ? testServerAuthority()
            : c.authority == Authority::Other          ? *s_otherAuthority
                                                       : QString();
        if (c.address == Address::Unlisted) {
            settings.server = QStringLiteral("127.0.0.2");
            settings.port = relay.port();
        }
        if (c.wrongPassword)
            settings.password = QStringLiteral("not the password");
        Db terminal;
        try {
            terminal.open(settings);
            ADD_FAILURE() << "connected";
        } catch (const DbError& error) {
            for (const QString& part : c.told)
                EXPECT_TRUE(error.text().contains(QString(part).replace(QStringLiteral("%ca"), settings.ca)))
                    << "missing: " << part.toStdString() << "\nin: " << error.text().toStdString();
            for (const QString& part : c.notTold)
                EXPECT_FALSE(error.text().contains(part)) << error.text().toStdString();
        }
    }
}

// The office scripts say the same of the same refusals, in the words of their variables, before
// they change, load or write anything: the backup leaves no file in its folder, not even a part
// of a copy.
TEST_F(TlsTest, OfficeScriptsSayWhatATlsRefusalIsAndWhatToChange)
{
    test::TestRelay relay(testServerSettings().port, kUnlistedAddress);
    QTemporaryDir emptyRound;
    QTemporaryDir backups;
    struct Script {
        const char* name;
        QStringList arguments;
        const char* nothingDone;
        QStringList helpAlso;
    };
    const std::array scripts = {
        Script{"upgrade", {}, "nothing was changed", {}},
        Script{"load-round", {emptyRound.path()}, "nothing was loaded", {}},
        // Its restore line verifies the server as the guide's mariadb lines do.
        Script{"backup", {backups.path()}, "nothing was written", {"--ssl-verify-server-cert --ssl-ca="}}};
    for (const Script& script : scripts) {
        // The office finds the two variables where it looks first.
        const test::ScriptRun help =
            test::runOfficeScript(QLatin1String(script.name), {QStringLiteral("--help")}, database().settings(), 60000);
        ASSERT_TRUE(help.finished) << "the script did not end within its deadline";
        EXPECT_EQ(help.exitCode, 0) << qPrintable(help.output);
        for (const QString& name : QStringList{"COUNSEL_DB_TLS", "COUNSEL_DB_CA", "off (plain)"} + script.helpAlso)
            EXPECT_TRUE(help.output.contains(name)) << script.name << " --help: " << qPrintable(help.output);
        for (const TlsRefusal& c : tlsRefusals()) {
            SCOPED_TRACE(std::string(script.name) + ": " + c.name);
            ConnectionSettings settings = database().settings();
            settings.tls = c.tls;
            settings.ca = c.authority == Authority::Server ? testServerAuthority()
                : c.authority == Authority::Other          ? *s_otherAuthority
                                                           : QString();
            if (c.address == Address::Unlisted) {
                settings.server = QStringLiteral("127.0.0.2");
                settings.port = relay.port();
            }
            if (c.wrongPassword)
                settings.password = QStringLiteral("not the password");
            const test::ScriptRun run =
                test::runOfficeScript(QLatin1String(script.name), script.arguments, settings, 60000);
            ASSERT_TRUE(run.finished) << "the script did not end within its deadline";
            EXPECT_NE(run.exitCode, 0) << qPrintable(run.output);
            EXPECT_TRUE(run.output.contains(QLatin1String(script.nothingDone))) << qPrintable(run.output);
            for (QString part : c.told) {
                part.replace(QStringLiteral("%ca"), settings.ca)
                    .replace(QStringLiteral("database/server"), QStringLiteral("COUNSEL_DB_SERVER"))
                    .replace(QStringLiteral("database/tls"), QStringLiteral("COUNSEL_DB_TLS"))
                    .replace(QStringLiteral("database/ca"), QStringLiteral("COUNSEL_DB_CA"));
                part.replace(QStringLiteral("Set COUNSEL_DB_TLS to verify-ca"), QStringLiteral("set COUNSEL_DB_TLS to verify-ca"));
                EXPECT_TRUE(run.output.contains(part)) << "missing: " << part.toStdString() << "\nin: "
                                                       << run.output.toStdString();
            }
            for (const QString& part : c.notTold)
                EXPECT_FALSE(run.output.contains(QString(part).replace(QStringLiteral("database/tls"),
                                                                       QStringLiteral("COUNSEL_DB_TLS"))))
                    << run.output.toStdString();
            for (const QString& folder : script.arguments)
                EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                          QStringList())
                    << "left in " << folder.toStdString();
        }
    }
    // With the settings the server takes, the same backup writes its one copy, whole.
    const test::ScriptRun written = test::runOfficeScript(QStringLiteral("backup"), {backups.path()}, database().settings(), 60000);
    ASSERT_TRUE(written.finished) << "the script did not end within its deadline";
    EXPECT_EQ(written.exitCode, 0) << qPrintable(written.output);
    const QStringList copies = QDir(backups.path()).entryList({QStringLiteral("*.sql.gz")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << qPrintable(written.output);
    QProcess unzip;
    unzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), QDir(backups.path()).filePath(copies.first())});
    const bool unzipped = unzip.waitForFinished(30000);
    if (!unzipped)
        unzip.kill();
    ASSERT_TRUE(unzipped);
    EXPECT_TRUE(unzip.readAllStandardOutput().trimmed().split('\n').last().startsWith("-- Dump completed"));
}

TEST_F(TlsTest, EveryTestConnectionIsEncryptedAndVerified)
{
    EXPECT_EQ(database().settings().tls, DbTls::VerifyCa);
    EXPECT_FALSE(cipherOf(db()).isEmpty());
}

// Over TLS a session cut under the terminal (killed, or its server restarted) is told as a TLS
// error; it is a lost connection like any other, and the operation runs once more on a new one.
TEST_F(TlsTest, ALinkCutUnderATlsSessionIsALostConnection)
{
    Db terminal;
    terminal.open(database().settings());
    int attempts = 0;
    const QString cipher = runWithRetry(terminal, [&] {
        if (++attempts == 1)
            db().exec(QStringLiteral("kill connection ") + QString::number(terminal.connectionId()));
        return cipherOf(terminal);
    });
    EXPECT_EQ(attempts, 2);
    EXPECT_FALSE(cipher.isEmpty());
}

// A node whose certificate does not verify is passed over like one that does not answer; when
// no node serves, the operator is told of the certificate, not of the last node's silence.
TEST_F(TlsTest, RefusedCertificateIsToldWhenNoServerOfTheListServes)
{
    ConnectionSettings settings = database().settings();
    settings.ca = *s_otherAuthority;
    settings.server = QStringLiteral("127.0.0.1:%1, 127.0.0.1:1").arg(settings.port);
    Db terminal;
    const QString refusal = refusedCertificate(terminal, settings);
    EXPECT_TRUE(refusal.contains(QStringLiteral("127.0.0.1:%1").arg(database().settings().port))) << refusal.toStdString();
    settings.ca = testServerAuthority();
    terminal.open(settings);
    EXPECT_FALSE(cipherOf(terminal).isEmpty());
}

// A TLS connection that failed (a refused certificate, a link cut under its session) leaves
// nothing behind that fails this thread's other TLS connections: a statement whose answer takes
// longer than one of the layer's read slices (a busy server's) is still answered.
TEST_F(TlsTest, AFailedTlsConnectionLeavesNothingThatFailsTheThreadsOtherConnections)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
    };
    const std::array cases = {
        Case{"a refused certificate",
             [] {
                 ConnectionSettings other = database().settings();
                 other.ca = *s_otherAuthority;
                 Db terminal;
                 refusedCertificate(terminal, other);
             }},
        Case{"a link cut under its session",
             [] {
                 Db terminal;
                 terminal.open(database().settings());
                 db().exec(QStringLiteral("kill connection ") + QString::number(terminal.connectionId()));
                 EXPECT_THROW(cipherOf(terminal), DbError);
                 terminal.close();
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db other;
        other.open(database().settings());
        c.fail();
        // Both the suite's connection, open before, and one opened after answer a slow statement.
        for (Db* db : {&db(), &other}) {
            try {
                EXPECT_EQ(db->queryOne(QStringLiteral("select sleep(0.5), 7")).at(1), QStringLiteral("7"));
            } catch (const DbError& error) {
                ADD_FAILURE() << error.text().toStdString();
                db->reopen();
            }
        }
    }
}

class TlsSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : kVariables) {
            if (qEnvironmentVariableIsSet(name))
                m_saved.push_back({name, qgetenv(name)});
            qunsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const char* name : kVariables)
            qunsetenv(name);
        for (const auto& [name, value] : m_saved)
            qputenv(name, value);
    }

    static constexpr std::array kVariables = {"COUNSEL_DB_TLS", "COUNSEL_DB_CA"};
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

TEST_F(TlsSettingsTest, LevelAndAuthorityAreReadWithVerifyCaTheDefaultOnceAnAuthorityIsNamed)
{
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("missing-ca.pem"));
    struct Case {
        const char* name;
        std::optional<QString> tls;
        std::optional<QString> ca;
        std::optional<DbTls> expected; // std::nullopt: start-up stops on it
        const char* refusedKey = "";
    };
    const std::array cases = {
        Case{"nothing set: plain, as before", std::nullopt, std::nullopt, DbTls::Off},
        Case{"only an authority: verify-ca", std::nullopt, testServerAuthority(), DbTls::VerifyCa},
        Case{"required without an authority", QStringLiteral("required"), std::nullopt, DbTls::Required},
        Case{"verify-identity with an authority", QStringLiteral("verify-identity"), testServerAuthority(),
             DbTls::VerifyIdentity},
        Case{"written in capitals", QStringLiteral("VERIFY-CA"), testServerAuthority(), DbTls::VerifyCa},
        Case{"off although an authority is named", QStringLiteral("off"), testServerAuthority(), DbTls::Off},
        Case{"required does not read the authority", QStringLiteral("required"), missing, DbTls::Required},
        Case{"verify-ca without an authority", QStringLiteral("verify-ca"), std::nullopt, std::nullopt,
             "database/tls"},
        Case{"verify-identity without an authority", QStringLiteral("verify-identity"), std::nullopt, std::nullopt,
             "database/tls"},
        Case{"a level that does not exist", QStringLiteral("verify"), testServerAuthority(), std::nullopt,
             "database/tls"},
        Case{"an authority file that is not there", std::nullopt, missing, std::nullopt, "database/ca"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qunsetenv("COUNSEL_DB_TLS");
        qunsetenv("COUNSEL_DB_CA");
        if (c.tls)
            qputenv("COUNSEL_DB_TLS", c.tls->toUtf8());
        if (c.ca)
            qputenv("COUNSEL_DB_CA", c.ca->toUtf8());
        try {
            const Settings settings = Settings::load();
            ASSERT_TRUE(c.expected.has_value()) << "loaded";
            EXPECT_EQ(settings.connection.tls, *c.expected);
            EXPECT_EQ(settings.connection.ca, c.ca.value_or(QString()));
        } catch (const SettingsError& error) {
            ASSERT_FALSE(c.expected.has_value()) << error.message().toStdString();
            EXPECT_EQ(error.key(), QLatin1String(c.refusedKey));
            EXPECT_TRUE(error.message().contains(QLatin1String("COUNSEL_DB_"))) << error.message().toStdString();
        }
    }
}

TEST_F(TlsSettingsTest, SettingsReportNamesTheLevelAndTheAuthorityWithTheirOrigins)
{
    qputenv("COUNSEL_DB_CA", testServerAuthority().toUtf8());
    const QString report = Settings::report();
    EXPECT_TRUE(report.contains(QRegularExpression(QStringLiteral("database/tls *= verify-ca  \\[default\\]"))))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QRegularExpression(
        QStringLiteral("database/ca *= %1  \\[environment variable COUNSEL_DB_CA\\]")
            .arg(QRegularExpression::escape(testServerAuthority())))))
        << report.toStdString();
}

// Naming only the authority is enough for a terminal to refuse a server it did not sign.
TEST_F(TlsSettingsTest, AnAuthorityAloneMakesTheTerminalVerifyTheServer)
{
    QTemporaryDir folder;
    qputenv("COUNSEL_DB_CA", makeOtherAuthority(folder).toUtf8());
    ConnectionSettings settings = testServerSettings();
    const ConnectionSettings loaded = Settings::load().connection;
    settings.tls = loaded.tls;
    settings.ca = loaded.ca;
    Db terminal;
    refusedCertificate(terminal, settings);
}

} // namespace
} // namespace counsel
