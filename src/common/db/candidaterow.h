#pragma once

#include "common/db.h"

#include <QString>
#include <QVariantList>

#include <initializer_list>
#include <optional>

namespace counsel {

// The stages' look-ups read one candidate row by whichever of the application number and
// the KESTO Id. the operator typed (both when both were), then judge his state from its
// flags and date stamps.
struct CandidateRowRead {
    // The look-up's statement up to its key conditions, and its values so far.
    QString sql;
    QVariantList params;
    // What follows the key conditions (an order), if anything, and its values.
    const char* tail = nullptr;
    QVariantList tailParams{};
};

// The first row the look-up finds; none when nobody matches.
std::optional<DbRow> readCandidateRow(Db& db, const CandidateRowRead& read, const QString& appNo,
                                      const QString& testId);

// Why a stage's look-up of the running round found nobody under the keys typed. The look-ups
// read the current record of the round at this centre together with the candidate's rank and
// category; a candidate who fails one of those is not "not found" and is told so, so that the
// operator knows where to send him or whom to ask.
enum class MissingCause {
    NoCandidate,     // nobody under those keys, or no current record of the round
    OtherCentre,     // the current record was registered at another centre
    NoRank,          // the candidate has no rank or no KESTO Id.
    CategoryMissing, // the candidate's category is not in the category master
};

// The round a look-up reads in: the counselling type, the programme and this centre.
struct LookUpRound {
    QString counType;
    QString subCode;
    QString place;
};

// Asked only after a look-up found nobody, with the same keys.
MissingCause whyNotFound(Db& db, const QString& appNo, const QString& testId, const LookUpRound& round);

// Asked after a registration look-up found nobody of the programme inside the rank window
// (lowest to highest) under the keys typed. The candidate has no counselling record yet, so only
// his own row can say why: no rank or KESTO Id., or a category the master does not hold. Anything
// else (another programme, a rank outside the window, keys of two candidates) is nobody.
MissingCause whyNotRegistrable(Db& db, const QString& appNo, const QString& testId, const QString& programme,
                               const QString& lowestRank, const QString& highestRank);

// Why the fee counter's look-up of the candidate's allotted seat found nobody.
enum class SeatMissingCause {
    NoCandidate,     // nobody under those keys, or no uncancelled record of the programme group
    NoRank,          // the candidate has no rank or no KESTO Id.
    NoSeat,          // his record holds no allotted seat yet
    CategoryMissing, // the allotted seat's category is not in the category master
};

// Asked only after a look-up of the allotted seat (any counselling type, any centre, of the
// programme group) found nobody, with the same keys. A record with a seat is judged before one
// without.
SeatMissingCause whySeatNotFound(Db& db, const QString& appNo, const QString& testId, const QString& programme);

// A stage's outcome for each cause, for the stages whose look-ups say why.
template <typename Outcome>
struct MissingOutcomes {
    Outcome noCandidate;
    Outcome otherCentre;
    Outcome noRank;
    Outcome categoryMissing;
};

template <typename Outcome>
Outcome missingOutcome(MissingCause cause, const MissingOutcomes<Outcome>& outcomes)
{
    switch (cause) {
    case MissingCause::OtherCentre:
        return outcomes.otherCentre;
    case MissingCause::NoRank:
        return outcomes.noRank;
    case MissingCause::CategoryMissing:
        return outcomes.categoryMissing;
    case MissingCause::NoCandidate:
        break;
    }
    return outcomes.noCandidate;
}

// The look-up of the running round at this centre, as verification, seat allotment and
// cancellation make it: `sql` takes the counselling type, the centre and the programme before
// the key conditions. When nobody is found, `outcome` tells why in the stage's own outcomes.
template <typename Outcome>
std::optional<DbRow> readRoundCandidate(Db& db, const char* sql, const QString& appNo, const QString& testId,
                                        const LookUpRound& round, Outcome& outcome)
{
    std::optional<DbRow> row =
        readCandidateRow(db, {sql, {round.counType, round.place, round.subCode}}, appNo, testId);
    if (!row)
        outcome = missingOutcome(whyNotFound(db, appNo, testId, round),
                                 MissingOutcomes<Outcome>{Outcome::NotFound, Outcome::OtherCentre, Outcome::NoRank,
                                                          Outcome::CategoryMissing});
    return row;
}

// Who a look-up, a list or a sheet found, as every stage reads him from student (their
// statements name these columns alike): the key found, not the one typed, names the candidate
// from here on.
struct CandidateIdentity {
    QString appNo;
    QString testId;
    QString rank;
    QString name;
    QString motherName;
    QString fatherName;
    QString dob; // "yyyy-mm-dd" or ""
    QString categoryCode; // the candidate's own category
    QString photoPath;
};

CandidateIdentity candidateIdentity(const DbRow& row);

// How the candidate and his father are reached, as registration recorded them.
struct CandidateContacts {
    QString fatherMobile;  // fmobile
    QString fatherEmail;   // femail
    QString studentMobile; // fmobiles
    QString studentEmail;  // femails
};

CandidateContacts candidateContacts(const DbRow& row);

// A flag column set ('Y'), spaces aside.
bool isSet(const QString& flag);
// A date stamp present: the step it stamps is done.
bool isDone(const QString& stamp);

// One question a look-up asks of the candidate's row, in the order its stage asks them: the
// first that holds gives the look-up's outcome.
enum class StateTest { Set, Done, NotDone };
template <typename Outcome>
struct StateCheck {
    const char* column;
    StateTest test;
    Outcome outcome;
};

template <typename Outcome>
Outcome judgeCandidate(const DbRow& row, std::initializer_list<StateCheck<Outcome>> checks, Outcome passed)
{
    for (const StateCheck<Outcome>& check : checks) {
        const QString value = row[QLatin1String(check.column)];
        const bool holds = check.test == StateTest::Set    ? isSet(value)
                           : check.test == StateTest::Done ? isDone(value)
                                                           : !isDone(value);
        if (holds)
            return check.outcome;
    }
    return passed;
}

// The round look-up judged: the row comes back only for a candidate who passes every check, and
// `outcome` is then Found; otherwise it tells why nobody was found or the first check that held.
template <typename Outcome>
std::optional<DbRow> readRoundCandidate(Db& db, const char* sql, const QString& appNo, const QString& testId,
                                        const LookUpRound& round, std::initializer_list<StateCheck<Outcome>> checks,
                                        Outcome& outcome)
{
    std::optional<DbRow> row = readRoundCandidate(db, sql, appNo, testId, round, outcome);
    if (row) {
        outcome = judgeCandidate(*row, checks, Outcome::Found);
        if (outcome != Outcome::Found)
            row.reset();
    }
    return row;
}

} // namespace counsel
