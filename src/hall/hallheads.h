#pragma once

#include <cstddef>
#include <sys/types.h>

namespace counsel {

// The heads of the hall's requests, read before the server parses them. The server keeps a note
// of 64 bytes in a connection's memory for every header line and every cookie of a head, so a
// head of 5 KB in short lines or cookies ("a:b" a line, "," a cookie) would take it 60 to 320 KB,
// and a connection holds a few. The service reads a head's lines itself as they come and hands
// the server only those it or the server reads (Host, Content-Length, Transfer-Encoding,
// Connection, Expect, Accept, and a line no header could be, for the server to refuse): a head of
// up to kLongestHead bytes is answered whatever it is made of, and a longer one is answered 431
// here, once, in the service's words, and its connection ends. The lines between the server's
// reads are held here, not in the server's memory; once a head is in, nothing is.
//
// The server reads its connections with the system's recv: the service's own stands in front of
// it (recv, below) and reads a connection watched here through its head, every other socket of
// the process as the system's does. A connection is read, watched and forgotten on the one
// server thread that serves it.
class HallHeads {
public:
    // The longest head read: its first line to the blank line after its headers, both ends and
    // every line's end counted.
    static constexpr size_t kLongestHead = 5120;

    // A connection the server took (before it reads it) and one it closes (before it closes the
    // socket, whose number a new connection may take).
    static void watch(int socket);
    static void forget(int socket);
    // What the server's recv gives for a socket.
    static ssize_t read(int socket, void* into, size_t room, int flags);

    // The answer to a head over the limit.
    static const char* const kTooLongText;
};

} // namespace counsel
