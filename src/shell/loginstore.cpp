#include "loginstore.h"

#include "common/codes.h"
#include "common/db.h"
#include "common/passwordhash.h"
#include "shell/userstore.h"

namespace counsel {

namespace {
constexpr auto kUser = "Select * from masuser where FUsername = ?";
// Only the row that still holds the older form is replaced, so a password changed meanwhile
// at another terminal is never overwritten.
constexpr auto kRehash = "update masuser set fpasswd = ? where fusername = ? and BINARY fpasswd = ?";
constexpr auto kPermissions = "Select fusername, fpermission from masuser where fusername = ?";
constexpr auto kTerminal = "Select * from mascomp where fclientid = ?";
constexpr auto kInsertTerminal =
    "insert ignore into mascomp(fclientid, fhostname, fcompname, fcompplace) values(?, ?, ?, ?)";
constexpr auto kUpdateTerminal = "update mascomp set fcompplace = ?, fcompname = ? where fclientid = ?";
// After a commit whose answer was lost: the terminal's row holds the place and name written.
// Writing them again changes nothing, so a row that does not is simply written once more.
} // namespace

LoginResult LoginStore::signIn(const QString& userName, const QString& password, SignedInUser& user)
{
    const auto found = m_db.queryRow(QLatin1String(kUser), {userName});
    if (!found)
        return LoginResult::Refused;
    const DbRow& row = *found;
    QString stored = row.value(QStringLiteral("fpasswd"));
    if (IsPasswordHash(stored)) {
        if (!VerifyPasswordHash(stored, password))
            return LoginResult::Refused;
    } else {
        // The older rows were compared with every apostrophe taken out of the encoded text.
        QString encoded = EncodePassword(password);
        encoded.remove(QLatin1Char('\''));
        if (stored != encoded)
            return LoginResult::Refused;
        const QString hashed = HashPassword(password);
        if (m_db.exec(QLatin1String(kRehash), {hashed, row.value(QStringLiteral("fusername")), stored}) > 0)
            stored = hashed;
    }
    user.userName = userName;
    user.storedPassword = stored;
    // The typed password opened the stored one, so judging the typed one judges the stored one:
    // no second slow hash is needed to tell.
    user.mustChangePassword = IsFirstPassword(row.value(QStringLiteral("fusername")), password);
    user.fullName = row.value(QStringLiteral("fname"));
    user.role = row.value(QStringLiteral("frole"));
    user.section = row.isNull(QStringLiteral("fsection")) ? QString(codes::kNoSection) : row.value(QStringLiteral("fsection"));
    return LoginResult::Accepted;
}

std::optional<UserPermissions> LoginStore::permissions(const QString& userName)
{
    return m_db.queryRow(QLatin1String(kPermissions), {userName}, [](const DbRow& row) {
        return UserPermissions{row.value(QStringLiteral("fusername")), row.value(QStringLiteral("fpermission"))};
    });
}

void LoginStore::registerTerminal(const QString& clientId, const QString& hostName, const QString& name,
                                  const QString& place)
{
    const auto operation = [&] {
        Db::Transaction tx(m_db);
        if (m_db.queryRow(QLatin1String(kTerminal), {clientId}))
            m_db.exec(QLatin1String(kUpdateTerminal), {place, name, clientId});
        else
            m_db.exec(QLatin1String(kInsertTerminal), {clientId, hostName, name, place});
        tx.commit();
        return true;
    };
    const auto landed = [&]() -> std::optional<bool> {
        const auto row = m_db.queryRow(QLatin1String(kTerminal), {clientId});
        if (row && row->value(QStringLiteral("fcompplace")) == place && row->value(QStringLiteral("fcompname")) == name)
            return true;
        return std::nullopt;
    };
    runWithRetry(m_db, operation, landed);
}

} // namespace counsel
