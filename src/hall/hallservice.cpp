#include "hallservice.h"

#include "hall/halladdress.h"

#include <QDate>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace counsel {

// What the service needs of one request, taken from the server before it is answered.
struct HallService::Request {
    QByteArray method;
    QString path;
    QList<std::pair<QString, QString>> query; // in the order sent
    QHostAddress peer;
    QList<QByteArray> forwardedFor; // every X-Forwarded-For line, in the order received
    QByteArray body;

    QString value(const char* name) const
    {
        for (const auto& [key, value] : query) {
            if (key == QLatin1String(name))
                return value;
        }
        return QString();
    }
};

struct HallService::Reply {
    int status = MHD_HTTP_OK;
    QByteArray type;
    QByteArray body;
    const char* allow = nullptr; // 405: the methods the address takes
    bool close = false;          // the connection ends after this answer
};

// A page rendered from one snapshot at one second.
struct HallService::Page {
    std::shared_ptr<const HallSnapshot> snapshot;
    qint64 second = 0;
    QByteArray bytes;
};

namespace {

constexpr qsizetype kLongestId = 15; // student.fexamregno
constexpr int kMostPinnedPage = 10000;
// Connections waiting in the kernel to be taken (the system's own cap, somaxconn, may lower it).
constexpr unsigned kBacklog = 4096;
constexpr auto kSweepEvery = std::chrono::milliseconds(250);

const char* const kAllowPages = "GET, HEAD";
const char* const kAllowCandidate = "GET, HEAD, POST";
const char* const kAllowPost = "POST";

HallService::Reply reply(const QByteArray& type, const QByteArray& body, int status = MHD_HTTP_OK)
{
    HallService::Reply r;
    r.status = status;
    r.type = type;
    r.body = body;
    return r;
}

HallService::Reply html(const QString& text, int status = MHD_HTTP_OK)
{
    return reply("text/html; charset=utf-8", text.toUtf8(), status);
}

QByteArray jsonBytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

HallService::Reply json(const QJsonObject& object, int status = MHD_HTTP_OK)
{
    return reply("application/json", jsonBytes(object), status);
}

HallService::Reply notAllowed(const char* allow)
{
    HallService::Reply r = html(QStringLiteral("Method not allowed."), MHD_HTTP_METHOD_NOT_ALLOWED);
    r.allow = allow;
    return r;
}

int statusOf(const CandidateAnswer& answer)
{
    switch (answer.kind) {
    case CandidateAnswer::Kind::Found: return MHD_HTTP_OK;
    case CandidateAnswer::Kind::Pending: return MHD_HTTP_ACCEPTED;
    case CandidateAnswer::Kind::NoMatch:
    case CandidateAnswer::Kind::BadInput: return MHD_HTTP_NOT_FOUND;
    case CandidateAnswer::Kind::TooManyTries:
    case CandidateAnswer::Kind::TooManyTriesForId: return MHD_HTTP_TOO_MANY_REQUESTS;
    case CandidateAnswer::Kind::Unavailable: return MHD_HTTP_SERVICE_UNAVAILABLE;
    }
    return MHD_HTTP_OK;
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A board's number as the address spells it: digits only, without a leading zero or a sign, and
// short enough that no number wraps round to a board that exists.
std::optional<int> boardNumber(const QString& text)
{
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return text.toInt();
}

// One address's look-up of one pair. An address (a peer or a header value) holds no NUL and the
// date is of fixed form, so the parts cannot run into each other.
QString lookUpKey(const QString& address, const QString& testId, const QString& birthDate)
{
    return address + QChar(0) + birthDate + QChar(0) + testId;
}

// Forgets what is over its time in each entry, and the entries left empty.
template<typename Map, typename Forget>
void dropSpent(Map& map, Forget forget)
{
    for (auto it = map.begin(); it != map.end();) {
        forget(*it);
        it = it->empty() ? map.erase(it) : std::next(it);
    }
}

// Memory is given back once this many connections have closed since it last was, at most once
// in kTrimEvery.
constexpr int kTrimAfterGone = 1000;
constexpr auto kTrimEvery = std::chrono::seconds(5);

// The request is refused whole (400, and its connection closed) when the server could read it
// more than one way: where its body ends (two lengths, a length beside a transfer coding, a
// coding other than chunked), or which site it is for (HTTP/1.1 without one Host, or two).
bool ambiguous(MHD_Connection* connection, const char* version)
{
    struct Seen {
        int lengths = 0;
        int codings = 0;
        int hosts = 0;
        bool chunked = true;
    } seen;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* into, MHD_ValueKind, const char* key, const char* value) {
            auto* s = static_cast<Seen*>(into);
            if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
                ++s->lengths;
            } else if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
                ++s->codings;
                s->chunked = s->chunked && value != nullptr
                             && QByteArray(value).trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
            } else if (strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) {
                ++s->hosts;
            }
            return MHD_YES;
        },
        &seen);
    const bool http11 = version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
    return seen.lengths > 1 || seen.codings > 1 || (seen.codings == 1 && (seen.lengths > 0 || !seen.chunked))
           || seen.hosts > 1 || (http11 && seen.hosts == 0);
}

