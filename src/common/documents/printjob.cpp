#include "common/printjob.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "common/printjobrecord.h"
#include "common/transactionguard.h"
#include "common/windowwait.h"

#include <cups/cups.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace counsel {

namespace {

// How often the job's state is asked for.
constexpr int kPollMilliseconds = 200;
// How long a print waits for the tries of the left jobs of earlier runs before it goes on.
constexpr qint64 kLeftJobsWaitMilliseconds = 1500;
// A print system that does not take the connection within this is taken for none.
constexpr int kConnectMilliseconds = 3000;
// A request the print system does not answer within this fails, so the window never hangs on it.
constexpr double kRequestSeconds = 5.0;

http_t* connection(void* http)
{
    return static_cast<http_t*>(http);
}

int giveUp(http_t*, void*)
{
    return 0;
}

// One attribute of the followed job as the print system holds it; null when it could not say.
ipp_t* askJob(void* http, int jobId, const char* attribute)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%d", jobId);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, attribute);
    ipp_t* response = cupsDoRequest(connection(http), request, "/");
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE)
        return response;
    ippDelete(response);
    return nullptr;
}

} // namespace

PrintJob::PrintJob(PrintRequest request, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request))
{
}

PrintJob::~PrintJob()
{
    // A job abandoned before it ended (the client closing) must not print unrecorded later.
    withdraw();
    if (m_http)
        httpClose(connection(m_http));
}

bool PrintJob::withdraw()
{
    if (!m_following || m_jobId <= 0)
        return false;
    if (cupsCancelJob2(connection(m_http), m_destination.toUtf8().constData(), m_jobId, 0) != IPP_STATUS_OK) {
        m_detail = QString::fromUtf8(cupsLastErrorString());
        return false;
    }
    m_following = false;
    if (m_timer)
        m_timer->stop();
    PrintJobRecord::remove(record());
    emit withdrawn();
    return true;
}

RecordedJob PrintJob::record() const
{
    return {m_server, m_destination, m_jobId, m_uuid, m_request.jobName, m_user, m_request.keptCopy, m_request.candidate};
}

bool PrintJob::start()
{
    assertNoOpenTransaction("the print system");
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                kConnectMilliseconds, nullptr);
    if (!http) {
        m_result = PrintResult::NoPrinter;
        return false;
    }
    httpSetTimeout(http, kRequestSeconds, giveUp, nullptr);
    m_http = http;

    const QByteArray named = m_request.destination.toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(http, named.isEmpty() ? nullptr : named.constData(), nullptr);
    if (!dest) {
        m_result = PrintResult::NoPrinter;
        return false;
    }
    m_destination = QString::fromUtf8(dest->name);
    const QByteArray name = QByteArray(dest->name);
    cupsFreeDests(1, dest);

    // The server as this run reaches it, so that a later start reaches the same one.
    const QString server = QString::fromUtf8(cupsServer());
    m_server = server.startsWith(QLatin1Char('/')) ? server : server + QLatin1Char(':') + QString::number(ippPort());
    // Left jobs of earlier runs come off before this run prints: they may wait at this very
    // printer, which may just have come back. The tries run on a thread of their own while the
    // window's loop runs (a left job whose print system hangs would hold it for that system's
    // time-outs), and this print waits for them kLeftJobsWaitMilliseconds at most; what they do
    // not settle by then the watch settles.
    if (!PrintJobRecord::leftJobs().empty())
        tryLeftJobsFirst();
    cups_option_t* options = nullptr;
    int optionCount = cupsAddOption("copies", QByteArray::number(qMax(1, m_request.copies)).constData(), 0, &options);
    m_jobId = cupsCreateJob(http, name.constData(), m_request.jobName.toUtf8().constData(), optionCount, options);
    cupsFreeOptions(optionCount, options);
    if (m_jobId <= 0) {
        switch (cupsLastError()) {
        case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
            m_result = PrintResult::Refused;
            break;
        case IPP_STATUS_ERROR_NOT_FOUND:
        case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
            m_result = PrintResult::NoPrinter;
            break;
        default:
            m_result = PrintResult::Failed;
            m_detail = QString::fromUtf8(cupsLastErrorString());
            break;
        }
        return false;
    }
    m_user = QString::fromUtf8(cupsUser());
    m_uuid = jobUuid();
    // Recorded before its document goes: a run killed from here on leaves a job the next start
    // finds. One killed before this line leaves a job without a document, which the print system
    // gives up on by itself and never prints.
    PrintJobRecord::add(record());
    if (!sendDocument(name)) {
        cupsCancelJob2(http, name.constData(), m_jobId, 0);
        const int state = jobState();
        // A job that is still not known to have ended stays in the record for the next start.
        if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED)
            PrintJobRecord::remove(record());
        m_result = PrintResult::Failed;
        return false;
    }
    m_following = true;
    m_clock.start();
    m_timer = new QTimer(this);
    m_timer->setInterval(kPollMilliseconds);
    connect(m_timer, &QTimer::timeout, this, &PrintJob::poll);
    m_timer->start();
    return true;
}

