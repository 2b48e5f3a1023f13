#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>

namespace counsel {

class Db;

// The six spreadsheet reports.
enum class ReportKind {
    AllotmentList,   // repallotlist
    CandidateList,   // repcandlist
    CancelList,      // repseatcancel
    SeatMatrix,      // repseatmatrix
    PaymentDetails,  // reppaymentlist, Type 1
    Receipts,        // reppaymentlist, Type 2
};

// The filter values of a report form at the moment View was pressed, with the round's values
// the report needs. Texts are as the boxes hold them; the report reads only those it uses.
struct ReportFilter {
    QString programme;
    QString rankFrom, rankTo;         // digits, checked by checkFilter
    QString dateFrom, dateTo;         // dd/mm/yyyy
    QString collegeFrom, collegeTo;
    int centre = 0;                   // 0: every centre
    QString centreText;
    int type = 0;                     // the report-type list's index
    QString typeText;
    QString counType;
    QString counDesc;
    QString univName;
};

// The report types of the allotment list, by the list's index.
enum AllotmentListType { kAllotted = 0, kAllottedPaid = 1, kAllottedUnpaid = 2, kAllotmentPending = 3 };
// The report types of the candidate list.
enum CandidateListType { kAllCandidates = 0, kRegistered = 1, kRegistrationPending = 2, kVerified = 3,
                         kVerificationPending = 4 };
// The report types of the cancelled and surrendered list.
enum CancelListType { kAllSuspended = 0, kSurrendered = 1, kCancelled = 2 };
// The seat counts of the seat matrix report.
enum SeatMatrixType { kAvailableSeats = 0, kAllottedSeats = 1, kTotalSeats = 2 };

// What a report run came to.
struct ReportOutcome {
    enum class Status { Written, NoRows, Refused, Failed };
    Status status = Status::Failed;
    qint64 rows = 0;        // result rows written
    QString filePath;       // the workbook written, when there is one
    int number = 0;         // the failure's number
    QString message;        // what the operator is told
    // A database failure as the server or the driver gave it (native error 0: none).
    int nativeError = 0;
    QString sqlState;
    QString databaseText;
};

// The checks a filter must pass before its report runs; an empty text when it passes, else
// what the operator is told.
QString checkFilter(ReportKind kind, const ReportFilter& filter);

// Runs one report: one statement read row by row on `db` and one workbook written in the
// report folder (`folder` when not empty). `rowsRead` (may be null) counts the rows as they
// are written, for a progress display on another thread. Writes nothing to the database.
// `stop` (may be null) set ends the read early; nothing is written then.
ReportOutcome runReport(Db& db, ReportKind kind, const ReportFilter& filter, std::atomic<qint64>* rowsRead = nullptr,
                        const QString& folder = {}, const std::atomic<bool>* stop = nullptr);

// Ends the statement that the report session `session` (its connection's server id) runs, on
// `db`, a connection of its own to the same server: the report's read then fails at once,
// instead of waiting for a first row that may be seconds away. The session itself stays; a
// session that runs nothing, or has ended, is left as it is.
void cancelReportStatement(Db& db, qulonglong session);

// The one statement of a report as it is sent, with its bound values (the seat matrix: its
// counts). For the benchmark and the index checks; runReport builds the same.
struct ReportStatement {
    QString sql;
    QVariantList params;
};
ReportStatement reportStatement(ReportKind kind, const ReportFilter& filter);

// The workbook file's name of a report, before its date and time.
QString reportFileName(ReportKind kind);

// A text for a number cell: digits only, short enough to stay exact, and no leading zero the
// format's own padding (`padding` digits) would not give back. Otherwise it stays a text cell.
bool writesAsNumber(const QString& text, int padding);

} // namespace counsel
