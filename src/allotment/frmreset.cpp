/*
 * Lists the suspended candidates that match the terminal's place and sub code within a rank range,
 * in a RankListForm, and lets an administrator reset one per button press. Leaving the To rank box
 * forward loads the list. takeRange turns the padded bounds into m_filter, and each readBlock
 * reads one block of that filter through AllotListStore and writes it into the spread grid. A
 * Reset press checks the section, confirms, writes through the store and reads the list again.
 */
#include "frmreset.h"

#include <QLineEdit>
#include <QPointer>

#include "common/formcommand.h"
#include "common/clearform.h"
#include "common/codes.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/spreadgrid.h"

#include <exception>

namespace counsel {

namespace {

// The columns are numbered from 1 in the order of design()'s columns, so kSelectCol, 7, is the
// column with the buttons.
enum Column { kTestIdCol = 1, kAppNoCol, kNameCol, kMotherCol, kFatherCol, kRankCol, kSelectCol };

constexpr auto kNoneFound = "No candidates found for the given range";
constexpr auto kCaution = "Caution";
constexpr auto kAreYouSure = "Are you sure about Resetting the suspension?";
constexpr auto kNotPermitted = "Not Permitted!!";
constexpr auto kNotSuspended =
    "Suspension not reset: the candidate is no longer suspended (reset at another terminal).";

ListFrameDesign design()
{
    ListFrameDesign d;
    d.formWidth = 14940;
    d.formHeight = 7935;
    d.strip = QRect(3180, 180, 8655, 795);
    d.gridFrame = QRect(180, 1140, 14565, 6645);
    d.frameColour = kFrameColour;
    d.roundedStrip = false;
    d.refreshHeight = 435;
    d.spreadWidth = 14085;
    d.spreadHeight = 6180;
    d.rowHeaderUnits = 9;
    d.columns = {{"KESTO Id.", 13.62},   {"App. no.", 13},   {"Student name", 20.25}, {"Mother name", 19.87},
                 {"Father name", 18.12}, {"Rank", 8},        {"Select", 17.25, "Reset"}};
    return d;
}

} // namespace

frmreset::frmreset(const FormContext& context, QWidget* parent) : RankListForm(context, design(), parent)
{
    setObjectName(QStringLiteral("frmreset"));
    setWindowTitle(QStringLiteral("Reset Suspend . . ."));
    // Leaving the second range box forward loads the list.
    onForwardFocusLeave(m_frame.text[1], [this] { loadList(); });
    // Only the Select column has buttons; any button press resets its row.
    connect(m_frame.spread, &SpreadGrid::buttonClicked, this,
            [this](int, int row) { runFormCommand(this, [&] { resetSuspension(row); }); });
}

void frmreset::formActivate()
{
    refreshToColumn(kSelectCol);
}

void frmreset::takeRange()
{
    // The bounds are padded first, so fromRank and toRank give the padded values that the filter
    // keeps for every block.
    padRankBounds(m_frame);
    m_filter = {QString(), terminal().compPlace, terminal().subCode, fromRank(), toRank(), true};
}

void frmreset::showEmpty()
{
    QPointer<frmreset> self(this);
    Messages::information(this, QLatin1String(kNoneFound), QLatin1String(kCaution));
    // The message box runs its own event loop; ClearForm runs only if the form survived it.
    if (self)
        ClearForm(this);
}

BlockList::Keys frmreset::readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit)
{
    std::vector<SuspendedCandidate> rows;
    try {
        AllotListStore store(db());
        rows = store.suspendedBlock(m_filter, side, boundary, limit);
    } catch (const std::exception& error) {
        ErrorBox(this, error);
        // A failed read is shown and returns no keys, so nothing of that block is placed.
        return std::nullopt;
    }
    SpreadGrid* spread = m_frame.spread;
    // The lambda holds the spread pointer, not the form, and writes one candidate into one grid
    // row; the Select column is left to its button.
    return placeBlock(*m_blocks, side, rows, [spread](int row, const SuspendedCandidate& candidate) {
        spread->setText(row, kTestIdCol, candidate.testId);
        spread->setText(row, kAppNoCol, candidate.appNo);
        spread->setText(row, kNameCol, candidate.name);
        spread->setText(row, kMotherCol, candidate.motherName);
        spread->setText(row, kFatherCol, candidate.fatherName);
        spread->setText(row, kRankCol, candidate.rank);
    });
}

void frmreset::resetSuspension(int row)
{
    // The menu opens this form for the administrators' section only; the reset asks again, as
    // the section may have changed with a new login since the form was opened.
    if (terminal().userSection != codes::kAdminSection) {
        Messages::warning(this, QLatin1String(kNotPermitted));
        return;
    }
    SpreadGrid* spread = m_frame.spread;
    // The pressed row becomes the active cell, and both ids are read before the question is asked.
    spread->setActiveCell(row, kSelectCol);
    const QString testId = spread->text(row, kTestIdCol).trimmed();
    const QString appNo = spread->text(row, kAppNoCol).trimmed();
    QPointer<frmreset> self(this);
    if (!Messages::question(this, QLatin1String(kAreYouSure)) || !self)
        return;

    // The empty row of an empty list names nobody: nothing to write, only the reload.
    if (!testId.isEmpty()) {
        SuspensionResetOutcome outcome = SuspensionResetOutcome::NotSuspended;
        try {
            AllotListStore store(db());
            outcome = store.resetSuspension(terminal().userSection, testId, appNo);
        } catch (const std::exception& error) {
            ErrorBox(this, error);
            // After a failed write the list is not read again.
            return;
        }
        if (outcome == SuspensionResetOutcome::NotPermitted) {
            Messages::warning(this, QLatin1String(kNotPermitted));
            // A refused reset keeps the list as it is.
            return;
        }
        if (outcome == SuspensionResetOutcome::NotSuspended) {
            Messages::warning(this, QLatin1String(kNotSuspended));
            // The candidate is no longer suspended, so the reload below still runs unless the form
            // closed during the message.
            if (!self)
                return;
        }
    }
    // Reached after a reset, after a NotSuspended warning, or for an empty row, so the list is
    // read again from the store.
    loadList();
}

} // namespace counsel
