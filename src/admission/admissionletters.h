#pragma once

#include <QDate>
#include <QString>

#include "admission/admissionstore.h"

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace counsel {

class DocumentBuilder;
struct DocumentSetup;
struct PageMargins;

// The provisional admission letter of one counselling record: the Candidate Copy on page 1 and
// the University Copy on page 2, each a bordered frame with the heading and the wording.
struct AdmissionLetter {
    LetterRecord record;
    QString instrumentSummary;
    QString branchName;
    bool branchFound = false; // the branch code has a row in the branch master
    QString subCode;  // the running programme group
    QString counType; // the running counselling type
    QString year;
    QDate today;
};

PageMargins admissionLetterMargins();
void layAdmissionLetter(DocumentBuilder& builder, const AdmissionLetter& letter);

// The admission undertaking to the Registrar, with the documents and instruments tables.
struct UndertakingLetter {
    LetterRecord record;
    QString branchName;
    std::vector<LetterDocument> documents;
    std::vector<LetterInstrument> instruments;
    QString subCode;
    QString year;
    QString place;    // the centre of the printing terminal
    QString univCode;
    QString dueDate;
    QString postalLine;
    bool compact = false; // single-spaced throughout, fewer empty lines
};

PageMargins undertakingLetterMargins();
void layUndertakingLetter(DocumentBuilder& builder, const UndertakingLetter& letter);

// The two undertakings for a fee concession: the scholarship one (a GEN seat of category SC)
// and the tuition-fee-waiver one (a TFW seat).
enum class ConcessionKind { Scholarship, TuitionFeeWaiver };

struct ConcessionLetter {
    ConcessionKind kind = ConcessionKind::Scholarship;
    LetterRecord record;
    QString branchName;
    QString amount; // the concession or waiver, already worked out
    QString year;
    QString place;  // the centre of the printing terminal
    QString postalLine;
    QDate today;
    bool compact = false; // single-spaced throughout
};

PageMargins concessionLetterMargins();
void layConcessionLetter(DocumentBuilder& builder, const ConcessionLetter& letter);

// The undertakings as printed: laid out as designed, or single-spaced throughout when that would
// run onto a second page, whose signature and date lines would then never be printed.
std::unique_ptr<DocumentBuilder> buildUndertakingLetter(UndertakingLetter letter, const DocumentSetup& setup,
                                                        QWidget* parent = nullptr);
std::unique_ptr<DocumentBuilder> buildConcessionLetter(ConcessionLetter letter, const DocumentSetup& setup,
                                                       QWidget* parent = nullptr);

// The general-merit fee less the amount received, as a plain number; nullopt when it cannot be
// worked out (no fee row, a null fee or a null receipt amount) or would be negative.
std::optional<QString> concessionAmount(const GeneralFee& fee, const LetterRecord& record);

// "2026-27": the year, "-", and its last two digits plus one.
QString academicYear(const QString& year);

// The rows of the documents table: a header row, then the documents in two halves side by
// side, the left half one longer when their number is odd.
QList<QStringList> documentTableRows(const std::vector<LetterDocument>& documents);

} // namespace counsel
