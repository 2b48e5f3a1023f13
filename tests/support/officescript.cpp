#include "officescript.h"

#include "support/testdatabase.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace counsel::test {

ScriptRun runOfficeScript(const QString& script, const QStringList& arguments, const ConnectionSettings& server,
                          int deadlineMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("COUNSEL_DB_SERVER"), server.server);
    env.insert(QStringLiteral("COUNSEL_DB_PORT"), QString::number(server.port));
    env.insert(QStringLiteral("COUNSEL_DB_NAME"), server.database);
    env.insert(QStringLiteral("COUNSEL_DB_USER"), server.user);
    env.insert(QStringLiteral("COUNSEL_DB_PASSWORD"), server.password);
    insertTlsEnvironment(env, server);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/") + script, arguments);
    ScriptRun run;
    run.finished = process.waitForFinished(deadlineMs);
    if (!run.finished)
        process.kill();
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

} // namespace counsel::test
