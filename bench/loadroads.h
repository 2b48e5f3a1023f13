#pragma once

#include "loadinvariants.h"

#include "allotment/allotmentstore.h"
#include "allotment/rankqueue.h"
#include "common/db.h"
#include "fees/feestore.h"
#include "registration/registrationstore.h"
#include "verification/verificationstore.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <semaphore>
#include <span>
#include <variant>
#include <vector>

namespace counsel::load {

// The candidates seated during the run whose fee no counter has taken yet, newest last, shared by
// every counter: the fee road takes one of the newest when its own candidate has no seat, so that
// several counters meet on one fee.
class SeatedList {
public:
    void add(const CandidateKey& key);
    // Once his fee is received he is no longer offered.
    void remove(const QString& appNo, const QString& testId);
    // One of the `span` newest, or none yet.
    std::optional<CandidateKey> recent(size_t pick, size_t span);

private:
    std::mutex m_mutex;
    std::vector<CandidateKey> m_keys;
};

// The round every simulated terminal works in, read once before the terminals start.
struct LoadRound {
    QString database;
    // The university code of the control row: "049" numbers receipts per college and centre.
    QString univCode;
    QString subCode;
    QString counType;
    QString place;
    RankWindow window;
    Bank bank;    // for drafts and cheques
    Bank upiBank; // for UPI payments
    std::vector<CandidateKey> candidates;
    // The branch and shift holding the fewest seats still pending: a share of the counters
    // all aim at its last seats.
    QString scarceBranch;
    QString scarceShift;
    std::shared_ptr<SeatedList> seated = std::make_shared<SeatedList>();
    // The counters serving the queue's head at one time: a few race for each head, the others
    // wait their turn in the hall.
    static constexpr std::ptrdiff_t kHeadRacers = 4;
    std::shared_ptr<std::counting_semaphore<kHeadRacers>> headRacers =
        std::make_shared<std::counting_semaphore<kHeadRacers>>(kHeadRacers);
    // The draws of the head that found its racers' places taken for the whole patience: the head
    // is one candidate, served one at a time, and more counters ask it more often than that.
    std::shared_ptr<std::atomic<qint64>> headTurnsMissed = std::make_shared<std::atomic<qint64>>(0);
};

// What a road did with its candidate.
enum class Step {
    Skipped, // the candidate is not at this road's stage: the next road is tried
    Done,    // a write was committed
    Refused, // an expected refusal (another terminal got there first, already registered, ...)
    Invalid, // the store refused the entry's values; the roads send only valid ones, so a fault
};

// What a road's committed write leaves: the run counts its commits by this, and a run in which
// a kind falls below its floor covered too little of it.
enum class Writes { Registration, Verification, Allotment, Fee, Cancel, Admission, Read };

// One simulated counter: its own connection and stores, and what it filed. A road writes
// through the project's stores exactly as the stage's form would after a look-up.
class Terminal {
public:
    Terminal(int index, const LoadRound& round, const ConnectionSettings& settings);

    int index() const { return m_index; }
    Db& db() { return m_db; }
    RegistrationStore& registration() { return m_registration; }
    VerificationStore& verification() { return m_verification; }
    AllotmentStore& allotment() { return m_allotment; }
    RankQueue& queue() { return m_queue; }
    FeeStore& fees() { return m_fees; }
    const LoadRound& round() const { return m_round; }
    const Stamp& stamp() const { return m_stamp; }
    std::mt19937& random() { return m_random; }
    int percent() { return int(m_random() % 100); }

    // A road announces the write it is about to send, then says it was committed; a write
    // whose COMMIT lost its connection stays on file as uncertain, any other failure drops it.
    // Now and then the write's COMMIT answer is cut on purpose (the server keeps the commit):
    // what the store then reports is put on file with it, to be held against the database.
    void filing(RegistrationFiled filed);
    void filing(VerificationFiled filed);
    void filing(AllotmentFiled filed);
    void filing(FeeFiled filed);
    void filing(AdmissionFiled filed);
    void filing(CancelFiled filed);
    // For an allotment the number is the allotment number.
    void committed(qulonglong queueNumber = 0);
    void committedReceipt(const QString& receiptNo);
    void commitUnanswered();
    // A later connect looked up a write this counter filed as unknown (the connection's pending
    // write): it is filed again as committed, under the number it issued, or as not committed,
    // and then held against the rows like any other. False when no filing is that write's.
    bool settled(const SettledWrite& write);
    // After the look-ups of a connect: the writes still pending are those already matched.
    void pendingLookedUp() { m_pendingMatched = m_db.pendingWrites(); }
    // The store gave up reaching the server again ("Check for Network Connection!!").
    void retryGaveUp();
    void dropFiling();

