// The client as a separate process: every end that start-up reaches on its own ends the
// process, with its code, once the box that announces it is answered.

#include "common/clientid.h"
#include "shell/application.h"
#include "support/testdatabase.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

// Long enough for a loaded machine to start the client and open a connection; a client that
// stays is stopped here and the case fails.
constexpr int kEndWithinMs = 30000;

struct ClientRun {
    bool finished = false;
    int exitCode = -1;
    QStringList messages; // "icon<TAB>title<TAB>text" per box, in order
};

class ExitTest : public counsel::test::DatabaseSuite {
protected:
    void SetUp() override
    {
        database().truncateAll();
        exec("insert into control(fsubcode, fcountype, fcoundesc, fyear, FUnivCode) "
             "values ('BTECH', 'GEN', 'General Counselling', '2026', '001')");
    }

    static void exec(const char* sql, const QVariantList& params = {}) { db().exec(QLatin1String(sql), params); }

    static void registerThisTerminal(const QString& suspend)
    {
        exec("insert into mascomp(fclientid, fhostname, fcompname, fcompplace, fsuspend) values (?, 'host', "
             "'COUNTER 1', 'Orlev', ?)",
             {counsel::GetClientId(), suspend});
    }

    // A local port on which nothing listens.
    static int closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        return port;
    }

    static ClientRun runClient(const std::function<void(QProcessEnvironment&)>& adjust)
    {
        QTemporaryDir folder;
        const QString log = folder.filePath(QStringLiteral("messages.txt"));
        const counsel::ConnectionSettings server = database().settings();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("COUNSEL_SETTINGS"), folder.filePath(QStringLiteral("counsel.ini")));
        env.insert(QLatin1String(counsel::kMessageLogVariable), log);
        env.insert(QStringLiteral("COUNSEL_DB_SERVER"), server.server);
        env.insert(QStringLiteral("COUNSEL_DB_PORT"), QString::number(server.port));
        env.insert(QStringLiteral("COUNSEL_DB_NAME"), server.database);
        env.insert(QStringLiteral("COUNSEL_DB_USER"), server.user);
        env.insert(QStringLiteral("COUNSEL_DB_PASSWORD"), server.password);
        env.insert(QStringLiteral("COUNSEL_DB_CONNECT_TIMEOUT"), QStringLiteral("3"));
        env.insert(QStringLiteral("COUNSEL_PHOTO_ROOT"), folder.path());
        adjust(env);

        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(COUNSEL_BINARY), {});
        ClientRun run;
        if (!client.waitForStarted())
            return run;
        run.finished = client.waitForFinished(kEndWithinMs);
        if (!run.finished) {
            client.kill();
            client.waitForFinished();
        } else if (client.exitStatus() == QProcess::NormalExit) {
            run.exitCode = client.exitCode();
        }
        QFile file(log);
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            run.messages = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return run;
    }
};

TEST_F(ExitTest, EveryStartupEndEndsTheProcessWithItsCode)
{
    struct Case {
        const char* name;
        std::function<void()> seed;
        std::function<void(QProcessEnvironment&)> environment;
        const char* message; // icon, title and text of the last box
    };
    const auto unchanged = [](QProcessEnvironment&) {};
    const std::array cases = {
        Case{"database unreachable", [] {},
             [](QProcessEnvironment& env) {
                 env.insert(QStringLiteral("COUNSEL_DB_PORT"), QString::number(closedPort()));
             },
             "information\tCounselling Management System\tChange the Connection String"},
        Case{"no control row", [] { exec("delete from control"); }, unchanged,
             "none\tCounselling Management System\tError in control table"},
        Case{"counselling type blank", [] { exec("update control set fcountype = '   '"); }, unchanged,
             "critical\tCounselling Management System\tCouncelling type not defined!!"},
        Case{"terminal suspended", [] { registerThisTerminal(QStringLiteral("T")); }, unchanged,
             "critical\tCounselling Management System\tThis terminal is suspended. Contact Administrator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        database().truncateAll();
        SetUp();
        c.seed();
        const ClientRun run = runClient(c.environment);
        ASSERT_TRUE(run.finished) << "the process stayed after: " << run.messages.join(QLatin1String(" | ")).toStdString();
        EXPECT_EQ(run.exitCode, counsel::kExitRefused);
        ASSERT_FALSE(run.messages.isEmpty());
        EXPECT_EQ(run.messages.last(), QLatin1String(c.message));
    }
}

TEST_F(ExitTest, RefusedDatabaseLoginEndsTheProcessWithoutShowingThePassword)
{
    const QString wrong = QStringLiteral("Not-The-Password#1");
    const ClientRun run = runClient([&](QProcessEnvironment& env) { env.insert(QStringLiteral("COUNSEL_DB_PASSWORD"), wrong); });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, counsel::kExitRefused);
    ASSERT_EQ(run.messages.size(), 1);
    EXPECT_TRUE(run.messages.first().startsWith(QLatin1String("none\tCounselling Management System\t-2147217843  ")))
        << run.messages.first().toStdString();
    EXPECT_FALSE(run.messages.first().contains(wrong));
}

} // namespace
