// The test suites' own fixture: what one test leaves broken does not fail the tests after it.

#include "common/db.h"
#include "support/testdatabase.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace counsel::test {
namespace {

class SuiteConnectionTest : public DatabaseSuite {};

// The fixture gtest makes for the next test of the suite.
struct NextTest : DatabaseSuite {
    void TestBody() override {}
};

// The suite's shared connection, lost in one test (its session killed, as a test of a lost
// connection or a server that dropped it may leave it, or closed), answers again in the next.
TEST_F(SuiteConnectionTest, AConnectionLostInOneTestAnswersInTheNext)
{
    struct Case {
        const char* name;
        std::function<void()> lose;
    };
    const std::array cases = {
        Case{"its session killed",
             [] {
                 Db other;
                 other.open(database().settings());
                 other.exec(QStringLiteral("kill connection ") + QString::number(db().connectionId()));
                 EXPECT_THROW(db().queryOne(QStringLiteral("select 1")), DbError);
             }},
        Case{"closed", [] { db().close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.lose();
        const NextTest next;
        EXPECT_EQ(db().queryOne(QStringLiteral("select 7")).at(0), QStringLiteral("7"));
        EXPECT_EQ(db().queryOne(QStringLiteral("select database()")).at(0), database().name());
    }
}

} // namespace
} // namespace counsel::test
