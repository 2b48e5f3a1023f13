/*
 * Reads the control row's rank window, with 0 for a null lower bound and 99999 for a null upper
 * bound, and reads again once after a lost link.
 */
#include "common/controlwindow.h"

#include "common/db.h"

namespace counsel {

namespace {
constexpr auto kControlWindow =
    "select ifnull(ffromrank,0) as ffromrank, ifnull(ftorank,99999) as ftorank from control";
} // namespace

std::optional<ControlWindow> readControlWindow(Db& db)
{
    return runWithRetry(db, [&] {
        return db.queryRow(QLatin1String(kControlWindow), {}, [](const DbRow& row) {
            return ControlWindow{row[QStringLiteral("ffromrank")], row[QStringLiteral("ftorank")]};
        });
    });
}

} // namespace counsel
