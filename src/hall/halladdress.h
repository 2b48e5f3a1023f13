#pragma once

#include <QHostAddress>
#include <QString>


struct sockaddr;

namespace counsel {

// An IPv6 prefix length that counts each address alone.
constexpr int kEachIPv6Alone = 128;

// The key the hall's connection share counts a client by: one per client, however its address is spelt.
// An IPv4 address is its dotted form ("10.0.0.30"), an IPv4-mapped IPv6 address counts as the
// IPv4 one, and an IPv6 address as itself ("2001:db8::1"), as each phone on the hall's own
// network has an address of its own. With a shorter `ipv6Prefix`, IPv6 addresses are grouped by
// it ("2001:db8::/64" for 64): where the service faces wider networks, each of which gives a
// household or a phone a whole /64 to change the rest of at will. Empty for no address.
QString clientKey(const QHostAddress& address, int ipv6Prefix = kEachIPv6Alone);
QString clientKey(const sockaddr* address, int ipv6Prefix = kEachIPv6Alone);

// Whether two addresses are one host's, an IPv4-mapped IPv6 address and its IPv4 one alike.
bool sameHost(const QHostAddress& a, const QHostAddress& b);

} // namespace counsel
