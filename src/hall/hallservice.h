#pragma once

#include "hall/hallpages.h"
#include "hall/hallsnapshot.h"
#include "hall/hallstore.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

class QHttpServer;
class QHttpServerRequest;

namespace counsel {

// Counts the wrong KESTO Id. and date-of-birth pairs each address sent in the last minute. An
// address that reached the limit gets no look-up at all (right pair or wrong) until its oldest
// wrong pair is a minute old, so that ids cannot be walked.
class AttemptLimit {
public:
    explicit AttemptLimit(int perMinute) : m_perMinute(perMinute) {}
    bool refused(const QString& address, qint64 nowMs);
    void wrongPair(const QString& address, qint64 nowMs);
    static constexpr qint64 kWindowMs = 60'000;
    // Addresses remembered at most; the oldest are forgotten first when more come.
    static constexpr int kMostAddresses = 100'000;

private:
    void forgetOld(std::deque<qint64>& times, qint64 nowMs) const;
    int m_perMinute;
    QHash<QString, std::deque<qint64>> m_wrong;
};

// The hall's read-only web service: the boards and a candidate's own page, from the snapshot.
struct HallServiceOptions {
    int attemptsPerMinute = 10;
    // The reverse proxy whose X-Forwarded-For names the phone; empty: the peer is the phone.
    QString proxy;
};

class HallService : public QObject {
    Q_OBJECT
public:
    HallService(Db& db, HallSnapshotReader& reader, HallServiceOptions options, QObject* parent = nullptr);
    ~HallService() override;

    // Listens; false when the address cannot be taken.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;

    // A candidate's look-up as the page answers it (also used by the tests without HTTP).
    CandidateAnswer lookUp(const QString& address, const QString& testId, const QString& birthDate);
    // Requests served (for the load figures).
    qint64 requests() const { return m_requests; }

private:
    QString addressOf(const QHttpServerRequest& request) const;
    void addRoutes();

    Db& m_db;
    HallSnapshotReader& m_reader;
    HallStore m_store;
    HallServiceOptions m_options;
    AttemptLimit m_limit;
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
    qint64 m_requests = 0;

};

// "dd/mm/yyyy" (or "yyyy-mm-dd") as the database's date; empty when it is no date.
QString birthDateOf(const QString& typed);

} // namespace counsel
