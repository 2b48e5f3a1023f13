#pragma once

#include <QString>
#include <QStringList>

#include "common/db.h"
#include "common/workbookbuilder.h"
#include "reports/reportstore.h"

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

// How each report's rows are laid onto its workbook: the sheets, headings and cells. The
// statements that read them are the report store's.
namespace counsel {

// Column positions of the current result, found by name at the first row and read by position
// after: a report reads hundreds of thousands of rows.
class Fields {
public:
    QString operator()(const DbRow& row, const char* name)
    {
        const int i = index(row, name);
        return i < 0 ? QString() : row.at(i);
    }
    bool isNull(const DbRow& row, const char* name) { return row.isNullAt(index(row, name)); }

private:
    int index(const DbRow& row, const char* name)
    {
        const auto found = m_index.find(name);
        if (found != m_index.end())
            return found->second;
        const int i = row.columnIndex(QLatin1String(name));
        m_index.emplace(name, i);
        return i;
    }
    // By the name's text: the writers name their columns with literals.
    std::map<std::string, int> m_index;
};

inline QString fullName(Fields& f, const DbRow& row)
{
    return (f(row, "fname") + QLatin1Char(' ') + f(row, "fmotname") + QLatin1Char(' ') + f(row, "ffatname")).trimmed();
}

// The workbook of one run, made when the first row arrives so that an empty result leaves no
// file behind.
class ReportBook {
public:
    ReportBook(ReportKind kind, RowOrder order, QString folder) : m_kind(kind), m_order(order), m_folder(std::move(folder)) {}

    WorkbookBuilder& book()
    {
        if (!m_book)
            m_book.emplace(reportFileName(m_kind), m_order, m_folder);
        return *m_book;
    }
    bool started() const { return m_book.has_value(); }
    Fields field;
    bool failed() const { return m_book && m_book->failed(); }

    // A value as text, or as a number when it is one the column's format can show whole.
    void put(int row, int col, const QString& value, int padding = 0, const CellStyle& style = {})
    {
        const QString v = value.trimmed();
        if (v.isEmpty()) {
            if (style.topBorder || style.bottomBorder)
                book().writeBlank(row, col, style);
            return;
        }
        if (padding > 0 && writesAsNumber(v, padding))
            book().writeNumber(row, col, v.toDouble(), style);
        else
            book().writeText(row, col, value, style);
    }
    void text(int row, int col, const QString& value, const CellStyle& style = {})
    {
        if (value.isEmpty()) {
            if (style.topBorder || style.bottomBorder)
                book().writeBlank(row, col, style);
            return;
        }
        book().writeText(row, col, value, style);
    }
    // An instrument's number: a draft or cheque number as a number under the column's six-digit
    // format when that shows it whole; a UPI reference is an identifier and stays text
    // ("000000" is not the number 0).
    void instrumentNumber(int row, int col, const QString& type, const QString& number, const CellStyle& style = {})
    {
        if (type.trimmed().compare(QLatin1String("U"), Qt::CaseInsensitive) == 0)
            text(row, col, number.trimmed(), style);
        else
            put(row, col, number, 6, style);
    }
    void amount(int row, int col, const QString& value, const CellStyle& style = {})
    {
        bool ok = false;
        const double v = value.trimmed().toDouble(&ok);
        if (ok)
            book().writeNumber(row, col, v, style);
        else
            text(row, col, value.trimmed(), style);
    }

private:
    ReportKind m_kind;
    RowOrder m_order;
    QString m_folder;
    std::optional<WorkbookBuilder> m_book;
};

ReportLayout allotmentListLayout(const ReportFilter& f);
void allotmentListRow(ReportBook& b, int r, const DbRow& row);
ReportLayout candidateListLayout(const ReportFilter& f);
void candidateListRow(ReportBook& b, int r, const DbRow& row);
ReportLayout cancelListLayout(const ReportFilter& f);
void cancelListRow(ReportBook& b, int r, const DbRow& row);
ReportLayout paymentDetailsLayout(const ReportFilter& f);
void paymentDetailsRow(ReportBook& b, int r, const DbRow& row);

// The receipts sheets: one per centre and college, one block of rows per receipt (counselling
// record), an edge above each receipt and below the report's last row. A row is written when
// the next arrives, so the last one can take its bottom edge.
class ReceiptsWriter {
public:
    ReceiptsWriter(ReportBook& book, const ReportFilter& filter) : m_book(book), m_filter(filter) {}

    void add(const DbRow& row);

    void finish() { flush(true); }

private:
    static constexpr int kColumns = 17;
    struct Pending {
        int row = 0;
        bool opens = false;
        std::vector<QString> values; // by column, 1 to kColumns
    };

    void flush(bool last);

    ReportBook& m_book;
    const ReportFilter& m_filter;
    QString m_group;
    QString m_record;
    bool m_sheetStarted = false;
    int m_sheetRow = 1;
    int m_serial = 0;
    Pending m_pending;
    bool m_hasPending = false;
};

// One line of the seat matrix: a branch, college, shift and reservation with its seats by
// category.
struct SeatMatrixLine {
    QString branch, college, collegeName, shift, reserve;
    QString block, line;  // the server's numbers of the branch and college, and of the line
    std::map<QString, double> counts;
};

// Lays the seat matrix's lines under one column per category; returns the lines written.
qint64 laySeatMatrix(ReportBook& b, const ReportFilter& f, const QStringList& categories,
                     const std::vector<SeatMatrixLine>& lines, std::atomic<qint64>* rowsRead);

} // namespace counsel
