#pragma once

#include <cstddef>
#include <vector>

namespace counsel::bench {

// The orders in which a benchmark runs its ways round after round, so that none is measured
// always on what the same other way left behind (a warm cache, a file just written): each way
// runs first in some round and last in some round, and each order is followed by its reverse, so
// no way always runs after another. At least `atLeast` rounds, and as many as that takes
// (2 x ways/2 rounded up); every order holds each way once.
std::vector<std::vector<size_t>> wayOrders(size_t ways, int atLeast);

// One step of a way that is measured in two steps (a report, then its statement alone): `second`
// tells which.
struct WayStep {
    size_t way = 0;
    bool second = false;
    bool operator==(const WayStep&) const = default;
};

// The rounds of wayOrders for ways measured in two steps each: a way's two steps run together in
// its turn, the first before the second in one round and after it in the next, so that neither
// always runs on the cache the other warmed.
std::vector<std::vector<WayStep>> twoStepOrders(size_t ways, int atLeast);

} // namespace counsel::bench
