#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace counsel {

class Db;

// The round the hall shows, from the control row.
struct HallRound {
    QString subCode;
    QString counType;
    QString counDesc;
    QString year;
};

// What a candidate may see of himself on the hall's web page.
struct CandidateStanding {
    QString testId;
    QString name;
    QString rank;
    QString categoryCode;
    bool registered = false;
    bool verified = false;
    bool seated = false;
    bool feePaid = false;
    bool letterIssued = false;
    bool cancelled = false;
    QString collegeName; // of his seat, when seated
    QString branchName;
    // Whether the queue still holds him (registered, not seated, not held or suspended).
    bool waiting = false;
    QString birthDate; // "yyyy-MM-dd", held only to check a pair against
};

// The statements of the hall's web service beyond the boards'. They only read, each by an
// index, and retry themselves as every store's reads do.
class HallStore {
public:
    explicit HallStore(Db& db) : m_db(db) {}

    // None when the control row is missing.
    std::optional<HallRound> round();
    // The candidates of these ids (at most kBatch), by id, each with his date of birth: the
    // standing of every candidate the hall's phones follow and of every id asked for since the
    // last read, read in one statement. The service matches the date itself, so that a wrong
    // date and an unknown id cost the same.
    QHash<QString, CandidateStanding> candidates(const HallRound& round, const QStringList& testIds);
    static constexpr int kBatch = 1000;
    // The statement `candidates` runs for `count` ids (for its plan).
    static QString candidatesStatement(int count);
    // Whether the signed-in account may change anything in this database (or everywhere): the
    // service refuses to run with such an account.
    bool accountWrites();
    // The ranks of the programme's candidates still waiting, best first, at most `cap`.
    std::vector<int> waitingRanks(const QString& subCode, int cap);

private:
    Db& m_db;
};

} // namespace counsel
