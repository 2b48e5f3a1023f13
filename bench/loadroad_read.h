#pragma once

#include "loadroads.h"

namespace counsel::load {

// The read road: an operator at the details viewer looks the candidate up, and now and then an
// administrator runs the candidate list over the ranks around him, as the counters work on.
// It skips when the run has no reads.
Step readDetailsAndReport(Terminal& terminal, int candidate, qint64 operation);

// The share of operations that read, in percent: LOAD_READS (0 to 50), kDefaultReadSharePercent
// when it is not set, so that every run (the tests' runs too) reads beside the counters' writes
// and its checks hold with the reads in; LOAD_READS=0 leaves them out, for write figures
// comparable with runs before the road.
constexpr int kDefaultReadSharePercent = 5;
int readSharePercent();

} // namespace counsel::load
