#include "hallservice.h"

#include "hall/halladdress.h"
#include "hall/hallheads.h"

#include <QJsonDocument>

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace counsel {

// What the service needs of one request, taken from the server before it is answered.
struct HallService::Request {
    QByteArray method;
    QString path;
    QList<std::pair<QString, QString>> query; // in the order sent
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
    bool retryAfter = false;     // 503: ask again in a few seconds
};

// A page rendered from one snapshot at one second.
struct HallService::Page {
    // Not kept alive by its pages: a page replaced, or the cache emptied, on a request's thread
    // does not free a whole picture there.
    std::weak_ptr<const HallSnapshot> snapshot;
    quint64 generation = 0; // the snapshot's
    qint64 second = 0;
    QByteArray bytes;
    std::shared_ptr<const BoardHtmlParts> board; // a board's HTML, as the parts its pages are joined from
};

namespace {

// A pinned page's number as the address spells it: digits only, no longer than any board's count
// of pages could be.
constexpr int kPageDigits = 5;
// Connections waiting in the kernel to be taken (the system's own cap, somaxconn, may lower it).
constexpr unsigned kBacklog = 4096;
// What the server may hold for one connection: the request's head as it is read and parsed, and
// the answer's head. The service reads a head's lines itself (HallHeads) and hands the server
// those it reads, a dozen lines at most, and the query's arguments are read by the service too
// (readQuery): the server keeps a note of 64 bytes for each line it is handed, so a head of
// 5,120 bytes takes it 6 KB at most beside its answer's head, whatever the head is made of
// (cookies, hundreds of short headers, arguments). The server resets it whole between a
// connection's requests, so a kept connection holds all of it: the server's own default, 32 KB,
// held a third of a gigabyte for a hall of 10,000 phones.
constexpr size_t kConnectionMemory = 7680;
// What the server keeps of a head beside its text: a note of this many bytes for each header line.
constexpr size_t kNoteBytes = 64;
// The room an answer's head takes in the connection's memory beside the request's head: a page's,
// with its security headers, took 370 to 410 bytes of it, measured where the server began to close
// connections unanswered; with a margin.
constexpr size_t kAnswerHeadRoom = 512;
// A query's text kept between a connection's requests (a phone's is a few dozen bytes); a longer
// one's room is handed back once it has been read.
constexpr size_t kQueryKept = 256;

// A newcomer refused for want of room.
const QString kFullForNetworkText =
    QStringLiteral("The hall service is full for this network. Try again shortly.");
const QString kFullText = QStringLiteral("The hall service is full. Try again shortly.");

const char* const kAllowPages = "GET, HEAD";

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

// A pinned page's number as the address spells it: digits only, without a leading zero; none
// for anything else.
std::optional<int> pageNumber(const QString& text)
{
    if (text.isEmpty() || text.size() > kPageDigits || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return text.toInt();
}

// Whether a header's name is a token, as HTTP writes one: no blank, no colon, no control.
bool isToken(const char* name)
{
    if (name == nullptr || *name == 0)
        return false;
    for (const char* c = name; *c != 0; ++c) {
        if (!(std::isalnum(static_cast<unsigned char>(*c)) || std::strchr("!#$%&'*+-.^_`|~", *c) != nullptr))
            return false;
    }
    return true;
}

// A name that begins with a header that frames the request and goes on: the server joins a line
// folded under a header ("Transfer-Encoding:" and " chunked" on the next line) to that header's
// name, so the header is lost to the service while a proxy before it reads it.
bool foldedFraming(const char* name)
{
    for (const char* framing : {MHD_HTTP_HEADER_CONTENT_LENGTH, MHD_HTTP_HEADER_TRANSFER_ENCODING, MHD_HTTP_HEADER_HOST}) {
        const size_t n = std::strlen(framing);
        if (strncasecmp(name, framing, n) == 0 && name[n] != 0)
            return true;
    }
    return false;
}

// The request is refused whole (400, and its connection closed) when the server could read it
// more than one way: where its body ends (two lengths, a length beside a transfer coding, a
// coding other than chunked, a header's name that is no token, as a blank before its colon or a
// folded line makes it), or which site it is for (HTTP/1.1 without one Host, or two).
bool ambiguous(MHD_Connection* connection, const char* version)
{
    struct Seen {
        int lengths = 0;
        int codings = 0;
        int hosts = 0;
        bool chunked = true;
        bool malformed = false;
    } seen;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* into, MHD_ValueKind, const char* key, const char* value) {
            auto* s = static_cast<Seen*>(into);
            if (!isToken(key) || foldedFraming(key)) {
                s->malformed = true;
            } else if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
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
    return seen.malformed || seen.lengths > 1 || seen.codings > 1
           || (seen.codings == 1 && (seen.lengths > 0 || !seen.chunked)) || seen.hosts > 1 || (http11 && seen.hosts == 0);
}

// The names of a query the service reads; every other argument is passed over unread.
constexpr const char* kQueryNames[] = {"page", "centre", "rank", "part"};

// Reads a request's query as the server would (arguments split at '&', a name from its value at
// the first '=', '+' a blank, %XX escapes decoded), keeping the first of each name the service
// reads, in the order sent. The server is left no arguments to keep: each one it keeps takes a
// note in the connection's memory, so a head of many short arguments, well under the limit,
// would fill it. Whether an escaped NUL was among them.
bool readQuery(const std::string& query, QList<std::pair<QString, QString>>& into)
{
    const auto decoded = [](std::string_view escaped) {
        std::string text(escaped);
        std::replace(text.begin(), text.end(), '+', ' ');
        text.resize(MHD_http_unescape(text.data()));
        return text;
    };
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        const std::string_view argument(query.data() + at, end - at);
        const size_t equals = argument.find('=');
        const std::string name = decoded(argument.substr(0, equals));
        for (const char* known : kQueryNames) {
            if (name != known)
                continue;
            const QLatin1String key(known);
            if (std::none_of(into.begin(), into.end(), [&](const auto& item) { return item.first == key; })) {
                const std::string value = equals == std::string_view::npos ? std::string() : decoded(argument.substr(equals + 1));
                into.append({key, equals == std::string_view::npos ? QString()
                                                                   : QString::fromUtf8(value.data(), qsizetype(value.size()))});
            }
        }
        at = end + 1;
    }
    return query.find("%00") != std::string::npos;
}

} // namespace

// What the server's callbacks note of one connection between them. A connection is served by one
// thread of the server from its start to its end, so these need no lock: the connections' lock
// is taken only where connections meet (opening, closing, waiting and answering).
struct ConnectionNotes {
    HallConnections::Refusal refused = HallConnections::Refusal::None;
    bool badTarget = false;          // the request's target held an escaped NUL
    const char* targetEnd = nullptr; // where the request's target's text ended, as it came
    std::string query;               // the request's query as it came, read by the service itself
    int socket = -1;                 // its socket, whose heads HallHeads reads
};

ConnectionNotes* notesOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<ConnectionNotes*>(info->socket_context);
}

