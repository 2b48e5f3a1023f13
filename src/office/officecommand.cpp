#include "officecommand.h"

#include "common/settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

// The three signals an office command is ended with (Ctrl+C, kill, a closed terminal or a cron
// or systemd stop) are blocked in every thread and taken by sigwait on a thread of the command's
// own: a statement under way is never interrupted half-read, and the thread that takes the
// signal can end the command's session on the server while the main thread waits on it. A
// session whose client merely dies is not ended by the server while its statement waits on a
// lock: it would run once the lock is free, after the command had said it ended.

namespace counsel::office {

namespace {

// How long the end of a session is waited for once it was told to end: the rollback of a round's
// load of half a million candidates takes the server a while.
constexpr std::chrono::seconds kSessionEndWait{120};
// How long the main thread waits for the signal's thread to have ended the session.
constexpr std::chrono::seconds kStopWait = kSessionEndWait + std::chrono::seconds(30);
// How often the watch asks whether the command's server still answers.
constexpr std::chrono::seconds kServerWatchPause{5};

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The database layer's words name the terminals' settings; a command takes the same values from
// its variables, and its words name those.
QString inVariables(QString text)
{
    static const std::pair<const char*, const char*> names[] = {
        {"database/server", "COUNSEL_DB_SERVER"}, {"database/port", "COUNSEL_DB_PORT"},
        {"database/tls", "COUNSEL_DB_TLS"},       {"database/ca", "COUNSEL_DB_CA"},
        {"database/user", "COUNSEL_DB_USER"},     {"database/password", "COUNSEL_DB_PASSWORD"},
    };
    for (const auto& [setting, variable] : names)
        text.replace(QLatin1String(setting), QLatin1String(variable));
    return text;
}

QString endpointName(const ConnectionSettings& settings)
{
    const QList<ConnectionSettings::Endpoint> servers = settings.endpoints();
    return servers.isEmpty() ? settings.server : servers.first().name();
}

} // namespace

OfficeCommand::OfficeCommand(QString name, QString refusal, QString nothingDone)
    : m_name(std::move(name))
    , m_refusal(std::move(refusal))
    , m_nothingDone(std::move(nothingDone))
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
        m_wakeRead = wake[0];
        m_wakeWrite = wake[1];
    }
    m_signals = std::thread([this] { takeSignals(); });
}

OfficeCommand::~OfficeCommand()
{
    if (m_watcher.joinable()) {
        {
            std::lock_guard lock(m_watchMutex);
            m_watchEnd = true;
        }
        m_watchWake.notify_all();
        m_watcher.join();
    }
    // The signal thread waits in sigwait; a signal of its own set, sent to it alone, wakes it,
    // and the pipe tells it that it was the end.
    if (m_signals.joinable()) {
        if (m_wakeWrite >= 0) {
            const char quit = 'q';
            [[maybe_unused]] const ssize_t written = ::write(m_wakeWrite, &quit, 1);
        }
        pthread_kill(m_signals.native_handle(), SIGHUP);
        m_signals.join();
    }
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
}

void OfficeCommand::takeSignals()
{
    const sigset_t set = stopSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        // The destructor's own wake-up.
        if (m_wakeRead >= 0) {
            pollfd wake{m_wakeRead, POLLIN, 0};
            if (::poll(&wake, 1, 0) > 0)
                return;
        }
        int none = 0;
        if (!m_signal.compare_exchange_strong(none, signal)) {
            // A second signal while the first is being dealt with: the command ends now, saying
            // what it cannot know.
            say(QStringLiteral("%1 came while the command was still ending its session on the server after %2; "
                               "what the database holds is not known: look before running the command again")
                    .arg(signalWords(signal), signalWords(m_signal.load())));
            std::fflush(stderr);
            ::_exit(128 + signal);
        }
        endWatchedSession(signal);
        m_endingDone = true;
    }
}

void OfficeCommand::endWatchedSession(int)
{
    Watched watched;
    {
        std::lock_guard lock(m_mutex);
        watched = m_watched;
    }
    if (!watched.db || watched.id == 0) {
        m_sessionEnded = true;
        return;
    }
    // The session is ended from a connection of its own, signed in as the command signs in: its
    // statement ends with it, its transaction is rolled back, and nothing it sent runs later.
    bool ended = false;
    try {
        Db other;
        other.open(watched.settings);
        ended = other.endSession(watched.id, watched.host, kSessionEndWait);
    } catch (const std::exception&) {
        ended = false;
    }
    m_sessionEnded = ended;
    // Whatever the server did, the main thread stops waiting on the link now.
    watched.db->shutDownLink();
}

