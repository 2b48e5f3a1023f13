#pragma once

#include <QDateTime>
#include <QString>

#include "common/candidaterow.h"

#include <optional>

namespace counsel {

class Db;

// What the seat cancellation form prints of a candidate's latest cancelled record.
struct CancellationSheet : CandidateIdentity, CandidateContacts {
    QString branchCode; // of the cancelled seat
    QString categoryDescription; // empty when the category master lacks the code
    QString scholarship;         // fph, "Yes" or "No"
    QString staffCategory;       // flowincome, "Yes" or "No"
    QDateTime cancelledAt;
    QString cancelUser;
    QString cancelTerminal;
};

// What the seat surrender form prints.
struct SurrenderSheet : CandidateIdentity {
    QString programme; // student.fsubcode
    QString gender;
    std::optional<QString> categoryDescription; // none when the category master lacks the code
    QDateTime cancelledAt;
};

// Reads the candidate's latest cancelled record of the round, by queue number; he must be
// suspended. Database failures throw DbError.
class CancellationSheetStore {
public:
    explicit CancellationSheetStore(Db& db) : m_db(db) {}
    std::optional<CancellationSheet> cancellation(const QString& counType, const QString& subCode,
                                                  const QString& appNo, const QString& testId);
    std::optional<SurrenderSheet> surrender(const QString& counType, const QString& subCode, const QString& appNo,
                                            const QString& testId);

private:
    Db& m_db;
};

} // namespace counsel
