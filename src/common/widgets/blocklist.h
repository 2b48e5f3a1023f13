#pragma once

#include "common/listblock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace counsel {

class SpreadGrid;

// A list too long to read at once, shown in a SpreadGrid a block of rows at a time: the first
// block when the list loads, the next one as the operator scrolls towards the last row shown,
// the previous one as he scrolls back to the top of what is still held. At most kMaxRows rows
// stay in the grid; the block farthest from the operator's view goes as a new one comes, so a
// list of any length holds the memory of a few blocks. The row headings keep counting from the
// list's first row.
class BlockList : public QObject {
public:
    static constexpr int kBlockRows = 100;
    static constexpr int kMaxRows = 3 * kBlockRows;

    // The keys of the rows a block's read wrote, in list order; nullopt when the read failed
    // (the form has told the operator), the grid then unchanged.
    using Keys = std::optional<std::vector<ListKey>>;
    // Reads up to `limit` rows beside `boundary` (none: the list's first block), in list order,
    // writes them into the rows that placeRows() makes, and returns their keys.
    using Reader = std::function<Keys(BlockSide side, const std::optional<ListKey>& boundary, int limit)>;

    BlockList(SpreadGrid* grid, Reader reader);

    // Reads the list's first block anew. False when the read failed; true with the number of
    // rows shown, 0 for an empty list (the grid is then left for the form to reset).
    std::optional<int> loadFirst();
    // Called from inside the reader: makes room for `count` rows on the side read and returns
    // the grid row (from 1) where the first of them goes.
    int placeRows(BlockSide side, int count);
    // The next block below the last row shown, or the one above the first; false when there
    // is none or the read failed.
    bool readAfter();
    bool readBefore();

    // The list's position of grid row 1, counted from 0.
    int firstPosition() const { return m_first; }
    bool atStart() const { return m_atStart; }
    bool atEnd() const { return m_atEnd; }
    // How many rows the list has read in all since it was created; a measure for tests.
    long long rowsRead() const { return m_rowsRead; }

private:
    bool read(BlockSide side);
    void dropRows(BlockSide side, int count);
    void numberRows();
    void scrolled(int value);

    QPointer<SpreadGrid> m_grid;
    Reader m_reader;
    std::deque<ListKey> m_keys;
    int m_first = 0;
    bool m_atStart = true;
    bool m_atEnd = true;
    bool m_reading = false;
    bool m_fresh = false;
    bool m_numbered = false;
    long long m_rowsRead = 0;
};

// Called from inside a BlockList reader with the rows its store read: makes their room in the
// grid, lets `write` fill each row's cells (grid row, store row) and returns their keys. A row
// carries its list key as `recordRank`, `appNo`, `testId` and `record`.
template <typename Row, typename Write>
std::vector<ListKey> placeBlock(BlockList& blocks, BlockSide side, const std::vector<Row>& rows, Write write)
{
    std::vector<ListKey> keys;
    if (rows.empty())
        return keys;
    keys.reserve(rows.size());
    const int first = blocks.placeRows(side, int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        write(first + int(i), row);
        keys.push_back({row.recordRank, row.appNo, row.testId, row.record});
    }
    return keys;
}

} // namespace counsel
