// TLS between a terminal and the database server: what each level of database/tls connects to
// and refuses, against the test server, which takes TLS clients only (scripts/dbserver ... tls).

#include "common/db.h"
#include "common/settings.h"
#include "support/officescript.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mysql.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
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
// of a copy. They are on the database layer and hold every level, as a terminal does.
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
        // It says how a copy is restored.
        Script{"backup", {backups.path()}, "nothing was written", {"counsel-restore"}}};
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
    const test::ScriptRun written = test::runOfficeScript(QStringLiteral("backup"), {backups.path()},
                                                          database().settings(), 60000);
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
    EXPECT_TRUE(unzip.readAllStandardOutput().trimmed().split('\n').last().startsWith("-- counsel-backup: the copy is whole"));
}

// A second private server with TLS off (have_ssl DISABLED): a server set up without TLS, or the
// server as a machine in between shows it to a terminal once it has taken TLS out of the greeting.
// It holds a counselling database, so that a program that talked to it in plain text would do its
// work there.
constexpr auto kPlainDatabase = "counsel_plain";

ConnectionSettings plainServerSettings(DbTls tls)
{
    ConnectionSettings settings = testServerSettings(QLatin1String(kPlainDatabase));
    settings.port = qEnvironmentVariableIntValue("COUNSEL_TEST_PLAIN_DB_PORT");
    settings.tls = tls;
    settings.ca = tls == DbTls::VerifyCa || tls == DbTls::VerifyIdentity ? testServerAuthority() : QString();
    return settings;
}

