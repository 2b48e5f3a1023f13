#pragma once

#include <QString>
#include <QVariantList>

namespace counsel {

// Who may be served next at a seat counter, written once: the rank-order queue waits on, the
// pending-allotment list shows and the seat allotment look-up lets through exactly the
// candidates this condition holds for. A candidate the queue waited on while every counter
// refused him would hold every terminal of every centre for good; one the queue stepped over
// while the list showed him would be called to a counter that could never serve him.
namespace waitingforseat {

// The ranks a candidate may be served with: the pending-allotment list's window, which spans
// every real rank. A rank outside it (none, negative, or beyond six digits) is a fault in the
// loaded data, and its candidate waits for an administrator instead.
inline constexpr int kLowestRank = 0;
inline constexpr int kHighestRank = 999999;

enum class Held { Excluded, Included };
// A hall board that calls every registered candidate also shows those still to be verified
// (their status reads "Verification Pending"): they join the queue as they stand once verified.
enum class Verification { Required, Pending };

// The condition, over a candidate `s` (student) and his counselling record `a` (seatallot)
// joined by key, that he waits for a seat in the round: candidate of the programme, registered
// and verified, without a college (a seat of another round included), not suspended, not held
// (unless `held` includes them, as the administrators' list and the attendance list show them),
// with a KESTO Id., a rank in the window and a category the master holds; record of the
// counselling type and programme, registered and verified (verification left open with
// Verification::Pending), neither allotted, paid nor cancelled. No leading "and"; params() are
// bound in its place, whatever the modes.
QString condition(Held held = Held::Excluded, Verification verification = Verification::Required);
QVariantList params(const QString& subCode, const QString& counType);

// Whether a rank, as read, lies in the window.
bool rankInWindow(const QString& rank);

} // namespace waitingforseat

} // namespace counsel
