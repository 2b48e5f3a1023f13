// The orders in which the report benchmark runs its ways: none is always measured on what one
// other way left behind.

#include "wayorders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

namespace counsel::bench {
namespace {

TEST(WayOrders, EachWayRunsFirstAndLastAndNoneAlwaysAfterAnother)
{
    for (size_t ways = 1; ways <= 6; ++ways) {
        for (int atLeast = 0; atLeast <= 7; ++atLeast) {
            SCOPED_TRACE(testing::Message() << ways << " ways, at least " << atLeast << " rounds");
            const std::vector<std::vector<size_t>> orders = wayOrders(ways, atLeast);
            EXPECT_EQ(orders.size(), std::max<size_t>(size_t(atLeast), 2 * ((ways + 1) / 2)));
            std::set<size_t> first, last;
            // (a, b): a ran somewhere before b in one round.
            std::set<std::pair<size_t, size_t>> before;
            for (const std::vector<size_t>& order : orders) {
                std::vector<size_t> sorted = order;
                std::sort(sorted.begin(), sorted.end());
                ASSERT_EQ(sorted.size(), ways);
                for (size_t w = 0; w < ways; ++w)
                    ASSERT_EQ(sorted[w], w) << "every way once in every round";
                first.insert(order.front());
                last.insert(order.back());
                for (size_t i = 0; i < order.size(); ++i)
                    for (size_t j = i + 1; j < order.size(); ++j)
                        before.insert({order[i], order[j]});
            }
            EXPECT_EQ(first.size(), ways) << "each way first in some round";
            EXPECT_EQ(last.size(), ways) << "each way last in some round";
            for (const auto& [a, b] : before)
                EXPECT_TRUE(before.count({b, a})) << b << " never ran before " << a;
        }
    }
    // The report benchmark's four ways over its default three repetitions: four rounds, the
    // report (the last way) first in one of them and the bare write after it.
    const std::vector<std::vector<size_t>> four = wayOrders(4, 3);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0], (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(four[1], (std::vector<size_t>{3, 2, 1, 0}));
    EXPECT_EQ(four[2], (std::vector<size_t>{2, 3, 0, 1}));
    EXPECT_EQ(four[3], (std::vector<size_t>{1, 0, 3, 2}));
}

// The report benchmark's table of every report: the reports take turns as the ways do, and each
// report's two steps (the report, its statement alone) run together, each step first in some round.
TEST(WayOrders, TwoStepsOfAWayRunTogetherEachFirstInSomeRound)
{
    for (size_t ways = 1; ways <= 6; ++ways) {
        for (int atLeast = 0; atLeast <= 7; ++atLeast) {
            SCOPED_TRACE(testing::Message() << ways << " ways, at least " << atLeast << " rounds");
            const std::vector<std::vector<WayStep>> rounds = twoStepOrders(ways, atLeast);
            const std::vector<std::vector<size_t>> orders = wayOrders(ways, atLeast);
            ASSERT_EQ(rounds.size(), orders.size());
            std::set<std::pair<size_t, bool>> ledBy;
            for (size_t r = 0; r < rounds.size(); ++r) {
                ASSERT_EQ(rounds[r].size(), 2 * ways);
                for (size_t i = 0; i < ways; ++i) {
                    const WayStep& a = rounds[r][2 * i];
                    const WayStep& b = rounds[r][2 * i + 1];
                    EXPECT_EQ(a.way, orders[r][i]) << "the ways in the rounds' own order";
                    EXPECT_EQ(b.way, a.way) << "a way's two steps together";
                    EXPECT_NE(a.second, b.second) << "each step once";
                    ledBy.insert({a.way, a.second});
                }
            }
            for (size_t w = 0; w < ways; ++w) {
                EXPECT_TRUE(ledBy.count({w, false})) << "way " << w << ": the first step never ran first";
                EXPECT_TRUE(ledBy.count({w, true})) << "way " << w << ": the second step never ran first";
            }
        }
    }
    // The six reports over the default three repetitions: six rounds, the first two in full.
    const std::vector<std::vector<WayStep>> six = twoStepOrders(6, 3);
    ASSERT_EQ(six.size(), 6u);
    EXPECT_EQ(six[0].front(), (WayStep{0, false}));
    EXPECT_EQ(six[0].back(), (WayStep{5, true}));
    EXPECT_EQ(six[1].front(), (WayStep{5, true}));
    EXPECT_EQ(six[1].back(), (WayStep{0, false}));
}

} // namespace
} // namespace counsel::bench