template<typename Map, typename Time>
void forgetOlder(Map& map, qint64 nowMs, qint64 keptMs, Time timeOf)
{
    for (auto it = map.begin(); it != map.end();)
        it = nowMs - timeOf(it.value()) >= keptMs ? map.erase(it) : std::next(it);
}

} // namespace

// The server's callbacks: they run on its threads, one connection at a time each.
struct HallServiceCallbacks {
    static MHD_Result access(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* upload, size_t* uploadSize, void** context)
    {
        auto* service = static_cast<HallService*>(self);
        auto* request = static_cast<HallService::Request*>(*context);
        if (request == nullptr) {
            // The head is complete: the deadline for it no longer holds.
            service->headComplete(connection);
            request = new HallService::Request;
            *context = request;
            request->method = method;
            request->path = QString::fromUtf8(url);
            // Read one way by the service and another by a proxy or a cache before it, a request
            // could carry a second one past them, or name a page it is not for.
            if (service->takeBadTarget(connection) || ambiguous(connection, version)) {
                HallService::Reply bad = html(QStringLiteral("Bad request."), MHD_HTTP_BAD_REQUEST);
                bad.close = true;
                return queue(connection, bad);
            }
            // A body longer than the longest form is refused before a byte of it is read; the
            // server then closes the connection rather than read it.
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length != nullptr) {
                bool ok = false;
                const qulonglong announced = QByteArray(length).trimmed().toULongLong(&ok);
                if (!ok || announced > qulonglong(HallService::kLongestBody))
                    return queue(connection, html(QStringLiteral("Request too long."), MHD_HTTP_CONTENT_TOO_LARGE));
            }
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            // A body in chunks, of no announced length: the connection ends at the limit.
            if (request->body.size() + qsizetype(*uploadSize) > HallService::kLongestBody)
                return MHD_NO;
            request->body.append(upload, qsizetype(*uploadSize));
            *uploadSize = 0;
            return MHD_YES;
        }
        MHD_get_connection_values(
            connection, MHD_GET_ARGUMENT_KIND,
            [](void* into, MHD_ValueKind, const char* key, const char* value) {
                static_cast<HallService::Request*>(into)->query.append(
                    {QString::fromUtf8(key), value == nullptr ? QString() : QString::fromUtf8(value)});
                return MHD_YES;
            },
            request);
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            request->peer = QHostAddress(info->client_addr);
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void* into, MHD_ValueKind, const char* key, const char* value) {
                if (value != nullptr && qstricmp(key, "X-Forwarded-For") == 0)
                    static_cast<HallService::Request*>(into)->forwardedFor.append(QByteArray(value));
                return MHD_YES;
            },
            request);
        ++service->m_requests;
        // HEAD is answered as GET: the server sends the head of the answer without its body.
        return queue(connection, service->answer(*request));
    }

    static MHD_Result queue(MHD_Connection* connection, const HallService::Reply& r)
    {
        MHD_Response* response = MHD_create_response_from_buffer(size_t(r.body.size()), const_cast<char*>(r.body.constData()),
                                                                 MHD_RESPMEM_MUST_COPY);
        if (response == nullptr)
            return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.type.constData());
        // Every answer is of this second: no cache keeps an old seat count or someone's standing.
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
        // The pages run only the service's own script file and style sheet, nothing written into
        // a page (an id or a name a page shows cannot become a script), and load nothing from
        // elsewhere.
        MHD_add_response_header(response, "Content-Security-Policy",
                                "default-src 'none'; script-src 'self'; style-src 'self'; "
                                "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        if (r.allow != nullptr)
            MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, r.allow);
        if (r.close)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, unsigned(r.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    static void completed(void* self, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
    {
        delete static_cast<HallService::Request*>(*context);
        *context = nullptr;
        // A connection kept open waits for the next request's head, under the same deadline.
        static_cast<HallService*>(self)->headAwaited(connection);
    }

    static void notify(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode what)
    {
        auto* service = static_cast<HallService*>(self);
        if (what == MHD_CONNECTION_NOTIFY_STARTED)
            service->opened(connection);
        else
            service->closed(connection);
    }

    // Right after the system hands a connection over: one over its address's share is closed
    // before the server spends anything on it.
    static MHD_Result admit(void* self, const sockaddr* address, socklen_t)
    {
        return static_cast<HallService*>(self)->admits(QHostAddress(address)) ? MHD_YES : MHD_NO;
    }

    // Decodes a request's target (and its query's names and values) in place, noting an escaped
    // NUL: the text after it would be cut off unseen.
    static size_t unescape(void* self, MHD_Connection* connection, char* text)
    {
        for (const char* at = std::strchr(text, '%'); at != nullptr; at = std::strchr(at + 1, '%')) {
            if (at[1] == '0' && at[2] == '0') {
                static_cast<HallService*>(self)->markBadTarget(connection);
                break;
            }
        }
        return MHD_http_unescape(text);
    }
};

QString birthDateOf(const QString& typed)
{
    const QString text = typed.trimmed();
    for (const QString& format : {QStringLiteral("dd/MM/yyyy"), QStringLiteral("d/M/yyyy"), QStringLiteral("yyyy-MM-dd")}) {
        const QDate date = QDate::fromString(text, format);
        if (date.isValid())
            return date.toString(QStringLiteral("yyyy-MM-dd"));
    }
    return QString();
}

void AttemptLimit::forgetOld(std::deque<qint64>& times, qint64 nowMs) const
{
    while (!times.empty() && nowMs - times.front() >= kWindowMs)
        times.pop_front();
}

bool AttemptLimit::refused(const QString& client, qint64 nowMs)
{
    auto it = m_counted.find(client);
    if (it == m_counted.end())
        return false;
    forgetOld(*it, nowMs);
    const int counted = int(it->size());
    if (counted == 0)
        m_counted.erase(it);
    return counted >= m_perMinute;
}

void AttemptLimit::counted(const QString& client, qint64 nowMs)
{
    // Many clients at once: drop those whose look-ups are all over a minute old.
    if (m_counted.size() >= kMostAddresses && !m_counted.contains(client))
        dropSpent(m_counted, [&](std::deque<qint64>& times) { forgetOld(times, nowMs); });
    std::deque<qint64>& times = m_counted[client];
    forgetOld(times, nowMs);
    times.push_back(nowMs);
}

void AttemptLimit::giveBack(const QString& client, qint64 countedMs)
{
    auto it = m_counted.find(client);
    if (it == m_counted.end())
        return;
    const auto at = std::find(it->rbegin(), it->rend(), countedMs);
    if (at != it->rend())
        it->erase(std::next(at).base());
    if (it->empty())
        m_counted.erase(it);
}

void DateLimit::forgetOld(std::deque<Asked>& dates, qint64 nowMs) const
{
    while (!dates.empty() && nowMs - dates.front().atMs >= kWindowMs)
        dates.pop_front();
}

bool DateLimit::refused(const QString& testId, const QString& birthDate, qint64 nowMs)
{
    auto it = m_dates.find(testId);
    if (it == m_dates.end())
        return false;
    forgetOld(*it, nowMs);
    if (it->empty()) {
        m_dates.erase(it);
        return false;
    }
    // A date already counted within the minute tells nothing new.
    const bool asked = std::any_of(it->cbegin(), it->cend(), [&](const Asked& a) { return a.birthDate == birthDate; });
    return !asked && int(it->size()) >= m_perMinute;
}

void DateLimit::counted(const QString& testId, const QString& birthDate, qint64 nowMs)
{
    if (m_dates.size() >= kMostIds && !m_dates.contains(testId))
        dropSpent(m_dates, [&](std::deque<Asked>& dates) { forgetOld(dates, nowMs); });
    std::deque<Asked>& dates = m_dates[testId];
    forgetOld(dates, nowMs);
    if (std::none_of(dates.cbegin(), dates.cend(), [&](const Asked& a) { return a.birthDate == birthDate; }))
        dates.push_back(Asked{birthDate, nowMs});
}

void DateLimit::giveBack(const QString& testId, const QString& birthDate)
{
    auto it = m_dates.find(testId);
    if (it == m_dates.end())
        return;
    it->erase(std::remove_if(it->begin(), it->end(), [&](const Asked& a) { return a.birthDate == birthDate; }),
              it->end());
    if (it->empty())
        m_dates.erase(it);
}

HallService::HallService(HallSnapshotReader& reader, HallServiceOptions options, QObject* parent)
    : QObject(parent)
    , m_reader(reader)
    , m_options(std::move(options))
    , m_proxy(m_options.proxy)
    , m_limit(std::max(1, m_options.attemptsPerMinute))
    , m_dates(std::max(1, m_options.datesPerId))
{
    m_index = indexHtml().toUtf8();
    m_emptyForm = candidateHtml().toUtf8();
    m_stylesheet = hallStylesheet().toUtf8();
    m_script = hallScript().toUtf8();
    // The look-ups a read answered are settled at once, so that a right pair is given back to its
    // address and its id from the moment the read showed it.
    connect(&m_reader, &HallSnapshotReader::snapshotRead, this, [this] {
        const auto snapshot = m_reader.snapshot();
        const std::lock_guard lock(m_mutex);
        settle(*snapshot, m_clock());
    });
}

HallService::~HallService()
{
    if (m_daemon != nullptr)
        MHD_stop_daemon(m_daemon);
    {
        const std::lock_guard lock(m_sweepMutex);
        m_quit = true;
    }
    m_sweepWake.notify_all();
    if (m_sweeper.joinable())
        m_sweeper.join();
}

bool HallService::listen(const QHostAddress& address, quint16 port)
{
    if (m_daemon != nullptr)
        return false;
    sockaddr_storage storage{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        flags |= MHD_USE_IPv6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
    }
    const unsigned threads = unsigned(std::max(1, m_options.threads));
    m_daemon = MHD_start_daemon(
        flags, port, &HallServiceCallbacks::admit, this, &HallServiceCallbacks::access, this,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage),
        MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_LIMIT,
        unsigned(std::max<int>(int(threads), acceptedAtMost(std::max(1, m_options.connections)))),
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(std::max(1, m_options.idleSeconds)),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, kBacklog,
        MHD_OPTION_NOTIFY_COMPLETED, &HallServiceCallbacks::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &HallServiceCallbacks::notify, this,
        MHD_OPTION_UNESCAPE_CALLBACK, &HallServiceCallbacks::unescape, this,
        MHD_OPTION_END);
    if (m_daemon == nullptr)
        return false;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info == nullptr ? port : info->port;
    m_sweeper = std::thread([this] {
        std::unique_lock lock(m_sweepMutex);
        while (!m_quit) {
            m_sweepWake.wait_for(lock, kSweepEvery);
            if (!m_quit)
                sweep();
        }
    });
    return true;
}

