#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTimer;

namespace counsel {

struct RecordedJob;

// How the print system says a job ended, or why there was none.
enum class PrintResult {
    Completed, // the printer finished the job
    NoPrinter, // no destination: none named and no default, an unknown one, or no print system
    Refused,   // the destination is not accepting jobs
    Aborted,   // the printer or the print system gave up on the job
    Cancelled, // someone cancelled the job at the printer
    Late,      // not completed within the wait; taken off the queue
    Stuck,     // not completed within the wait, and it could not be taken off the queue
    Lost,      // the print system stopped answering about the job within the wait
    Failed,    // the print system turned the job down for another reason (detail())
};

struct PrintRequest {
    QString file;        // a PDF, read once the job is made; it may be removed after start()
    QString jobName;     // how the job shows in the printer's queue
    int copies = 1;
    QString destination; // empty: the print system's default destination
    int waitSeconds = 60;
    // The saved copy the job prints, which counts as never printed when a later start of the
    // client takes the job off (see PrintJobRecord); empty: none.
    QString keptCopy = QString();
    // The application number the paper is for, so that a job left behind names its candidate.
    QString candidate = QString();
};

// One job handed to the print system (libcups) and followed until it ends. The state is asked
// for from a timer on the user-interface thread, never waited for: windows stay live meanwhile,
// and no nested event loop runs. A job that is still not done when the wait runs out is taken
// off the queue, so that a page cannot come out later, unrecorded, after the operator was told
// it did not print. A job destroyed before it ended is taken off the queue as well. Each job
// under way is kept in the run's PrintJobRecord, so that one a run could not take off (killed,
// the power cut, the print system away) is taken off by the next start.
class PrintJob : public QObject {
    Q_OBJECT
public:
    explicit PrintJob(PrintRequest request, QObject* parent = nullptr);
    ~PrintJob() override;
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // Hands the file to the print system: the job is made, recorded in the run's record, and only
    // then is the document sent, so that no job can reach the paper unrecorded. Left jobs of
    // earlier runs that this run could not take off yet are tried once more first. False when no
    // job was made (result() says why, and finished is not emitted); otherwise finished is
    // emitted once, later.
    bool start();

    const PrintRequest& request() const { return m_request; }
    // The destination the job went to (the default one resolved).
    const QString& destination() const { return m_destination; }
    int jobId() const { return m_jobId; }
    // Handed to the print system and not ended yet.
    bool underWay() const { return m_following; }
    PrintResult result() const { return m_result; }
    // The print system's own words, for Failed and for a withdraw() it refused.
    const QString& detail() const { return m_detail; }

    // Takes a job still under way off its queue, as the client's end does: true when the print
    // system took it off (withdrawn is emitted, finished never is). False when it was not under
    // way, or the print system did not take it off: it stays in the run's record, and the next
    // start takes it off.
    bool withdraw();

signals:
    void finished(counsel::PrintResult result);
    // From withdraw() (the destructor withdraws a job still under way, as the client ends): the
    // job was taken off its queue and never reached the paper; finished is never emitted for it.
    void withdrawn();

private:
    void poll();
    // The job's IPP state, 0 when the print system did not answer.
    int jobState();
    // The print system's own name for the job, empty when it gave none.
    QString jobUuid();
    // Sends the file as the job's one document; false (detail() says why) when it did not go.
    bool sendDocument(const QByteArray& printer);
    // Settles the left jobs of earlier runs first, for a bounded while, the window drawing.
    void tryLeftJobsFirst();
    void finish(PrintResult result);
    // The job as the run's record keeps it.
    RecordedJob record() const;

    PrintRequest m_request;
    QString m_destination;
    QString m_detail;
    QString m_server;
    QString m_user;
    QString m_uuid;
    int m_jobId = 0;
    PrintResult m_result = PrintResult::Failed;
    bool m_following = false;
    QElapsedTimer m_clock;
    QTimer* m_timer = nullptr;
    void* m_http = nullptr;
};

} // namespace counsel