void makePlainDatabase()
{
    ConnectionSettings settings = plainServerSettings(DbTls::Off);
    settings.database.clear();
    Db plain;
    plain.open(settings);
    plain.exec(QStringLiteral("drop database if exists ") + QLatin1String(kPlainDatabase));
    plain.exec(QStringLiteral("create database ") + QLatin1String(kPlainDatabase));
    plain.open(plainServerSettings(DbTls::Off));
    QFile schema(QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql"));
    ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
    test::runSqlScript(plain, QString::fromUtf8(schema.readAll()));
}

// The accounts the plain server refused: an account that reached it with a wrong password counts.
qlonglong accountsRefusedByThePlainServer()
{
    Db plain;
    plain.open(plainServerSettings(DbTls::Off));
    return plain.queryOne(QStringLiteral("select variable_value from information_schema.global_status"
                                         " where variable_name = 'ACCESS_DENIED_ERRORS'"))
        .at(0)
        .toLongLong();
}

// The client as scripts/create-admin runs it (counsel --create-admin), the password on its input.
test::ScriptRun runCreateAdmin(const ConnectionSettings& settings)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, settings);
    env.insert(QStringLiteral("COUNSEL_BINARY"), QStringLiteral(COUNSEL_BINARY));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/create-admin"), {});
    process.write("a good long password\n");
    process.closeWriteChannel();
    test::ScriptRun run;
    run.finished = process.waitForFinished(60000);
    if (!run.finished)
        process.kill();
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// Every program, at every level that promises TLS, refuses a server that offers none: before the
// account is sent, before any statement, and in the words of the other TLS refusals (which
// server, that it offered no TLS, what to set up). Plain text is what a level off asks for. The
// mariadb tools of the office scripts hold verify-identity alone: at required and verify-ca the
// scripts refuse the level itself, naming the one they hold, before they connect at all.
TEST_F(TlsTest, EveryLevelRefusesAServerThatOffersNoTlsInEveryProgram)
{
    enum class Program { DatabaseLayer, OwnHandle, Upgrade, LoadRound, Backup, CreateAdmin };
    struct ProgramCase {
        const char* name;
        Program program;
        const char* nothingDone; // the script's own last line
    };
    const std::array programs = {
        ProgramCase{"the client, its boards, counsel-hall, counsel-load (the database layer)", Program::DatabaseLayer, ""},
        ProgramCase{"counsel-bench's own connections", Program::OwnHandle, ""},
        ProgramCase{"upgrade", Program::Upgrade, "nothing was changed"},
        ProgramCase{"load-round", Program::LoadRound, "nothing was loaded"},
        ProgramCase{"backup", Program::Backup, "nothing was written"},
        ProgramCase{"create-admin", Program::CreateAdmin, "nothing was created"},
    };
    makePlainDatabase();
    QTemporaryDir emptyRound;
    QTemporaryDir backups;
    for (const DbTls level : {DbTls::Required, DbTls::VerifyCa, DbTls::VerifyIdentity}) {
        for (const ProgramCase& c : programs) {
            SCOPED_TRACE(tlsName(level).toStdString() + ", " + c.name);
            const ConnectionSettings settings = plainServerSettings(level);
            const QString serverName = QStringLiteral("127.0.0.1:%1").arg(settings.port);
            QString told;
                        if (c.program == Program::DatabaseLayer || c.program == Program::OwnHandle) {
                try {
                    if (c.program == Program::DatabaseLayer) {
                        Db terminal;
                        terminal.open(settings);
                        ADD_FAILURE() << "connected in plain text, cipher \"" << cipherOf(terminal).toStdString() << '"';
                    } else {
                        MYSQL* mysql = mysql_init(nullptr);
                        applyTlsOptions(mysql, settings);
                        try {
                            connectServer(mysql, {settings.server, settings.port}, settings, 0);
                            ADD_FAILURE() << "connected in plain text";
                        } catch (...) {
                            mysql_close(mysql);
                            throw;
                        }
                        mysql_close(mysql);
                    }
                } catch (const DbError& error) {
                    EXPECT_TRUE(error.isTlsRefused()) << error.text().toStdString();
                    EXPECT_FALSE(error.isConnectionLost()) << error.text().toStdString();
                    EXPECT_FALSE(error.text().contains(settings.password));
                    told = error.text();
                }
                for (const QString& part : {QStringLiteral("database/tls ") + tlsName(level),
                                            QStringLiteral("the account was not sent")})
                    EXPECT_TRUE(told.contains(part)) << "missing: " << part.toStdString() << "\nin: " << told.toStdString();
            } else {
                test::ScriptRun run;
                if (c.program == Program::CreateAdmin)
                    run = runCreateAdmin(settings);
                else if (c.program == Program::Upgrade)
                    run = test::runOfficeScript(QStringLiteral("upgrade"), {}, settings, 60000);
                else if (c.program == Program::LoadRound)
                    run = test::runOfficeScript(QStringLiteral("load-round"), {emptyRound.path()}, settings, 60000);
                else
                    run = test::runOfficeScript(QStringLiteral("backup"), {backups.path()}, settings, 60000);
                ASSERT_TRUE(run.finished) << "the program did not end within its deadline";
                EXPECT_NE(run.exitCode, 0) << qPrintable(run.output);
                EXPECT_TRUE(run.output.contains(QLatin1String(c.nothingDone))) << qPrintable(run.output);
                EXPECT_FALSE(run.output.contains(settings.password));
                told = run.output;
                // Every office command is on the database layer and holds every level; the client
                // speaks of its settings, the office's own commands of their variables.
                const QString level_ = (c.program == Program::CreateAdmin ? QStringLiteral("database/tls ")
                                                                          : QStringLiteral("COUNSEL_DB_TLS "))
                    + tlsName(level);
                EXPECT_TRUE(told.contains(level_)) << "missing: " << level_.toStdString() << "\nin: " << told.toStdString();
            }
            for (const QString& part : {serverName, QStringLiteral("was refused: it offered no TLS"),
                                        QStringLiteral("TLS between the terminals and the server")})
                EXPECT_TRUE(told.contains(part))
                    << "missing: " << part.toStdString() << "\nin: " << told.toStdString();
            EXPECT_EQ(QDir(backups.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      QStringList());
        }
    }
    // Off is plain, as asked: the same server takes the same account, and nothing reached it.
    Db plain;
    plain.open(plainServerSettings(DbTls::Off));
    EXPECT_TRUE(cipherOf(plain).isEmpty());
    EXPECT_EQ(plain.queryOne(QStringLiteral("select count(*) from masuser")).at(0), QLatin1String("0"));
}

// The account never reaches a server that offers no TLS: a wrong password sent to it would be
// counted there as a refused account.
TEST_F(TlsTest, AServerThatOffersNoTlsNeverSeesTheAccount)
{
    const qlonglong before = accountsRefusedByThePlainServer();
    for (const DbTls level : {DbTls::Required, DbTls::VerifyCa, DbTls::VerifyIdentity}) {
        SCOPED_TRACE(tlsName(level).toStdString());
        ConnectionSettings settings = plainServerSettings(level);
        settings.password = QStringLiteral("not the password");
        Db terminal;
        EXPECT_THROW(terminal.open(settings), DbError);
    }
    EXPECT_EQ(accountsRefusedByThePlainServer(), before);
    // The count does count: the same wrong password without TLS reaches the server.
    ConnectionSettings settings = plainServerSettings(DbTls::Off);
    settings.password = QStringLiteral("not the password");
    Db terminal;
    EXPECT_THROW(terminal.open(settings), DbError);
    EXPECT_EQ(accountsRefusedByThePlainServer(), before + 1);
}

// A peer that lies about what it is (support/lyingpeer.cpp), started for one case and ended
// with it: the port it listens on, and what it received and saw.
class LyingPeer {
public:
    explicit LyingPeer(const QStringList& arguments)
    {
        const QString folder = m_folder.path();
        m_log = folder + QStringLiteral("/received");
        m_events = folder + QStringLiteral("/events");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(COUNSEL_LYING_PEER),
                        arguments + QStringList{QStringLiteral("--log"), m_log, QStringLiteral("--events"), m_events});
        // Its first line names its port.
        QByteArray line;
        QDeadlineTimer deadline(10000);
        while (!line.contains('\n') && !deadline.hasExpired() && m_process.waitForReadyRead(int(deadline.remainingTime())))
            line += m_process.readAll();
        m_port = line.trimmed().split(' ').last().toInt();
        EXPECT_TRUE(line.startsWith("listening on ") && m_port > 0) << "the peer did not start: " << line.toStdString();
    }
    ~LyingPeer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }
    QByteArray received() const { return contents(m_log); }
    QString events() const { return QString::fromUtf8(contents(m_events)); }
    // When its first client connected, on the test's own clock (the system's monotonic clock,
    // which the peer reads too); std::nullopt when none did.
    std::optional<std::chrono::steady_clock::time_point> firstConnect() const
    {
        for (const QByteArray& line : contents(m_events).split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 3 && words.at(0) == "connected-at" && words.at(1) == "1")
                return std::chrono::steady_clock::time_point(std::chrono::milliseconds(words.at(2).toLongLong()));
        }
        return std::nullopt;
    }

private:
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_folder;
    QString m_log;
    QString m_events;
    QProcess m_process;
    int m_port = 0;
};

// The scripted server's nonce, and the answer the native method computes from it and a password:
// SHA1(password) XOR SHA1(nonce + SHA1(SHA1(password))).
constexpr auto kLyingNonce = "counsel-lying-nonce!";

