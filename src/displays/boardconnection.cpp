#include "boardconnection.h"

namespace counsel {

BoardConnection::BoardConnection(const ConnectionSettings& settings)
    : m_settings(settings)
{
    try {
        m_db.open(m_settings);
    } catch (const DbError&) {
        // The board shows the outage at its first read, which connects again.
    }
}

Db& BoardConnection::open()
{
    if (!m_db.isOpen())
        m_db.open(m_settings);
    return m_db;
}

} // namespace counsel
