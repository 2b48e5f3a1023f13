/*
 * Keeps a result row as one byte block: first a header of one 32-bit end offset per column, whose
 * top bit marks a null, then the UTF-8 text of every value back to back. Builder writes each
 * header slot as add() is called in column order, and take() hands the block over. DbRow finds a
 * value from its own end offset and the previous column's end offset. Column names live in a
 * DbColumns shared by the rows of one result, which maps lower-cased names to their positions.
 */
#include "common/dbrow.h"

#include "common/dberror.h"

#include <algorithm>
#include <cstring>

namespace counsel {

namespace {

// The top bit of a header slot marks a null, so readers mask it off to get the end offset in the
// low 31 bits.
constexpr quint32 kNullBit = 0x80000000u;

} // namespace

DbColumns::DbColumns(const QStringList& names)
    : m_names(names)
{
    for (int i = 0; i < m_names.size(); ++i) {
        // With duplicate names (select *, joined tables) the first column wins, as by-name reads expect.
        const QString key = m_names.at(i).toLower();
        if (!m_index.contains(key))
            m_index.insert(key, i);
    }
}

int DbColumns::indexOf(const QString& column) const
{
    // The lookup lower-cases the name, as the constructor did for its keys, so "FFee" and "ffee"
    // find the same column.
    const auto found = m_index.constFind(column.toLower());
    return found == m_index.cend() ? -1 : found.value();
}

DbRow::Builder::Builder(int columns)
    : m_columns(columns)
{
}

void DbRow::Builder::reserve(qsizetype textBytes)
{
    const qsizetype headerSize = qsizetype(sizeof(quint32)) * m_columns;
    // Reserves room for the header plus the larger of textBytes and the text already added. For
    // example, with 3 columns, 10 bytes added and textBytes 4, it reserves 12 + 10; on an empty
    // block the negative difference loses to textBytes.
    m_block.reserve(headerSize + std::max<qsizetype>(textBytes, m_block.size() - headerSize));
    // The header is laid down on first use, so that add() can write its slots in place.
    if (m_block.isEmpty())
        m_block.resize(headerSize);
}

void DbRow::Builder::add(const char* data, qsizetype length, bool isNull)
{
    const qsizetype headerSize = qsizetype(sizeof(quint32)) * m_columns;
    // This covers a builder that was never reserved or was just taken: the header exists before
    // the first slot is written.
    if (m_block.size() < headerSize)
        m_block.resize(headerSize);
    if (!isNull && length > 0)
        m_block.append(data, length);
    // The slot holds the running end, not the length. For example, the cells "ab", null and "xyz"
    // give ends 2, 2 with the null bit, and 5.
    const auto end = quint32(m_block.size() - headerSize);
    const quint32 mark = isNull ? (end | kNullBit) : end;
    // Slot m_added is the column's position, so cells are added in column order, one per column.
    std::memcpy(m_block.data() + qsizetype(sizeof(quint32)) * m_added, &mark, sizeof(mark));
    ++m_added;
}

QByteArray DbRow::Builder::take()
{
    // Resetting the count and the block lets the same builder go on to the next row.
    m_added = 0;
    QByteArray block = std::move(m_block);
    m_block = QByteArray();
    // The header keeps its full size even when fewer cells were added than there are columns.
    if (block.size() < qsizetype(sizeof(quint32)) * m_columns)
        block.resize(qsizetype(sizeof(quint32)) * m_columns);
    // A kept row costs what its values need, no spare room.
    if (block.capacity() > block.size() + 64)
        block.squeeze();
    return block;
}

DbRow::DbRow(std::shared_ptr<const QHash<QString, int>> columns, QStringList values, std::vector<bool> nulls)
{
    // Turns the name-to-index hash into a list by position. Indexes outside the values are
    // dropped, and positions with no entry get an empty name.
    QStringList names;
    names.resize(values.size());
    if (columns) {
        for (auto it = columns->cbegin(); it != columns->cend(); ++it) {
            if (it.value() >= 0 && it.value() < names.size())
                names[it.value()] = it.key();
        }
    }
    m_columns = std::make_shared<const DbColumns>(names);
    Builder builder(int(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QByteArray bytes = values.at(i).toUtf8();
        // A value is null only where nulls has a true entry at its index; a shorter nulls vector
        // leaves the remaining values non-null.
        builder.add(bytes.constData(), bytes.size(), size_t(i) < nulls.size() && nulls[size_t(i)]);
    }
    m_block = builder.take();
}

DbRow::DbRow(std::shared_ptr<const DbColumns> columns, QByteArray block)
    : m_columns(std::move(columns))
    , m_block(std::move(block))
{
}

int DbRow::size() const
{
    return m_columns ? m_columns->size() : 0;
}

int DbRow::indexOf(const QString& column) const
{
    return m_columns ? m_columns->indexOf(column) : -1;
}

QByteArray DbRow::bytesAt(int index) const
{
    if (index < 0 || index >= size())
        return {};
    const quint32* end = ends();
    // Column 0 starts at offset 0, and every other column starts where the previous one ended,
    // with the null bit masked off both ends. For example, ends 2, 2 with the null bit, and 5 give
    // column 2 the bytes 2 to 5.
    const quint32 from = index == 0 ? 0 : (end[index - 1] & ~kNullBit);
    const quint32 to = end[index] & ~kNullBit;
    const qsizetype headerSize = qsizetype(sizeof(quint32)) * size();
    // fromRawData does not copy, so the result points into m_block and is only valid while this
    // row's block lives.
    return QByteArray::fromRawData(m_block.constData() + headerSize + from, qsizetype(to - from));
}

QString DbRow::value(const QString& column) const
{
    const int index = indexOf(column);
    // A row with no columns reads every name as empty. A row that has columns throws DbError with
    // state 42S22 for an unknown name.
    if (index < 0) {
        if (!m_columns)
            return {};
        throw DbError(QStringLiteral("42S22"), 0, QStringLiteral("Item cannot be found: %1").arg(column));
    }
    return at(index);
}

QString DbRow::at(int index) const
{
    // The stored length, never a terminator: a NUL inside a text is read back with the rest.
    const QByteArray bytes = bytesAt(index);
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

bool DbRow::isNullAt(int index) const
{
    // An index outside the row counts as null, so isNull() on an unknown column name returns true
    // rather than throwing.
    return index < 0 || index >= size() || (ends()[index] & kNullBit) != 0;
}

bool DbRow::isNull(const QString& column) const
{
    return isNullAt(indexOf(column));
}

bool DbRow::has(const QString& column) const
{
    return indexOf(column) >= 0;
}


} // namespace counsel
