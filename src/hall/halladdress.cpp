/*
 * Turns client addresses into the keys the hall's connection share counts by, and tells whether
 * two addresses are one host's. plain() normalises an address first: IPv4 is kept, IPv4-mapped
 * IPv6 becomes IPv4, and other IPv6 is rebuilt from its bytes so the scope drops. Both clientKey
 * and sameHost then work on that result.
 */
#include "halladdress.h"

#include <QList>

#include <algorithm>
#include <optional>

namespace counsel {

namespace {

// The IPv4 address an IPv4-mapped IPv6 address (::ffff:a.b.c.d) carries.
std::optional<quint32> mappedIPv4(const Q_IPV6ADDR& bytes)
{
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return std::nullopt;
    }
    if (bytes[10] != 0xff || bytes[11] != 0xff)
        return std::nullopt;
    // Byte 12 goes into the high bits, giving the host-order number that QHostAddress's quint32
    // constructor takes.
    return (quint32(bytes[12]) << 24) | (quint32(bytes[13]) << 16) | (quint32(bytes[14]) << 8) | quint32(bytes[15]);
}

// The address as one host: IPv4-mapped IPv6 as IPv4, without an IPv6 scope.
QHostAddress plain(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return QHostAddress(address.toIPv4Address());
    // Any protocol other than IPv4 and IPv6 gives a null address: an empty key in clientKey, and
    // never a match in sameHost.
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return QHostAddress();
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    if (const auto v4 = mappedIPv4(bytes))
        return QHostAddress(*v4);
    // Built from the bytes alone, so any scope id of the original address is not carried over.
    return QHostAddress(bytes);
}

} // namespace

QString clientKey(const QHostAddress& address, int ipv6Prefix)
{
    const QHostAddress host = plain(address);
    if (host.protocol() == QAbstractSocket::IPv4Protocol)
        return host.toString();
    if (host.protocol() != QAbstractSocket::IPv6Protocol)
        return QString();
    if (ipv6Prefix >= kEachIPv6Alone)
        return host.toString();
    // A negative prefix counts as 0, which groups every IPv6 address under ::/0.
    const int bits = std::max(0, ipv6Prefix);
    Q_IPV6ADDR prefix = host.toIPv6Address();
    for (int i = 0; i < 16; ++i) {
        // Bits kept in this byte: for /60, bytes 0 to 6 keep 8 (mask 0xff), byte 7 keeps 4 (0xff00
        // >> 4 = 0x0ff0, cut to 0xf0), and the rest keep 0 (cut to 0x00).
        const int kept = std::clamp(bits - 8 * i, 0, 8);
        prefix[i] &= quint8(0xff00 >> kept);
    }
    return QHostAddress(prefix).toString() + QLatin1Char('/') + QString::number(bits);
}

QString clientKey(const sockaddr* address, int ipv6Prefix)
{
    // A null sockaddr gives the empty key, the same as an address of no known protocol.
    return address == nullptr ? QString() : clientKey(QHostAddress(address), ipv6Prefix);
}

bool sameHost(const QHostAddress& a, const QHostAddress& b)
{
    const QHostAddress x = plain(a);
    const QHostAddress y = plain(b);
    // Two null addresses are not one host, so a missing address never matches the proxy.
    return !x.isNull() && x == y;
}

} // namespace counsel
