/*
 * Builds the requests sent to the university's ERP service and reads its replies. erpAction picks
 * one of three actions from the counselling type and whether the institution changed, and erpQuery
 * turns the inputs into that action's query items. erpInstrumentList flattens the instrument rows
 * into one delimited value. CallErpService posts the query to "app.php" under an https base
 * address. readErpReply splits the reply on commas and takes the SAN and receipt number from fixed
 * parts, marking the reply Answer, Refused or Malformed.
 */
#include "erpservice.h"

#include <QRegularExpression>
#include <QUrl>

namespace counsel {

namespace {

// The counselling type that erpAction and erpInstrumentList treat as the casual round.
const QString kCasualRound = QStringLiteral("BRC");
// An empty "res" array anywhere in the reply means a refusal; it is checked before any part is
// read.
const QString kRefusalMarker = QStringLiteral("\"res\":[]");

QString erpCategory(const QString& counType)
{
    // "TFW" maps to "CT05"; every other type, an empty one included, maps to "CT04".
    return counType == QLatin1String("TFW") ? QStringLiteral("CT05") : QStringLiteral("CT04");
}

// The "," part of a reply; none when the reply has fewer parts.
std::optional<QString> part(const QStringList& parts, int index)
{
    // Lets readErpReply ask for parts 2, 5, 6 or 7 of a short reply and get none instead of
    // reading past the list.
    if (index >= parts.size())
        return std::nullopt;
    return parts.at(index);
}

// A receipt field of the reply: twenty characters from the thirteenth, the field's quotes and
// brackets left out.
QString receiptField(const QString& text)
{
    // A part shorter than thirteen characters yields an empty string.
    QString value = text.mid(12, 20);
    static const QRegularExpression decoration(QStringLiteral("[\"{}\\[\\]\\s]"));
    // Decoration is removed anywhere in the twenty characters, so the result may be shorter than
    // twenty.
    return value.remove(decoration);
}

bool isSan(const QString& san)
{
    // One to ten ASCII letters or digits; an empty SAN fails.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
    return shape.match(san).hasMatch();
}

bool isReceiptNo(const QString& number)
{
    // Empty fails here; readErpReply allows an empty receipt separately for the change actions.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9/_-]{1,20}$"));
    return shape.match(number).hasMatch();
}

} // namespace

ErpAction erpAction(const ErpInputs& in)
{
    // Every type other than the casual round is a live-details save, whatever the earlier seat
    // fields hold.
    if (in.counType != kCasualRound)
        return ErpAction::LiveDetails;
    // Equal institution codes, two empty ones included, mean a branch change.
    return in.oldInstitution != in.institution ? ErpAction::CollegeChange : ErpAction::BranchChange;
}

QList<QPair<QString, QString>> erpQuery(const ErpInputs& in)
{
    using Item = QPair<QString, QString>;
    const QString category = erpCategory(in.counType);
    const ErpAction action = erpAction(in);
    // The service's action for each ErpAction, in its order.
    const char* const names[] = {"saveKESTOLiveDet", "saveKESTOColChange", "saveKESTODegChange"};
    QList<Item> items{{QStringLiteral("db"), QStringLiteral("tolvit")},
                      {QStringLiteral("a"), QLatin1String(names[int(action)])},
                      {QStringLiteral("univcode"), QStringLiteral("049")}};
    switch (action) {
    case ErpAction::LiveDetails:
        // Only this action lowercases the institution code; the change actions send it as given.
        items << Item{QStringLiteral("sname"), in.name}
              << Item{QStringLiteral("sdate"), in.today} << Item{QStringLiteral("sdob"), in.dob}
              << Item{QStringLiteral("spnm"), in.fatherName} << Item{QStringLiteral("sgen"), in.gender}
              << Item{QStringLiteral("sadyr"), in.year} << Item{QStringLiteral("sinst"), in.institution.toLower()}
              << Item{QStringLiteral("scrs"), in.programme} << Item{QStringLiteral("sbrn"), in.branch}
              << Item{QStringLiteral("apno"), in.testId} << Item{QStringLiteral("bankcode"), in.instruments}
              << Item{QStringLiteral("ctgry"), category};
        break;
    case ErpAction::CollegeChange:
        items << Item{QStringLiteral("oldsan"), in.oldSan}
              << Item{QStringLiteral("oldinst"), in.oldInstitution} << Item{QStringLiteral("newinst"), in.institution}
              << Item{QStringLiteral("newcrsc"), in.programme} << Item{QStringLiteral("newbranch"), in.branch}
              << Item{QStringLiteral("newcgry"), category} << Item{QStringLiteral("bankcode"), in.instruments};
        break;
    case ErpAction::BranchChange:
        // The earlier branch goes under "branch" and the new one under "newbranch"; the category
        // is sent twice, under "newcgry" and "cgry".
        items << Item{QStringLiteral("san"), in.oldSan}
              << Item{QStringLiteral("inst"), in.institution} << Item{QStringLiteral("crsc"), in.programme}
              << Item{QStringLiteral("branch"), in.oldBranch} << Item{QStringLiteral("acayyear"), in.year}
              << Item{QStringLiteral("newcgry"), category} << Item{QStringLiteral("bankcode"), in.instruments}
              << Item{QStringLiteral("cgry"), category} << Item{QStringLiteral("newbranch"), in.branch};
        break;
    }
    return items;
}

std::optional<QString> erpProgrammeCode(const QString& subCode)
{
    if (subCode == QLatin1String("BTECH"))
        return QStringLiteral("CO0147");
    if (subCode == QLatin1String("MCA"))
        return QStringLiteral("CO0123");
    return std::nullopt;
}

QString erpBranchCode(const QString& univSubCode, const QString& collegeCode)
{
    if (univSubCode == QLatin1String("BR0028") && collegeCode == QLatin1String("5002"))
        return QStringLiteral("BR0037");
    return univSubCode;
}

QString erpInstrumentList(const std::vector<Instrument>& rows, const QString& counType, const QString& loaded)
{
    // Any type other than these and the casual round reports nothing, giving an empty string.
    const bool every = counType == QLatin1String("GEN") || counType == QLatin1String("2ND");
    const bool newOnly = counType == kCasualRound;
    QStringList reported;
    for (const Instrument& row : rows) {
        // Rows with zero or negative amounts are never reported, in any round.
        if (row.amount <= 0)
            continue;
        // Built in the `loaded` format: type "D" and number "123" give "D-123*", found by a
        // substring test.
        const QString key = row.type + QLatin1Char('-') + row.number + QLatin1Char('*');
        if (!(every || (newOnly && !loaded.contains(key))))
            continue;
        // A row with code "B01", number "123", amount 5000 and type "D" gives
        // "B01||123||5000||DD"; types other than "D" are sent as "CH".
        reported << row.bankCode + QStringLiteral("||") + row.number + QStringLiteral("||") + QString::number(row.amount)
                        + QStringLiteral("||") + (row.type == QLatin1String("D") ? QStringLiteral("DD") : QStringLiteral("CH"));
    }
    return reported.join(QLatin1Char('^'));
}

ErpCall CallErpService(const QString& baseAddress, const ErpInputs& in, std::chrono::milliseconds timeout,
                       const QObject* cancelWith)
{
    ErpCall call;
    QUrl base(baseAddress.trimmed());
    // Nothing is sent unless the address is https and has a host; ok stays false.
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty()) {
        call.error = QStringLiteral("The ERP address is not an https address");
        return call;
    }
    QString path = base.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    base.setPath(path + QStringLiteral("/app.php"));
    const Http::Result result =
        Http::post(Http::withQuery(base, erpQuery(in)), timeout, QByteArrayLiteral("application/json"), cancelWith);
    // The body is kept even when the call fails.
    call.reply = QString::fromUtf8(result.body);
    if (!result.ok || result.status != 200) {
        // Without an error text from the HTTP layer, the status is reported instead.
        call.error = result.error.isEmpty() ? QStringLiteral("HTTP status %1").arg(result.status) : result.error;
        return call;
    }
    call.ok = true;
    return call;
}

