#include "terminalstore.h"

#include "common/codes.h"
#include "common/db.h"

#include <QStringList>
#include <QVariantList>

#include <algorithm>

namespace counsel {

namespace {
constexpr auto kTerminals = "select * from mascomp order by fhostname";
// The save is one update; its three case lists and its id list take one placeholder group per
// terminal, so that every name and id is bound whatever characters it holds.
constexpr auto kSaveHead = "update mascomp set ";
constexpr auto kNameCase = "fcompname = case fclientid";
constexpr auto kSuspendCase = "fsuspend = case fclientid";
constexpr auto kDeletedCase = "fdeleted = case fclientid";
constexpr auto kWhenThen = " when ? then ?";
constexpr auto kCaseEnd = " end";
constexpr auto kIdList = " where fclientid in(";
// After a commit whose answer was lost: the listed terminals as they stand. The save writes
// values, not changes, so rows that hold what it wrote are its write kept, and rows that do not
// are written once more.
constexpr auto kSavedHead = "select fclientid, fcompname, fsuspend, fdeleted from mascomp";
} // namespace

std::vector<TerminalRow> TerminalStore::loadTerminals()
{
    std::vector<TerminalRow> terminals;
    for (const DbRow& row : m_db.query(QLatin1String(kTerminals))) {
        terminals.push_back({row.value(QStringLiteral("fclientid")), row.value(QStringLiteral("fhostname")),
                             row.value(QStringLiteral("fcompname")),
                             row.value(QStringLiteral("fsuspend")) == codes::kFlagSet});
    }
    return terminals;
}

qint64 TerminalStore::saveTerminals(const std::vector<TerminalEdit>& edits)
{
    if (edits.empty())
        return 0;
    QString names = QLatin1String(kNameCase);
    QString suspends = QLatin1String(kSuspendCase);
    QString deletes = QLatin1String(kDeletedCase);
    QStringList idMarks;
    QVariantList nameParams;
    QVariantList suspendParams;
    QVariantList ids;
    for (const TerminalEdit& edit : edits) {
        const QString mark = edit.suspended ? QString(codes::kFlagSet) : QStringLiteral("");
        names += QLatin1String(kWhenThen);
        suspends += QLatin1String(kWhenThen);
        deletes += QLatin1String(kWhenThen);
        idMarks.append(QStringLiteral("?"));
        nameParams << edit.clientId << edit.compName;
        suspendParams << edit.clientId << mark;
        ids << edit.clientId;
    }
    const QString sql = QLatin1String(kSaveHead) + names + QLatin1String(kCaseEnd) + QStringLiteral(", ") + suspends
        + QLatin1String(kCaseEnd) + QStringLiteral(", ") + deletes + QLatin1String(kCaseEnd) + QLatin1String(kIdList)
        + idMarks.join(QStringLiteral(", ")) + QStringLiteral(")");
    const QString idList = QLatin1String(kIdList) + idMarks.join(QStringLiteral(", ")) + QStringLiteral(")");
    const auto operation = [&] {
        Db::Transaction tx(m_db);
        // fdeleted follows fsuspend: the list has one mark for both.
        const qint64 matched = m_db.exec(sql, nameParams + suspendParams + suspendParams + ids);
        tx.commit();
        return matched;
    };
    const auto landed = [&]() -> std::optional<qint64> {
        qint64 matched = 0;
        for (const DbRow& row : m_db.query(QLatin1String(kSavedHead) + idList, ids)) {
            const QString id = row.value(QStringLiteral("fclientid"));
            const auto edit = std::find_if(edits.begin(), edits.end(), [&](const TerminalEdit& e) { return e.clientId == id; });
            if (edit == edits.end())
                continue;
            const QString mark = edit->suspended ? QString(codes::kFlagSet) : QString();
            if (row.value(QStringLiteral("fcompname")) != edit->compName || row.value(QStringLiteral("fsuspend")) != mark
                || row.value(QStringLiteral("fdeleted")) != mark)
                return std::nullopt;
            ++matched;
        }
        return matched;
    };
    return runWithRetry(m_db, operation, landed);
}

} // namespace counsel
