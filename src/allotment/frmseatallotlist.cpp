#include "frmseatallotlist.h"

#include "allotment/allotliststore.h"
#include "common/codes.h"

namespace counsel {

namespace {

// The list reads and writes through the form's connection for the form's terminal; the main
// window owns both and outlives the form.
PendingListEdition edition(const FormContext& context)
{
    PendingListEdition e;
    e.objectName = "frmseatallotlist";
    e.title = "Seat Allotment Pending . . .";
    ListFrameDesign& d = e.frame;
    d.formWidth = 16140;
    d.formHeight = 7935;
    d.strip = QRect((16140 - 8655) / 2, 180, 8655, 795);
    d.gridFrame = QRect((16140 - 15915) / 2, 1140, 15915, 6720);
    d.frameColour = kFormColour;
    d.spreadWidth = 15195;
    d.spreadHeight = 6180;
    d.rowHeaderUnits = 9;
    d.columns = {{"KESTO Id.", 20.62}, {"App. no.", 12},      {"Student name", 29.37},     {"Father name", 20.62},
                 {"Rank", 11},         {"Hold", 7.12, "Hold"}, {"Select", 13, "Allot Seat"}};
    e.holdNotChanged = "Hold not changed: the candidate no longer waits for a seat or was changed at another "
                       "terminal. Refresh the list.";
    e.handOffMenu = codes::kMenuSeatAllotment;
    e.adminSeesHeld = true;
    e.readBlock = [&db = context.db](const PendingListRange& range, BlockSide side,
                                     const std::optional<ListKey>& boundary, int limit) {
        return AllotListStore(db).pendingBlock(range, side, boundary, limit);
    };
    // The section is read at the press: a new login may have changed it since the list opened.
    e.changeHold = [&db = context.db, &terminal = context.terminal](const QString& testId, const QString& appNo,
                                                                   HoldChange change) {
        return AllotListStore(db).changeHold(terminal.userSection, testId, appNo, change);
    };
    return e;
}

} // namespace

frmseatallotlist::frmseatallotlist(const FormContext& context, CandidateHandOff* mainWindow, QWidget* parent)
    : PendingListForm(context, mainWindow, edition(context), parent)
{
}

} // namespace counsel
