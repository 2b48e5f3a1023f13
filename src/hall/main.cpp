#include "common/db.h"
#include "common/settings.h"
#include "hall/halloptions.h"
#include "hall/hallservice.h"
#include "hall/hallsnapshot.h"

#include <QCoreApplication>

#include <cstdio>

using namespace counsel;

namespace {
// As the client's: 1 a start-up condition refused, 2 a command line it does not know.
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

} // namespace

int main(int argc, char** argv)
{
    const HallCommandLine line = parseHallCommandLine(argc, argv);
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "counsel-hall: %s\n%s", qPrintable(line.error), qPrintable(hallUsage()));
        return kExitUsage;
    }
    if (line.help) {
        std::fputs(qPrintable(hallUsage()), stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    Settings settings;
    HallSettings hall;
    try {
        settings = Settings::load();
        hall = loadHallSettings();
    } catch (const SettingsError& error) {
        std::fprintf(stderr, "counsel-hall: %s\n", qPrintable(error.message()));
        return kExitRefused;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "counsel-hall: %s\n", error.what());
        return kExitRefused;
    }
    // The service only reads: it signs in with the hall boards' read-only account, or, in a
    // settings file of its own, with the [database] account; either way the first read refuses
    // an account that may write.
    ConnectionSettings connection = settings.connection;
    if (!settings.boardUser.isEmpty()) {
        connection.user = settings.boardUser;
        connection.password = settings.boardPassword;
    }
    connection.commitCheck = false;

    const auto listen = parseListen(line.listen.isEmpty() ? hall.listen : line.listen);
    // Every open connection takes a descriptor: with fewer than the bound needs, the service
    // says so and works to the bound it can hold, rather than leave newcomers unanswered.
    const int requested = hall.connections;
    const DescriptorFit fit = fitDescriptors(hall.connections);
    if (fit.connections < hall.connections) {
        std::fprintf(stderr,
                     "counsel-hall: the open-file limit (%llu) holds %d connections, fewer than hall/connections "
                     "(%d): serving at most %d. Raise the limit (LimitNOFILE in the unit: %d for hall/connections, "
                     "a quarter more and %d) or lower hall/connections.\n",
                     fit.openFiles, fit.connections, hall.connections, fit.connections,
                     acceptedAtMost(hall.connections) + kSpareDescriptors, kSpareDescriptors);
        hall.connections = fit.connections;
    }
    // The reader reads on a thread of its own: a request never waits for the database.
    HallReaderThread reading(connection);
    HallServiceOptions options;
    options.proxy = hall.proxy;
    options.connections = hall.connections;
    options.openFiles = fit.connections < requested ? fit.openFiles : 0;
    options.perAddress = hall.perAddress;
    options.threads = hall.threads;
    options.idleSeconds = hall.idleSeconds;
    options.ipv6Prefix = hall.ipv6Prefix;
    HallService service(reading.reader(), options);
    const bool six = listen->address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!service.listen(listen->address, listen->port)) {
        std::fprintf(stderr, "counsel-hall: cannot listen on %s%s%s:%u.\n", six ? "[" : "",
                     qPrintable(listen->address.toString()), six ? "]" : "", unsigned(listen->port));
        return kExitRefused;
    }
    std::fprintf(stderr, "counsel-hall: listening on %s%s%s:%u%s\n", six ? "[" : "",
                 qPrintable(listen->address.toString()), six ? "]" : "", unsigned(service.port()),
                 listen->address == QHostAddress(QHostAddress::AnyIPv6) ? " (every IPv6 and IPv4 address)" : "");
    // A database away at the start is no reason to stop: the pages say "reconnecting" until it
    // answers.
    // A refused account ends the event loop from the reader's thread.
    reading.start();
    return QCoreApplication::exec();
}
