// The office commands (scripts/backup, scripts/upgrade, scripts/load-round, scripts/create-admin,
// and scripts/restore when its server stops mid-statement)
// against a peer that lies or says nothing, played for the whole of each run: a man in the middle
// that lets the first connection through and takes TLS out of the ones after it, a server that
// asks for the password in a form it can read, a listener that never greets, and a server stopped
// with SIGSTOP, before a command starts and while it waits.

#include "common/db.h"

#include "support/officescript.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"
#include "support/waituntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace counsel {
namespace {

using test::ScriptRun;
using test::TestDatabase;

// The connect bound the commands are given here (COUNSEL_DB_CONNECT_TIMEOUT, as a terminal's
// database/connectTimeout), short so that each case takes seconds.
constexpr int kBoundSeconds = 2;
// How often a running command asks whether its server still answers, and the seconds past the
// connect bound that the ask may take: a server that stops answering on the way ends a command
// within the bound and 10 s more (docs/install.md).
constexpr int kMidwaySeconds = 10;
// What a busy machine adds to a command's own start and end; a wait the connect's bound covers
// is counted from the command's first connect, and the margin is the command's end alone.
constexpr int kBusyMarginMs = 3000;
constexpr int kDeadlineMs = 60000;

const std::vector<std::pair<QString, QString>>& commandEnvironment()
{
    static const std::vector<std::pair<QString, QString>> extra = {
        {QStringLiteral("COUNSEL_DB_CONNECT_TIMEOUT"), QString::number(kBoundSeconds)},
        {QStringLiteral("COUNSEL_BINARY"), QStringLiteral(COUNSEL_BINARY)},
    };
    return extra;
}

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The example round copied into `folder`: a round the loader would load.
void copyExampleRound(const QTemporaryDir& folder)
{
    const QDir example(QStringLiteral(COUNSEL_SOURCE_DIR "/db/example-round"));
    for (const QString& name : example.entryList({QStringLiteral("*.csv")}, QDir::Files))
        ASSERT_TRUE(QFile::copy(example.filePath(name), folder.filePath(name))) << name.toStdString();
}

// One office command, with the words it ends a run that did nothing with.
struct Command {
    const char* name;
    const char* script;
    enum class Folder { None, Backups, Round, EmptyDatabase } folder;
    const char* nothingDone;
};

const std::vector<Command>& commands()
{
    static const std::vector<Command> list = {
        {"backup", "backup", Command::Folder::Backups, "nothing was written"},
        {"upgrade", "upgrade", Command::Folder::None, "nothing was changed"},
        {"load-round", "load-round", Command::Folder::Round, "nothing was loaded"},
        {"create-admin", "create-admin", Command::Folder::None, "nothing was created"},
    };
    return list;
}

// The commands, and the restore that makes this release's tables in an empty database: every
// office command, for the cases where a server fails before anything is read or written.
const std::vector<Command>& everyCommand()
{
    static const std::vector<Command> list = [] {
        std::vector<Command> all = commands();
        all.push_back({"restore", "restore", Command::Folder::EmptyDatabase, "nothing was restored"});
        return all;
    }();
    return list;
}

// The folders a command is given: an empty one for copies, a whole round to load.
struct Folders {
    QTemporaryDir backups;
    QTemporaryDir round;
    Folders() { copyExampleRound(round); }
    QStringList argumentsOf(const Command& command) const
    {
        switch (command.folder) {
        case Command::Folder::Backups:
            return {backups.path()};
        case Command::Folder::Round:
            return {round.path()};
        case Command::Folder::EmptyDatabase:
            return {QStringLiteral("--empty")};
        case Command::Folder::None:
            break;
        }
        return {};
    }
};

// counsel-lyingpeer in one of its parts, for as long as the object lives; what it received and
// did is read once it has ended.
class LyingPeer {
public:
    explicit LyingPeer(const QStringList& arguments)
    {
        const QString portFile = m_folder.filePath(QStringLiteral("port"));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(COUNSEL_LYING_PEER),
                        arguments
                            + QStringList{QStringLiteral("--port-file"), portFile, QStringLiteral("--log"), logPath(),
                                          QStringLiteral("--events"), eventsPath()});
        test::waitUntil([&] { return !fileBytes(portFile).trimmed().isEmpty() || m_process.state() == QProcess::NotRunning; });
        m_port = fileBytes(portFile).trimmed().toInt();
    }
    ~LyingPeer() { end(); }
    LyingPeer(const LyingPeer&) = delete;
    LyingPeer& operator=(const LyingPeer&) = delete;

    int port() const { return m_port; }
    void end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    QByteArray received() const { return fileBytes(logPath()); }
    QByteArray events() const { return fileBytes(eventsPath()); }
    // When the first client connected, on the clock of the test's own (the system's monotonic
    // clock, which the peer reads too); std::nullopt when none did.
    std::optional<std::chrono::steady_clock::time_point> firstConnect() const
    {
        for (const QByteArray& line : events().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 3 && words.at(0) == "connected-at" && words.at(1) == "1")
                return std::chrono::steady_clock::time_point(std::chrono::milliseconds(words.at(2).toLongLong()));
        }
        return std::nullopt;
    }
    // The statement the peer went silent at on connection `connection` (empty when it did not).
    QByteArray silentAt(int connection) const
    {
        const QByteArray head = "silent-at " + QByteArray::number(connection) + ' ';
        for (const QByteArray& line : events().split('\n')) {
            if (line.startsWith(head))
                return line.mid(head.size());
        }
        return {};
    }

private:
    QString logPath() const { return m_folder.filePath(QStringLiteral("log")); }
    QString eventsPath() const { return m_folder.filePath(QStringLiteral("events")); }

    QTemporaryDir m_folder;
    QProcess m_process;
    int m_port = 0;
};

// The private server this test stops (ctest starts it for this test alone).
ConnectionSettings stoppableServer(const QString& database = {})
{
    ConnectionSettings settings = test::testServerSettings(database);
    settings.port = qEnvironmentVariableIntValue("COUNSEL_TEST_STOP_DB_PORT");
    settings.ca = qEnvironmentVariable("COUNSEL_TEST_STOP_DB_DIR") + QStringLiteral("/tls/ca.pem");
    return settings;
}

QString stoppableServerFile(const char* name)
{
    return qEnvironmentVariable("COUNSEL_TEST_STOP_DB_DIR") + QStringLiteral("/tls/") + QLatin1String(name);
}

pid_t stoppableServerProcess()
{
    return pid_t(fileBytes(qEnvironmentVariable("COUNSEL_TEST_STOP_DB_DIR") + QStringLiteral("/mysqld.pid"))
                     .trimmed()
                     .toLongLong());
}