    std::vector<RegistrationFiled>& registrations() { return m_registrations; }
    std::vector<VerificationFiled>& verifications() { return m_verifications; }
    std::vector<AllotmentFiled>& allotments() { return m_allotments; }
    std::vector<FeeFiled>& feesFiled() { return m_feesFiled; }
    std::vector<AdmissionFiled>& admissions() { return m_admissions; }
    std::vector<CancelFiled>& cancellations() { return m_cancellations; }
    std::vector<LostAnswerFiled>& lostAnswers() { return m_lostAnswers; }

    // Per thousand writes, those whose COMMIT answer is cut.
    static constexpr int kLostAnswerPerMille = 30;
    // A terminal that measures (the write-path floor) cuts no answer: each cut would reconnect.
    void setCuttingAnswers(bool cutting) { m_cuttingAnswers = cutting; }

private:
    void keep(Certainty certainty, qulonglong queueNumber, const QString& receiptNo = {});
    // Now and then, sets the write about to be sent to lose its COMMIT answer.
    void mayLoseAnswer(LostAnswerFiled lost);
    // Puts on file what the store reported of a write whose answer was cut, if it was.
    void settleLostAnswer(bool reportedKept);

    int m_index;
    const LoadRound& m_round;
    Db m_db;
    RegistrationStore m_registration;
    VerificationStore m_verification;
    AllotmentStore m_allotment;
    RankQueue m_queue;
    FeeStore m_fees;
    Stamp m_stamp;
    std::mt19937 m_random;
    std::optional<std::variant<RegistrationFiled, VerificationFiled, AllotmentFiled, FeeFiled, AdmissionFiled, CancelFiled>> m_pending;
    std::vector<RegistrationFiled> m_registrations;
    std::vector<VerificationFiled> m_verifications;
    std::vector<AllotmentFiled> m_allotments;
    std::vector<FeeFiled> m_feesFiled;
    std::vector<AdmissionFiled> m_admissions;
    std::vector<CancelFiled> m_cancellations;
    bool m_cuttingAnswers = true;
    std::optional<LostAnswerFiled> m_losing;
    // The filings kept as unknown whose write the connection holds pending, by the pending
    // write's name; settled() finds them there.
    struct UnsettledFiling {
        QString what;
        Writes writes;
        size_t index;
    };
    std::vector<UnsettledFiling> m_unsettled;
    // Pending writes of the connection already matched with a filing.
    int m_pendingMatched = 0;
    std::vector<LostAnswerFiled> m_lostAnswers;
};


// A road takes one candidate one step along a stage, as an operator at a counter would.
struct Road {
    const char* name;
    // Per hundred operations, the share in which this road is chosen on purpose before the
    // stage roads; 0 for a stage road, tried in table order until one does not skip.
    int sharePercent;
    Step (*run)(Terminal& terminal, int candidate, qint64 operation);
    Writes writes;
    // A run in which this road committed nothing proves nothing about it.
    bool mustCommit = true;
};

// Every road the load program drives. A later stage adds its road here.
std::span<const Road> roads();

// Per hundred operations, at least how many must end in a committed write of a kind: a run
// that does less of it says little about it. For allotments, per hundred of the operations that
// drew an allotment road on purpose (see Writes::Allotment's floor in kFloors).
struct Floor {
    Writes writes;
    const char* name;
    int percent;
};
std::span<const Floor> floors();

// A counter whose operator stops in the middle of a real store's write: its terminal freezes
// right after one named statement, with every row the write locked up to there still held, and
// sends nothing more until the server has ended its session (the load program blocks the
// counter's thread in its connection's statement observer). Each stop has its road and its
// statement: the control row's read of an allotment and of a fee, the seat a cancellation gives
// back, the mark of an admission order, the candidate's lock of a verification.
enum class FreezeAt { Allotment, Fee, Cancellation, Admission, Verification };
const char* freezeName(FreezeAt at);
// The kind of road whose write the stop is in.
Writes freezeRoad(FreezeAt at);
// The statement after which the counter stops, named as the database layer names it.
QString freezePoint(FreezeAt at);

} // namespace counsel::load
