#include "loadroads.h"

#include <array>

namespace counsel::load {

namespace {

const QString kAdministrator = QStringLiteral("ADMIN");
const QString kCounter = QStringLiteral("COUNTER");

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
    const auto found = t.registration().lookUp(key.appNo, key.testId, round.subCode, round.window);
    if (!found)
        return Step::Refused;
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
    const auto found = t.registration().lookUp(key.appNo, key.testId, round.subCode, round.window);
    if (!found || !isSet(found->registered) || isSet(found->verified))
        return Step::Skipped;
    RegistrationCancel request{found->appNo, found->testId, round.subCode, round.counType, t.stamp(), kAdministrator};
    return t.registration().cancelRegistration(request) == CancelOutcome::Cancelled ? Step::Done : Step::Refused;
}

constexpr std::array kRoads = {
    Road{"cancel registration", 4, &cancelRegistration},
    Road{"register", 0, &registerCandidate},
    Road{"verify", 0, &verifyCandidate},
};

} // namespace

Terminal::Terminal(int index, const LoadRound& round, const ConnectionSettings& settings)
    : m_index(index)
    , m_round(round)
    , m_registration(m_db)
    , m_verification(m_db)
    , m_stamp{QStringLiteral("LOAD%1").arg(index, 2, 10, QLatin1Char('0')),
              QStringLiteral("LOAD COUNTER %1").arg(index, 2, 10, QLatin1Char('0')), round.place}
    , m_random(std::mt19937::result_type(7919 * (index + 1)))
{
    m_db.open(settings);
}

void Terminal::committed(qulonglong queueNumber)
{
    keep(Certainty::Committed, queueNumber);
}

void Terminal::commitUnanswered()
{
    keep(Certainty::Unknown, 0);
}

void Terminal::keep(Certainty certainty, qulonglong queueNumber)
{
    if (!m_pending)
        return;
    if (auto* r = std::get_if<RegistrationFiled>(&*m_pending)) {
        r->certainty = certainty;
        r->queueNumber = queueNumber;
        m_registrations.push_back(std::move(*r));
    } else if (auto* v = std::get_if<VerificationFiled>(&*m_pending)) {
        v->certainty = certainty;
        m_verifications.push_back(std::move(*v));
    }
    m_pending.reset();
}

std::span<const Road> roads()
{
    return kRoads;
}

} // namespace counsel::load
