#include "officecommand.h"

#include "common/settings.h"

#include <QByteArray>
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

// While the server rolls a stopped session back (a round's load of half a million candidates
// takes it a minute or two), the wait is told first after this long, then every kEndingWordPause.
constexpr std::chrono::milliseconds kFirstEndingWord{2000};
constexpr std::chrono::milliseconds kEndingWordPause{5000};
// How often the watch asks whether the command's server still answers.
constexpr std::chrono::seconds kServerWatchPause{5};

// A server that said nothing within its bound (or a link that went), as the connector tells it.
bool isSilentError(const DbError& error)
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

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The stop signals the command takes: those it was not started ignoring. A command started under
// nohup (SIGHUP ignored) outlives the closed terminal, and one started as a background job of a
// script (SIGINT ignored) outlives the Ctrl+C of the terminal it was started from, as the shell's
// user expects: a blocked signal is queued even while ignored, so one started ignoring is left
// unblocked and ignored, and never taken. Read once, before the command blocks any of them.
sigset_t stopSignals()
{
    static const sigset_t taken = [] {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kStopSignals) {
            struct sigaction now {};
            if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
                continue;
            sigaddset(&set, signal);
        }
        return set;
    }();
    return taken;
}

// The stop signal the command's own thread is woken with at its end (one it takes); 0 when it
// takes none.
int wakeSignal()
{
    const sigset_t set = stopSignals();
    for (const int signal : kStopSignals) {
        if (sigismember(&set, signal) == 1)
            return signal;
    }
    return 0;
}

// The database layer's words name the terminals' settings; a command takes the same values from
// its variables, and its words name those.
QString inVariables(QString text)
{
    static const std::pair<const char*, const char*> names[] = {
        {"database/server", "COUNSEL_DB_SERVER"}, {"database/port", "COUNSEL_DB_PORT"},
        {"database/tls", "COUNSEL_DB_TLS"},       {"database/ca", "COUNSEL_DB_CA"},
        {"database/user", "COUNSEL_DB_USER"},     {"database/password", "COUNSEL_DB_PASSWORD"},
        {"database/connectTimeout", "COUNSEL_DB_CONNECT_TIMEOUT"},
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
    , m_db(std::make_unique<Db>())
    , m_control(std::make_unique<Db>())
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
        m_wakeRead = wake[0];
        m_wakeWrite = wake[1];
    }
    // A command started ignoring all three takes none, and needs no thread to take them.
    if (wakeSignal() != 0)
        m_signals = std::thread([this] { takeSignals(); });
}

OfficeCommand::~OfficeCommand()
{
    {
        // A signal from now on changes nothing: whatever the command did is done or told.
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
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
        pthread_kill(m_signals.native_handle(), wakeSignal());
        m_signals.join();
    }
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
    // The links go with the members, now that no thread of the command uses them.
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
        {
            std::unique_lock lock(m_mutex);
            // The work was done before it came: the command ends as it was going to, with 0.
            if (m_finished)
                continue;
            int none = 0;
            if (!m_signal.compare_exchange_strong(none, signal)) {
                // The session was ended already and the command is saying its last words.
                if (m_endingDone.load())
                    continue;
                lock.unlock();
                endAtSecondSignal(signal);
            }
        }
        endWorkingSession(signal);
        m_endingDone = true;
    }
}

void OfficeCommand::endAtSecondSignal(int signal) const
{
    qulonglong id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_sessionId;
    }
    say(QStringLiteral("%1 came while the command was still ending its session on the server after %2; the server "
                       "goes on ending it by itself. What the database holds is not known until it has: look that "
                       "the session %3 has left SHOW PROCESSLIST, then at the database, before running the command "
                       "again")
            .arg(signalWords(signal), signalWords(m_signal.load()))
            .arg(id));
    std::fflush(stderr);
    ::_exit(128 + signal);
}

