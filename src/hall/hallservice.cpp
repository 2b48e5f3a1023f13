#include "hallservice.h"

#include <QDate>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>

namespace counsel {

namespace {

constexpr qsizetype kLongestForm = 4096;
constexpr qsizetype kLongestId = 15; // student.fexamregno
constexpr int kMostPages = 10000;

QHttpServerResponse reply(const QByteArray& type, const QByteArray& body,
                          QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok)
{
    QHttpServerResponse response(type, body, status);
    // Every answer is of this second: no cache keeps an old seat count or someone's standing.
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("Referrer-Policy", "no-referrer");
    // The pages run only their own inline script and load nothing from elsewhere.
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "connect-src 'self'; form-action 'self'; frame-ancestors 'none'");
    return response;
}

QHttpServerResponse html(const QString& text,
                         QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok)
{
    return reply("text/html; charset=utf-8", text.toUtf8(), status);
}

QHttpServerResponse json(const QJsonObject& object,
                         QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok)
{
    return reply("application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

QHttpServerResponse::StatusCode statusOf(const CandidateAnswer& answer)
{
    switch (answer.kind) {
    case CandidateAnswer::Kind::Found: return QHttpServerResponse::StatusCode::Ok;
    case CandidateAnswer::Kind::Pending: return QHttpServerResponse::StatusCode::Accepted;
    case CandidateAnswer::Kind::NoMatch:
    case CandidateAnswer::Kind::BadInput: return QHttpServerResponse::StatusCode::NotFound;
    case CandidateAnswer::Kind::TooManyTries: return QHttpServerResponse::StatusCode::TooManyRequests;
    case CandidateAnswer::Kind::Unavailable: return QHttpServerResponse::StatusCode::ServiceUnavailable;
    }
    return QHttpServerResponse::StatusCode::Ok;
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// One address's look-up of one pair. An address (a peer or a header value) holds no NUL and the
// date is of fixed form, so the parts cannot run into each other.
QString lookUpKey(const QString& address, const QString& testId, const QString& birthDate)
{
    return address + QChar(0) + birthDate + QChar(0) + testId;
}

template<typename Map, typename Time>
void forgetOlder(Map& map, qint64 nowMs, qint64 keptMs, Time timeOf)
{
    for (auto it = map.begin(); it != map.end();)
        it = nowMs - timeOf(it.value()) >= keptMs ? map.erase(it) : std::next(it);
}

} // namespace

QString birthDateOf(const QString& typed)
{
    const QString text = typed.trimmed();
    for (const QString& format : {QStringLiteral("dd/MM/yyyy"), QStringLiteral("d/M/yyyy"), QStringLiteral("yyyy-MM-dd")}) {
        const QDate date = QDate::fromString(text, format);
        if (date.isValid())
            return date.toString(QStringLiteral("yyyy-MM-dd"));
    }
    return QString();
}

void AttemptLimit::forgetOld(std::deque<qint64>& times, qint64 nowMs) const
{
    while (!times.empty() && nowMs - times.front() >= kWindowMs)
        times.pop_front();
}

bool AttemptLimit::refused(const QString& address, qint64 nowMs, int pending)
{
    auto it = m_wrong.find(address);
    if (it == m_wrong.end())
        return pending >= m_perMinute;
    forgetOld(*it, nowMs);
    const int wrong = int(it->size());
    if (wrong == 0)
        m_wrong.erase(it);
    return wrong + pending >= m_perMinute;
}

void AttemptLimit::wrongPair(const QString& address, qint64 nowMs)
{
    if (m_wrong.size() >= kMostAddresses && !m_wrong.contains(address)) {
        // Many addresses at once: drop those whose wrong pairs are all over a minute old.
        for (auto it = m_wrong.begin(); it != m_wrong.end();) {
            forgetOld(*it, nowMs);
            it = it->empty() ? m_wrong.erase(it) : std::next(it);
        }
    }
    std::deque<qint64>& times = m_wrong[address];
    forgetOld(times, nowMs);
    times.push_back(nowMs);
}

HallService::HallService(HallSnapshotReader& reader, HallServiceOptions options, QObject* parent)
    : QObject(parent)
    , m_reader(reader)
    , m_options(std::move(options))
    , m_limit(std::max(1, m_options.attemptsPerMinute))
    , m_server(std::make_unique<QHttpServer>())
{
    addRoutes();
    // The look-ups a read answered are settled at once, so that a wrong pair counts from the
    // moment the read showed it.
    connect(&m_reader, &HallSnapshotReader::snapshotRead, this, [this] { settle(*m_reader.snapshot(), m_clock()); });
}

HallService::~HallService() = default;

bool HallService::listen(const QHostAddress& address, quint16 port)
{
    m_port = m_server->listen(address, port);
    return m_port != 0;
}

quint16 HallService::port() const
{
    return m_port;
}

QString HallService::addressOf(const QHttpServerRequest& request) const
{
    const QHostAddress peer = request.remoteAddress();
    // Behind the university's web server every phone comes from the proxy: the phone's own
    // address is the last one the proxy added. From any other peer the header is not believed.
    if (!m_options.proxy.isEmpty() && peer.isEqual(QHostAddress(m_options.proxy), QHostAddress::TolerantConversion)) {
        const QList<QByteArray> hops = request.value("X-Forwarded-For").split(',');
        const QString last = QString::fromLatin1(hops.last().trimmed());
        if (!last.isEmpty())
            return last;
    }
    return peer.toString();
}

void HallService::settle(const HallSnapshot& snapshot, qint64 nowMs)
{
    if (snapshot.generation == m_settled)
        return;
    m_settled = snapshot.generation;
    if (m_wrong.size() >= kMostWrongKept)
        forgetOlder(m_wrong, nowMs, kWrongKeptMs, [](qint64 at) { return at; });
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->generation >= snapshot.generation) {
            ++it;
            continue;
        }
        // Read: a pair whose id is missing or whose date differs is wrong, counted now against
        // the address that sent it, and answered as unknown when that address asks again.
        const auto found = snapshot.candidates.constFind(it->testId);
        if (found == snapshot.candidates.constEnd() || found->birthDate != it->birthDate) {
            m_limit.wrongPair(it->address, nowMs);
            if (m_wrong.size() < kMostWrongKept)
                m_wrong.insert(it.key(), nowMs);
        }
        auto from = m_pendingFrom.find(it->address);
        if (from != m_pendingFrom.end() && --*from <= 0)
            m_pendingFrom.erase(from);
        it = m_pending.erase(it);
    }
}

QString HallService::issueTicket(const PendingLookUp& entry, qint64 nowMs)
{
    if (m_tickets.size() >= kMostTickets)
        forgetOlder(m_tickets, nowMs, kTicketMs, [](const LookUpTicket& t) { return t.issuedMs; });
    if (m_tickets.size() >= kMostTickets)
        return QString();
    // Unguessable, and it names nothing: the pair stays in the service.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QString ticket =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
    m_tickets.insert(ticket, LookUpTicket{entry.address, entry.testId, entry.birthDate, nowMs});
    return ticket;
}

std::optional<LookUpTicket> HallService::ticket(const QString& address, const QString& ticket)
{
    const auto it = m_tickets.constFind(ticket);
    if (it == m_tickets.constEnd() || it->address != address
        || m_clock() - it->issuedMs >= kTicketMs)
        return std::nullopt;
    return *it;
}

CandidateAnswer HallService::lookUp(const QString& address, const QString& testId, const QString& birthDate)
{
    const qint64 nowMs = m_clock();
    const auto snapshot = m_reader.snapshot();
    settle(*snapshot, nowMs);
    CandidateAnswer answer;
    const QString id = testId.trimmed();
    const QString date = birthDateOf(birthDate);
    const QString key = lookUpKey(address, id, date);
    // The same phone asking again while its look-up waits for the read: no new attempt.
    const auto waiting = m_pending.constFind(key);
    if (waiting != m_pending.constEnd()) {
        answer.kind = CandidateAnswer::Kind::Pending;
        answer.ticket = waiting->ticket;
        return answer;
    }
    // A pair the read showed wrong is answered so to the address that asked, as the answer to
    // that look-up: no new attempt, and nothing it did not learn by asking.
    const auto wrong = m_wrong.constFind(key);
    if (wrong != m_wrong.constEnd() && nowMs - *wrong < kWrongKeptMs) {
        answer.kind = CandidateAnswer::Kind::NoMatch;
        return answer;
    }
    if (m_limit.refused(address, nowMs, m_pendingFrom.value(address))) {
        answer.kind = CandidateAnswer::Kind::TooManyTries;
        return answer;
    }
    if (id.isEmpty() || id.size() > kLongestId || date.isEmpty()) {
        m_limit.wrongPair(address, nowMs);
        answer.kind = CandidateAnswer::Kind::BadInput;
        return answer;
    }
    if (!snapshot->ready) {
        answer.kind = CandidateAnswer::Kind::Unavailable;
        return answer;
    }
    // A pair the last read confirmed is answered from the snapshot. Any other pair, a wrong date
    // for a followed id too, waits for the next read as an unknown id does, so that neither the
    // answer nor its time tells them apart.
    const auto followed = snapshot->candidates.constFind(id);
    if (followed == snapshot->candidates.constEnd() || followed->birthDate != date) {
        answer.kind = CandidateAnswer::Kind::Pending;
        // Full: not queued, and not counted; the phone's next ask tries again.
        if (m_pending.size() >= kMostPending || !m_reader.ask(id, date))
            return answer;
        PendingLookUp entry{address, id, date, snapshot->generation, QString()};
        entry.ticket = issueTicket(entry, nowMs);
        m_pending.insert(key, entry);
        ++m_pendingFrom[address];
        answer.ticket = entry.ticket;
        return answer;
    }
    answer.standing = *followed;
    m_reader.follow(id);
    answer.kind = CandidateAnswer::Kind::Found;
    bool ranked = false;
    const int rank = answer.standing->rank.toInt(&ranked);
    if (answer.standing->waiting && ranked)
        answer.waitingAhead = snapshot->waitingBefore(rank);
    answer.freeSeats = snapshot->freeSeats(answer.standing->categoryCode);
    return answer;
}

void HallService::addRoutes()
{
    using Method = QHttpServerRequest::Method;
    m_server->route(QStringLiteral("/"), Method::Get, [this] {
        ++m_requests;
        return html(indexHtml());
    });
    m_server->route(QStringLiteral("/board/<arg>.json"), Method::Get, [this](int number, const QHttpServerRequest& request) {
        ++m_requests;
        if (number == kCounterBoard) {
            const auto snapshot = m_reader.snapshot();
            const auto centre = counterCentre(*snapshot, request.query().queryItemValue(QStringLiteral("centre"), QUrl::FullyDecoded));
            if (!centre)
                return json({{QStringLiteral("error"), QStringLiteral("No such centre.")}},
                            QHttpServerResponse::StatusCode::NotFound);
            return json(counterBoardJson(*snapshot, *centre));
        }
        const BoardEdition* board = boardEdition(number);
        if (!board)
            return json({{QStringLiteral("error"), QStringLiteral("No such board.")}},
                        QHttpServerResponse::StatusCode::NotFound);
        return json(boardJson(*board, *m_reader.snapshot(), nowSeconds()));
    });
    m_server->route(QStringLiteral("/board/<arg>"), Method::Get, [this](int number, const QHttpServerRequest& request) {
        ++m_requests;
        if (number == kCounterBoard) {
            const auto snapshot = m_reader.snapshot();
            const QString asked = request.query().queryItemValue(QStringLiteral("centre"), QUrl::FullyDecoded);
            // Without a centre the page offers the centres' boards to choose from.
            if (asked.isEmpty())
                return html(counterCentresHtml(*snapshot));
            const auto centre = counterCentre(*snapshot, asked);
            if (!centre)
                return html(QStringLiteral("No such centre."), QHttpServerResponse::StatusCode::NotFound);
            if (request.query().queryItemValue(QStringLiteral("part")) == QLatin1String("body"))
                return html(counterBoardBodyHtml(*snapshot, *centre));
            return html(counterBoardHtml(*snapshot, *centre));
        }
        const BoardEdition* board = boardEdition(number);
        if (!board)
            return html(QStringLiteral("No such board."), QHttpServerResponse::StatusCode::NotFound);
        const auto snapshot = m_reader.snapshot();
        bool pinned = false;
        int page = request.query().queryItemValue(QStringLiteral("page")).toInt(&pinned);
        if (!pinned || page < 0 || page > kMostPages)
            page = -1;
        if (request.query().queryItemValue(QStringLiteral("part")) == QLatin1String("body"))
            return html(boardBodyHtml(*board, *snapshot, nowSeconds(), page));
        return html(boardHtml(*board, *snapshot, nowSeconds(), page));
    });
    const auto respond = [this](const QHttpServerRequest& request, const CandidateAnswer& result, const QString& id,
                                const QString& dob, bool asJson) {
        const auto snapshot = m_reader.snapshot();
        if (asJson)
            return json(candidateJson(result, *snapshot), statusOf(result));
        const QString body = candidateBodyHtml(result, *snapshot);
        if (request.query().queryItemValue(QStringLiteral("part")) == QLatin1String("body"))
            return html(body, statusOf(result));
        // Without a script the form posts the page itself: the answer stands under the form. While
        // the look-up waits, the form keeps the pair, so that the script asks again; without a
        // script the page refreshes itself by its ticket.
        const bool keep = result.kind == CandidateAnswer::Kind::Found || result.kind == CandidateAnswer::Kind::Pending;
        QString page = keep ? candidateHtml(id, dob, result.ticket) : candidateHtml();
        page.replace(QStringLiteral("<div id=\"live\"></div>"), QStringLiteral("<div id=\"live\">") + body
                                                                 + QStringLiteral("</div>"));
        return html(page, statusOf(result));
    };
    m_server->route(QStringLiteral("/candidate"), Method::Get, [this, respond](const QHttpServerRequest& request) {
        ++m_requests;
        const QString address = addressOf(request);
        const auto asked = ticket(address, request.query().queryItemValue(QStringLiteral("ticket")));
        if (!asked)
            return html(candidateHtml());
        const QString typed = QDate::fromString(asked->birthDate, QStringLiteral("yyyy-MM-dd"))
                                  .toString(QStringLiteral("dd/MM/yyyy"));
        return respond(request, lookUp(address, asked->testId, typed), asked->testId, typed, false);
    });
    const auto answer = [this, respond](const QHttpServerRequest& request, bool asJson) {
        ++m_requests;
        CandidateAnswer result;
        QString id;
        QString dob;
        if (request.body().size() > kLongestForm) {
            result.kind = CandidateAnswer::Kind::BadInput;
        } else {
            // A form's body: '+' stands for a blank.
            QString body = QString::fromUtf8(request.body());
            body.replace(QLatin1Char('+'), QLatin1Char(' '));
            const QUrlQuery form(body);
            id = form.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
            dob = form.queryItemValue(QStringLiteral("dob"), QUrl::FullyDecoded);
            result = lookUp(addressOf(request), id, dob);
        }
        return respond(request, result, id, dob, asJson);
    };
    m_server->route(QStringLiteral("/candidate.json"), Method::Post,
                    [answer](const QHttpServerRequest& request) { return answer(request, true); });
    m_server->route(QStringLiteral("/candidate"), Method::Post,
                    [answer](const QHttpServerRequest& request) { return answer(request, false); });
}

} // namespace counsel
