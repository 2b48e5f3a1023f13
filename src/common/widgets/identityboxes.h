#pragma once

#include <QString>

class QLabel;
class QLineEdit;

namespace counsel {

class DateBox;
struct CandidateIdentity;

// The index the entry forms' identity boxes carry in their object names ("text(n)"), the same
// on every form that has them.
enum IdentityBox : int {
    kAppNoBox = 0,
    kTestIdBox = 1,
    kNameBox = 2,
    kMotherNameBox = 3,
    kFatherNameBox = 4,
    kRankBox = 8,
    kProgrammeBox = 11,
};

// The boxes in which the allotment and fee forms (and the cancellation form, through its
// indexed boxes) show who their look-up found: each form places them itself, and all fill
// them alike from the identity the look-up read. A form without a box leaves it null.
struct IdentityBoxes {
    QLineEdit* appNo = nullptr;
    QLineEdit* testId = nullptr;
    QLineEdit* rank = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* motherName = nullptr;
    QLineEdit* fatherName = nullptr;
    DateBox* dob = nullptr;
    QLabel* photo = nullptr;

    // The photo is read from under photoRoot (an empty box when it would leave it).
    void show(const CandidateIdentity& candidate, const QString& photoRoot) const;
};

} // namespace counsel
