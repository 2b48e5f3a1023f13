#pragma once

#include "hall/hallconnections.h"
#include "hall/hallheads.h"
#include "hall/halllog.h"
#include "hall/halloptions.h"
#include "hall/hallpages.h"
#include "hall/hallsnapshot.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

namespace counsel {

// The hall's read-only web service: the boards and a candidate's place by his rank, from the
// snapshot.
struct HallServiceOptions {
    // The reverse proxy: its connections, which carry every phone's, count against the bound only,
    // not against an address's share; empty: none.
    QString proxy;
    // Open connections at most. A newcomer over the bound takes the place of the connection that
    // has waited longest for a request's head (a half-sent head, or one idle between requests);
    // when every connection is in the middle of a request the newcomer is closed at once.
    int connections = 20000;
    // The open-file limit, when it is what set `connections` (lower than hall/connections asks);
    // 0 when hall/connections did.
    unsigned long long openFiles = 0;
    // Open connections from one address at most (the proxy's own are not counted): a phone's
    // browser opens a few to one server. One more is closed at once.
    int perAddress = 8;
    // The server's threads, each with its own share of the connections.
    int threads = 4;
    // A connection that passes nothing for this long is closed (a request's body, an answer
    // its phone does not take).
    int idleSeconds = 30;
    // A request whose head and body are not complete this long after its connection opened, or
    // after the answer before it, is dropped: a phone polling every few seconds keeps its
    // connection, one that trickles its head or its body, or sits idle, does not.
    int headerSeconds = 10;
    // The prefix length by which IPv6 clients are counted for the connection share: 128, each address alone, as on the hall's own network; 64 where the
    // service faces wider networks that give each household or phone a whole /64.
    int ipv6Prefix = 128;
    // Where the service's lines for the IT staff go (a test's seam); none: the standard error.
    HallLog::Sink log = {};
    // Runs on the server's thread as each answer is made, before it is queued (a test's seam: the
    // delay of a busy machine); none: nothing.
    std::function<void()> making = {};
    // Runs each time a page (or what every rank's answer from a snapshot shares) is made anew, on the thread that
    // makes it (a test's seam: a slow making); none: nothing.
    std::function<void()> pageMaking = {};
};

// The service never reaches the database itself: every answer comes from the reader's snapshot,
// at once. It holds the routes (the boards, the candidate page and their replies) and the
// server; the connections (HallConnections) are a room of their own. Nothing is kept of an
// asking address beyond its connections: the candidate page asks for a rank, which anyone in
// the hall may read off the boards, so there is nothing to guess and nothing to limit.
class HallService : public QObject {
    Q_OBJECT
public:
    HallService(HallSnapshotReader& reader, HallServiceOptions options, QObject* parent = nullptr);
    ~HallService() override;

    // Listens; false when the address cannot be taken. Port 0 takes a free one (port()).
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    // A request's body longer than this is refused before it is read: 413 when its length is
    // announced, the connection closed when it comes in chunks.
    static constexpr qsizetype kLongestBody = 4096;
    // A request's head (its first line to the blank line after its headers) longer than this is
    // answered 431 (Request Header Fields Too Large) and its connection closed; one of up to this
    // is read whatever it is made of (HallHeads).
    static constexpr size_t kLongestHead = HallHeads::kLongestHead;

    // Requests served (for the load figures).
    qint64 requests() const { return m_requests; }
    // Waits, a bounded time, for the log's queued lines (and, given the clock, the count of the
    // minute before it) to be written; whether they were.
    bool flushLog(qint64 nowMs = -1) { return m_log.flush(nowMs); }

    struct Request;
    struct Reply;

private:
    struct Page;

    // The server's callbacks, on its threads.
    friend struct HallServiceCallbacks;
    Reply answer(const Request& request);
    Reply board(const Request& request, const QString& number, bool asJson, bool get);
    Reply candidate(const Request& request, bool asJson);
    // A page that depends on the snapshot (and on the second, for the boards that turn pages by
    // the clock) only: rendered once for each and then served as bytes.
    // A page is made once for each snapshot and second, never on a server's thread once it has
    // been asked for: every page asked for in the last minute is made of each new snapshot on
    // the reader's thread before the snapshot is shown (prepare), and when only the second has
    // turned (or the snapshot was marked late) the page before is answered while the service's
    // own thread (m_maker) makes the new one. Only a page nobody asked for yet, or for a minute,
    // is made by its first asker. A board's HTML
    // is made whole (every page of its grid, as parts), so that no page a request names is made
    // for it: the keys are the boards, the centres and the rank answers' shared parts, no more.
    struct Made {
        QByteArray bytes;
        std::shared_ptr<const BoardHtmlParts> board; // a board's HTML: the parts its pages are joined from
    };
    // `before`: the page of the same snapshot a second before, if any (its parts that do not
    // change with the second are taken over).
    using Render = std::function<Made(const HallSnapshot& snapshot, qint64 second, const Page* before)>;
    std::shared_ptr<const Page> cached(const std::string& key, const std::shared_ptr<const HallSnapshot>& snapshot,
                                       qint64 second, Render render);
    QByteArray cachedBytes(const std::string& key, const std::shared_ptr<const HallSnapshot>& snapshot,
                           qint64 second, std::function<QByteArray(const HallSnapshot& snapshot, qint64 second)> render);
    void store(const std::string& key, std::shared_ptr<const Page> page, bool made = true);
    void makePages();
    // On the reader's thread, before `snapshot` is shown: every page asked for lately made of it.
    void prepare(const std::shared_ptr<const HallSnapshot>& snapshot);

    HallSnapshotReader& m_reader;
    HallServiceOptions m_options;
    QByteArray m_index;
    QByteArray m_emptyForm;
    QByteArray m_stylesheet;
    QByteArray m_script;
    MHD_Daemon* m_daemon = nullptr;
    quint16 m_port = 0;
    std::atomic<qint64> m_requests = 0;

    HallLog m_log;
    HallConnections m_connections;

    struct Slot {
        std::shared_ptr<const Page> page;
        bool making = false; // a request is making its page anew
        qint64 asked = 0;    // when it was last asked for (seconds since the epoch)
        Render render;       // how it is made, for the next snapshot's making
        bool bySecond = false; // made anew each second (the boards that turn their pages)
    };
    // A page nobody asked for this long is let go at the next snapshot.
    static constexpr qint64 kUnaskedSeconds = 60;
    std::mutex m_pagesMutex;
    std::unordered_map<std::string, Slot> m_pages;
    // The pages whose second has turned, to be made on m_maker (under m_pagesMutex).
    struct Making {
        std::string key;
        std::shared_ptr<const HallSnapshot> snapshot;
        qint64 second = 0;
        Render render;
        std::shared_ptr<const Page> before;
    };
    std::vector<Making> m_toMake;
    std::condition_variable m_makeWake;
    bool m_quit = false;
    std::thread m_maker;
    // The snapshot the cache last let go of older pages for.
    std::weak_ptr<const HallSnapshot> m_swept;
};

} // namespace counsel
