/*
 * Opens the shared pending-list form as the documents verification list by handing it an edition.
 * The edition holds the frame's layout, the seven columns, the message shown when a hold did not
 * change and the menu the selected candidate is handed to. It also holds two callbacks: one reads
 * a block of candidates pending verification for the list's range, and one changes a candidate's
 * hold, both through VerifyListStore on the form's connection.
 */
#include "frmverifylist.h"

#include "common/codes.h"
#include "verification/verifyliststore.h"

namespace counsel {

namespace {

// The list reads and writes through the form's connection, for the operator of its terminal;
// both outlive the form.
PendingListEdition edition(const FormContext& context)
{
    PendingListEdition e;
    e.objectName = "frmverifylist";
    e.title = "Document Verification . . .";
    ListFrameDesign& d = e.frame;
    d.formWidth = 16035;
    d.formHeight = 7935;
    // The strip is centred across the form's width: (16035 − 8655) / 2 = 3690 twips from the left.
    d.strip = QRect((16035 - 8655) / 2, 180, 8655, 795);
    // The grid frame is centred the same way: (16035 − 15915) / 2 = 60.
    d.gridFrame = QRect((16035 - 15915) / 2, 1140, 15915, 6735);
    d.frameColour = kFrameColour;
    d.spreadWidth = 15390;
    d.spreadHeight = 6345;
    d.rowHeaderUnits = 9.25;
    d.rankToolTip = false;
    d.columns = {{"KESTO Id.", 19.75},   {"App. no.", 13},        {"Student name", 26.5},
                 {"Father name", 25.37}, {"Rank", 10},            {"Hold", 6.87, "Hold"},
                 {"Select", 13.62, "Verify Now"}};
    e.holdNotChanged = "Hold not changed: the candidate is no longer pending verification or was changed at "
                       "another terminal. Refresh the list.";
    e.handOffMenu = codes::kMenuVerification;
    e.readBlock = [&db = context.db](const PendingListRange& range, BlockSide side,
                                     const std::optional<ListKey>& boundary, int limit) {
        // The range's counselling type, centre, programme code and rank bounds become the filter
        // of each read.
        const VerificationFilter filter{range.counType, range.centre, range.subCode, range.fromRank, range.toRank};
        return VerifyListStore(db).pendingBlock(filter, side, boundary, limit);
    };
    e.changeHold = [&db = context.db, &terminal = context.terminal](const QString& testId, const QString& appNo,
                                                                    HoldChange change) {
        // A new store is made for each change, and the change is recorded with the terminal's user
        // section.
        return VerifyListStore(db).changeHold(testId, appNo, change, terminal.userSection);
    };
    return e;
}

} // namespace

frmverifylist::frmverifylist(const FormContext& context, CandidateHandOff* mainWindow, QWidget* parent)
    : PendingListForm(context, mainWindow, edition(context), parent)
{
}

} // namespace counsel
