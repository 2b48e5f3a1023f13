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
// After a commit whose answer was lost: the row holds the very hash written (salted afresh).
constexpr auto kHoldsPassword = "select fusername from masuser where fusername = ? and BINARY fpasswd = ?";

} // namespace

AdminCreated AdminAccountStore::createFirstAdministrator(const QString& password)
{
    if (password.isEmpty())
        return AdminCreated::EmptyPassword;
    // Characters, not UTF-16 units: a letter outside the basic plane is one character typed.
    if (password.trimmed().toUcs4().size() < kMinimumAdministratorPasswordLength)
        return AdminCreated::TooShort;
    const QString hash = HashPassword(password);
    const auto operation = [&] {
        Db::Transaction tx(m_db);
        const qint64 inserted = m_db.exec(QLatin1String(kInsertAdministrator),
                                          {QString(codes::kAdminUser), hash, QString(codes::kAdminSection)});
        tx.commit();
        return inserted > 0 ? AdminCreated::Created : AdminCreated::AlreadyThere;
    };
    const auto landed = [&]() -> std::optional<AdminCreated> {
        if (m_db.queryRow(QLatin1String(kHoldsPassword), {QString(codes::kAdminUser), hash}))
            return AdminCreated::Created;
        return std::nullopt;
    };
    return runWithRetry(m_db, operation, landed);
}

} // namespace counsel