void OfficeCommand::endWorkingSession(int)
{
    qulonglong id = 0;
    QString host;
    {
        std::lock_guard lock(m_mutex);
        id = m_sessionId;
        host = m_sessionHost;
    }
    if (id == 0) {
        // Not signed in yet: the server holds nothing of the command.
        m_sessionEnded = true;
        return;
    }
    const ConnectionSettings settings = m_db->settings();
    const auto bound = std::chrono::seconds(std::max(1, settings.longStatementTimeoutSeconds));
    const sigset_t stopSet = stopSignals();
    bool ended = false;
    {
        std::lock_guard control(m_controlMutex);
        try {
            // A control link the watch found lost is signed in again: the server may take it now.
            if (!m_control->isOpen())
                m_control->reopen();
            auto nextWord = kFirstEndingWord;
            ended = m_control->endSession(id, host, bound, [&](std::chrono::milliseconds waited) {
                const timespec now{0, 0};
                const int second = sigtimedwait(&stopSet, nullptr, &now);
                if (second > 0)
                    endAtSecondSignal(second);
                if (waited >= nextWord) {
                    say(QStringLiteral("the server is still ending the command's session, rolling back what it had "
                                       "done: %1 s so far")
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(waited).count()));
                    nextWord += kEndingWordPause;
                }
            });
            if (!ended)
                m_endFailure = QStringLiteral("the server was still ending its session (%1) after %2 s "
                                              "(COUNSEL_DB_LONG_STATEMENT_TIMEOUT); it goes on by itself: look that "
                                              "the session %1 has left SHOW PROCESSLIST, then at what the database "
                                              "holds, before running the command again")
                                   .arg(id)
                                   .arg(bound.count());
        } catch (const DbError& error) {
            m_endFailure =
                QStringLiteral("the server did not let the command end its session (%1) there: %2. That session and "
                               "its statement may still run on the server: once it answers, look that the session %1 "
                               "has left SHOW PROCESSLIST, then at what the database holds, before running the "
                               "command again")
                    .arg(id)
                    .arg(failureWords(error, settings, QStringLiteral("the command ended its session")));
        }
    }
    m_sessionEnded = ended;
    // Whatever the server did, the main thread stops waiting on the link now.
    m_db->shutDownLink();
}

void OfficeCommand::checkStopped()
{
    const int signal = m_signal.load();
    if (signal == 0)
        return;
    // The end is bounded by the server's answers and the long statements' bound; a server that
    // stops answering on the way ends it within the read bound.
    while (!m_endingDone.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    throw Stopped{signal, m_sessionEnded.load()};
}

Db* OfficeCommand::controlLink()
{
    return m_control && m_control->isOpen() ? m_control.get() : nullptr;
}

void OfficeCommand::useControlLink(const std::function<void(Db&)>& use)
{
    std::lock_guard control(m_controlMutex);
    if (!m_control->isOpen())
        m_control->reopen();
    use(*m_control);
}

void OfficeCommand::markWorkDone()
{
    m_workDone = true;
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
    if (m_serverSilent.load() && !during.isEmpty())
        return watchWords(settings, whileDoing);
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
        return QStringLiteral("the database server %1 could not be reached%2: %3 (nothing listens at that address and "
                              "port: a wrong COUNSEL_DB_SERVER or COUNSEL_DB_PORT, or the server is not running)")
            .arg(server, whileDoing, text);
    case 2005:
        return QStringLiteral("the database server %1 could not be reached%2: no machine of the name %3 is known "
                              "(a wrong COUNSEL_DB_SERVER, or the name service does not know it)")
            .arg(server, whileDoing, settings.server);
    case 1049:
        return QStringLiteral("the database server %1 has no database %2 (a wrong COUNSEL_DB_NAME, or the database "
                              "was not made yet: %3, section 4, makes it)")
            .arg(server, settings.database, guidePath(QStringLiteral("install.md")));
    case 1044:
        return QStringLiteral("the database server %1 gives the account %2 no database %3: %4 (a wrong COUNSEL_DB_NAME, "
                              "or the account has no rights on it)")
            .arg(server, settings.user, settings.database, text);
    case 1045:
    case 1698:
        return QStringLiteral("the database server %1 refused the account %2: %3").arg(server, settings.user, text);
    case 1969:
        // The server's own bound of a statement (max_statement_time), which the command sets
        // from its variables.
        return QStringLiteral("the database server %1 ended a statement%2 that ran past its bound of %3 s (%4): the "
                              "server is busy or the table large; run the command again when it is quieter, or raise %4 "
                              "for the run")
            .arg(server, whileDoing,
                 QString::number(length == StatementLength::Long ? settings.longStatementTimeoutSeconds
                                                                 : settings.readTimeoutSeconds),
                 length == StatementLength::Long ? QStringLiteral("COUNSEL_DB_LONG_STATEMENT_TIMEOUT")
                                                 : QStringLiteral("COUNSEL_DB_READ_TIMEOUT"));
    default:
        break;
    }
    // A link the server or the network dropped on the way: the connector words it after the
    // TLS layer ("unexpected eof while reading", "Connection reset by peer").
    if (!during.isEmpty() && error.isConnectionLost() && !error.isTlsRefused() && !error.isLocalFileRequest())
        return QStringLiteral("the database server %1 dropped the link%2: it stopped, crashed or restarted, or the "
                              "network between was cut (%3)")
            .arg(server, whileDoing, text);
    if (error.isLocalFileRequest())
        return QStringLiteral("the database server %1 asked this PC for a file of its own (LOAD DATA LOCAL)%2, which "
                              "the command never sends: the server is not the office's own, or another program "
                              "answers in its place")
            .arg(server, whileDoing);
    if (error.isTlsRefused() || text.contains(server))
        return text;
    if (error.nativeError() > 0 && error.nativeError() < 2000)
        return QStringLiteral("the database server %1 refused%2: %3").arg(server, whileDoing, text);
    return QStringLiteral("the database server %1 failed%2: %3").arg(server, whileDoing, text);
}

