#include "registrationstore.h"

#include "common/candidaterow.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/instrumentrecord.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace counsel {

namespace {

// The edition's flag columns follow the head; the identifier conditions are appended for each
// identifier entered.
constexpr auto kCandidate =
    "Select distinct s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.ffeepaid,"
    " s.photo_path, s.fsubcode, a.fcatcode as fallotcat, a.fregplace, s.fsuspend,";
constexpr auto kCandidateFlags =
    " s.fmobiles, s.femail, s.femails, s.fflag, s.fflag2, s.fflag3, s.fflag4, s.fflag5, s.fflag6, s.fnonit";
constexpr auto kCandidateFlagsSecond =
    " s.fmobiles, s.femail, s.femails, s.fflag, s.fflag2, s.fflag3, s.fflag4, s.fflag5, s.fnonit";
constexpr auto kCandidateFrom =
    " from mascategory c, student s left outer join seatallot a on s.app_no = a.fappno"
    " and s.fexamregno = a.fexamregno where s.fcatcode = c.fcategory and ifnull(s.frank,'') <> ''"
    " and ifnull(s.fexamregno,'') <> '' and s.fsubcode = ?"
    " and s.frank between ? and ?";

constexpr auto kInstruments = "Select * from studfee where fappno = ? and fexamregno = ? order by fddtype, fddno";

constexpr auto kBank = "Select * from masbank where fbankcode = ?";

// Register: the re-check, then the missing-document save or the registration.
constexpr auto kRecheck =
    "Select s.app_no, s.fexamregno, s.frank, s.fname, s.ffatname, s.fmotname, s.fdob, s.fgender,"
    " s.fcatcode, s.fadd1, s.fmobile, c.fdescpn, s.fcollcode, s.fverify, s.fregister, s.photo_path, s.fsuspend"
    " from student s, mascategory c where s.fcatcode = c.fcategory and ifnull(s.frank,'') <> ''"
    " and ifnull(s.fexamregno,'') <> '' and s.fsubcode = ?"
    " and s.app_no = ? and s.fexamregno = ?"
    " and s.frank between ? and ?";

// Both updates repeat the whole re-check, so a candidate that another terminal moved on
// after the re-check matches no row.
constexpr auto kSaveMissingDocuments =
    "update student set fflag = ?,"
    " fflag2 = ?, fflag3 = ?,"
    " fflag4 = ?, fflag5 = ?,"
    " fflag6 = ?, fflagplace = ?, fflaguser = ?,"
    " fflagdate = now() where app_no = ?"
    " and fexamregno = ? and ifnull(fregister,'') <> 'T' and ifnull(fsuspend,'') <> 'T'"
    " and ifnull(fverify,'') <> 'T' and ifnull(fcollcode,'') = '' and ifnull(frank,'') <> ''"
    " and frank between ? and ? and fsubcode = ?";

constexpr auto kSaveMissingDocumentsSecond =
    "update student set fflag = ?,"
    " fflag2 = ?, fflag3 = ?,"
    " fflag4 = ?,"
    " fflagplace = ?, fflaguser = ?"
    ", fflagdate = now() where app_no = ?"
    " and fexamregno = ? and ifnull(fregister,'') <> 'T' and ifnull(fsuspend,'') <> 'T'"
    " and ifnull(fverify,'') <> 'T' and ifnull(fcollcode,'') = '' and ifnull(frank,'') <> ''"
    " and frank between ? and ? and fsubcode = ?";

constexpr auto kRegisterCandidate =
    "update student set fname = ?,"
    " fdob = ?,"
    " fgender = ?, fcatcode = ?,"
    " ffatname = ?, fmotname = ?, femail = ?,"
    " femails = ?,"
    " fmobile = ?, fmobiles = ?,"
    " fregister = 'T', fflag = null, fflag2 = null, fflag3 = null, fflag4 = null, fflag5 = null, fflag6 = null,"
    " fnonit = ?"
    " where app_no = ?"
    " and fexamregno = ? and ifnull(fregister,'') <> 'T' and ifnull(fsuspend,'') <> 'T'"
    " and ifnull(fverify,'') <> 'T' and ifnull(fcollcode,'') = '' and ifnull(frank,'') <> ''"
    " and frank between ? and ? and fsubcode = ?";

constexpr auto kRegisterCandidateSecond =
    "update student set fname = ?,"
    " fdob = ?,"
    " fgender = ?, fcatcode = ?,"
    " ffatname = ?, fmotname = ?, femail = ?,"
    " femails = ?,"
    " fmobile = ?, fmobiles = ?,"
    " fregister = 'T', fflag = null, fflag2 = null, fflag3 = null, fflag4 = null, fflag5 = null"
    " where app_no = ?"
    " and fexamregno = ? and ifnull(fregister,'') <> 'T' and ifnull(fsuspend,'') <> 'T'"
    " and ifnull(fverify,'') <> 'T' and ifnull(fcollcode,'') = '' and ifnull(frank,'') <> ''"
    " and frank between ? and ? and fsubcode = ?";

constexpr auto kInsertRecord =
    "insert into seatallot(fappno, fexamregno, frank, fmainsub, fregdate, freguser, fregplace, fregterm, fcountype)"
    " values(?, ?, ?, ?, now(), ?, ?, ?, ?)";

// The candidate's instruments, each marked held when a receipt holds it: the fee stage marked
// it paid, or the record it was filed under carries a receipt number. A plain read: it takes
// no lock, so it never waits for, nor blocks, a registration of another candidate.
constexpr auto kCandidateInstruments =
    "select f.fid, f.fddtype, f.fddno, f.fdddate, f.fddbank, f.fddbankcode, f.famount,"
    " case when ifnull(f.fpaid,'') = 'T' or ifnull(a.frecno,'') <> '' then 'T' else '' end as fheld"
    " from studfee f left outer join seatallot a on a.fregcode = f.fregcode"
    " where f.fappno = ? and f.fexamregno = ?";

// By the row's own key, so that only that row is locked and no range of the candidate index.
constexpr auto kDeleteInstrument = "delete from studfee where fid = ? and ifnull(fpaid,'') <> 'T'";

// One placeholder group per instrument follows.
constexpr auto kInsertInstruments =
    "insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, famount) values";
constexpr auto kInstrumentGroup = "(?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr auto kClearRegistered =
    "update student set fregister = null where app_no = ? and fexamregno = ?"
    " and fregister = 'T' and ifnull(fverify,'') <> 'T' and ifnull(fcollcode,'') = ''";

constexpr auto kCancelRecord =
    "update seatallot set fcanceldate = now(), fcanceluser = ?, fcancelterm = ?,"
    " fcancelremarks = 'Registration Cancel' where fcountype = ? and fmainsub = ?"
    " and fappno = ? and fexamregno = ? and ifnull(fcanceldate,'') = ''"
    " and ifnull(fregdate,'') <> '' and ifnull(fverifydate,'') = '' and ifnull(fallotdate,'') = ''";
// Why nothing was cancelled: the stage the candidate has gone on to.
// After a commit whose answer was lost. A registration inserted its record: the record's number
// came from this connection's insert, so it names this registration's write and no other.
constexpr auto kRegisteredRecord =
    "select fregcode from seatallot where fregcode = ? and fappno = ? and fexamregno = ? and freguser = ?"
    " and fregterm = ?";
// The missing-document save is kept when the unregistered candidate holds the flags it wrote,
// stamped with its place and user; the edition's flag conditions follow, one per flag saved.
constexpr auto kMissingDocumentsSaved =
    "select app_no from student where app_no = ? and fexamregno = ? and ifnull(fregister,'') <> 'T'"
    " and fflagplace <=> ? and fflaguser <=> ?";
constexpr std::array kSavedFlagConditions{" and fflag <=> ?",  " and fflag2 <=> ?", " and fflag3 <=> ?",
                                          " and fflag4 <=> ?", " and fflag5 <=> ?", " and fflag6 <=> ?"};
// A cancel stamps the candidate's open record; the record's number tells this cancel's stamp
// from an earlier one. It is read once the candidate is held, so no registration adds a record
// meanwhile; a cancel at another desk meanwhile leaves the stamp below matching nothing.
constexpr auto kOpenRecord =
    "select fregcode from seatallot where fcountype = ? and fmainsub = ? and fappno = ? and fexamregno = ?"
    " and ifnull(fcanceldate,'') = '' and ifnull(fregdate,'') <> '' and ifnull(fverifydate,'') = ''"
    " and ifnull(fallotdate,'') = ''";
constexpr auto kRegistrationCancelled =
    "select a.fregcode from seatallot a, student s where a.fregcode = ? and a.fcanceluser = ? and a.fcancelterm = ?"
    " and ifnull(a.fcanceldate,'') <> '' and s.app_no = a.fappno and s.fexamregno = a.fexamregno"
    " and ifnull(s.fregister,'') <> 'T'";

constexpr auto kCancelRefusal = "select fverify, fcollcode from student where app_no = ? and fexamregno = ?";

// What an edition's statements cover of the candidate's flags.
struct EditionStatements {
    const char* candidateFlags;
    const char* saveMissingDocuments;
    size_t savedFlags; // fflag, fflag2, ... bound in that order
    const char* registerCandidate;
    bool writesNonIt;
};

constexpr EditionStatements kFirstEdition{kCandidateFlags, kSaveMissingDocuments, 6, kRegisterCandidate, true};
constexpr EditionStatements kSecondEdition{kCandidateFlagsSecond, kSaveMissingDocumentsSecond, 4,
                                           kRegisterCandidateSecond, false};

const EditionStatements& statementsOf(RegistrationEdition edition)
{
    return edition == RegistrationEdition::Second ? kSecondEdition : kFirstEdition;
}

const QStringList kInstrumentTypes{QStringLiteral("D"), QStringLiteral("Q"), QStringLiteral("U")};

QVariant flag(bool set)
{
    return set ? QVariant(codes::kFlagSet) : QVariant();
}

Instrument instrumentOf(const DbRow& row)
{
    Instrument instrument;
    instrument.type = row.value(QStringLiteral("fddtype"));
    instrument.number = row.value(QStringLiteral("fddno"));
    instrument.date = QDate::fromString(row.value(QStringLiteral("fdddate")).left(10), QStringLiteral("yyyy-MM-dd"));
    instrument.bank = row.value(QStringLiteral("fddbank"));
    instrument.bankCode = row.value(QStringLiteral("fddbankcode"));
    instrument.amount = std::llround(row.value(QStringLiteral("famount")).toDouble());
    return instrument;
}

CandidateView candidateOf(const DbRow& row)
{
    CandidateView c;
    static_cast<CandidateIdentity&>(c) = candidateIdentity(row);
    c.gender = row.value(QStringLiteral("fgender"));
    c.categoryDescription = row.value(QStringLiteral("fdescpn"));
    c.programme = row.value(QStringLiteral("fsubcode"));
    c.collegeCode = row.value(QStringLiteral("fcollcode"));
    c.allottedCategory = row.value(QStringLiteral("fallotcat"));
    c.regPlace = row.value(QStringLiteral("fregplace"));
    static_cast<CandidateContacts&>(c) = candidateContacts(row);
    c.registered = row.value(QStringLiteral("fregister"));
    c.verified = row.value(QStringLiteral("fverify"));
    c.feePaid = row.value(QStringLiteral("ffeepaid"));
    c.suspended = row.value(QStringLiteral("fsuspend"));
    const char* flags[] = {"fflag", "fflag2", "fflag3", "fflag4", "fflag5", "fflag6"};
    // The second edition's query leaves fflag6 out.
    for (size_t i = 0; i < c.missingFlags.size(); ++i) {
        if (row.has(QLatin1String(flags[i])))
            c.missingFlags[i] = row.value(QLatin1String(flags[i]));
    }
    c.nonIt = row.value(QStringLiteral("fnonit"));
    return c;
}

} // namespace

