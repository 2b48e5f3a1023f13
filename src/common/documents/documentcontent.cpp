/*
 * Answers queries on a built document's content without rendering it: each query picks a story's
 * block list through blocks(), then filters it by kind or walks it for pictures. The error type's
 * constructor is also defined here.
 */
#include "common/documentbuilder.h"

#include <variant>

namespace counsel {

namespace {

// The blocks of one kind in a story, in their order.
template <typename Kind>
QList<Kind> blocksOf(const QList<Block>& blocks)
{
    QList<Kind> result;
    for (const Block& block : blocks) {
        // Copies each block of the asked kind and keeps their order; a story with none gives an
        // empty list.
        if (const auto* b = std::get_if<Kind>(&block))
            result.append(*b);
    }
    return result;
}

} // namespace

// The description becomes what() as UTF-8, which description() decodes back with fromUtf8.
DocumentError::DocumentError(int number, const QString& description)
    : std::runtime_error(description.toStdString())
    , m_number(number)
{
}

const TableCell* Table::cellAt(int row, int column) const
{
    // Returns the first listed cell whose span covers the position: a cell at (1, 0) with rowSpan
    // 2 answers for (2, 0) as well.
    for (const TableCell& cell : cells) {
        if (row >= cell.row && row < cell.row + cell.rowSpan && column >= cell.column
            && column < cell.column + cell.columnSpan)
            return &cell;
    }
    return nullptr;
}

const QList<Block>& DocumentContent::blocks(Story story) const
{
    switch (story) {
    case Story::Header: return header;
    case Story::Footer: return footer;
    case Story::Body: break;
    }
    // Body, and any value outside the three named stories, gets the body.
    return body;
}

QList<Paragraph> DocumentContent::paragraphs(Story story) const
{
    return blocksOf<Paragraph>(blocks(story));
}

QStringList DocumentContent::lines(Story story) const
{
    QStringList result;
    for (const Paragraph& p : paragraphs(story))
        result.append(p.text);
    return result;
}

QList<Table> DocumentContent::tables(Story story) const
{
    return blocksOf<Table>(blocks(story));
}

QList<Picture> DocumentContent::pictures(Story story) const
{
    QList<Picture> result;
    for (const Block& block : blocks(story)) {
        if (const auto* p = std::get_if<Paragraph>(&block)) {
            result.append(p->pictures);
        } else {
            // Anything that is not a Paragraph is the variant's other kind, a Table.
            for (const TableCell& cell : std::get<Table>(block).cells) {
                for (const Paragraph& cp : cell.paragraphs)
                    result.append(cp.pictures);
            }
        }
    }
    // Only the body has floating pictures; they come after every inline one.
    if (story == Story::Body)
        result.append(floating);
    return result;
}

} // namespace counsel
