#pragma once

#include "common/http.h"
#include "common/instrument.h"

#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace counsel {

// What the university's ERP is told about an admission, in the order the request takes them.
struct ErpInputs {
    QString testId;
    QString name;
    QString today;      // "yyyy-MM-dd"
    QString dob;        // "yyyy-MM-dd"
    QString fatherName;
    QString gender;     // its first character
    QString year;
    QString institution;   // the current seat's ERP institution code
    QString programme;     // the ERP programme code
    QString branch;        // the current seat's ERP branch code
    QString instruments;   // the instrument list, see erpInstrumentList
    QString counType;
    QString oldInstitution; // casual round: the earlier seat's
    QString oldBranch;
    QString oldSan;
};

enum class ErpAction { LiveDetails, CollegeChange, BranchChange };

// The action of a request: a new admission, or in the casual round a change of institution
// or of branch within it.
ErpAction erpAction(const ErpInputs& in);
// The query items of the request, keys in the ERP's order; the HTTP layer encodes each value.
QList<QPair<QString, QString>> erpQuery(const ErpInputs& in);

// The ERP programme code of a programme group; none for a group the ERP does not know.
std::optional<QString> erpProgrammeCode(const QString& subCode);
// The ERP branch code of the current seat: "BR0028" goes out as "BR0037" at college "5002".
QString erpBranchCode(const QString& univSubCode, const QString& collegeCode);
// The instruments reported: every one in the general and second rounds, in the casual round
// those not on record at the look-up (`loaded`: "type-number*" each), none otherwise.
QString erpInstrumentList(const std::vector<Instrument>& rows, const QString& counType, const QString& loaded);

struct ErpCall {
    bool ok = false;
    QString reply;
    QString error; // why the request failed; never holds the address's query
};

// Sends one request to the ERP at baseAddress (HTTPS, certificates checked, a time-out); a
// reply other than HTTP 200 is a failure. The request says its content is JSON, as the ERP
// expects, and carries every value in its query. When `cancelWith` is destroyed meanwhile (the
// form that asked was closed) the request is aborted and fails.
ErpCall CallErpService(const QString& baseAddress, const ErpInputs& in,
                       std::chrono::milliseconds timeout = Http::kDefaultTimeout, const QObject* cancelWith = nullptr);

struct ErpReply {
    enum class Kind { Answer, Refused, Malformed };
    Kind kind = Kind::Malformed;
    QString san;
    QString receiptNo;
};

// Reads the SAN and the ERP receipt number from a reply. A reply carrying the refusal marker is
// Refused; one without the SAN's marker, without the parts read, or whose SAN or receipt number
// has the wrong shape is Malformed, and nothing of it may be stored. In the casual round an
// earlier receipt number stands when the fee on record already covered the payable fee.
ErpReply readErpReply(const QString& reply, ErpAction action, double payable, double paidBefore,
                      const QString& earlierReceiptNo);

} // namespace counsel