quint16 HallService::port() const
{
    return m_port;
}

QString HallService::keyOf(const QHostAddress& address) const
{
    // Behind the university's web server every phone comes from it: its own connections are
    // bounded by the total only.
    const bool proxy = !m_proxy.isNull() && sameHost(address, m_proxy);
    return proxy ? QString() : clientKey(address);
}

bool HallService::admits(const QHostAddress& address)
{
    const QString from = keyOf(address);
    const std::lock_guard lock(m_connectionsMutex);
    return from.isEmpty() || m_from.value(from) < std::max(1, m_options.perAddress);
}

void HallService::opened(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const QString from = keyOf(peer == nullptr ? QHostAddress() : QHostAddress(peer->client_addr));

    const std::lock_guard lock(m_connectionsMutex);
    Connection& c = m_connections[connection];
    c.socket = socket == nullptr ? -1 : int(socket->connect_fd);
    c.from = from;
    c.waitingSince = std::chrono::steady_clock::now();
    c.waiting = true;
    c.inLine = m_line.insert(m_line.end(), connection);
    if (!from.isEmpty()) {
        int& held = m_from[from];
        if (held >= std::max(1, m_options.perAddress)) {
            shut(c);
            return;
        }
        ++held;
    }
    c.counted = true;
    ++m_open;
    // Over the bound: the connection that has waited longest for a request's head makes room, as
    // an idle one between requests does; the newcomer itself when every other is in the middle
    // of a request.
    if (m_open > std::max(1, m_options.connections))
        shut(m_connections[m_line.front()]);
}

