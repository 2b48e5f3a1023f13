#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>

namespace counsel::office {

// One record of a spreadsheet's CSV file: the line it starts on and its fields as the file's
// bytes (UTF-8 is checked by whoever reads them).
struct CsvRecord {
    int line = 0;
    QList<QByteArray> fields;
};

// A fault of the file's own form: the line, and why the reading stopped there.
struct CsvFault {
    int line = 0;
    QString reason;
};

// Reads a spreadsheet's CSV file record by record, holding only a block of it at a time: UTF-8
// with or without a byte-order mark (UTF-16 is refused), lines ended by CR LF, LF or CR, fields
// separated by commas, a field with a comma, a quote or a line break enclosed in double quotes
// and a quote inside it doubled. A wholly empty row (blank, or commas only) is no record. Every
// other character is taken as it stands.
class CsvReader {
public:
    explicit CsvReader(const QString& path);
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // Whether the file could be opened.
    bool isOpen() const { return m_open; }
    // The next record; std::nullopt at the end, or once a fault ended the reading (fault()).
    std::optional<CsvRecord> next();
    const std::optional<CsvFault>& fault() const { return m_fault; }

private:
    int peek();
    int take();
    bool refill();
    void stop(int line, const QString& reason);

    QFile m_file;
    bool m_open = false;
    QByteArray m_block;
    qsizetype m_at = 0;
    bool m_ended = false;
    int m_line = 1;
    std::optional<CsvFault> m_fault;
};

} // namespace counsel::office