// That server stopped (SIGSTOP) for as long as the object lives, as a hung host holds it: the
// system still completes every TCP handshake, and nothing answers.
class StoppedServer {
public:
    StoppedServer() : m_pid(stoppableServerProcess()) { m_stopped = m_pid > 0 && ::kill(m_pid, SIGSTOP) == 0; }
    ~StoppedServer()
    {
        if (m_stopped)
            ::kill(m_pid, SIGCONT);
    }
    StoppedServer(const StoppedServer&) = delete;
    StoppedServer& operator=(const StoppedServer&) = delete;
    bool stopped() const { return m_stopped; }

private:
    pid_t m_pid;
    bool m_stopped = false;
};

// A counselling database on the stoppable server, dropped again when the object goes.
class StoppableDatabase {
public:
    explicit StoppableDatabase(const QString& name) : m_name(name)
    {
        m_admin.open(stoppableServer());
        m_admin.exec(QStringLiteral("drop database if exists ") + m_name);
        m_admin.exec(QStringLiteral("create database ") + m_name);
        m_db.open(stoppableServer(m_name));
        QFile schema(QStringLiteral(COUNSEL_SOURCE_DIR "/db/schema.sql"));
        if (schema.open(QIODevice::ReadOnly))
            test::runSqlScript(m_db, QString::fromUtf8(schema.readAll()));
    }
    ~StoppableDatabase()
    {
        try {
            m_admin.exec(QStringLiteral("drop database if exists ") + m_name);
        } catch (const DbError&) {
        }
    }
    StoppableDatabase(const StoppableDatabase&) = delete;
    StoppableDatabase& operator=(const StoppableDatabase&) = delete;
    Db& db() { return m_db; }
    ConnectionSettings settings() const { return stoppableServer(m_name); }

private:
    QString m_name;
    Db m_admin;
    Db m_db;
};

// The sessions of `database` that wait for a table another session holds.
int sessionsWaitingOnATable(StoppableDatabase& database)
{
    return database.db()
        .queryOne(QStringLiteral("select count(*) from information_schema.processlist where db = ?"
                                 " and state like 'Waiting for table metadata lock%'"),
                  {database.settings().database})
        .at(0)
        .toInt();
}

// scripts/<script> started on `settings` as an office starts it, with the commands' variables
// and those of `extra`, for a test that acts on it while it runs.
void startCommand(QProcess& process, const char* script, const QStringList& arguments,
                  const ConnectionSettings& settings, const std::vector<std::pair<QString, QString>>& extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    test::insertServerEnvironment(env, settings);
    for (const auto& [name, value] : commandEnvironment())
        env.insert(name, value);
    for (const auto& [name, value] : extra)
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/") + QLatin1String(script), arguments);
}

int countOf(Db& db, const char* table)
{
    return db.queryOne(QStringLiteral("select count(*) from ") + QLatin1String(table)).at(0).toInt();
}

// How long a command ran from its first connect (as `peer` saw it) to its end; -1 when the peer
// saw no connect.
qint64 msFromFirstConnect(const ScriptRun& run, const LyingPeer& peer)
{
    const std::optional<std::chrono::steady_clock::time_point> connected = peer.firstConnect();
    if (!connected)
        return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(run.endedAt - *connected).count();
}

