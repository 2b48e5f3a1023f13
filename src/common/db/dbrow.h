#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace counsel {

// The column names of one result, shared by all its rows.
class DbColumns {
public:
    explicit DbColumns(const QStringList& names);
    // Index of a column, found without regard to case; -1 when the result has none.
    int indexOf(const QString& column) const;
    int size() const { return int(m_names.size()); }
    const QStringList& names() const { return m_names; }

private:
    QStringList m_names;
    QHash<QString, int> m_index;
};

// One result row; columns are found by name without regard to case, and a null reads as "".
// A row keeps its values as the server's UTF-8 bytes in one block (lengths, never terminators,
// so a NUL inside a text is kept) and turns a value into text when it is read.
class DbRow {
public:
    DbRow() = default;
    DbRow(std::shared_ptr<const QHash<QString, int>> columns, QStringList values, std::vector<bool> nulls);
    DbRow(std::shared_ptr<const DbColumns> columns, QByteArray block);

    QString value(const QString& column) const;
    QString operator[](const QString& column) const { return value(column); }
    QString at(int index) const;
    // The value's bytes as the server sent them.
    QByteArray bytesAt(int index) const;
    bool isNull(const QString& column) const;
    bool isNullAt(int index) const;
    bool has(const QString& column) const;
    // The position of a column, found without regard to case; -1 when the result has none. A
    // reader of many rows finds it once and reads each row with at().
    int columnIndex(const QString& column) const { return indexOf(column); }
    int size() const;

    // Builds the block of a row from its cells (null cells have no bytes).
    class Builder {
    public:
        explicit Builder(int columns);
        // Room for this many bytes of text in the row being built, so it is allocated once.
        void reserve(qsizetype textBytes);
        void add(const char* data, qsizetype length, bool isNull);
        QByteArray take();

    private:
        int m_columns;
        int m_added = 0;
        QByteArray m_block;
    };

private:
    int indexOf(const QString& column) const;
    const quint32* ends() const { return reinterpret_cast<const quint32*>(m_block.constData()); }

    std::shared_ptr<const DbColumns> m_columns;
    // For each column its end offset in the text (top bit: null), then the text itself.
    QByteArray m_block;
};

using DbRows = std::vector<DbRow>;

} // namespace counsel
