#pragma once

#include "common/db.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace counsel::office {

// Ends a command with its exit code once its words are said.
struct CommandEnd {
    int exitCode;
};

// What one office command (the round's load, the upgrade, the backup, the restore) shares with
// the others: the connection the COUNSEL_DB_* variables name and nothing else (no option or
// settings file of the PC), signed in through the database layer the terminals use, words for
// every way a server can fail to serve, and an end by INT, TERM or HUP that first ends the
// command's own session on the server, so that nothing changes after the command has ended.
//
// Build it first in main(), before any thread starts: it blocks the three signals in every
// thread and takes them on a thread of its own.
class OfficeCommand {
public:
    // `name` as the command's lines begin ("load-round"); `refusal` begins the line of a
    // refusal ("not upgraded"); `nothingDone` is its last line when nothing was changed
    // ("nothing was loaded").
    OfficeCommand(QString name, QString refusal, QString nothingDone);
    ~OfficeCommand();
    OfficeCommand(const OfficeCommand&) = delete;
    OfficeCommand& operator=(const OfficeCommand&) = delete;

    const QString& nothingDone() const { return m_nothingDone; }

    // The connection the COUNSEL_DB_* variables name over the terminals' defaults; of a
    // cluster's list the first node. A value that cannot be read ends the command in words.
    ConnectionSettings connection();
    // "the database D on H:P", as the words name it.
    QString databaseName(const ConnectionSettings& settings) const;

    // Signs `db` in; a server that does not serve ends the command with the true reason and
    // `nothingDone`. The session is the one a signal ends (one at a time).
    void open(Db& db, const ConnectionSettings& settings);
    // The session a signal ends from now on: the one `db` holds (empty: none).
    void watch(Db* db);

    // The signal that ended the command (SIGINT, SIGTERM, SIGHUP), 0 while none came.
    int stoppedBy() const { return m_signal.load(); }
    // Once a signal came: waits (bounded) until its session was ended on the server and throws
    // Stopped. Called where the command may stop: between its steps, and at once when a
    // statement failed (a statement the signal cut off fails).
    void checkStopped();
    struct Stopped {
        int signal;
        // The server let go of the session (its transaction rolled back, its statement ended).
        bool sessionEnded;
    };
    // "Ctrl+C (SIGINT)", "a kill (SIGTERM)", "the closing of its terminal (SIGHUP)".
    static QString signalWords(int signal);

    // One line to standard error, as the command's words ("name: text").
    void say(const QString& text) const;
    // A line to standard error as it stands.
    static void sayPlain(const QString& text);
    // A refusal: "<refusal>: <reason>", each further line, then `nothingDone`; throws CommandEnd(1).
    [[noreturn]] void refuse(const QString& reason, const QStringList& more = {}) const;
    // The words of a server that did not serve when asked to (`during`: what the command was
    // doing, empty at the sign-in), by what the database layer found. `length` is that of the
    // statement under way, whose bound a silent server ran out.
    QString failureWords(const DbError& error, const ConnectionSettings& settings, const QString& during = {},
                         StatementLength length = StatementLength::Ordinary) const;
    // Whether the error is a server that said nothing within its bound (or a link that went),
    // as the connector tells it or as the command's watch of the server found it.
    bool isSilence(const DbError& error) const;
    static bool isSilentError(const DbError& error);
    // The client's own --create-admin: its refusals name the client's settings (database/tls),
    // not the office's variables.
    void speakOfClientSettings() { m_clientSettings = true; }

    // Runs `body`; a CommandEnd's code, Stopped told in words with 128 plus the signal's number,
    // and any other failure told as a refusal. `stoppedWords` says what the database holds when
    // a signal ended it (default: `nothingDone`).
    int run(const std::function<void()>& body, const std::function<QStringList(const Stopped&)>& stoppedWords = {});

private:
    // failureWords in the database layer's own terms (the terminals' settings).
    QString layerFailureWords(const DbError& error, const ConnectionSettings& settings, const QString& during,
                              StatementLength length) const;
    void takeSignals();
    void endWatchedSession(int signal);
    // Every few seconds while a session is watched: a server that no longer answers a sign-in
    // within the connect bound has its link shut, so that a statement waiting on it (a long
    // one has minutes) ends now as a server that did not answer.
    void watchServer();

    QString m_name;
    QString m_refusal;
    QString m_nothingDone;
    std::atomic<int> m_signal{0};
    std::atomic<bool> m_sessionEnded{false};
    std::atomic<bool> m_endingDone{false};
    std::mutex m_mutex;
    // The watched session: its server, settings and id, read when it was signed in.
    struct Watched {
        Db* db = nullptr;
        ConnectionSettings settings;
        qulonglong id = 0;
        QString host;
    } m_watched;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_signals;
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchEnd = false;
    // The watch found the server silent and shut the link: the failure that follows is told as
    // a server that did not answer.
    std::atomic<bool> m_serverSilent{false};
    bool m_clientSettings = false;
    std::thread m_watcher;
};

// `text` (a command's --help) with "@CONNECTION@" replaced by the paragraph every office command
// gives of the database it reaches and how it connects.
QString withConnectionHelp(QString text);

// Where an installed guide lies: COUNSEL_GUIDE_DIR (the source tree's docs, as the tree's
// scripts set it), else the office package's documentation folder.
QString guidePath(const QString& name);
// Where a file the office package installs under /usr/share/counsel lies ("db/upgrade.sql"):
// under COUNSEL_DATA_DIR (the source tree, as the tree's scripts set it), else there.
QString dataPath(const QString& name);

} // namespace counsel::office
