#pragma once

#include "boundedqueue.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string>
#include <thread>

struct gzFile_s;

namespace counsel::office {

// A value as MariaDB reads a string literal back into exactly these bytes: in single quotes, with
// backslash, both quotes, NUL, newline, carriage return and Ctrl+Z written as backslash escapes
// (a copy stays one statement a line, and a Windows-made file cut at Ctrl+Z keeps its values).
// Appended to `out`.
void appendQuotedValue(QByteArray& out, QByteArrayView value);
// Bytes that are no text (a binary or blob column) as a hexadecimal literal (0x...; '' when
// empty), appended to `out`.
void appendHexValue(QByteArray& out, QByteArrayView value);
// A table's or a column's name as SQL quotes it: in backticks, a backtick in it doubled.
QString quotedName(const QString& name);

// A file written compressed with gzip through a descriptor the caller opened (and so made with
// the mode it chose); closed, and its last block written, by finish(). The compression runs on a
// thread of its own, a few pieces behind the writing. Failures throw std::runtime_error with the
// system's words (a failure of the compression at the write or the finish after it).
class GzipWriter {
public:
    // Takes `fd`; `level` as gzip's (1 fast .. 9 small).
    GzipWriter(int fd, int level);
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    void write(QByteArrayView bytes);
    // Writes what is left, flushes the file to the disk and closes it.
    void finish();

private:
    // On the compression's thread: the words of a failure, empty when none.
    std::string compress(const QByteArray& piece);
    std::string failure(const char* what);
    void hand(QByteArray piece);
    void compressing();
    // Ends the compression's thread, once it has compressed what it was handed (`all`) or at once.
    void stop(bool all);

    gzFile_s* m_gz = nullptr;
    int m_fd = -1;
    QByteArray m_piece;
    // Cancelled by the compression's thread when it fails, once m_failure holds why.
    BoundedQueue<QByteArray> m_pieces;
    std::string m_failure;
    std::thread m_thread;
};

} // namespace counsel::office
