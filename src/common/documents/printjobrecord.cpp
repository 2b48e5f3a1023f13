#include "common/printjobrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "common/documentbuilder.h"
#include "common/runfile.h"

#include <cups/cups.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <mutex>

namespace counsel::PrintJobRecord {

namespace {

// A print system that does not take the connection within this is taken for one that is away.
constexpr int kConnectMilliseconds = 3000;
constexpr double kRequestSeconds = 5.0;

int giveUp(http_t*, void*)
{
    return 0;
}

QByteArray encode(const RecordedJob& job)
{
    const QJsonObject object{{QStringLiteral("server"), job.server},     {QStringLiteral("destination"), job.destination},
                             {QStringLiteral("id"), job.id},             {QStringLiteral("uuid"), job.uuid},
                             {QStringLiteral("name"), job.name},         {QStringLiteral("user"), job.user},
                             {QStringLiteral("keptCopy"), job.keptCopy}, {QStringLiteral("candidate"), job.candidate}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The jobs of a record's text; a line that does not parse is passed over.
std::vector<RecordedJob> decode(const QByteArray& text)
{
    std::vector<RecordedJob> jobs;
    for (const QByteArray& line : text.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        RecordedJob job{object.value(QStringLiteral("server")).toString(),
                        object.value(QStringLiteral("destination")).toString(),
                        object.value(QStringLiteral("id")).toInt(),
                        object.value(QStringLiteral("uuid")).toString(),
                        object.value(QStringLiteral("name")).toString(),
                        object.value(QStringLiteral("user")).toString(),
                        object.value(QStringLiteral("keptCopy")).toString(),
                        object.value(QStringLiteral("candidate")).toString()};
        if (job.id > 0 && !job.server.isEmpty() && !job.user.isEmpty())
            jobs.push_back(job);
    }
    return jobs;
}

QByteArray textOf(const std::vector<RecordedJob>& jobs)
{
    QByteArray text;
    for (const RecordedJob& job : jobs)
        text += encode(job) + '\n';
    return text;
}

bool sameJob(const RecordedJob& a, const RecordedJob& b)
{
    return a.id == b.id && a.server == b.server;
}

// This run's record file: made at the first job it records, locked for as long as it holds a
// job, replaced whole at every change, removed when the last one ended. It holds this run's own
// jobs and the left jobs of earlier runs it took over.
class RunRecord {
public:
    // A record that still holds a job at the end of the run stays for the next start.
    ~RunRecord()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void add(const RecordedJob& job)
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(job);
        write();
    }

    bool adopt(const RecordedJob& job)
    {
        const std::lock_guard lock(m_mutex);
        if (std::none_of(m_left.begin(), m_left.end(), [&](const RecordedJob& j) { return sameJob(j, job); }))
            m_left.push_back(job);
        return write();
    }

    void remove(const RecordedJob& job)
    {
        const std::lock_guard lock(m_mutex);
        const auto before = m_jobs.size() + m_left.size();
        const auto same = [&](const RecordedJob& j) { return sameJob(j, job); };
        m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(), same), m_jobs.end());
        m_left.erase(std::remove_if(m_left.begin(), m_left.end(), same), m_left.end());
        if (m_jobs.size() + m_left.size() != before)
            write();
    }

    std::vector<RecordedJob> jobs() const
    {
        const std::lock_guard lock(m_mutex);
        return m_jobs;
    }
    std::vector<RecordedJob> left() const
    {
        const std::lock_guard lock(m_mutex);
        return m_left;
    }

private:
    // The record on the disk as the jobs are now; false when it could not be written (printing
    // does not stop for it).
    bool write()
    {
        std::vector<RecordedJob> all = m_jobs;
        all.insert(all.end(), m_left.begin(), m_left.end());
        if (all.empty()) {
            // Gone while still locked: a start that opened it meanwhile finds its name gone.
            if (m_fd >= 0) {
                ::unlink(QFile::encodeName(m_path).constData());
                ::close(m_fd);
                m_fd = -1;
            }
            return true;
        }
        if (m_path.isEmpty()) {
            const QString dir = folder();
            if (!QDir().mkpath(dir))
                return false;
            // The process and the moment make the name this run's alone, also when a process
            // number comes back after a restart.
            m_path = RunFile::newName(dir, QString(), QStringLiteral(".jobs"));
        }
        const int fd = RunFile::replaceWith(m_path, textOf(all));
        if (fd < 0)
            return false;
        // The old file's lock goes with it; its name already names the new one.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
        return true;
    }

