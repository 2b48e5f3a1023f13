// The load program's watch over the cluster while it holds a node out: a node hung for a few
// seconds (scripts/cluster pause-for, as LOAD_PAUSE_FOR runs it) is seen out, named and timed,
// however short the hang is beside a look at the whole cluster; a cluster left alone is not.

#include "loadcluster.h"

#include "support/testdatabase.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace counsel::load {
namespace {

using namespace std::chrono_literals;

constexpr auto kSilence = 1000ms;

std::vector<ConnectionSettings> clusterServers()
{
    std::vector<ConnectionSettings> servers;
    for (int node = 1; node <= 3; ++node)
        servers.push_back(test::testClusterSettings({}, test::testClusterNode(node)));
    return servers;
}

// The seconds "node N answered nothing for S s" gives, or -1.
double silenceOf(const QString& seen, int node)
{
    const QRegularExpression words(QStringLiteral("node %1 answered nothing for ([0-9.]+) s").arg(node));
    const QRegularExpressionMatch match = words.match(seen);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// A hang of 1.5 s: over the watch's silence, and shorter than the connect bound of 2 s that a
// look at the whole cluster gave each node, which a hung node's connection waited out and was
// answered once the node ran again (so such a hang was never seen). The longer hang, 3 s, is
// over that bound but was missed as often as the look waited on a healthy node while the hung
// one hung: a healthy node's new connection waits in its causality wait until the hung node
// answers again or is let go.
TEST(NodeWatch, ANodeHungForSecondsIsSeenOutNamedAndTimed)
{
    struct Case {
        int node;
        const char* seconds;
    };
    const Case cases[] = {{2, "1.5"}, {1, "3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "node " << c.node << " hung " << c.seconds << " s");
        NodeWatch watch(clusterServers(), 3, kSilence);
        ASSERT_TRUE(test::runTestCluster({QStringLiteral("pause-for"), QString::number(c.node), QLatin1String(c.seconds)}));
        // Until the hung node has answered again: its longest silence is then whole.
        std::this_thread::sleep_for(500ms);
        watch.stop();
        const QString seen = watch.seen();
        std::printf("node %d hung %s s, seen: %s\n", c.node, c.seconds, qPrintable(seen));
        EXPECT_TRUE(watch.seenOut()) << qPrintable(seen);
        const double silence = silenceOf(seen, c.node);
        // As long as the hang command held it, to the watch's step (an ask a tenth of a second
        // after the last answer) and a busy machine's late start of the first unanswered one.
        EXPECT_GE(silence, std::max(std::chrono::duration<double>(kSilence).count(), QByteArray(c.seconds).toDouble() - 0.5))
            << qPrintable(seen);
        // What the hang command held it for, and what a node just let run again takes to answer
        // a new connection on a busy machine: the watch times the hang, not the watch.
        EXPECT_LE(silence, QByteArray(c.seconds).toDouble() + 2.0) << qPrintable(seen);
        for (int other = 1; other <= 3; ++other) {
            if (other != c.node) {
                EXPECT_EQ(silenceOf(seen, other), -1) << "node " << other << " was never hung: " << qPrintable(seen);
            }
        }
        // The next case begins with three synced nodes of one view.
        ASSERT_TRUE(test::runTestCluster({QStringLiteral("resume"), QString::number(c.node)}));
    }
}

TEST(NodeWatch, AClusterLeftAloneIsNotSeenOut)
{
    NodeWatch watch(clusterServers(), 3, kSilence);
    std::this_thread::sleep_for(3s);
    watch.stop();
    EXPECT_FALSE(watch.seenOut()) << qPrintable(watch.seen());
    EXPECT_EQ(watch.seen().count(QStringLiteral("Synced, Primary, 3 members")), 3) << qPrintable(watch.seen());
}

} // namespace
} // namespace counsel::load
