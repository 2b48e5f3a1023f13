#pragma once

#include <QString>

namespace counsel {

// Passwords are kept as salted Argon2id hash strings (libsodium).
QString HashPassword(const QString& password);
bool VerifyPasswordHash(const QString& stored, const QString& password);
// Whether a stored value is a hash string rather than the older encoded form.
bool IsPasswordHash(const QString& stored);

} // namespace counsel
