#include "common/db.h"

#include "dbhandles.h"

#include <cstring>

// The statements kept prepared on the connection.

namespace counsel {

void Db::closeStatement(MYSQL_STMT* stmt)
{
    if (m_inTransaction && m_handles)
        m_handles->closeLater.push_back(stmt);
    else
        mysql_stmt_close(stmt);
}

int Db::preparedStatementCount() const
{
    return m_handles ? int(m_handles->statements.size()) : 0;
}

MYSQL_STMT* Db::preparedStatement(const QByteArray& text, const QString& name, bool& kept)
{
    Handles& h = *m_handles;
    const int capacity = m_settings.statementCacheSize;
    kept = capacity > 0;
    if (const auto found = h.byText.constFind(text); found != h.byText.cend()) {
        h.statements.splice(h.statements.begin(), h.statements, found.value());
        return h.statements.front().stmt;
    }
    for (int attempt = 1;; ++attempt) {
        MYSQL_STMT* stmt = mysql_stmt_init(h.mysql);
        if (!stmt)
            throw connectionError(h.mysql, name);
        if (mysql_stmt_prepare(stmt, text.constData(), static_cast<unsigned long>(text.size())) == 0) {
            checkPreparedInTransaction(stmt, name);
            if (!kept)
                return stmt;
            if (int(h.statements.size()) >= capacity) {
                closeStatement(h.statements.back().stmt);
                h.byText.remove(h.statements.back().text);
                h.statements.pop_back();
            }
            h.statements.push_front({text, stmt});
            h.byText.insert(text, h.statements.begin());
            return stmt;
        }
        const DbError error = statementError(stmt, name);
        closeStatement(stmt);
        // The server's limit on prepared statements, shared by every session: this session
        // gives back what it keeps and tries once more.
        if (error.nativeError() == kTooManyPreparedStatements && attempt == 1 && !h.statements.empty()) {
            for (Handles::Prepared& p : h.statements)
                closeStatement(p.stmt);
            h.statements.clear();
            h.byText.clear();
            continue;
        }
        throw error;
    }
}

void Db::dropStatement(const QByteArray& text)
{
    if (!m_handles)
        return;
    Handles& h = *m_handles;
    const auto found = h.byText.find(text);
    if (found == h.byText.end())
        return;
    closeStatement(found.value()->stmt);
    h.statements.erase(found.value());
    h.byText.erase(found);
}

void Db::checkPreparedInTransaction(MYSQL_STMT* stmt, const QString& name)
{
    if (!m_inTransaction || !m_guarded)
        return;
    // A cluster node that rolls the transaction back while it prepares a statement answers the
    // prepare as usual and says nothing of the rollback; the statement would then run in a
    // transaction of its own. The transaction under way always holds its mark's row, so the
    // session is in a transaction unless the node ended it.
    MYSQL* mysql = m_handles->mysql;
    constexpr const char kInTransaction[] = "select @@in_transaction";
    bool inTransaction = false;
    if (mysql_real_query(mysql, kInTransaction, sizeof kInTransaction - 1) == 0) {
        if (MYSQL_RES* result = mysql_store_result(mysql)) {
            const MYSQL_ROW row = mysql_fetch_row(result);
            inTransaction = row && row[0] && std::strcmp(row[0], "0") != 0;
            mysql_free_result(result);
        }
    }
    if (mysql_errno(mysql) != 0) {
        const DbError error = connectionError(mysql, name);
        closeStatement(stmt);
        throw error;
    }
    if (inTransaction)
        return;
    closeStatement(stmt);
    throw DbError(QStringLiteral("40001"), kDeadlock, QStringLiteral("Deadlock found: the server rolled the transaction back"),
                  name);
}

} // namespace counsel
