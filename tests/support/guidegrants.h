#pragma once

// The GRANT statements a guide (docs/*.md) or the settings template (dist/hall.ini) gives one of
// the hall's read-only accounts, read as an office copies them: the ini file's comment marks
// taken off, each statement whole however it is wrapped.

#include "support/filetext.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace counsel::test {

struct GuideGrant {
    QString sql;        // as the guide writes it
    QString table;      // of rovma_coun
    QStringList columns; // in the guide's order
};

struct GuideGrants {
    std::vector<GuideGrant> columnGrants; // GRANT SELECT (columns) ON rovma_coun.table
    int statements = 0;                  // every GRANT the file gives the account, of any shape
};

inline GuideGrants guideGrants(const QString& file, const QString& account)
{
    QString text = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/") + file);
    static const QRegularExpression commentMark(QStringLiteral("^[ \\t]*;"), QRegularExpression::MultilineOption);
    text.replace(commentMark, QString());
    const QString to = QStringLiteral("\\s+TO\\s+'%1'@'[^']*'\\s*;").arg(QRegularExpression::escape(account));
    const QRegularExpression any(QStringLiteral("\\bGRANT\\b[^;]*?") + to);
    const QRegularExpression columns(QStringLiteral("\\bGRANT\\s+SELECT\\s*\\(([^()]*)\\)\\s*ON\\s+rovma_coun\\.(\\w+)") + to);
    GuideGrants grants;
    for (auto it = any.globalMatch(text); it.hasNext(); it.next())
        ++grants.statements;
    for (auto it = columns.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        QStringList names;
        for (const QString& name : match.captured(1).split(QLatin1Char(',')))
            names << name.trimmed();
        grants.columnGrants.push_back({match.captured(0), match.captured(2), names});
    }
    return grants;
}

// The guide's columns table by table, each table's columns sorted, as columnsByTable gives them.
inline std::map<QString, QStringList> guideColumns(const GuideGrants& grants)
{
    std::map<QString, QStringList> tables;
    for (const GuideGrant& grant : grants.columnGrants)
        tables[grant.table] << grant.columns;
    for (auto& [table, names] : tables)
        names.sort();
    return tables;
}

// The guide's statement as run for `user`@`host` on the test's `database`.
inline QString grantOn(const GuideGrant& grant, const QString& database, const QString& user, const QString& host)
{
    static const QRegularExpression grantee(QStringLiteral("TO\\s+'[^']*'@'[^']*'"));
    QString sql = grant.sql;
    sql.replace(QStringLiteral("rovma_coun."), QLatin1Char('`') + database + QStringLiteral("`."));
    sql.replace(grantee, QStringLiteral("TO '%1'@'%2'").arg(user, host));
    sql.chop(1); // the ';'
    return sql;
}

} // namespace counsel::test
