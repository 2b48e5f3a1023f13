// The system's recv is defined here for the whole program: no checked inline wrapper of it may
// stand in the way.
#undef _FORTIFY_SOURCE

#include "hallheads.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace counsel {

const char* const HallHeads::kTooLongText = "Request header fields too large.\n";

namespace {

// One connection's head as it is read.
struct Head {
    enum class Stage {
        Start,   // before the request's first line (blank lines are passed on)
        Fields,  // its header lines, up to the blank line that ends them
        Body,    // a body of an announced length, passed on whole
        Through, // a body the service will not frame (chunked, or a length read two ways): all is passed on
    };
    Stage stage = Stage::Start;
    std::string raw;      // read from the socket and not yet taken apart: a line's beginning
    std::string out;      // for the server, from `taken` on
    size_t taken = 0;
    size_t bytes = 0;     // the head's bytes taken apart so far
    unsigned long long bodyLeft = 0;
    bool ended = false;   // the socket has nothing more after `out` (closed, or an error)
    int error = 0;
    bool refused = false; // answered 431: the server reads its end

    // What the head under way has shown of the lines kept for the server.
    int hosts = 0;
    int lengths = 0;
    int codings = 0;
    int accepts = 0;
    int connections = 0;
    int expects = 0;
    int odd = 0;
    bool lengthRead = true;
    unsigned long long length = 0;
    bool dropping = false; // the last line was dropped: one folded under it goes with it
    std::string dropped;   // the last line dropped, with its end

    void nextHead()
    {
        stage = Stage::Start;
        bytes = 0;
        hosts = lengths = codings = accepts = connections = expects = odd = 0;
        lengthRead = true;
        length = 0;
        dropping = false;
        dropped = std::string();
    }
    size_t pending() const { return out.size() - taken; }
};

// The watched sockets' heads, by socket number: pages of slots made as numbers come, never let go,
// so that a recv finds its socket's without a lock.
constexpr size_t kSlotsPerPage = 4096;
constexpr size_t kPages = 1024; // sockets below 4,194,304; one past them is read as the system reads it
std::atomic<std::atomic<Head*>*> g_pages[kPages];

std::atomic<Head*>* slot(int socket, bool make)
{
    if (socket < 0 || size_t(socket) / kSlotsPerPage >= kPages)
        return nullptr;
    std::atomic<std::atomic<Head*>*>& page = g_pages[size_t(socket) / kSlotsPerPage];
    std::atomic<Head*>* slots = page.load(std::memory_order_acquire);
    if (slots == nullptr && make) {
        auto* fresh = new std::atomic<Head*>[kSlotsPerPage]();
        if (page.compare_exchange_strong(slots, fresh, std::memory_order_acq_rel))
            slots = fresh;
        else
            delete[] fresh;
    }
    return slots == nullptr ? nullptr : &slots[size_t(socket) % kSlotsPerPage];
}

ssize_t systemRecv(int socket, void* into, size_t room, int flags)
{
    return ::recvfrom(socket, into, room, flags, nullptr, nullptr);
}

bool isTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool named(std::string_view name, std::string_view as)
{
    return name.size() == as.size() && strncasecmp(name.data(), as.data(), as.size()) == 0;
}

bool beginsWith(std::string_view name, std::string_view as)
{
    return name.size() > as.size() && strncasecmp(name.data(), as.data(), as.size()) == 0;
}

// Whether a header line of the head goes on to the server. Those the service or the server reads
// go, the first of each (two of those that frame the request, enough for the service to refuse
// it for reading two ways), and the first line no header could be (no colon, a name that is no
// token, a framing header's name run on), for the server or the service to refuse; a line folded
// under a header goes with it. Every other line is dropped: the service reads no cookie, no
// user agent, no header of a proxy's. The first line folded under another is the server's to
// judge as before, with the line it is folded under, dropped or not. `whole` is the line with its
// end.
bool keep(Head& head, std::string_view line, std::string_view whole)
{
    if (line.front() == ' ' || line.front() == '\t') {
        // The first only: it is enough for the server to judge the head, and each folded line it
        // joins to its header's value costs it a copy of that value.
        if (head.odd++ != 0)
            return false;
        if (head.dropping)
            head.out += head.dropped;
        head.dropping = false;
        return true;
    }
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    bool kept = false;
    if (colon == std::string_view::npos || name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)
        || beginsWith(name, "Host") || beginsWith(name, "Content-Length") || beginsWith(name, "Transfer-Encoding")) {
        kept = head.odd++ == 0;
    } else if (named(name, "Host")) {
        kept = head.hosts++ < 2;
    } else if (named(name, "Content-Length")) {
        kept = head.lengths++ < 2;
        // Read as the server reads it: digits between blanks.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        head.lengthRead = head.lengths == 1 && !value.empty() && value.size() <= 18
                          && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        head.length = head.lengthRead ? std::stoull(std::string(value)) : 0;
    } else if (named(name, "Transfer-Encoding")) {
        kept = head.codings++ < 2;
    } else if (named(name, "Accept")) {
        kept = head.accepts++ == 0;
    } else if (named(name, "Connection")) {
        kept = head.connections++ == 0;
    } else if (named(name, "Expect")) {
        kept = head.expects++ == 0;
    }
    head.dropping = !kept;
    if (!kept)
        head.dropped.assign(whole);
    return kept;
}

