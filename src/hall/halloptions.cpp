/*
 * Reads the hall service's own settings and command line, and fits the open-file limit to its
 * connection bound. Each setting comes from its COUNSEL_* variable when that is set, else from the
 * settings files, else from the HallSettings default. A whole number out of its range, a listen
 * text that is not ADDRESS:PORT, or a proxy that is no address throws std::runtime_error naming
 * the key. parseListen checks the same ADDRESS:PORT form for both the setting and --listen.
 * fitDescriptors raises the soft RLIMIT_NOFILE towards acceptedAtMost(connections) plus
 * kSpareDescriptors, then lowers the bound through connectionsHeld to what the limit in force
 * holds.
 */
#include "halloptions.h"

#include "common/settings.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace counsel {

namespace {

// A COUNSEL_* variable wins over the files, as for every other setting.
QString hallValue(const char* key, const char* environment, const QString& fallback)
{
    if (qEnvironmentVariableIsSet(environment))
        return qEnvironmentVariable(environment);
    const QString value = Settings::fileValue(QLatin1String(key));
    // An empty value in the files counts as unset and gives the fallback.
    return value.isEmpty() ? fallback : value;
}

// The fallback goes in as text, so an absent setting parses as its own default; each default must
// therefore lie within least..most. For example, hall/threads set to "0" throws "hall/threads is
// not a whole number from 1 to 64".
int wholeNumber(const char* key, const char* environment, int fallback, int least, int most)
{
    bool ok = false;
    const int value = hallValue(key, environment, QString::number(fallback)).toInt(&ok);
    if (!ok || value < least || value > most)
        throw std::runtime_error(QStringLiteral("%1 is not a whole number from %2 to %3")
                                     .arg(QLatin1String(key))
                                     .arg(least)
                                     .arg(most)
                                     .toStdString());
    return value;
}

} // namespace

std::optional<ListenAddress> parseListen(const QString& text)
{
    // The split is at the last colon, so an IPv6 host keeps its own colons: "[::1]:8080" gives
    // host "[::1]" and port "8080". A position of 0 or less rejects both a text with no colon and
    // an empty host such as ":8080".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    // Brackets are dropped only when they enclose the whole host, so "[::]" becomes "::" for
    // setAddress.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    // Port 0 is refused, so the text always names a real port.
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    QHostAddress address;
    // setAddress does not resolve names, so "localhost" is mapped here to the IPv4 loopback.
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return std::nullopt;
    return ListenAddress{address, quint16(port)};
}

HallSettings loadHallSettings()
{
    HallSettings s;
    s.listen = hallValue("hall/listen", "COUNSEL_HALL_LISTEN", s.listen);
    // Only the check is made here; the text is kept, and its parsed form is not stored.
    if (!parseListen(s.listen))
        throw std::runtime_error("hall/listen is not ADDRESS:PORT");
    s.connections = wholeNumber("hall/connections", "COUNSEL_HALL_CONNECTIONS", s.connections, 16, 100000);
    s.perAddress = wholeNumber("hall/per-address", "COUNSEL_HALL_PER_ADDRESS", s.perAddress, 1, 100000);
    s.threads = wholeNumber("hall/threads", "COUNSEL_HALL_THREADS", s.threads, 1, 64);
    s.idleSeconds = wholeNumber("hall/idle", "COUNSEL_HALL_IDLE", s.idleSeconds, 5, 3600);
    s.ipv6Prefix = wholeNumber("hall/ipv6-prefix", "COUNSEL_HALL_IPV6_PREFIX", s.ipv6Prefix, 16, 128);
    // No proxy by default; a non-empty value must parse as a literal address.
    s.proxy = hallValue("hall/proxy", "COUNSEL_HALL_PROXY", {});
    if (!s.proxy.isEmpty() && QHostAddress(s.proxy).isNull())
        throw std::runtime_error("hall/proxy is not an address");
    return s;
}

