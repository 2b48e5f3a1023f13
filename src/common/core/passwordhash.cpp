/*
 * Hashes and checks passwords in libsodium's Argon2id string form, and rebuilds the older shifted
 * form a stored value may still hold. Each libsodium call is preceded by ensureSodium, which
 * initialises the library once per process. The older form maps each character to its Windows-1252
 * code, adds the typed length and maps back through the same table.
 */
#include "common/passwordhash.h"

#include <sodium.h>

#include <stdexcept>

namespace counsel {

namespace {
void ensureSodium()
{
    // The static is set on the first call only; a failed start stays failed and every later call
    // throws.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}
} // namespace

QString HashPassword(const QString& password)
{
    ensureSodium();
    const QByteArray utf8 = password.toUtf8();
    // The string libsodium writes carries its own salt and limits, so it alone is enough to verify
    // later.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return QString::fromLatin1(out);
}

bool VerifyPasswordHash(const QString& stored, const QString& password)
{
    ensureSodium();
    // A value in the older form is refused here rather than handed to libsodium.
    if (!IsPasswordHash(stored))
        return false;
    const QByteArray hash = stored.toLatin1();
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

bool IsPasswordHash(const QString& stored)
{
    return stored.startsWith(QLatin1String("$argon2id$"));
}

} // namespace counsel

namespace counsel {

namespace {

// Windows-1252 assigns these characters to 0x80-0x9F; the five unassigned codes map to the
// control characters of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int toCp1252(QChar c)
{
    const char16_t u = c.unicode();
    // Codes below 0x80 and from 0xA0 to 0xFF are their own byte; the rest must be in the table,
    // else -1.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == u)
            return 0x80 + i;
    }
    return -1;
}

QChar fromCp1252(int code)
{
    if (code >= 0x80 && code < 0xA0)
        return QChar(kCp1252High[code - 0x80]);
    return QChar(char16_t(code));
}

} // namespace

QString EncodePassword(const QString& password)
{
    // Only blanks are trimmed, as the stored form was made.
    qsizetype first = 0;
    qsizetype last = password.size();
    while (first < last && password.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && password.at(last - 1) == QLatin1Char(' '))
        --last;
    const QString trimmed = password.mid(first, last - first);
    // The shift counts the blanks trimmed away: "  ab" shifts by 4, so 'a' (0x61) becomes 'e'
    // (0x65).
    const int shift = int(password.size());
    QString encoded;
    encoded.reserve(trimmed.size());
    for (const QChar c : trimmed) {
        const int code = toCp1252(c);
        if (code < 0 || code + shift > 255)
            throw std::invalid_argument("Invalid Password");
        encoded.append(fromCp1252(code + shift));
    }
    return encoded;
}

} // namespace counsel