bool Registration::anyMissing() const
{
    for (const bool m : missing) {
        if (m)
            return true;
    }
    return false;
}

std::optional<RankWindow> RegistrationStore::rankWindow()
{
    return readControlWindow(m_db);
}

std::vector<Category> RegistrationStore::categories()
{
    return candidateCategories(m_db);
}

RegistrationLookUp RegistrationStore::lookUp(const QString& appNo, const QString& testId, const QString& subCode,
                                             const RankWindow& window)
{
    const QString sql = QLatin1String(kCandidate) + QLatin1String(statementsOf(m_edition).candidateFlags)
        + QLatin1String(kCandidateFrom);
    return runWithRetry(m_db, [&] {
        RegistrationLookUp result;
        const std::optional<DbRow> row =
            readCandidateRow(m_db, {sql, {subCode, window.lowest, window.highest}}, appNo, testId);
        if (!row) {
            using enum RegistrationLookUpOutcome;
            result.outcome = missingOutcome(whyNotRegistrable(m_db, appNo, testId, subCode, window.lowest, window.highest),
                                            MissingOutcomes<RegistrationLookUpOutcome>{
                                                NotFound, NotFound, NoRank, CategoryMissing});
            return result;
        }
        result.outcome = RegistrationLookUpOutcome::Found;
        CandidateView& candidate = result.candidate;
        candidate = candidateOf(*row);
        // The instruments belong to the candidate found, whichever identifier was typed.
        for (const DbRow& fee : m_db.query(QLatin1String(kInstruments), {candidate.appNo, candidate.testId}))
            candidate.instruments.push_back(instrumentOf(fee));
        return result;
    });
}

