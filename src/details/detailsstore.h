#pragma once

#include <QString>

#include "common/candidaterow.h"

#include <optional>
#include <utility>
#include <vector>

namespace counsel {

class Db;

// One row of the stage history: the stage, when and by whom (for a seat: its college and branch).
struct StageHistoryRow {
    QString stage;
    QString date;
    QString user;
};

// One candidate as the details viewer shows him, with the history of the counselling record it
// shows: the current record of the running counselling type when there is one, else his newest.
struct StudentDetails : CandidateIdentity {
    QString email, mobile, studentEmail, studentMobile;
    QString dateOfBirth;     // dd/MM/yyyy, "" when none
    QString categoryDescription;
    QString gender;
    QString programme;
    bool staffCategory = false;   // flowincome "Yes"
    bool scholarship = false;     // fph "Yes"
    bool nonItOnly = false;       // fnonit "T"
    std::vector<StageHistoryRow> history;
};

// The reads of the candidate details viewer. Nothing is written.
class StudentDetailsStore {
public:
    explicit StudentDetailsStore(Db& db) : m_db(db) {}

    // The category list: (description, code) of every category but SC and IN, in display order.
    std::vector<std::pair<QString, QString>> categories();

    // The candidate with these identifiers (an empty one is not compared; both empty finds no
    // one); none when there is no such candidate with a rank, a test id and a known category.
    std::optional<StudentDetails> lookUp(const QString& appNo, const QString& testId, const QString& counType);

private:
    Db& m_db;
};

} // namespace counsel