int connectionsHeld(unsigned long long openFiles)
{
    // With no more than kSpareDescriptors + 2 descriptors, the bound is 1 however few the files
    // are.
    if (openFiles <= static_cast<unsigned long long>(kSpareDescriptors) + 2)
        return 1;
    // The largest bound whose accepted connections fit.
    const unsigned long long most = std::min<unsigned long long>(openFiles - kSpareDescriptors, 1'250'000);
    // The search starts at four fifths because acceptedAtMost adds a quarter, which lands near the
    // answer; the two loops then settle on the largest bound that fits. With 1024 files, most is
    // 768 and the start is 614; acceptedAtMost(615) is 768 and fits, while 616 needs 770, so the
    // result is 615.
    int bound = int(most * 4 / 5);
    while (bound > 1 && static_cast<unsigned long long>(acceptedAtMost(bound)) > most)
        --bound;
    while (static_cast<unsigned long long>(acceptedAtMost(bound + 1)) <= most)
        ++bound;
    return std::max(1, bound);
}

DescriptorFit fitDescriptors(int connections)
{
    const rlim_t wanted = rlim_t(acceptedAtMost(connections)) + kSpareDescriptors;
    rlimit limit{};
    // When the limit cannot be read, openFiles is reported as 0 and the asked bound is kept
    // unchanged.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return DescriptorFit{0, connections};
    if (limit.rlim_cur < wanted) {
        // Only the soft limit rises, and only as far as the hard limit; an unlimited hard limit
        // lets it reach exactly what is wanted.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        // Reading the limit again gives what is actually in force, so a raise that setrlimit
        // refused leaves the old soft limit in the result.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    // An unlimited soft limit is counted as exactly the descriptors wanted.
    const unsigned long long openFiles = limit.rlim_cur == RLIM_INFINITY ? wanted : limit.rlim_cur;
    return DescriptorFit{openFiles, std::min(connections, connectionsHeld(openFiles))};
}

HallCommandLine parseHallCommandLine(int argc, char** argv)
{
    HallCommandLine line;
    // argv[0] is the program and is skipped. A later --listen replaces an earlier one, and parsing
    // stops at the first error.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            line.help = true;
        } else if (std::strcmp(argv[i], "--listen") == 0) {
            // The value is checked before it is taken, so a missing or malformed address sets the
            // error and leaves listen empty.
            if (i + 1 >= argc || !parseListen(QString::fromLocal8Bit(argv[i + 1]))) {
                line.error = QStringLiteral("\"--listen\" needs ADDRESS:PORT, e.g. 127.0.0.1:8080.");
                return line;
            }
            // The pre-increment consumes the value, so the loop does not read it again as an
            // option.
            line.listen = QString::fromLocal8Bit(argv[++i]);
        } else {
            line.error = QStringLiteral("unknown option \"%1\".").arg(QString::fromLocal8Bit(argv[i]));
            return line;
        }
    }
    return line;
}

QString hallUsage()
{
    return QStringLiteral("Usage: counsel-hall [--listen ADDRESS:PORT]\n"
                          "Serves the hall boards and a candidate's place in the queue by his rank as read-only web\n"
                          "pages. Settings as the client's (COUNSEL_SETTINGS or /etc/counsel/counsel.ini, then\n"
                          "COUNSEL_* variables): the read-only account board/user and board/password (else the\n"
                          "[database] account; an account that may write, or lacks a column the service reads,\n"
                          "is refused), hall/listen (default 127.0.0.1:8080; [::]:PORT for every IPv6 and IPv4\n"
                          "address), hall/proxy (the reverse proxy, whose own connections count against the\n"
                          "bound only), hall/connections\n"
                          "(open connections at most, default 20000), hall/per-address (open connections from\n"
                          "one address at most, default 8; the proxy's are not counted), hall/threads (default\n"
                          "4), hall/idle (seconds a silent connection is kept, default 30), hall/ipv6-prefix\n"
                          "(the prefix length IPv6 clients are counted by, default 128: each address alone).\n");
}

} // namespace counsel
