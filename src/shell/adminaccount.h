#pragma once

#include <QString>

namespace counsel {

class Db;

enum class AdminCreated {
    Created,
    AlreadyThere, // a user ADMIN exists: his password is left as it is
    EmptyPassword,
};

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
