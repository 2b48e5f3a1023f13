#include "common/flexgrid.h"

#include <QAbstractItemDelegate>
#include <QBrush>
#include <QStyleOptionViewItem>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPointer>
#include <QPalette>

#include "common/cellcolour.h"

namespace counsel {

FlexGrid::FlexGrid(QWidget* parent) : QTableWidget(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The fixed rows and columns are the headings; Qt's own headers would add a second set.
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    // No cell takes typing, so Tab has no cell to go to: it leaves the grid for the next field,
    // as Shift+Tab goes back to the one before.
    setTabKeyNavigation(false);
}

void FlexGrid::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentRow() >= 0
        && currentColumn() >= 0) {
        // Enter on a cell does what a double click on it does (choosing a seat), so that the grid
        // is worked by keyboard alone; the click comes first, as with the mouse.
        const int row = currentRow();
        const int col = currentColumn();
        QPointer<FlexGrid> self(this);
        emit cellClicked(row, col);
        if (self)
            emit cellDoubleClicked(row, col);
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void FlexGrid::focusInEvent(QFocusEvent* event)
{
    // An operator who tabs into the grid sees where the arrow keys and Enter will act: a heading
    // cell (or none at all) is never the current cell.
    const QPoint home = homeCell();
    const bool onHeading = currentRow() < m_fixedRows || currentColumn() < m_fixedCols;
    if (onHeading && home.y() < rowCount() && home.x() < columnCount())
        setCurrentCell(home.y(), home.x());
    QTableWidget::focusInEvent(event);
}

void FlexGrid::setRows(int rows)
{
    setRowCount(rows);
    paintFixed();
}

void FlexGrid::setCols(int cols)
{
    setColumnCount(cols);
    paintFixed();
}

void FlexGrid::setFixedRows(int rows)
{
    m_fixedRows = rows;
    paintFixed();
}

void FlexGrid::setFixedCols(int cols)
{
    m_fixedCols = cols;
    paintFixed();
}

QString FlexGrid::textMatrix(int row, int col) const
{
    const auto* cell = item(row, col);
    return cell ? cell->text() : QString();
}

void FlexGrid::setTextMatrix(int row, int col, const QString& text)
{
    if (auto* cell = cellItem(row, col))
        cell->setText(text);
}

QColor FlexGrid::cellBackground(int row, int col) const
{
    return shownColour(item(row, col), &QTableWidgetItem::background, palette().color(QPalette::Base));
}

void FlexGrid::setCellBackground(int row, int col, const QColor& colour)
{
    if (auto* cell = cellItem(row, col))
        cell->setBackground(colour);
}

QColor FlexGrid::cellForeground(int row, int col) const
{
    return shownColour(item(row, col), &QTableWidgetItem::foreground, palette().color(QPalette::Text));
}

void FlexGrid::setCellForeground(int row, int col, const QColor& colour)
{
    if (auto* cell = cellItem(row, col))
        cell->setForeground(colour);
}

QFont FlexGrid::cellFont(int row, int col) const
{
    const auto* cell = item(row, col);
    return cell ? cell->font() : font();
}

void FlexGrid::setCellFont(int row, int col, const QFont& font)
{
    if (auto* cell = cellItem(row, col))
        cell->setFont(font);
}

Qt::Alignment FlexGrid::cellAlignment(int row, int col) const
{
    const auto* cell = item(row, col);
    return cell ? Qt::Alignment(cell->textAlignment()) : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void FlexGrid::setCellAlignment(int row, int col, Qt::Alignment alignment)
{
    if (auto* cell = cellItem(row, col))
        cell->setTextAlignment(alignment);
}

void FlexGrid::mergeCells(int row, int col, int rowSpan, int colSpan)
{
    setSpan(row, col, rowSpan, colSpan);
}

void FlexGrid::clearToOneRow()
{
    clearSpans();
    clear();
    setColumnCount(0);
    setRowCount(1);
}

int FlexGrid::cellTextWidth(int row, int col) const
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return 0;
    // Measured as the item delegate lays the cell out, so that no heading is elided ("SC...").
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex index = model()->index(row, col);
    const QAbstractItemDelegate* delegate = itemDelegateForIndex(index);
    const int grid = showGrid() ? 1 : 0;
    return delegate ? delegate->sizeHint(option, index).width() + grid : 0;
}

void FlexGrid::fitColumnToCell(int row, int col)
{
    const int needed = cellTextWidth(row, col);
    if (needed > columnWidth(col))
        setColumnWidth(col, needed);
}

void FlexGrid::setWallDisplay()
{
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::NoSelection);
    setCurrentIndex(QModelIndex());
    // A click (or a model change) would make a cell current again; a screen nobody works has none.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid())
            selectionModel()->clearCurrentIndex();
    });
}

QTableWidgetItem* FlexGrid::cellItem(int row, int col)
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return nullptr;
    auto* cell = item(row, col);
    if (!cell) {
        cell = new QTableWidgetItem;
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (row < m_fixedRows || col < m_fixedCols)
            cell->setBackground(palette().color(QPalette::Button));
        setItem(row, col, cell);
    }
    return cell;
}

void FlexGrid::paintFixed()
{
    for (int row = 0; row < rowCount(); ++row) {
        for (int col = 0; col < columnCount(); ++col) {
            if (row < m_fixedRows || col < m_fixedCols)
                cellItem(row, col);
        }
    }
}

} // namespace counsel