// Whether the request's target held an escaped NUL, or a raw one: the server ends the target where
// its version begins (`version`, one past the blank between them), and the target's text ended
// before that. Cleared for the next request.
bool takeBadTarget(ConnectionNotes* notes, const char* version)
{
    if (notes == nullptr)
        return false;
    const char* end = std::exchange(notes->targetEnd, nullptr);
    const bool cut = end != nullptr && version != nullptr && *version != 0 && end + 1 != version;
    return std::exchange(notes->badTarget, false) || cut;
}

// The server's callbacks: they run on its threads, one connection at a time each.
struct HallServiceCallbacks {
    static MHD_Result access(void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* upload, size_t* uploadSize, void** context)
    {
        auto* service = static_cast<HallService*>(self);
        auto* request = static_cast<HallService::Request*>(*context);
        if (request == nullptr) {
            request = new HallService::Request;
            *context = request;
            request->method = method;
            request->path = QString::fromUtf8(url);
            ConnectionNotes* notes = notesOf(connection);
            if (notes != nullptr) {
                if (readQuery(notes->query, request->query))
                    notes->badTarget = true;
                notes->query.clear();
                if (notes->query.capacity() > kQueryKept)
                    notes->query.shrink_to_fit();
            }
            // A head over the limit was answered 431 as it came (HallHeads). One whose answer would
            // not fit beside what the server holds of it is answered so too (a newcomer's as well:
            // its answer below would need the room).
            const MHD_ConnectionInfo* head = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
            if (head != nullptr && (head->header_size > HallService::kLongestHead || !answerFits(connection, head->header_size)))
                return refuseLongHead(connection);
            // A newcomer that found no room is told so, at once, and its connection ends.
            if (notes != nullptr && notes->refused != HallConnections::Refusal::None)
                return queue(connection, full(connection, *request, notes->refused));
            // Read one way by the service and another by a proxy or a cache before it, a request
            // could carry a second one past them, or name a page it is not for.
            if (takeBadTarget(notes, version) || ambiguous(connection, version)) {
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
        // The request is in whole: the deadline for it no longer holds, and it is answered now.
        const HallConnections::Answering answering = service->m_connections.requestComplete(connection);
        ++service->m_requests;
        if (service->m_options.making)
            service->m_options.making();
        // HEAD is answered as GET: the server sends the head of the answer without its body.
        HallService::Reply r = service->answer(*request);
        r.close = r.close || answering.last;
        const MHD_Result queued = queue(connection, r);
        HallConnections::answerQueued(answering);
        return queued;
    }

    // The answer to a newcomer that found no room: a short page, or JSON to a page's script.
    static HallService::Reply full(MHD_Connection* connection, const HallService::Request& request,
                                   HallConnections::Refusal why)
    {
        const QString text = why == HallConnections::Refusal::Share ? kFullForNetworkText : kFullText;
        const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT);
        const bool asJson = request.path.endsWith(QLatin1String(".json"))
                            || (accept != nullptr && std::strstr(accept, "application/json") != nullptr);
        HallService::Reply r =
            asJson ? json({{QStringLiteral("state"), QStringLiteral("full")}, {QStringLiteral("error"), text}},
                          MHD_HTTP_SERVICE_UNAVAILABLE)
                   : html(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Hall service "
                                         "full</title></head><body><p>%1</p></body></html>")
                              .arg(text.toHtmlEscaped()),
                          MHD_HTTP_SERVICE_UNAVAILABLE);
        r.close = true;
        r.retryAfter = true;
        return r;
    }