QByteArray nativeAnswer(const QByteArray& password)
{
    const QByteArray once = QCryptographicHash::hash(password, QCryptographicHash::Sha1);
    const QByteArray twice = QCryptographicHash::hash(once, QCryptographicHash::Sha1);
    const QByteArray mask = QCryptographicHash::hash(QByteArray(kLyingNonce) + twice, QCryptographicHash::Sha1);
    QByteArray answer = once;
    for (qsizetype i = 0; i < answer.size(); ++i)
        answer[i] = char(answer[i] ^ mask[i]);
    return answer;
}

QString testServerFile(const char* name)
{
    return QFileInfo(testServerAuthority()).dir().filePath(QLatin1String(name));
}

// Whatever a server's greeting says and whatever sign-in it asks for, nothing of the account
// reaches it before TLS, and a method that hands it the password is never run, plain text
// included. The scripted server holds the office's own certificate, so that a level that checks
// it takes the link: what the server asks then is all that stands between it and the password.
TEST_F(TlsTest, AServerThatLiesInItsGreetingOrSignInGetsNothingOfTheAccount)
{
    enum class Program { DatabaseLayer, CreateAdmin };
    struct Case {
        const char* greeting; // lyingpeer's --greeting
        const char* method;   // the switch it asks for; empty: none
        std::vector<DbTls> levels;
        QStringList told;
    };
    const std::vector<DbTls> tlsLevels = {DbTls::Required, DbTls::VerifyCa, DbTls::VerifyIdentity};
    const std::vector<DbTls> allLevels = {DbTls::Off, DbTls::Required, DbTls::VerifyCa, DbTls::VerifyIdentity};
    const std::array cases = {
        Case{"no-tls", "", tlsLevels, {"was refused: it offered no TLS", "the account was not sent"}},
        Case{"bare", "", tlsLevels, {"was refused: it offered no TLS", "the account was not sent"}},
        Case{"tls-no-plugin", "", tlsLevels, {"its greeting offers no sign-in methods", "the account was not sent"}},
        Case{"bare", "mysql_clear_password", {DbTls::Off}, {"in a way this client does not run", "the password was not sent"}},
        Case{"bare", "mysql_clear_password", tlsLevels, {"was refused: it offered no TLS", "the account was not sent"}},
        Case{"no-tls", "mysql_clear_password", {DbTls::Off},
             {"sign in with mysql_clear_password", "hands the server the password itself", "the password was not sent"}},
        Case{"tls", "mysql_clear_password", allLevels,
             {"sign in with mysql_clear_password", "hands the server the password itself", "the password was not sent"}},
        Case{"tls", "dialog", allLevels,
             {"sign in with dialog", "hands the server the password itself", "the password was not sent"}},
        Case{"tls", "auth_nobody_uses", allLevels,
             {"sign in with auth_nobody_uses", "a method none of the office's accounts use", "the password was not sent"}},
    };
    ConnectionSettings account = database().settings();
    account.user = QStringLiteral("liar_probe_account");
    account.password = QStringLiteral("liar probe password");
    account.database = QStringLiteral("liar_probe_database");
    const QByteArray adminPassword = "a good long password"; // runCreateAdmin's
    for (const Case& c : cases) {
        QStringList arguments = {QStringLiteral("serve"), QStringLiteral("--greeting"), QLatin1String(c.greeting),
                                 QStringLiteral("--cert"), testServerFile("server.pem"), QStringLiteral("--key"),
                                 testServerFile("server-key.pem")};
        if (*c.method)
            arguments << QStringLiteral("--switch") << QLatin1String(c.method);
        for (const DbTls level : c.levels) {
            for (const Program program : {Program::DatabaseLayer, Program::CreateAdmin}) {
                SCOPED_TRACE(std::string(c.greeting) + " greeting, switch to " + c.method + ", " +
                             tlsName(level).toStdString() + (program == Program::CreateAdmin ? ", create-admin" : ""));
                LyingPeer peer(arguments);
                ConnectionSettings settings = account;
                settings.server = QStringLiteral("127.0.0.1");
                settings.port = peer.port();
                settings.tls = level;
                settings.ca = level == DbTls::VerifyCa || level == DbTls::VerifyIdentity ? testServerAuthority() : QString();
                QString told;
                if (program == Program::DatabaseLayer) {
                    try {
                        Db terminal;
                        terminal.open(settings);
                        ADD_FAILURE() << "signed in at the scripted server";
                    } catch (const DbError& error) {
                        EXPECT_FALSE(error.isConnectionLost()) << error.text().toStdString();
                        told = error.text();
                    }
                } else {
                    const test::ScriptRun run = runCreateAdmin(settings);
                    ASSERT_TRUE(run.finished) << "create-admin did not end within its deadline";
                    EXPECT_NE(run.exitCode, 0) << qPrintable(run.output);
                    told = run.output;
                    EXPECT_TRUE(told.contains(QLatin1String("not created: "))) << told.toStdString();
                }
                for (const QString& part : QStringList{QStringLiteral("127.0.0.1:%1").arg(peer.port())} + c.told)
                    EXPECT_TRUE(told.contains(part)) << "missing: " << part.toStdString() << "\nin: " << told.toStdString();
                EXPECT_FALSE(told.contains(settings.password)) << told.toStdString();
                // The password, and anything computed from it, never; before TLS nothing at all.
                const QByteArray received = peer.received();
                QList<QByteArray> secrets = {settings.password.toUtf8(), adminPassword};
                if (level != DbTls::Off && QLatin1String(c.greeting) != QLatin1String("tls"))
                    secrets << settings.user.toUtf8() << settings.database.toUtf8() << nativeAnswer(settings.password.toUtf8());
                for (const QByteArray& secret : secrets)
                    EXPECT_FALSE(received.contains(secret)) << "the scripted server received " << secret.toHex().toStdString()
                                                            << "\nevents:\n" << peer.events().toStdString();
                if (level != DbTls::Off && QLatin1String(c.greeting) == QLatin1String("tls")) {
                    EXPECT_TRUE(peer.events().contains(QLatin1String("tls 1"))) << peer.events().toStdString();
                }
            }
        }
    }
}

