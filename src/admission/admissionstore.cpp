#include "admissionstore.h"

#include "common/controlwindow.h"
#include "common/db.h"
#include "common/documentformat.h"
#include "common/waitingforseat.h"

#include <algorithm>
#include <utility>

namespace counsel {

namespace {

constexpr auto kOrders =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender, s.fcatcode,"
    " s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsubcode, s.fhold,"
    " a.fregcode, a.frank as frecordrank"
    " from student s, mascategory c, seatallot a";
// The centre's allotted and paid open records come from seatallot_admission (fadmstate,
// fmainsub, fcountype, fregplace, frank, then fregcode) in list order, pending and issued
// orders apart, without reading the round's unpaid or cancelled records.
constexpr auto kAdmissionIndex = " force index (seatallot_admission)";
constexpr auto kOrdersWhere =
    " where s.fcatcode = c.fcategory"
    " and s.app_no = a.fappno and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> ''"
    " and ifnull(s.fexamregno,'') <> '' and ifnull(a.fregdate,'') <> ''"
    " and ifnull(a.fverifydate,'') <> '' and ifnull(a.fallotdate,'') <> ''"
    " and ifnull(a.fcanceldate,'') = ''"
    " and ifnull(a.frecdate,'') <> '' and a.fregplace = ? and a.fcountype = ?"
    " and a.fmainsub = ? and a.frank between ? and ?"
    " and a.fadmstate = ?";
constexpr auto kPendingState = "P";
constexpr auto kIssuedState = "I";

constexpr auto kAttendance =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsubcode, s.fhold,"
    " a.fregcode, a.frank as frecordrank"
    " from student s, mascategory c, seatallot a";
// The server keeps fallotsub equal to the programme exactly while the record is registered,
// verified and neither allotted nor cancelled, so the centre's records waiting for a seat come
// from seatallot_allotpending (fallotsub, fcountype, fregplace, frank, then fregcode) in list
// order, as the pending-allotment list reads them, without stepping through the centre's
// records still waiting for verification: a short list, or the end of a long one, costs the
// rows it shows.
constexpr auto kAllotPendingIndex = " force index (seatallot_allotpending)";
// Who is listed is who waits for a seat (waitingforseat::condition, held candidates kept and
// painted): the same rule the rank-order queue and the pending-allotment list apply, so the
// list never calls to the hall a candidate the queue steps over (seated in another round, no
// rank or one outside the window, a category the master lacks), nor leaves out one it waits on.
constexpr auto kAttendanceWhere =
    " where s.fcatcode = c.fcategory and s.app_no = a.fappno and s.fexamregno = a.fexamregno"
    " and a.fregplace = ? and a.frank between ? and ? and a.fallotsub = ? and ";

// The order list gives its rank window's bounds from the fourth value on.
constexpr qsizetype kWindowIndex = 3;

constexpr auto kLetterRecords =
    "Select distinct student.*, college.fcollname as fallotcollname, college.ftown, seatallot.fcollcode as fccode,"
    " seatallot.frecno, seatallot.frecdate, seatallot.frecuser, seatallot.frecterm, seatallot.fsubcode as fallotsub,"
    " ifnull(seatallot.frefamount,0) as frefamount, seatallot.frecamount, seatallot.fregplace,"
    " seatallot.fcatcode as fallotcat, cat.fdescpn as fcatdescpn, seatallot.freserve, seatallot.fallotno,"
    " seatallot.fallotdate, seatallot.fadmorddate, seatallot.fsan, seatallot.fverifydate, seatallot.fverifyuser,"
    " seatallot.fverifyterm, seatallot.fregcode, seatallot.fcountype as frecordtype from seatallot"
    " left outer join mascategory cat on seatallot.fcatcode = cat.fcategory"
    " inner join student on student.app_no = seatallot.fappno and student.fexamregno = seatallot.fexamregno"
    " inner join college on seatallot.fcollcode = college.fcollcode"
    " where student.app_no = ? and student.fexamregno = ?"
    " and ifnull(seatallot.fcollcode,'') <> '' and ifnull(seatallot.fallotdate,'') <> ''"
    " and ifnull(seatallot.frecno,'') <> '' and ifnull(seatallot.fcanceldate,'') = ''";
constexpr auto kOfType = " and seatallot.fcountype = ?";
constexpr auto kRecordOrder = " order by seatallot.fregcode";

// Per instrument type, the total the candidate paid with it for the letter's own receipt: the
// instruments filed under its record, the ones its receipt lists and counts. The fee counter
// files there every instrument it counted, earlier records' included, so a summary over every
// record would count those twice and state more money than the receipt acknowledges.
constexpr auto kInstrumentTotals =
    "select fddtype, sum(famount) as total_amount from studfee where fappno = ? and fexamregno = ? and fregcode = ?"
    " group by fddtype having sum(famount) > 0 order by fddtype";

constexpr auto kBranch = "Select * from subject where fsubcode = ?";

constexpr auto kDocuments =
    "Select studdoc.fdoccode, studdoc.fstatus, studdoc.fdocremarks, masdoc.fdocdesc from studdoc, masdoc"
    " where studdoc.fdoccode = masdoc.fdoccode and masdoc.fmainsub = ?"
    " and studdoc.fappno = ? and studdoc.fexamregno = ? order by masdoc.forder is null, masdoc.forder, studdoc.fdoccode";

constexpr auto kInstruments =
    "Select * from studfee where fappno = ? and fexamregno = ? and ifnull(famount,0) > 0 order by fddtype, fid";

constexpr auto kGeneralFee = "Select ffee from coursefee where fcollcode = ? and fsubcode = ? and fcatcode = 'GM'";
constexpr auto kGeneralFeeOtherRounds =
    "Select ffee from coursefee_gen where fcollcode = ? and fsubcode = ? and fcatcode = 'GM'";

// The mark stamps the one record the letter was built from, and only while that record is
// still what the letter printed: of the running round, allotted, paid and received, not
// cancelled, and not issued (or issued, for a duplicate) as the letter saw it.
constexpr auto kMarkIssued =
    "update seatallot set fadmorddate = now(),fadmorduser = ?,fadmordterm = ?"
    " where fregcode = ? and fappno= ? and fexamregno = ? and fcountype = ?"
    " and ifnull(fcanceldate,'') = '' and ifnull(fallotdate,'') <> '' and ifnull(frecdate,'') <> ''"
    " and ifnull(frecno,'') <> '' and fcollcode = ?";
// The mark as it stood before this issue, and after a commit whose answer was lost: a stamp of
// this user and terminal other than the one before is this mark's. A reissue in the same second
// by the same desk leaves the same stamp: nothing tells the two apart, and the reissue simply
// runs again. The read takes no lock: a mark another desk writes after it is not this desk's.
constexpr auto kMark = "select fadmorddate, fadmorduser, fadmordterm from seatallot where fregcode = ?";
constexpr auto kFirstIssue = " and fadmorddate is null";
constexpr auto kReissue = " and fadmorddate is not null";

} // namespace

ControlRankWindow AdmissionListStore::rankWindow()
{
    ControlRankWindow window;
    if (const std::optional<ControlWindow> read = readControlWindow(m_db)) {
        window.fromRank = read->lowest;
        window.toRank = read->highest;
    }
    return window;
}

ListStatement AdmissionListStore::orderStatement(const RoundListFilter& filter, OrderStatus status, BlockSide side,
                                                 const std::optional<ListKey>& boundary, int limit)
{
    const QString sql = QLatin1String(kOrders) + QLatin1String(kAdmissionIndex) + QLatin1String(kOrdersWhere);
    const QVariantList params{filter.centre,   filter.counType, filter.subCode, filter.fromRank, filter.toRank,
                              QLatin1String(status == OrderStatus::Pending ? kPendingState : kIssuedState)};
    return pendingBlockStatement(sql, params, kWindowIndex, BlockOrder::Record, side, boundary, limit);
}

std::vector<ListedCandidate> AdmissionListStore::orderBlock(const RoundListFilter& filter, OrderStatus status,
                                                            BlockSide side, const std::optional<ListKey>& boundary,
                                                            int limit)
{
    return readRecordBlock(m_db, orderStatement(filter, status, side, boundary, limit));
}

ListStatement AdmissionListStore::attendanceStatement(const RoundListFilter& filter, BlockSide side,
                                                      const std::optional<ListKey>& boundary, int limit)
{
    return waitingBlockStatement(QLatin1String(kAttendance) + QLatin1String(kAllotPendingIndex)
                                     + QLatin1String(kAttendanceWhere),
                                 filter, waitingforseat::Held::Included, side, boundary, limit);
}

std::vector<ListedCandidate> AdmissionListStore::attendanceBlock(const RoundListFilter& filter, BlockSide side,
                                                                 const std::optional<ListKey>& boundary, int limit)
{
    return readRecordBlock(m_db, attendanceStatement(filter, side, boundary, limit));
}

std::vector<LetterRecord> AdmissionLetterStore::letterRecords(const QString& appNo, const QString& testId,
                                                              const QString& counType)
{
    QString sql = QLatin1String(kLetterRecords);
    QVariantList params{appNo, testId};
    if (!counType.isEmpty()) {
        sql += QLatin1String(kOfType);
        params.append(counType);
    }
    sql += QLatin1String(kRecordOrder);
    std::vector<LetterRecord> result;
    for (const DbRow& row : m_db.query(sql, params)) {
        LetterRecord r;
        r.record = row[QStringLiteral("fregcode")];
        r.counType = row[QStringLiteral("frecordtype")];
        r.appNo = row[QStringLiteral("app_no")];
        r.testId = row[QStringLiteral("fexamregno")];
        r.rank = row[QStringLiteral("frank")];
        r.name = row[QStringLiteral("fname")];
        r.fatherName = row[QStringLiteral("ffatname")];
        r.gender = row[QStringLiteral("fgender")];
        r.collegeName = row[QStringLiteral("fallotcollname")];
        r.collegeCode = row[QStringLiteral("fccode")];
        r.branchCode = row[QStringLiteral("fallotsub")];
        r.allottedCategory = row[QStringLiteral("fallotcat")];
        r.categoryDescription = row[QStringLiteral("fcatdescpn")];
        r.allotDate = row[QStringLiteral("fallotdate")];
        r.receiptAmountNull = row.isNull(QStringLiteral("frecamount"));
        r.receiptAmount = plainAmount(row[QStringLiteral("frecamount")]);
        r.refundAmount = plainAmount(row[QStringLiteral("frefamount")]);
        r.place = row[QStringLiteral("fregplace")];
        r.san = row[QStringLiteral("fsan")];
        r.verifyDate = row[QStringLiteral("fverifydate")];
        r.verifyUser = row[QStringLiteral("fverifyuser")];
        r.verifyTerm = row[QStringLiteral("fverifyterm")];
        r.issued = !row[QStringLiteral("fadmorddate")].isEmpty();
        r.received = !row[QStringLiteral("frecdate")].isEmpty();
        result.push_back(std::move(r));
    }
    return result;
}

std::vector<LetterSource> AdmissionLetterStore::loadLetters(LetterKind kind, const QString& appNo,
                                                           const QString& testId, const QString& subCode,
                                                           const QString& counType)
{
    std::vector<LetterSource> letters;
    for (LetterRecord& record : letterRecords(appNo, testId, counType)) {
        LetterSource letter;
        letter.record = std::move(record);
        if (kind == LetterKind::Admission)
            letter.instrumentSummary = instrumentSummary(appNo, testId, letter.record.record);
        letter.branchName = branchName(letter.record.branchCode);
        if (kind == LetterKind::Undertaking) {
            letter.documents = documents(appNo, testId, subCode);
            letter.instruments = instruments(appNo, testId);
        }
        letters.push_back(std::move(letter));
    }
    return letters;
}

QString AdmissionLetterStore::instrumentSummary(const QString& appNo, const QString& testId, const QString& record)
{
    QStringList pieces;
    for (const DbRow& row : m_db.query(QLatin1String(kInstrumentTotals), {appNo, testId, record})) {
        const QString type = row[QStringLiteral("fddtype")];
        const QString kind = type == QLatin1String("D")   ? QStringLiteral("A Demand Draft")
                             : type == QLatin1String("Q") ? QStringLiteral("a cheque")
                                                          : QStringLiteral("UPI");
        pieces.append(kind + QStringLiteral(" of Rs. ") + plainAmount(row[QStringLiteral("total_amount")]));
    }
    return pieces.join(QStringLiteral(" and "));
}

std::optional<QString> AdmissionLetterStore::branchName(const QString& branchCode)
{
    return m_db.queryRow(QLatin1String(kBranch), {branchCode},
                         [](const DbRow& row) { return row[QStringLiteral("fsubname")].trimmed(); });
}

std::vector<LetterDocument> AdmissionLetterStore::documents(const QString& appNo, const QString& testId,
                                                            const QString& subCode)
{
    std::vector<LetterDocument> result;
    for (const DbRow& row : m_db.query(QLatin1String(kDocuments), {subCode, appNo, testId}))
        result.push_back({row[QStringLiteral("fdocdesc")], row.isNull(QStringLiteral("fdocdesc")),
                          row[QStringLiteral("fstatus")]});
    return result;
}

std::vector<LetterInstrument> AdmissionLetterStore::instruments(const QString& appNo, const QString& testId)
{
    std::vector<LetterInstrument> result;
    for (const DbRow& row : m_db.query(QLatin1String(kInstruments), {appNo, testId}))
        result.push_back({row[QStringLiteral("fddtype")], row[QStringLiteral("fddno")],
                          dayFirst(row[QStringLiteral("fdddate")]), row[QStringLiteral("fddbank")],
                          plainAmount(row[QStringLiteral("famount")])});
    return result;
}

GeneralFee AdmissionLetterStore::generalFee(const QString& collegeCode, const QString& branchCode, bool generalTable)
{
    GeneralFee fee;
    const DbRow row = m_db.queryOne(QLatin1String(generalTable ? kGeneralFee : kGeneralFeeOtherRounds),
                                    {collegeCode, branchCode}, &fee.found);
    if (fee.found) {
        fee.null = row.isNull(QStringLiteral("ffee"));
        fee.fee = plainAmount(row[QStringLiteral("ffee")]);
    }
    return fee;
}

IssueOutcome AdmissionLetterStore::markIssued(const LetterRecord& letter, const QString& counType,
                                              const QString& user, const QString& terminal)
{
    const QString sql = QLatin1String(kMarkIssued) + QLatin1String(letter.issued ? kReissue : kFirstIssue);
    const auto stampOf = [](const DbRow& row) {
        return QStringList{row.value(QStringLiteral("fadmorddate")), row.value(QStringLiteral("fadmorduser")),
                           row.value(QStringLiteral("fadmordterm"))};
    };
    std::optional<QStringList> before;
    const auto operation = [&] {
        Db::Transaction tx(m_db);
        before.reset();
        const auto row = m_db.queryRow(QLatin1String(kMark), {letter.record.toLongLong()});
        if (!row)
            return IssueOutcome::Changed;
        const qint64 matched = m_db.exec(sql, {user, terminal, letter.record.toLongLong(), letter.appNo,
                                               letter.testId, counType, letter.collegeCode});
        if (matched != 1)
            return IssueOutcome::Changed;
        before = stampOf(*row);
        tx.commit();
        return IssueOutcome::Issued;
    };
    const auto landed = [&]() -> std::optional<IssueOutcome> {
        if (!before)
            return std::nullopt;
        const auto row = m_db.queryRow(QLatin1String(kMark), {letter.record.toLongLong()});
        if (!row)
            return std::nullopt;
        const QStringList now = stampOf(*row);
        if (now.at(0).isEmpty() || now.at(1) != user || now.at(2) != terminal || now == *before)
            return std::nullopt;
        return IssueOutcome::Issued;
    };
    return runWithRetry(m_db, operation, landed);
}

} // namespace counsel