    // Whether the answer's head still fits beside what the request's head has taken of the
    // connection's memory: the text of the lines the service handed the server, and a note for
    // each. The lines it hands over always leave the room; were they not to, the server could only
    // close the connection unanswered, and the head is answered 431 instead, as one too long.
    static bool answerFits(MHD_Connection* connection, size_t headBytes)
    {
        size_t notes = 0;
        MHD_get_connection_values(
            connection, static_cast<MHD_ValueKind>(MHD_HEADER_KIND | MHD_COOKIE_KIND),
            [](void* count, MHD_ValueKind, const char*, const char*) {
                ++*static_cast<size_t*>(count);
                return MHD_YES;
            },
            &notes);
        return headBytes + notes * kNoteBytes + kAnswerHeadRoom <= kConnectionMemory;
    }

    // A head the server holds but could not answer: answered 431 on the connection's socket at
    // once, as HallHeads answers one over the limit, and the connection ended. Nothing else is
    // under way on the connection: its answers before were sent whole before this head was read.
    static MHD_Result refuseLongHead(MHD_Connection* connection)
    {
        static const std::string answer = [] {
            const std::string text = HallHeads::kTooLongText;
            return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Content-Length: "
                   + std::to_string(text.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + text;
        }();
        const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (socket != nullptr)
            ::send(socket->connect_fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return MHD_NO;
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
        if (r.retryAfter)
            MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "5");
        const MHD_Result queued = MHD_queue_response(connection, unsigned(r.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    static void completed(void* self, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
    {
        delete static_cast<HallService::Request*>(*context);
        *context = nullptr;
        // A connection kept open waits for the next request's head, under the same deadline.
        static_cast<HallService*>(self)->m_connections.requestAwaited(connection);
    }

    static void notify(void* self, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode what)
    {
        HallConnections& connections = static_cast<HallService*>(self)->m_connections;
        if (what != MHD_CONNECTION_NOTIFY_STARTED) {
            connections.closed(connection);
            auto* notes = static_cast<ConnectionNotes*>(*context);
            // Before the server closes the socket, whose number a new connection may then take.
            if (notes != nullptr)
                HallHeads::forget(notes->socket);
            delete notes;
            *context = nullptr;
            return;
        }
        auto* notes = new ConnectionNotes;
        *context = notes;
        const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        // Its heads are read by the service from its first byte on.
        notes->socket = socket == nullptr ? -1 : int(socket->connect_fd);
        HallHeads::watch(notes->socket);
        const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (connections.opened(connection, socket == nullptr ? -1 : int(socket->connect_fd),
                               peer == nullptr ? QHostAddress() : QHostAddress(peer->client_addr))
            == HallConnections::Opened::Refused)
            notes->refused = connections.refusal(connection);
    }

    // Right after the system hands a connection over: one that would only be closed is closed
    // before the server spends anything on it.
    static MHD_Result admit(void* self, const sockaddr* address, socklen_t)
    {
        return static_cast<HallService*>(self)->m_connections.admits(QHostAddress(address)) ? MHD_YES : MHD_NO;
    }

    // The request's target as it came, before it is decoded: where it ends, so that a raw NUL
    // in it (the text after it cut off unseen) is found when the head is in.
    // Its query is taken here and read by the service (readQuery): the server is left the
    // target's path alone, so that it keeps no note of any argument in the connection's memory.
    static void* target(void*, const char* uri, MHD_Connection* connection)
    {
        ConnectionNotes* notes = notesOf(connection);
        if (notes == nullptr)
            return nullptr;
        const size_t length = std::strlen(uri);
        notes->targetEnd = uri + length;
        const char* question = static_cast<const char*>(std::memchr(uri, '?', length));
        notes->query.clear();
        if (question != nullptr) {
            notes->query.assign(question + 1, uri + length);
            // The target lies in the connection's own read buffer, which the server splits in
            // place: what follows the '?' is ended there, so the server finds no argument.
            if (question + 1 < uri + length)
                const_cast<char*>(question)[1] = 0;
        }
        return nullptr;
    }

    // Decodes a request's target (and its query's names and values) in place, noting an escaped
    // NUL: the text after it would be cut off unseen.
    static size_t unescape(void*, MHD_Connection* connection, char* text)
    {
        for (const char* at = std::strchr(text, '%'); at != nullptr; at = std::strchr(at + 1, '%')) {
            if (at[1] == '0' && at[2] == '0') {
                if (ConnectionNotes* notes = notesOf(connection))
                    notes->badTarget = true;
                break;
            }
        }
        return MHD_http_unescape(text);
    }
};

HallService::HallService(HallSnapshotReader& reader, HallServiceOptions options, QObject* parent)
    : QObject(parent)
    , m_reader(reader)
    , m_options(std::move(options))
    , m_log(m_options.log)
    , m_connections(ConnectionBounds{m_options.connections, m_options.perAddress, m_options.headerSeconds,
                                     m_options.ipv6Prefix, m_options.openFiles},
                    QHostAddress(m_options.proxy), m_log)
{
    m_index = indexHtml().toUtf8();
    m_emptyForm = candidateHtml().toUtf8();
    m_stylesheet = hallStylesheet().toUtf8();
    m_script = hallScript().toUtf8();
    m_reader.setPreparing([this](const std::shared_ptr<const HallSnapshot>& snapshot) { prepare(snapshot); });
}

HallService::~HallService()
{
    m_reader.setPreparing({});
    if (m_daemon != nullptr)
        MHD_stop_daemon(m_daemon);
    {
        const std::lock_guard lock(m_pagesMutex);
        m_quit = true;
    }
    m_makeWake.notify_all();
    if (m_maker.joinable())
        m_maker.join();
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
        // Every address of the machine, IPv6 or not: a hall's Wi-Fi that gives the phones IPv6
        // gives most of them IPv4 too. Those come as IPv4-mapped addresses, counted as IPv4.
        flags |= address == QHostAddress(QHostAddress::AnyIPv6) ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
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
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_NOTIFY_COMPLETED, &HallServiceCallbacks::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &HallServiceCallbacks::notify, this,
        MHD_OPTION_UNESCAPE_CALLBACK, &HallServiceCallbacks::unescape, this,
        MHD_OPTION_URI_LOG_CALLBACK, &HallServiceCallbacks::target, this,
        MHD_OPTION_END);
    if (m_daemon == nullptr)
        return false;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info == nullptr ? port : info->port;
    m_connections.startSweeping();
    m_maker = std::thread([this] { makePages(); });
    return true;
}

quint16 HallService::port() const
{
    return m_port;
}

namespace {

bool sameSnapshot(const std::weak_ptr<const HallSnapshot>& made, const std::shared_ptr<const HallSnapshot>& snapshot)
{
    return !made.owner_before(snapshot) && !snapshot.owner_before(made);
}

} // namespace

std::shared_ptr<const HallService::Page> HallService::cached(const std::string& key,
                                                           const std::shared_ptr<const HallSnapshot>& snapshot,
                                                           qint64 second, Render render)
{
    {
        const std::lock_guard lock(m_pagesMutex);
        Slot& slot = m_pages[key];
        slot.asked = nowSeconds();
        if (!slot.render) {
            slot.render = render;
            slot.bySecond = second != 0;
        }
        const bool same = slot.page && sameSnapshot(slot.page->snapshot, snapshot);
        if (same && slot.page->second == second)
            return slot.page;
        // At the turn of a second every board's page is due again, and a snapshot marked late
        // (or one shown before the page was first asked for) needs its own: the page before is
        // answered (a few milliseconds old) while the service's own thread makes it.
        if (slot.page && !slot.making && (!same || slot.page->second < second)
            && slot.page->generation <= snapshot->generation) {
            slot.making = true;
            m_toMake.push_back(Making{key, snapshot, second, std::move(render), same ? slot.page : nullptr});
            m_makeWake.notify_one();
            return slot.page;
        }
        // Being made, or made of a later snapshot than the asker's: those who ask meanwhile take
        // the page there is, none makes it twice.
        if (slot.page)
            return slot.page;
        slot.making = true;
    }
    // The first ask of a page: made by its asker.
    if (m_options.pageMaking)
        m_options.pageMaking();
    Made made = render(*snapshot, second, nullptr);
    auto page = std::make_shared<const Page>(
        Page{snapshot, snapshot->generation, second, std::move(made.bytes), std::move(made.board)});
    store(key, page);
    return page;
}

void HallService::prepare(const std::shared_ptr<const HallSnapshot>& snapshot)
{
    struct Due {
        std::string key;
        Render render;
        bool bySecond;
    };
    std::vector<Due> due;
    {
        const std::lock_guard lock(m_pagesMutex);
        const qint64 since = nowSeconds() - kUnaskedSeconds;
        for (const auto& [key, slot] : m_pages) {
            if (slot.render && slot.asked >= since)
                due.push_back(Due{key, slot.render, slot.bySecond});
        }
    }
    for (const Due& d : due) {
        if (m_options.pageMaking)
            m_options.pageMaking();
        const qint64 second = d.bySecond ? nowSeconds() : 0;
        Made made = d.render(*snapshot, second, nullptr);
        store(d.key,
              std::make_shared<const Page>(Page{snapshot, snapshot->generation, second, std::move(made.bytes), std::move(made.board)}),
              false);
    }
}

QByteArray HallService::cachedBytes(const std::string& key, const std::shared_ptr<const HallSnapshot>& snapshot,
                                    qint64 second, std::function<QByteArray(const HallSnapshot&, qint64)> render)
{
    return cached(key, snapshot, second, [render = std::move(render)](const HallSnapshot& s, qint64 at, const Page*) {
               return Made{render(s, at), {}};
           })->bytes;
}

void HallService::store(const std::string& key, std::shared_ptr<const Page> page, bool made)
{
    // What it replaces, and the pages nobody asked for in a minute, are let go outside the lock.
    std::vector<std::shared_ptr<const Page>> dropped;
    const std::lock_guard lock(m_pagesMutex);
    // The keys are what the boards have (a board, a centre, the rank answers' shared parts), so
    // the cache never grows past them; once a snapshot, those not asked for a while are let go,
    // one by one, never the pages the screens are asking for.
    const auto snapshot = page->snapshot.lock();
    if (snapshot && !sameSnapshot(m_swept, snapshot)) {
        m_swept = snapshot;
        const qint64 since = nowSeconds() - kUnaskedSeconds;
        for (auto it = m_pages.begin(); it != m_pages.end();) {
            if (!it->second.making && it->second.asked < since && it->first != key) {
                dropped.push_back(std::move(it->second.page));
                it = m_pages.erase(it);
            } else {
                ++it;
            }
        }
    }
    Slot& slot = m_pages[key];
    // `made`: the making a request set off ends here. A page made of an earlier snapshot than the
    // one there (its making overtaken by the next snapshot's) is let go.
    if (made)
        slot.making = false;
    if (slot.page && (slot.page->generation > page->generation
                      || (slot.page->generation == page->generation && slot.page->second > page->second))) {
        dropped.push_back(std::move(page));
        return;
    }
    dropped.push_back(std::exchange(slot.page, std::move(page)));
}

void HallService::makePages()
{
    std::unique_lock lock(m_pagesMutex);
    while (!m_quit) {
        if (m_toMake.empty()) {
            m_makeWake.wait(lock);
            continue;
        }
        std::vector<Making> due;
        due.swap(m_toMake);
        lock.unlock();
        for (Making& m : due) {
            if (m_options.pageMaking)
                m_options.pageMaking();
            Made made = m.render(*m.snapshot, m.second, m.before.get());
            store(m.key, std::make_shared<const Page>(
                             Page{m.snapshot, m.snapshot->generation, m.second, std::move(made.bytes), std::move(made.board)}));
        }
        due.clear();
        lock.lock();
    }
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
    if (path == QLatin1String("/candidate") || path == QLatin1String("/candidate.json")) {
        const bool asJson = path.endsWith(QLatin1String(".json"));
        // The look-up by KESTO Id. and date of birth is gone: a phone that still sends it is
        // told where the place by rank is.
        if (post)
            return asJson ? json({{QStringLiteral("state"), QStringLiteral("gone")},
                                  {QStringLiteral("error"), kGoneText},
                                  {QStringLiteral("page"), QStringLiteral("/candidate")}},
                                 MHD_HTTP_GONE)
                          : html(candidateHtml(0, QStringLiteral("<div class=\"answer\" id=\"answer\">")
                                                      + kGoneText.toHtmlEscaped() + QStringLiteral("</div>")),
                                 MHD_HTTP_GONE);
        if (!get)
            return notAllowed(kAllowPages);
        return candidate(request, asJson);
    }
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
            return reply("application/json", cachedBytes("c|j|" + centre->name.toStdString(), snapshot, 0, [centre = *centre](const HallSnapshot& s, qint64) {
                             return jsonBytes(counterBoardJson(s, centre));
                         }));
        }
        // Without a centre the page offers the centres' boards to choose from.
        if (asked.isEmpty()) {
            return reply("text/html; charset=utf-8",
                         cachedBytes("c|list", snapshot, 0, [](const HallSnapshot& s, qint64) { return counterCentresHtml(s).toUtf8(); }));
        }
        const auto centre = counterCentre(*snapshot, asked);
        if (!centre)
            return html(QStringLiteral("No such centre."), MHD_HTTP_NOT_FOUND);
        return reply("text/html; charset=utf-8",
                     cachedBytes((body ? "c|b|" : "c|p|") + centre->name.toStdString(), snapshot, 0,
                            [body, centre = *centre](const HallSnapshot& s, qint64) {
                         return (body ? counterBoardBodyHtml(s, centre) : counterBoardHtml(s, centre))
                             .toUtf8();
                     }));
    }
    // The boards turn their pages by the clock: a page is rendered once a second at most.
    const qint64 second = nowSeconds();
    if (asJson) {
        return reply("application/json", cachedBytes("b|j|" + std::to_string(*number), snapshot, second, [edition](const HallSnapshot& s, qint64 at) {
                         return jsonBytes(boardJson(*edition, s, at));
                     }));
    }
    // A screen pinned to a page takes that page of the board's own making: every page a board
    // has is made with it, once a snapshot and second, and a page it does not have is made for
    // nobody.
    int pinned = -1;
    if (std::any_of(request.query.begin(), request.query.end(), [](const auto& item) { return item.first == QLatin1String("page"); })) {
        const QString asked = request.value("page");
        pinned = pageNumber(asked).value_or(-2);
    }
    const auto made = cached("b|h|" + std::to_string(*number), snapshot, second,
                             [edition](const HallSnapshot& s, qint64 at, const Page* before) {
                                 return Made{{}, std::make_shared<const BoardHtmlParts>(boardHtmlParts(
                                                     *edition, s, at, before && before->board ? before->board->grids : nullptr))};
                             });
    const BoardHtmlParts& parts = *made->board;
    if (pinned != -1 && parts.grids->ready && (pinned < 0 || pinned >= parts.pages())) {
        const QString text = parts.pages() == 0
            ? QStringLiteral("Board %1 has no pages now: /board/%1 shows it as the clock turns it.").arg(*number)
            : QStringLiteral("Board %1 has no such page: its pages are 0 to %2 (/board/%1?page=0 to /board/%1?page=%2), "
                             "and /board/%1 turns them by the clock.").arg(*number).arg(parts.pages() - 1);
        return html(text, MHD_HTTP_NOT_FOUND);
    }
    // Before the first read every page is the one that waits for the database.
    const int shown = std::max(-1, pinned);
    return reply("text/html; charset=utf-8", body ? parts.body(shown) : parts.page(shown));
}

HallService::Reply HallService::candidate(const Request& request, bool asJson)
{
    const bool asked = std::any_of(request.query.begin(), request.query.end(),
                                   [](const auto& item) { return item.first == QLatin1String("rank"); });
    if (!asked && !asJson)
        return reply("text/html; charset=utf-8", m_emptyForm);
    const std::optional<int> rank = typedRank(request.value("rank"));
    if (!rank) {
        return asJson ? json({{QStringLiteral("state"), QStringLiteral("badrank")},
                              {QStringLiteral("error"), kBadRankText}},
                             MHD_HTTP_BAD_REQUEST)
                      : html(candidateHtml(0, QStringLiteral("<div class=\"answer\" id=\"answer\">")
                                                  + kBadRankText.toHtmlEscaped() + QStringLiteral("</div>")),
                             MHD_HTTP_BAD_REQUEST);
    }
    // From the snapshot alone, at once: no read of the database for any ask.
    const auto snapshot = m_reader.snapshot();
    const CandidatePlace place = candidatePlace(*snapshot, *rank);
    const int status = place.kind == CandidatePlace::Kind::Found         ? MHD_HTTP_OK
                       : place.kind == CandidatePlace::Kind::UnknownRank ? MHD_HTTP_NOT_FOUND
                                                                          : MHD_HTTP_SERVICE_UNAVAILABLE;
    // What every found rank's answer from this snapshot shares, made once for it as a page is.
    const bool found = place.kind == CandidatePlace::Kind::Found;
    const auto shared = [&](const char* key, QByteArray (*make)(const HallSnapshot&)) {
        return found ? cachedBytes(key, snapshot, 0, [make](const HallSnapshot& s, qint64) { return make(s); }) : QByteArray();
    };
    if (asJson)
        return reply("application/json", candidateJson(place, *snapshot, shared("r|j", candidateSharedJson)), status);
    const QString body = candidateBodyHtml(place, *snapshot, QString::fromUtf8(shared("r|h", candidateSharedHtml)));
    if (request.value("part") == QLatin1String("body"))
        return html(body, status);
    return html(candidateHtml(*rank, body), status);
}

} // namespace counsel
