#pragma once

#include "allotment/allotliststore.h"
#include "common/ranklistform.h"

#include <optional>
#include <vector>

namespace counsel {

// The suspended candidates of this centre whose counselling record was cancelled or
// surrendered, in rank order; an administrator lifts one candidate's suspension per press of
// the row's Reset button, so that he can be taken through the stages again.
class frmreset : public RankListForm {
    Q_OBJECT
public:
    explicit frmreset(const FormContext& context, QWidget* parent = nullptr);

protected:
    void formActivate() override;
    void takeRange() override;
    BlockList::Keys readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit) override;
    // An empty list is said and clears the form.
    void showEmpty() override;

private:
    void resetSuspension(int row);

    AllotListFilter m_filter;
};

} // namespace counsel
