#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace counsel {

class Db;

// One row of masuser as the user forms see it.
struct UserRecord {
    QString userName;
    QString section; // "" when the row has none
    QString permission;
};

// What Save is to store for a user: the section and the permission string.
struct UserEntry {
    QString userName;
    QString section;
    QString permission;
};

enum class UserSaved { Updated, Inserted };

// Whether `password` is the first password a new user is given, his user name (saveUser), or
// differs from it only in letter case or in blanks around it: anyone who knows the user may
// guess it. Such a password is changed at the first login and never chosen as a new one.
bool IsFirstPassword(const QString& userName, const QString& password);
// What the password forms answer when the new password is the user's first one.
inline constexpr auto kNewPasswordIsUserName = "The new password must not be your user name.";
enum class PasswordChange { Changed, ChangedElsewhere };

// The statements of the users and password forms.
class UserStore {
public:
    explicit UserStore(Db& db) : m_db(db) {}

    // Every user id, in order.
    QStringList userNames();
    std::optional<UserRecord> user(const QString& userName);

    // Whether the signed-in user may look after users: an administrator's section, or the
    // Security item in the permission string (ADMIN holds every item).
    bool mayAdministerUsers(const QString& signedInUser);

    // Updates the section and permissions of an existing user, leaving the password alone, or
    // adds the user with the user id as first password.
    UserSaved saveUser(const UserEntry& entry);

    // The stored password value when `password` matches it; nothing otherwise, including a
    // password that the older stored form cannot hold.
    std::optional<QString> matchPassword(const QString& userName, const QString& password);
    // Replaces the password only while the row still holds `storedValue`, the value that
    // matchPassword read.
    PasswordChange replacePassword(const QString& userName, const QString& storedValue, const QString& newPassword);

private:
    Db& m_db;
};

} // namespace counsel
