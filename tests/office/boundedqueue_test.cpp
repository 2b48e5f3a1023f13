// The hand-over between the office's threads (office/boundedqueue.h): what a maker makes reaches
// the taker in order with the maker's fault last, never more than the queue holds at a time, and
// either side ending it at once wakes the other. The gzip writer of a backup copy stands on it.

#include "office/boundedqueue.h"
#include "office/sqldump.h"

#include "support/waituntil.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace counsel::office {
namespace {

using Queue = BoundedQueue<int, std::string>;

TEST(BoundedQueueTest, HoldsNoMoreThanItsRoomAndHandsOverInOrderWithTheFaultLast)
{
    constexpr int kItems = 1000;
    constexpr std::size_t kRoom = 3;
    auto queue = std::make_shared<Queue>(kRoom);
    auto pushed = std::make_shared<std::atomic<int>>(0);
    std::thread maker([queue, pushed] {
        for (int i = 0; i < kItems; ++i) {
            if (!queue->push(i))
                return;
            ++*pushed;
        }
        queue->close(std::string("the file ended early"));
    });
    // With nobody taking, the maker stops at the queue's room and stays there.
    EXPECT_TRUE(test::waitUntil([&] { return *pushed == int(kRoom); }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(*pushed, int(kRoom));

    int expected = 0;
    while (const std::optional<int> item = queue->pop()) {
        ASSERT_EQ(*item, expected);
        ++expected;
    }
    maker.join();
    EXPECT_EQ(expected, kItems);
    EXPECT_EQ(queue->fault(), std::optional<std::string>("the file ended early"));
    // The end stays the end.
    EXPECT_EQ(queue->pop(), std::nullopt);
}

// cancel() wakes whichever side waits: a maker held at a full queue gets false (and stops), a
// taker held at an empty one the end; nothing queued before it is handed over after it.
TEST(BoundedQueueTest, ACancelWakesTheSideThatWaits)
{
    struct Case {
        const char* name;
        bool makerWaits;
    };
    for (const Case c : {Case{"a maker at a full queue", true}, Case{"a taker at an empty queue", false}}) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_shared<Queue>(2);
        if (c.makerWaits) {
            ASSERT_TRUE(queue->push(1));
            ASSERT_TRUE(queue->push(2));
        }
        auto answer = std::make_shared<std::atomic<int>>(0);
        std::thread waiting([queue, answer, c] {
            if (c.makerWaits)
                *answer = queue->push(3) ? 1 : 2;
            else
                *answer = queue->pop() ? 1 : 2;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(*answer, 0) << "it did not wait";
        queue->cancel();
        const bool woke = test::waitUntil([&] { return *answer != 0; }, std::chrono::seconds(10));
        EXPECT_TRUE(woke) << "cancel() did not wake it";
        if (!woke) {
            waiting.detach();
            continue;
        }
        waiting.join();
        EXPECT_EQ(*answer, 2);
        EXPECT_EQ(queue->pop(), std::nullopt);
        EXPECT_FALSE(queue->push(4));
    }
}

QByteArray uncompressed(const QString& path)
{
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!gz)
        return {};
    QByteArray bytes;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    int read = 0;
    while ((read = gzread(gz, buffer.data(), unsigned(buffer.size()))) > 0)
        bytes.append(buffer.constData(), read);
    gzclose(gz);
    return bytes;
}

// A copy of several pieces goes through the compression's thread whole; on a disk that takes no
// byte the compression's failure reaches the writer with the system's words, a writer held at
// the full queue included, and nothing waits for ever.
TEST(GzipWriterTest, WritesEveryPieceOrSaysWhyItCouldNot)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Case {
        const char* name;
        QString path;
        // Empty when the copy is written.
        std::string words;
    };
    const std::vector<Case> cases = {
        {"a file of its own", folder.filePath(QStringLiteral("copy.sql.gz")), {}},
        {"a disk that is full", QStringLiteral("/dev/full"),
         std::string("the copy could not be written: ") + std::strerror(ENOSPC)},
    };
    // Twelve pieces of a megabyte, more than the four that may wait for the compression.
    QByteArray expected;
    for (int i = 0; expected.size() < 12 * (1 << 20); ++i)
        expected += "insert into t values (" + QByteArray::number(i) + ", '" + QByteArray::number(i * 2654435761u, 36)
                    + "');\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(QFile::encodeName(c.path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        auto failure = std::make_shared<std::string>();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread writing([fd, failure, ended, expected] {
            try {
                GzipWriter writer(fd, 6);
                for (qsizetype at = 0; at < expected.size(); at += 1000)
                    writer.write(QByteArrayView(expected).sliced(at, std::min<qsizetype>(1000, expected.size() - at)));
                writer.finish();
            } catch (const std::runtime_error& error) {
                *failure = error.what();
            }
            *ended = true;
        });
        const bool inTime = test::waitUntil([&] { return ended->load(); }, std::chrono::seconds(60));
        EXPECT_TRUE(inTime) << "the writer did not end within its deadline";
        if (!inTime) {
            writing.detach();
            continue;
        }
        writing.join();
        EXPECT_EQ(*failure, c.words);
        if (c.words.empty()) {
            EXPECT_TRUE(uncompressed(c.path) == expected) << "the copy does not hold what was written";
        }
    }
}

} // namespace
} // namespace counsel::office
