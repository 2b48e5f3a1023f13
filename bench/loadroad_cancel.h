#pragma once

#include "loadroads.h"

namespace counsel::load {

// An administrator at the cancellation form: mostly a seated candidate of the hall gives his
// seat up (given back to the matrix, now and then kept for the session end), else the counter's
// own candidate, verified and without a seat, surrenders. The reason typed names the operation
// and what became of the seat, so that the check can trace every cancelled record.
Step cancelSeat(Terminal& terminal, int candidate, qint64 operation);

} // namespace counsel::load