std::optional<Bank> RegistrationStore::bank(const QString& code)
{
    return runWithRetry(m_db, [&] {
        return m_db.queryRow(QLatin1String(kBank), {code}, [](const DbRow& row) {
            return Bank{row.value(QStringLiteral("fbankcode")), row.value(QStringLiteral("fbankname"))};
        });
    });
}

std::optional<RegisterResult> RegistrationStore::overlongValue(const Registration& e)
{
    // Columns count characters; a character outside the basic plane is one of them.
    const auto tooLong = [](const QString& value, int width) { return value.toUcs4().size() > width; };
    const std::array<std::tuple<RegistrationField, const QString*, int>, 9> details = {{
        {RegistrationField::Name, &e.name, ColumnWidth::kName},
        {RegistrationField::FatherName, &e.fatherName, ColumnWidth::kName},
        {RegistrationField::MotherName, &e.motherName, ColumnWidth::kName},
        {RegistrationField::FatherEmail, &e.fatherEmail, ColumnWidth::kEmail},
        {RegistrationField::StudentEmail, &e.studentEmail, ColumnWidth::kEmail},
        {RegistrationField::FatherMobile, &e.fatherMobile, ColumnWidth::kMobile},
        {RegistrationField::StudentMobile, &e.studentMobile, ColumnWidth::kMobile},
        {RegistrationField::Gender, &e.gender, ColumnWidth::kGender},
        {RegistrationField::Category, &e.categoryCode, ColumnWidth::kCategory},
    }};
    // The missing-document save writes none of the details.
    if (!e.anyMissing()) {
        for (const auto& [field, value, width] : details) {
            if (tooLong(*value, width))
                return RegisterResult{RegisterOutcome::ValueTooLong, 0, field, width};
        }
    }
    if (e.anyMissing() || e.counType == codes::kCounselBranchChange)
        return std::nullopt;
    for (size_t i = 0; i < e.instruments.size(); ++i) {
        const Instrument& instrument = e.instruments[i];
        const std::array<std::tuple<RegistrationField, const QString*, int>, 3> columns = {{
            {RegistrationField::InstrumentNumber, &instrument.number, ColumnWidth::kInstrumentNumber},
            {RegistrationField::InstrumentBank, &instrument.bank, ColumnWidth::kBank},
            {RegistrationField::InstrumentBank, &instrument.bankCode, ColumnWidth::kBankCode},
        }};
        for (const auto& [field, value, width] : columns) {
            if (tooLong(*value, width))
                return RegisterResult{RegisterOutcome::ValueTooLong, 0, field, width, int(i) + 1};
        }
    }
    return std::nullopt;
}

