/*
 * Opens the board's connection at first use and reuses it while open.
 */
#include "boardconnection.h"

namespace counsel {

Db& BoardConnection::open()
{
    if (!m_db.isOpen())
        m_db.open(m_settings);
    return m_db;
}

} // namespace counsel
