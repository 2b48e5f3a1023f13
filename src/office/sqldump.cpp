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
    out.append(QByteArray::fromRawData(value.data(), value.size()).toHex());
}

QString quotedName(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QLatin1String("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

GzipWriter::GzipWriter(int fd, int level) : m_fd(fd)
{
    const std::string mode = "wb" + std::to_string(level);
    m_gz = gzdopen(fd, mode.c_str());
    if (!m_gz)
        fail("the compression could not start");
    // Large buffers: a copy is written in one long run.
    gzbuffer(m_gz, 1 << 18);
}

GzipWriter::~GzipWriter()
{
    if (m_gz)
        gzclose(m_gz);
    else if (m_fd >= 0)
        ::close(m_fd);
}

void GzipWriter::fail(const char* what)
{
    const int error = errno;
    int code = Z_OK;
    const char* zlibWords = m_gz ? gzerror(m_gz, &code) : nullptr;
    std::string words = what;
    if (code == Z_ERRNO || !zlibWords || !*zlibWords)
        words += std::string(": ") + std::strerror(error);
    else
        words += std::string(": ") + zlibWords;
    throw std::runtime_error(words);
}

void GzipWriter::write(QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const unsigned piece = unsigned(std::min<qsizetype>(left, 1 << 30));
        if (gzwrite(m_gz, data, piece) != int(piece))
            fail("the copy could not be written");
        data += piece;
        left -= piece;
    }
}

void GzipWriter::finish()
{
    if (gzflush(m_gz, Z_FINISH) != Z_OK)
        fail("the copy could not be written");
    if (::fsync(m_fd) != 0)
        fail("the copy could not be written to the disk");
    gzFile gz = m_gz;
    m_gz = nullptr;
    m_fd = -1;
    if (gzclose(gz) != Z_OK)
        throw std::runtime_error(std::string("the copy could not be closed: ") + std::strerror(errno));
}

} // namespace counsel::office
