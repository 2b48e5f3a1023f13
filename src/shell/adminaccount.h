#pragma once

#include <QString>

namespace counsel {

class Db;

enum class AdminCreated {
    Created,
    AlreadyThere, // a user ADMIN exists: his password is left as it is
    EmptyPassword,
    TooShort, // fewer than kMinimumAdministratorPasswordLength characters: nothing written
};

// The administrator's password opens every menu item at every centre; the IT office types it
// once at installation, so a short one is refused before anything is written. Counted without
// leading and trailing blanks, which no one sees at the keyboard.
inline constexpr int kMinimumAdministratorPasswordLength = 8;

// The first administrator of a new installation: the user ADMIN, to whom every menu item is
// open, in the administrators' section, with a password given by the IT office and stored as
// a hash. Run once from the command line (counsel --create-admin) before the first login.
class AdminAccountStore {
public:
    explicit AdminAccountStore(Db& db) : m_db(db) {}

    AdminCreated createFirstAdministrator(const QString& password);

private:
    Db& m_db;
};

} // namespace counsel
