/*
 * Relays TCP on loopback. The constructor listens on a port the system picks and starts a thread
 * running run(). run polls the listener and each open, unfrozen pair, connects each accepted
 * client to the server port, and copies bytes from whichever side is readable to the other. freeze
 * only marks the current pairs; their sockets stay open until the destructor, so neither end sees
 * a close. m_mutex guards m_pairs between the test thread and the relay thread.
 */
#include "support/freezablelink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace counsel::test {

FreezableLink::FreezableLink(int serverPort)
    : m_serverPort(serverPort)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the system choose a free port; getsockname reads it back into m_port.
    address.sin_port = 0;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_listen, 16) != 0)
        throw std::runtime_error("the relay cannot listen");
    socklen_t length = sizeof(address);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

FreezableLink::~FreezableLink()
{
    // run checks m_stop each pass, and its 20 ms poll timeout bounds how long this join waits.
    m_stop = true;
    m_thread.join();
    // Frozen pairs are never closed by run; their sockets are released only here.
    for (const Pair& pair : m_pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
    ::close(m_listen);
}

void FreezableLink::freeze()
{
    std::lock_guard lock(m_mutex);
    for (Pair& pair : m_pairs)
        pair.frozen = true;
}

void FreezableLink::run()
{
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        // owners runs parallel to fds, holding the pair index and whether the fd is the client
        // side; entry 0 stands for the listener.
        std::vector<std::pair<size_t, bool>> owners{{0, false}};
        {
            std::lock_guard lock(m_mutex);
            for (size_t i = 0; i < m_pairs.size(); ++i) {
                if (m_pairs[i].frozen || m_pairs[i].closed)
                    continue;
                fds.push_back({m_pairs[i].client, POLLIN, 0});
                owners.emplace_back(i, true);
                fds.push_back({m_pairs[i].server, POLLIN, 0});
                owners.emplace_back(i, false);
            }
        }
        // The poll runs without the lock, so freeze is not held up for the timeout. A timeout or
        // an error goes back round the loop and checks m_stop again.
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        // accept takes the mutex itself and only appends pairs, so the indexes in owners stay
        // valid.
        if (fds[0].revents & POLLIN)
            accept();
        std::lock_guard lock(m_mutex);
        for (size_t f = 1; f < fds.size(); ++f) {
            Pair& pair = m_pairs[owners[f].first];
            // frozen is checked again because freeze may have run after the snapshot; data that
            // has arrived on such a pair is left unread.
            if (!(fds[f].revents & (POLLIN | POLLHUP | POLLERR)) || pair.frozen || pair.closed)
                continue;
            const int from = owners[f].second ? pair.client : pair.server;
            const int to = owners[f].second ? pair.server : pair.client;
            char buffer[65536];
            const ssize_t got = ::read(from, buffer, sizeof(buffer));
            // End of file or an error on either side shuts both sides down, so the other end sees
            // the close; closed keeps the pair out of later polls.
            if (got <= 0) {
                ::shutdown(pair.client, SHUT_RDWR);
                ::shutdown(pair.server, SHUT_RDWR);
                pair.closed = true;
                continue;
            }
            // The loop resends after partial writes; a failed write drops the rest of the buffer.
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = ::write(to, buffer + sent, size_t(got - sent));
                if (n <= 0)
                    break;
                sent += n;
            }
        }
    }
}

void FreezableLink::accept()
{
    const int client = ::accept(m_listen, nullptr, nullptr);
    if (client < 0)
        return;
    // The count is taken before the server connect, so a link whose connect fails still counts.
    ++m_linksMade;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(m_serverPort));
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(client);
        ::close(server);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_pairs.push_back({client, server});
}
} // namespace counsel::test
