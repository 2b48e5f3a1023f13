#pragma once

#include "common/listframe.h"
#include "allotment/allotliststore.h"
#include "common/blocklist.h"
#include "common/childform.h"

#include <optional>
#include <vector>

namespace counsel {

// The suspended candidates of this centre whose counselling record was cancelled or
// surrendered, in rank order; an administrator lifts one candidate's suspension per press of
// the row's Reset button, so that he can be taken through the stages again.
class frmreset : public ChildForm {
    Q_OBJECT
public:
    explicit frmreset(const FormContext& context, QWidget* parent = nullptr);

    // "&Refresh": the whole rank range, then the list load.
    void refresh();
    // Shows the first block of the list for the rank range in the two hidden boxes; an empty
    // list is said and clears the form.
    void loadList();
    BlockList& blocks() { return *m_blocks; }

protected:
    void formActivate() override;

private:
    void resetSuspension(int row);
    std::optional<std::vector<ListKey>> readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit);

    ListFrame m_frame;
    BlockList* m_blocks = nullptr;
    AllotListFilter m_filter;
};

} // namespace counsel
