/*
 * Splits a CSV file into records, reading it in blocks of up to a megabyte and scanning it byte by
 * byte. Only peek() and take() read the buffer. peek() calls refill() when the current block is
 * used up. next() drives the scan and tracks the line each record starts on. stop() ends the
 * reading on a fault.
 */
#include "roundcsv.h"

namespace counsel::office {

namespace {

constexpr qint64 kBlockBytes = 1 << 20;
constexpr int kEnd = -1;

} // namespace

CsvReader::CsvReader(const QString& path) : m_file(path)
{
    m_open = m_file.open(QIODevice::ReadOnly);
    if (!m_open) {
        m_ended = true;
        return;
    }
    refill();
    if (m_block.startsWith("\xFF\xFE") || m_block.startsWith("\xFE\xFF")) {
        stop(1, QStringLiteral("the file is saved as UTF-16 (\"Unicode text\"): save it as \"CSV UTF-8\""));
        return;
    }
    // A mark cut by the block's end cannot happen: the first block holds the file's first
    // megabyte, or all of it.
    if (m_block.startsWith("\xEF\xBB\xBF"))
        m_at = 3;
}

bool CsvReader::refill()
{
    if (m_ended)
        return false;
    // Only the consumed bytes are dropped, so an unread tail stays in front of the new read.
    m_block.remove(0, m_at);
    m_at = 0;
    const QByteArray more = m_file.read(kBlockBytes);
    if (more.isEmpty()) {
        m_ended = true;
        return !m_block.isEmpty();
    }
    m_block += more;
    return true;
}

int CsvReader::peek()
{
    if (m_at >= m_block.size() && !refill())
        return kEnd;
    if (m_at >= m_block.size())
        return kEnd;
    // The byte is widened through unsigned char, so values 0..255 never collide with kEnd (-1).
    return static_cast<unsigned char>(m_block.at(m_at));
}

int CsvReader::take()
{
    const int c = peek();
    if (c != kEnd)
        ++m_at;
    return c;
}

void CsvReader::stop(int line, const QString& reason)
{
    m_fault = CsvFault{line, reason};
    m_ended = true;
    // With m_ended set and the block cleared, every later peek() returns kEnd, so next() stops.
    m_block.clear();
    m_at = 0;
}

std::optional<CsvRecord> CsvReader::next()
{
    while (!m_fault && peek() != kEnd) {
        CsvRecord record;
        record.line = m_line;
        bool anyQuoted = false;
        bool anyText = false;
        for (;;) {
            QByteArray field;
            if (peek() == '"') {
                take();
                anyQuoted = true;
                for (;;) {
                    const int c = take();
                    if (c == kEnd) {
                        stop(record.line, QStringLiteral("a quote opened here is never closed"));
                        return std::nullopt;
                    }
                    // A doubled quote reaches the append below as one quote: "a""b" in quotes
                    // yields a"b.
                    if (c == '"') {
                        if (peek() != '"')
                            break;
                        take();
                    }
                    // A line break inside a quoted text counts in the lines of the file.
                    if (c == '\n' || (c == '\r' && peek() != '\n'))
                        ++m_line;
                    field.append(char(c));
                }
                const int after = peek();
                // The fault cites m_line, which already counts the line breaks inside the field,
                // not the record's first line.
                if (after != ',' && after != '\r' && after != '\n' && after != kEnd) {
                    stop(m_line, QStringLiteral("a quoted field goes on after its closing quote (a quote inside one is doubled)"));
                    return std::nullopt;
                }
            } else {
                for (int c = peek(); c != kEnd && c != ',' && c != '\r' && c != '\n'; c = peek())
                    field.append(char(take()));
            }
            // anyQuoted keeps a row holding only "" as a record with one empty field, while ",,"
            // gives three empty fields and is skipped.
            anyText = anyText || !field.isEmpty();
            record.fields.append(field);
            if (peek() != ',')
                break;
            take();
        }
        const int end = peek();
        // CR LF counts as one line, as does a lone CR or LF. At the end of the file nothing is
        // taken.
        if (end == '\r') {
            take();
            if (peek() == '\n')
                take();
            ++m_line;
        } else if (end == '\n') {
            take();
            ++m_line;
        }
        // A spreadsheet's empty row (blank, or commas only) is no record.
        if (anyText || anyQuoted)
            return record;
    }
    return std::nullopt;
}

} // namespace counsel::office