void HallService::closed(MHD_Connection* connection)
{
    const std::lock_guard lock(m_connectionsMutex);
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    it->second.closing = true;
    shut(it->second);
    m_connections.erase(it);
    ++m_closedSinceTrim;
}

void HallService::shut(Connection& c)
{
    if (c.waiting) {
        m_line.erase(c.inLine);
        c.waiting = false;
    }
    if (c.counted) {
        c.counted = false;
        --m_open;
        if (!c.from.isEmpty()) {
            const auto held = m_from.find(c.from);
            if (held != m_from.end() && --*held <= 0)
                m_from.erase(held);
        }
    }
    if (!c.closing && c.socket >= 0) {
        // The server sees the connection end and closes it on its own thread; the entry goes
        // when it does. It keeps its socket open until then, so the number names no other.
        ::shutdown(c.socket, SHUT_RDWR);
    }
    c.closing = true;
}

void HallService::headComplete(MHD_Connection* connection)
{
    const std::lock_guard lock(m_connectionsMutex);
    const auto it = m_connections.find(connection);
    if (it != m_connections.end() && it->second.waiting) {
        m_line.erase(it->second.inLine);
        it->second.waiting = false;
    }
}

void HallService::headAwaited(MHD_Connection* connection)
{
    const std::lock_guard lock(m_connectionsMutex);
    const auto it = m_connections.find(connection);
    if (it == m_connections.end() || it->second.closing)
        return;
    Connection& c = it->second;
    if (c.waiting)
        m_line.erase(c.inLine);
    c.waiting = true;
    c.waitingSince = std::chrono::steady_clock::now();
    c.inLine = m_line.insert(m_line.end(), connection);
    c.badTarget = false;
}

