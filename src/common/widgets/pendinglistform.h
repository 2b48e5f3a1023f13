#pragma once

#include <QLatin1StringView>
#include <QString>

#include "common/candidatehandoff.h"
#include "common/holdcolumn.h"
#include "common/pendingrecord.h"
#include "common/ranklistform.h"

#include <functional>
#include <optional>
#include <vector>

namespace counsel {

// What one pending list is: its window, its frame, the stage its Select button hands a row to,
// and its store's two operations.
struct PendingListEdition {
    const char* objectName = "";
    const char* title = "";
    ListFrameDesign frame;
    // The warning when a Hold press matched no row.
    const char* holdNotChanged = "";
    QLatin1StringView handOffMenu;
    // The administrators' section sees the held candidates too.
    bool adminSeesHeld = false;
    std::function<std::vector<PendingRecord>(const PendingListRange&, BlockSide, const std::optional<ListKey>&, int)>
        readBlock;
    std::function<HoldOutcome(const QString& testId, const QString& appNo, HoldChange)> changeHold;
};

// A pending list: KESTO Id., App. no., name, father's name and rank of the candidates who wait,
// in rank order, read a block at a time. The Select button hands a row's candidate to the
// form of the next stage; an administrator holds a candidate back from seat selection, or
// releases him, with the row's Hold button.
class PendingListForm : public RankListForm {
    Q_OBJECT
public:
    PendingListForm(const FormContext& context, CandidateHandOff* mainWindow, PendingListEdition edition, QWidget* parent);

protected:
    void formActivate() override;
    void takeRange() override;
    BlockList::Keys readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit) override;

private:
    void buttonClicked(int col, int row);
    void handOff(int row);

    PendingListEdition m_edition;
    CandidateHandOffLink m_mainWindow;
    // The range of the last load; its later blocks keep it.
    PendingListRange m_range;
};

} // namespace counsel
