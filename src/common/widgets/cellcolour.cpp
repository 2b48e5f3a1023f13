/*
 * Finds a table cell's displayed colour through a brush getter, falling back to the grid's colour.
 */
#include "common/cellcolour.h"

namespace counsel {

QColor shownColour(const QTableWidgetItem* cell, QBrush (QTableWidgetItem::*brush)() const, const QColor& gridColour)
{
    if (!cell)
        return gridColour;
    const QBrush own = (cell->*brush)();
    return own.style() == Qt::NoBrush ? gridColour : own.color();
}

} // namespace counsel