void HallService::markBadTarget(MHD_Connection* connection)
{
    const std::lock_guard lock(m_connectionsMutex);
    const auto it = m_connections.find(connection);
    if (it != m_connections.end())
        it->second.badTarget = true;
}

bool HallService::takeBadTarget(MHD_Connection* connection)
{
    const std::lock_guard lock(m_connectionsMutex);
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return false;
    return std::exchange(it->second.badTarget, false);
}

void HallService::sweep()
{
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = std::chrono::seconds(std::max(1, m_options.headerSeconds));
    bool trim = false;
    {
        const std::lock_guard lock(m_connectionsMutex);
        // The line is in the order the connections began to wait: the late ones lead it.
        while (!m_line.empty()) {
            Connection& c = m_connections[m_line.front()];
            if (now - c.waitingSince < deadline)
                break;
            shut(c);
        }
        trim = m_closedSinceTrim >= kTrimAfterGone && now - m_trimmed >= kTrimEvery;
        if (trim) {
            m_closedSinceTrim = 0;
            m_trimmed = now;
        }
    }
    // The buffers of connections gone stay with the allocator's free lists, and those of many
    // (a flood, phones that came and went) are too scattered among the live ones to shrink the
    // heap: they are handed back to the system page by page.
    if (trim)
        malloc_trim(0);
}

int HallService::pending() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_pending.size());
}

QString HallService::addressOf(const Request& request) const
{
    // Behind the university's web server every phone comes from the proxy, which adds the address
    // it saw to the right of what the phone itself wrote. From any other peer the header is not
    // believed.
    if (!m_proxy.isNull() && sameHost(request.peer, m_proxy)) {
        if (const std::optional<QHostAddress> client = forwardedClient(request.forwardedFor, m_proxy))
            return clientKey(*client);
    }
    return clientKey(request.peer);
}