ErpReply readErpReply(const QString& reply, ErpAction action, double payable, double paidBefore,
                      const QString& earlierReceiptNo)
{
    ErpReply read;
    if (reply.contains(kRefusalMarker)) {
        read.kind = ErpReply::Kind::Refused;
        return read;
    }
    const QStringList parts = reply.split(QLatin1Char(','));
    const std::optional<QString> sanPart = part(parts, 2);
    if (!sanPart)
        return read;
    // College changes read the SAN after "Newsan\""; the other actions read it after "san\"".
    const QString marker = action == ErpAction::CollegeChange ? QStringLiteral("Newsan\"") : QStringLiteral("san\"");
    const qsizetype at = sanPart->indexOf(marker);
    if (at < 0)
        return read;
    // The marker, the ":" and the value's opening quote are skipped.
    read.san = sanPart->mid(at + marker.size() + 2, 10).remove(QLatin1Char('"'));

    if (action == ErpAction::LiveDetails) {
        const std::optional<QString> receipt = part(parts, 6);
        if (!receipt)
            return read;
        read.receiptNo = receiptField(*receipt);
    } else if (payable <= paidBefore) {
        read.receiptNo = earlierReceiptNo;
    } else {
        // The receipt is in part 5 for a college change and in part 7 for a branch change.
        const std::optional<QString> receipt = part(parts, action == ErpAction::CollegeChange ? 5 : 7);
        if (!receipt)
            return read;
        read.receiptNo = receiptField(*receipt).trimmed();
        if (read.receiptNo.isEmpty())
            read.receiptNo = QStringLiteral("NEW");
    }
    const bool receiptShaped =
        isReceiptNo(read.receiptNo) || (read.receiptNo.isEmpty() && action != ErpAction::LiveDetails);
    // Otherwise the kind stays Malformed, even though san and receiptNo may already be filled.
    if (isSan(read.san) && receiptShaped)
        read.kind = ErpReply::Kind::Answer;
    return read;
}

} // namespace counsel
