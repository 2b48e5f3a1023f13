#pragma once

#include "common/pendinglistform.h"

namespace counsel {

// The registered candidates of this centre who still wait for document verification, in
// rank order. "Verify Now" hands a row's candidate to the verification form.
class frmverifylist : public PendingListForm {
    Q_OBJECT
public:
    frmverifylist(const FormContext& context, CandidateHandOff* mainWindow, QWidget* parent = nullptr);
};

} // namespace counsel