void expectNothingDone(const ScriptRun& run, const Command& command, const QStringList& alsoTold = {})
{
    EXPECT_NE(run.exitCode, 0) << qPrintable(run.output);
    for (const QString& part : alsoTold + QStringList{QString::fromLatin1(command.nothingDone)})
        EXPECT_TRUE(run.output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(run.output);
}

// A man in the middle takes TLS out of the greeting of every connection, the first one too. Every
// office command signs in on the database layer, which holds every level on the connection that
// carries the account: in no case does the relay get the account, sign in on the real server, or
// anything get written.
TEST(OfficePeersTest, ARelayThatTakesTlsOutOfLaterConnectionsNeverSignsIn)
{
    TestDatabase database(QStringLiteral("office_relay"));
    Folders folders;
    for (const DbTls level : {DbTls::Required, DbTls::VerifyCa, DbTls::VerifyIdentity}) {
        for (const Command& command : commands()) {
            SCOPED_TRACE(std::string(command.name) + " at " + tlsName(level).toStdString());
            LyingPeer relay({QStringLiteral("relay"), QStringLiteral("--to"),
                             QString::number(database.settings().port), QStringLiteral("--pass"), QStringLiteral("0")});
            ASSERT_NE(relay.port(), 0) << "the relay did not listen";
            ConnectionSettings settings = database.settings();
            settings.port = relay.port();
            settings.tls = level;
            const ScriptRun run = test::runOfficeScript(QLatin1String(command.script), folders.argumentsOf(command),
                                                        settings, kDeadlineMs, commandEnvironment());
            relay.end();
            ASSERT_TRUE(run.finished) << "the command did not end within its deadline";
            expectNothingDone(run, command, {QStringLiteral("it offered no TLS")});
            const QByteArray events = relay.events();
            EXPECT_FALSE(events.contains("sign-in-packet")) << events.toStdString();
            EXPECT_FALSE(events.contains("signed-in")) << events.toStdString();
            EXPECT_FALSE(relay.received().contains(settings.user.toUtf8())) << "the relay received the account's name";
            EXPECT_EQ(folderEntries(folders.backups.path()), QStringList());
            EXPECT_EQ(countOf(database.db(), "control"), 0);
            EXPECT_EQ(countOf(database.db(), "masuser"), 0);
        }
    }
}

// A server that asks to switch to a sign-in method that hands it the password in a form it can
// read or cheaply guess (the clear-text method, dialog, the old 3.23 method) gets nothing made
// from the password, at off over a plain link and at verify-identity from a server with the
// office's certificate: the switch is never answered, and the words name the server and the method.
TEST(OfficePeersTest, AServerThatAsksForAReadablePasswordGetsNone)
{
    TestDatabase database(QStringLiteral("office_sign_in"));
    Folders folders;
    const QString tlsFolder = qEnvironmentVariable("COUNSEL_TEST_DB_DIR") + QStringLiteral("/tls/");
    const QString password = QStringLiteral("a password never to be read");
    for (const DbTls level : {DbTls::Off, DbTls::VerifyIdentity}) {
        for (const char* method : {"mysql_clear_password", "dialog", "old"}) {
            for (const Command& command : commands()) {
                if (QLatin1String(command.script) == "create-admin")
                    continue; // the client's sign-in methods are the database layer's
                SCOPED_TRACE(std::string(command.name) + " at " + tlsName(level).toStdString() + ", asked for " + method);
                QStringList arguments = {QStringLiteral("serve"), QStringLiteral("--switch"), QLatin1String(method)};
                if (level == DbTls::Off)
                    arguments << QStringLiteral("--greeting") << QStringLiteral("no-tls");
                else
                    arguments << QStringLiteral("--cert") << tlsFolder + QStringLiteral("server.pem")
                              << QStringLiteral("--key") << tlsFolder + QStringLiteral("server-key.pem");
                LyingPeer server(arguments);
                ASSERT_NE(server.port(), 0) << "the scripted server did not listen";
                ConnectionSettings settings = database.settings();
                settings.port = server.port();
                settings.tls = level;
                settings.password = password;
                const ScriptRun run = test::runOfficeScript(QLatin1String(command.script), folders.argumentsOf(command),
                                                            settings, kDeadlineMs, commandEnvironment());
                server.end();
                ASSERT_TRUE(run.finished) << "the command did not end within its deadline";
                const QString asked = QLatin1String(method) == "old"
                    ? QStringLiteral("the old sign-in method of MariaDB 3.23 (mysql_old_password)")
                    : QLatin1String(method);
                expectNothingDone(run, command,
                                  {QStringLiteral("database server 127.0.0.1:%1 was refused: it asked this PC to sign in with %2")
                                       .arg(server.port())
                                       .arg(asked)});
                EXPECT_FALSE(server.events().contains("switch-answer")) << server.events().toStdString();                EXPECT_FALSE(server.received().contains(password.toUtf8())) << "the server received the password";
                EXPECT_FALSE(run.output.contains(password)) << qPrintable(run.output);
                EXPECT_EQ(folderEntries(folders.backups.path()), QStringList());
            }
        }
    }
}

// A scripted server that answers every statement with a request for a file of the PC (LOAD DATA
// LOCAL): the round's load sends no byte of it, signs off with nothing loaded, and says so.
TEST(OfficePeersTest, AServerThatAsksForALocalFileGetsNone)
{
    TestDatabase database(QStringLiteral("office_ask_file"));
    Folders folders;
    QTemporaryDir secrets;
    const QByteArray marker = "a line of the office's own file, never to be sent";
    const QString secret = secrets.filePath(QStringLiteral("secret.txt"));
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(marker + "\n");
    file.close();
    LyingPeer server({QStringLiteral("serve"), QStringLiteral("--greeting"), QStringLiteral("no-tls"),
                      QStringLiteral("--ask-file"), secret});
    if (server.port() == 0)
        GTEST_SKIP() << "waiting for counsel-lyingpeer serve --ask-file PATH (its scripted server that asks for a local "
                        "file), which comes with another branch";
    ConnectionSettings settings = database.settings();
    settings.port = server.port();
    settings.tls = DbTls::Off;
    const Command& loadRound = commands().at(2);
    const ScriptRun run = test::runOfficeScript(QLatin1String(loadRound.script), folders.argumentsOf(loadRound), settings,
                                                kDeadlineMs, commandEnvironment());
    server.end();
    ASSERT_TRUE(run.finished) << "the command did not end within its deadline";
    expectNothingDone(run, loadRound, {QStringLiteral("asked this PC for a file of its own (LOAD DATA LOCAL)")});
    EXPECT_FALSE(server.received().contains(marker)) << "the server received the file";
    EXPECT_FALSE(run.output.contains(QString::fromUtf8(marker))) << qPrintable(run.output);
    EXPECT_EQ(countOf(database.db(), "control"), 0);
}

// A server that does not serve ends every command after the connect bound it is given and no
// more than a busy machine's margin later, in the troubleshooting table's words, with nothing
// done, whatever shape its silence takes: a listener that only takes connections, a server
// stopped with SIGSTOP whose system still completes the handshake, a peer that greets and says
// nothing more, one that never answers the TLS handshake it offered, one that sends its greeting
// a byte a second. The bound covers the connect: the command's time is counted from its first
// connect (through a relay that passes every link, for the stopped server), so that a slow start
// of the program on a busy machine does not count.
TEST(OfficePeersTest, EveryCommandEndsAgainstASilentServerWithinTheConnectBound)
{
    StoppableDatabase database(QStringLiteral("office_silent"));
    Folders folders;
    struct Peer {
        const char* name;
        QStringList arguments; // empty: the real server, stopped, behind a relay
        DbTls level;
    };
    const std::vector<Peer> peers = {
        {"a silent listener", {QStringLiteral("silent")}, DbTls::VerifyIdentity},
        {"a stopped server", {}, DbTls::VerifyIdentity},
        {"a peer that greets and goes silent",
         {QStringLiteral("serve"), QStringLiteral("--greeting"), QStringLiteral("no-tls"), QStringLiteral("--silent-after-greeting")},
         DbTls::Off},
        {"a TLS handshake never answered", {QStringLiteral("serve"), QStringLiteral("--greeting"), QStringLiteral("tls-stall")},
         DbTls::VerifyIdentity},
        {"a greeting trickled a byte a second",
         {QStringLiteral("serve"), QStringLiteral("--greeting"), QStringLiteral("no-tls"), QStringLiteral("--trickle-ms"),
          QStringLiteral("1000")},
         DbTls::Off},
        {"a peer that signs in over TLS and never answers the choice of database",
         {QStringLiteral("serve"), QStringLiteral("--silent-after-sign-in"), QStringLiteral("--cert"),
          stoppableServerFile("server.pem"), QStringLiteral("--key"), stoppableServerFile("server-key.pem")},
         DbTls::VerifyIdentity},
        {"a peer that signs in and never answers the choice of database",
         {QStringLiteral("serve"), QStringLiteral("--greeting"), QStringLiteral("no-tls"),
          QStringLiteral("--silent-after-sign-in")},
         DbTls::Off},
    };
    for (const Peer& peer : peers) {
        for (const Command& command : commands()) {
            SCOPED_TRACE(std::string(command.name) + ", " + peer.name);
            ConnectionSettings settings = database.settings();
            settings.tls = peer.level;
            std::optional<StoppedServer> stopped;
            const bool relayed = peer.arguments.isEmpty();
            LyingPeer listener(relayed ? QStringList{QStringLiteral("relay"), QStringLiteral("--to"),
                                                     QString::number(settings.port), QStringLiteral("--pass"),
                                                     QStringLiteral("1000")}
                                       : peer.arguments);
            ASSERT_NE(listener.port(), 0) << "the peer did not listen";
            settings.port = listener.port();
            if (relayed) {
                stopped.emplace();
                ASSERT_TRUE(stopped->stopped()) << "the server could not be stopped";
            }
            const ScriptRun run = test::runOfficeScript(QLatin1String(command.script), folders.argumentsOf(command),
                                                        settings, kDeadlineMs, commandEnvironment());
            stopped.reset();
            ASSERT_TRUE(run.finished) << "the command did not end within its deadline";
            expectNothingDone(run, command,
                              {QStringLiteral("did not answer"), QStringLiteral("within %1 s").arg(kBoundSeconds)});
            EXPECT_GE(run.elapsedMs, kBoundSeconds * 1000) << "it gave up before the connect bound";
            const qint64 fromConnect = msFromFirstConnect(run, listener);
            EXPECT_GE(fromConnect, 0) << "the command never connected";
            EXPECT_LE(fromConnect, kBoundSeconds * 1000 + kBusyMarginMs) << qPrintable(run.output);
            EXPECT_EQ(folderEntries(folders.backups.path()), QStringList());
            if (!relayed) {
                EXPECT_FALSE(listener.received().contains(settings.password.toUtf8()));
            }
        }
    }
    EXPECT_EQ(countOf(database.db(), "control"), 0);
    EXPECT_EQ(countOf(database.db(), "masuser"), 0);
}

// Where a peer that signs in falls silent in the session's set-up: it answers the choice of the
// database, the health read of the server's state and `answered` statements after it on every
// connection, and never the next one (`silentAt`, the words it begins with).
struct SetUpSilence {
    const char* name;
    int answered;
    const char* silentAt;
    DbTls level;
};

QStringList silentInSetUpPeer(const SetUpSilence& silence)
{
    QStringList arguments = {QStringLiteral("serve"), QStringLiteral("--silent-after-statements"),
                             QString::number(silence.answered + 1)};
    if (silence.level == DbTls::Off)
        return arguments + QStringList{QStringLiteral("--greeting"), QStringLiteral("no-tls")};
    return arguments + QStringList{QStringLiteral("--cert"), stoppableServerFile("server.pem"), QStringLiteral("--key"),
                                   stoppableServerFile("server-key.pem")};
}

const std::vector<SetUpSilence>& setUpSilences()
{
    static const std::vector<SetUpSilence> list = {
        {"silent at the isolation level", 0, "set session transaction isolation level read committed", DbTls::Off},
        {"silent at the session's modes and time-outs", 1, "set session sql_mode", DbTls::Off},
        {"silent at the read of the session's id", 2, "select id, host from information_schema.processlist",
         DbTls::Off},
        {"over TLS, silent at the isolation level", 0, "set session transaction isolation level read committed",
         DbTls::VerifyIdentity},
        {"over TLS, silent at the session's modes and time-outs", 1, "set session sql_mode", DbTls::VerifyIdentity},
        {"over TLS, silent at the read of the session's id", 2, "select id, host from information_schema.processlist",
         DbTls::VerifyIdentity},
    };
    return list;
}

// A connection is made, set up and ready within the connect bound: a peer with the server's
// certificate (or a plain one at off) that signs in, answers the choice of the database and the
// read of its state, and then falls silent at the first, second or third statement of the
// session's set-up ends every command within the connect bound of its first connect and a busy
// machine's margin, in words that name the bound and its variable, with nothing done; never after
// a statement's read time-out told as the connect's.
TEST(OfficePeersTest, EveryCommandEndsWithinTheConnectBoundWhenTheSessionsSetUpGoesUnanswered)
{
    StoppableDatabase database(QStringLiteral("office_set_up"));
    Folders folders;
    for (const SetUpSilence& silence : setUpSilences()) {
        for (const Command& command : everyCommand()) {
            SCOPED_TRACE(std::string(command.name) + ", " + silence.name);
            LyingPeer peer(silentInSetUpPeer(silence));
            ASSERT_NE(peer.port(), 0) << "the peer did not listen";
            ConnectionSettings settings = database.settings();
            settings.port = peer.port();
            settings.tls = silence.level;
            const ScriptRun run = test::runOfficeScript(QLatin1String(command.script), folders.argumentsOf(command),
                                                        settings, kDeadlineMs, commandEnvironment());
            peer.end();
            ASSERT_TRUE(run.finished) << "the command did not end within its deadline";
            EXPECT_TRUE(peer.silentAt(1).startsWith(silence.silentAt)) << peer.events().toStdString();
            expectNothingDone(run, command,
                              {QStringLiteral("did not answer"),
                               QStringLiteral("within %1 s (COUNSEL_DB_CONNECT_TIMEOUT)").arg(kBoundSeconds)});
            EXPECT_GE(run.elapsedMs, kBoundSeconds * 1000) << "it gave up before the connect bound";
            const qint64 fromConnect = msFromFirstConnect(run, peer);
            EXPECT_GE(fromConnect, 0) << "the command never connected";
            EXPECT_LE(fromConnect, kBoundSeconds * 1000 + kBusyMarginMs) << qPrintable(run.output);
            EXPECT_EQ(folderEntries(folders.backups.path()), QStringList());
        }
    }
}

// A connection is ready once its set-up has been answered: a server that then falls silent at the
// command's own first statement (create-admin's SET autocommit=0, the others' first read) ends
// every command as the watch of its server finds it silent, within the connect bound and 10 s of
// its first connect, in the watch's words that name the bound; create-admin, which goes on at a
// new link after a lost one, does not connect to the silent server again and wait out its read
// time-out there, nor end in the layer's bare words.
TEST(OfficePeersTest, EveryCommandEndsWithinItsBoundWhenTheServerFallsSilentAtItsFirstStatement)
{
    StoppableDatabase database(QStringLiteral("office_first_statement"));
    Folders folders;
    for (const DbTls level : {DbTls::Off, DbTls::VerifyIdentity}) {
        for (const Command& command : everyCommand()) {
            SCOPED_TRACE(std::string(command.name) + " at " + tlsName(level).toStdString());
            // The state's read and the three statements of the layer's set-up answered.
            LyingPeer peer(silentInSetUpPeer({"", 3, "", level}));
            ASSERT_NE(peer.port(), 0) << "the peer did not listen";
            ConnectionSettings settings = database.settings();
            settings.port = peer.port();
            settings.tls = level;
            const ScriptRun run = test::runOfficeScript(QLatin1String(command.script), folders.argumentsOf(command),
                                                        settings, kDeadlineMs, commandEnvironment());
            peer.end();
            ASSERT_TRUE(run.finished) << "the command did not end within its deadline";
            if (QLatin1String(command.script) == "create-admin")
                EXPECT_EQ(peer.silentAt(1), QByteArray("SET autocommit=0")) << peer.events().toStdString();
            else
                EXPECT_FALSE(peer.silentAt(1).isEmpty()) << peer.events().toStdString();
            expectNothingDone(run, command,
                              {QStringLiteral("did not answer"),
                               QStringLiteral("within %1 s (COUNSEL_DB_CONNECT_TIMEOUT)").arg(kBoundSeconds)});
            EXPECT_FALSE(run.output.contains(QLatin1String("connection lost twice"))) << qPrintable(run.output);
            const qint64 fromConnect = msFromFirstConnect(run, peer);
            EXPECT_GE(fromConnect, 0) << "the command never connected";
            EXPECT_LE(fromConnect, (kBoundSeconds + kMidwaySeconds) * 1000 + kBusyMarginMs) << qPrintable(run.output);
            EXPECT_EQ(folderEntries(folders.backups.path()), QStringList());
        }
    }
}

// The load program and the benchmark read their rounds with read time-outs of minutes (600 s, a
// long statement's 3600 s), on the same connect: whatever a program's read time-outs, a server
// that signs in and falls silent in the session's set-up ends the connect within the connect
// bound, as a lost connection whose words name the server, the statement, the bound and its
// setting.
TEST(OfficePeersTest, AConnectWithLongReadTimeOutsEndsWithinTheConnectBoundWhenTheSetUpGoesUnanswered)
{
    constexpr qint64 kInProcessMarginMs = 1000;
    for (const SetUpSilence& silence : setUpSilences()) {
        SCOPED_TRACE(silence.name);
        LyingPeer peer(silentInSetUpPeer(silence));
        ASSERT_NE(peer.port(), 0) << "the peer did not listen";
        ConnectionSettings settings = stoppableServer(QStringLiteral("office_set_up"));
        settings.port = peer.port();
        settings.tls = silence.level;
        settings.connectTimeoutSeconds = kBoundSeconds;
        settings.readTimeoutSeconds = 600;
        settings.longStatementTimeoutSeconds = 3600;
        QElapsedTimer clock;
        clock.start();
        try {
            Db db;
            db.open(settings);
            ADD_FAILURE() << "connected to a peer that never set the session up";
        } catch (const DbError& error) {
            EXPECT_TRUE(error.isConnectionLost()) << error.text().toStdString();
            const QString text = error.text();
            EXPECT_TRUE(text.startsWith(QStringLiteral("The database server 127.0.0.1:%1 signed in but did not answer the "
                                                       "setting up of the session (%2")
                                            .arg(peer.port())
                                            .arg(QLatin1String(silence.silentAt))))
                << text.toStdString();
            EXPECT_TRUE(text.endsWith(
                QStringLiteral(") within the connect's bound of %1 s (database/connectTimeout)").arg(kBoundSeconds)))
                << text.toStdString();
        }
        const qint64 elapsed = clock.elapsed();
        EXPECT_TRUE(peer.silentAt(1).startsWith(silence.silentAt)) << peer.events().toStdString();
        EXPECT_GE(elapsed, kBoundSeconds * 1000 - 50) << "it gave up before the connect bound";
        EXPECT_LT(elapsed, kBoundSeconds * 1000 + kInProcessMarginMs);
    }
}

// A server that stops (SIGSTOP) while a command waits on it, here for a table another session
// holds, ends the command within the connect bound and 10 s more, saying so and that nothing
// was done; the copy that was under way is not left behind.
TEST(OfficePeersTest, ACommandWhoseServerStopsAnsweringOnTheWayEndsWithinItsBound)
{
    StoppableDatabase database(QStringLiteral("office_midway"));
    Folders folders;
    Db locker;
    locker.open(database.settings());
    for (const Command& command : commands()) {
        if (QLatin1String(command.script) == "create-admin")
            continue; // the client's own statements have their read bound
        SCOPED_TRACE(command.name);
        locker.exec(QStringLiteral("lock tables control write"));
        QProcess process;
        // The upgrade, on the database layer, waits for a statement's answer its read time-out
        // (and the layer's few seconds), not the connect bound: one that fits the same bound.
        std::vector<std::pair<QString, QString>> extra;
        if (QLatin1String(command.script) == "upgrade")
            extra.emplace_back(QStringLiteral("COUNSEL_DB_READ_TIMEOUT"), QString::number(kMidwaySeconds - 5));
        startCommand(process, command.script, folders.argumentsOf(command), database.settings(), extra);
        const bool waiting = test::waitUntil([&] { return sessionsWaitingOnATable(database) == 1; });
        QElapsedTimer clock;
        bool finished = false;
        {
            std::optional<StoppedServer> stopped;
            if (waiting) {
                stopped.emplace();
                clock.start();
                finished = process.waitForFinished(kDeadlineMs);
            }
        }
        const qint64 elapsed = clock.isValid() ? clock.elapsed() : 0;
        locker.exec(QStringLiteral("unlock tables"));
        if (!finished && !process.waitForFinished(kDeadlineMs))
            process.kill();
        const QString output = QString::fromUtf8(process.readAll());
        ASSERT_TRUE(waiting) << "the command never waited on the held table:\n" << qPrintable(output);
        EXPECT_TRUE(finished) << "the command went on waiting on the stopped server";
        EXPECT_LE(elapsed, (kBoundSeconds + kMidwaySeconds) * 1000 + kBusyMarginMs) << qPrintable(output);
        EXPECT_NE(process.exitCode(), 0) << qPrintable(output);
        const QString nothingDone = QLatin1String(command.script) == "upgrade"
            ? QStringLiteral("nothing was changed")
            : QString::fromLatin1(command.nothingDone);
        for (const QString& part : {QStringLiteral("did not answer"), nothingDone})
            EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
        EXPECT_EQ(folderEntries(folders.backups.path()), QStringList());
        EXPECT_EQ(countOf(database.db(), "control"), 0);
    }
}

// One office command started as an office starts it, with its standard output a pipe already
// full: the first line it writes there (the copy's path, the round's "loaded:" line, each written
// once the work is done) holds it until the test reads the pipe. Its standard error goes to a file.
class HeldAtItsLastLine {
public:
    HeldAtItsLastLine(const Command& command, const QStringList& arguments, const ConnectionSettings& settings)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        m_read = ends[0];
        // Filled to the brim without blocking, then left blocking for the command's own write.
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string filler(4096, '.');
        while (::write(ends[1], filler.data(), filler.size()) > 0) {
        }
        ::fcntl(ends[1], F_SETFL, 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        test::insertServerEnvironment(env, settings);
        for (const auto& [name, value] : commandEnvironment())
            env.insert(name, value);
        std::vector<QByteArray> texts;
        texts.push_back(QFile::encodeName(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/") + QLatin1String(command.script)));
        for (const QString& argument : arguments)
            texts.push_back(QFile::encodeName(argument));
        std::vector<QByteArray> variables;
        for (const QString& variable : env.toStringList())
            variables.push_back(variable.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (QByteArray& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        const QByteArray errors = QFile::encodeName(errorsPath());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
    }
    ~HeldAtItsLastLine()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_read >= 0)
            ::close(m_read);
    }
    HeldAtItsLastLine(const HeldAtItsLastLine&) = delete;
    HeldAtItsLastLine& operator=(const HeldAtItsLastLine&) = delete;

    pid_t pid() const { return m_pid; }
    // Whether it waits to write into the full pipe.
    bool held() const
    {
        const QByteArray wchan = fileBytes(QStringLiteral("/proc/%1/wchan").arg(m_pid));
        return wchan.contains("pipe_write");
    }
    // Reads the pipe until the command has ended, within `deadlineMs`; its exit code (128 and the
    // signal's number when a signal ended it), -1 when it had not ended by then.
    int finish(int deadlineMs)
    {
        QElapsedTimer clock;
        clock.start();
        char buffer[8192];
        for (;;) {
            pollfd ready{m_read, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                const ssize_t got = ::read(m_read, buffer, sizeof buffer);
                if (got > 0)
                    m_output.append(buffer, got);
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                for (ssize_t got; (got = ::read(m_read, buffer, sizeof buffer)) > 0;)
                    m_output.append(buffer, got);
                return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            }
            if (clock.elapsed() > deadlineMs)
                return -1;
        }
    }
    // What it wrote, the filler left out, and its standard error after it.
    QString output() const
    {
        QByteArray written = m_output;
        while (written.startsWith('.'))
            written.remove(0, 1);
        return QString::fromUtf8(written + fileBytes(errorsPath()));
    }

private:
    QString errorsPath() const { return m_folder.filePath(QStringLiteral("errors")); }

    QTemporaryDir m_folder;
    int m_read = -1;
    pid_t m_pid = 0;
    bool m_ended = false;
    QByteArray m_output;
};

// A signal that comes once the work is done, while the command is still writing its last line,
// changes nothing: the command ends with 0 and says the signal came too late to matter, never
// that it was ended or that nothing was done; the copy is kept and the round stays loaded. The
// upgrade, held at its line "database ... upgraded", still has the read of the terminals' centres
// before it: the signal ends that read, and the upgrade never says "not upgraded" after it.
TEST(OfficePeersTest, ASignalOnceTheWorkIsDoneChangesNothing)
{
    for (const Command& command : commands()) {
        if (QLatin1String(command.script) == "create-admin")
            continue; // its last lines go to the standard error, after words of its own
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(command.name) + ", " + std::to_string(signal));
            StoppableDatabase database(QStringLiteral("office_done"));
            Folders folders;
            HeldAtItsLastLine run(command, folders.argumentsOf(command), database.settings());
            ASSERT_GT(run.pid(), 0);
            const bool held = test::waitUntil([&] { return run.held(); }, std::chrono::seconds(60));
            if (held) {
                ::kill(run.pid(), signal);
                // Time for the signal's end to reach the server and come back.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }
            const int code = run.finish(kDeadlineMs);
            const QString output = run.output();
            ASSERT_TRUE(held) << "the command never came to its last line:\n" << qPrintable(output);
            EXPECT_EQ(code, 0) << qPrintable(output);
            EXPECT_FALSE(output.contains(QLatin1String("ended it"))) << qPrintable(output);
            EXPECT_FALSE(output.contains(QLatin1String(command.nothingDone))) << qPrintable(output);
            EXPECT_TRUE(output.contains(QLatin1String("came once the work was done"))) << qPrintable(output);
            if (command.folder == Command::Folder::Backups)
                EXPECT_EQ(folderEntries(folders.backups.path()).size(), 1) << qPrintable(output);
            else if (command.folder == Command::Folder::Round)
                EXPECT_GT(countOf(database.db(), "student"), 0) << qPrintable(output);
            else
                EXPECT_FALSE(output.contains(QLatin1String("not upgraded"))) << qPrintable(output);
        }
    }
}

// An account the server allows one connection (max_user_connections 1), or a server with one
// connection left (max_connections): the command cannot have the second connection by which it
// would end its own statement if stopped, and says so before it changes anything.
TEST(OfficePeersTest, ACommandWithoutItsSecondConnectionChangesNothing)
{
    StoppableDatabase database(QStringLiteral("office_one_link"));
    Folders folders;
    Db admin;
    admin.open(stoppableServer());
    const QString password = QStringLiteral("one link password");
    admin.exec(QStringLiteral("drop user if exists office_one"));
    admin.exec(QStringLiteral("create user office_one identified by '%1'").arg(password));
    admin.exec(QStringLiteral("grant all on office_one_link.* to office_one"));
    struct Limit {
        const char* name;
        const char* named;
        std::function<void()> set;
        std::function<void()> unset;
    };
    int maxConnections = 0;
    // Connections of the test's own that leave the server one connection free.
    std::vector<std::unique_ptr<Db>> fillers;
    const std::vector<Limit> limits = {
        {"max_user_connections 1", "max_user_connections",
         [&] { admin.exec(QStringLiteral("alter user office_one with max_user_connections 1")); },
         [&] { admin.exec(QStringLiteral("alter user office_one with max_user_connections 0")); }},
        {"max_connections", "max_connections",
         [&] {
             maxConnections = admin.queryOne(QStringLiteral("select @@global.max_connections")).at(0).toInt();
             admin.exec(QStringLiteral("set global max_connections = 10"));
             // The server's connections taken up by the account's own until it refuses one, then
             // one let go: the command's first connection takes the last one the server has.
             ConnectionSettings filler = database.settings();
             filler.user = QStringLiteral("office_one");
             filler.password = password;
             for (int i = 0; i < 20; ++i) {
                 auto db = std::make_unique<Db>();
                 try {
                     db->open(filler);
                 } catch (const DbError&) {
                     break;
                 }
                 fillers.push_back(std::move(db));
             }
             fillers.pop_back();
         },
         [&] {
             admin.exec(QStringLiteral("set global max_connections = %1").arg(maxConnections));
             fillers.clear();
         }},
    };
    for (const Limit& limit : limits) {
        for (const Command& command : commands()) {
            if (QLatin1String(command.script) == "create-admin")
                continue; // the client signs in with the terminal's settings
            SCOPED_TRACE(std::string(command.name) + ", " + limit.name);
            ConnectionSettings settings = database.settings();
            settings.user = QStringLiteral("office_one");
            settings.password = password;
            // The sessions of the command before have gone.
            test::waitUntil([&] {
                return admin.queryOne(QStringLiteral("select count(*) from information_schema.processlist "
                                                     "where user = 'office_one'"))
                           .at(0)
                           .toInt()
                    == 0;
            });
            limit.set();
            const ScriptRun run = test::runOfficeScript(QLatin1String(command.script), folders.argumentsOf(command),
                                                        settings, kDeadlineMs, commandEnvironment());
            limit.unset();
            ASSERT_TRUE(run.finished) << "the command did not end within its deadline";
            expectNothingDone(run, command, {QStringLiteral("second connection"), QLatin1String(limit.named)});
            EXPECT_EQ(folderEntries(folders.backups.path()), QStringList());
            EXPECT_EQ(countOf(database.db(), "student"), 0);
        }
    }
    admin.exec(QStringLiteral("drop user office_one"));
}

// Started on a table another session holds, the round's load waits; the server stops (SIGSTOP)
// and a kill comes 0.2 s later. The command cannot end its statement on a server that does not
// answer: it says that its statement may still run there and how to look, within the read bound
// of the statements that end it, and never that the server did not answer for longer than it
// waited.
TEST(OfficePeersTest, AKillWhileTheServerIsStoppedSaysTheStatementMayStillRun)
{
    StoppableDatabase database(QStringLiteral("office_stopped_end"));
    Folders folders;
    const Command& loadRound = commands().at(2);
    constexpr int kReadSeconds = 3;
    Db locker;
    locker.open(database.settings());
    locker.exec(QStringLiteral("lock tables control write"));
    QProcess process;
    startCommand(process, loadRound.script, folders.argumentsOf(loadRound), database.settings(),
                 {{QStringLiteral("COUNSEL_DB_READ_TIMEOUT"), QString::number(kReadSeconds)}});
    const bool waiting = test::waitUntil([&] { return sessionsWaitingOnATable(database) == 1; });
    QElapsedTimer clock;
    bool finished = false;
    {
        std::optional<StoppedServer> stopped;
        if (waiting) {
            stopped.emplace();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            clock.start();
            ::kill(pid_t(process.processId()), SIGTERM);
            finished = process.waitForFinished(kDeadlineMs);
        }
    }
    const qint64 elapsed = clock.isValid() ? clock.elapsed() : 0;
    locker.exec(QStringLiteral("unlock tables"));
    if (!finished && !process.waitForFinished(kDeadlineMs))
        process.kill();
    const QString output = QString::fromUtf8(process.readAll());
    ASSERT_TRUE(waiting) << "the load never waited on the held table:\n" << qPrintable(output);
    ASSERT_TRUE(finished) << "the load did not end after the kill";
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM) << qPrintable(output);
    for (const QString& part : {QStringLiteral("a kill (SIGTERM) ended it"), QStringLiteral("may still run"),
                                QStringLiteral("SHOW PROCESSLIST"), QStringLiteral("within %1 s").arg(kReadSeconds)})
        EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
    EXPECT_FALSE(output.contains(QLatin1String("120 s"))) << qPrintable(output);
    EXPECT_LE(elapsed, (kReadSeconds * 2 + kBoundSeconds) * 1000 + kBusyMarginMs) << qPrintable(output);
}

// A server that takes no new connection for longer than the connect bound, while it serves the
// ones it has: a command waiting on a table another session holds is not judged silent, and
// loads its round once the table is let go.
TEST(OfficePeersTest, ACommandRidesOutAServerThatTakesNoNewConnection)
{
    StoppableDatabase database(QStringLiteral("office_no_new_links"));
    Folders folders;
    const Command& loadRound = commands().at(2);
    test::TestRelay relay(database.settings().port);
    ConnectionSettings settings = database.settings();
    settings.port = relay.port();
    Db locker;
    locker.open(database.settings());
    locker.exec(QStringLiteral("lock tables control write"));
    QProcess process;
    // The load waits for the held table longer than the test holds it.
    startCommand(process, loadRound.script, folders.argumentsOf(loadRound), settings,
                 {{QStringLiteral("COUNSEL_DB_READ_TIMEOUT"), QStringLiteral("40")},
                  {QStringLiteral("COUNSEL_DB_LOCK_WAIT_TIMEOUT"), QStringLiteral("30")}});
    const bool waiting = test::waitUntil([&] { return sessionsWaitingOnATable(database) == 1; });
    if (waiting) {
        relay.holdNewLinks();
        // Two of the watch's turns and more, each longer than the connect bound.
        std::this_thread::sleep_for(std::chrono::seconds(12));
    }
    locker.exec(QStringLiteral("unlock tables"));
    relay.releaseNewLinks();
    const bool finished = process.waitForFinished(kDeadlineMs);
    if (!finished)
        process.kill();
    const QString output = QString::fromUtf8(process.readAll());
    ASSERT_TRUE(waiting) << "the load never waited on the held table:\n" << qPrintable(output);
    ASSERT_TRUE(finished) << "the load did not end";
    EXPECT_EQ(process.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QLatin1String("loaded:"))) << qPrintable(output);
    EXPECT_GT(countOf(database.db(), "student"), 0);
}