#ifdef COUNSEL_BENCH_BINARY
// The lines of counsel-bench --bulk, one for each way of reading every candidate.
constexpr const char* kBulkWays[] = {"plain client library, whole result kept", "plain client library, row by row",
                                     "Db::query, every row kept", "Db::query with a bound value, every row kept",
                                     "Db::stream, row by row"};

struct BenchRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

BenchRun runBench(const ConnectionSettings& settings, const QStringList& arguments)
{
    QProcess bench;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, settings);
    bench.setProcessEnvironment(env);
    bench.setProcessChannelMode(QProcess::MergedChannels);
    bench.start(QStringLiteral(COUNSEL_BENCH_BINARY), arguments);
    BenchRun run;
    run.finished = bench.waitForFinished(120000);
    if (!run.finished) {
        bench.kill();
        bench.waitForFinished(5000);
    }
    run.exitCode = bench.exitCode();
    run.output = QString::fromUtf8(bench.readAll());
    return run;
}

// Every line of `output` that starts with one of `ways` ends in FAILED: no way read a row.
void expectEveryWayFailed(const QString& output, const QStringList& ways)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString& way : ways) {
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const QString& l) { return l.trimmed().startsWith(way); });
        ASSERT_NE(line, lines.end()) << way.toStdString() << "\n" << output.toStdString();
        EXPECT_TRUE(line->endsWith(QLatin1String("FAILED"))) << line->toStdString();
    }
}

// Every way of the bulk read rides on the database layer: a server that asks for a method that
// hands it the password gets none, plain text included.
TEST_F(TlsTest, TheBulkReadsWaysGiveALyingServerNoPassword)
{
    for (const char* method : {"mysql_clear_password", "dialog"}) {
        SCOPED_TRACE(method);
        LyingPeer peer({QStringLiteral("serve"), QStringLiteral("--greeting"), QStringLiteral("no-tls"),
                        QStringLiteral("--switch"), QLatin1String(method)});
        ConnectionSettings settings = database().settings();
        settings.server = QStringLiteral("127.0.0.1");
        settings.port = peer.port();
        settings.tls = DbTls::Off;
        settings.ca.clear();
        settings.password = QStringLiteral("bench probe password");
        const BenchRun run = runBench(settings, {QStringLiteral("--bulk"), QStringLiteral("1")});
        ASSERT_TRUE(run.finished) << "counsel-bench did not end within its deadline";
        // A way that read nothing fails the run.
        EXPECT_NE(run.exitCode, 0) << run.output.toStdString();
        QStringList ways;
        for (const char* way : kBulkWays)
            ways << QLatin1String(way);
        expectEveryWayFailed(run.output, ways);
        EXPECT_FALSE(run.output.contains(settings.password)) << run.output.toStdString();
        EXPECT_FALSE(peer.received().contains(settings.password.toUtf8())) << peer.events().toStdString();
        EXPECT_FALSE(peer.events().contains(QLatin1String("switch-answer"))) << peer.events().toStdString();
    }
}

// A look-up that ended in an error measured nothing: on a database with nobody waiting and no
// candidate the benchmark's look-ups each end in an error, and the run fails.
TEST_F(TlsTest, ALookUpThatEndedInAnErrorFailsTheBenchmarkRun)
{
    const BenchRun run = runBench(database().settings(), {QStringLiteral("--benchmark_filter=queueHead|stageByAppNo")});
    ASSERT_TRUE(run.finished) << "counsel-bench did not end within its deadline";
    EXPECT_FALSE(run.output.contains(QLatin1String("cannot connect"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QLatin1String("nobody waits in the BTECH GEN queue"))) << run.output.toStdString();
    EXPECT_NE(run.exitCode, 0) << run.output.toStdString();
}

// Each way of the bulk read ends its statement within the long-statement bound and the layer's
// margin when the server keeps it waiting (here for a table another session holds locked): the
// plain client library's ways too, which on their own would wait for as long as the lock is held.
TEST_F(TlsTest, EachWayOfTheBulkReadEndsAStatementTheServerHoldsWithinItsBound)
{
    constexpr int kLongStatementSeconds = 1;
    constexpr qint64 kWayMs = (kLongStatementSeconds + 5 + 3) * 1000; // the bound, the margin, a busy machine's
    Db locker;
    locker.open(database().settings());
    locker.exec(QStringLiteral("lock tables student write"));
    QProcess bench;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, database().settings());
    env.insert(QStringLiteral("COUNSEL_DB_LONG_STATEMENT_TIMEOUT"), QString::number(kLongStatementSeconds));
    env.insert(QStringLiteral("COUNSEL_DB_READ_TIMEOUT"), QString::number(kLongStatementSeconds));
    bench.setProcessEnvironment(env);
    bench.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    bench.start(QStringLiteral(COUNSEL_BENCH_BINARY), {QStringLiteral("--bulk"), QStringLiteral("1")});
    const qint64 deadlineMs = qint64(std::size(kBulkWays)) * kWayMs;
    const bool finished = bench.waitForFinished(int(deadlineMs));
    const qint64 elapsedMs = clock.elapsed();
    if (!finished) {
        bench.kill();
        bench.waitForFinished(5000);
    }
    locker.exec(QStringLiteral("unlock tables"));
    const QString output = QString::fromUtf8(bench.readAll());
    ASSERT_TRUE(finished) << "counsel-bench did not end within " << deadlineMs << " ms\n" << output.toStdString();
    EXPECT_LE(elapsedMs, deadlineMs);
    QStringList ways;
    for (const char* way : kBulkWays)
        ways << QLatin1String(way);
    expectEveryWayFailed(output, ways);
    EXPECT_NE(bench.exitCode(), 0) << output.toStdString();
}