RegisterResult RegistrationStore::registerCandidate(const Registration& e)
{
    if (auto refused = overlongValue(e))
        return *refused;
    const bool filesInstruments = !e.anyMissing() && e.counType != codes::kCounselBranchChange;
    if (filesInstruments) {
        for (size_t i = 0; i < e.instruments.size(); ++i) {
            const Instrument& instrument = e.instruments[i];
            if (!kInstrumentTypes.contains(instrument.type) || !instrument.date.isValid())
                return {RegisterOutcome::InvalidInstrument, 0, RegistrationField::None, 0, int(i) + 1};
        }
    }
    const EditionStatements& statements = statementsOf(m_edition);
    // The number of the record inserted by the last run, the stamp a lost commit answer is
    // looked up by.
    qulonglong inserted = 0;
    const auto operation = [&]() -> RegisterResult {
        Db::Transaction tx(m_db);
        const auto found =
            m_db.queryRow(QLatin1String(kRecheck), {e.subCode, e.appNo, e.testId, e.window.lowest, e.window.highest});
        if (!found)
            return {RegisterOutcome::NotFound};
        const DbRow& row = *found;
        if (isSet(row.value(QStringLiteral("fsuspend"))))
            return {RegisterOutcome::Suspended};
        if (isSet(row.value(QStringLiteral("fregister"))))
            return {RegisterOutcome::AlreadyRegistered};
        if (isSet(row.value(QStringLiteral("fverify"))))
            return {RegisterOutcome::Verified};
        if (!row.value(QStringLiteral("fcollcode")).trimmed().isEmpty())
            return {RegisterOutcome::Allotted};

        const QVariantList guard{e.appNo, e.testId, e.window.lowest, e.window.highest, e.subCode};
        if (e.anyMissing()) {
            QVariantList params;
            for (size_t i = 0; i < statements.savedFlags; ++i)
                params << flag(e.missing[i]);
            params << e.stamp.place << e.stamp.user << guard;
            if (m_db.exec(QLatin1String(statements.saveMissingDocuments), params) == 0)
                return {RegisterOutcome::ChangedMeanwhile};
            tx.commit();
            return {RegisterOutcome::MissingDocumentsSaved};
        }

        // The grid's checks ran at the desk; the master may have changed since, and a bank
        // that is not in it must never be filed.
        if (filesInstruments) {
            for (size_t i = 0; i < e.instruments.size(); ++i) {
                if (!m_db.queryRow(QLatin1String(kBank), {e.instruments[i].bankCode}))
                    return {RegisterOutcome::UnknownBank, 0, RegistrationField::None, 0, int(i) + 1};
                // One draft, cheque or UPI payment pays for one candidate only.
                if (const auto holder = InstrumentRecord::heldBy(m_db, e.instruments[i], e.appNo, e.testId))
                    return {RegisterOutcome::InstrumentHeld, 0, RegistrationField::None, 0, int(i) + 1, *holder};
            }
        }

        // The category is only shown, never chosen; a form that shows none keeps the stored one
        // rather than leaving the candidate without a category that every stage joins.
        const QString category =
            e.categoryCode.trimmed().isEmpty() ? row.value(QStringLiteral("fcatcode")) : e.categoryCode;
        QVariantList details{e.name,       e.dob,         e.gender,      category,      e.fatherName,
                             e.motherName, e.fatherEmail, e.studentEmail, e.fatherMobile, e.studentMobile};
        if (statements.writesNonIt)
            details << flag(e.nonIt);
        if (m_db.exec(QLatin1String(statements.registerCandidate), details + guard) == 0)
            return {RegisterOutcome::ChangedMeanwhile};

        m_db.exec(QLatin1String(kInsertRecord), {e.appNo, e.testId, e.rank, e.programme, e.stamp.user,
                                                 e.stamp.place, e.stamp.terminal, e.counType});
        // The record just inserted on this connection; a look-up by candidate could find a
        // record that another terminal inserted meanwhile.
        const qulonglong queueNumber = m_db.lastInsertId();
        inserted = queueNumber;

        if (filesInstruments) {
            std::vector<Instrument> held;
            for (const DbRow& fee : m_db.query(QLatin1String(kCandidateInstruments), {e.appNo, e.testId})) {
                if (isSet(fee.value(QStringLiteral("fheld"))))
                    held.push_back(instrumentOf(fee));
                else
                    m_db.exec(QLatin1String(kDeleteInstrument), {fee.value(QStringLiteral("fid"))});
            }
            const auto isHeld = [&](const Instrument& i) {
                return std::any_of(held.begin(), held.end(), [&](const Instrument& h) {
                    return h.type == i.type && h.number == i.number && h.date == i.date && h.bankCode == i.bankCode
                        && h.amount == i.amount;
                });
            };
            QStringList groups;
            QVariantList params;
            for (const Instrument& i : e.instruments) {
                if (isHeld(i))
                    continue;
                groups << QLatin1String(kInstrumentGroup);
                params << queueNumber << e.appNo << e.testId << i.type << i.number << i.date << i.bank
                       << i.bankCode << i.amount;
            }
            if (!groups.isEmpty())
                m_db.exec(QLatin1String(kInsertInstruments) + groups.join(QStringLiteral(", ")), params);
        }
        tx.commit();
        return {RegisterOutcome::Registered, queueNumber};
    };
    // The write's own stamp: the flags it saved with its place and user, or the record it inserted.
    const auto stamp = [&]() -> std::optional<WriteStamp> {
        if (e.anyMissing()) {
            WriteStamp found{QStringLiteral("the missing documents of candidate %1").arg(e.appNo),
                             QLatin1String(kMissingDocumentsSaved),
                             {e.appNo, e.testId, e.stamp.place, e.stamp.user}};
            for (size_t i = 0; i < statements.savedFlags; ++i) {
                found.sql += QLatin1String(kSavedFlagConditions[i]);
                found.params << flag(e.missing[i]);
            }
            return found;
        }
        if (inserted == 0)
            return std::nullopt;
        return WriteStamp{QStringLiteral("the registration of candidate %1 (queue number %2)").arg(e.appNo).arg(inserted),
                          QLatin1String(kRegisteredRecord),
                          {inserted, e.appNo, e.testId, e.stamp.user, e.stamp.terminal},
                          QString::number(inserted)};
    };
    const auto landed = [&]() -> std::optional<RegisterResult> {
        const std::optional<WriteStamp> found = stamp();
        if (!found || !m_db.queryRow(found->sql, found->params))
            return std::nullopt;
        if (e.anyMissing())
            return RegisterResult{RegisterOutcome::MissingDocumentsSaved};
        return RegisterResult{RegisterOutcome::Registered, inserted};
    };
    return runWithRetry(m_db, operation, landed, stamp);
}