void HallService::settle(const HallSnapshot& snapshot, qint64 nowMs)
{
    // A request may hold an older snapshot than one another request settled with already.
    if (snapshot.generation <= m_settled)
        return;
    m_settled = snapshot.generation;
    if (m_wrong.size() >= kMostWrongKept)
        forgetOlder(m_wrong, nowMs, kWrongKeptMs, [](qint64 at) { return at; });
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (snapshot.generation < it->generation) {
            ++it;
            continue;
        }
        // Read: a pair whose id is missing or whose date differs is wrong, answered as unknown
        // when its address asks again; it counted when it came. A right one is given back.
        const auto found = snapshot.candidates.constFind(it->testId);
        if (found == snapshot.candidates.constEnd() || found->birthDate != it->birthDate) {
            if (m_wrong.size() < kMostWrongKept)
                m_wrong.insert(it.key(), nowMs);
        } else {
            m_limit.giveBack(it->address, it->askedMs);
            m_dates.giveBack(it->testId, it->birthDate);
        }
        auto from = m_pendingFrom.find(it->address);
        if (from != m_pendingFrom.end() && --*from <= 0)
            m_pendingFrom.erase(from);
        it = m_pending.erase(it);
    }
}

QString HallService::issueTicket(const PendingLookUp& entry, qint64 nowMs)
{
    if (m_tickets.size() >= kMostTickets)
        forgetOlder(m_tickets, nowMs, kTicketMs, [](const LookUpTicket& t) { return t.issuedMs; });
    if (m_tickets.size() >= kMostTickets)
        return QString();
    // Unguessable, and it names nothing: the pair stays in the service.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QString ticket =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
    m_tickets.insert(ticket, LookUpTicket{entry.address, entry.testId, entry.birthDate, nowMs});
    return ticket;
}

std::optional<LookUpTicket> HallService::ticket(const QString& address, const QString& ticket)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_tickets.constFind(ticket);
    if (it == m_tickets.constEnd() || it->address != address
        || m_clock() - it->issuedMs >= kTicketMs)
        return std::nullopt;
    return *it;
}

CandidateAnswer HallService::lookUp(const QString& address, const QString& testId, const QString& birthDate)
{
    const auto snapshot = m_reader.snapshot();
    const std::lock_guard lock(m_mutex);
    const qint64 nowMs = m_clock();
    settle(*snapshot, nowMs);
    CandidateAnswer answer;
    const QString id = testId.trimmed();
    const QString date = birthDateOf(birthDate);
    const QString key = lookUpKey(address, id, date);
    // The same phone asking again while its look-up waits for the read: no new attempt.
    const auto waiting = m_pending.constFind(key);
    if (waiting != m_pending.constEnd()) {
        answer.kind = CandidateAnswer::Kind::Pending;
        answer.ticket = waiting->ticket;
        return answer;
    }
    // A pair the read showed wrong is answered so to the address that asked, as the answer to
    // that look-up: no new attempt, and nothing it did not learn by asking.
    const auto wrong = m_wrong.constFind(key);
    if (wrong != m_wrong.constEnd() && nowMs - *wrong < kWrongKeptMs) {
        answer.kind = CandidateAnswer::Kind::NoMatch;
        return answer;
    }
    // A pair this address already had confirmed is no attempt: the phones behind one address
    // keep their pages while another phone there walks ids into the limit.
    const auto confirmed = m_confirmed.constFind(key);
    const bool known = confirmed != m_confirmed.constEnd() && nowMs - *confirmed < kConfirmedKeptMs;
    if (!known && m_limit.refused(address, nowMs)) {
        answer.kind = CandidateAnswer::Kind::TooManyTries;
        return answer;
    }
    if (id.isEmpty() || id.size() > kLongestId || date.isEmpty()) {
        m_limit.counted(address, nowMs);
        answer.kind = CandidateAnswer::Kind::BadInput;
        return answer;
    }
    if (!snapshot->ready) {
        answer.kind = CandidateAnswer::Kind::Unavailable;
        return answer;
    }
    // An id that had its share of unconfirmed dates this minute takes no new one, the right one
    // neither, from whatever address: many addresses cannot try every date of a year between two
    // reads.
    if (!known && m_dates.refused(id, date, nowMs)) {
        answer.kind = CandidateAnswer::Kind::TooManyTriesForId;
        return answer;
    }
    // A pair the last read confirmed is answered from the snapshot. Any other pair, a wrong date
    // for a followed id too, waits for the next read as an unknown id does, so that neither the
    // answer nor its time tells them apart; it counts against its address and its id now.
    const auto followed = snapshot->candidates.constFind(id);
    if (followed == snapshot->candidates.constEnd() || followed->birthDate != date) {
        answer.kind = CandidateAnswer::Kind::Pending;
        if (!known) {
            m_limit.counted(address, nowMs);
            m_dates.counted(id, date, nowMs);
        }
        // Full, over all addresses or for this one: not queued; the phone's next ask tries again
        // and counts again.
        if (m_pending.size() >= kMostPending
            || (!known && m_pendingFrom.value(address) >= std::max(1, m_options.pendingPerAddress)))
            return answer;
        const qint64 readBy = m_reader.ask(id, date);
        if (readBy == 0)
            return answer;
        PendingLookUp entry{address, known ? 0 : nowMs, id, date, readBy, QString()};
        entry.ticket = issueTicket(entry, nowMs);
        m_pending.insert(key, entry);
        ++m_pendingFrom[address];
        answer.ticket = entry.ticket;
        return answer;
    }
    if (m_confirmed.size() >= kMostConfirmed && !known)
        forgetOlder(m_confirmed, nowMs, kConfirmedKeptMs, [](qint64 at) { return at; });
    if (m_confirmed.size() < kMostConfirmed || known)
        m_confirmed.insert(key, nowMs);
    answer.standing = *followed;
    m_reader.follow(id);
    answer.kind = CandidateAnswer::Kind::Found;
    bool ranked = false;
    const int rank = answer.standing->rank.toInt(&ranked);
    if (answer.standing->waiting && ranked)
        answer.waitingAhead = snapshot->waitingBefore(rank);
    answer.freeSeats = snapshot->freeSeats(answer.standing->categoryCode);
    return answer;
}

