#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace counsel {

// A job this terminal handed to the print system and has not seen end, as the run that sent it
// keeps it: enough to find that very job again, and to tell it apart from any other terminal's.
struct RecordedJob {
    QString server;      // the print system, "host:port" or a socket's path
    QString destination; // the printer
    int id = 0;
    QString uuid;        // the print system's own name for the job (job-uuid); empty when it gave none
    QString name;        // as it shows in the printer's queue
    QString user;        // the print user it was sent as
    QString keptCopy;    // the saved copy it prints, which counts as never printed when the job never
                         // reaches the paper; empty: none
    QString candidate;   // the application number the paper is for; empty: none named
};

// What became of a job an earlier run left, once a later start has looked for it.
enum class LeftJobFate {
    TakenOff,    // still waiting: taken off its queue, its kept copy counts as never printed
    NotTakenOff, // still waiting, and the print system refused to take it off; tried again next start
    Printed,     // it printed after the run that sent it had ended
    Ended,       // it ended otherwise (cancelled, aborted) or the print system no longer knows it
    NotOurs,     // the print system gives its number to another job now (its queue was reset)
    Unreachable, // the print system did not answer; tried again next start
};

struct LeftJob {
    RecordedJob job;
    LeftJobFate fate = LeftJobFate::Unreachable;
    QString detail; // the print system's words, for NotTakenOff
};

// The record of the jobs each run of the client has handed to the print system and not seen end,
// so that a job a run leaves waiting when it ends without taking it off (killed, or the power
// cut) is taken off by the next start instead of printing later, unrecorded, a letter the
// database says was never issued. Each run keeps a file of its own in the terminal's own place
// (folder(), under the OS account's home), named for the machine, the process and its start, and
// holds a lock on it while it lives: a later start takes off only the jobs of files no run holds,
// of its own machine, whose job is still the one recorded (same number, identity, name, user and
// printer). Nothing here ever touches another terminal's jobs on a shared printer.
//
// A record file is locked before it has a name, and every change writes a whole new file that
// replaces the old one by rename: a start sweeping at the same instant never takes a live run's
// record for a dead one, and a crash or a power cut leaves either the old record or the new one,
// never a part of one.
namespace PrintJobRecord {

// $XDG_DATA_HOME/counsel/print-jobs (by default ~/.local/share/counsel/print-jobs).
QString folder();

// This run's record: a job handed over, and a job seen end (or taken off). Failures to write the
// record are passed over: printing does not stop for it.
void add(const RecordedJob& job);
void remove(const RecordedJob& job);
// The jobs this run has recorded and not seen end.
std::vector<RecordedJob> jobsOfThisRun();

// Looks for the jobs that earlier runs on this machine recorded and left, and takes off those
// still waiting. Runs at start-up, before the client prints anything. A job it could not settle
// (the print system away, or refusing to take it off) moves into this run's own record, so that
// this run keeps trying (retryLeftJobs) and, should it end first, the next start does.
std::vector<LeftJob> takeOffJobsOfEarlierRuns();

// The left jobs this run took over and has not settled yet.
std::vector<RecordedJob> leftJobs();
// Looks at one left job again and takes it off if it still waits; touches no record, so that it
// may run on a thread of its own (a job another thread is settling meanwhile counts as not
// answered, to be tried again). forget() then drops a job whose fate needs no more tries: true
// when it did, so that each settled job is told once.
LeftJob settle(const RecordedJob& job);
bool forget(const LeftJob& left);
// Whether a left job with this fate must be tried again.
bool triedAgain(LeftJobFate fate);
// settle() and forget() for every left job of the print system `server` (empty: of every one),
// here and now (as a print starts, for the print system that has just answered it: one that
// hangs would hold the print for its time-outs). Each job settled here goes to the listener as
// well.
std::vector<LeftJob> retryLeftJobs(const QString& server = {});
// Who is told what became of a left job that a later try settled (the shell's watch); called on
// the thread that calls retryLeftJobs().
void setLeftJobListener(std::function<void(const LeftJob&)> listener);

// The line the client's log gets for a left job; empty for one that needs no word (ended, or
// another's).
QString describe(const LeftJob& left);

} // namespace PrintJobRecord

} // namespace counsel
