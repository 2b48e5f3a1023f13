#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace counsel::test {

// Stands in for a database server that stops and comes back: a relay on a port of its own to
// the test server. stop() cuts every link and refuses new ones, as a stopped server does, until
// start() listens again on the same port; links made then pass as before.
class RestartableServer {
public:
    explicit RestartableServer(int serverPort);
    ~RestartableServer();
    RestartableServer(const RestartableServer&) = delete;
    RestartableServer& operator=(const RestartableServer&) = delete;

    int port() const { return m_port; }
    void stop();
    void start();

private:
    struct Pair {
        int client;
        int server;
    };

    void listen();
    void run();
    void accept();
    void cutAll();

    int m_serverPort;
    int m_port = 0;
    std::atomic<bool> m_quit = false;
    std::mutex m_mutex;
    int m_listen = -1;
    // Grows at every stop and start, so that a relay pass never acts on links cut meanwhile.
    unsigned m_generation = 0;
    std::vector<Pair> m_pairs;
    std::thread m_thread;
};

} // namespace counsel::test
