#pragma once

#include "common/blocklist.h"
#include "common/candidatehandoff.h"
#include "common/childform.h"
#include "common/listframe.h"
#include "verification/verifyliststore.h"

#include <QColor>
#include <QPointer>

namespace counsel {

class SpreadGrid;

// The registered candidates of this centre who still wait for document verification, in
// rank order. "Verify Now" hands a row's candidate to the verification form; an administrator
// holds a candidate back from seat selection, or releases him, with the row's Hold button.
class frmverifylist : public ChildForm {
    Q_OBJECT
public:
    explicit frmverifylist(CandidateHandOff* mainWindow, QWidget* parent = nullptr);

    // "&Refresh": the whole rank range, then the list load.
    void refresh();
    // Shows the first block of the list for the rank range in the two hidden boxes; the grid
    // reads the next blocks as the operator scrolls.
    void loadList();
    // The blocks of the list shown.
    BlockList& blocks() { return *m_blocks; }

protected:
    void formActivate() override;

private:
    void buttonClicked(int col, int row);
    void toggleHold(int row);
    void verifyNow(int row);
    void showHold(int row, bool held);
    std::optional<std::vector<ListKey>> readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit);

    CandidateHandOffLink m_mainWindow;
    ListFrame m_frame;
    BlockList* m_blocks = nullptr;
    // The range of the last load; its later blocks keep it.
    VerificationFilter m_filter;
};

} // namespace counsel
