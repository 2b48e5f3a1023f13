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
    int attemptsPerMinute = 10;
    QString proxy;
    int pendingPerAddress = 20;
    int connections = 20000;
    int perAddress = 8;
    int threads = 4;
    int idleSeconds = 30;
};
// Throws std::runtime_error naming the key when a value cannot be read.
HallSettings loadHallSettings();

// The command line: --listen ADDRESS:PORT, --help; anything else is an error.
struct HallCommandLine {
    QString listen; // empty: the setting
    bool help = false;
    QString error;
};
HallCommandLine parseHallCommandLine(int argc, char** argv);
QString hallUsage();

} // namespace counsel
