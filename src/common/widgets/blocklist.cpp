/*
 * Shows a window of a long list in a SpreadGrid, read a block at a time through the caller's
 * reader. loadFirst and read call the reader. The reader calls placeRows to make room and fill the
 * rows, and returns their keys, which join m_keys in list order. Once more than kMaxRows keys are
 * held, dropRows trims the side away from the read, and numberRows relabels the headings from
 * m_first. m_reading stops a scroll caused by an insert or removal from starting another read.
 * m_fresh tells placeRows that the first block replaces the whole grid.
 */
#include "common/blocklist.h"

#include <QScopeGuard>
#include <QScrollBar>
#include <QTableWidgetItem>

#include "common/spreadgrid.h"

#include <algorithm>

namespace counsel {

// The grid is the parent QObject, so the list goes when the grid goes.
BlockList::BlockList(SpreadGrid* grid, Reader reader) : QObject(grid), m_grid(grid), m_reader(std::move(reader))
{
    // Scrolling by whole rows keeps the scroll bar's value a row count, which is what the
    // rows added or dropped above the view are corrected by.
    grid->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this, &BlockList::scrolled);
}

std::optional<int> BlockList::loadFirst()
{
    if (!m_grid || m_reading)
        return std::nullopt;
    m_reading = true;
    // m_fresh lasts only for this read; the guard clears it and m_reading on every return path.
    m_fresh = true;
    const auto done = qScopeGuard([this] {
        m_reading = false;
        m_fresh = false;
    });
    const auto keys = m_reader(BlockSide::After, std::nullopt, kBlockRows);
    // m_grid is a QPointer and may be null if the grid was destroyed while the reader ran.
    if (!keys || !m_grid)
        return std::nullopt;
    m_keys.assign(keys->begin(), keys->end());
    m_rowsRead += qsizetype(keys->size());
    m_first = 0;
    m_atStart = true;
    // A block shorter than kBlockRows ends the list, e.g. 57 keys. A block of exactly 100 leaves
    // m_atEnd false, and the next scroll reads an empty block to learn the end.
    m_atEnd = int(keys->size()) < kBlockRows;
    numberRows();
    return int(keys->size());
}

// Grid rows returned are counted from 1. A non-positive count changes nothing and returns 1.
int BlockList::placeRows(BlockSide side, int count)
{
    if (!m_grid || count <= 0)
        return 1;
    if (m_fresh) {
        // A list loaded anew takes the grid from row 1; rows of a longer earlier list go.
        m_grid->setRowCount(count);
        return 1;
    }
    if (side == BlockSide::After) {
        const int first = m_grid->rowCount() + 1;
        m_grid->setRowCount(m_grid->rowCount() + count);
        return first;
    }
    // Inserting at the top pushes the rows in view down. Raising the value by the count keeps them
    // in view, e.g. value 2 with 100 rows inserted becomes 102.
    QScrollBar* bar = m_grid->verticalScrollBar();
    const int value = bar->value();
    for (int i = 0; i < count; ++i)
        m_grid->insertRow(0);
    // The view lays its rows out later by itself; the scroll bar's range must grow now.
    m_grid->doItemsLayout();
    bar->setValue(value + count);
    return 1;
}

bool BlockList::readAfter()
{
    return read(BlockSide::After);
}

bool BlockList::readBefore()
{
    return read(BlockSide::Before);
}

bool BlockList::read(BlockSide side)
{
    // With no keys there is no boundary to read beside, so only loadFirst can start a list.
    if (!m_grid || m_reading || m_keys.empty())
        return false;
    if (side == BlockSide::After ? m_atEnd : m_atStart)
        return false;
    m_reading = true;
    const auto done = qScopeGuard([this] { m_reading = false; });
    const ListKey boundary = side == BlockSide::After ? m_keys.back() : m_keys.front();
    const auto keys = m_reader(side, boundary, kBlockRows);
    if (!keys || !m_grid)
        return false;
    const int count = int(keys->size());
    m_rowsRead += count;
    if (side == BlockSide::After) {
        m_keys.insert(m_keys.end(), keys->begin(), keys->end());
        m_atEnd = count < kBlockRows;
        // E.g. 300 rows held and 100 read gives an excess of 100. The top 100 go and the first
        // position moves up by 100.
        const int excess = int(m_keys.size()) - kMaxRows;
        if (excess > 0) {
            dropRows(BlockSide::Before, excess);
            m_first += excess;
            m_atStart = false;
        }
    } else {
        m_keys.insert(m_keys.begin(), keys->begin(), keys->end());
        // Rows registered or verified meanwhile shift the count; the list's head resets it.
        m_atStart = count < kBlockRows;
        m_first = m_atStart ? 0 : std::max(0, m_first - count);
        const int excess = int(m_keys.size()) - kMaxRows;
        if (excess > 0) {
            dropRows(BlockSide::After, excess);
            m_atEnd = false;
        }
    }
    numberRows();
    // False when the block came back empty, though the end flags may have changed.
    return count > 0;
}

// Keys are erased on the same side and by the same count as the grid rows, so m_keys stays matched
// to the grid.
void BlockList::dropRows(BlockSide side, int count)
{
    if (side == BlockSide::After) {
        m_grid->setRowCount(m_grid->rowCount() - count);
        m_keys.erase(m_keys.end() - count, m_keys.end());
        return;
    }
    QScrollBar* bar = m_grid->verticalScrollBar();
    const int value = bar->value();
    for (int i = 0; i < count; ++i)
        m_grid->removeRow(0);
    m_grid->doItemsLayout();
    m_keys.erase(m_keys.begin(), m_keys.begin() + count);
    // The rows that were in view stay in view.
    bar->setValue(std::max(0, value - count));
}

// At position 0 the header items are removed, and the grid's own row numbers, which count from 1,
// are already right. Otherwise each row is labelled m_first + row + 1, e.g. "101" for grid row 0
// when m_first is 100.
void BlockList::numberRows()
{
    const int rows = m_grid->rowCount();
    if (m_first == 0) {
        if (m_numbered) {
            for (int row = 0; row < rows; ++row)
                delete m_grid->takeVerticalHeaderItem(row);
            m_numbered = false;
        }
        return;
    }
    for (int row = 0; row < rows; ++row)
        m_grid->setVerticalHeaderItem(row, new QTableWidgetItem(QString::number(m_first + row + 1)));
    m_numbered = true;
}

void BlockList::scrolled(int value)
{
    if (!m_grid || m_reading || m_keys.empty())
        return;
    const QScrollBar* bar = m_grid->verticalScrollBar();
    // A read is started within one page of either end of the scroll range. The setValue calls
    // inside the read re-emit this signal, but m_reading returns at once.
    if (!m_atEnd && value >= bar->maximum() - bar->pageStep())
        readAfter();
    else if (!m_atStart && value <= bar->minimum() + bar->pageStep())
        readBefore();
}

} // namespace counsel