// The report benchmark's own session passes a man in the middle untouched; he takes TLS out of
// every later greeting. The ways measured on connections of their own (the bare read, the bare
// write, the layer's read, the report) are all refused, and he never signs in with what he got.
TEST_F(TlsTest, TheReportBenchmarksWaysNeverSignInThroughAManInTheMiddle)
{
    for (const DbTls level : {DbTls::Required, DbTls::VerifyCa, DbTls::VerifyIdentity}) {
        SCOPED_TRACE(tlsName(level).toStdString());
        LyingPeer relay({QStringLiteral("relay"), QStringLiteral("--to"), QString::number(testServerSettings().port),
                         QStringLiteral("--pass"), QStringLiteral("1"), QStringLiteral("--clear"), QStringLiteral("tls")});
        ConnectionSettings settings = database().settings();
        settings.server = QStringLiteral("127.0.0.1");
        settings.port = relay.port();
        settings.tls = level;
        settings.ca = level == DbTls::Required ? QString() : testServerAuthority();
        const BenchRun run = runBench(settings, {QStringLiteral("--reports"), QStringLiteral("1")});
        ASSERT_TRUE(run.finished) << "counsel-bench did not end within its deadline";
        EXPECT_NE(run.exitCode, 0) << run.output.toStdString();
        expectEveryWayFailed(run.output, {QStringLiteral("the statement read bare"),
                                          QStringLiteral("the statement through the database layer"),
                                          QStringLiteral("plain client library + bare libxlsxwriter"),
                                          QStringLiteral("the report (database layer")});
        EXPECT_TRUE(run.output.contains(QLatin1String("was refused: it offered no TLS"))) << run.output.toStdString();
        EXPECT_FALSE(run.output.contains(settings.password)) << run.output.toStdString();
        const QString events = relay.events();
        EXPECT_TRUE(events.contains(QLatin1String("passed 1"))) << events.toStdString();
        EXPECT_TRUE(events.contains(QLatin1String("greeting-without-tls 2"))) << events.toStdString();
        EXPECT_FALSE(events.contains(QLatin1String("signed-in "))) << events.toStdString();
        EXPECT_FALSE(relay.received().contains(settings.password.toUtf8()));
    }
}

