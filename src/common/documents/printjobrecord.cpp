#include "common/printjobrecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>

#include "common/documentbuilder.h"

#include <cups/cups.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace counsel::PrintJobRecord {

namespace {

// A print system that does not take the connection within this is taken for one that is away.
constexpr int kConnectMilliseconds = 3000;
constexpr double kRequestSeconds = 5.0;

int giveUp(http_t*, void*)
{
    return 0;
}

// The machine's name as it may stand in a file name.
QString machineName()
{
    QString name = QSysInfo::machineHostName();
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._]")), QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("unnamed") : name;
}

QByteArray encode(const RecordedJob& job)
{
    const QJsonObject object{{QStringLiteral("server"), job.server},     {QStringLiteral("destination"), job.destination},
                             {QStringLiteral("id"), job.id},             {QStringLiteral("uuid"), job.uuid},
                             {QStringLiteral("name"), job.name},         {QStringLiteral("user"), job.user},
                             {QStringLiteral("keptCopy"), job.keptCopy}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The jobs of a record's text; a line a power cut left half written is passed over.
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
                        object.value(QStringLiteral("keptCopy")).toString()};
        if (job.id > 0 && !job.server.isEmpty() && !job.user.isEmpty())
            jobs.push_back(job);
    }
    return jobs;
}

// Replaces the whole record held open as `fd` by `jobs`, on the disk before it returns: the
// record is there for the power cut.
bool rewrite(int fd, const std::vector<RecordedJob>& jobs)
{
    QByteArray text;
    for (const RecordedJob& job : jobs)
        text += encode(job) + '\n';
    if (::ftruncate(fd, 0) != 0)
        return false;
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n = ::pwrite(fd, text.constData() + written, size_t(text.size() - written), off_t(written));
        if (n <= 0)
            return false;
        written += n;
    }
    return ::fdatasync(fd) == 0;
}

bool sameJob(const RecordedJob& a, const RecordedJob& b)
{
    return a.id == b.id && a.server == b.server;
}

// This run's record file: made at the first job it records, locked for as long as it holds a
// job, removed when the last one ended.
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
        m_jobs.push_back(job);
        if (m_fd < 0 && !open())
            return;
        rewrite(m_fd, m_jobs);
    }

    void remove(const RecordedJob& job)
    {
        const auto before = m_jobs.size();
        m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(), [&](const RecordedJob& j) { return sameJob(j, job); }),
                     m_jobs.end());
        if (m_jobs.size() == before || m_fd < 0)
            return;
        if (m_jobs.empty())
            close();
        else
            rewrite(m_fd, m_jobs);
    }

    const std::vector<RecordedJob>& jobs() const { return m_jobs; }

private:
    bool open()
    {
        const QString dir = folder();
        if (!QDir().mkpath(dir))
            return false;
        // The process and the moment make the name this run's alone, also when a process number
        // comes back after a restart.
        m_path = QDir(dir).filePath(QStringLiteral("%1-%2-%3.jobs")
                                        .arg(machineName())
                                        .arg(QCoreApplication::applicationPid())
                                        .arg(QDateTime::currentMSecsSinceEpoch()));
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return false;
        // Held until the run ends, however it ends: the system lets go of it for a killed process.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
        return true;
    }

    void close()
    {
        if (m_fd < 0)
            return;
        // Emptied before it goes, so that a start that opened it meanwhile finds nothing to do.
        if (::ftruncate(m_fd, 0) == 0)
            QFile::remove(m_path);
        ::close(m_fd);
        m_fd = -1;
    }

    std::vector<RecordedJob> m_jobs;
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

bool keptForNextStart(LeftJobFate fate)
{
    return fate == LeftJobFate::NotTakenOff || fate == LeftJobFate::Unreachable;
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
    const QString mine = machineName() + QLatin1Char('-');
    for (const QString& name : dir.entryList({QStringLiteral("*.jobs")}, QDir::Files, QDir::Name)) {
        if (!name.startsWith(mine))
            continue;
        const QString path = dir.filePath(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A run that still holds its record is alive, and its jobs are its own to follow.
        struct stat opened {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0
            || ::stat(QFile::encodeName(path).constData(), &named) != 0 || opened.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        QFile file;
        QByteArray text;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            text = file.readAll();
        file.close();
        std::vector<RecordedJob> kept;
        for (const RecordedJob& job : decode(text)) {
            LeftJob left = takeOff(job);
            if (keptForNextStart(left.fate))
                kept.push_back(job);
            found.push_back(std::move(left));
        }
        if (kept.empty()) {
            if (::ftruncate(fd, 0) == 0)
                QFile::remove(path);
        } else {
            rewrite(fd, kept);
        }
        ::close(fd);
    }
    return found;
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
                              "if it comes out, keep it apart; the next start tries again")
            .arg(what, printer, left.detail);
    case LeftJobFate::Printed:
        return QStringLiteral("%1 printed at the printer %2 after the run of the client that sent it had ended: what "
                              "waited for it (an admission order) was not recorded; look the candidate up")
            .arg(what, printer);
    case LeftJobFate::Unreachable:
        return QStringLiteral("the print system %1 did not answer about %2, left waiting at the printer %3 by a run of "
                              "the client that ended without taking it off: the next start tries again")
            .arg(left.job.server, what, printer);
    case LeftJobFate::Ended:
    case LeftJobFate::NotOurs:
        break;
    }
    return {};
}

} // namespace counsel::PrintJobRecord
