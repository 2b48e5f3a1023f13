/*
 * Writes a database copy. Helpers format values and names as SQL literals, and GzipWriter
 * compresses the bytes it is given into a file. write() gathers bytes into pieces of about a
 * megabyte and hands each to a queue. A second thread takes pieces from that queue and runs them
 * through zlib in compressing(). On a compression failure, that thread stores the words in
 * m_failure and cancels the queue, so the next hand-over or finish() throws them. finish() drains
 * the queue, joins the thread, ends the gzip stream, syncs and closes the file.
 */
#include "sqldump.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace counsel::office {

void appendQuotedValue(QByteArray& out, QByteArrayView value)
{
    out.reserve(out.size() + value.size() + 2);
    out.append('\'');
    const char* begin = value.data();
    const char* end = begin + value.size();
    const char* plain = begin;
    // Runs of bytes needing no escape are appended whole when an escape or the end is reached:
    // it's becomes 'it\'s'.
    for (const char* at = begin; at != end; ++at) {
        char escaped = 0;
        switch (*at) {
        case '\\': escaped = '\\'; break;
        case '\'': escaped = '\''; break;
        case '"': escaped = '"'; break;
        case '\0': escaped = '0'; break;
        case '\n': escaped = 'n'; break;
        case '\r': escaped = 'r'; break;
        case '\x1a': escaped = 'Z'; break;
        default: continue;
        }
        out.append(plain, at - plain);
        out.append('\\');
        out.append(escaped);
        plain = at + 1;
    }
    out.append(plain, end - plain);
    out.append('\'');
}

void appendHexValue(QByteArray& out, QByteArrayView value)
{
    if (value.isEmpty()) {
        out.append("''");
        return;
    }
    out.append("0x");
    // toHex gives two lowercase digits per byte, so the bytes 01 AB become 0x01ab.
    out.append(QByteArray::fromRawData(value.data(), value.size()).toHex());
}

QString quotedName(const QString& name)
{
    QString quoted = name;
    // For example, a`b becomes `a``b`.
    quoted.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

namespace {
// The size of the pieces handed to the compression, and how many may wait for it.
constexpr qsizetype kPieceBytes = 1 << 20;
constexpr size_t kPiecesBehind = 4;
} // namespace

GzipWriter::GzipWriter(int fd, int level)
    : m_fd(fd)
    , m_pieces(kPiecesBehind)
{
    // Level 6, for example, gives the mode "wb6".
    const std::string mode = "wb" + std::to_string(level);
    m_gz = gzdopen(fd, mode.c_str());
    if (!m_gz)
        throw std::runtime_error(failure("the compression could not start"));
    // Large buffers: a copy is written in one long run.
    gzbuffer(m_gz, 1 << 18);
    m_piece.reserve(kPieceBytes + (1 << 16));
    // The thread starts last, once m_gz and the buffers that compressing() uses are ready.
    m_thread = std::thread([this] { compressing(); });
}

GzipWriter::~GzipWriter()
{
    // Without finish(), the pending pieces are dropped. After finish(), m_gz and m_fd are already
    // cleared, so nothing is closed twice.
    stop(false);
    if (m_gz)
        gzclose(m_gz);
    else if (m_fd >= 0)
        ::close(m_fd);
}

std::string GzipWriter::failure(const char* what)
{
    // errno is saved first because gzerror and the string building may change it.
    const int error = errno;
    int code = Z_OK;
    const char* zlibWords = m_gz ? gzerror(m_gz, &code) : nullptr;
    std::string words = what;
    // Z_ERRNO marks a system failure, so its errno words are used; otherwise zlib's own message is
    // used.
    if (code == Z_ERRNO || !zlibWords || !*zlibWords)
        words += std::string(": ") + std::strerror(error);
    else
        words += std::string(": ") + zlibWords;
    return words;
}

std::string GzipWriter::compress(const QByteArray& piece)
{
    const char* data = piece.constData();
    qsizetype left = piece.size();
    while (left > 0) {
        // gzwrite takes an unsigned length and returns an int, so writes go in runs of at most 1
        // GiB to keep the comparison exact.
        const unsigned size = unsigned(std::min<qsizetype>(left, 1 << 30));
        if (gzwrite(m_gz, data, size) != int(size))
            return failure("the copy could not be written");
        data += size;
        left -= size;
    }
    return {};
}

void GzipWriter::compressing()
{
    while (const std::optional<QByteArray> piece = m_pieces.pop()) {
        std::string words = compress(*piece);
        if (!words.empty()) {
            // Written before the queue is cancelled: the writer reads it once its hand-over
            // is refused, or once this thread has ended.
            m_failure = std::move(words);
            m_pieces.cancel();
            return;
        }
    }
}

void GzipWriter::hand(QByteArray piece)
{
    if (m_pieces.push(std::move(piece)))
        return;
    // A refused hand-over follows the compression thread's cancel; its stored words are thrown
    // when it left any.
    if (!m_failure.empty())
        throw std::runtime_error(m_failure);
    throw std::runtime_error("the copy could not be written: its compression has ended");
}

void GzipWriter::stop(bool all)
{
    if (all)
        m_pieces.close();
    else
        m_pieces.cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void GzipWriter::write(QByteArrayView bytes)
{
    m_piece.append(bytes.data(), bytes.size());
    // A piece may exceed kPieceBytes by the last write's size. For example, 1 MiB minus 10 bytes
    // plus a 100-byte write is handed on as 1 MiB plus 90; the extra 64 KiB reserve absorbs such
    // overruns.
    if (m_piece.size() >= kPieceBytes) {
        QByteArray full;
        full.reserve(kPieceBytes + (1 << 16));
        // The swap leaves m_piece with the fresh reserved buffer and hands the filled one on.
        full.swap(m_piece);
        hand(std::move(full));
    }
}

void GzipWriter::finish()
{
    if (!m_piece.isEmpty()) {
        hand(std::move(m_piece));
        m_piece = QByteArray();
    }
    stop(true);
    // m_failure is read only after the join, when the thread can no longer write it.
    if (!m_failure.empty())
        throw std::runtime_error(m_failure);
    // Z_FINISH writes the last compressed block and the gzip trailer.
    if (gzflush(m_gz, Z_FINISH) != Z_OK)
        throw std::runtime_error(failure("the copy could not be written"));
    if (::fsync(m_fd) != 0)
        throw std::runtime_error(failure("the copy could not be written to the disk"));
    // m_gz and m_fd are cleared before gzclose, which closes the descriptor too. The destructor
    // then closes neither again, even if this call throws.
    gzFile gz = m_gz;
    m_gz = nullptr;
    m_fd = -1;
    if (gzclose(gz) != Z_OK)
        throw std::runtime_error(std::string("the copy could not be closed: ") + std::strerror(errno));
}

} // namespace counsel::office