QByteArray HallService::cached(const std::string& key, const std::shared_ptr<const HallSnapshot>& snapshot,
                               qint64 second, const std::function<QByteArray()>& render)
{
    {
        const std::lock_guard lock(m_pagesMutex);
        const auto it = m_pages.find(key);
        if (it != m_pages.end() && it->second->snapshot == snapshot && it->second->second == second)
            return it->second->bytes;
    }
    // Rendered outside the lock: a request never waits for another's page.
    auto page = std::make_shared<Page>(Page{snapshot, second, render()});
    const std::lock_guard lock(m_pagesMutex);
    if (m_pages.size() >= kMostPages)
        m_pages.clear();
    m_pages[key] = page;
    return page->bytes;
}

HallService::Reply HallService::answer(const Request& request)
{
    const bool get = request.method == MHD_HTTP_METHOD_GET || request.method == MHD_HTTP_METHOD_HEAD;
    const bool post = request.method == MHD_HTTP_METHOD_POST;
    const QString& path = request.path;
    if (path == QLatin1String("/"))
        return get ? reply("text/html; charset=utf-8", m_index) : notAllowed(kAllowPages);
    if (path == QLatin1String("/hall.css"))
        return get ? reply("text/css; charset=utf-8", m_stylesheet) : notAllowed(kAllowPages);
    if (path == QLatin1String("/hall.js"))
        return get ? reply("text/javascript; charset=utf-8", m_script) : notAllowed(kAllowPages);
    if (path.startsWith(QLatin1String("/board/"))) {
        QString number = path.mid(7);
        const bool asJson = number.endsWith(QLatin1String(".json"));
        if (asJson)
            number.chop(5);
        return board(request, number, asJson, get);
    }
    if (path == QLatin1String("/candidate")) {
        if (post)
            return candidate(request, false);
        if (!get)
            return notAllowed(kAllowCandidate);
        const QString address = addressOf(request);
        const auto asked = ticket(address, request.value("ticket"));
        if (!asked)
            return reply("text/html; charset=utf-8", m_emptyForm);
        const QString typed = QDate::fromString(asked->birthDate, QStringLiteral("yyyy-MM-dd"))
                                  .toString(QStringLiteral("dd/MM/yyyy"));
        // The refreshed page names neither the id nor the date: a page left open, or kept in the
        // browser's history, shows no one's date of birth.
        return respond(request, lookUp(address, asked->testId, typed), QString(), QString(), false);
    }
    if (path == QLatin1String("/candidate.json"))
        return post ? candidate(request, true) : notAllowed(kAllowPost);
    return html(QStringLiteral("Not found."), MHD_HTTP_NOT_FOUND);
}

