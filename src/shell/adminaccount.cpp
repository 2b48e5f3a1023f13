#include "adminaccount.h"

#include "common/codes.h"
#include "common/db.h"
#include "common/passwordhash.h"

namespace counsel {

namespace {

// "insert ignore" on the key: a user ADMIN already there (made by another run meanwhile too)
// keeps his row and password, and the insert matches nothing.
constexpr auto kInsertAdministrator =
    "insert ignore into masuser(fusername, fpasswd, fname, frole, fsection, fpermission)"
    " values (?, ?, 'Administrator', 'Administrator', ?, '')";

} // namespace

AdminCreated AdminAccountStore::createFirstAdministrator(const QString& password)
{
    if (password.isEmpty())
        return AdminCreated::EmptyPassword;
    const QString hash = HashPassword(password);
    const qint64 inserted = runWithRetry(m_db, [&] {
        return m_db.exec(QLatin1String(kInsertAdministrator),
                         {QString(codes::kAdminUser), hash, QString(codes::kAdminSection)});
    });
    return inserted > 0 ? AdminCreated::Created : AdminCreated::AlreadyThere;
}

} // namespace counsel