    mutable std::mutex m_mutex;
    std::vector<RecordedJob> m_jobs;
    std::vector<RecordedJob> m_left;
    QString m_path;
    int m_fd = -1;
};

RunRecord& runRecord()
{
    static RunRecord record;
    return record;
}

// A connection to the print system a job went to, or null.
http_t* connectTo(const QString& server)
{
    QString host = server;
    int port = ippPort();
    if (!server.startsWith(QLatin1Char('/'))) {
        const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
        if (colon > 0) {
            host = server.left(colon);
            port = server.mid(colon + 1).toInt();
        }
    }
    http_t* http = httpConnect2(host.toUtf8().constData(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kConnectMilliseconds, nullptr);
    if (http)
        httpSetTimeout(http, kRequestSeconds, giveUp, nullptr);
    return http;
}

ipp_t* jobRequest(ipp_op_t operation, const RecordedJob& job)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%d", job.id);
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, job.user.toUtf8().constData());
    return request;
}

QString text(ipp_t* response, const char* name)
{
    ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
    const char* value = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The job as the print system knows it now.
LeftJob lookAt(http_t* http, const RecordedJob& job)
{
    LeftJob left{job, LeftJobFate::Unreachable, {}};
    ipp_t* request = jobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job);
    static const char* const wanted[] = {"job-state", "job-name", "job-uuid", "job-originating-user-name",
                                         "job-printer-uri"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)), nullptr,
                  wanted);
    ipp_t* response = cupsDoRequest(http, request, "/");
    if (!response) {
        left.fate = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND ? LeftJobFate::Ended : LeftJobFate::Unreachable;
        return left;
    }
    const ipp_status_t status = ippGetStatusCode(response);
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        left.fate = LeftJobFate::Ended;
    } else if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        left.fate = LeftJobFate::Unreachable;
    } else {
        const QString printer = text(response, "job-printer-uri");
        const bool ours = text(response, "job-name") == job.name
            && text(response, "job-originating-user-name") == job.user
            && (job.uuid.isEmpty() || text(response, "job-uuid") == job.uuid)
            && printer.endsWith(QStringLiteral("/printers/") + job.destination);
        ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
        if (!ours) {
            left.fate = LeftJobFate::NotOurs;
        } else if (!state) {
            left.fate = LeftJobFate::Unreachable;
        } else {
            switch (ippGetInteger(state, 0)) {
            case IPP_JSTATE_COMPLETED:
                left.fate = LeftJobFate::Printed;
                break;
            case IPP_JSTATE_CANCELED:
            case IPP_JSTATE_ABORTED:
                left.fate = LeftJobFate::Ended;
                break;
            default:
                left.fate = LeftJobFate::NotTakenOff; // still waiting: to be taken off
                break;
            }
        }
    }
    ippDelete(response);
    return left;
}

LeftJob takeOff(const RecordedJob& job)
{
    http_t* http = connectTo(job.server);
    if (!http)
        return {job, LeftJobFate::Unreachable, {}};
    LeftJob left = lookAt(http, job);
    if (left.fate == LeftJobFate::NotTakenOff) {
        ippDelete(cupsDoRequest(http, jobRequest(IPP_OP_CANCEL_JOB, job), "/jobs/"));
        if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING) {
            left.fate = LeftJobFate::TakenOff;
            // The next print of the paper takes the name of the copy that never reached it.
            if (!job.keptCopy.isEmpty() && QFileInfo(job.keptCopy).isFile())
                DocumentBuilder::markUnprinted(job.keptCopy);
        } else {
            left.detail = QString::fromUtf8(cupsLastErrorString());
        }
    }
    httpClose(http);
    return left;
}

std::function<void(const LeftJob&)>& listener()
{
    static std::function<void(const LeftJob&)> told;
    return told;
}

} // namespace

QString folder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("counsel/print-jobs"));
}

void add(const RecordedJob& job)
{
    runRecord().add(job);
}

void remove(const RecordedJob& job)
{
    runRecord().remove(job);
}

std::vector<RecordedJob> jobsOfThisRun()
{
    return runRecord().jobs();
}

