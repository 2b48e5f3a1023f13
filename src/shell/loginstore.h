#pragma once

#include <QString>

#include <optional>

namespace counsel {

class Db;

// The signed-in user's row.
struct SignedInUser {
    QString userName;
    QString fullName;
    QString role;
    QString section; // "A" when the row has none
    // The password value the row holds after the sign-in (a hash, also for a row that held the
    // older form), which a password change replaces only while it is still there.
    QString storedPassword;
    // The password still is the user's first one (IsFirstPassword): he must choose another
    // before the main window opens.
    bool mustChangePassword = false;
};

enum class LoginResult { Accepted, Refused };

// A user's name as his row stores it, and the permission string that gates the menus.
struct UserPermissions {
    QString storedName;
    QString permission;
};

// The statements of the login and of registering this terminal.
class LoginStore {
public:
    explicit LoginStore(Db& db) : m_db(db) {}

    // Checks the password of `userName`. A row still holding the older encoded form is
    // accepted by that comparison once and its password replaced by a hash at once.
    // Throws std::invalid_argument for a password that the older form cannot hold.
    LoginResult signIn(const QString& userName, const QString& password, SignedInUser& user);

    // The user's name as stored and his permission string; none when the user has no row.
    std::optional<UserPermissions> permissions(const QString& userName);

    // Registers this terminal at `place`, or moves an existing registration there.
    void registerTerminal(const QString& clientId, const QString& hostName, const QString& name,
                          const QString& place);

private:
    Db& m_db;
};

} // namespace counsel
