#pragma once

#include "common/holdflag.h"

#include <QString>

#include <functional>

class QWidget;

namespace counsel {

class SpreadGrid;

// The Hold column of a pending list: a button cell whose caption is the row's hold state ("Reset"
// in red when held, "Hold" in black otherwise) and the state a press acts on.
struct HoldColumn {
    int hold = 0;
    int testId = 0;
    int appNo = 0;
    QString notChanged; // the warning when the update matched no row
};

void showHold(SpreadGrid& spread, const HoldColumn& column, int row, bool held);

// An administrator's press on a row's Hold button. The section is read at the press, not at the
// load (someone else may have signed in on this terminal since); the update runs first and the
// caption changes only when it matched the row, so the list never shows a state not stored.
void toggleHold(QWidget* form, const QString& userSection, SpreadGrid& spread, const HoldColumn& column, int row,
                const std::function<HoldOutcome(const QString& testId, const QString& appNo, HoldChange)>& change);

} // namespace counsel
