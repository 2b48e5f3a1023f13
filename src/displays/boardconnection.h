#pragma once

#include "common/db.h"

namespace counsel {

// A board's own connection. A board reads for hours on end, away from the terminal's forms,
// and signs in with the account its settings give (the read-only board account on a hall PC);
// it is closed with the board. It connects at the first read, on the thread that reads, and a
// link whose reconnect failed is connected afresh at the next read.
class BoardConnection {
public:
    explicit BoardConnection(const ConnectionSettings& settings) : m_settings(settings) {}
    BoardConnection(const BoardConnection&) = delete;
    BoardConnection& operator=(const BoardConnection&) = delete;

    // The connection, opened first when it is not. Throws DbError.
    Db& open();
    // The connection as it stands (its session may be gone).
    Db& db() { return m_db; }
    void close() { m_db.close(); }

private:
    ConnectionSettings m_settings;
    Db m_db;
};

} // namespace counsel
