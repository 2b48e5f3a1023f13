#include "verificationstore.h"

#include "common/db.h"

#include <QStringList>

namespace counsel {

namespace {

constexpr auto kBoards = "Select * from masstate order by forder";

constexpr auto kCategories = "Select * from mascategory where fcategory not in('SC','IN') order by forder";

// Look-up: the identifier conditions are appended for each identifier entered.
constexpr auto kCandidate =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender, s.fnonit,"
    " s.fsuspend, s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.ffeepaid,"
    " s.photo_path, s.fsubcode, a.fregdate, a.fverifydate, a.fallotdate, a.frecdate, s.fph, s.flowincome,"
    " s.fmobiles, s.femail, s.femails,"
    " s.fphmax, s.fphsec, s.fchmax, s.fchsec, s.fmtmax, s.fmtsec, s.fotmax, s.fotsec, s.fenmax, s.fensec,"
    " s.fbimax, s.fbisec, s.fpcmmax, s.fpcmsec, s.fpcmper, ifnull(s.fjeeper,0) as fjeeper"
    " from student s, mascategory c, seatallot a where s.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno"
    " and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fcanceldate,'') = '' and a.fcountype = ? and a.fregplace = ?"
    " and a.fmainsub = ?";
constexpr auto kCandidateAppNo = " and s.app_no = ?";
constexpr auto kCandidateTestId = " and s.fexamregno = ?";

// Every document of the round is listed; the candidate's status joins where it exists. The
// type list is searched case-sensitively, as the counselling types are compared everywhere.
constexpr auto kDocuments =
    "Select masdoc.fdoccode, masdoc.fdocdesc, masdoc.forder, ifnull(masdoc.fmandat,'N') as fmandat,"
    " studdoc.fstatus, studdoc.fdocremarks"
    " from masdoc left outer join studdoc on masdoc.fdoccode = studdoc.fdoccode"
    " and studdoc.fappno = ? and studdoc.fexamregno = ?"
    " where instr(binary masdoc.fcountype, ?) > 0"
    " and masdoc.fmainsub = ? order by masdoc.forder, masdoc.fdoccode";

// The instrument codes 30, 31, ... follow this order, so it must not vary between look-ups.
constexpr auto kInstruments = "Select * from studfee where fappno = ? and fexamregno = ? order by fddtype, fid";

constexpr auto kPreviousSubjects = "select * from masprevsub where fmainsub = ? order by forder";

constexpr auto kPreviousMarks =
    "Select masprevsub.fprevsub, masprevsub.forder,"
    " ifnull(studprevsub.fmaxmarks,0) as fmaxmarks, ifnull(studprevsub.fsecmarks,0) as fsecmarks,"
    " ifnull(studprevsub.fper,0) as fper"
    " from masprevsub left outer join studprevsub on masprevsub.fprevsub = studprevsub.fprevsub"
    " and studprevsub.fappno = ? and studprevsub.fexamregno = ?"
    " where masprevsub.fmainsub = ? order by masprevsub.forder, masprevsub.fprevsub";

// Submit: the re-check, then the writes in this order.
constexpr auto kRecheck =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.ffeepaid, s.photo_path,"
    " s.fsubcode, a.fregdate, a.fverifydate, a.fallotdate, a.frecdate, s.fph, s.flowincome, s.femail, s.femails,"
    " s.fmobiles"
    " from student s, mascategory c, seatallot a where s.fcatcode = c.fcategory and s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno and ifnull(s.frank,'') <> '' and ifnull(s.fexamregno,'') <> ''"
    " and ifnull(a.fcanceldate,'') = '' and a.fcountype = ?"
    " and a.fregplace = ?"
    " and a.fmainsub = ?"
    " and a.fappno = ?"
    " and a.fexamregno = ?"
    " order by frank";

constexpr auto kUpdateCandidate =
    "update student set fname = ?, fgender = ?,"
    " ffatname = ?, fmotname = ?, fdob = ?,"
    " fcatcode = ?, fph = ?,"
    " flowincome = ?, femail = ?,"
    " femails = ?,"
    " fmobile = ?, fmobiles = ?,"
    " fphmax = ?, fchmax = ?,"
    " fmtmax = ?, fotmax = ?,"
    " fenmax = ?, fbimax = ?,"
    " fphsec = ?, fchsec = ?, fmtsec = ?,"
    " fotsec = ?, fensec = ?, fbisec = ?,"
    " fpcmsec = ?, fpcmper = ?, fnonit = ?,"
    " fjeeper = ?"
    " where app_no = ?"
    " and fexamregno = ?";

// The previous-degree edition files its three totals in place of the school marks.
constexpr auto kUpdateCandidatePrevious =
    "update student set fname = ?, fgender = ?,"
    " ffatname = ?, fmotname = ?, fdob = ?,"
    " fcatcode = ?, fph = ?,"
    " flowincome = ?, femail = ?,"
    " femails = ?,"
    " fmobile = ?, fmobiles = ?,"
    " fpcmmax = ?, fpcmsec = ?, fpcmper = ?"
    " where app_no = ?"
    " and fexamregno = ?";

constexpr auto kSetVerified =
    "update student set fverify = 'T' where app_no = ?"
    " and fexamregno = ?";

// Both candidate updates repeat the re-check, so a candidate suspended, or a record cancelled
// or moved on at another terminal after the re-check, matches no row.
constexpr auto kCandidateGuard =
    " and ifnull(fregister,'') = 'T' and ifnull(fsuspend,'') <> 'T' and ifnull(frank,'') <> ''"
    " and exists (select 1 from seatallot a where a.fappno = student.app_no"
    " and a.fexamregno = student.fexamregno and ifnull(a.fcanceldate,'') = ''"
    " and a.fcountype = ? and a.fregplace = ? and a.fmainsub = ?";
constexpr auto kNoSeatNoReceipt = " and ifnull(a.fallotdate,'') = '' and ifnull(a.frecdate,'') = ''";
constexpr auto kGuardEnd = ")";

// A stamp written earlier is never moved.
constexpr auto kStampVerification =
    "update seatallot set fverifydate = now(), fverifyuser = ?, fverifyterm = ?"
    " where fcountype = ? and fappno = ? and fexamregno = ? and ifnull(fregdate,'') <> ''"
    " and ifnull(fverifydate,'') = '' and ifnull(fcanceldate,'') = ''";

constexpr auto kDeleteDocuments = "delete from studdoc where fappno = ? and fexamregno = ?";

// One placeholder group per grid row follows.
constexpr auto kInsertDocuments = "insert into studdoc(fappno, fexamregno, fdoccode, fstatus, fdocremarks) values";
constexpr auto kDocumentGroup = "(?, ?, ?, ?, ?)";

constexpr auto kDeletePreviousMarks = "delete from studprevsub where fappno = ? and fexamregno = ?";

// One placeholder group per previous-marks row follows.
constexpr auto kInsertPreviousMarks =
    "insert into studprevsub(fappno, fexamregno, fmainsub, fprevsub, fmaxmarks, fsecmarks, fper) values";
constexpr auto kPreviousMarkGroup = "(?, ?, ?, ?, ?, ?, ?)";

const QString kSetFlag = QStringLiteral("T");
const QString kCasualRound = QStringLiteral("BRC");
const QString kAdministrator = QStringLiteral("ADMIN");

// Decimals come back from the driver with their scale ("85.00"); the form shows plain numbers.
QString plainNumber(const QString& stored)
{
    bool ok = false;
    const double value = stored.toDouble(&ok);
    if (!ok)
        return stored;
    QString text = QString::number(value, 'f', 7);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString dayFirst(const QString& stored)
{
    const QDate date = QDate::fromString(stored.left(10), QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : stored;
}

VerifyCandidate candidateOf(const DbRow& row)
{
    VerifyCandidate c;
    auto v = [&row](const char* column) { return row.value(QLatin1String(column)); };
    c.appNo = v("app_no");
    c.testId = v("fexamregno");
    c.rank = v("frank");
    c.name = v("fname");
    c.fatherName = v("ffatname");
    c.motherName = v("fmotname");
    c.dob = v("fdob").left(10);
    c.gender = v("fgender");
    c.categoryCode = v("fcatcode");
    c.categoryDescription = v("fdescpn");
    c.programme = v("fsubcode");
    c.fatherEmail = v("femail");
    c.fatherMobile = v("fmobile");
    c.studentEmail = v("femails");
    c.studentMobile = v("fmobiles");
    c.photoPath = v("photo_path");
    c.staffCategory = v("flowincome");
    c.scholarship = v("fph");
    c.verified = v("fverify");
    c.nonIt = v("fnonit");
    c.suspended = v("fsuspend");
    c.regDate = v("fregdate");
    c.verifyDate = v("fverifydate");
    c.allotDate = v("fallotdate");
    c.recDate = v("frecdate");
    const char* marks[] = {"fphsec", "fchsec", "fmtsec", "fbisec", "fotsec", "fensec"};
    for (size_t i = 0; i < c.secured.size(); ++i)
        c.secured[i] = plainNumber(v(marks[i]));
    const char* maxima[] = {"fphmax", "fchmax", "fmtmax", "fbimax", "fotmax", "fenmax"};
    for (size_t i = 0; i < c.maxima.size(); ++i)
        c.maxima[i] = plainNumber(v(maxima[i]));
    c.total = plainNumber(v("fpcmsec"));
    c.percentage = plainNumber(v("fpcmper"));
    c.jeePercentile = plainNumber(v("fjeeper"));
    return c;
}

QVariantList guardParams(const Verification& e)
{
    return {e.round.counType, e.round.place, e.round.subCode};
}

} // namespace

std::vector<VerifyBoard> VerificationStore::boards()
{
    return runWithRetry(m_db, [&] {
        std::vector<VerifyBoard> list;
        const char* maxima[] = {"fphmax", "fchmax", "fmtmax", "fbimax", "fotmax", "fenmax"};
        for (const DbRow& row : m_db.query(QLatin1String(kBoards))) {
            VerifyBoard board;
            board.name = row.value(QStringLiteral("fstatename"));
            for (size_t i = 0; i < board.maxima.size(); ++i)
                board.maxima[i] = plainNumber(row.value(QLatin1String(maxima[i])));
            list.push_back(board);
        }
        return list;
    });
}

std::vector<VerifyCategory> VerificationStore::categories()
{
    return runWithRetry(m_db, [&] {
        std::vector<VerifyCategory> list;
        for (const DbRow& row : m_db.query(QLatin1String(kCategories)))
            list.push_back({row.value(QStringLiteral("fcategory")), row.value(QStringLiteral("fdescpn"))});
        return list;
    });
}

VerifyLookUp VerificationStore::lookUp(const QString& appNo, const QString& testId, const VerifyRound& round)
{
    QString sql = QLatin1String(kCandidate);
    QVariantList params{round.counType, round.place, round.subCode};
    if (!appNo.trimmed().isEmpty()) {
        sql += QLatin1String(kCandidateAppNo);
        params << appNo;
    }
    if (!testId.trimmed().isEmpty()) {
        sql += QLatin1String(kCandidateTestId);
        params << testId;
    }

    VerifyLookUp result;
    bool found = false;
    const DbRow row = m_db.queryOne(sql, params, &found);
    if (!found)
        return result;
    result.candidate = candidateOf(row);
    const VerifyCandidate& c = result.candidate;
    if (c.suspended.trimmed() == kSetFlag) {
        result.outcome = VerifyLookUpOutcome::Suspended;
        return result;
    }
    if (c.regDate.isEmpty()) {
        result.outcome = VerifyLookUpOutcome::NotRegistered;
        return result;
    }
    result.outcome = VerifyLookUpOutcome::Found;

    // The documents and instruments of the candidate found, whichever identifier was typed.
    for (const DbRow& doc :
         m_db.query(QLatin1String(kDocuments), {c.appNo, c.testId, round.counType, round.subCode})) {
        result.documents.push_back({doc.value(QStringLiteral("fdoccode")), doc.value(QStringLiteral("fdocdesc")),
                                    doc.value(QStringLiteral("fmandat")), doc.value(QStringLiteral("fstatus")),
                                    doc.value(QStringLiteral("fdocremarks"))});
    }
    if (result.documents.empty())
        return result;
    for (const DbRow& fee : m_db.query(QLatin1String(kInstruments), {c.appNo, c.testId})) {
        result.instruments.push_back({fee.value(QStringLiteral("fddtype")), fee.value(QStringLiteral("fddno")),
                                      dayFirst(fee.value(QStringLiteral("fdddate"))),
                                      fee.value(QStringLiteral("fddbank")),
                                      plainNumber(fee.value(QStringLiteral("famount")))});
    }
    return result;
}

std::vector<QString> VerificationStore::previousSubjects(const QString& subCode)
{
    return runWithRetry(m_db, [&] {
        std::vector<QString> list;
        for (const DbRow& row : m_db.query(QLatin1String(kPreviousSubjects), {subCode}))
            list.push_back(row.value(QStringLiteral("fprevsub")));
        return list;
    });
}

std::vector<PreviousMark> VerificationStore::previousMarks(const QString& appNo, const QString& testId,
                                                           const QString& subCode)
{
    std::vector<PreviousMark> list;
    for (const DbRow& row : m_db.query(QLatin1String(kPreviousMarks), {appNo, testId, subCode})) {
        list.push_back({row.value(QStringLiteral("fprevsub")), plainNumber(row.value(QStringLiteral("fmaxmarks"))),
                        plainNumber(row.value(QStringLiteral("fsecmarks"))),
                        QString::number(row.value(QStringLiteral("fper")).toDouble(), 'f', 1)});
    }
    return list;
}

VerifyResult VerificationStore::verify(const Verification& e)
{
    // The menu and the look-up hold other sections back from allotted or paid candidates;
    // the write must not depend on either having run.
    const bool administrator = e.userSection == kAdministrator;
    const QString guard = QLatin1String(kCandidateGuard) + (administrator ? QString() : QLatin1String(kNoSeatNoReceipt))
        + QLatin1String(kGuardEnd);

    return runWithRetry(m_db, [&]() -> VerifyResult {
        Db::Transaction tx(m_db);
        bool found = false;
        const DbRow row = m_db.queryOne(
            QLatin1String(kRecheck), {e.round.counType, e.round.place, e.round.subCode, e.appNo, e.testId}, &found);
        if (!found)
            return {VerifyOutcome::NotFound};
        if (row.value(QStringLiteral("fregister")).trimmed() != kSetFlag)
            return {VerifyOutcome::NotRegistered};
        VerifyResult result;
        result.allotted = !row.value(QStringLiteral("fallotdate")).trimmed().isEmpty();
        result.feeReceived = !row.value(QStringLiteral("frecdate")).trimmed().isEmpty();
        if (result.allotted && !administrator)
            return {VerifyOutcome::Allotted, true, result.feeReceived};
        if (result.feeReceived && !administrator)
            return {VerifyOutcome::FeeReceived, false, true};

        // The stored maximum only says whether the subject has marks; the board's maxima
        // reach the database through the percentage.
        QVariantList details{e.name,
                             e.gender,
                             e.fatherName,
                             e.motherName,
                             e.dob,
                             e.categoryCode,
                             e.scholarship ? QStringLiteral("Yes") : QStringLiteral("No"),
                             e.staffCategory ? QStringLiteral("Yes") : QStringLiteral("No"),
                             e.fatherEmail.trimmed(),
                             e.studentEmail.trimmed(),
                             e.fatherMobile.trimmed(),
                             e.studentMobile.trimmed()};
        QString update = QLatin1String(kUpdateCandidatePrevious);
        if (const auto& previous = e.previousDegree) {
            details << previous->totalMaximum << previous->totalSecured << previous->totalPercentage;
        } else {
            update = QLatin1String(kUpdateCandidate);
            auto maximum = [](double secured) { return secured > 0 ? 100 : 0; };
            const auto& s = e.secured;
            enum { Physics, Chemistry, Mathematics, Biology, Other, English };
            details << QVariantList{maximum(s[Physics]), maximum(s[Chemistry]), maximum(s[Mathematics]),
                                    maximum(s[Other]),   maximum(s[English]),   maximum(s[Biology]),
                                    s[Physics],          s[Chemistry],          s[Mathematics],
                                    s[Other],            s[English],            s[Biology],
                                    e.total,             e.percentage,          e.nonIt ? kSetFlag : QString(),
                                    e.jeePercentile};
        }
        details << e.appNo << e.testId;
        if (m_db.exec(update + guard, details + guardParams(e)) == 0)
            return {VerifyOutcome::ChangedMeanwhile};

        if (e.verified) {
            if (m_db.exec(QLatin1String(kSetVerified) + guard, QVariantList{e.appNo, e.testId} + guardParams(e)) == 0)
                return {VerifyOutcome::ChangedMeanwhile};
            m_db.exec(QLatin1String(kStampVerification), {e.user, e.terminal, e.round.counType, e.appNo, e.testId});
        }

        if (e.round.counType != kCasualRound) {
            m_db.exec(QLatin1String(kDeleteDocuments), {e.appNo, e.testId});
            if (!e.documents.empty()) {
                QStringList groups;
                QVariantList params;
                for (const VerifyDocumentEntry& d : e.documents) {
                    groups << QLatin1String(kDocumentGroup);
                    params << e.appNo << e.testId << d.code.trimmed() << d.status.trimmed() << d.remarks.trimmed();
                }
                m_db.exec(QLatin1String(kInsertDocuments) + groups.join(QStringLiteral(", ")), params);
            }
            if (e.previousDegree) {
                m_db.exec(QLatin1String(kDeletePreviousMarks), {e.appNo, e.testId});
                if (!e.previousDegree->rows.empty()) {
                    QStringList groups;
                    QVariantList params;
                    for (const PreviousMarkEntry& m : e.previousDegree->rows) {
                        groups << QLatin1String(kPreviousMarkGroup);
                        params << e.appNo << e.testId << e.round.subCode << m.subject << m.maximum << m.secured
                               << m.percentage;
                    }
                    m_db.exec(QLatin1String(kInsertPreviousMarks) + groups.join(QStringLiteral(", ")), params);
                }
            }
        }
        tx.commit();
        result.outcome = e.verified ? VerifyOutcome::Completed : VerifyOutcome::DocumentsUpdated;
        return result;
    });
}

} // namespace counsel
