#pragma once

#include "loadroads.h"

namespace counsel::load {

// The admission order of a paid candidate of the round, as the admission order list issues it:
// the letter's record and instruments read, the page taken as printed, the order recorded as
// issued on that record. Now and then an issued order is printed again, which replaces its
// stamp; two counters meeting on a first letter record it once.
Step issueAdmissionOrder(Terminal& terminal, int candidate, qint64 operation);

} // namespace counsel::load
