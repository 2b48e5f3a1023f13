#include "loadroads.h"
#include "loadroad_admission.h"
#include "loadroad_cancel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "loadroad_read.h"

namespace counsel::load {

namespace {

const QString kAdministrator = QStringLiteral("ADMIN");
const QString kCounter = QStringLiteral("COUNTER");
const QString kGeneralMerit = QStringLiteral("GM");
const QString kFirstShift = QStringLiteral("1st Shift");

// The counter asks the queue again this many times, a moment apart, before it gives up
// waiting for its own candidate and serves the one at the head.
constexpr int kQueuePolls = 3;
constexpr auto kQueuePause = std::chrono::milliseconds(2);
// Per hundred counters that gave up waiting, those that go and serve the head themselves: enough
// that several meet on the same candidate and seat, not all of them at once.
constexpr int kServeHeadPercent = 20;
// Per hundred seat choices, those aimed at the last seats of the scarce branch.
constexpr int kScarcePercent = 30;
// Per hundred fees, those paid to the rupee and those short with a UPI payment to follow; the
// rest pay over the fee.
constexpr int kFeeExactPercent = 60;
constexpr int kFeeUpiShortPercent = 20;
constexpr qint64 kFeeOverpaid = 1000;
constexpr qint64 kFeeUpiShort = 500;
// Per hundred operations, those that collect a fee; when the counter's own candidate has no seat
// it takes one of the newest seated candidates, shared by every counter.
constexpr int kFeeSharePercent = 15;
constexpr size_t kFeeNewest = 3;
// A fee counter told that his candidate's fee was received elsewhere takes the next one waiting
// to pay, a few times before the operation ends.
constexpr int kFeeTries = 4;
// Per hundred operations, those in which a free counter serves the candidate at the head of the
// queue. Seat selection runs in rank order over every centre, so every allotment is the head's:
// the counters that serve at once race for him, one wins and the others go on with the next in
// line, for a while before they give up.
constexpr int kServeHeadSharePercent = 25;
constexpr auto kServeHeadPatience = std::chrono::seconds(5);
constexpr auto kServeHeadPause = std::chrono::milliseconds(1);

// The statements after which a counter stops inside a store's write, as the stores write them
// (only their first words count: the database layer names a statement by them).
constexpr auto kAllotmentNumbersRead = "Select ifnull(fallotno,0) as fallotno from control for update";
constexpr auto kReceiptNumbersRead = "Select ifnull(frecno,0) as frecno from control for update";
constexpr auto kSeatGivenBack = "update seatmatrix set fpendseats = fpendseats + 1, fallotseats = fallotseats - 1";
constexpr auto kOrderMarked = "update seatallot set fadmorddate = now(),fadmorduser = ?,fadmordterm = ?";
constexpr auto kVerificationLock = "select app_no from student where app_no = ? and fexamregno = ? for update";

bool isSet(const QString& flag)
{
    return flag.trimmed() == QLatin1String("T");
}

QDate storedDate(const QString& text)
{
    return QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
}

// One to three instruments of every kind, each numbered by the operation that files it.
std::vector<Instrument> instrumentsFor(Terminal& t, qint64 operation)
{
    static constexpr std::array kTypes = {"D", "Q", "U"};
    const int count = 1 + int(t.random()() % 3);
    std::vector<Instrument> list;
    for (int i = 0; i < count; ++i) {
        Instrument instrument;
        instrument.type = QLatin1String(kTypes[size_t(i)]);
        const Bank& bank = instrument.type == QLatin1String("U") ? t.round().upiBank : t.round().bank;
        instrument.number = instrumentNumber(operation, i);
        instrument.date = QDate::currentDate();
        instrument.bank = bank.code + QStringLiteral(" - ") + bank.name;
        instrument.bankCode = bank.code;
        instrument.amount = 1000 * (1 + qint64(t.random()() % 50));
        list.push_back(instrument);
    }
    return list;
}

Step registerCandidate(Terminal& t, int candidate, qint64 operation)
{
    const LoadRound& round = t.round();
    const CandidateKey& key = round.candidates[size_t(candidate)];
    const RegistrationLookUp looked = t.registration().lookUp(key.appNo, key.testId, round.subCode, round.window);
    if (looked.outcome != RegistrationLookUpOutcome::Found)
        return Step::Refused;
    const CandidateView* found = &looked.candidate;
    if (isSet(found->registered) || isSet(found->verified) || !found->collegeCode.trimmed().isEmpty())
        return Step::Skipped;
    if (isSet(found->suspended))
        return Step::Refused;

    Registration e;
    e.appNo = found->appNo;
    e.testId = found->testId;
    e.rank = found->rank;
    e.programme = found->programme;
    e.window = round.window;
    e.subCode = round.subCode;
    e.counType = round.counType;
    e.stamp = t.stamp();
    e.name = found->name;
    e.dob = storedDate(found->dob);
    e.gender = found->gender;
    e.categoryCode = found->categoryCode;
    e.fatherName = found->fatherName;
    e.motherName = found->motherName;
    e.fatherEmail = found->fatherEmail;
    e.studentEmail = found->studentEmail;
    e.fatherMobile = found->fatherMobile;
    e.studentMobile = found->studentMobile;
    e.instruments = instrumentsFor(t, operation);

    RegistrationFiled filed{candidate, operation, Certainty::Committed, 0, {}};
    for (const Instrument& i : e.instruments)
        filed.instruments.push_back({i.type, i.number, i.amount});
    t.filing(std::move(filed));
    const RegisterResult result = t.registration().registerCandidate(e);
    switch (result.outcome) {
    case RegisterOutcome::Registered:
        break;
    case RegisterOutcome::ValueTooLong:
    case RegisterOutcome::UnknownBank:
    case RegisterOutcome::InvalidInstrument:
    case RegisterOutcome::MissingDocumentsSaved:
        t.dropFiling();
        return Step::Invalid;
    default:
        t.dropFiling();
        return Step::Refused;
    }
    t.committed(result.queueNumber);
    return Step::Done;
}

Step verifyCandidate(Terminal& t, int candidate, qint64 operation)
{
    const LoadRound& round = t.round();
    const CandidateKey& key = round.candidates[size_t(candidate)];
    const VerifyRound verifyRound{round.counType, round.subCode, round.place};
    const VerifyLookUp found = t.verification().lookUp(key.appNo, key.testId, verifyRound);
    switch (found.outcome) {
    case VerifyLookUpOutcome::NotFound:
    case VerifyLookUpOutcome::OtherCentre:
    case VerifyLookUpOutcome::NoRank:
    case VerifyLookUpOutcome::CategoryMissing:
    case VerifyLookUpOutcome::NotRegistered:
        return Step::Skipped;
    case VerifyLookUpOutcome::Suspended:
        return Step::Refused;
    case VerifyLookUpOutcome::Found:
        break;
    }
    const VerifyCandidate& c = found.candidate;
    if (isSet(c.verified))
        return Step::Skipped;

    Verification e;
    e.appNo = c.appNo;
    e.testId = c.testId;
    e.version = c.version;
    e.round = verifyRound;
    e.user = t.stamp().user;
    e.terminal = t.stamp().terminal;
    e.userSection = kCounter;
    e.name = c.name;
    e.gender = c.gender;
    e.fatherName = c.fatherName;
    e.motherName = c.motherName;
    e.dob = storedDate(c.dob);
    e.categoryCode = c.categoryCode;
    e.scholarship = c.scholarship == QLatin1String("Yes");
    e.staffCategory = c.staffCategory == QLatin1String("Yes");
    e.fatherEmail = c.fatherEmail;
    e.studentEmail = c.studentEmail;
    e.fatherMobile = c.fatherMobile;
    e.studentMobile = c.studentMobile;
    for (double& mark : e.secured)
        mark = 40 + double(t.random()() % 61);
    e.total = e.secured[0] + e.secured[1] + e.secured[2];
    e.percentage = e.total / 3;
    // The candidate row names the verification that wrote it last.
    e.jeePercentile = verificationMark(operation);
    e.verified = t.percent() < 85;

    VerificationFiled filed{candidate, operation, Certainty::Committed, e.verified, {}};
    for (const VerifyDocument& d : found.documents) {
        const QString status = t.percent() < 80 ? QStringLiteral("Y") : QStringLiteral("N");
        e.documents.push_back({d.code, status, documentRemark(operation)});
        filed.documents.push_back({d.code, status, documentRemark(operation)});
    }
    t.filing(std::move(filed));
    const VerifyResult result = t.verification().verify(e);
    if (result.outcome == VerifyOutcome::TooLong) {
        t.dropFiling();
        return Step::Invalid;
    }
    if (result.outcome != VerifyOutcome::Completed && result.outcome != VerifyOutcome::DocumentsUpdated) {
        t.dropFiling();
        return Step::Refused;
    }
    t.committed();
    return Step::Done;
}

// An administrator takes back a registration that has not been verified; the candidate can
// then be registered again under a new record.
Step cancelRegistration(Terminal& t, int candidate, qint64)
{
    const LoadRound& round = t.round();
    const CandidateKey& key = round.candidates[size_t(candidate)];
    const RegistrationLookUp looked = t.registration().lookUp(key.appNo, key.testId, round.subCode, round.window);
    const CandidateView* found = &looked.candidate;
    if (looked.outcome != RegistrationLookUpOutcome::Found || !isSet(found->registered) || isSet(found->verified))
        return Step::Skipped;
    RegistrationCancel request{found->appNo, found->testId, round.subCode, round.counType, t.stamp(), kAdministrator};
    return t.registration().cancelRegistration(request) == CancelOutcome::Cancelled ? Step::Done : Step::Refused;
}

struct SeatPick {
    QString branch;
    QString shift;
    QString college;
    QString category;
    QString reserve;
};

// The seats the candidate may take in one branch and shift, as the seat grid shows them.
std::vector<SeatPick> seatsShown(Terminal& t, const AllotCandidate& c, const QString& branch, const QString& shift)
{
    std::vector<SeatPick> picks;
    const auto colleges = t.allotment().seatColleges(c.programme, branch, shift, c.categoryCode,
                                                     c.scholarship == QLatin1String("Yes"));
    for (const SeatCollege& college : colleges) {
        for (const SeatCount& count : college.counts) {
            if (count.pending.toInt() <= 0 || count.heading.size() < 2)
                continue;
            picks.push_back({branch, shift, college.code, count.heading.chopped(1), count.heading.right(1)});
        }
    }
    return picks;
}

std::optional<SeatPick> pickSeat(Terminal& t, const AllotCandidate& c)
{
    const LoadRound& round = t.round();
    if (!round.scarceBranch.isEmpty() && t.percent() < kScarcePercent) {
        // Everyone aiming here takes the general-merit seat of the college with the fewest
        // left, so that they meet on the same last seats.
        std::optional<SeatPick> fewest;
        int fewestLeft = 0;
        const auto colleges = t.allotment().seatColleges(c.programme, round.scarceBranch, round.scarceShift,
                                                         c.categoryCode, false);
        for (const SeatCollege& college : colleges) {
            for (const SeatCount& count : college.counts) {
                const int left = count.pending.toInt();
                if (left <= 0 || count.heading != kGeneralMerit + QLatin1Char('G'))
                    continue;
                if (!fewest || left < fewestLeft) {
                    fewest = SeatPick{round.scarceBranch, round.scarceShift, college.code, kGeneralMerit, QStringLiteral("G")};
                    fewestLeft = left;
                }
            }
        }
        if (fewest)
            return fewest;
    }
    const std::vector<Branch> branches = t.allotment().branches(c.programme);
    if (branches.empty())
        return std::nullopt;
    // A few branches in turn, as an operator would when the first shows nothing left.
    for (int tries = 0; tries < 3; ++tries) {
        const Branch& branch = branches[t.random()() % branches.size()];
        const std::vector<SeatPick> picks = seatsShown(t, c, branch.code, kFirstShift);
        if (!picks.empty())
            return picks[t.random()() % picks.size()];
    }
    return std::nullopt;
}

Step allotTo(Terminal& t, const AllotCandidate& c, const AllotRound& allotRound, qint64 operation)
{
    const std::optional<SeatPick> pick = pickSeat(t, c);
    if (!pick)
        return Step::Refused;
    if (!t.allotment().chooseSeat(c.programme, pick->college, pick->branch, pick->category, pick->reserve, pick->shift))
        return Step::Refused; // another counter took the last one meanwhile
    Allotment e;
    e.appNo = c.appNo;
    e.testId = c.testId;
    e.programme = c.programme;
    e.candidateCategory = c.categoryCode;
    e.collegeCode = pick->college;
    e.branchCode = pick->branch;
    e.categoryCode = pick->category;
    e.reserve = pick->reserve;
    e.shift = pick->shift;
    e.round = allotRound;
    e.user = t.stamp().user;
    e.terminal = t.stamp().terminal;
    e.freshAllotmentConfirmed = true;
    t.filing(AllotmentFiled{c.appNo, c.testId, operation, Certainty::Committed, 0});
    const AllotResult result = t.allotment().allot(e);
    if (result.outcome != AllotOutcome::Allotted) {
        t.dropFiling();
        return result.outcome == AllotOutcome::FreshAllotmentToConfirm ? Step::Invalid : Step::Refused;
    }
    t.committed(result.allotNo.toULongLong());
    t.round().seated->add({c.appNo, c.testId, c.rank});
    return Step::Done;
}

// The operator waits with his verified candidate until the queue names him, then picks a seat
// and allots it. While another candidate stands at the head, that candidate's counter serves
// him: after a few looks some of the waiting counters do so themselves, so the queue never
// stalls on a head whose operator went away.
Step allotSeat(Terminal& t, int candidate, qint64 operation)
{
    const LoadRound& round = t.round();
    const CandidateKey& key = round.candidates[size_t(candidate)];
    const AllotRound own{round.counType, round.subCode, round.place};
    const AllotLookUp found = t.allotment().lookUp(key.appNo, key.testId, own);
    switch (found.outcome) {
    case AllotLookUpOutcome::Found:
        break;
    case AllotLookUpOutcome::Held:
    case AllotLookUpOutcome::Suspended:
        return Step::Refused;
    default:
        return Step::Skipped;
    }

    std::optional<QueueHead> head;
    for (int poll = 0; poll < kQueuePolls; ++poll) {
        if (poll > 0)
            std::this_thread::sleep_for(kQueuePause);
        head = t.queue().head(round.subCode, round.counType);
        if (!head)
            return Step::Refused; // he is no longer waiting: another counter seated him
        if (head->appNo == key.appNo && head->examRegNo == key.testId)
            return allotTo(t, found.candidate, own, operation);
    }
    if (t.percent() >= kServeHeadPercent)
        return Step::Refused; // told where the head is being served
    const AllotRound theirs{round.counType, round.subCode, head->regPlace};
    const AllotLookUp served = t.allotment().lookUp(head->appNo, head->examRegNo, theirs);
    if (served.outcome != AllotLookUpOutcome::Found)
        return Step::Refused;
    return allotTo(t, served.candidate, theirs, operation);
}

// A free counter serves whoever stands at the head of the queue, at the centre he registered at.
// A few counters of the round do so at one time and race for the head; when another one seats
// him first, or his seat goes meanwhile, the counter takes the next head, until it seats one or
// its patience runs out. The patience counts from the counter's place among the racers: a
// counter that waited for a place (the head is served one at a time, and thirty counters ask it
// more often than twelve) still has its whole patience at the head.
Step serveQueueHead(Terminal& t, int, qint64 operation)
{
    const LoadRound& round = t.round();
    if (!round.headRacers->try_acquire_for(kServeHeadPatience)) {
        ++*round.headTurnsMissed;
        return Step::Refused; // the head's turn never came
    }
    const auto deadline = std::chrono::steady_clock::now() + kServeHeadPatience;
    struct Leave {
        std::counting_semaphore<LoadRound::kHeadRacers>& racers;
        ~Leave() { racers.release(); }
    } leave{*round.headRacers};
    for (;;) {
        const std::optional<QueueHead> head = t.queue().head(round.subCode, round.counType);
        if (!head)
            return Step::Skipped; // nobody waits
        const AllotRound theirs{round.counType, round.subCode, head->regPlace};
        const AllotLookUp served = t.allotment().lookUp(head->appNo, head->examRegNo, theirs);
        if (served.outcome == AllotLookUpOutcome::Found) {
            const Step step = allotTo(t, served.candidate, theirs, operation);
            if (step != Step::Refused)
                return step;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Step::Refused;
        std::this_thread::sleep_for(kServeHeadPause);
    }
}

// The operator looks the allotted candidate up in the fee form, which loads the instruments of
// his registration, adds the draft and the UPI payment he brings and submits. Mostly the fee is
// paid to the rupee; some pay over it (a refund is owed) and some fall short with a UPI payment
// that follows. A contested candidate reaches this road at four counters at once: one saves the
// fee, the others are told it was received.
Step collectFeeOnce(Terminal& t, int candidate, qint64 operation, bool ownCandidate)
{
    const LoadRound& round = t.round();
    FeeLookUp found;
    if (ownCandidate)
        found = t.fees().lookUp(round.candidates[size_t(candidate)].appNo, round.candidates[size_t(candidate)].testId,
                                round.subCode);
    if (found.outcome != FeeLookUpOutcome::Found || found.candidate.feeReceived) {
        const std::optional<CandidateKey> seated = round.seated->recent(t.random()(), kFeeNewest);
        if (!seated)
            return Step::Skipped;
        found = t.fees().lookUp(seated->appNo, seated->testId, round.subCode);
        if (found.outcome != FeeLookUpOutcome::Found || found.candidate.feeReceived) {
            round.seated->remove(seated->appNo, seated->testId);
            return found.outcome == FeeLookUpOutcome::Found ? Step::Refused : Step::Skipped; // received meanwhile
        }
    }
    const FeeCandidate& c = found.candidate;

    FeeEntry e{c.appNo, c.testId, c.instruments};
    qint64 loaded = 0;
    for (const Instrument& i : e.instruments)
        loaded += i.amount;
    const qint64 payable = qint64(std::llround(c.payable.toDouble()));
    const int kind = t.percent();
    qint64 owed = payable - loaded;
    if (kind >= kFeeExactPercent + kFeeUpiShortPercent || owed <= 0)
        owed = std::max<qint64>(owed, 0) + kFeeOverpaid; // paid in advance: a refund is owed
    else if (kind >= kFeeExactPercent)
        owed = std::max<qint64>(owed - kFeeUpiShort, 1);
    const bool upiShort = kind >= kFeeExactPercent && kind < kFeeExactPercent + kFeeUpiShortPercent;
    // One instrument, or a draft and a UPI payment; a shortfall always comes with UPI.
    const bool two = owed > 1 && (upiShort || t.percent() < 50);
    std::vector<qint64> parts = two ? std::vector<qint64>{owed / 2, owed - owed / 2} : std::vector<qint64>{owed};
    for (size_t p = 0; p < parts.size(); ++p) {
        Instrument instrument;
        instrument.type = (upiShort && p + 1 == parts.size()) || p == 1 ? QStringLiteral("U") : QStringLiteral("D");
        const Bank& bank = instrument.type == QLatin1String("U") ? round.upiBank : round.bank;
        instrument.number = instrumentNumber(operation, int(p));
        instrument.date = QDate::currentDate();
        instrument.bank = bank.code + QStringLiteral(" - ") + bank.name;
        instrument.bankCode = bank.code;
        instrument.amount = parts[p];
        e.instruments.push_back(instrument);
    }

    FeeFiled filed{c.appNo, c.testId, operation, Certainty::Committed, {}, {}};
    for (const Instrument& i : e.instruments)
        filed.instruments.push_back({i.type.trimmed(), i.number.trimmed(), i.amount});
    t.filing(std::move(filed));
    const FeeRound feeRound{round.subCode, round.univCode, t.stamp().user, t.stamp().terminal, kCounter};
    const FeeResult result = t.fees().collectFee(e, feeRound);
    switch (result.outcome) {
    case FeeOutcome::Saved:
        t.committedReceipt(result.receiptNo);
        round.seated->remove(c.appNo, c.testId);
        return Step::Done;
    case FeeOutcome::AlreadyReceived:
        t.dropFiling();
        round.seated->remove(c.appNo, c.testId);
        return Step::Refused; // another counter saved it first
    case FeeOutcome::InvalidInstrument:
    case FeeOutcome::AmountMismatch:
    case FeeOutcome::NoStartNumber:
        t.dropFiling();
        return Step::Invalid;
    default:
        t.dropFiling();
        return Step::Refused; // received at another counter meanwhile
    }
}

// The counter's own candidate first; when his fee is taken already (or he has no seat), the
// newest seated candidates waiting to pay, a few of them in turn.
Step collectFee(Terminal& t, int candidate, qint64 operation)
{
    Step step = Step::Skipped;
    for (int attempt = 0; attempt < kFeeTries; ++attempt) {
        step = collectFeeOnce(t, candidate, operation, attempt == 0);
        if (step != Step::Refused)
            return step;
    }
    return step;
}

// Not constexpr: the read road's share comes from the run's settings.
const std::array kRoads = {
    Road{"cancel registration", 4, &cancelRegistration, Writes::Cancel, false},
    Road{"collect fee", kFeeSharePercent, &collectFee, Writes::Fee},
    Road{"serve queue head", kServeHeadSharePercent, &serveQueueHead, Writes::Allotment},
    Road{"register", 0, &registerCandidate, Writes::Registration},
    Road{"verify", 0, &verifyCandidate, Writes::Verification},
    // A counter's own candidate reaches the queue head only as fast as the machine lets the
    // others seat theirs: on a slow machine the served heads may carry every allotment of a small
    // run, and the allotments' floor still holds the run to its share of them.
    Road{"allot", 0, &allotSeat, Writes::Allotment, false},
    Road{"issue admission order", 5, &issueAdmissionOrder, Writes::Admission, false},
    Road{"read details and report", readSharePercent(), &readDetailsAndReport, Writes::Read, false},
    Road{"cancel seat or record surrender", 11, &cancelSeat, Writes::Cancel},
};

// Allotments are judged against the run's own draws of the served head (kServeHeadSharePercent
// of the operations, a number that itself varies from run to run: in 400 operations 100 on
// average, give or take 9), not against the share: a fair run once seated 79 where a fixed fifth
// of 400 asked 80. The margin: a fifth of the drawn heads may be refused (another counter seated
// him first, or the head's turn did not come within the counter's patience); the allotments of
// the stage road count besides and ask nothing.
constexpr std::array kFloors = {
    Floor{Writes::Allotment, "allotments", 80},
    Floor{Writes::Fee, "fees", 10},
};

} // namespace

Terminal::Terminal(int index, const LoadRound& round, const ConnectionSettings& settings)
    : m_index(index)
    , m_round(round)
    , m_registration(m_db)
    , m_verification(m_db)
    , m_allotment(m_db)
    , m_queue(m_db)
    , m_fees(m_db)
    , m_stamp{QStringLiteral("LOAD%1").arg(index, 2, 10, QLatin1Char('0')),
              QStringLiteral("LOAD COUNTER %1").arg(index, 2, 10, QLatin1Char('0')), round.place}
    , m_random(std::mt19937::result_type(7919 * (index + 1)))
{
    m_db.open(settings);
}

namespace {

LostAnswerFiled lostAnswerOf(LostAnswerWrite write, const QString& appNo, const QString& testId, qint64 operation)
{
    LostAnswerFiled lost;
    lost.write = write;
    lost.appNo = appNo;
    lost.testId = testId;
    lost.operation = operation;
    return lost;
}

} // namespace

void Terminal::filing(RegistrationFiled filed)
{
    const CandidateKey& key = m_round.candidates[size_t(filed.candidate)];
    mayLoseAnswer(lostAnswerOf(LostAnswerWrite::Registration, key.appNo, key.testId, filed.operation));
    m_pending = std::move(filed);
}

void Terminal::filing(VerificationFiled filed)
{
    const CandidateKey& key = m_round.candidates[size_t(filed.candidate)];
    LostAnswerFiled lost = lostAnswerOf(LostAnswerWrite::Verification, key.appNo, key.testId, filed.operation);
    lost.verified = filed.verified;
    mayLoseAnswer(std::move(lost));
    m_pending = std::move(filed);
}

void Terminal::filing(AllotmentFiled filed)
{
    mayLoseAnswer(lostAnswerOf(LostAnswerWrite::Allotment, filed.appNo, filed.testId, filed.operation));
    m_pending = std::move(filed);
}

void Terminal::filing(FeeFiled filed)
{
    mayLoseAnswer(lostAnswerOf(LostAnswerWrite::Fee, filed.appNo, filed.testId, filed.operation));
    m_pending = std::move(filed);
}

void Terminal::filing(AdmissionFiled filed)
{
    LostAnswerFiled lost = lostAnswerOf(LostAnswerWrite::Admission, filed.appNo, filed.testId, filed.operation);
    lost.record = filed.record;
    mayLoseAnswer(std::move(lost));
    m_pending = std::move(filed);
}

void Terminal::filing(CancelFiled filed)
{
    LostAnswerFiled lost = lostAnswerOf(LostAnswerWrite::Cancel, filed.appNo, filed.testId, filed.operation);
    lost.regCode = filed.regCode;
    lost.reason = filed.reason;
    mayLoseAnswer(std::move(lost));
    m_pending = std::move(filed);
}

void Terminal::mayLoseAnswer(LostAnswerFiled lost)
{
    m_losing.reset();
    m_db.loseNextCommitAnswer(false);
    if (!m_cuttingAnswers || int(m_random() % 1000) >= kLostAnswerPerMille)
        return;
    // The stamps a write leaves are to the second: one of this write is no older than this.
    lost.since = runWithRetry(m_db, [&] { return m_db.queryOne(QStringLiteral("select now() as t")).value(QStringLiteral("t")); });
    lost.user = m_stamp.user;
    lost.terminal = m_stamp.terminal;
    m_losing = std::move(lost);
    m_db.loseNextCommitAnswer();
}

void Terminal::settleLostAnswer(bool reportedKept)
{
    // A cut still set was never used: the write ended before its COMMIT.
    const bool cut = m_losing && !m_db.losingNextCommitAnswer();
    m_db.loseNextCommitAnswer(false);
    if (cut) {
        m_losing->reportedKept = reportedKept;
        m_lostAnswers.push_back(std::move(*m_losing));
    }
    m_losing.reset();
}

void Terminal::retryGaveUp()
{
    // After this write's COMMIT answer was cut the operator is told of the network, not whether
    // the server kept the write: its fate is unknown, as for a commit left unanswered. Before
    // the cut nothing of it was committed.
    if (m_losing && !m_db.losingNextCommitAnswer())
        keep(Certainty::Unknown, 0);
    else
        dropFiling();
}

void Terminal::dropFiling()
{
    settleLostAnswer(false);
    m_pending.reset();
}

void Terminal::committed(qulonglong queueNumber)
{
    keep(Certainty::Committed, queueNumber);
}

void Terminal::committedReceipt(const QString& receiptNo)
{
    keep(Certainty::Committed, 0, receiptNo);
}

void Terminal::commitUnanswered()
{
    keep(Certainty::Unknown, 0);
}

bool Terminal::settled(const SettledWrite& write)
{
    const auto found = std::find_if(m_unsettled.begin(), m_unsettled.end(),
                                    [&](const UnsettledFiling& u) { return u.what == write.what; });
    if (found == m_unsettled.end())
        return false;
    const Certainty certainty = write.saved ? Certainty::Committed : Certainty::NotCommitted;
    switch (found->writes) {
    case Writes::Registration: {
        RegistrationFiled& r = m_registrations[found->index];
        r.certainty = certainty;
        r.queueNumber = write.number.toULongLong();
        break;
    }
    case Writes::Allotment: {
        AllotmentFiled& a = m_allotments[found->index];
        a.certainty = certainty;
        a.allotNo = write.number.toLongLong();
        break;
    }
    case Writes::Fee: {
        FeeFiled& f = m_feesFiled[found->index];
        f.certainty = certainty;
        f.receiptNo = write.number;
        break;
    }
    default:
        break;
    }
    m_unsettled.erase(found);
    return true;
}

void Terminal::keep(Certainty certainty, qulonglong queueNumber, const QString& receiptNo)
{
    // A write left pending on the connection is filed as unknown until a connect looks it up.
    std::optional<QString> pendingName;
    if (certainty == Certainty::Unknown && m_db.pendingWrites() > m_pendingMatched) {
        pendingName = m_db.pendingWriteNames().constLast();
        m_pendingMatched = m_db.pendingWrites();
    }
    const auto unsettled = [&](Writes writes, size_t index) {
        if (pendingName)
            m_unsettled.push_back({*pendingName, writes, index});
    };
    if (certainty == Certainty::Committed) {
        settleLostAnswer(true);
    } else {
        // The store let the lost answer reach the operator: the error box counts it, there is
        // no report to hold against the database.
        m_losing.reset();
        m_db.loseNextCommitAnswer(false);
    }
    if (!m_pending)
        return;
    if (auto* r = std::get_if<RegistrationFiled>(&*m_pending)) {
        r->certainty = certainty;
        r->queueNumber = queueNumber;
        m_registrations.push_back(std::move(*r));
        unsettled(Writes::Registration, m_registrations.size() - 1);
    } else if (auto* v = std::get_if<VerificationFiled>(&*m_pending)) {
        v->certainty = certainty;
        m_verifications.push_back(std::move(*v));
    } else if (auto* a = std::get_if<AllotmentFiled>(&*m_pending)) {
        a->certainty = certainty;
        a->allotNo = qint64(queueNumber);
        m_allotments.push_back(std::move(*a));
        unsettled(Writes::Allotment, m_allotments.size() - 1);
    } else if (auto* f = std::get_if<FeeFiled>(&*m_pending)) {
        f->certainty = certainty;
        f->receiptNo = receiptNo;
        m_feesFiled.push_back(std::move(*f));
        unsettled(Writes::Fee, m_feesFiled.size() - 1);
    } else if (auto* d = std::get_if<AdmissionFiled>(&*m_pending)) {
        d->certainty = certainty;
        m_admissions.push_back(std::move(*d));
    } else if (auto* c = std::get_if<CancelFiled>(&*m_pending)) {
        c->certainty = certainty;
        m_cancellations.push_back(std::move(*c));
    }
    m_pending.reset();
}

void SeatedList::add(const CandidateKey& key)
{
    const std::lock_guard lock(m_mutex);
    m_keys.push_back(key);
}

void SeatedList::remove(const QString& appNo, const QString& testId)
{
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_keys, [&](const CandidateKey& k) { return k.appNo == appNo && k.testId == testId; });
}

std::optional<CandidateKey> SeatedList::recent(size_t pick, size_t span)
{
    const std::lock_guard lock(m_mutex);
    if (m_keys.empty())
        return std::nullopt;
    return m_keys[m_keys.size() - 1 - pick % std::min(span, m_keys.size())];
}

std::span<const Road> roads()
{
    return kRoads;
}

std::span<const Floor> floors()
{
    return kFloors;
}

const char* freezeName(FreezeAt at)
{
    switch (at) {
    case FreezeAt::Allotment:
        return "inside an allotment";
    case FreezeAt::Fee:
        return "inside a fee";
    case FreezeAt::Cancellation:
        return "inside a cancellation";
    case FreezeAt::Admission:
        return "inside an admission order";
    case FreezeAt::Verification:
        return "inside a verification";
    }
    return "";
}

Writes freezeRoad(FreezeAt at)
{
    switch (at) {
    case FreezeAt::Allotment:
        return Writes::Allotment;
    case FreezeAt::Fee:
        return Writes::Fee;
    case FreezeAt::Cancellation:
        return Writes::Cancel;
    case FreezeAt::Admission:
        return Writes::Admission;
    case FreezeAt::Verification:
        return Writes::Verification;
    }
    return Writes::Read;
}

QString freezePoint(FreezeAt at)
{
    switch (at) {
    case FreezeAt::Allotment:
        return statementName(QLatin1String(kAllotmentNumbersRead));
    case FreezeAt::Fee:
        return statementName(QLatin1String(kReceiptNumbersRead));
    case FreezeAt::Cancellation:
        return statementName(QLatin1String(kSeatGivenBack));
    case FreezeAt::Admission:
        return statementName(QLatin1String(kOrderMarked));
    case FreezeAt::Verification:
        return statementName(QLatin1String(kVerificationLock));
    }
    return {};
}

} // namespace counsel::load
