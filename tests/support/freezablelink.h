#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace counsel::test {

// A relay between a terminal and the server whose links can be cut the way a pulled network
// cable cuts them: nothing passes any more and neither end is told, so the server keeps the
// terminal's session (and its locks) while the terminal waits for an answer.
class FreezableLink {
public:
    explicit FreezableLink(int serverPort);
    ~FreezableLink();
    FreezableLink(const FreezableLink&) = delete;
    FreezableLink& operator=(const FreezableLink&) = delete;
    int port() const { return m_port; }
    // Every link open now stops passing anything; links made later pass as before.
    void freeze();
    // How many links terminals have made through the relay so far.
    int linksMade() const { return m_linksMade; }

private:
    struct Pair {
        int client;
        int server;
        bool frozen = false;
        bool closed = false;
    };

    void run();
    void accept();

    int m_serverPort;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_linksMade = 0;
    std::mutex m_mutex;
    std::vector<Pair> m_pairs;
    std::thread m_thread;
};

// Waits (bounded) until `condition` holds; false when it never did.
template <typename Condition>
bool waitUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace counsel::test
