#pragma once

#include "common/candidatecategories.h"
#include "common/candidaterow.h"
#include "common/controlwindow.h"
#include "common/instrument.h"

#include <QDate>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace counsel {

class Db;

// The ranks open for registration, kept as the texts they were read or handed over as.
using RankWindow = ControlWindow;

using Category = CandidateCategory;

// The widths, in characters, of the columns that Register writes from typed text. The boxes
// take no more, and the store refuses a longer value before it writes anything, so a server
// that cuts values silently never gets the chance.
struct ColumnWidth {
    static constexpr int kName = 200;       // fname, ffatname, fmotname
    static constexpr int kEmail = 100;      // femail, femails
    static constexpr int kMobile = 15;      // fmobile, fmobiles
    static constexpr int kGender = 12;      // fgender
    static constexpr int kCategory = 10;    // fcatcode
    static constexpr int kInstrumentNumber = 30; // studfee.fddno
    static constexpr int kBank = 150;       // studfee.fddbank
    static constexpr int kBankCode = 10;    // studfee.fddbankcode
};

// The typed values Register writes, for naming the one that does not fit.
enum class RegistrationField {
    None,
    Name,
    FatherName,
    MotherName,
    FatherEmail,
    StudentEmail,
    FatherMobile,
    StudentMobile,
    Gender,
    Category,
    InstrumentNumber,
    InstrumentBank,
};

// What the look-up shows of a candidate: the student row, its category's description and the
// joined counselling record's allotted category and centre.
struct CandidateView : CandidateIdentity, CandidateContacts {
    QString gender;
    QString categoryDescription;
    QString programme;
    QString collegeCode;
    QString allottedCategory;
    QString regPlace;
    QString registered;
    QString verified;
    QString feePaid;
    QString suspended;
    // fflag .. fflag6 in that order, then fnonit.
    std::array<QString, 6> missingFlags;
    QString nonIt;
    std::vector<Instrument> instruments;
};

enum class RegistrationLookUpOutcome {
    Found,
    NotFound,        // nobody of the programme inside the window under those keys
    NoRank,          // the candidate has no rank or no KESTO Id.
    CategoryMissing, // the candidate's category is not in the category master
};

struct RegistrationLookUp {
    RegistrationLookUpOutcome outcome = RegistrationLookUpOutcome::NotFound;
    CandidateView candidate; // when found
};

// The six missing-document marks in column order: fflag (No DD) .. fflag6 (NTA Score Card).
// The second edition sets the first four only and writes no others.
using MissingDocuments = std::array<bool, 6>;

// Who and where an operation is stamped with.
struct Stamp {
    QString user;
    QString terminal;
    QString place;
};

// Everything Register writes: the confirmed details, the marks and the grid's instruments.
struct Registration {
    QString appNo;
    QString testId;
    QString rank;
    QString programme;
    RankWindow window;
    QString subCode;
    QString counType;
    Stamp stamp;

    QString name;
    QDate dob;
    QString gender;
    QString categoryCode;
    QString fatherName;
    QString motherName;
    QString fatherEmail;
    QString studentEmail;
    QString fatherMobile;
    QString studentMobile;
    bool nonIt = false;
    MissingDocuments missing{};
    std::vector<Instrument> instruments;

    bool anyMissing() const;
};

enum class RegisterOutcome {
    NotFound,          // no candidate of the programme with both identifiers inside the window
    Suspended,
    AlreadyRegistered,
    Verified,
    Allotted,
    MissingDocumentsSaved,
    Registered,
    // The guarded update matched no row: another terminal changed the candidate after the
    // re-check. Nothing was written.
    ChangedMeanwhile,
    // A value is longer than its column (`field`, at most `width` characters). Nothing was
    // written.
    ValueTooLong,
    // An instrument's bank code is not in the bank master (`instrument`). Nothing was written.
    UnknownBank,
    // An instrument has no known type or no date (`instrument`). Nothing was written.
    InvalidInstrument,
    // Another candidate (`heldBy`, his application number) already holds the instrument
    // (`instrument`). Nothing was written.
    InstrumentHeld,
};

struct RegisterResult {
    RegisterOutcome outcome = RegisterOutcome::NotFound;
    // The fregcode of the counselling record inserted by this registration.
    qulonglong queueNumber = 0;
    RegistrationField field = RegistrationField::None;
    int width = 0;
    // The refused instrument, counted from 1 in the order of Registration::instruments.
    int instrument = 0;
    QString heldBy = QString();
};

struct RegistrationCancel {
    QString appNo;
    QString testId;
    QString subCode;
    QString counType;
    Stamp stamp;
    QString userSection;
};

enum class CancelOutcome {
    Cancelled,
    // No registered, unverified, unallotted record of the round, or the candidate row no longer
    // fits; nothing was written.
    NothingToCancel,
    // The candidate is verified, or holds a seat: a registration that went on to a later stage
    // is not cancelled here. Nothing was written.
    AlreadyVerified,
    AlreadyAllotted,
    NotPermitted,
};

// The editions of the registration form differ in the candidate flags their statements cover.
enum class RegistrationEdition {
    // fflag .. fflag6 and fnonit.
    First,
    // The missing-document save writes fflag .. fflag4 only; registration clears fflag ..
    // fflag5 and leaves fflag6 and fnonit as they are.
    Second,
};

// Every statement of the registration form. Each public function is one operation: it runs on
// the given connection with the connection retry, and its writes run in one transaction.
// Database failures throw DbError or ConnectionRetryFailed.
class RegistrationStore {
public:
    explicit RegistrationStore(Db& db, RegistrationEdition edition = RegistrationEdition::First)
        : m_db(db), m_edition(edition)
    {
    }

    // The control row's window; none without a control row.
    std::optional<RankWindow> rankWindow();
    // The categories a candidate may hold, in display order.
    std::vector<Category> categories();
    // The candidate with the given identifiers (an empty one is not compared) inside the window,
    // with all the candidate's instruments; when no such candidate exists, why not.
    RegistrationLookUp lookUp(const QString& appNo, const QString& testId, const QString& subCode,
                              const RankWindow& window);
    // The bank of the master with that code; none for an unknown code.
    std::optional<Bank> bank(const QString& code);

    // Re-checks the candidate, then either notes the missing documents or registers: the
    // candidate row, a new counselling record and, outside the casual round, the instruments
    // filed under that record. The candidate's instruments that a receipt holds (marked paid,
    // or filed under a record with a receipt number) stay as they are, and an instrument of the
    // entry that repeats one of them is not filed twice; the others are replaced.
    //
    // Every write operation of this store takes its rows in one order, the candidate, then the
    // counselling record, then the instruments, and removes instruments by their own key only,
    // so registrations of different candidates never wait for each other.
    RegisterResult registerCandidate(const Registration& entry);

    // The first value of the entry longer than its column; none when all fit.
    static std::optional<RegisterResult> overlongValue(const Registration& entry);

    // Stamps the round's registration record cancelled and clears the registered mark, both or
    // neither. Only the section ADMIN may do it.
    CancelOutcome cancelRegistration(const RegistrationCancel& request);

private:
    Db& m_db;
    RegistrationEdition m_edition;
};

} // namespace counsel
