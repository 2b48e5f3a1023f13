#pragma once

#include "common/candidatehandoff.h"
#include "common/ranklistform.h"
#include "fees/paymentliststore.h"

namespace counsel {

// The candidates of this centre who took a seat and still have to pay, in rank order; "Pay
// Now" hands a row's candidate to the fee form. It reloads on every activation, so a candidate
// who paid meanwhile is gone when the operator comes back.
class frmpaymentlist : public RankListForm {
    Q_OBJECT
public:
    frmpaymentlist(const FormContext& context, CandidateHandOff* mainWindow, QWidget* parent = nullptr);

    // The grid's button cell of a row.
    void payNow(int row);

protected:
    void formActivate() override;
    void takeRange() override;
    BlockList::Keys readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit) override;

private:
    CandidateHandOffLink m_mainWindow;
    PaymentListStore m_store;
    // The range of the last load; its later blocks keep it.
    PaymentListFilter m_filter;
};

} // namespace counsel
