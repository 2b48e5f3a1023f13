#include "loadroad_cancel.h"

#include "cancellation/cancelstore.h"

namespace counsel::load {

namespace {

// Per hundred cancellations, those that keep the seat out of the matrix for the session end.
constexpr int kKeepSeatPercent = 30;
// Per hundred visits, those that take one of the newest seated candidates first; counters
// collecting his fee or issuing his order may meet the administrator on him.
constexpr int kSeatedFirstPercent = 60;
constexpr size_t kSeatedNewest = 6;

// The numbers the found record holds, read by its key before it is cancelled: the check makes
// sure they stay on it and are never issued again.
constexpr auto kRecordNumbers = "select fallotno, frecno from seatallot where fregcode = ?";

const QString kAdministrator = QStringLiteral("ADMIN");

} // namespace

Step cancelSeat(Terminal& t, int candidate, qint64 operation)
{
    const LoadRound& round = t.round();
    CancelStore store(t.db());
    const CancelRound cancelRound{round.counType, round.subCode, round.place};
    std::optional<CandidateKey> seated;
    if (t.percent() < kSeatedFirstPercent)
        seated = round.seated->recent(t.random()(), kSeatedNewest);
    CancelLookUp found;
    if (seated)
        found = store.lookUp(seated->appNo, seated->testId, cancelRound);
    if (found.outcome != CancelLookUpOutcome::Found) {
        const CandidateKey& own = round.candidates[size_t(candidate)];
        found = store.lookUp(own.appNo, own.testId, cancelRound);
    }
    if (found.outcome != CancelLookUpOutcome::Found)
        return Step::Skipped;
    const CancelCandidate& c = found.candidate;

    const DbRow numbers = runWithRetry(t.db(), [&] { return t.db().queryOne(QLatin1String(kRecordNumbers), {c.regCode}); });
    const bool keep = c.seat && t.percent() < kKeepSeatPercent;
    const CancelEntry entry{c, cancelReason(operation, keep), keep, cancelRound, t.stamp().user, t.stamp().terminal,
                            kAdministrator};
    t.filing(CancelFiled{c.appNo, c.testId, c.regCode, operation, Certainty::Committed, c.seat.has_value(), keep, entry.reason,
                         numbers.value(QStringLiteral("fallotno")).toLongLong(), numbers.value(QStringLiteral("frecno")).trimmed()});
    SeatCancelOutcome outcome = SeatCancelOutcome::Changed;
    try {
        outcome = store.cancel(entry);
    } catch (const DbError& error) {
        // Only a lost answer to the commit leaves the store's hands as a lost connection (it
        // checks the record itself and failed to reach the server again): the server may have
        // kept the cancellation.
        if (error.isConnectionLost())
            t.commitUnanswered();
        throw;
    }
    switch (outcome) {
    case SeatCancelOutcome::Cancelled:
    case SeatCancelOutcome::Surrendered:
        t.committed();
        round.seated->remove(c.appNo, c.testId);
        return Step::Done;
    case SeatCancelOutcome::NotPermitted:
    case SeatCancelOutcome::SeatNotInMatrix:
        // The administrator is one and the seat came from the matrix: a fault.
        t.dropFiling();
        return Step::Invalid;
    default:
        t.dropFiling();
        return Step::Refused; // changed at another terminal meanwhile, or not kept
    }
}

} // namespace counsel::load