CancelOutcome RegistrationStore::cancelRegistration(const RegistrationCancel& r)
{
    // The menu hides the button from other sections; the write itself must not depend on that.
    if (r.userSection != codes::kAdminSection)
        return CancelOutcome::NotPermitted;
    QString cancelled; // the record this cancel stamped, when it got that far
    const auto operation = [&] {
        Db::Transaction tx(m_db);
        // The candidate before its record, as in every write of the stages, so a cancel and a
        // verification of one candidate never hold one table each while waiting for the other.
        if (m_db.exec(QLatin1String(kClearRegistered), {r.appNo, r.testId}) != 1) {
            const auto candidate = m_db.queryRow(QLatin1String(kCancelRefusal), {r.appNo, r.testId});
            if (candidate && !(*candidate)["fcollcode"].trimmed().isEmpty())
                return CancelOutcome::AlreadyAllotted;
            if (candidate && (*candidate)["fverify"] == codes::kFlagSet)
                return CancelOutcome::AlreadyVerified;
            return CancelOutcome::NothingToCancel;
        }
        const auto record = m_db.queryRow(QLatin1String(kOpenRecord), {r.counType, r.subCode, r.appNo, r.testId});
        cancelled = record ? record->value(QStringLiteral("fregcode")) : QString();
        if (m_db.exec(QLatin1String(kCancelRecord),
                      {r.stamp.user, r.stamp.terminal, r.counType, r.subCode, r.appNo, r.testId})
            == 0)
            return CancelOutcome::NothingToCancel;
        tx.commit();
        return CancelOutcome::Cancelled;
    };
    const auto landed = [&]() -> std::optional<CancelOutcome> {
        if (cancelled.isEmpty())
            return std::nullopt;
        if (m_db.queryRow(QLatin1String(kRegistrationCancelled), {cancelled, r.stamp.user, r.stamp.terminal}))
            return CancelOutcome::Cancelled;
        return std::nullopt;
    };
    return runWithRetry(m_db, operation, landed);
}

} // namespace counsel