// The link under a command is dropped while its statement waits on a table another session
// holds (a server that crashed or restarted, a network cut: the relay closes every link and takes
// no new one). Over TLS the connector tells it as "TLS/SSL error: unexpected eof while reading";
// every command says "dropped the link" in the same words, with what the database holds, never
// the connector's words alone.
TEST(OfficePeersTest, ADroppedLinkIsToldInTheSameWordsByEveryCommand)
{
    StoppableDatabase database(QStringLiteral("office_dropped"));
    Folders folders;
    Db locker;
    locker.open(database.settings());
    for (const Command& command : commands()) {
        if (QLatin1String(command.script) == "create-admin")
            continue; // the client's own statements wait on no table
        SCOPED_TRACE(command.name);
        test::TestRelay relay(database.settings().port);
        ConnectionSettings settings = database.settings();
        settings.port = relay.port();
        settings.tls = DbTls::VerifyIdentity;
        locker.exec(QStringLiteral("lock tables control write"));
        QProcess process;
        startCommand(process, command.script, folders.argumentsOf(command), settings);
        const bool waiting = test::waitUntil([&] { return sessionsWaitingOnATable(database) == 1; });
        bool finished = false;
        if (waiting) {
            relay.stop();
            finished = process.waitForFinished(kDeadlineMs);
        }
        locker.exec(QStringLiteral("unlock tables"));
        if (!finished && !process.waitForFinished(kDeadlineMs))
            process.kill();
        const QString output = QString::fromUtf8(process.readAll());
        ASSERT_TRUE(waiting) << "the command never waited on the held table:\n" << qPrintable(output);
        EXPECT_TRUE(finished) << "the command went on after its link was dropped";
        EXPECT_EQ(process.exitCode(), 1) << qPrintable(output);
        for (const QString& part : {QStringLiteral("the database server 127.0.0.1:%1 dropped the link while ").arg(relay.port()),
                                    QStringLiteral("it stopped, crashed or restarted, or the network between was cut"),
                                    QString::fromLatin1(command.nothingDone)})
            EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("TLS/SSL error"))) {
                EXPECT_TRUE(line.contains(QLatin1String("dropped the link"))) << qPrintable(output);
            }
        }
        EXPECT_EQ(folderEntries(folders.backups.path()), QStringList());
        EXPECT_EQ(countOf(database.db(), "control"), 0);
    }
}

