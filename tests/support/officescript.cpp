/*
 * Runs an installation script as a child process, with the server settings and any extra variables
 * in its environment, and reports whether it ended in time, its exit code, its merged output and
 * its timing.
 */
#include "officescript.h"

#include "support/testdatabase.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

namespace counsel::test {

ScriptRun runOfficeScript(const QString& script, const QStringList& arguments, const ConnectionSettings& server,
                          int deadlineMs, const std::vector<std::pair<QString, QString>>& extra)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    insertServerEnvironment(env, server);
    const bool createAdmin = script == QLatin1String("create-admin");
    for (const auto& [name, value] : extra)
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/") + script, arguments);
    // The password is written and the channel closed before waiting, so a script reading its input
    // gets the password and then end of input rather than waiting out the deadline.
    if (createAdmin) {
        process.write("a good long password\n");
        process.closeWriteChannel();
    }
    ScriptRun run;
    run.finished = process.waitForFinished(deadlineMs);
    run.elapsedMs = clock.elapsed();
    run.endedAt = std::chrono::steady_clock::now();
    // A run past its deadline is killed and given up to five more seconds, so the exit code and
    // output are read from a stopped process.
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}


} // namespace counsel::test
