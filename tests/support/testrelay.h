#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace counsel::test {

// A relay on a port of its own between terminals and a database server, for the faults a test
// cannot cause on the server itself:
// - freeze() cuts the open links the way a pulled network cable cuts them: nothing passes any
//   more and neither end is told, so the server keeps the terminal's session (and its locks)
//   while the terminal waits for an answer;
// - stop() stands in for a server that stops: every link is cut and new ones are refused until
//   start() listens again on the same port;
// - hang() stands in for a server that stalls (a paused process, a hung host): every link open
//   now freezes, and links made later are taken but pass nothing, so a terminal's connect and
//   its reads wait until their time-outs, until resume() lets new links pass again;
// - wake() stands in for that server coming back (a stopped process continued): every link it
//   froze passes again, first what either end sent meanwhile, as the resumed server reads what
//   waited in its sockets (a COMMIT sent before it stalled runs then), and new links pass;
// - holdNewLinks() stands in for a server that takes no new connection for a while (a full
//   accept queue, a busy host) while the links it has pass as before: links made meanwhile are
//   taken and pass nothing until releaseNewLinks() lets them pass.
class TestRelay {
public:
    static constexpr std::uint32_t kLoopback = 0x7f000001; // 127.0.0.1
    // Listens on `listenAddress` (an IPv4 address in host order; another of 127.0.0.0/8 reaches
    // the server by an address its certificate does not list).
    explicit TestRelay(int serverPort, std::uint32_t listenAddress = kLoopback);
    // Relays to the server's own socket file instead: a server that takes TCP only with TLS
    // takes a plain link through it (it counts its socket as secure), so that a test can stall
    // a plain link too.
    explicit TestRelay(std::string serverSocket);
    ~TestRelay();
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    int port() const { return m_port; }
    // Every link open now stops passing anything; links made later pass as before.
    void freeze();
    // How many links terminals have made through the relay so far.
    int linksMade() const { return m_linksMade; }
    void stop();
    void start();
    void hang();
    void resume();
    void wake();
    bool hanging() const { return m_hanging; }
    void holdNewLinks();
    void releaseNewLinks();

private:
    struct Pair {
        int client;
        int server;
        bool frozen = false;
        // Made while new links were held.
        bool held = false;
    };

    void listen();
    void run();
    void accept();
    void cutAll();

    int m_serverPort = 0;
    std::string m_serverSocket;
    std::uint32_t m_listenAddress = kLoopback;
    int m_port = 0;
    std::atomic<bool> m_quit = false;
    std::atomic<bool> m_hanging = false;
    std::atomic<bool> m_holdingNew = false;
    std::atomic<int> m_linksMade = 0;
    std::mutex m_mutex;
    int m_listen = -1;
    // Grows at every stop and start, so that a relay pass never acts on links cut meanwhile.
    unsigned m_generation = 0;
    std::vector<Pair> m_pairs;
    std::thread m_thread;
};

} // namespace counsel::test
