#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

namespace counsel {

struct Settings;

// Where the service listens: "ADDRESS:PORT" ("[::1]:8080" for IPv6).
struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;
};
std::optional<ListenAddress> parseListen(const QString& text);

// The service's own settings, read as the client's are: the settings files, then COUNSEL_*
// variables winning.
struct HallSettings {
    QString listen = QStringLiteral("127.0.0.1:8080");
    QString proxy;
    int connections = 20000;
    int perAddress = 8;
    int threads = 4;
    int idleSeconds = 30;
    int ipv6Prefix = 128;
};
// Throws std::runtime_error naming the key when a value cannot be read.
HallSettings loadHallSettings();

// What the open-file limit lets the service hold: every connection takes a descriptor, and the
// server takes up to acceptedAtMost(bound) and a few hundred besides.
struct DescriptorFit {
    unsigned long long openFiles = 0; // the limit in force, once raised as far as the system allows
    int connections = 0;              // the bound it holds, at most the one asked for
};
constexpr int kSpareDescriptors = 256;
// The connections the server itself accepts for a bound: a quarter more, for those the service
// has shut down to make room and the server has yet to close (it closes them at its next turn).
constexpr int acceptedAtMost(int connections)
{
    return connections + connections / 4;
}
// The bound `openFiles` descriptors hold.
int connectionsHeld(unsigned long long openFiles);
// Raises the soft open-file limit towards what `connections` need, as far as the hard limit
// allows.
DescriptorFit fitDescriptors(int connections);

// The command line: --listen ADDRESS:PORT, --help; anything else is an error.
struct HallCommandLine {
    QString listen; // empty: the setting
    bool help = false;
    QString error;
};
HallCommandLine parseHallCommandLine(int argc, char** argv);
QString hallUsage();

} // namespace counsel
