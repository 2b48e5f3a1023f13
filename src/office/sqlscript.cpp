#include "sqlscript.h"

#include <QFile>
#include <QStringDecoder>

#include <zlib.h>

#include <array>
#include <cctype>
#include <utility>

namespace counsel::office {

namespace {

constexpr int kBufferSize = 1 << 16;

bool isBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether a read that found the end of a file found it inside the compressed stream: zlib hands
// over what it could and ends the read as if the file ended there, leaving Z_BUF_ERROR behind.
bool endedEarly(gzFile gz)
{
    int code = Z_OK;
    gzerror(gz, &code);
    return code == Z_BUF_ERROR;
}

} // namespace

SqlScriptError::SqlScriptError(QString path, int line, QString why)
    : std::runtime_error("an SQL file cannot be read")
    , m_path(std::move(path))
    , m_line(line)
    , m_why(std::move(why))
{
}

QString SqlScriptError::message() const
{
    if (m_line <= 0)
        return QStringLiteral("%1: %2").arg(m_path, m_why);
    return QStringLiteral("%1, line %2: %3").arg(m_path).arg(m_line).arg(m_why);
}

// gzread reads a file that is not compressed as it stands. The file is read and uncompressed on
// a thread of its own, a few pieces ahead of the statements' reading. Text already in memory is
// handed over as one piece, with no thread.
struct SqlScriptReader::File {
    gzFile gz = nullptr;
    // The text in memory, until it is taken.
    std::optional<QByteArray> text;
    QByteArray buffer;
    int at = 0;
    int size = 0;
    // The last piece was taken (and a fault thrown, once).
    bool ended = false;

    static constexpr int kPieceSize = 1 << 16;
    static constexpr size_t kPiecesAhead = 16;

    std::thread inflater;
    // Closed with why when the file could not be read to its end.
    BoundedQueue<QByteArray, QString> pieces{kPiecesAhead};

    ~File()
    {
        pieces.cancel();
        if (inflater.joinable())
            inflater.join();
        if (gz)
            gzclose(gz);
    }

    void inflate(const std::function<void(QByteArrayView)>& observer)
    {
        for (;;) {
            QByteArray piece(kPieceSize, Qt::Uninitialized);
            const int read = gzread(gz, piece.data(), unsigned(piece.size()));
            if (read < 0) {
                int code = 0;
                const char* words = gzerror(gz, &code);
                pieces.close(QStringLiteral("cannot be read (%1): a copy cut short or damaged")
                                 .arg(QString::fromLocal8Bit(words ? words : "")));
                return;
            }
            if (read == 0) {
                // zlib reports a compressed file that ends before its last block only here.
                if (endedEarly(gz))
                    pieces.close(QStringLiteral("cannot be read (its compression ends early): a copy cut short or damaged"));
                else
                    pieces.close();
                return;
            }
            piece.resize(read);
            if (observer)
                observer(piece);
            if (!pieces.push(std::move(piece)))
                return;
        }
    }
};

SqlScriptReader::SqlScriptReader(const QString& path) : m_file(std::make_unique<File>()), m_path(path)
{
    m_file->gz = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!m_file->gz)
        throw SqlScriptError(path, 0, QStringLiteral("cannot be opened"));
    gzbuffer(m_file->gz, kBufferSize);
}

SqlScriptReader::SqlScriptReader(const QString& name, const QByteArray& text)
    : m_file(std::make_unique<File>())
    , m_path(name)
{
    m_file->text = text;
}

SqlScriptReader::~SqlScriptReader() = default;

int SqlScriptReader::peek()
{
    File& f = *m_file;
    while (f.at >= f.size) {
        if (f.ended)
            return -1;
        std::optional<QByteArray> piece;
        if (f.gz) {
            if (!f.inflater.joinable())
                f.inflater = std::thread([&f, observer = m_observer] { f.inflate(observer); });
            piece = f.pieces.pop();
        } else {
            piece = std::exchange(f.text, std::nullopt);
            if (piece && m_observer)
                m_observer(*piece);
        }
        if (!piece) {
            f.ended = true;
            if (const std::optional<QString> fault = f.pieces.fault())
                throw SqlScriptError(m_path, m_line, *fault);
            return -1;
        }
        f.buffer = std::move(*piece);
        f.at = 0;
        f.size = int(f.buffer.size());
    }
    return static_cast<unsigned char>(f.buffer.at(f.at));
}

int SqlScriptReader::get()
{
    const int c = peek();
    if (c >= 0) {
        ++m_file->at;
        if (c == '\n')
            ++m_line;
    }
    return c;
}

int SqlScriptReader::copyUntil(const bool* stop, QByteArray& text)
{
    for (;;) {
        if (peek() < 0)
            return -1;
        File& f = *m_file;
        const char* begin = f.buffer.constData() + f.at;
        const char* end = f.buffer.constData() + f.size;
        const char* p = begin;
        int lines = 0;
        while (p != end && !stop[static_cast<unsigned char>(*p)]) {
            lines += *p == '\n';
            ++p;
        }
        m_line += lines;
        text.append(begin, p - begin);
        f.at += int(p - begin);
        if (p != end)
            return static_cast<unsigned char>(*p);
    }
}

