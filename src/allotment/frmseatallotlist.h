#pragma once

#include "common/listframe.h"
#include "allotment/allotliststore.h"
#include "common/blocklist.h"
#include "common/candidatehandoff.h"
#include "common/childform.h"

#include <optional>
#include <vector>

namespace counsel {

// The verified candidates of this centre who still wait for a seat, in rank order. "Allot
// Seat" hands a row's candidate to the seat allotment form; an administrator holds a
// candidate back from seat selection (so the queue steps over him), or releases him, with the
// row's Hold button.
class frmseatallotlist : public ChildForm {
    Q_OBJECT
public:
    explicit frmseatallotlist(CandidateHandOff* mainWindow, QWidget* parent = nullptr);

    // "&Refresh": the whole rank range, then the list load.
    void refresh();
    // Shows the first block of the list for the rank range in the two hidden boxes; the grid
    // reads the next blocks as the operator scrolls.
    void loadList();
    BlockList& blocks() { return *m_blocks; }

protected:
    void formActivate() override;

private:
    void buttonClicked(int col, int row);
    void toggleHold(int row);
    void allotSeat(int row);
    void showHold(int row, bool held);
    std::optional<std::vector<ListKey>> readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit);

    CandidateHandOffLink m_mainWindow;
    ListFrame m_frame;
    BlockList* m_blocks = nullptr;
    // The range and section of the last load; its later blocks keep them.
    AllotListFilter m_filter;
};

} // namespace counsel
