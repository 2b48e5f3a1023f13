#include "userstore.h"

#include "common/codes.h"
#include "common/db.h"
#include "common/passwordhash.h"
#include "shell/permissions.h"

#include <stdexcept>

namespace counsel {

namespace {
constexpr auto kUserNames = "select fusername from masuser order by fusername";
constexpr auto kUser = "select * from masuser where Fusername = ?";
// Locking the row (or the gap where it would go) makes two terminals saving the same new user
// meet in a deadlock, which the retry settles as an update, rather than in a duplicate key.
constexpr auto kUserForSave = "select * from masuser where Fusername = ? for update";
constexpr auto kUpdateUser = "Update masuser set FPermission = ?, fsection = ? where Fusername = ?";
constexpr auto kInsertUser = "Insert into masuser(fusername, fsection, fpasswd, Fpermission) values (?, ?, ?, ?)";
constexpr auto kPassword = "select fpasswd from masuser where fusername = ?";
// Only the value that was checked is replaced, so a change made meanwhile at another terminal
// is never overwritten.
constexpr auto kReplacePassword = "update masuser set fpasswd = ? where fusername = ? and BINARY fpasswd = ?";
// After a commit whose answer was lost. A hash is salted afresh for every write, so a row that
// holds the very hash written holds this write; a user saved again holds the rights written.
constexpr auto kHoldsPassword = "select fusername from masuser where fusername = ? and BINARY fpasswd = ?";
constexpr auto kRights = "select fpermission, fsection from masuser where fusername = ?";

} // namespace

bool IsFirstPassword(const QString& userName, const QString& password)
{
    return password.trimmed().compare(userName.trimmed(), Qt::CaseInsensitive) == 0;
}

QStringList UserStore::userNames()
{
    QStringList names;
    for (const DbRow& row : m_db.query(QLatin1String(kUserNames)))
        names.append(row.value(QStringLiteral("fusername")));
    return names;
}

std::optional<UserRecord> UserStore::user(const QString& userName)
{
    return m_db.queryRow(QLatin1String(kUser), {userName}, [](const DbRow& row) {
        return UserRecord{row.value(QStringLiteral("fusername")), row.value(QStringLiteral("fsection")),
                          row.value(QStringLiteral("fpermission"))};
    });
}

bool UserStore::mayAdministerUsers(const QString& signedInUser)
{
    const auto row = user(signedInUser);
    if (!row)
        return false;
    return row->section == codes::kAdminSection
        || isPermitted(codes::kMenuSecurity, row->permission, row->userName);
}

UserSaved UserStore::saveUser(const UserEntry& entry)
{
    std::optional<UserSaved> attempt;
    QString firstPassword; // the hash a new user's row was written with
    const auto operation = [&] {
        Db::Transaction tx(m_db);
        attempt.reset();
        const bool found = m_db.queryRow(QLatin1String(kUserForSave), {entry.userName}).has_value();
        if (found) {
            m_db.exec(QLatin1String(kUpdateUser), {entry.permission, entry.section, entry.userName});
        } else {
            firstPassword = HashPassword(entry.userName);
            m_db.exec(QLatin1String(kInsertUser), {entry.userName, entry.section, firstPassword, entry.permission});
        }
        attempt = found ? UserSaved::Updated : UserSaved::Inserted;
        tx.commit();
        return *attempt;
    };
    const auto landed = [&]() -> std::optional<UserSaved> {
        if (!attempt)
            return std::nullopt;
        if (*attempt == UserSaved::Inserted
            && !m_db.queryRow(QLatin1String(kHoldsPassword), {entry.userName, firstPassword}))
            return std::nullopt;
        const auto rights = m_db.queryRow(QLatin1String(kRights), {entry.userName});
        if (rights && rights->value(QStringLiteral("fpermission")) == entry.permission
            && rights->value(QStringLiteral("fsection")) == entry.section)
            return attempt;
        return std::nullopt;
    };
    return runWithRetry(m_db, operation, landed);
}

std::optional<QString> UserStore::matchPassword(const QString& userName, const QString& password)
{
    const auto row = m_db.queryRow(QLatin1String(kPassword), {userName});
    if (!row)
        return std::nullopt;
    const QString stored = row->value(QStringLiteral("fpasswd"));
    if (IsPasswordHash(stored))
        return VerifyPasswordHash(stored, password) ? std::optional(stored) : std::nullopt;
    try {
        return stored == EncodePassword(password) ? std::optional(stored) : std::nullopt;
    } catch (const std::invalid_argument&) {
        // Such a password could never have been stored in the older form.
        return std::nullopt;
    }
}

PasswordChange UserStore::replacePassword(const QString& userName, const QString& storedValue,
                                          const QString& newPassword)
{
    const QString hashed = HashPassword(newPassword);
    const auto landed = [&]() -> std::optional<PasswordChange> {
        if (m_db.queryRow(QLatin1String(kHoldsPassword), {userName, hashed}))
            return PasswordChange::Changed;
        return std::nullopt;
    };
    return runWithRetry(
        m_db,
        [&] {
            Db::Transaction tx(m_db);
            if (m_db.exec(QLatin1String(kReplacePassword), {hashed, userName, storedValue}) == 0)
                return PasswordChange::ChangedElsewhere;
            tx.commit();
            return PasswordChange::Changed;
        },
        landed);
}

} // namespace counsel
