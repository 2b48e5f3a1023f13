#pragma once

#include "common/blocklist.h"
#include "common/candidatehandoff.h"
#include "common/childform.h"
#include "common/listframe.h"
#include "fees/paymentliststore.h"

class QLineEdit;
class QPushButton;

namespace counsel {

class SpreadGrid;

// The candidates of this centre who took a seat and still have to pay, in rank order; "Pay
// Now" hands a row's candidate to the fee form. It reloads on every activation, so a candidate
// who paid meanwhile is gone when the operator comes back.
class frmpaymentlist : public ChildForm {
    Q_OBJECT
public:
    frmpaymentlist(const FormContext& context, CandidateHandOff* mainWindow, QWidget* parent = nullptr);

    // "&Refresh": the whole rank range, then the list load.
    void refresh();
    // Shows the first block of the list for the rank range in the two hidden boxes; the grid
    // reads the next blocks as the operator scrolls.
    void loadList();
    // The blocks of the list shown.
    BlockList& blocks() { return *m_blocks; }
    // The grid's button cell of a row.
    void payNow(int row);

protected:
    void formActivate() override;

private:
    std::optional<std::vector<ListKey>> readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit);

    CandidateHandOffLink m_mainWindow;
    PaymentListStore m_store;
    ListFrame m_frame;
    SpreadGrid* m_spread = nullptr;
    BlockList* m_blocks = nullptr;
    // The range of the last load; its later blocks keep it.
    PaymentListFilter m_filter;
};

} // namespace counsel