// A command started ignoring a signal keeps ignoring it, as the shell's user expects: started
// under nohup (SIGHUP ignored) it outlives the closing of its terminal, and started in the
// background of a script (SIGINT ignored) the Ctrl+C of that terminal. The round's load, waiting
// on a table another session holds, takes the signal it ignores, goes on, and loads the round once
// the table is let go.
TEST(OfficePeersTest, ASignalTheCommandWasStartedIgnoringStaysIgnored)
{
    struct Case {
        const char* name;
        int signal;
    };
    const std::vector<Case> cases = {
        {"under nohup, its terminal closed", SIGHUP},
        {"in the background of a script, Ctrl+C", SIGINT},
    };
    const Command& loadRound = commands().at(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoppableDatabase database(QStringLiteral("office_ignored"));
        Folders folders;
        Db locker;
        locker.open(database.settings());
        locker.exec(QStringLiteral("lock tables control write"));
        QProcess process;
        const int ignored = c.signal;
        process.setChildProcessModifier([ignored] { ::signal(ignored, SIG_IGN); });
        startCommand(process, loadRound.script, folders.argumentsOf(loadRound), database.settings());
        const bool waiting = test::waitUntil([&] { return sessionsWaitingOnATable(database) == 1; });
        bool wentOn = false;
        if (waiting) {
            ::kill(pid_t(process.processId()), c.signal);
            // Time for a signal it took to end it.
            wentOn = !process.waitForFinished(2000);
        }
        locker.exec(QStringLiteral("unlock tables"));
        const bool finished = process.waitForFinished(kDeadlineMs);
        if (!finished)
            process.kill();
        const QString output = QString::fromUtf8(process.readAll());
        ASSERT_TRUE(waiting) << "the load never waited on the held table:\n" << qPrintable(output);
        EXPECT_TRUE(wentOn) << "the signal it was started ignoring ended it:\n" << qPrintable(output);
        ASSERT_TRUE(finished) << "the load did not end";
        EXPECT_EQ(process.exitCode(), 0) << qPrintable(output);
        EXPECT_TRUE(output.contains(QLatin1String("loaded:"))) << qPrintable(output);
        EXPECT_FALSE(output.contains(QLatin1String("ended it"))) << qPrintable(output);
        EXPECT_GT(countOf(database.db(), "student"), 0);
    }
}