void PrintJob::tryLeftJobsFirst()
{
    const auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done] {
        PrintJobRecord::retryLeftJobs();
        *done = true;
    }).detach();
    QElapsedTimer waited;
    waited.start();
    // The window draws meanwhile, and what the settled jobs tell waits until this print has gone.
    const WindowWait wait;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(20);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (*done || waited.elapsed() >= kLeftJobsWaitMilliseconds)
            loop.quit();
    });
    tick.start();
    if (!*done)
        loop.exec();
}

bool PrintJob::sendDocument(const QByteArray& printer)
{
    QFile file(m_request.file);
    if (!file.open(QIODevice::ReadOnly)) {
        m_detail = file.errorString();
        return false;
    }
    http_t* http = connection(m_http);
    if (cupsStartDocument(http, printer.constData(), m_jobId, m_request.jobName.toUtf8().constData(), CUPS_FORMAT_AUTO,
                          1)
        != HTTP_STATUS_CONTINUE) {
        m_detail = QString::fromUtf8(cupsLastErrorString());
        return false;
    }
    bool written = true;
    while (written && !file.atEnd()) {
        const QByteArray block = file.read(64 * 1024);
        written = !block.isEmpty() && cupsWriteRequestData(http, block.constData(), size_t(block.size())) == HTTP_STATUS_CONTINUE;
    }
    if (cupsFinishDocument(http, printer.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE || !written) {
        m_detail = QString::fromUtf8(cupsLastErrorString());
        return false;
    }
    return true;
}

int PrintJob::jobState()
{
    ipp_t* response = askJob(m_http, m_jobId, "job-state");
    int state = 0;
    if (ipp_attribute_t* attribute = response ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM) : nullptr)
        state = ippGetInteger(attribute, 0);
    ippDelete(response);
    return state;
}

QString PrintJob::jobUuid()
{
    ipp_t* response = askJob(m_http, m_jobId, "job-uuid");
    QString uuid;
    if (ipp_attribute_t* attribute = response ? ippFindAttribute(response, "job-uuid", IPP_TAG_URI) : nullptr)
        uuid = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
    ippDelete(response);
    return uuid;
}

void PrintJob::poll()
{
    // What follows a print's end (a record written, a box) would hold the wait under way: the
    // job is asked after at the next tick after it.
    if (!m_following || WindowWait::active())
        return;
    const int state = jobState();
    switch (state) {
    case IPP_JSTATE_COMPLETED:
        finish(PrintResult::Completed);
        return;
    case IPP_JSTATE_ABORTED:
        finish(PrintResult::Aborted);
        return;
    case IPP_JSTATE_CANCELED:
        finish(PrintResult::Cancelled);
        return;
    default:
        break;
    }
    if (m_clock.elapsed() < qint64(m_request.waitSeconds) * 1000)
        return;
    // The wait ran out: the job leaves the queue, unless it completed in the meantime.
    const bool withdrawn =
        cupsCancelJob2(connection(m_http), m_destination.toUtf8().constData(), m_jobId, 0) == IPP_STATUS_OK;
    const int after = jobState();
    if (after == IPP_JSTATE_COMPLETED)
        finish(PrintResult::Completed);
    else if (withdrawn || after == IPP_JSTATE_CANCELED || after == IPP_JSTATE_ABORTED)
        finish(state == 0 ? PrintResult::Lost : PrintResult::Late);
    else
        finish(state == 0 ? PrintResult::Lost : PrintResult::Stuck);
}

void PrintJob::finish(PrintResult result)
{
    m_following = false;
    m_timer->stop();
    // A job that may still come out stays in the record: the next start takes it off.
    if (result != PrintResult::Stuck && result != PrintResult::Lost)
        PrintJobRecord::remove(record());
    m_result = result;
    emit finished(result);
}

} // namespace counsel
