/*
 * Shares waiting candidates' ranks among five counters by their remainder on division by five,
 * then fills the counter seating board's grid from them. readCounterRanks reads larger and larger
 * blocks from the store and passes each one to counterRanks, which builds the counters again from
 * nothing. counterLayout turns optional settings into the grid's size, and counterGridTexts writes
 * the ranks into that grid.
 */
#include "common/counterranks.h"

#include <algorithm>

namespace counsel {

namespace {

constexpr int kShownPerCounter = 5;
// The centre's waiting candidates are read in rank order, a larger block each time, until every
// counter has its five or the centre has no more; the last block is the most a board reads.
constexpr std::array<int, 4> kBlocks{100, 400, 1600, 6400};

bool full(const CounterRanks& counters)
{
    return std::all_of(counters.ranks.begin(), counters.ranks.end(),
                       [](const QStringList& ranks) { return ranks.size() >= kShownPerCounter; });
}

} // namespace

CounterRanks counterRanks(const std::vector<WaitingCandidate>& waiting)
{
    CounterRanks result;
    qlonglong best = 99999;
    for (const WaitingCandidate& c : waiting) {
        bool ok = false;
        const qlonglong rank = c.rank.trimmed().toLongLong(&ok);
        if (!ok)
            continue;
        // Rank 12 leaves 2 and goes to counter 2 (index 1); rank 15 leaves 0 and goes to counter 5
        // (index 4).
        const int counter = int(rank % 5 == 0 ? 5 : rank % 5);
        QStringList& ranks = result.ranks[size_t(counter - 1)];
        // Input order is kept: a counter shows the first five ranks that reach it, and later ones
        // are dropped.
        if (ranks.size() < kShownPerCounter)
            ranks << QString::number(rank);
    }
    for (int k = 0; k < 5; ++k) {
        for (const QString& rank : result.ranks[size_t(k)]) {
            // The <= gives ties to the later counter; if no rank is 99999 or below, marked stays
            // 0.
            if (rank.toLongLong() <= best) {
                best = rank.toLongLong();
                result.marked = k;
            }
        }
    }
    return result;
}

CounterRanks readCounterRanks(BoardStore& store, const QString& subCode, const QString& counType,
                              const QString& place)
{
    CounterRanks counters;
    for (const int block : kBlocks) {
        const auto waiting = store.waiting({subCode, counType, false, place}, block);
        counters = counterRanks(waiting);
        // A block shorter than asked means the centre has no more; each pass rereads from the
        // start and replaces the result.
        if (int(waiting.size()) < block || full(counters))
            break;
    }
    return counters;
}

CounterLayout counterLayout(const std::optional<CounterSettings>& settings)
{
    CounterLayout layout;
    // With no settings, the defaults stay: an empty header, five rows and five counters.
    if (settings) {
        layout.header = settings->header;
        layout.rows = std::max(kCounterMinimumRows, settings->rows);
        layout.counters = std::max(kCounterMinimumCounters, settings->counters);
    }
    return layout;
}

std::vector<QStringList> counterGridTexts(const CounterRanks& counters, const CounterLayout& layout)
{
    std::vector<QStringList> grid(size_t(layout.rows + 2));
    for (QStringList& row : grid) {
        for (int c = 0; c < layout.counters; ++c)
            row << QString();
    }
    for (int c = 0; c < layout.counters; ++c)
        grid[0][c] = QStringLiteral("Counter %1").arg(c + 1);
    for (int k = 1; k <= 5; ++k) {
        // k=5 gives "Rank ends with 5 & 0", since (5+5)%10 is 0; ranks past layout.rows are not
        // shown.
        grid[1][k - 1] = QStringLiteral("Rank ends with %1 & %2").arg(k).arg((k + 5) % 10);
        const QStringList& ranks = counters.ranks[size_t(k - 1)];
        for (int r = 0; r < ranks.size() && r < layout.rows; ++r)
            grid[size_t(r + 2)][k - 1] = ranks[r];
    }
    return grid;
}

} // namespace counsel
