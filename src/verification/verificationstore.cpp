#include "verificationstore.h"

#include "common/candidaterow.h"
#include "common/codes.h"
#include "common/plaindecimal.h"
#include "common/db.h"

#include <QStringList>

#include <cmath>
#include <iterator>

namespace counsel {

namespace {

constexpr auto kBoards = "Select * from masstate order by forder";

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

// What a Submit must find unchanged since the look-up: every column the verification writes or
// reads a stage from, the candidate's counselling records, documents, previous marks and payment
// instruments. Every value is quoted, so that no two different contents give the same text.
constexpr auto kVersion =
    "select md5(concat_ws('|',"
    " quote((select concat_ws(',', quote(fname), quote(fgender), quote(ffatname), quote(fmotname), quote(fdob),"
    " quote(fcatcode), quote(fph), quote(flowincome), quote(femail), quote(femails), quote(fmobile),"
    " quote(fmobiles), quote(fphmax), quote(fchmax), quote(fmtmax), quote(fbimax), quote(fotmax), quote(fenmax),"
    " quote(fphsec), quote(fchsec), quote(fmtsec), quote(fbisec), quote(fotsec), quote(fensec), quote(fpcmmax),"
    " quote(fpcmsec), quote(fpcmper), quote(fnonit), quote(fjeeper), quote(fregister), quote(fverify),"
    " quote(fsuspend), quote(fcollcode), quote(ffeepaid))"
    " from student where app_no = ? and fexamregno = ?)),"
    " quote((select group_concat(concat_ws(',', quote(fregcode), quote(fcountype), quote(fregdate),"
    " quote(fverifydate), quote(fverifyuser), quote(fverifyterm), quote(fallotdate), quote(frecdate),"
    " quote(fcanceldate)) order by fregcode separator ';')"
    " from seatallot where fappno = ? and fexamregno = ?)),"
    " quote((select group_concat(concat_ws(',', quote(fdoccode), quote(fstatus), quote(fdocremarks))"
    " order by fdoccode separator ';') from studdoc where fappno = ? and fexamregno = ?)),"
    " quote((select group_concat(concat_ws(',', quote(fprevsub), quote(fmainsub), quote(fmaxmarks), quote(fsecmarks),"
    " quote(fper)) order by fprevsub separator ';') from studprevsub where fappno = ? and fexamregno = ?)),"
    " quote((select group_concat(concat_ws(',', quote(fid), quote(fddtype), quote(fddno), quote(fdddate),"
    " quote(fddbank), quote(famount)) order by fid separator ';') from studfee where fappno = ? and fexamregno = ?))"
    ")) as fversion";

// What a Submit writes and nothing else: the candidate's details, marks and verified flag, his
// documents and previous marks. Of the other stages only a registration made anew, after one
// taken back, writes any of these (the details); a registration taken back, a suspension, a seat
// and a fee leave them alone.
constexpr auto kWrittenVersion =
    "select md5(concat_ws('|',"
    " quote((select concat_ws(',', quote(fname), quote(fgender), quote(ffatname), quote(fmotname), quote(fdob),"
    " quote(fcatcode), quote(fph), quote(flowincome), quote(femail), quote(femails), quote(fmobile),"
    " quote(fmobiles), quote(fphmax), quote(fchmax), quote(fmtmax), quote(fbimax), quote(fotmax), quote(fenmax),"
    " quote(fphsec), quote(fchsec), quote(fmtsec), quote(fbisec), quote(fotsec), quote(fensec), quote(fpcmmax),"
    " quote(fpcmsec), quote(fpcmper), quote(fnonit), quote(fjeeper), quote(fverify))"
    " from student where app_no = ? and fexamregno = ?)),"
    " quote((select group_concat(concat_ws(',', quote(fdoccode), quote(fstatus), quote(fdocremarks))"
    " order by fdoccode separator ';') from studdoc where fappno = ? and fexamregno = ?)),"
    " quote((select group_concat(concat_ws(',', quote(fprevsub), quote(fmainsub), quote(fmaxmarks), quote(fsecmarks),"
    " quote(fper)) order by fprevsub separator ';') from studprevsub where fappno = ? and fexamregno = ?))"
    ")) as fversion";

// Submit takes the candidate's row, then his counselling records, before it reads anything, so
// that what it re-checks cannot change until it commits.
constexpr auto kLockCandidate = "select app_no from student where app_no = ? and fexamregno = ? for update";
constexpr auto kLockRecords = "select fregcode from seatallot where fappno = ? and fexamregno = ? for update";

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
// or moved on at another terminal, matches no row.
constexpr auto kCandidateGuard =
    " and ifnull(fregister,'') = 'T' and ifnull(fsuspend,'') <> 'T' and ifnull(frank,'') <> ''"
    " and exists (select 1 from seatallot a where a.fappno = student.app_no"
    " and a.fexamregno = student.fexamregno and ifnull(a.fcanceldate,'') = ''"
    " and a.fcountype = ? and a.fregplace = ? and a.fmainsub = ?";
constexpr auto kNoSeatNoReceipt = " and ifnull(a.fallotdate,'') = '' and ifnull(a.frecdate,'') = ''";
constexpr auto kGuardEnd = ")";

// The records to stamp are found first and stamped by their key; a stamp written earlier is
// never moved.
constexpr auto kRecordsToStamp =
    "select fregcode from seatallot"
    " where fcountype = ? and fappno = ? and fexamregno = ? and ifnull(fregdate,'') <> ''"
    " and ifnull(fverifydate,'') = '' and ifnull(fcanceldate,'') = ''";
constexpr auto kStampVerification =
    "update seatallot set fverifydate = now(), fverifyuser = ?, fverifyterm = ?"
    " where fregcode = ? and ifnull(fverifydate,'') = '' and ifnull(fcanceldate,'') = ''";
// After a commit whose answer was lost: a record this Submit stamped holds its stamp. The record
// had none before and a stamp is never moved, so it is this Submit's, whatever the next stages
// have written on the candidate since (a counter serving the queue head seats him the moment
// the verification lets go of him).
constexpr auto kVerificationStamped =
    "select fregcode from seatallot where fregcode = ? and fverifyuser = ? and fverifyterm = ?"
    " and ifnull(fverifydate,'') <> ''";

// The documents received are replaced row by row by their keys: a key no longer on the grid is
// deleted, one still there updated, a new one inserted.
constexpr auto kDocumentCodes = "select fdoccode from studdoc where fappno = ? and fexamregno = ?";
constexpr auto kDeleteDocument = "delete from studdoc where fappno = ? and fexamregno = ? and fdoccode = ?";
constexpr auto kUpdateDocument =
    "update studdoc set fstatus = ?, fdocremarks = ? where fappno = ? and fexamregno = ? and fdoccode = ?";
// One placeholder group per new grid row follows.
constexpr auto kInsertDocuments = "insert into studdoc(fappno, fexamregno, fdoccode, fstatus, fdocremarks) values";
constexpr auto kDocumentGroup = "(?, ?, ?, ?, ?)";

constexpr auto kPreviousMarkSubjects = "select fprevsub from studprevsub where fappno = ? and fexamregno = ?";
constexpr auto kDeletePreviousMark = "delete from studprevsub where fappno = ? and fexamregno = ? and fprevsub = ?";
constexpr auto kUpdatePreviousMark =
    "update studprevsub set fmainsub = ?, fmaxmarks = ?, fsecmarks = ?, fper = ?"
    " where fappno = ? and fexamregno = ? and fprevsub = ?";
// One placeholder group per new previous-marks row follows.
constexpr auto kInsertPreviousMarks =
    "insert into studprevsub(fappno, fexamregno, fmainsub, fprevsub, fmaxmarks, fsecmarks, fper) values";
constexpr auto kPreviousMarkGroup = "(?, ?, ?, ?, ?, ?, ?)";


// Decimals come back from the driver with their scale ("85.00"); the form shows plain numbers.
QString plainNumber(const QString& stored)
{
    return plainDecimal(stored, 7);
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
    static_cast<CandidateIdentity&>(c) = candidateIdentity(row);
    c.gender = v("fgender");
    c.categoryDescription = v("fdescpn");
    c.programme = v("fsubcode");
    static_cast<CandidateContacts&>(c) = candidateContacts(row);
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

// The widths of the columns a Submit writes, and the largest numbers they hold. A value that
// does not fit is refused before anything is written, rather than cut or refused by the server.
constexpr int kAppNoWidth = 10;
constexpr int kTestIdWidth = 15;
constexpr int kNameWidth = 200;
constexpr int kGenderWidth = 12;
constexpr int kCategoryWidth = 10;
constexpr int kEmailWidth = 100;
constexpr int kMobileWidth = 15;
constexpr int kDocumentCodeWidth = 10;
constexpr int kStatusWidth = 1;
constexpr int kRemarksWidth = 255;
constexpr int kPreviousSubjectWidth = 100;
constexpr double kLargestMark = 99999.99;      // decimal(7,2)
constexpr double kLargestTotal = 999999.99;    // decimal(8,2)
constexpr double kLargestPercentage = 9999.99; // decimal(6,2)
constexpr double kLargestPercentile = 99999.9999999; // decimal(12,7)

VerifyResult tooLong(const Verification& e)
{
    auto refuse = [](const QString& field, double limit, int documentRow = -1, int previousRow = -1) {
        VerifyResult r;
        r.outcome = VerifyOutcome::TooLong;
        r.field = field;
        r.limit = limit;
        r.documentRow = documentRow;
        r.previousRow = previousRow;
        return r;
    };
    const std::pair<QString, int> texts[] = {
        {e.appNo, kAppNoWidth},
        {e.testId, kTestIdWidth},
        {e.name, kNameWidth},
        {e.fatherName, kNameWidth},
        {e.motherName, kNameWidth},
        {e.gender, kGenderWidth},
        {e.categoryCode, kCategoryWidth},
        {e.fatherEmail.trimmed(), kEmailWidth},
        {e.studentEmail.trimmed(), kEmailWidth},
        {e.fatherMobile.trimmed(), kMobileWidth},
        {e.studentMobile.trimmed(), kMobileWidth},
    };
    const char* const textNames[] = {"Application no.", "KESTO Id.", "Student name", "Father name", "Mother name",
                                     "Gender", "Category", "Email (F)", "Email (S)", "Mobile (F)", "Mobile (S)"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        if (texts[i].first.size() > texts[i].second)
            return refuse(QLatin1String(textNames[i]), texts[i].second);
    }
    for (size_t row = 0; row < e.documents.size(); ++row) {
        const VerifyDocumentEntry& d = e.documents[row];
        if (d.code.trimmed().size() > kDocumentCodeWidth)
            return refuse(QStringLiteral("Doc. No."), kDocumentCodeWidth, int(row) + 1);
        if (d.status.trimmed().size() > kStatusWidth)
            return refuse(QStringLiteral("Status"), kStatusWidth, int(row) + 1);
        if (d.remarks.trimmed().size() > kRemarksWidth)
            return refuse(QStringLiteral("Remarks"), kRemarksWidth, int(row) + 1);
    }
    if (const auto& previous = e.previousDegree) {
        for (size_t row = 0; row < previous->rows.size(); ++row) {
            const PreviousMarkEntry& m = previous->rows[row];
            if (m.subject.size() > kPreviousSubjectWidth)
                return refuse(QStringLiteral("Sem. / Sub."), kPreviousSubjectWidth, -1, int(row));
            if (std::abs(m.maximum) > kLargestMark || std::abs(m.secured) > kLargestMark)
                return refuse(QStringLiteral("Marks"), kLargestMark, -1, int(row));
            if (std::abs(m.percentage) > kLargestPercentage)
                return refuse(QStringLiteral("Percentage"), kLargestPercentage, -1, int(row));
        }
        if (std::abs(previous->totalMaximum) > kLargestTotal || std::abs(previous->totalSecured) > kLargestTotal)
            return refuse(QStringLiteral("Total"), kLargestTotal, -1, int(previous->rows.size()));
        if (std::abs(previous->totalPercentage) > kLargestPercentage)
            return refuse(QStringLiteral("Percentage"), kLargestPercentage, -1, int(previous->rows.size()));
        return {};
    }
    for (const double mark : e.secured) {
        if (std::abs(mark) > kLargestMark)
            return refuse(QStringLiteral("Marks"), kLargestMark);
    }
    if (std::abs(e.total) > kLargestTotal)
        return refuse(QStringLiteral("Total"), kLargestTotal);
    if (std::abs(e.percentage) > kLargestPercentage)
        return refuse(QStringLiteral("Percentage"), kLargestPercentage);
    if (std::abs(e.jeePercentile) > kLargestPercentile)
        return refuse(QStringLiteral("JEE Percentile"), kLargestPercentile);
    return {};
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
    return candidateCategories(m_db);
}

VerifyLookUp VerificationStore::lookUp(const QString& appNo, const QString& testId, const VerifyRound& round)
{
    // Reads only: after a lost connection they are read again on the connection reopened.
    return runWithRetry(m_db, [&]() -> VerifyLookUp {
        VerifyLookUp result;
        const std::optional<DbRow> row = readRoundCandidate(m_db, kCandidate, appNo, testId, round, result.outcome);
        if (!row)
            return result;
        // The version is read before what is shown: a change in between leaves it older than the
        // form, and the Submit is refused rather than overwriting that change.
        const QString version = candidateVersion((*row)["app_no"], (*row)["fexamregno"]);
        const std::optional<DbRow> shown =
            readCandidateRow(m_db, {kCandidate, {round.counType, round.place, round.subCode}}, appNo, testId);
        if (!shown)
            return result;
        result.candidate = candidateOf(*shown);
        result.candidate.version = version;
        const VerifyCandidate& c = result.candidate;
        if (c.suspended.trimmed() == codes::kFlagSet) {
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
    });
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
    return runWithRetry(m_db, [&] {
        std::vector<PreviousMark> list;
        for (const DbRow& row : m_db.query(QLatin1String(kPreviousMarks), {appNo, testId, subCode})) {
            list.push_back({row.value(QStringLiteral("fprevsub")), plainNumber(row.value(QStringLiteral("fmaxmarks"))),
                            plainNumber(row.value(QStringLiteral("fsecmarks"))),
                            QString::number(row.value(QStringLiteral("fper")).toDouble(), 'f', 1)});
        }
        return list;
    });
}

QString VerificationStore::candidateVersion(const QString& appNo, const QString& testId)
{
    QVariantList params;
    for (int table = 0; table < 5; ++table)
        params << appNo << testId;
    return m_db.queryOne(QLatin1String(kVersion), params).value(QStringLiteral("fversion"));
}

QString VerificationStore::writtenVersion(const QString& appNo, const QString& testId)
{
    return m_db.queryOne(QLatin1String(kWrittenVersion), {appNo, testId, appNo, testId, appNo, testId})
        .value(QStringLiteral("fversion"));
}

VerifyResult VerificationStore::recheck(const Verification& e)
{
    // The menu and the look-up hold other sections back from allotted or paid candidates;
    // the write must not depend on either having run.
    const bool administrator = e.userSection == codes::kAdminSection;
    const auto row =
        m_db.queryRow(QLatin1String(kRecheck), {e.round.counType, e.round.place, e.round.subCode, e.appNo, e.testId});
    if (!row)
        return VerifyResult::of(VerifyOutcome::NotFound);
    if (row->value(QStringLiteral("fregister")).trimmed() != codes::kFlagSet)
        return VerifyResult::of(VerifyOutcome::NotRegistered);
    VerifyResult result;
    result.allotted = !row->value(QStringLiteral("fallotdate")).trimmed().isEmpty();
    result.feeReceived = !row->value(QStringLiteral("frecdate")).trimmed().isEmpty();
    if (result.allotted && !administrator)
        return VerifyResult::of(VerifyOutcome::Allotted, true, result.feeReceived);
    if (result.feeReceived && !administrator)
        return VerifyResult::of(VerifyOutcome::FeeReceived, false, true);
    // A form that never looked the candidate up has no version, and files nothing.
    if (e.version.isEmpty() || candidateVersion(e.appNo, e.testId) != e.version) {
        result.outcome = VerifyOutcome::ChangedMeanwhile;
        return result;
    }
    result.outcome = VerifyOutcome::Ready;
    return result;
}

VerifyResult VerificationStore::check(const Verification& e)
{
    if (const VerifyResult overLong = tooLong(e); overLong.outcome == VerifyOutcome::TooLong)
        return overLong;
    return runWithRetry(m_db, [&] { return recheck(e); });
}

VerifyResult VerificationStore::verify(const Verification& e)
{
    if (const VerifyResult overLong = tooLong(e); overLong.outcome == VerifyOutcome::TooLong)
        return overLong;
    const bool administrator = e.userSection == codes::kAdminSection;
    const QString guard = QLatin1String(kCandidateGuard) + (administrator ? QString() : QLatin1String(kNoSeatNoReceipt))
        + QLatin1String(kGuardEnd);

    // What this Submit writes, as the rows held it before and as it left them just before its
    // commit: the stamp a lost commit answer is looked up by.
    QString before;
    QString written;
    // The records this Submit stamped verified.
    QStringList stamped;
    VerifyResult attempt;
    const auto operation = [&]() -> VerifyResult {
        Db::Transaction tx(m_db);
        stamped.clear();
        m_db.query(QLatin1String(kLockCandidate), {e.appNo, e.testId});
        m_db.query(QLatin1String(kLockRecords), {e.appNo, e.testId});
        VerifyResult result = recheck(e);
        if (result.outcome != VerifyOutcome::Ready)
            return result;
        before = writtenVersion(e.appNo, e.testId);
        written.clear();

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
                                    e.total,             e.percentage,          e.nonIt ? QString(codes::kFlagSet) : QString(),
                                    e.jeePercentile};
        }
        details << e.appNo << e.testId;
        if (m_db.exec(update + guard, details + guardParams(e)) == 0)
            return VerifyResult::of(VerifyOutcome::ChangedMeanwhile);

        if (e.verified) {
            if (m_db.exec(QLatin1String(kSetVerified) + guard, QVariantList{e.appNo, e.testId} + guardParams(e)) == 0)
                return VerifyResult::of(VerifyOutcome::ChangedMeanwhile);
            for (const DbRow& record :
                 m_db.query(QLatin1String(kRecordsToStamp), {e.round.counType, e.appNo, e.testId})) {
                if (m_db.exec(QLatin1String(kStampVerification),
                              {e.user, e.terminal, record.value(QStringLiteral("fregcode"))})
                    == 1)
                    stamped << record.value(QStringLiteral("fregcode"));
            }
        }

        if (e.round.counType != codes::kCounselBranchChange) {
            replaceDocuments(e);
            if (e.previousDegree)
                replacePreviousMarks(e);
        }
        result.outcome = e.verified ? VerifyOutcome::Completed : VerifyOutcome::DocumentsUpdated;
        written = writtenVersion(e.appNo, e.testId);
        attempt = result;
        tx.commit();
        return result;
    };
    // A Submit that stamped records was kept when they hold its stamp. Any other was kept when
    // what it writes holds what it wrote, and that differs from what it held before (a Submit
    // that changed nothing cannot be told from one that was not kept, and is simply run again:
    // it writes the same rows once more). Only what it writes is compared: the moment it commits
    // another counter may take the candidate's next step or take his registration back, which
    // changes his other rows, and the look-up may come seconds later (after a wait for the
    // cluster). A Submit of another counter that has overwritten it since had looked the
    // candidate up after it: this one is then told as changed meanwhile, as what it wrote no
    // longer stands.
    const auto landed = [&]() -> std::optional<VerifyResult> {
        if (!stamped.isEmpty()) {
            for (const QString& regCode : stamped) {
                if (!m_db.queryRow(QLatin1String(kVerificationStamped), {regCode, e.user, e.terminal}))
                    return std::nullopt;
            }
            return attempt;
        }
        if (written.isEmpty() || written == before || writtenVersion(e.appNo, e.testId) != written)
            return std::nullopt;
        return attempt;
    };
    return runWithRetry(m_db, operation, landed);
}

void VerificationStore::replaceDocuments(const Verification& e)
{
    QStringList stored;
    for (const DbRow& row : m_db.query(QLatin1String(kDocumentCodes), {e.appNo, e.testId}))
        stored << row.value(QStringLiteral("fdoccode"));
    QStringList kept;
    for (const VerifyDocumentEntry& d : e.documents)
        kept << d.code.trimmed();
    for (const QString& code : stored) {
        if (!kept.contains(code))
            m_db.exec(QLatin1String(kDeleteDocument), {e.appNo, e.testId, code});
    }
    QStringList groups;
    QVariantList params;
    for (const VerifyDocumentEntry& d : e.documents) {
        const QString code = d.code.trimmed();
        if (stored.contains(code)) {
            m_db.exec(QLatin1String(kUpdateDocument), {d.status.trimmed(), d.remarks.trimmed(), e.appNo, e.testId, code});
            continue;
        }
        groups << QLatin1String(kDocumentGroup);
        params << e.appNo << e.testId << code << d.status.trimmed() << d.remarks.trimmed();
    }
    if (!groups.isEmpty())
        m_db.exec(QLatin1String(kInsertDocuments) + groups.join(QStringLiteral(", ")), params);
}

void VerificationStore::replacePreviousMarks(const Verification& e)
{
    QStringList stored;
    for (const DbRow& row : m_db.query(QLatin1String(kPreviousMarkSubjects), {e.appNo, e.testId}))
        stored << row.value(QStringLiteral("fprevsub"));
    QStringList kept;
    for (const PreviousMarkEntry& m : e.previousDegree->rows)
        kept << m.subject;
    for (const QString& subject : stored) {
        if (!kept.contains(subject))
            m_db.exec(QLatin1String(kDeletePreviousMark), {e.appNo, e.testId, subject});
    }
    QStringList groups;
    QVariantList params;
    for (const PreviousMarkEntry& m : e.previousDegree->rows) {
        if (stored.contains(m.subject)) {
            m_db.exec(QLatin1String(kUpdatePreviousMark),
                      {e.round.subCode, m.maximum, m.secured, m.percentage, e.appNo, e.testId, m.subject});
            continue;
        }
        groups << QLatin1String(kPreviousMarkGroup);
        params << e.appNo << e.testId << e.round.subCode << m.subject << m.maximum << m.secured << m.percentage;
    }
    if (!groups.isEmpty())
        m_db.exec(QLatin1String(kInsertPreviousMarks) + groups.join(QStringLiteral(", ")), params);
}

} // namespace counsel