// Every program of the benchmark and the load program, against a peer that signs in (over TLS
// at verify-identity, in plain text at off) and then never answers, or answers the choice of the
// database, the read of the server's state and none, one or two of the session's set-up
// statements and then never answers: each connect it makes ends within the connect bound it was
// given (COUNSEL_DB_CONNECT_TIMEOUT) and a busy machine's margin, however long its statements'
// own bounds (the load's and the floor's read their rounds for minutes), in words that name that
// bound, and the run fails. The bulk read's bare ways make no set-up of a session: a peer silent
// after their sign-in ends them as a silent sign-in, and the bound of their statements is held
// by EachWayOfTheBulkReadEndsAStatementTheServerHoldsWithinItsBound.
// Each program has a peer of its own, and its time is counted from its first connect, which is
// where the bound begins: programs started at once on a busy machine take their own while to
// reach it.
TEST_F(TlsTest, TheBenchmarkAndLoadProgramsEndEachConnectToASilentPeerWithinTheConnectBound)
{
    constexpr int kBoundSeconds = 2;
    constexpr qint64 kMarginMs = 3000;
    struct Program {
        const char* name;
        QString binary;
        QStringList arguments;
        int connects; // the connects the run makes before it gives up
    };
    std::vector<Program> programs = {
        {"the look-ups", QStringLiteral(COUNSEL_BENCH_BINARY), {}, 1},
        {"--bulk", QStringLiteral(COUNSEL_BENCH_BINARY), {QStringLiteral("--bulk"), QStringLiteral("1")}, int(std::size(kBulkWays))},
        {"--floor", QStringLiteral(COUNSEL_BENCH_BINARY), {QStringLiteral("--floor"), QStringLiteral("1")}, 1},
        {"--reports", QStringLiteral(COUNSEL_BENCH_BINARY), {QStringLiteral("--reports"), QStringLiteral("1")}, 1},
        {"--commit-check", QStringLiteral(COUNSEL_BENCH_BINARY), {QStringLiteral("--commit-check"), QStringLiteral("1")}, 1},
#ifdef COUNSEL_LOAD_BINARY
        {"counsel-load", QStringLiteral(COUNSEL_LOAD_BINARY), {}, 1},
#endif
    };
    struct Peer {
        const char* name;
        QStringList arguments;
        DbTls level;
        // Silent in the session's set-up: the words of the layer's set-up, and no bare way.
        bool inSetUp = false;
    };
    const QStringList tlsKeys = {QStringLiteral("--cert"), testServerFile("server.pem"), QStringLiteral("--key"),
                                 testServerFile("server-key.pem")};
    const QStringList plain = {QStringLiteral("--greeting"), QStringLiteral("no-tls")};
    const auto silentAfter = [](int statements) {
        return QStringList{QStringLiteral("serve"), QStringLiteral("--silent-after-statements"), QString::number(statements)};
    };
    const std::vector<Peer> peers = {
        {"signs in over TLS, then silent", QStringList{QStringLiteral("serve"), QStringLiteral("--silent-after-sign-in")} + tlsKeys,
         DbTls::VerifyIdentity},
        {"signs in without TLS, then silent",
         QStringList{QStringLiteral("serve"), QStringLiteral("--silent-after-sign-in")} + plain, DbTls::Off},
        {"over TLS, silent at the session's isolation level", silentAfter(1) + tlsKeys, DbTls::VerifyIdentity, true},
        {"over TLS, silent at the session's modes and time-outs", silentAfter(2) + tlsKeys, DbTls::VerifyIdentity, true},
        {"without TLS, silent at the read of the session's id", silentAfter(3) + plain, DbTls::Off, true},
    };
    // The programs run side by side, each against a peer of its own, each on its own clock.
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.name);
        std::vector<Program> run;
        for (const Program& program : programs) {
            if (!peer.inSetUp || QLatin1String(program.name) != "--bulk")
                run.push_back(program);
        }
        std::vector<std::unique_ptr<LyingPeer>> listeners;
        std::vector<std::unique_ptr<QProcess>> processes;
        ConnectionSettings settings = database().settings();
        QElapsedTimer clock;
        clock.start();
        for (const Program& program : run) {
            listeners.push_back(std::make_unique<LyingPeer>(peer.arguments));
            settings.server = QStringLiteral("127.0.0.1");
            settings.port = listeners.back()->port();
            settings.tls = peer.level;
            settings.ca = peer.level == DbTls::Off ? QString() : testServerAuthority();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            test::insertServerEnvironment(env, settings);
            env.insert(QStringLiteral("COUNSEL_DB_CONNECT_TIMEOUT"), QString::number(kBoundSeconds));
            // Statements that would wait minutes were the set-up not bound by the connect's bound.
            env.insert(QStringLiteral("COUNSEL_DB_READ_TIMEOUT"), QStringLiteral("600"));
            env.insert(QStringLiteral("COUNSEL_DB_LONG_STATEMENT_TIMEOUT"), QStringLiteral("3600"));
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->setProcessEnvironment(env);
            processes.back()->setProcessChannelMode(QProcess::MergedChannels);
            processes.back()->start(program.binary, program.arguments);
        }
        // Each one's end, seen within a few tens of milliseconds; a deadline for them all.
        std::vector<qint64> endedMs(run.size(), -1);
        std::vector<std::chrono::steady_clock::time_point> endedAt(run.size());
        const qint64 lastMs = int(std::size(kBulkWays)) * (kBoundSeconds * 1000 + kMarginMs) + 30000;
        while (clock.elapsed() < lastMs
               && std::count(endedMs.begin(), endedMs.end(), qint64(-1)) > 0) {
            for (size_t n = 0; n < run.size(); ++n) {
                if (endedMs[n] < 0 && (processes[n]->state() == QProcess::NotRunning || processes[n]->waitForFinished(10))) {
                    endedMs[n] = clock.elapsed();
                    endedAt[n] = std::chrono::steady_clock::now();
                }
            }
        }
        for (size_t n = 0; n < run.size(); ++n) {
            const Program& program = run[n];
            QProcess& process = *processes[n];
            SCOPED_TRACE(program.name);
            if (endedMs[n] < 0) {
                process.kill();
                process.waitForFinished(5000);
            }
            const QString output = QString::fromUtf8(process.readAll());
            ASSERT_GE(endedMs[n], 0) << "it did not end within its deadline\n" << output.toStdString();
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
            EXPECT_NE(process.exitCode(), 0) << output.toStdString();
            const QString words = peer.inSetUp
                ? QStringLiteral("did not answer the setting up of the session")
                : QStringLiteral("did not finish signing in within %1 s").arg(kBoundSeconds);
            EXPECT_TRUE(output.contains(words)) << output.toStdString();
            if (peer.inSetUp) {
                EXPECT_TRUE(output.contains(QStringLiteral("within the connect's bound of %1 s").arg(kBoundSeconds)))
                    << output.toStdString();
            }
            EXPECT_GE(endedMs[n], program.connects * kBoundSeconds * 1000) << "it gave up before the connect bound";
            const std::optional<std::chrono::steady_clock::time_point> connected = listeners[n]->firstConnect();
            ASSERT_TRUE(connected) << "it never connected\n" << output.toStdString();
            const qint64 fromConnect =
                std::chrono::duration_cast<std::chrono::milliseconds>(endedAt[n] - *connected).count();
            EXPECT_LE(fromConnect, program.connects * (kBoundSeconds * 1000 + kMarginMs)) << output.toStdString();
            EXPECT_FALSE(output.contains(settings.password)) << output.toStdString();
        }
    }
}
#endif