// Answers a head over the limit once and ends what the server reads of its connection: what the
// client has sent besides is read and let go, so that closing the socket does not reset the
// connection before the answer is read.
void refuse(Head& head, int socket)
{
    static const std::string answer = [] {
        const std::string text = HallHeads::kTooLongText;
        return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Content-Length: "
               + std::to_string(text.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + text;
    }();
    head.refused = true;
    head.raw = std::string();
    head.out = std::string();
    head.taken = 0;
    ::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    char sink[4096];
    for (int i = 0; i < 16 && systemRecv(socket, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
}

// Takes apart what has been read (`data`: what was held, or what a read brought when nothing
// was): whole lines of a head, a body, or all once the service does not frame the connection's
// requests. What it leaves (a line's beginning) is held.
void takeApart(Head& head, int socket, std::string_view data)
{
    size_t at = 0;
    while (at < data.size() && !head.refused) {
        if (head.stage == Head::Stage::Through) {
            head.out.append(data.substr(at));
            at = data.size();
            break;
        }
        if (head.stage == Head::Stage::Body) {
            const size_t n = size_t(std::min<unsigned long long>(head.bodyLeft, data.size() - at));
            head.out.append(data.substr(at, n));
            at += n;
            head.bodyLeft -= n;
            if (head.bodyLeft == 0)
                head.nextHead();
            continue;
        }
        // A line ends at a line feed, a carriage return and line feed, or a carriage return alone,
        // as the server ends it (a carriage return last is waited on).
        const size_t end = data.find_first_of("\r\n", at);
        if (end == std::string_view::npos || (data[end] == '\r' && end + 1 == data.size())) {
            if (head.bytes + (data.size() - at) > HallHeads::kLongestHead)
                refuse(head, socket);
            break;
        }
        const size_t next = end + (data[end] == '\r' && data[end + 1] == '\n' ? 2 : 1);
        head.bytes += next - at;
        if (head.bytes > HallHeads::kLongestHead) {
            refuse(head, socket);
            break;
        }
        const std::string_view line(data.data() + at, end - at);
        if (head.stage == Head::Stage::Start) {
            head.out.append(data.substr(at, next - at));
            if (!line.empty())
                head.stage = Head::Stage::Fields;
        } else if (line.empty()) {
            head.out.append(data.substr(at, next - at));
            head.dropped = std::string();
            if (head.codings > 0 || !head.lengthRead) {
                head.stage = Head::Stage::Through;
            } else if (head.length > 0) {
                head.stage = Head::Stage::Body;
                head.bodyLeft = head.length;
            } else {
                head.nextHead();
            }
        } else if (keep(head, line, data.substr(at, next - at))) {
            head.out.append(data.substr(at, next - at));
        }
        at = next;
    }
    if (head.refused)
        return;
    // `data` may be `raw` itself: what is left is copied out before `raw` changes.
    std::string left(data.substr(at));
    head.raw.swap(left);
}

} // namespace

void HallHeads::watch(int socket)
{
    std::atomic<Head*>* s = slot(socket, true);
    if (s != nullptr)
        delete s->exchange(new Head, std::memory_order_acq_rel);
}

void HallHeads::forget(int socket)
{
    std::atomic<Head*>* s = slot(socket, false);
    if (s != nullptr)
        delete s->exchange(nullptr, std::memory_order_acq_rel);
}

ssize_t HallHeads::read(int socket, void* into, size_t room, int flags)
{
    std::atomic<Head*>* s = slot(socket, false);
    Head* head = s == nullptr ? nullptr : s->load(std::memory_order_acquire);
    if (head == nullptr || room == 0)
        return systemRecv(socket, into, room, flags);
    if (head->refused)
        return 0;
    if (head->stage == Head::Stage::Through && head->pending() == 0 && head->raw.empty() && !head->ended)
        return systemRecv(socket, into, room, flags);
    // The server, which waits for the socket's next edge once a read gives less than it asked,
    // is given less only once the socket has nothing more: it is read until then, or until the
    // server's room is filled.
    while (head->pending() < room && !head->ended && !head->refused) {
        char chunk[4096];
        const ssize_t n = systemRecv(socket, chunk, sizeof chunk, flags | MSG_DONTWAIT);
        if (n > 0) {
            if (head->raw.empty()) {
                takeApart(*head, socket, std::string_view(chunk, size_t(n)));
            } else {
                head->raw.append(chunk, size_t(n));
                takeApart(*head, socket, head->raw);
            }
        } else if (n == 0) {
            head->ended = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            head->ended = true;
            head->error = errno;
        }
    }
    if (head->refused)
        return 0;
    const size_t pending = head->pending();
    if (pending == 0) {
        if (!head->ended) {
            errno = EAGAIN;
            return -1;
        }
        if (head->error != 0) {
            errno = head->error;
            return -1;
        }
        return 0;
    }
    const size_t n = std::min(room, pending);
    std::memcpy(into, head->out.data() + head->taken, n);
    head->taken += n;
    if (head->taken == head->out.size()) {
        head->taken = 0;
        if (head->out.capacity() > 256)
            head->out = std::string();
        else
            head->out.clear();
    }
    return ssize_t(n);
}

} // namespace counsel

// The server's reads of its connections (and every other recv of the program, read as the system
// reads it).
extern "C" ssize_t recv(int socket, void* into, size_t room, int flags)
{
    return counsel::HallHeads::read(socket, into, room, flags);
}
