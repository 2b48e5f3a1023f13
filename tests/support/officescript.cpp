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
    insertServerEnvironment(env, server);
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
