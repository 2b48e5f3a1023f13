#include "support/testrelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace counsel::test {

namespace {
void cut(int client, int server)
{
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    ::shutdown(server, SHUT_RDWR);
    ::close(server);
}
} // namespace

TestRelay::TestRelay(int serverPort, std::uint32_t listenAddress)
    : m_serverPort(serverPort)
    , m_listenAddress(listenAddress)
{
    listen();
    m_thread = std::thread([this] { run(); });
}

TestRelay::TestRelay(std::string serverSocket)
    : m_serverSocket(std::move(serverSocket))
{
    listen();
    m_thread = std::thread([this] { run(); });
}

TestRelay::~TestRelay()
{
    m_quit = true;
    m_thread.join();
    std::lock_guard lock(m_mutex);
    cutAll();
    if (m_listen >= 0)
        ::close(m_listen);
}

void TestRelay::listen()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(m_listenAddress);
    address.sin_port = htons(uint16_t(m_port));
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(socket, 16) != 0) {
        ::close(socket);
        throw std::runtime_error("the relay cannot listen");
    }
    socklen_t length = sizeof(address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_listen = socket;
}

void TestRelay::freeze()
{
    std::lock_guard lock(m_mutex);
    for (Pair& pair : m_pairs)
        pair.frozen = true;
}

void TestRelay::hang()
{
    std::lock_guard lock(m_mutex);
    m_hanging = true;
    for (Pair& pair : m_pairs)
        pair.frozen = true;
}

void TestRelay::resume()
{
    // The links frozen meanwhile stay frozen, as a server's clients that timed out are gone.
    m_hanging = false;
}

void TestRelay::wake()
{
    std::lock_guard lock(m_mutex);
    m_hanging = false;
    // What either end sent while the link was frozen waits unread in the relay's sockets: it
    // passes now, and an end that gave up and closed meanwhile is then seen closed.
    for (Pair& pair : m_pairs)
        pair.frozen = false;
}

void TestRelay::stop()
{
    std::lock_guard lock(m_mutex);
    // A closed listening socket refuses the next connect at once, as a port nobody serves does.
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
    cutAll();
    ++m_generation;
}

void TestRelay::start()
{
    std::lock_guard lock(m_mutex);
    if (m_listen < 0)
        listen();
    ++m_generation;
}

void TestRelay::cutAll()
{
    for (const Pair& pair : m_pairs)
        cut(pair.client, pair.server);
    m_pairs.clear();
}

void TestRelay::run()
{
    while (!m_quit) {
        std::vector<pollfd> fds;
        std::vector<std::pair<size_t, bool>> owners;
        unsigned generation = 0;
        {
            std::lock_guard lock(m_mutex);
            generation = m_generation;
            fds.push_back({m_listen, POLLIN, 0}); // -1 while stopped: poll passes over it
            owners.emplace_back(0, false);
            // A frozen link is left alone: what either end sends stays unread in the relay's
            // sockets, and neither end sees it closed.
            for (size_t i = 0; i < m_pairs.size(); ++i) {
                if (m_pairs[i].frozen)
                    continue;
                fds.push_back({m_pairs[i].client, POLLIN, 0});
                owners.emplace_back(i, true);
                fds.push_back({m_pairs[i].server, POLLIN, 0});
                owners.emplace_back(i, false);
            }
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        std::lock_guard lock(m_mutex);
        // The links may have been cut (and the sockets' numbers reused) since the poll began.
        if (generation != m_generation)
            continue;
        if (m_listen >= 0 && (fds[0].revents & POLLIN))
            accept();
        std::vector<bool> ended(m_pairs.size(), false);
        for (size_t f = 1; f < fds.size(); ++f) {
            const size_t index = owners[f].first;
            // A link frozen while the poll ran passes nothing more, not even what it had waiting.
            if (!(fds[f].revents & (POLLIN | POLLHUP | POLLERR)) || ended[index] || m_pairs[index].frozen)
                continue;
            const Pair& pair = m_pairs[index];
            const int from = owners[f].second ? pair.client : pair.server;
            const int to = owners[f].second ? pair.server : pair.client;
            char buffer[65536];
            const ssize_t got = ::read(from, buffer, sizeof(buffer));
            if (got <= 0) {
                ended[index] = true;
                continue;
            }
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = ::write(to, buffer + sent, size_t(got - sent));
                if (n <= 0)
                    break;
                sent += n;
            }
        }
        // A link that one end closed is closed at the other end too.
        for (size_t i = ended.size(); i-- > 0;) {
            if (!ended[i])
                continue;
            cut(m_pairs[i].client, m_pairs[i].server);
            m_pairs.erase(m_pairs.begin() + long(i));
        }
    }
}

void TestRelay::accept()
{
    const int client = ::accept(m_listen, nullptr, nullptr);
    if (client < 0)
        return;
    ++m_linksMade;
    int server = -1;
    bool connected = false;
    if (!m_serverSocket.empty()) {
        server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_serverSocket.size() < sizeof(address.sun_path)) {
            m_serverSocket.copy(address.sun_path, m_serverSocket.size());
            connected = ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        }
    } else {
        server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(m_serverPort));
        connected = ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    if (!connected) {
        ::close(client);
        ::close(server);
        return;
    }
    // A hanging server still completes the handshake (the kernel does), then says nothing.
    const bool held = m_holdingNew.load();
    m_pairs.push_back({client, server, m_hanging.load() || held, held});
}

void TestRelay::holdNewLinks()
{
    m_holdingNew = true;
}

void TestRelay::releaseNewLinks()
{
    std::lock_guard lock(m_mutex);
    m_holdingNew = false;
    for (Pair& pair : m_pairs) {
        if (pair.held && !m_hanging) {
            pair.frozen = false;
            pair.held = false;
        }
    }
}

} // namespace counsel::test