// A server name no one knows and a database the server does not have are each told as what they
// are, not as nothing listening or an account refused.
TEST(OfficePeersTest, AnUnknownNameOrDatabaseIsToldAsSuch)
{
    TestDatabase database(QStringLiteral("office_names"));
    Folders folders;
    struct Case {
        const char* name;
        std::function<void(ConnectionSettings&)> change;
        QString words;
    };
    const std::vector<Case> cases = {
        {"a host no one knows", [](ConnectionSettings& s) { s.server = QStringLiteral("no-such-host.invalid"); },
         QStringLiteral("no machine of the name no-such-host.invalid is known")},
        {"a database the server lacks", [](ConnectionSettings& s) { s.database = QStringLiteral("no_such_round"); },
         QStringLiteral("has no database no_such_round")},
    };
    for (const Case& c : cases) {
        for (const Command& command : commands()) {
            if (QLatin1String(command.script) == "create-admin")
                continue; // the client names its own settings
            SCOPED_TRACE(std::string(command.name) + ", " + c.name);
            ConnectionSettings settings = database.settings();
            c.change(settings);
            const ScriptRun run = test::runOfficeScript(QLatin1String(command.script), folders.argumentsOf(command),
                                                        settings, kDeadlineMs, commandEnvironment());
            ASSERT_TRUE(run.finished) << "the command did not end within its deadline";
            expectNothingDone(run, command, {c.words});
            EXPECT_FALSE(run.output.contains(QLatin1String("nothing listens"))) << qPrintable(run.output);
            EXPECT_FALSE(run.output.contains(QLatin1String("refused the account"))) << qPrintable(run.output);
        }
    }
}