// A man in the middle that lets the first connection through untouched, as a check made on one
// would see it, and takes TLS and plugin sign-in out of the greetings after it: the program's
// own session refuses it, writes nothing, and the relay never signs in with what it was sent.
TEST_F(TlsTest, AManInTheMiddleAfterAPassedConnectionNeverSignsIn)
{
    enum class Program { CreateAdmin, Bench };
    const auto admins = [] {
        return db().queryOne(QStringLiteral("select count(*) from masuser")).at(0);
    };
    const QString adminsBefore = admins();
    std::vector<Program> programs = {Program::CreateAdmin};
#ifdef COUNSEL_BENCH_BINARY
    programs.push_back(Program::Bench);
#endif
    for (const Program program : programs) {
        for (const DbTls level : {DbTls::Required, DbTls::VerifyCa, DbTls::VerifyIdentity}) {
            SCOPED_TRACE(std::string(program == Program::CreateAdmin ? "create-admin, " : "counsel-bench --bulk, ")
                         + tlsName(level).toStdString());
            LyingPeer relay({QStringLiteral("relay"), QStringLiteral("--to"), QString::number(testServerSettings().port),
                             QStringLiteral("--pass"), QStringLiteral("1"), QStringLiteral("--clear"),
                             QStringLiteral("tls,plugin")});
            ConnectionSettings settings = database().settings();
            settings.server = QStringLiteral("127.0.0.1");
            settings.port = relay.port();
            settings.tls = level;
            settings.ca = level == DbTls::Required ? QString() : testServerAuthority();
            // The connection a check would make passes and is encrypted.
            {
                Db checked;
                checked.open(settings);
                EXPECT_FALSE(cipherOf(checked).isEmpty());
            }
            QString told;
            if (program == Program::CreateAdmin) {
                const test::ScriptRun run = runCreateAdmin(settings);
                ASSERT_TRUE(run.finished) << "create-admin did not end within its deadline";
                EXPECT_NE(run.exitCode, 0) << qPrintable(run.output);
                told = run.output;
                EXPECT_TRUE(told.contains(QLatin1String("was refused: it offered no TLS"))) << told.toStdString();
            } else {
#ifdef COUNSEL_BENCH_BINARY
                QProcess bench;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                test::insertServerEnvironment(env, settings);
                bench.setProcessEnvironment(env);
                bench.setProcessChannelMode(QProcess::MergedChannels);
                bench.start(QStringLiteral(COUNSEL_BENCH_BINARY), {QStringLiteral("--bulk"), QStringLiteral("1")});
                const bool finished = bench.waitForFinished(120000);
                if (!finished)
                    bench.kill();
                ASSERT_TRUE(finished) << "counsel-bench did not end within its deadline";
                told = QString::fromUtf8(bench.readAll());
                // Every way of the bulk read is refused: none read a row.
                const QStringList lines = told.split(QLatin1Char('\n'));
                for (const char* way : kBulkWays) {
                    const auto line = std::find_if(lines.begin(), lines.end(),
                                                   [&](const QString& l) { return l.startsWith(QLatin1String(way)); });
                    ASSERT_NE(line, lines.end()) << way << "\n" << told.toStdString();
                    EXPECT_TRUE(line->endsWith(QLatin1String("FAILED"))) << line->toStdString();
                }
                EXPECT_TRUE(told.contains(QLatin1String("was refused: it offered no TLS"))) << told.toStdString();
#endif
            }
            EXPECT_FALSE(told.contains(settings.password)) << told.toStdString();
            const QString events = relay.events();
            EXPECT_TRUE(events.contains(QLatin1String("passed 1"))) << events.toStdString();
            EXPECT_FALSE(events.contains(QLatin1String("signed-in "))) << events.toStdString();
            const QByteArray received = relay.received();
            for (const QByteArray& secret : {settings.password.toUtf8(), QByteArray("a good long password")})
                EXPECT_FALSE(received.contains(secret)) << "the relay received " << secret.toStdString();
        }
    }
    EXPECT_EQ(admins(), adminsBefore);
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

// The real server, asked to load a local file (LOAD DATA LOCAL), gets none: not on the layer's own
// statements, nor on a plain handle connected through connectServer. The request reaches the
// layer's own refusal, which names it.
TEST_F(TlsTest, ALoadOfALocalFileThroughTheRealServerSendsNone)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("local.txt"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a line of a local file\n");
    }
    db().exec(QStringLiteral("drop table if exists localfile_probe"));
    db().exec(QStringLiteral("create table localfile_probe (line varchar(100))"));
    const ConnectionSettings settings = database().settings();
    MYSQL* mysql = mysql_init(nullptr);
    applyTlsOptions(mysql, settings);
    connectServer(mysql, {settings.server, settings.port}, settings, 0);
    // The file's name is the test's own; LOAD DATA takes no bound values.
    const QByteArray load = "load data local infile '" + QFile::encodeName(path) + "' into table localfile_probe";
    const int failed = mysql_real_query(mysql, load.constData(), static_cast<unsigned long>(load.size()));
    const QString error = QString::fromUtf8(mysql_error(mysql));
    mysql_close(mysql);
    EXPECT_NE(failed, 0) << "the file was sent";
    EXPECT_TRUE(error.contains(QLatin1String(DbError::kLocalFileRefused))) << error.toStdString();
    EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) from localfile_probe")).at(0), QStringLiteral("0")) << error.toStdString();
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

// The scripted server's certificate and key, which the office's authority signed.
QStringList scriptedServerKeys()
{
    return {QStringLiteral("--cert"), testServerFile("server.pem"), QStringLiteral("--key"),
            testServerFile("server-key.pem")};
}

// Settings that reach the scripted server `peer` at `level`, with the office's authority.
ConnectionSettings scriptedServerSettings(const ConnectionSettings& account, const LyingPeer& peer, DbTls level)
{
    ConnectionSettings settings = account;
    settings.server = QStringLiteral("127.0.0.1");
    settings.port = peer.port();
    settings.tls = level;
    settings.ca = level == DbTls::VerifyCa || level == DbTls::VerifyIdentity ? testServerAuthority() : QString();
    return settings;
}