void OfficeCommand::checkStopped()
{
    const int signal = m_signal.load();
    if (signal == 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (!m_endingDone.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    throw Stopped{signal, m_sessionEnded.load()};
}

QString OfficeCommand::signalWords(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("Ctrl+C (SIGINT)");
    case SIGTERM:
        return QStringLiteral("a kill (SIGTERM)");
    case SIGHUP:
        return QStringLiteral("the closing of its terminal (SIGHUP)");
    default:
        return QStringLiteral("the signal %1").arg(signal);
    }
}

ConnectionSettings OfficeCommand::connection()
{
    ConnectionSettings settings;
    try {
        settings = Settings::environmentConnection();
    } catch (const SettingsError& error) {
        refuse(error.message());
    }
    const QList<ConnectionSettings::Endpoint> servers = settings.endpoints();
    if (servers.isEmpty())
        refuse(QStringLiteral("COUNSEL_DB_SERVER is \"%1\", which names no server (host, or host:port)").arg(settings.server));
    // One node of a cluster takes the command for all.
    settings.server = servers.first().host;
    settings.port = servers.first().port;
    return settings;
}

QString OfficeCommand::databaseName(const ConnectionSettings& settings) const
{
    return QStringLiteral("the database %1 on %2").arg(settings.database, endpointName(settings));
}

bool OfficeCommand::isSilence(const DbError& error) const
{
    return m_serverSilent.load() || isSilentError(error);
}

bool OfficeCommand::isSilentError(const DbError& error)
{
    switch (error.nativeError()) {
    case 2013: // lost: no greeting, no sign-in, or no answer within the bound
    case 2006: // gone away
        return true;
    case 2002:
    case 2003:
        // A connect that timed out, not one refused.
        return error.text().contains(QLatin1String("(110)")) || error.text().contains(QLatin1String("timed out"));
    case 2026:
        return error.text().contains(QLatin1String("timed out"), Qt::CaseInsensitive);
    default:
        return false;
    }
}

QString OfficeCommand::failureWords(const DbError& error, const ConnectionSettings& settings, const QString& during,
                                   StatementLength length) const
{
    const QString words = layerFailureWords(error, settings, during, length);
    return m_clientSettings ? words : inVariables(words);
}

QString OfficeCommand::layerFailureWords(const DbError& error, const ConnectionSettings& settings, const QString& during,
                                         StatementLength length) const
{
    const QString server = endpointName(settings);
    const QString text = error.text();
    const QString whileDoing = during.isEmpty() ? QString() : QStringLiteral(" while ") + during;
    if (isSilence(error) && during.isEmpty())
        return QStringLiteral("%1 did not answer: nothing came back within %2 s (COUNSEL_DB_CONNECT_TIMEOUT); the server "
                              "is stopped, hung or cut off")
            .arg(databaseName(settings))
            .arg(settings.connectTimeoutSeconds);
    if (isSilence(error))
        return QStringLiteral("%1 did not answer%2: nothing came back within %3 s (%4), or the link was lost; the server "
                              "is stopped, hung or cut off")
            .arg(databaseName(settings), whileDoing,
                 QString::number(length == StatementLength::Long ? settings.longStatementTimeoutSeconds
                                                                 : settings.readTimeoutSeconds),
                 length == StatementLength::Long ? QStringLiteral("COUNSEL_DB_LONG_STATEMENT_TIMEOUT")
                                                 : QStringLiteral("COUNSEL_DB_READ_TIMEOUT"));
    switch (error.nativeError()) {
    case 2002:
    case 2003:
    case 2005:
        return QStringLiteral("the database server %1 could not be reached%2: %3 (nothing listens at that address and "
                              "port: a wrong COUNSEL_DB_SERVER or COUNSEL_DB_PORT, or the server is not running)")
            .arg(server, whileDoing, text);
    case 1044:
    case 1045:
    case 1698:
        return QStringLiteral("the database server %1 refused the account %2: %3").arg(server, settings.user, text);
    default:
        break;
    }
    if (error.isTlsRefused() || text.contains(server))
        return text;
    if (error.nativeError() > 0 && error.nativeError() < 2000)
        return QStringLiteral("the database server %1 refused%2: %3").arg(server, whileDoing, text);
    return QStringLiteral("the database server %1 failed%2: %3").arg(server, whileDoing, text);
}

void OfficeCommand::open(Db& db, const ConnectionSettings& settings)
{
    try {
        db.open(settings);
    } catch (const DbError& error) {
        checkStopped();
        refuse(failureWords(error, settings));
    }
    {
        std::lock_guard lock(m_mutex);
        m_watched = {&db, settings, db.connectionId(), db.clientHost()};
    }
    if (!m_watcher.joinable())
        m_watcher = std::thread([this] { watchServer(); });
}

void OfficeCommand::watchServer()
{
    for (;;) {
        {
            std::unique_lock lock(m_watchMutex);
            if (m_watchWake.wait_for(lock, kServerWatchPause, [this] { return m_watchEnd; }))
                return;
        }
        Watched watched;
        {
            std::lock_guard lock(m_mutex);
            watched = m_watched;
        }
        if (!watched.db || m_signal.load() != 0)
            continue;
        try {
            Db probe;
            probe.open(watched.settings);
        } catch (const DbError& error) {
            if (!isSilentError(error))
                continue;
            std::lock_guard lock(m_mutex);
            if (m_watched.db == watched.db) {
                m_serverSilent = true;
                watched.db->shutDownLink();
            }
        }
    }
}

void OfficeCommand::watch(Db* db)
{
    std::lock_guard lock(m_mutex);
    if (db && db->isOpen())
        m_watched = {db, db->settings(), db->connectionId(), db->clientHost()};
    else
        m_watched = {};
}

void OfficeCommand::say(const QString& text) const
{
    sayPlain(m_name + QStringLiteral(": ") + text);
}

void OfficeCommand::sayPlain(const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

void OfficeCommand::refuse(const QString& reason, const QStringList& more) const
{
    sayPlain(m_refusal + QStringLiteral(": ") + reason);
    for (const QString& line : more) {
        if (!line.isEmpty())
            sayPlain(line);
    }
    sayPlain(m_nothingDone);
    throw CommandEnd{1};
}

int OfficeCommand::run(const std::function<void()>& body, const std::function<QStringList(const Stopped&)>& stoppedWords)
{
    try {
        try {
            body();
            checkStopped();
            return 0;
        } catch (const DbError&) {
            // A statement cut off by a signal is told as the signal's end, not as a failure.
            checkStopped();
            throw;
        }
    } catch (const CommandEnd& end) {
        return end.exitCode;
    } catch (const Stopped& stopped) {
        sayPlain(QStringLiteral("%1: %2 ended it").arg(m_refusal, signalWords(stopped.signal)));
        if (!stopped.sessionEnded)
            sayPlain(QStringLiteral("its session on the server could not be seen to end within %1 s (the server did not "
                                    "answer, or is still rolling back): look at what the database holds before running "
                                    "the command again")
                         .arg(kSessionEndWait.count()));
        const QStringList lines = stoppedWords ? stoppedWords(stopped) : QStringList{m_nothingDone};
        for (const QString& line : lines)
            sayPlain(line);
        return 128 + stopped.signal;
    } catch (const DbError& error) {
        sayPlain(m_refusal + QStringLiteral(": ") + error.text());
        sayPlain(m_nothingDone);
        return 1;
    } catch (const std::exception& error) {
        sayPlain(m_refusal + QStringLiteral(": ") + QString::fromLocal8Bit(error.what()));
        sayPlain(m_nothingDone);
        return 1;
    }
}

QString withConnectionHelp(QString text)
{
    static const QString paragraph = QStringLiteral(
    "The database is the one these variables name, and nothing else: no option file of the PC\n"
    "(~/.my.cnf, /etc/mysql) is read. COUNSEL_DB_SERVER (127.0.0.1; of a cluster's list the first\n"
    "node), COUNSEL_DB_PORT (3306), COUNSEL_DB_NAME (rovma_coun), COUNSEL_DB_USER (admin) and\n"
    "COUNSEL_DB_PASSWORD, reached over TLS as COUNSEL_DB_TLS and COUNSEL_DB_CA say, as the\n"
    "terminals' database/tls and database/ca: off (plain), required (encrypted, any certificate),\n"
    "verify-ca (the certificate signed by the authority in the file COUNSEL_DB_CA names),\n"
    "verify-identity (verify-ca, and the certificate names COUNSEL_DB_SERVER); left out, verify-ca\n"
    "when COUNSEL_DB_CA is set, else off. The command connects and signs in as the terminals do, on\n"
    "their database layer, and holds every one of these levels on the connection that carries the\n"
    "account: a server that offers no TLS at a level that encrypts is refused before the account is\n"
    "sent. It signs in with mysql_native_password only, the method of the office's accounts (a\n"
    "server that asks for another is refused before anything made from the password leaves), never\n"
    "sends a file of the PC, and needs no mariadb client. The password is never shown, logged or put\n"
    "on a command line.");
    return text.replace(QLatin1String("@CONNECTION@"), paragraph);
}

QString guidePath(const QString& name)
{
    const QString folder = qEnvironmentVariable("COUNSEL_GUIDE_DIR");
    if (!folder.isEmpty())
        return folder + QLatin1Char('/') + name;
    return QStringLiteral("/usr/share/doc/counsel-office/") + name;
}

QString dataPath(const QString& name)
{
    const QString folder = qEnvironmentVariable("COUNSEL_DATA_DIR");
    if (!folder.isEmpty())
        return folder + QLatin1Char('/') + name;
    // Installed, the files lie beside the program's own folder (share/counsel beside bin), which is
    // /usr/share/counsel for the package.
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!program.isEmpty()) {
        const QString beside =
            QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/../share/counsel/") + name);
        if (QFileInfo::exists(beside))
            return beside;
    }
    return QStringLiteral("/usr/share/counsel/") + name;
}

} // namespace counsel::office
