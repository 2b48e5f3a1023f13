#pragma once

#include "common/db.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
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
// The command holds two links to its server from the sign-in to its end: the working one, whose
// statements do the command's work, and a control link beside it. The control link is how the
// command reaches its own session whatever the server's connection limits are by then: a watch
// asks the server on it every few seconds whether it still answers, and a signal ends the
// working session from it. A server or account that cannot give the command its second link is
// refused at the sign-in, before anything changes.
//
// Both links belong to the command and live until every thread of it has ended, so that a
// signal taken at any moment, even after the work is done, never reaches a link that is gone.
//
// Build it first in main(), before any thread starts: it blocks the three signals in every
// thread and takes them on a thread of its own. A signal the command was started ignoring (HUP
// under nohup, INT in a script's background job) stays ignored: such a command outlives the
// closed terminal or the Ctrl+C, as the shell's user expects.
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

    // Signs the command's working link in, and its control link beside it; a server that does
    // not serve (or cannot give the second link) ends the command with the true reason and
    // `nothingDone`. Returns the working link, whose session a signal ends.
    Db& open(const ConnectionSettings& settings);
    // The working link (open() signs it in).
    Db& db() { return *m_db; }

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
    // Once a signal's end has run (checkStopped threw): the control link, for a look at what the
    // database holds now that the session has gone. Null when it is not open.
    Db* controlLink();
    // Runs `use` on the control link, the one user of it meanwhile (the watch waits): how the
    // command reads what the database holds once its working link has failed or its session was
    // ended, on the link it holds, never on a new connection that a busy server may not take. A
    // link the watch found lost is signed in again first. Throws the DbError the link met.
    void useControlLink(const std::function<void(Db&)>& use);
    // The command's work is done and what follows only reads or tells (the upgrade's comparison
    // of the centres): a signal that ends it from here on is told as one that came once the work
    // was done, with 0, never as a refusal.
    void markWorkDone();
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
    // From the control link: ends the working session on the server and waits while the server
    // rolls it back, telling the wait as it goes; then shuts the working link.
    void endWorkingSession(int signal);
    // A second signal while the first is being dealt with ends the command at once, in words.
    [[noreturn]] void endAtSecondSignal(int signal) const;
    // Every few seconds while the command runs: the control link is asked whether the server
    // still answers (a ping within the connect bound). A server that does not has the working link
    // shut, so that a statement waiting on it (a long one has minutes) ends now as a server that
    // did not answer the watch.
    void watchTheServer();
    // A refusal for the server's or the account's limit of connections.
    static bool isConnectionLimit(const DbError& error);
    // The words of a server the watch found silent.
    QString watchWords(const ConnectionSettings& settings, const QString& whileDoing) const;

    QString m_name;
    QString m_refusal;
    QString m_nothingDone;
    std::atomic<int> m_signal{0};
    std::atomic<bool> m_sessionEnded{false};
    std::atomic<bool> m_endingDone{false};
    // The body has returned: a signal from then on changes nothing (the command ends with 0).
    bool m_finished = false;
    // markWorkDone() was called.
    std::atomic<bool> m_workDone{false};
    mutable std::mutex m_mutex;
    // The working link and the control link; declared before the threads, so that they are
    // destroyed after every thread that uses them has been joined.
    std::unique_ptr<Db> m_db;
    std::unique_ptr<Db> m_control;
    // One user of the control link at a time: the watch or a signal's end.
    std::mutex m_controlMutex;
    // The working session, read when it was signed in (id 0: none yet).
    qulonglong m_sessionId = 0;
    QString m_sessionHost;
    // Why the end could not be seen (empty when it was).
    QString m_endFailure;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_signals;
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchEnd = false;
    // The watch found the server silent and shut the link: the failure that follows is told as
    // a server that did not answer the watch.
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

} // namespace counsel::office
