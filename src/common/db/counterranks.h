#pragma once

#include "common/boardstore.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace counsel {

// The counters' first five ranks: counter k (1 to 5) serves the ranks whose remainder by five
// is k, counter 5 those divisible by five.
struct CounterRanks {
    std::array<QStringList, 5> ranks;
    // The counter column holding the best rank shown; ties go to the later counter.
    int marked = 0;

    bool operator==(const CounterRanks&) const = default;
};
CounterRanks counterRanks(const std::vector<WaitingCandidate>& waiting);

// The counters' ranks of one centre's waiting candidates (verified or not) of the round, as the
// counter seating board shows them. Throws when a read fails.
CounterRanks readCounterRanks(BoardStore& store, const QString& subCode, const QString& counType,
                              const QString& place);

// What the counter seating board lays out: settings below five fall back to five, so that the
// board always has its five counters and five ranks each.
struct CounterLayout {
    QString header; // fmessage2
    int rows = 5;
    int counters = 5;

    bool operator==(const CounterLayout&) const = default;
};
inline constexpr int kCounterMinimumRows = 5;
inline constexpr int kCounterMinimumCounters = 5;
CounterLayout counterLayout(const std::optional<CounterSettings>& settings);

// The board's cells as its grid holds them: a row of "Counter N" headings, a row of the ranks'
// endings of the first five counters, then `rows` lines of ranks.
std::vector<QStringList> counterGridTexts(const CounterRanks& counters, const CounterLayout& layout);

} // namespace counsel
