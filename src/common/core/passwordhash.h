#pragma once

#include <QString>

namespace counsel {

// Passwords are kept as salted Argon2id hash strings (libsodium).
QString HashPassword(const QString& password);
bool VerifyPasswordHash(const QString& stored, const QString& password);
// Whether a stored value is a hash string rather than the older encoded form.
bool IsPasswordHash(const QString& stored);

} // namespace counsel

namespace counsel {

// The older stored form of a password: each character of the trimmed password shifted by the
// password's typed length, in Windows-1252 byte codes. Kept so that a user whose row still
// holds it can sign in once and have it replaced by a hash. Throws std::invalid_argument
// ("Invalid Password") when a character has no single-byte code or would pass 255.
QString EncodePassword(const QString& password);

} // namespace counsel