Db& OfficeCommand::open(const ConnectionSettings& settings)
{
    try {
        m_db->open(settings);
    } catch (const DbError& error) {
        checkStopped();
        refuse(failureWords(error, settings));
    }
    // The control link keeps no statement prepared: it runs a few small ones.
    ConnectionSettings control = settings;
    control.statementCacheSize = 0;
    try {
        m_control->open(control);
    } catch (const DbError& error) {
        checkStopped();
        m_db->close();
        QStringList more;
        if (isConnectionLimit(error))
            more.append(QStringLiteral("allow the account %1 two connections at least (max_user_connections), or run "
                                       "the command when the server has a connection free (max_connections)")
                            .arg(settings.user));
        refuse(QStringLiteral("the command keeps a second connection to %1 beside its work, to end its own statement "
                              "there should it be stopped, and could not open it: %2")
                   .arg(databaseName(settings), failureWords(error, settings)),
               more);
    }
    {
        std::lock_guard lock(m_mutex);
        m_sessionId = m_db->connectionId();
        m_sessionHost = m_db->clientHost();
    }
    if (!m_watcher.joinable())
        m_watcher = std::thread([this] { watchTheServer(); });
    checkStopped();
    return *m_db;
}

bool OfficeCommand::isConnectionLimit(const DbError& error)
{
    switch (error.nativeError()) {
    case 1040: // max_connections
    case 1203: // max_user_connections
    case 1226: // a resource limit of the account
        return true;
    default:
        return false;
    }
}

void OfficeCommand::watchTheServer()
{
    for (;;) {
        {
            std::unique_lock lock(m_watchMutex);
            if (m_watchWake.wait_for(lock, kServerWatchPause, [this] { return m_watchEnd; }))
                return;
        }
        if (m_signal.load() != 0 || m_serverSilent.load())
            continue;
        std::lock_guard control(m_controlMutex);
        const ConnectionSettings& settings = m_db->settings();
        // A ping is answered at once by any server that serves at all: it gets the connect's bound.
        const auto bound = std::chrono::seconds(std::max(1, settings.connectTimeoutSeconds));
        const auto asked = std::chrono::steady_clock::now();
        try {
            // A link the server closed (a restart, an idle time-out) is opened anew; the
            // server's own answer tells whether it serves.
            if (!m_control->isOpen())
                m_control->reopen();
            m_control->ping(bound);
        } catch (const DbError& error) {
            // Only a server that let the whole bound pass in silence is judged silent: a link
            // that was refused or closed at once says the server is there.
            if (!isSilentError(error) || std::chrono::steady_clock::now() - asked < bound)
                continue;
            m_serverSilent = true;
            // An operation that goes on at a new link after a lost one (create-admin's write)
            // ends here too: a new link to the silent server would only wait out its read
            // time-out there once more.
            m_db->refuseConnects();
            m_db->shutDownLink();
        }
    }
}