std::vector<LeftJob> takeOffJobsOfEarlierRuns()
{
    std::vector<LeftJob> found;
    const QDir dir(folder());
    const QString mine = RunFile::machineName() + QLatin1Char('-');
    const QStringList names = dir.entryList({QStringLiteral("*.jobs"), QStringLiteral("*.jobs.new")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (!name.startsWith(mine))
            continue;
        const QString path = dir.filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        const std::optional<RunFile::Taken> taken = RunFile::takeIfEnded(path);
        if (!taken)
            continue;
        const int fd = taken->fd;
        const QByteArray& text = taken->text;
        if (name.endsWith(QLatin1String(".new"))) {
            // Staged by a run that ended before it replaced its record: the record itself holds
            // every job whose document was sent. An empty one may be one being made.
            if (!text.isEmpty())
                ::unlink(encoded.constData());
            ::close(fd);
            continue;
        }
        bool adopted = true;
        for (const RecordedJob& job : decode(text)) {
            LeftJob left = takeOff(job);
            // This run keeps trying: the job moves into its own record before the dead run's goes.
            if (triedAgain(left.fate))
                adopted = runRecord().adopt(job) && adopted;
            found.push_back(std::move(left));
        }
        if (adopted)
            ::unlink(encoded.constData());
        ::close(fd);
    }
    return found;
}

std::vector<RecordedJob> leftJobs()
{
    return runRecord().left();
}

LeftJob settle(const RecordedJob& job)
{
    // The watch's thread and a print may try the same job at once: the one that comes second
    // would see the job the first took off as ended by someone else, and say so.
    // And one that comes after the other has taken it off would find it cancelled: it is told
    // as taken off by this run, whichever of the two tells it.
    static std::mutex mutex;
    static std::vector<RecordedJob> settling;
    static std::vector<RecordedJob> takenOff;
    const auto same = [&](const RecordedJob& j) { return sameJob(j, job); };
    {
        const std::lock_guard lock(mutex);
        if (std::any_of(takenOff.begin(), takenOff.end(), same))
            return {job, LeftJobFate::TakenOff, {}};
        if (std::any_of(settling.begin(), settling.end(), same))
            return {job, LeftJobFate::Unreachable, {}};
        settling.push_back(job);
    }
    LeftJob left = takeOff(job);
    const std::lock_guard lock(mutex);
    settling.erase(std::remove_if(settling.begin(), settling.end(), same), settling.end());
    if (left.fate == LeftJobFate::TakenOff)
        takenOff.push_back(job);
    return left;
}

bool forget(const LeftJob& left)
{
    if (triedAgain(left.fate))
        return false;
    const auto held = leftJobs();
    if (std::none_of(held.begin(), held.end(), [&](const RecordedJob& j) { return sameJob(j, left.job); }))
        return false;
    runRecord().remove(left.job);
    return true;
}

bool triedAgain(LeftJobFate fate)
{
    return fate == LeftJobFate::NotTakenOff || fate == LeftJobFate::Unreachable;
}

std::vector<LeftJob> retryLeftJobs(const QString& server)
{
    std::vector<LeftJob> outcomes;
    for (const RecordedJob& job : leftJobs()) {
        if (!server.isEmpty() && job.server != server)
            continue;
        LeftJob left = settle(job);
        if (forget(left) && listener())
            listener()(left);
        outcomes.push_back(std::move(left));
    }
    return outcomes;
}

void setLeftJobListener(std::function<void(const LeftJob&)> tell)
{
    listener() = std::move(tell);
}

QString describe(const LeftJob& left)
{
    const QString what = QStringLiteral("\"%1\"").arg(left.job.name);
    const QString printer = left.job.destination;
    switch (left.fate) {
    case LeftJobFate::TakenOff:
        return QStringLiteral("%1 was still waiting at the printer %2, left by a run of the client that ended without "
                              "taking it off; it was taken off the queue: it will not print%3")
            .arg(what, printer,
                 left.job.keptCopy.isEmpty() ? QString()
                                             : QStringLiteral(", and its saved copy counts as never printed"));
    case LeftJobFate::NotTakenOff:
        return QStringLiteral("%1 is still waiting at the printer %2, left by a run of the client that ended without "
                              "taking it off, and could not be taken off the queue (the print system answered \"%3\"): "
                              "if it comes out, keep it apart; the client keeps trying while it runs")
            .arg(what, printer, left.detail);
    case LeftJobFate::Printed:
        return QStringLiteral("%1 printed at the printer %2 after the run of the client that sent it had ended: what "
                              "waited for it (an admission order) was not recorded; look the candidate up")
            .arg(what, printer);
    case LeftJobFate::Unreachable:
        return QStringLiteral("the print system %1 did not answer about %2, left waiting at the printer %3 by a run of "
                              "the client that ended without taking it off: the client keeps trying while it runs")
            .arg(left.job.server, what, printer);
    case LeftJobFate::Ended:
    case LeftJobFate::NotOurs:
        break;
    }
    return {};
}

} // namespace counsel::PrintJobRecord
