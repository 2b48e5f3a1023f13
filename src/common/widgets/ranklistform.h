#pragma once

#include <QString>

#include "common/blocklist.h"
#include "common/childform.h"
#include "common/listframe.h"

#include <optional>
#include <vector>

namespace counsel {

// A list of the centre's candidates between two ranks on the list frame, read a block at a
// time as the operator scrolls. Refresh shows the whole rank range again; every load pads the
// two hidden bounds as the list compares them and reads the first block anew.
class RankListForm : public ChildForm {
    Q_OBJECT
public:
    // "&Refresh": the whole rank range, then the list load.
    void refresh();
    // Shows the first block of the list for the rank range in the two hidden boxes; the grid
    // reads the next blocks as the operator scrolls.
    void loadList();
    BlockList& blocks() { return *m_blocks; }

protected:
    RankListForm(const FormContext& context, const ListFrameDesign& design, QWidget* parent);

    // The activation of a list that puts the cursor in a column of its first row: a refresh,
    // then the grid's focus there.
    void refreshToColumn(int col);

    // The bounds of the range in the two boxes, as they stand.
    QString fromRank() const;
    QString toRank() const;

    // Pads the two bounds as this list compares them and keeps the range of the load: its
    // later blocks read the same range.
    virtual void takeRange() = 0;
    // One block of the list for `m_blocks`.
    virtual BlockList::Keys readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit) = 0;
    // A load that found nobody: the grid goes back to its one empty row.
    virtual void showEmpty();

    ListFrame m_frame;
    BlockList* m_blocks = nullptr;
};

} // namespace counsel
