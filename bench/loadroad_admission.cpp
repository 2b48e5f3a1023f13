#include "loadroad_admission.h"

#include "admission/admissionstore.h"

namespace counsel::load {

namespace {

// Per hundred visits to a candidate whose order is already issued, how many print it again.
constexpr int kReprintPercent = 10;

} // namespace

Step issueAdmissionOrder(Terminal& t, int candidate, qint64 operation)
{
    const LoadRound& round = t.round();
    CandidateKey key = round.candidates[size_t(candidate)];
    AdmissionLetterStore letters(t.db());
    // A counter whose candidate has no paid seat yet serves the first pending order of the
    // centre, as an operator presses the list's first row: counters meet on it.
    const RoundListFilter filter{round.counType, round.place, round.subCode, QStringLiteral("00000"),
                                 QStringLiteral("99999")};
    // A counter whose link dropped reads the letter again, as every other road's look-up does.
    std::vector<LetterRecord> records = runWithRetry(t.db(), [&] {
        const std::vector<LetterRecord> found = letters.letterRecords(key.appNo, key.testId, round.counType);
        for (const LetterRecord& record : found)
            letters.instrumentSummary(key.appNo, key.testId, record.record);
        return found;
    });
    if (records.empty()) {
        const std::vector<ListedCandidate> first =
            AdmissionListStore(t.db()).orderBlock(filter, OrderStatus::Pending, BlockSide::After, std::nullopt, 1);
        if (first.empty())
            return Step::Skipped;
        key.appNo = first.front().appNo;
        key.testId = first.front().testId;
        records = runWithRetry(t.db(), [&] { return letters.letterRecords(key.appNo, key.testId, round.counType); });
        if (records.empty())
            return Step::Skipped;
    }
    const LetterRecord& record = records.front();
    if (record.issued && t.percent() >= kReprintPercent)
        return Step::Skipped;
    // The issue is filed as a first issue or a reprint by what the letter showed: two counters
    // that both saw no mark may not both record a first issue.
    t.filing(AdmissionFiled{record.appNo, record.testId, record.record.toLongLong(), operation, Certainty::Committed,
                            !record.issued});
    const IssueOutcome outcome = letters.markIssued(record, round.counType, t.stamp().user, t.stamp().terminal);
    if (outcome != IssueOutcome::Issued) {
        t.dropFiling();
        return Step::Refused;
    }
    t.committed();
    return Step::Done;
}

} // namespace counsel::load