std::optional<SqlStatement> SqlScriptReader::next()
{
    // The bytes a quoted text or name ends a plain run at; and those a statement's content ends
    // one at (a quote, a comment, the delimiter's first byte).
    static const auto quoteStops = [] {
        std::array<bool, 256> stops{};
        stops['\''] = stops['"'] = stops['`'] = stops['\\'] = true;
        return stops;
    }();
    std::array<bool, 256> contentStops{};
    for (const char c : {'#', '-', '/', '\'', '"', '`'})
        contentStops[static_cast<unsigned char>(c)] = true;
    contentStops[static_cast<unsigned char>(m_delimiter.front())] = true;

    QByteArray& text = m_text;
    text.resize(0);
    // Whether the statement holds anything but blanks and comments so far.
    bool content = false;
    int start = 0;
    bool atLineStart = true;
    for (;;) {
        // A DELIMITER line, read by the client itself and never sent.
        if (atLineStart && !content) {
            if (peek() == 'D' || peek() == 'd') {
                QByteArray word;
                const int lineNumber = m_line;
                // Looks ahead without losing what it read when it is no DELIMITER line.
                while (std::isalpha(peek()) && word.size() < 10)
                    word.append(char(get()));
                if (word.compare("DELIMITER", Qt::CaseInsensitive) == 0 && (peek() == ' ' || peek() == '\t')) {
                    QByteArray rest;
                    while (peek() >= 0 && peek() != '\n')
                        rest.append(char(get()));
                    get();
                    rest = rest.trimmed();
                    if (rest.isEmpty())
                        throw SqlScriptError(m_path, lineNumber, QStringLiteral("DELIMITER names no delimiter"));
                    m_delimiter = rest;
                    text.clear();
                    continue;
                }
                text.append(word);
                content = true;
                start = lineNumber;
                atLineStart = false;
                continue;
            }
        }
        const int c = get();
        if (c < 0)
            break;
        atLineStart = c == '\n';
        if (c == '#' || (c == '-' && peek() == '-')) {
            if (c == '-') {
                get();
                if (peek() >= 0 && !isBlank(peek())) {
                    // "--x" is an expression (minus minus), not a comment.
                    if (!content)
                        start = m_line;
                    content = true;
                    text.append("--");
                    continue;
                }
            }
            while (peek() >= 0 && peek() != '\n')
                get();
            continue;
        }
        if (c == '/' && peek() == '*') {
            const int opened = m_line;
            text.append(char(c));
            text.append(char(get()));
            // A versioned comment (/*!40101 ... */) is a statement's content; a plain one is not.
            const bool versioned = peek() == '!';
            int previous = 0;
            for (;;) {
                const int d = get();
                if (d < 0)
                    throw SqlScriptError(m_path, opened, QStringLiteral("a comment opened here is never closed"));
                text.append(char(d));
                if (previous == '*' && d == '/')
                    break;
                previous = d;
            }
            if (versioned && !content) {
                content = true;
                start = opened;
            }
            continue;
        }
        if (!content && isBlank(c)) {
            text.append(char(c));
            continue;
        }
        const auto startsContent = [&] {
            if (!content) {
                content = true;
                start = m_line;
            }
        };
        if (c == '\'' || c == '"' || c == '`') {
            startsContent();
            const int opened = m_line;
            text.append(char(c));
            for (;;) {
                // The plain run up to a quote or a backslash at once.
                if (copyUntil(quoteStops.data(), text) < 0)
                    throw SqlScriptError(m_path, opened, QStringLiteral("a quote opened here is never closed"));
                const int d = get();
                if (d < 0)
                    throw SqlScriptError(m_path, opened, QStringLiteral("a quote opened here is never closed"));
                text.append(char(d));
                if (d == '\\' && c != '`') {
                    const int escaped = get();
                    if (escaped < 0)
                        throw SqlScriptError(m_path, opened, QStringLiteral("a quote opened here is never closed"));
                    text.append(char(escaped));
                    continue;
                }
                if (d == c) {
                    // A doubled quote stays inside the text.
                    if (peek() == c) {
                        text.append(char(get()));
                        continue;
                    }
                    break;
                }
            }
            continue;
        }
        text.append(char(c));
        if (!text.endsWith(m_delimiter)) {
            startsContent();
            // Within a statement, the plain run up to its next quote, comment or delimiter.
            copyUntil(contentStops.data(), text);
        } else {
            text.chop(m_delimiter.size());
            if (!content || text.trimmed().isEmpty()) {
                text.clear();
                content = false;
                continue;
            }
            break;
        }
    }
    if (!content || text.trimmed().isEmpty())
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(text.trimmed());
    if (utf8.hasError())
        throw SqlScriptError(m_path, start, QStringLiteral("the statement is not UTF-8"));
    return SqlStatement{decoded, start};
}

namespace {
// How many statements the feed reads ahead (a copy's are up to about a megabyte each).
constexpr size_t kReadAhead = 4;
} // namespace

StatementFeed::StatementFeed(const QString& path, std::function<QByteArray(const SqlStatement&)> prepare,
                             std::function<void(QByteArrayView)> observer)
    : m_reader(path)
    , m_prepare(std::move(prepare))
    , m_items(kReadAhead)
{
    if (observer)
        m_reader.observeBytes(std::move(observer));
    m_thread = std::thread([this] { run(); });
}

StatementFeed::~StatementFeed()
{
    m_items.cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void StatementFeed::run()
{
    for (;;) {
        Item item;
        try {
            std::optional<SqlStatement> statement = m_reader.next();
            if (!statement) {
                m_items.close();
                return;
            }
            item.prepared = m_prepare ? m_prepare(*statement) : QByteArray();
            item.statement = std::move(*statement);
        } catch (const SqlScriptError& error) {
            m_items.close(error);
            return;
        }
        if (!m_items.push(std::move(item)))
            return;
    }
}

std::optional<StatementFeed::Item> StatementFeed::next()
{
    if (std::optional<Item> item = m_items.pop())
        return item;
    if (m_thread.joinable())
        m_thread.join();
    if (const std::optional<SqlScriptError> error = m_items.fault())
        throw *error;
    return std::nullopt;
}

} // namespace counsel::office
