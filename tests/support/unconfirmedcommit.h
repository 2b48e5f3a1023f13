#pragma once

#include "common/db.h"
#include "support/waituntil.h"

#include <QString>

#include <chrono>

namespace counsel::test {

// The next write transaction on `db` loses its COMMIT on the way, and the session that sent it is
// still busy when the reconnect has waited for it: a large write of its own (rolled back row by
// row once the link is cut) keeps it running past a wait of no time at all. Whether the write was
// kept cannot be known yet, so the store neither reports it kept nor runs it again. Lives for the
// one operation; it waits (bounded) for that session to end before it goes.
class UnconfirmedCommit {
public:
    explicit UnconfirmedCommit(Db& db)
        : m_db(db)
    {
        m_db.exec(QStringLiteral("create table if not exists unconfirmedwrite (n int not null primary key) "
                                 "engine = InnoDB"));
        m_db.setLeftSessionWait(std::chrono::milliseconds(0));
        m_db.setStatementObserver([this](const QString&) {
            if (m_armed || !m_db.inTransaction())
                return;
            m_armed = true;
            m_session = m_db.connectionId();
            m_db.exec(QStringLiteral("insert into unconfirmedwrite(n) select seq from seq_1_to_150000"));
            m_db.cutLinkBeforeNextCommit();
        });
    }

    ~UnconfirmedCommit()
    {
        m_db.setStatementObserver({});
        m_db.setLeftSessionWait(std::chrono::seconds(5));
        if (m_session == 0)
            return;
        // Its rows go with the session; the table goes once nothing holds it.
        waitUntil([this] {
            return m_db.queryOne(QStringLiteral("select count(*) from information_schema.processlist where id = ?"),
                                 {m_session})
                       .at(0)
                == QLatin1String("0");
        });
        m_db.exec(QStringLiteral("drop table if exists unconfirmedwrite"));
    }

    UnconfirmedCommit(const UnconfirmedCommit&) = delete;
    UnconfirmedCommit& operator=(const UnconfirmedCommit&) = delete;

    // Whether a write transaction ran (and lost its COMMIT).
    bool cut() const { return m_armed; }

private:
    Db& m_db;
    bool m_armed = false;
    qulonglong m_session = 0;
};

} // namespace counsel::test
