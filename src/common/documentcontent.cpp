/*
 * Queries the finished content of a built document: DocumentContent keeps header, body and footer
 * as lists of blocks, each a paragraph or a table, and these methods filter one story's blocks by
 * kind or collect its pictures. DocumentError carries a message number beside its text.
 */
#include "documentbuilder.h"

#include <variant>

namespace counsel {

DocumentError::DocumentError(int number, const QString& description)
    : std::runtime_error(description.toStdString())
    , m_number(number)
{
}

// Returns the first cell in list order whose span covers the position, so a cell at row 1 with
// rowSpan 2 answers for rows 1 and 2; null when none does.
const TableCell* Table::cellAt(int row, int column) const
{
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
    // Body breaks out of the switch to the final return.
    case Story::Body: break;
    }
    return body;
}

QList<Paragraph> DocumentContent::paragraphs(Story story) const
{
    QList<Paragraph> result;
    for (const Block& block : blocks(story)) {
        if (const auto* p = std::get_if<Paragraph>(&block))
            result.append(*p);
    }
    return result;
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
    QList<Table> result;
    for (const Block& block : blocks(story)) {
        if (const auto* t = std::get_if<Table>(&block))
            result.append(*t);
    }
    return result;
}

QList<Picture> DocumentContent::pictures(Story story) const
{
    QList<Picture> result;
    for (const Block& block : blocks(story)) {
        // Inline pictures of top-level paragraphs and of every paragraph in every table cell; a
        // block that is not a paragraph is read as a table.
        if (const auto* p = std::get_if<Paragraph>(&block)) {
            result.append(p->pictures);
        } else {
            for (const TableCell& cell : std::get<Table>(block).cells) {
                for (const Paragraph& cp : cell.paragraphs)
                    result.append(cp.pictures);
            }
        }
    }
    // Floating pictures belong to the body alone and follow its inline ones.
    if (story == Story::Body)
        result.append(floating);
    return result;
}

} // namespace counsel