QString OfficeCommand::watchWords(const ConnectionSettings& settings, const QString& whileDoing) const
{
    return QStringLiteral("%1 did not answer%2: the command asks the server every %3 s on its second connection "
                          "whether it still answers, and nothing came back within %4 s (COUNSEL_DB_CONNECT_TIMEOUT); the "
                          "server is stopped, hung or cut off. The statement under way may still run there once it "
                          "answers: look that the command's session (%5) has left SHOW PROCESSLIST, then at what "
                          "the database holds, before running the command again")
        .arg(databaseName(settings), whileDoing)
        .arg(kServerWatchPause.count())
        .arg(std::max(1, settings.connectTimeoutSeconds))
        .arg(m_sessionId);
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
            int came = 0;
            {
                std::lock_guard lock(m_mutex);
                m_finished = true;
                came = m_signal.load();
            }
            if (came != 0) {
                // It came as the last statement had done its work: the command had finished, and
                // the end of its session (then idle) changed nothing.
                while (!m_endingDone.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                say(QStringLiteral("%1 came once the work was done; it changed nothing").arg(signalWords(came)));
            }
            return 0;
        } catch (const DbError&) {
            // A statement cut off by a signal is told as the signal's end, not as a failure.
            checkStopped();
            throw;
        }
    } catch (const CommandEnd& end) {
        return end.exitCode;
    } catch (const Stopped& stopped) {
        if (m_workDone.load()) {
            // Only a read or a word was left: what the database holds is what the work made.
            say(QStringLiteral("%1 came once the work was done; it changed nothing").arg(signalWords(stopped.signal)));
            if (stoppedWords) {
                for (const QString& line : stoppedWords(stopped))
                    sayPlain(line);
            }
            return 0;
        }
        sayPlain(QStringLiteral("%1: %2 ended it").arg(m_refusal, signalWords(stopped.signal)));
        if (!stopped.sessionEnded && !m_endFailure.isEmpty())
            sayPlain(m_endFailure);
        const QStringList lines = stoppedWords ? stoppedWords(stopped) : QStringList{m_nothingDone};
        for (const QString& line : lines)
            sayPlain(line);
        return 128 + stopped.signal;
    } catch (const DbError& error) {
        sayPlain(m_refusal + QStringLiteral(": ")
                 + failureWords(error, m_db->settings(), QStringLiteral("the command ran")));
        sayPlain(m_nothingDone);
        return 1;
    } catch (const ConnectionRetryFailed& lost) {
        // An operation that lost its link, went on at a new one and lost that too: told by the
        // bound that ran out, not as the layer's bare "connection lost twice".
        const ConnectionSettings& settings = m_db->settings();
        const QString whileDoing = QStringLiteral(" while the command ran");
        sayPlain(m_refusal + QStringLiteral(": ")
                 + (m_serverSilent.load()
                        ? watchWords(settings, whileDoing)
                        : QStringLiteral("%1 did not answer%2: the link was lost, made again and lost again, each "
                                         "time with nothing back within %3 s (COUNSEL_DB_READ_TIMEOUT) or dropped; "
                                         "the server is stopped, hung or cut off")
                              .arg(databaseName(settings), whileDoing)
                              .arg(settings.readTimeoutSeconds)));
        // A write whose COMMIT went out and whose answer never came is neither made nor not.
        if (dynamic_cast<const ConnectionLostAtCommit*>(&lost))
            sayPlain(QStringLiteral("whether the command's last write was kept is not known: look at %1 once the "
                                    "server answers, before running the command again")
                         .arg(databaseName(settings)));
        else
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
    "on a command line.\n"
    "\n"
    "The command keeps two connections to the server from its sign-in to its end: the one that does\n"
    "its work, and a second one beside it, on which it asks every 5 s whether the server still\n"
    "answers and ends its own statement should it be stopped. The account needs two connections at\n"
    "least (max_user_connections 0, or 2 and more) and the server a free one for each: a command\n"
    "that cannot open its second connection says so before it changes anything. @INSTALL@ (section\n"
    "3.4) says how the office's commands connect; its section 4 makes the database and its accounts.\n"
    "\n"
    "A signal the command was started ignoring stays ignored: started under nohup it outlives the\n"
    "closing of its terminal (SIGHUP), and started in the background of a script (cmd &) the Ctrl+C\n"
    "of the terminal the script ran in (SIGINT); a kill (SIGTERM) still ends it.");
    text.replace(QLatin1String("@CONNECTION@"), paragraph);
    return text.replace(QLatin1String("@INSTALL@"), guidePath(QStringLiteral("install.md")));
}

QString guidePath(const QString& name)
{
    const QString folder = qEnvironmentVariable("COUNSEL_GUIDE_DIR");
    if (!folder.isEmpty())
        return folder + QLatin1Char('/') + name;
    return QStringLiteral("/usr/share/doc/counsel-office/") + name;
}

} // namespace counsel::office
