#pragma once

#include "common/pendinglistform.h"

namespace counsel {

// The verified candidates of this centre who still wait for a seat, in rank order. "Allot
// Seat" hands a row's candidate to the seat allotment form; the queue steps over a held one.
// The administrators' section sees the held candidates too.
class frmseatallotlist : public PendingListForm {
    Q_OBJECT
public:
    frmseatallotlist(const FormContext& context, CandidateHandOff* mainWindow, QWidget* parent = nullptr);
};

} // namespace counsel