// Whatever a server sends or withholds while a terminal signs in, the connect ends within its
// bound and a moment, told as a server that did not answer (a lost connection, 2013) with the
// server and the bound. Before, a greeting a byte a second held a connect for minutes, and a
// stalled TLS handshake or silence after the greeting for the whole read time-out.
TEST_F(TlsTest, ASignInThatStallsEndsWithinTheConnectBound)
{
    struct Case {
        const char* name;
        QStringList arguments;
        std::vector<DbTls> levels;
    };
    const std::array cases = {
        Case{"a greeting a byte a second",
             QStringList{QStringLiteral("serve"), QStringLiteral("--trickle-ms"), QStringLiteral("1000")}
                 + scriptedServerKeys(),
             {DbTls::Off, DbTls::VerifyIdentity}},
        Case{"a TLS handshake never answered",
             {QStringLiteral("serve"), QStringLiteral("--greeting"), QStringLiteral("tls-stall")},
             {DbTls::VerifyIdentity}},
        Case{"silence after the greeting",
             QStringList{QStringLiteral("serve"), QStringLiteral("--silent-after-greeting")} + scriptedServerKeys(),
             {DbTls::Off, DbTls::VerifyIdentity}},
    };
    constexpr int kBound = 2;
    // The whole connect, whatever it waited for, ends this soon after the bound.
    constexpr qint64 kMarginMs = 1000;
    ConnectionSettings account = database().settings();
    account.connectTimeoutSeconds = kBound;
    for (const Case& c : cases) {
        for (const DbTls level : c.levels) {
            SCOPED_TRACE(std::string(c.name) + ", " + tlsName(level).toStdString());
            LyingPeer peer(c.arguments);
            const ConnectionSettings settings = scriptedServerSettings(account, peer, level);
            QElapsedTimer clock;
            clock.start();
            try {
                Db terminal;
                terminal.open(settings);
                ADD_FAILURE() << "signed in at the scripted server";
            } catch (const DbError& error) {
                EXPECT_EQ(error.nativeError(), 2013) << error.text().toStdString();
                EXPECT_TRUE(error.isConnectionLost()) << error.text().toStdString();
                EXPECT_EQ(error.text(), QStringLiteral("The database server 127.0.0.1:%1 did not finish signing in within %2 s")
                                            .arg(peer.port())
                                            .arg(kBound));
            }
            EXPECT_LT(clock.elapsed(), kBound * 1000 + kMarginMs);
            // Nor before it: the words say the bound ran out.
            EXPECT_GE(clock.elapsed(), kBound * 1000 - 50);
            if (QLatin1String(c.name) == QLatin1String("a TLS handshake never answered")) {
                EXPECT_TRUE(peer.events().contains(QLatin1String("tls-request 1"))) << peer.events().toStdString();
            }
        }
    }
    // The bound is the connect's alone: a statement on a connection made with it waits as long as
    // its read time-out says.
    Db terminal;
    terminal.open(account);
    EXPECT_EQ(terminal.queryOne(QStringLiteral("select sleep(%1), 7").arg(kBound + 1)).at(1), QStringLiteral("7"));
}

// A server that asks for the old method of MariaDB 3.23 (the one-byte switch request) is refused
// in words that name it, at every level, and gets no answer to the switch: no hash of the password.
TEST_F(TlsTest, TheOldSignInMethodIsRefusedInWordsAndGetsNoAnswer)
{
    ConnectionSettings account = database().settings();
    account.user = QStringLiteral("old_method_probe");
    account.password = QStringLiteral("old method probe password");
    for (const DbTls level : {DbTls::Off, DbTls::Required, DbTls::VerifyIdentity}) {
        SCOPED_TRACE(tlsName(level).toStdString());
        LyingPeer peer(QStringList{QStringLiteral("serve"), QStringLiteral("--switch"), QStringLiteral("old")}
                       + scriptedServerKeys());
        const ConnectionSettings settings = scriptedServerSettings(account, peer, level);
        QString told;
        try {
            Db terminal;
            terminal.open(settings);
            ADD_FAILURE() << "signed in at the scripted server";
        } catch (const DbError& error) {
            EXPECT_FALSE(error.isConnectionLost()) << error.text().toStdString();
            told = error.text();
        }
        const QStringList parts = {
            QStringLiteral("The database server 127.0.0.1:%1 was refused").arg(peer.port()),
            QStringLiteral("sign in with the old sign-in method of MariaDB 3.23 (mysql_old_password), which would "
                           "hand it a weak hash of the password"),
            QStringLiteral("the password was not sent"),
        };
        for (const QString& part : parts)
            EXPECT_TRUE(told.contains(part)) << "missing: " << part.toStdString() << "\nin: " << told.toStdString();
        const QString events = peer.events();
        EXPECT_TRUE(events.contains(QLatin1String("switch 1 old"))) << events.toStdString();
        EXPECT_FALSE(events.contains(QLatin1String("switch-answer"))) << events.toStdString();
        EXPECT_FALSE(peer.received().contains(settings.password.toUtf8()));
    }
}

// A server that answers a statement with a request for a local file (LOAD DATA LOCAL) gets no
// byte of it, at every level: every connection is made with local files off.
TEST_F(TlsTest, AServerThatAsksForALocalFileGetsNone)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("private.txt"));
    const QByteArray marker = "counsel-local-file-marker-4e1c";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(marker + '\n');
    }
    for (const DbTls level : {DbTls::Off, DbTls::VerifyIdentity}) {
        SCOPED_TRACE(tlsName(level).toStdString());
        LyingPeer peer(QStringList{QStringLiteral("serve"), QStringLiteral("--ask-file"), path} + scriptedServerKeys());
        const ConnectionSettings settings = scriptedServerSettings(database().settings(), peer, level);
        // The health read of the connect is the first statement it answers so; the connect
        // fails on the layer's own refusal, and the file stays here.
        try {
            Db terminal;
            terminal.open(settings);
            terminal.exec(QStringLiteral("select 1"));
            ADD_FAILURE() << "the connect took the request for a file as an answer";
        } catch (const DbError& refused) {
            EXPECT_TRUE(refused.isLocalFileRequest()) << refused.text().toStdString();
        }
        const QString events = peer.events();
        EXPECT_TRUE(events.contains(QLatin1String("file-request 1"))) << events.toStdString();
        EXPECT_FALSE(events.contains(QLatin1String("file-sent"))) << events.toStdString();
        EXPECT_FALSE(peer.received().contains(marker));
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
