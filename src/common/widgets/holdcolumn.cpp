/*
 * Shows and changes the hold state of a pending list's rows through a button cell in a SpreadGrid.
 * showHold draws the caption and its colour from a held flag. toggleHold reads the current caption
 * to choose between holding and releasing, passes the row's test id and application number to the
 * caller's change function, and redraws through showHold only when that reports Changed.
 */
#include "common/holdcolumn.h"

#include "common/codes.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/spreadgrid.h"

#include <QColor>

namespace counsel {

namespace {

constexpr auto kHoldCaption = "Hold";
constexpr auto kResetCaption = "Reset";
constexpr auto kNotPermitted = "Not Permitted!!";
constexpr QColor kHeldColour(255, 0, 0);
constexpr QColor kReleasedColour(0, 0, 0);

} // namespace

void showHold(SpreadGrid& spread, const HoldColumn& column, int row, bool held)
{
    // The caption shows the state in its own colour; the button itself keeps the grid's.
    spread.setButtonCaption(row, column.hold, QLatin1String(held ? kResetCaption : kHoldCaption));
    spread.setButtonCaptionColour(row, column.hold, held ? kHeldColour : kReleasedColour);
}

void toggleHold(QWidget* form, const QString& userSection, SpreadGrid& spread, const HoldColumn& column, int row,
                const std::function<HoldOutcome(const QString&, const QString&, HoldChange)>& change)
{
    // The section is checked before the cursor moves or anything is read, so a refused operator
    // changes nothing in the grid.
    if (userSection != codes::kAdminSection) {
        Messages::warning(form, QLatin1String(kNotPermitted));
        return;
    }
    spread.setActiveCell(row, column.hold);
    const QString testId = spread.text(row, column.testId).trimmed();
    const QString appNo = spread.text(row, column.appNo).trimmed();
    // A row without a test id is passed over silently: there is nothing to hold.
    if (testId.isEmpty())
        return;
    const QString caption = spread.buttonCaption(row, column.hold);
    HoldChange way;
    // The caption decides the direction. Any other caption, an empty one included, leaves the
    // press without effect.
    if (caption == QLatin1String(kHoldCaption))
        way = HoldChange::Hold;
    else if (caption == QLatin1String(kResetCaption))
        way = HoldChange::Release;
    else
        return;

    HoldOutcome outcome = HoldOutcome::NotChanged;
    try {
        // An exception from the update is reported and stops here, before any caption change.
        outcome = change(testId, appNo, way);
    } catch (const std::exception& error) {
        // The button keeps showing the stored state, which the failed write did not change.
        ErrorBox(form, error);
        return;
    }
    switch (outcome) {
    case HoldOutcome::Changed:
        // Holding makes the row held, so the caption becomes "Reset" in red; releasing gives
        // "Hold" in black.
        showHold(spread, column, row, way == HoldChange::Hold);
        break;
    case HoldOutcome::NotPermitted:
        Messages::warning(form, QLatin1String(kNotPermitted));
        break;
    case HoldOutcome::NotChanged:
        Messages::warning(form, column.notChanged);
        break;
    }
}

} // namespace counsel
