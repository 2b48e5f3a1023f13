#pragma once

#include <QBrush>
#include <QColor>
#include <QTableWidgetItem>

namespace counsel {

// The colour a grid cell shows through `brush` (its background or its text): the cell's own, or
// `gridColour` where the cell is not made yet or sets none.
QColor shownColour(const QTableWidgetItem* cell, QBrush (QTableWidgetItem::*brush)() const, const QColor& gridColour);

} // namespace counsel