HallService::Reply HallService::board(const Request& request, const QString& text, bool asJson, bool get)
{
    const std::optional<int> number = boardNumber(text);
    const BoardEdition* edition = number && *number != kCounterBoard ? boardEdition(*number) : nullptr;
    if (!number || (*number != kCounterBoard && edition == nullptr)) {
        return asJson ? json({{QStringLiteral("error"), QStringLiteral("No such board.")}}, MHD_HTTP_NOT_FOUND)
                      : html(QStringLiteral("No such board."), MHD_HTTP_NOT_FOUND);
    }
    if (!get)
        return notAllowed(kAllowPages);
    const auto snapshot = m_reader.snapshot();
    const bool body = request.value("part") == QLatin1String("body");
    if (*number == kCounterBoard) {
        const QString asked = request.value("centre");
        if (asJson) {
            const auto centre = counterCentre(*snapshot, asked);
            if (!centre)
                return json({{QStringLiteral("error"), QStringLiteral("No such centre.")}}, MHD_HTTP_NOT_FOUND);
            return reply("application/json", cached("c|j|" + centre->name.toStdString(), snapshot, 0, [&] {
                             return jsonBytes(counterBoardJson(*snapshot, *centre));
                         }));
        }
        // Without a centre the page offers the centres' boards to choose from.
        if (asked.isEmpty()) {
            return reply("text/html; charset=utf-8",
                         cached("c|list", snapshot, 0, [&] { return counterCentresHtml(*snapshot).toUtf8(); }));
        }
        const auto centre = counterCentre(*snapshot, asked);
        if (!centre)
            return html(QStringLiteral("No such centre."), MHD_HTTP_NOT_FOUND);
        return reply("text/html; charset=utf-8",
                     cached((body ? "c|b|" : "c|p|") + centre->name.toStdString(), snapshot, 0, [&] {
                         return (body ? counterBoardBodyHtml(*snapshot, *centre) : counterBoardHtml(*snapshot, *centre))
                             .toUtf8();
                     }));
    }
    // The boards turn their pages by the clock: a page is rendered once a second at most.
    const qint64 second = nowSeconds();
    if (asJson) {
        return reply("application/json", cached("b|j|" + std::to_string(*number), snapshot, second, [&] {
                         return jsonBytes(boardJson(*edition, *snapshot, second));
                     }));
    }
    bool pinned = false;
    int page = request.value("page").toInt(&pinned);
    if (!pinned || page < 0 || page > kMostPinnedPage)
        page = -1;
    const std::string key = std::string(body ? "b|b|" : "b|p|") + std::to_string(*number) + '|' + std::to_string(page);
    return reply("text/html; charset=utf-8", cached(key, snapshot, second, [&] {
                     return (body ? boardBodyHtml(*edition, *snapshot, second, page)
                                  : boardHtml(*edition, *snapshot, second, page))
                         .toUtf8();
                 }));
}

HallService::Reply HallService::respond(const Request& request, const CandidateAnswer& result, const QString& id,
                                        const QString& dob, bool asJson)
{
    const auto snapshot = m_reader.snapshot();
    if (asJson)
        return json(candidateJson(result, *snapshot), statusOf(result));
    const QString body = candidateBodyHtml(result, *snapshot);
    if (request.value("part") == QLatin1String("body"))
        return html(body, statusOf(result));
    // Without a script the form posts the page itself: the answer stands under the form. While
    // the look-up waits, the form keeps the pair, so that the script asks again; without a
    // script the page refreshes itself by its ticket.
    const bool keep = result.kind == CandidateAnswer::Kind::Found || result.kind == CandidateAnswer::Kind::Pending;
    QString page = keep ? candidateHtml(id, dob, result.ticket) : candidateHtml();
    page.replace(QStringLiteral("<div id=\"live\"></div>"), QStringLiteral("<div id=\"live\">") + body
                                                             + QStringLiteral("</div>"));
    return html(page, statusOf(result));
}

HallService::Reply HallService::candidate(const Request& request, bool asJson)
{
    // A form's body: '+' stands for a blank.
    QString body = QString::fromUtf8(request.body);
    body.replace(QLatin1Char('+'), QLatin1Char(' '));
    const QUrlQuery form(body);
    const QString id = form.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    const QString dob = form.queryItemValue(QStringLiteral("dob"), QUrl::FullyDecoded);
    return respond(request, lookUp(addressOf(request), id, dob), id, dob, asJson);
}

} // namespace counsel
