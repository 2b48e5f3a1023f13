#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

class QPrinter;
class QWidget;

namespace counsel {

class Db;
class DocumentBuilder;
struct PageMargins;

// What the seat cancellation form prints of a candidate's latest cancelled record.
struct CancellationSheet {
    QString appNo;
    QString testId;
    QString branchCode; // of the cancelled seat
    QString rank;
    QString name;
    QString fatherName;
    QString motherName;
    QString dob; // as stored
    QString fatherMobile;
    QString fatherEmail;
    QString studentMobile;
    QString studentEmail;
    QString categoryDescription; // empty when the category master lacks the code
    QString scholarship;         // fph, "Yes" or "No"
    QString staffCategory;       // flowincome, "Yes" or "No"
    QDateTime cancelledAt;
    QString cancelUser;
    QString cancelTerminal;
};

// What the seat surrender form prints.
struct SurrenderSheet {
    QString appNo;
    QString testId;
    QString programme; // student.fsubcode
    QString rank;
    QString name;
    QString motherName;
    QString fatherName;
    QString dob;
    QString gender;
    std::optional<QString> categoryDescription; // none when the category master lacks the code
    QDateTime cancelledAt;
};

// Reads the candidate's latest cancelled record of the round, by queue number; he must be
// suspended. Database failures throw DbError.
class CancellationDocumentQuery {
public:
    explicit CancellationDocumentQuery(Db& db) : m_db(db) {}
    std::optional<CancellationSheet> cancellation(const QString& counType, const QString& subCode,
                                                  const QString& appNo, const QString& testId);
    std::optional<SurrenderSheet> surrender(const QString& counType, const QString& subCode, const QString& appNo,
                                            const QString& testId);

private:
    Db& m_db;
};

PageMargins cancellationMargins();

void layCancellationSheet(DocumentBuilder& builder, const CancellationSheet& sheet, const QDate& today);
void laySurrenderSheet(DocumentBuilder& builder, const SurrenderSheet& sheet, const QDate& today);

namespace cancellation {

// The cancellation form ("CAN-") and the surrender form ("SUR-") of the candidate named by the
// two identifiers: built, shown in a window that does not block the client and saved with both
// passwords in every mode. Without a cancelled record "Candidate details not found".
void Gen_Report_Data_Cancel(QWidget* parent, const QString& appNo, const QString& testId, const QString& lprev,
                            QPrinter* printer = nullptr);
void Gen_Report_Data_Surrendar(QWidget* parent, const QString& appNo, const QString& testId,
                               const QString& lprev, QPrinter* printer = nullptr);

} // namespace cancellation

} // namespace counsel