// A restore whose first table waits on a read lock over the whole server is ended there: by the
// server stopping (SIGSTOP), when it ends within its bound and says that the statement under way
// may still run (the server may carry it out once it goes on), never that nothing was restored;
// or by a kill, when it ends its session first, so the statement never runs, and says that
// nothing was restored, as the database then holds no table, without telling to drop any.
TEST(OfficePeersTest, ARestoreEndedMidStatementSaysWhatTheStatementUnderWayMayHaveDone)
{
    struct Case {
        const char* name;
        bool stopServer;
        int signal;
        int exitCode;
        QStringList told;
        QStringList notTold;
    };
    const std::vector<Case> cases = {
        {"the server stopped", true, 0, 1,
         {"did not answer while the restore ran", "this release's tables could not be made",
          "the statement under way may still run"},
         {"the database is as it was"}},
        {"a kill", false, SIGTERM, 128 + SIGTERM,
         {"not restored: a kill (SIGTERM) ended it", "nothing was restored: the database is as it was"},
         {"drop", "may still"}},
    };
    const QString target = QStringLiteral("office_restore_stopped");
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("copy.sql"));
    {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("INSERT INTO `control` (`fmessage`) VALUES ('a'),('b');\n");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db admin;
        admin.open(stoppableServer());
        admin.exec(QStringLiteral("drop database if exists ") + target);
        admin.exec(QStringLiteral("create database ") + target);
        Db locker;
        locker.open(stoppableServer());
        locker.exec(QStringLiteral("flush tables with read lock"));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        test::insertServerEnvironment(env, stoppableServer(target));
        for (const auto& [name, value] : commandEnvironment())
            env.insert(name, value);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/restore"), {QStringLiteral("--without-proof"), copy});
        const bool waiting = test::waitUntil([&] {
            return admin
                       .queryOne(QStringLiteral("select count(*) from information_schema.processlist where db = ?"
                                                " and state like 'Waiting for%lock%'"),
                                 {target})
                       .at(0)
                       .toInt() == 1;
        });
        QElapsedTimer clock;
        bool finished = false;
        {
            std::optional<StoppedServer> stopped;
            if (waiting) {
                if (c.stopServer)
                    stopped.emplace();
                else
                    ::kill(static_cast<pid_t>(process.processId()), c.signal);
                clock.start();
                finished = process.waitForFinished(kDeadlineMs);
            }
        }
        const qint64 elapsed = clock.isValid() ? clock.elapsed() : 0;
        locker.exec(QStringLiteral("unlock tables"));
        if (!finished && !process.waitForFinished(kDeadlineMs))
            process.kill();
        const QString output = QString::fromUtf8(process.readAll());
        ASSERT_TRUE(waiting) << "the restore never waited on the read lock:\n" << qPrintable(output);
        EXPECT_TRUE(finished) << "the restore went on waiting";
        EXPECT_LE(elapsed, (kBoundSeconds + kMidwaySeconds) * 1000 + kBusyMarginMs) << qPrintable(output);
        EXPECT_EQ(process.exitCode(), c.exitCode) << qPrintable(output);
        for (const QString& part : c.told)
            EXPECT_TRUE(output.contains(part)) << "missing: " << qPrintable(part) << "\nin: " << qPrintable(output);
        for (const QString& part : c.notTold)
            EXPECT_FALSE(output.contains(part)) << qPrintable(output);
        // Ended by the command, the statement is gone: no table appears once the lock is let go.
        if (!c.stopServer) {
            QThread::msleep(500);
            EXPECT_EQ(admin.queryOne(QStringLiteral("select count(*) from information_schema.tables where "
                                                    "table_schema = ?"),
                                     {target})
                          .at(0),
                      QStringLiteral("0"));
        }
        try {
            admin.exec(QStringLiteral("drop database if exists ") + target);
        } catch (const DbError&) {
        }
    }
}

} // namespace
} // namespace counsel
