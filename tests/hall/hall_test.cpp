// The hall's web service: its pages hold the desktop boards' numbers, a candidate sees his own
// standing and nobody else's, a walk of ids is stopped, and its account cannot write.

#include "common/boardgrid.h"
#include "common/db.h"
#include "common/flexgrid.h"
#include "displays/counterboard.h"
#include "displays/hallboard.h"
#include "hall/halladdress.h"
#include "hall/halloptions.h"
#include "hall/hallpages.h"
#include "hall/hallservice.h"
#include "hall/hallsnapshot.h"
#include "hall/hallstore.h"
#include "support/filetext.h"
#include "support/httpanswer.h"
#include "support/seats.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"
#include "support/waituntil.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace counsel {
namespace {

constexpr int kDeadlineMs = 20000;

using SteadyClock = std::chrono::steady_clock;

// The lines a service or a log wrote for the IT staff, handed over on the log's own thread.
class LogLines {
public:
    HallLog::Sink sink()
    {
        return [this](const QString& line) {
            const std::lock_guard lock(m_mutex);
            m_lines << line;
        };
    }
    QStringList taken() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

qint64 msSince(SteadyClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// A connection of its own to the service, byte for byte, for what a browser never sends: a
// trickled head, a body too long, a method the pages do not take.
class RawLink {
public:
    // From a loopback address of its own (127.0.0.x) when given: a client of its own to the service.
    // With `receiveBuffer`, the link takes answers that slowly: one it does not read stays in the
    // middle of being sent.
    explicit RawLink(quint16 port, const char* from = nullptr, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (from != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawLink() { ::close(m_fd); }
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;

    bool connected() const { return m_connected; }
    bool send(const std::string& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Reads what comes within `ms`; false once the service closed the link.
    bool read(int ms)
    {
        const auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
        while (SteadyClock::now() < until) {
            pollfd p{m_fd, POLLIN, 0};
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count());
            if (::poll(&p, 1, std::max(1, left)) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            m_received.append(buffer, size_t(n));
            if (answered())
                return true;
        }
        return true;
    }
    // The link's end: false when it stayed open `ms`.
    bool closedWithin(int ms)
    {
        const auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
        while (SteadyClock::now() < until) {
            if (!read(int(std::max<qint64>(1, std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count()))))
                return true;
        }
        return false;
    }
    // A whole answer came: its head and as much body as it announced (none for HEAD).
    bool answered(bool head = false) const
    {
        const size_t end = m_received.find("\r\n\r\n");
        if (end == std::string::npos)
            return false;
        return head || m_received.size() >= end + 4 + size_t(std::max<qint64>(0, header("Content-Length").toLongLong()));
    }
    int status() const { return m_received.size() > 12 ? std::stoi(m_received.substr(9, 3)) : 0; }
    QString header(const char* name) const
    {
        const QString head = QString::fromLatin1(m_received.substr(0, m_received.find("\r\n\r\n")));
        for (const QString& line : head.split(QStringLiteral("\r\n"))) {
            const qsizetype colon = line.indexOf(u':');
            if (colon > 0 && line.left(colon).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return QString();
    }
    std::string body() const
    {
        const size_t end = m_received.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : m_received.substr(end + 4);
    }
    void clear() { m_received.clear(); }
    // Takes at most `most` bytes of what has come, without waiting; false once the service closed
    // the link.
    bool takeSome(size_t most)
    {
        std::string buffer(most, '\0');
        const ssize_t n = ::recv(m_fd, buffer.data(), most, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        if (n > 0)
            m_received.append(buffer.data(), size_t(n));
        return true;
    }
    const std::string& received() const { return m_received; }
    // Whether the service has not ended the link, without reading from it.
    bool open() const
    {
        pollfd p{m_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::string m_received;
};

// A literal's bytes, a NUL inside it too.
template<size_t N>
std::string bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

// One request on a link of its own: the answer as it came within the deadline.
struct RawAnswer {
    int status = 0;
    QString allow;
    QString length;
    std::string body;
    bool closed = false;
    QString type;
    QString policy;
};
RawAnswer rawRequest(quint16 port, const std::string& request, bool head = false, const char* from = nullptr)
{
    RawLink link(port, from);
    EXPECT_TRUE(link.connected());
    EXPECT_TRUE(link.send(request));
    const auto until = SteadyClock::now() + std::chrono::milliseconds(kDeadlineMs);
    bool open = true;
    while (open && !link.answered(head) && SteadyClock::now() < until)
        open = link.read(100);
    if (head)
        open = link.read(300) && open; // a body after the head would come now
    return RawAnswer{link.status(),   link.header("Allow"), link.header("Content-Length"), link.body(), !open,
                     link.header("Content-Type"), link.header("Content-Security-Policy")};
}

class HallTest : public test::TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        terminal.year = QStringLiteral("2026");
        exec("insert into control(fsubcode, fcountype, fyear, fallotno, fdelay, fmessage) values ('BTECH', 'GEN', "
             "'2026', 10, 3, '')");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'GMR', 1), ('OB', 'OBC', 2),"
             " ('SC', 'SCH', 3)");
        exec("insert into college(fcollcode, fcollname, fshortname, ftown) values ('5001', 'First College of Orlev',"
             " 'FIRST', 'Orlev'), ('5002', 'Second College', 'SECOND', 'Daravuved'), ('5003', 'Third College',"
             " 'THIRD', 'Orlev')");
        exec("insert into subject(fmainsub, fsubcode, fsubname, fsuborder) values ('BTECH', 'CS', 'Computer Science',"
             " 1), ('BTECH', 'ME', 'Mechanical', 2), ('BTECH', 'EE', 'Electrical', 3)");
        seats({{"5001", "CS", "GM", "G", 4, 1}, {"5001", "CS", "OB", "G", 0, 2}, {"5001", "ME", "GM", "G", 3, 0},
               {"5001", "ME", "SC", "H", 1, 1},  {"5002", "CS", "GM", "G", 7, 0}, {"5002", "EE", "OB", "G", 2, 5},
               {"5003", "EE", "GM", "H", 6, 0}});
    }

    static void seats(const std::vector<test::SeatSeed>& rows) { test::seedSeats(db(), rows); }

    struct Candidate {
        const char* appNo;
        const char* testId;
        int rank;
        const char* dob;
        bool registered = true;
        bool verified = true;
        const char* college = nullptr; // seated
        bool feePaid = false;
        bool letter = false;
        bool cancelled = false;
        int allotNo = 0;
        const char* category = "GM";
        const char* cancelRemarks = nullptr;
    };
    static void candidate(const Candidate& c)
    {
        const QVariant none;
        const auto when = [&](bool set, const QVariant& value) { return set ? value : none; };
        const bool seated = c.college != nullptr;
        const QVariant college = when(seated, QLatin1String(c.college));
        const test::Stage stage = !c.registered ? test::Stage::Loaded
                                  : c.verified  ? test::Stage::Verified
                                                : test::Stage::Registered;
        // A cancellation clears the candidate's flags and suspends him, as the cancel store does.
        test::seedCandidate(
            db(), {QLatin1String(c.appNo), QLatin1String(c.testId), stage, c.rank, QStringLiteral("BTECH"),
                   QLatin1String(c.category), QStringLiteral("Male"), QStringLiteral("GEN"), QStringLiteral("Orlev"),
                   {{QStringLiteral("fname"), QStringLiteral("NAME")},
                    {QStringLiteral("fmotname"), QStringLiteral("MOTHER")},
                    {QStringLiteral("ffatname"), QStringLiteral("FATHER")},
                    {QStringLiteral("fdob"), QLatin1String(c.dob)},
                    {QStringLiteral("fregister"), when(c.registered && !c.cancelled, QStringLiteral("T"))},
                    {QStringLiteral("fverify"), when(c.verified && !c.cancelled, QStringLiteral("T"))},
                    {QStringLiteral("fcollcode"), when(!c.cancelled, college)},
                    {QStringLiteral("fsuspend"), when(c.cancelled, QStringLiteral("T"))}},
                   {{QStringLiteral("fverifydate"), when(c.verified, QStringLiteral("2026-07-01"))},
                    {QStringLiteral("fcollcode"), college},
                    {QStringLiteral("fsubcode"), when(seated, QStringLiteral("CS"))},
                    {QStringLiteral("fcatcode"), QStringLiteral("GM")},
                    {QStringLiteral("freserve"), QStringLiteral("G")},
                    {QStringLiteral("fshift"), QStringLiteral("1st Shift")},
                    {QStringLiteral("fallotno"), when(c.allotNo != 0, c.allotNo)},
                    {QStringLiteral("fallotdate"), when(seated, QStringLiteral("2026-07-01 10:00:00"))},
                    {QStringLiteral("frecno"), when(c.feePaid, QStringLiteral("R%1").arg(c.allotNo))},
                    {QStringLiteral("frecdate"), when(c.feePaid, QStringLiteral("2026-07-01 11:00:00"))},
                    {QStringLiteral("fadmorddate"), when(c.letter, QStringLiteral("2026-07-01 12:00:00"))},
                    {QStringLiteral("fcanceldate"), when(c.cancelled, QStringLiteral("2026-07-02 10:00:00"))},
                    {QStringLiteral("fcancelremarks"),
                     when(c.cancelRemarks != nullptr, QLatin1String(c.cancelRemarks))}}});
    }

    // The pages' rows as "cell|cell|..." lines.
    static QStringList jsonRows(const QJsonObject& page)
    {
        QStringList result;
        for (const QJsonValue& row : page[QStringLiteral("rows")].toArray()) {
            QStringList cells;
            for (const QJsonValue& cell : row.toArray())
                cells << cell.toString();
            result << cells.join(u'|');
        }
        return result;
    }
    // The desktop grid's rows below its heading, as the same lines.
    static QStringList gridRows(const FlexGrid& g)
    {
        QStringList result;
        for (int r = 1; r < g.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < g.columnCount(); ++c)
                cells << g.textMatrix(r, c);
            result << cells.join(u'|');
        }
        return result;
    }

    std::shared_ptr<const HallSnapshot> read()
    {
        m_reader = std::make_unique<HallSnapshotReader>(db(), database().settings(),
                                                        HallSnapshotReader::Account::Unchecked);
        EXPECT_TRUE(m_reader->readOnce());
        return m_reader->snapshot();
    }

    // A phone's look-up as it goes: its first ask waits for the reader's next read, then the same
    // ask gets the answer.
    static CandidateAnswer lookUpRead(HallService& service, HallSnapshotReader& reader, const QString& address,
                                      const QString& testId, const QString& birthDate)
    {
        const CandidateAnswer first = service.lookUp(address, testId, birthDate);
        if (first.kind != CandidateAnswer::Kind::Pending)
            return first;
        EXPECT_TRUE(reader.readOnce());
        return service.lookUp(address, testId, birthDate);
    }
    CandidateAnswer lookUpRead(HallService& service, const QString& address, const QString& testId,
                               const QString& birthDate)
    {
        return lookUpRead(service, *m_reader, address, testId, birthDate);
    }

    static void createHallAccount()
    {
        const QString name = database().settings().database;
        for (const char* host : {"localhost", "%"}) {
            db().exec(QStringLiteral("drop user if exists 'hall_reader'@'%1'").arg(QLatin1String(host)));
            db().exec(QStringLiteral("create user 'hall_reader'@'%1' identified by 'Hall#Reader9'").arg(QLatin1String(host)));
            // The service's account: SELECT on the columns its statements read.
            for (const auto& [table, columns] : columnsByTable(HallStore::readColumns()))
                db().exec(QStringLiteral("grant select (%1) on `%2`.`%3` to 'hall_reader'@'%4'")
                              .arg(columns.join(u','), name, table, QLatin1String(host)));
        }
    }
    static ConnectionSettings hallAccount()
    {
        ConnectionSettings s = database().settings();
        s.user = QStringLiteral("hall_reader");
        s.password = QStringLiteral("Hall#Reader9");
        s.commitCheck = false;
        return s;
    }

    std::unique_ptr<HallSnapshotReader> m_reader;
};

// Every page of each board against the desktop board's own grid laid out from the board store's
// reads: the same cells, page by page.
TEST_F(HallTest, EveryBoardsJsonHoldsTheDesktopGridsCells)
{
    const auto snapshot = read();
    BoardStore store(db());
    const auto colleges = store.colleges(QStringLiteral("BTECH"));
    ASSERT_EQ(colleges.size(), 3u);
    FlexGrid grid;
    for (const BoardEdition& board : boardEditions()) {
        SCOPED_TRACE(board.number);
        const QJsonObject json = boardJson(board, *snapshot, 0);
        const QJsonArray pages = json[QStringLiteral("pages")].toArray();
        std::vector<QStringList> expected;
        if (board.grid == BoardEdition::Grid::CollegeBlocks) {
            for (size_t first = 0; first < colleges.size(); first += size_t(board.blocks)) {
                std::vector<std::vector<BoardSeat>> shown;
                for (size_t i = first; i < colleges.size() && i < first + size_t(board.blocks); ++i)
                    shown.push_back(store.collegeSeats(QStringLiteral("BTECH"), colleges[i].code));
                BlockRules rules;
                rules.blocks = board.blocks;
                rules.allotted = board.allotted;
                showCollegeBlocks(grid, shown, rules, 1200);
                expected.push_back(gridRows(grid));
            }
        } else if (board.grid == BoardEdition::Grid::CollegePages) {
            for (const BoardCollege& college : colleges) {
                const auto seats = store.collegeSeats(QStringLiteral("BTECH"), college.code);
                showCollegePage(grid, seats, branchRowsOf(seats), 1200);
                expected.push_back(gridRows(grid));
            }
        } else {
            for (const BoardSeat& group : store.branchGroups(QStringLiteral("BTECH"))) {
                const auto seats = store.branchSeats(QStringLiteral("BTECH"), group.branchCode, group.shift);
                showBranchPage(grid, seats, collegeRowsOf(seats), categoriesOf(seats), 1200);
                expected.push_back(gridRows(grid));
            }
        }
        ASSERT_EQ(pages.size(), qsizetype(expected.size()));
        for (int p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE(p);
            QStringList shown = jsonRows(pages[p].toObject());
            // The desktop grid shows adjacent equal codes and names merged; a merged cell keeps
            // its text in each row, so the rows compare whole.
            EXPECT_EQ(shown, expected[size_t(p)]);
        }
    }
}

// The web boards are the desktop boards: caption, colour and notices of each.
TEST_F(HallTest, EachWebBoardIsItsDesktopBoard)
{
    struct Case {
        int number;
        std::function<HallBoard*()> make;
    };
    const std::vector<Case> cases = {
        {5, [this] { return new frmdisplay5(formContext()); }},
        {6, [this] { return new frmdisplay6(formContext()); }},
        {7, [this] { return new frmdisplay7(formContext()); }},
        {8, [this] { return new frmdisplay8(formContext()); }},
        {4, [this] { return new frmdisplay4(formContext()); }},
        {1, [this] { return new frmdisplay1(formContext()); }},
        {0, [this] { return new frmdisplay(formContext()); }},
    };
    ASSERT_EQ(boardEditions().size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        std::unique_ptr<HallBoard> desktop(c.make());
        const BoardEdition* web = boardEdition(c.number);
        ASSERT_NE(web, nullptr);
        const BoardEdition& e = desktop->edition();
        EXPECT_EQ(web->name, e.name);
        EXPECT_EQ(web->caption, e.caption);
        EXPECT_EQ(web->back, e.back);
        EXPECT_EQ(int(web->grid), int(e.grid));
        EXPECT_EQ(web->notices, e.notices);
        EXPECT_EQ(web->allotted, e.allotted);
        EXPECT_EQ(web->verifiedOnly, e.verifiedOnly);
        EXPECT_EQ(web->nextList, e.nextList);
        EXPECT_EQ(web->popUp, e.popUp);
        EXPECT_EQ(web->fullCollegeName, e.fullCollegeName);
        EXPECT_EQ(web->nextLinesWithAppNo, e.nextLinesWithAppNo);
        if (e.grid == BoardEdition::Grid::CollegeBlocks) {
            EXPECT_EQ(web->blocks, e.blocks);
        }
    }
    EXPECT_EQ(boardEdition(9), nullptr);
}

// The counter seating board of each centre against the desktop board of a terminal at that
// centre: the same cells and the same counter marked, again after the head of the queue moves.
TEST_F(HallTest, EachCentresCounterBoardIsTheDesktopCounterBoard)
{
    exec("update control set frow = 6, fcol = 7, fmessage2 = 'Hall A'");
    // Orlev and Daravuved come with the schema; a third centre has nobody waiting.
    exec("insert into mascentre(fcentrecode, fcentrename, forder, finstitute) values ('EMP', 'Empty', 3, 'E')");
    // Orlev has six for counter 3; Daravuved has two; one is seated, one not verified.
    const std::vector<Candidate> waiting = {
        {"C1", "H101", 3, "2005-01-01"},  {"C2", "H102", 8, "2005-01-01"},  {"C3", "H103", 13, "2005-01-01"},
        {"C4", "H104", 18, "2005-01-01"}, {"C5", "H105", 23, "2005-01-01"}, {"C6", "H106", 28, "2005-01-01"},
        {"C7", "H107", 5, "2005-01-01", true, false}, {"C8", "H108", 6, "2005-01-01"},
        {"C9", "H109", 4, "2005-01-01"}, {"C10", "H110", 2, "2005-01-01", true, true, "5001"},
    };
    for (const Candidate& c : waiting)
        candidate(c);
    exec("update seatallot set fregplace = 'Daravuved' where fappno in ('C8', 'C9')");
    terminal.subCode = QStringLiteral("BTECH");
    terminal.counType = QStringLiteral("GEN");
    const auto compare = [&](const HallSnapshot& snapshot, const QString& asked, const QString& centre) {
        SCOPED_TRACE(asked.toStdString());
        const auto found = counterCentre(snapshot, asked);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, centre);
        const QJsonObject json = counterBoardJson(snapshot, *found);
        terminal.compPlace = centre;
        frmdisplay2 desktop(formContext());
        desktop.Display_Counters();
        const FlexGrid* g = desktop.findChild<FlexGrid*>(QStringLiteral("MSF"));
        ASSERT_NE(g, nullptr);
        const QJsonArray rows = json[QStringLiteral("grid")].toArray();
        ASSERT_EQ(rows.size(), g->rowCount());
        int marked = -1;
        for (int r = 0; r < g->rowCount(); ++r) {
            const QJsonArray cells = rows[r].toArray();
            ASSERT_EQ(cells.size(), g->columnCount());
            for (int c = 0; c < g->columnCount(); ++c) {
                EXPECT_EQ(cells[c].toString(), g->textMatrix(r, c)) << r << "," << c;
                if (r >= 2 && g->cellBackground(r, c) == QColor(0x00, 0xFF, 0x00))
                    marked = c;
            }
        }
        EXPECT_EQ(json[QStringLiteral("marked")].toInt(-1), marked);
        EXPECT_EQ(json[QStringLiteral("header")].toString(),
                  desktop.findChild<QLabel*>(QStringLiteral("lblheader"))->text());
        EXPECT_EQ(json[QStringLiteral("form")].toString(), desktop.objectName());
        EXPECT_EQ(json[QStringLiteral("caption")].toString(), desktop.windowTitle());
    };
    auto snapshot = read();
    compare(*snapshot, QStringLiteral("ORLEV"), QStringLiteral("Orlev"));
    compare(*snapshot, QStringLiteral("daravuved"), QStringLiteral("Daravuved"));
    compare(*snapshot, QStringLiteral("EMP"), QStringLiteral("Empty"));
    // Five ranks a counter, however many rows the board has.
    const QJsonArray orlev =
        counterBoardJson(*snapshot, *counterCentre(*snapshot, QStringLiteral("ORLEV")))[QStringLiteral("grid")].toArray();
    EXPECT_EQ(orlev[6].toArray()[2].toString(), QStringLiteral("23"));
    EXPECT_EQ(orlev[7].toArray()[2].toString(), QString());
    EXPECT_TRUE(counterBoardJson(*snapshot, *counterCentre(*snapshot, QStringLiteral("EMP")))[QStringLiteral("marked")]
                    .isNull());
    for (const char* unknown : {"", "  ", "Nowhere", "ORL"})
        EXPECT_FALSE(counterCentre(*snapshot, QLatin1String(unknown))) << unknown;

    // A better rank comes to Orlev: the head moves and the counters are read anew within two reads.
    candidate({"C11", "H111", 1, "2005-01-01"});
    ASSERT_TRUE(m_reader->readOnce());
    ASSERT_TRUE(m_reader->readOnce());
    snapshot = m_reader->snapshot();
    compare(*snapshot, QStringLiteral("ORLEV"), QStringLiteral("Orlev"));
    EXPECT_EQ(counterBoardJson(*snapshot, *counterCentre(*snapshot, QStringLiteral("ORLEV")))[QStringLiteral("marked")]
                  .toInt(-1),
              0);
    compare(*snapshot, QStringLiteral("DARAVUVED"), QStringLiteral("Daravuved"));
}

// The panels read the same as the desktop board's: the next candidate and the last allotment.
TEST_F(HallTest, PanelsReadAsTheDesktopBoardsPanels)
{
    candidate({"A1", "T001", 5, "2005-03-12", true, true, "5001", false, false, false, 9});
    candidate({"A2", "T002", 7, "2005-03-12"});
    candidate({"A3", "T003", 8, "2005-03-12", true, false});
    const auto snapshot = read();
    for (int number : {5, 7}) {
        SCOPED_TRACE(number);
        std::unique_ptr<HallBoard> desktop(number == 5 ? static_cast<HallBoard*>(new frmdisplay5(formContext()))
                                                       : static_cast<HallBoard*>(new frmdisplay7(formContext())));
        desktop->refreshPanels(true);
        const QJsonObject json = boardJson(*boardEdition(number), *snapshot, 0);
        const QJsonArray next = json[QStringLiteral("next")].toArray();
        const QJsonArray last = json[QStringLiteral("last")].toArray();
        ASSERT_EQ(next.size(), 3);
        ASSERT_EQ(last.size(), 3);
        const auto text = [&](int i) {
            return desktop->findChild<QLineEdit*>(QStringLiteral("txtallot(%1)").arg(i))->text();
        };
        EXPECT_EQ(next[0].toString(), text(4));
        EXPECT_EQ(next[1].toString(), text(5));
        EXPECT_EQ(next[2].toString(), text(6));
        EXPECT_EQ(last[0].toString(), text(2));
        EXPECT_EQ(last[1].toString(), text(0));
        EXPECT_EQ(last[2].toString(), text(1));
    }
}

// A candidate sees his rank, his stage, who waits before him and the seats free in his category.
TEST_F(HallTest, TheCandidatePageAnswersEachStage)
{
    struct Case {
        const char* name;
        Candidate seed;
        QString stage;
        bool waiting;
        QString category = QStringLiteral("GMR");
        int freeSeats = 20; // GM: 4 + 3 + 7 + 6 pending over the programme
    };
    const std::vector<Case> cases = {
        {"not registered", {"B1", "S001", 31, "2005-01-01", false, false}, "Not registered yet", false},
        {"registered", {"B2", "S002", 32, "2005-01-02", true, false}, "Registered, verification pending", true},
        {"verified", {"B3", "S003", 33, "2005-01-03"}, "Verified, waiting for a seat", true},
        {"seated", {"B4", "S004", 34, "2005-01-04", true, true, "5001", false, false, false, 11},
         "Seat allotted: First College of Orlev, Computer Science", false},
        {"fee paid", {"B5", "S005", 35, "2005-01-05", true, true, "5001", true, false, false, 12},
         "Fee paid: First College of Orlev, Computer Science", false},
        {"letter issued", {"B6", "S006", 36, "2005-01-06", true, true, "5002", true, true, false, 13},
         "Admission letter issued: Second College, Computer Science", false},
        {"cancelled", {"B7", "S007", 37, "2005-01-07", true, true, "5001", true, false, true, 14},
         "Admission cancelled", false},
        {"surrendered before a seat", {"B8", "S008", 38, "2005-01-08", true, true, nullptr, false, false, true},
         "Claim to a seat surrendered", false},
        {"registration cancelled",
         {"B9", "S009", 39, "2005-01-09", true, false, nullptr, false, false, true, 0, "GM", "Registration Cancel"},
         "Registration cancelled", false},
        // His own category, not the boards' "General", beside its own count (OB: 0 + 2 pending).
        {"another category", {"BA", "S010", 40, "2005-01-10", true, true, nullptr, false, false, false, 0, "OB"},
         "Verified, waiting for a seat", true, "OBC", 2},
    };
    for (const Case& c : cases)
        candidate(c.seed);
    // Three better ranks still wait ahead of the verified one (31 never registered does not).
    candidate({"W1", "P001", 1, "2004-01-01"});
    candidate({"W2", "P002", 2, "2004-01-01", true, false});
    candidate({"W3", "P003", 3, "2004-01-01"});
    read();
    HallService service(*m_reader, HallServiceOptions{10, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString typed = QDate::fromString(QLatin1String(c.seed.dob), QStringLiteral("yyyy-MM-dd"))
                                  .toString(QStringLiteral("dd/MM/yyyy"));
        const CandidateAnswer answer =
            lookUpRead(service, QStringLiteral("10.0.0.1"), QLatin1String(c.seed.testId), typed);
        ASSERT_EQ(answer.kind, CandidateAnswer::Kind::Found);
        EXPECT_EQ(candidateStage(*answer.standing), c.stage);
        EXPECT_EQ(answer.standing->rank, QString::number(c.seed.rank));
        EXPECT_EQ(answer.standing->waiting, c.waiting);
        EXPECT_EQ(answer.freeSeats, c.freeSeats);
        const QString body = candidateBodyHtml(answer, *m_reader->snapshot());
        EXPECT_TRUE(body.contains(c.stage.toHtmlEscaped())) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("Category : ") + c.category)) << body.toStdString();
        EXPECT_EQ(candidateJson(answer, *m_reader->snapshot())[QStringLiteral("category")].toString(), c.category);
        EXPECT_FALSE(body.contains(QStringLiteral("P001")));
    }
    const CandidateAnswer verified = service.lookUp(QStringLiteral("10.0.0.1"), QStringLiteral("S003"),
                                                    QStringLiteral("03/01/2005"));
    // P001, P002, P003 and S002 (registered, rank 32) wait before rank 33.
    EXPECT_EQ(verified.waitingAhead, 4);
}

// Every pair the snapshot does not confirm waits for the next read with the same answer, whether
// its id exists or not; then a right id with a wrong date answers exactly as an id nobody has,
// and neither shows anything.
TEST_F(HallTest, AWrongPairAnswersAsAnUnknownId)
{
    candidate({"C1", "K001", 3, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{100, {}});
    const QString address = QStringLiteral("10.0.0.2");
    const auto ask = [&](const char* id, const char* dob) {
        return service.lookUp(address, QLatin1String(id), QLatin1String(dob));
    };
    const auto snapshot = m_reader->snapshot();
    const CandidateAnswer waitingRight = ask("K001", "12/03/2005");
    const CandidateAnswer waitingWrong = ask("K001", "13/03/2005");
    const CandidateAnswer waitingUnknown = ask("K999", "12/03/2005");
    for (const CandidateAnswer* a : {&waitingRight, &waitingWrong, &waitingUnknown}) {
        EXPECT_EQ(a->kind, CandidateAnswer::Kind::Pending);
        EXPECT_FALSE(a->standing.has_value());
        EXPECT_EQ(candidateBodyHtml(*a, *snapshot), candidateBodyHtml(waitingUnknown, *snapshot));
        EXPECT_EQ(candidateJson(*a, *snapshot), candidateJson(waitingUnknown, *snapshot));
    }
    EXPECT_EQ(candidateJson(waitingUnknown, *snapshot)[QStringLiteral("state")].toString(), QStringLiteral("pending"));
    EXPECT_TRUE(candidateBodyHtml(waitingUnknown, *snapshot).contains(kPendingText));
    ASSERT_TRUE(m_reader->readOnce());
    const auto read = m_reader->snapshot();
    const CandidateAnswer wrongDate = ask("K001", "13/03/2005");
    const CandidateAnswer unknown = ask("K999", "12/03/2005");
    const CandidateAnswer noDate = ask("K001", "");
    for (const CandidateAnswer* a : {&wrongDate, &unknown, &noDate}) {
        EXPECT_FALSE(a->standing.has_value());
        EXPECT_EQ(candidateBodyHtml(*a, *read), candidateBodyHtml(unknown, *read));
        EXPECT_EQ(candidateJson(*a, *read), candidateJson(unknown, *read));
    }
    EXPECT_TRUE(candidateBodyHtml(unknown, *read).contains(kNoMatchText));
    EXPECT_EQ(ask("K001", "12/03/2005").kind, CandidateAnswer::Kind::Found);
    // Once his phone follows him, his standing comes with every read: a wrong date, from another
    // address, still waits for the read and is answered as an unknown id.
    ASSERT_TRUE(m_reader->readOnce());
    ASSERT_TRUE(m_reader->snapshot()->candidates.contains(QStringLiteral("K001")));
    const QString other = QStringLiteral("10.0.0.12");
    EXPECT_EQ(service.lookUp(other, QStringLiteral("K001"), QStringLiteral("14/03/2005")).kind,
              CandidateAnswer::Kind::Pending);
    const CandidateAnswer followedWrong =
        lookUpRead(service, other, QStringLiteral("K001"), QStringLiteral("14/03/2005"));
    EXPECT_EQ(followedWrong.kind, CandidateAnswer::Kind::NoMatch);
    EXPECT_EQ(candidateBodyHtml(followedWrong, *m_reader->snapshot()),
              candidateBodyHtml(unknown, *m_reader->snapshot()));
}

// A followed candidate is answered from the snapshot, and his answer changes within two reads
// when the database does: his phone costs no statement of its own.
TEST_F(HallTest, AFollowedCandidateChangesWithTheNextRead)
{
    candidate({"G1", "Q001", 3, "2005-03-12"});
    candidate({"G2", "Q002", 2, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{10, {}});
    const auto ask = [&] {
        return service.lookUp(QStringLiteral("10.0.0.6"), QStringLiteral("Q001"), QStringLiteral("12/03/2005"));
    };
    EXPECT_EQ(ask().kind, CandidateAnswer::Kind::Pending);
    ASSERT_TRUE(m_reader->readOnce());
    CandidateAnswer answer = ask();
    ASSERT_EQ(answer.kind, CandidateAnswer::Kind::Found);
    EXPECT_EQ(answer.waitingAhead, 1);
    ASSERT_TRUE(m_reader->readOnce());
    // Q002 is seated and then Q001.
    exec("update student set fcollcode = '5001' where fexamregno in ('Q002', 'Q001')");
    exec("update seatallot set fcollcode = '5001', fsubcode = 'CS', fallotno = 20, fallotdate = now() where"
         " fexamregno = 'Q001'");
    int statements = 0;
    db().setStatementObserver([&statements](const QString&) { ++statements; });
    answer = ask();
    db().setStatementObserver({});
    EXPECT_EQ(statements, 0);
    EXPECT_EQ(candidateStage(*answer.standing), QStringLiteral("Verified, waiting for a seat"));
    // The followed candidates come with every other read.
    ASSERT_TRUE(m_reader->readOnce());
    ASSERT_TRUE(m_reader->readOnce());
    answer = ask();
    EXPECT_EQ(candidateStage(*answer.standing), QStringLiteral("Seat allotted: First College of Orlev, Computer Science"));
    EXPECT_FALSE(answer.standing->waiting);
}

// Many phones' first look-ups, right pairs, wrong dates and unknown ids from many addresses,
// cost one statement at the next read, on a read that also reads the followed candidates and on
// one that does not; then each phone gets its answer without a statement, and each wrong pair
// counted once against its own address.
TEST_F(HallTest, ManyFirstLookUpsAreReadInOneStatement)
{
    constexpr int kPhones = 60;
    for (int i = 0; i < kPhones; ++i)
        candidate({qPrintable(QStringLiteral("L%1").arg(i)), qPrintable(QStringLiteral("U%1").arg(i, 3, 10, QLatin1Char('0'))),
                   100 + i, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{1, {}});
    struct Phone {
        QString address;
        QString id;
        QString dob;
        CandidateAnswer::Kind answer;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<Phone> phones;
        for (int i = round; i < kPhones; i += 2) {
            const QString address = QStringLiteral("10.1.%1.%2").arg(round).arg(i);
            const QString id = QStringLiteral("U%1").arg(i, 3, 10, QLatin1Char('0'));
            switch (i % 6 / 2) {
            case 0: phones.push_back({address, id, QStringLiteral("12/03/2005"), CandidateAnswer::Kind::Found}); break;
            case 1: phones.push_back({address, id, QStringLiteral("13/03/2005"), CandidateAnswer::Kind::NoMatch}); break;
            default:
                phones.push_back({address, QStringLiteral("X%1").arg(i), QStringLiteral("12/03/2005"),
                                  CandidateAnswer::Kind::NoMatch});
            }
        }
        int statements = 0;
        db().setStatementObserver([&statements](const QString&) { ++statements; });
        for (const Phone& p : phones)
            ASSERT_EQ(service.lookUp(p.address, p.id, p.dob).kind, CandidateAnswer::Kind::Pending);
        EXPECT_EQ(statements, 0);
        EXPECT_EQ(service.pending(), int(phones.size()));
        QStringList read;
        db().setStatementObserver([&read](const QString& sql) { read << sql; });
        ASSERT_TRUE(m_reader->readOnce());
        const QString byIdsName = statementName(HallStore::candidatesStatement(1));
        const qsizetype byIds = read.count(byIdsName);
        EXPECT_EQ(byIds, 1) << read.join(u'\n').toStdString();
        statements = 0;
        db().setStatementObserver([&statements](const QString&) { ++statements; });
        for (const Phone& p : phones) {
            SCOPED_TRACE(p.address.toStdString());
            const CandidateAnswer answer = service.lookUp(p.address, p.id, p.dob);
            EXPECT_EQ(answer.kind, p.answer);
            if (p.answer == CandidateAnswer::Kind::Found) {
                EXPECT_EQ(answer.standing->testId, p.id);
            } else {
                // One wrong pair a minute from this address: its next new look-up is refused.
                EXPECT_EQ(service.lookUp(p.address, QStringLiteral("U000"), QStringLiteral("12/03/2005")).kind,
                          CandidateAnswer::Kind::TooManyTries);
            }
        }
        db().setStatementObserver({});
        EXPECT_EQ(statements, 0);
        EXPECT_EQ(service.pending(), 0);
    }
}

// The batch read of two hundred ids goes through the id's index on student and each one's record
// by its key, not a scan of the round.
TEST_F(HallTest, TheBatchReadOfIdsIsIndexDriven)
{
    constexpr int kRows = 5000;
    db().exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fsubcode, fname, fdob, fcatcode, fregister)"
                        " select concat('N', seq), concat('I', lpad(seq, 6, '0')), seq, 'BTECH', concat('NAME ', seq),"
                        " '2005-03-12', 'GM', 'T' from seq_1_to_%1").arg(kRows));
    db().exec(QStringLiteral("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace)"
                        " select concat('N', seq), concat('I', lpad(seq, 6, '0')), seq, 'BTECH', 'GEN',"
                        " '2026-07-01 09:00:00', 'Orlev' from seq_1_to_%1").arg(kRows));
    exec("analyze table student, seatallot");
    constexpr int kIds = 200;
    QVariantList params{QStringLiteral("BTECH"), QStringLiteral("GEN")};
    for (int i = 0; i < kIds; ++i)
        params << QStringLiteral("I%1").arg(1 + i * (kRows / kIds), 6, 10, QLatin1Char('0'));
    const auto plan = db().query(QStringLiteral("explain ") + HallStore::candidatesStatement(kIds), params);
    ASSERT_FALSE(plan.empty());
    for (const DbRow& step : plan) {
        const QString table = step[QStringLiteral("table")];
        SCOPED_TRACE(table.toStdString());
        if (table == QLatin1String("s") || table == QLatin1String("a")) {
            EXPECT_NE(step[QStringLiteral("type")], QStringLiteral("ALL"));
        }
        if (table == QLatin1String("s")) {
            EXPECT_EQ(step[QStringLiteral("key")], QStringLiteral("student_examregno"));
        }
        if (table == QLatin1String("a")) {
            EXPECT_TRUE(step[QStringLiteral("key")].startsWith(QLatin1String("seatallot_")))
                << step[QStringLiteral("key")].toStdString();
        }
    }
    EXPECT_EQ(HallStore(db()).candidates(HallRound{QStringLiteral("BTECH"), QStringLiteral("GEN"), {}, {}},
                                         QStringList{QStringLiteral("I000001"), QStringLiteral("I004976")})
                  .size(),
              2);
}

// The look-ups waiting at once are capped: at the cap one more is answered the same but not
// queued, and is queued when its phone asks again after the read.
TEST_F(HallTest, WaitingLookUpsAreCapped)
{
    candidate({"V1", "Y001", 3, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{10, {}});
    const auto address = [](int i) { return QStringLiteral("10.2.%1.%2").arg(i / 250).arg(i % 250); };
    for (int i = 0; i < HallService::kMostPending - 1; ++i)
        ASSERT_EQ(service.lookUp(address(i), QStringLiteral("Z%1").arg(i), QStringLiteral("12/03/2005")).kind,
                  CandidateAnswer::Kind::Pending);
    EXPECT_EQ(service.pending(), HallService::kMostPending - 1);
    const QString last = QStringLiteral("10.3.0.1");
    const QString late = QStringLiteral("10.3.0.2");
    // Just below the cap: queued, with its ticket.
    const CandidateAnswer queued = service.lookUp(last, QStringLiteral("Y001"), QStringLiteral("12/03/2005"));
    EXPECT_EQ(queued.kind, CandidateAnswer::Kind::Pending);
    EXPECT_FALSE(queued.ticket.isEmpty());
    EXPECT_EQ(service.pending(), HallService::kMostPending);
    // At the cap: the same answer, not queued.
    const CandidateAnswer refused = service.lookUp(late, QStringLiteral("Y001"), QStringLiteral("12/03/2005"));
    EXPECT_EQ(refused.kind, CandidateAnswer::Kind::Pending);
    EXPECT_TRUE(refused.ticket.isEmpty());
    EXPECT_EQ(service.pending(), HallService::kMostPending);
    ASSERT_TRUE(m_reader->readOnce());
    EXPECT_EQ(service.lookUp(last, QStringLiteral("Y001"), QStringLiteral("12/03/2005")).kind,
              CandidateAnswer::Kind::Found);
    EXPECT_EQ(service.pending(), 0);
    // He is followed now: the late phone is answered at once.
    EXPECT_EQ(service.lookUp(late, QStringLiteral("Y001"), QStringLiteral("12/03/2005")).kind,
              CandidateAnswer::Kind::Found);
}

// What the service keeps is bounded in time: a candidate nobody asked for in a minute leaves the
// snapshot (his phone's next ask waits for a read again), and a pair shown wrong is answered as
// unknown for the attempt limit's minute, then looked up and counted again.
TEST_F(HallTest, KeptCandidatesAndWrongPairsExpire)
{
    candidate({"X1", "E001", 3, "2005-03-12"});
    read();
    qint64 now = 1'000'000'000;
    const auto clock = [&now] { return now; };
    m_reader->setClock(clock);
    HallService service(*m_reader, HallServiceOptions{10, {}});
    service.setClock(clock);
    const QString phone = QStringLiteral("10.4.0.1");
    const auto ask = [&](const char* dob) { return service.lookUp(phone, QStringLiteral("E001"), QLatin1String(dob)); };
    // Read twice from here on: one of the two reads the followed candidates.
    const auto readTwice = [&] {
        EXPECT_TRUE(m_reader->readOnce());
        EXPECT_TRUE(m_reader->readOnce());
    };
    ASSERT_EQ(lookUpRead(service, phone, QStringLiteral("E001"), QStringLiteral("12/03/2005")).kind,
              CandidateAnswer::Kind::Found);
    const qint64 asked = now;
    struct Case {
        const char* name;
        qint64 later;
        bool kept;
    };
    const Case cases[] = {
        {"just under a minute", HallSnapshotReader::kForgetMs - 1, true},
        {"a minute", HallSnapshotReader::kForgetMs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now = asked + c.later;
        readTwice();
        EXPECT_EQ(m_reader->follows(QStringLiteral("E001")), c.kept);
        EXPECT_EQ(m_reader->snapshot()->candidates.contains(QStringLiteral("E001")), c.kept);
    }
    EXPECT_EQ(ask("12/03/2005").kind, CandidateAnswer::Kind::Pending);
    ASSERT_TRUE(m_reader->readOnce());
    EXPECT_EQ(ask("12/03/2005").kind, CandidateAnswer::Kind::Found);

    // A wrong pair: answered as unknown, and counted once, until its minute is over.
    EXPECT_EQ(ask("13/03/2005").kind, CandidateAnswer::Kind::Pending);
    ASSERT_TRUE(m_reader->readOnce());
    const qint64 shown = now;
    now = shown + HallService::kWrongKeptMs - 1;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask("13/03/2005").kind, CandidateAnswer::Kind::NoMatch);
    now = shown + HallService::kWrongKeptMs;
    EXPECT_EQ(ask("13/03/2005").kind, CandidateAnswer::Kind::Pending);
}

// The followed candidates are capped too: a new one takes the place of the one asked for longest
// ago.
TEST(HallFollowed, ANewCandidateTakesThePlaceOfTheOneAskedForLongestAgo)
{
    Db db;
    HallSnapshotReader reader(db, ConnectionSettings{}, HallSnapshotReader::Account::Unchecked);
    qint64 now = 1000;
    reader.setClock([&now] { return now; });
    for (int i = 0; i < HallSnapshotReader::kMostFollowed; ++i, ++now)
        reader.follow(QStringLiteral("F%1").arg(i));
    // Asked again, the first is no longer the one asked for longest ago.
    reader.follow(QStringLiteral("F0"));
    reader.follow(QStringLiteral("NEW"));
    EXPECT_TRUE(reader.follows(QStringLiteral("NEW")));
    EXPECT_TRUE(reader.follows(QStringLiteral("F0")));
    EXPECT_FALSE(reader.follows(QStringLiteral("F1")));
    EXPECT_TRUE(reader.follows(QStringLiteral("F2")));
    // Every phone the connections' bound holds keeps its candidate followed: below it, phones
    // past the cap push each other's candidates out and are looked up again without end.
    EXPECT_GE(HallSnapshotReader::kMostFollowed, ConnectionBounds{}.connections);
}

// A minute of reads costs the database no more statements than one desktop board runs in a
// minute (its last allotment and its Next list each second and a page of its grid every five
// seconds): with a phone following, and with a new phone's first look-up waiting at every read.
TEST_F(HallTest, AMinuteOfReadsCostsNoMoreThanOneDesktopBoard)
{
    for (int i = 0; i < 40; ++i)
        candidate({qPrintable(QStringLiteral("J%1").arg(i)), qPrintable(QStringLiteral("R%1").arg(i, 3, 10, QLatin1Char('0'))),
                   3 + i, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{10, {}});
    ASSERT_EQ(lookUpRead(service, QStringLiteral("10.0.0.9"), QStringLiteral("R000"), QStringLiteral("12/03/2005")).kind,
              CandidateAnswer::Kind::Found);
    constexpr int kOneBoardAMinute = 60 * 2 + 60 / 5;
    constexpr int kReads = 60'000 / HallSnapshotReader::kPeriodMs;
    for (const bool arriving : {false, true}) {
        SCOPED_TRACE(arriving ? "a new phone at every read" : "one phone following");
        int statements = 0;
        for (int i = 0; i < kReads; ++i) {
            if (arriving) {
                EXPECT_EQ(service.lookUp(QStringLiteral("10.5.0.%1").arg(i), QStringLiteral("R%1").arg(i + 1, 3, 10, QLatin1Char('0')),
                                         QStringLiteral("12/03/2005")).kind,
                          CandidateAnswer::Kind::Pending);
            }
            db().setStatementObserver([&statements](const QString&) { ++statements; });
            ASSERT_TRUE(m_reader->readOnce());
            db().setStatementObserver({});
        }
        EXPECT_LE(statements, kOneBoardAMinute);
        // The phone's standing still comes with the reads, and so does every new one's.
        EXPECT_TRUE(m_reader->snapshot()->candidates.contains(QStringLiteral("R000")));
        if (arriving) {
            EXPECT_EQ(service.lookUp(QStringLiteral("10.5.0.7"), QStringLiteral("R008"), QStringLiteral("12/03/2005")).kind,
                      CandidateAnswer::Kind::Found);
        }
    }
}

// A candidate's place counts the better ranks still waiting, up to the cap, pinned at it.
TEST(HallWaitingBefore, ThePlaceIsCountedUpToTheCap)
{
    HallSnapshot snapshot;
    for (int rank = 1; rank <= HallSnapshot::kWaitingCap; ++rank)
        snapshot.waitingRanks.push_back(rank * 2);
    EXPECT_EQ(snapshot.waitingBefore(1), 0);
    EXPECT_EQ(snapshot.waitingBefore(2), 0);
    EXPECT_EQ(snapshot.waitingBefore(3), 1);
    EXPECT_EQ(snapshot.waitingBefore(2 * HallSnapshot::kWaitingCap - 1), HallSnapshot::kWaitingCap - 1);
    EXPECT_EQ(snapshot.waitingBefore(2 * HallSnapshot::kWaitingCap), HallSnapshot::kWaitingCap - 1);
    EXPECT_EQ(snapshot.waitingBefore(2 * HallSnapshot::kWaitingCap + 1), HallSnapshot::kWaitingCap);
    snapshot.waitingRanks.pop_back();
    // Fewer than the cap wait: the count is exact.
    EXPECT_EQ(snapshot.waitingBefore(5 * HallSnapshot::kWaitingCap), HallSnapshot::kWaitingCap - 1);
}

// A walk of ids from one address: each look-up the snapshot cannot answer at once counts when it
// comes, queued or not, so a burst stops at the limit before any read. At the limit every new
// look-up from that address is refused, a right pair too, while another address goes on; a pair
// this address already had confirmed is still answered, so the phones behind one address keep
// their pages.
TEST_F(HallTest, AWalkOfIdsIsStoppedAtTheLimitPerAddress)
{
    candidate({"D1", "M001", 3, "2005-03-12"});
    candidate({"D2", "M002", 4, "2005-03-12"});
    read();
    constexpr int kLimit = 3;
    constexpr int kPendingPerAddress = 1;
    HallServiceOptions options{kLimit, {}};
    options.pendingPerAddress = kPendingPerAddress;
    HallService service(*m_reader, options);
    const QString walker = QStringLiteral("10.0.0.3");
    const auto ask = [&](const QString& id) { return service.lookUp(walker, id, QStringLiteral("12/03/2005")); };
    const auto walk = [](int i) { return QStringLiteral("M1%1").arg(i, 2, 10, QLatin1Char('0')); };
    // A phone behind the walker's address has its pair confirmed first: right, it is given back.
    ASSERT_EQ(lookUpRead(service, walker, QStringLiteral("M001"), QStringLiteral("12/03/2005")).kind,
              CandidateAnswer::Kind::Found);
    // Up to the address's share of waiting look-ups: queued with its ticket; one more is answered
    // the same, not queued, and counted all the same.
    for (int i = 0; i < kPendingPerAddress; ++i)
        EXPECT_FALSE(ask(walk(i)).ticket.isEmpty()) << i;
    const CandidateAnswer over = ask(walk(kPendingPerAddress));
    EXPECT_EQ(over.kind, CandidateAnswer::Kind::Pending);
    EXPECT_TRUE(over.ticket.isEmpty());
    EXPECT_EQ(service.pending(), kPendingPerAddress);
    // Just below the limit, before any read: one more is taken.
    EXPECT_EQ(ask(walk(kPendingPerAddress + 1)).kind, CandidateAnswer::Kind::Pending);
    // At it, still before any read: every new look-up is refused, a right pair not confirmed to
    // this address too.
    for (const QString& id : {walk(50), QStringLiteral("M002")})
        EXPECT_EQ(ask(id).kind, CandidateAnswer::Kind::TooManyTries) << id.toStdString();
    ASSERT_TRUE(m_reader->readOnce());
    // The queued one is answered as it was read, without counting again.
    EXPECT_EQ(ask(walk(0)).kind, CandidateAnswer::Kind::NoMatch);
    EXPECT_EQ(ask(walk(50)).kind, CandidateAnswer::Kind::TooManyTries);
    EXPECT_EQ(service.pending(), 0);
    // The confirmed pair is still answered, from the snapshot.
    const CandidateAnswer kept = ask(QStringLiteral("M001"));
    EXPECT_EQ(kept.kind, CandidateAnswer::Kind::Found);
    EXPECT_EQ(kept.standing->rank, QStringLiteral("3"));
    EXPECT_EQ(lookUpRead(service, QStringLiteral("10.0.0.4"), QStringLiteral("M002"), QStringLiteral("12/03/2005")).kind,
              CandidateAnswer::Kind::Found);
}

// Phones behind one address (a hall's Wi-Fi without a proxy naming them): first look-ups count
// when they come, up to the limit in one read window; those the read shows right are given back,
// so the next phones' first look-ups are taken after it.
TEST_F(HallTest, RightPairsAreGivenBackToTheirAddressAtTheRead)
{
    constexpr int kLimit = 3;
    constexpr int kPhones = 6;
    for (int i = 0; i < kPhones; ++i)
        candidate({qPrintable(QStringLiteral("NA%1").arg(i)), qPrintable(QStringLiteral("NT%1").arg(i)), 10 + i, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{kLimit, {}});
    const QString hall = QStringLiteral("10.9.0.1");
    const auto ask = [&](int i) { return service.lookUp(hall, QStringLiteral("NT%1").arg(i), QStringLiteral("12/03/2005")); };
    for (int round = 0; round < kPhones / kLimit; ++round) {
        SCOPED_TRACE(round);
        for (int i = round * kLimit; i < (round + 1) * kLimit; ++i) {
            const CandidateAnswer first = ask(i);
            EXPECT_EQ(first.kind, CandidateAnswer::Kind::Pending) << i;
            EXPECT_FALSE(first.ticket.isEmpty()) << i;
        }
        if (round == 0) {
            EXPECT_EQ(ask(kLimit).kind, CandidateAnswer::Kind::TooManyTries);
        }
        ASSERT_TRUE(m_reader->readOnce());
        for (int i = round * kLimit; i < (round + 1) * kLimit; ++i)
            EXPECT_EQ(ask(i).kind, CandidateAnswer::Kind::Found) << i;
    }
}

// Every spelling of one client is one key: IPv4-mapped IPv6 as IPv4, each IPv6 address alone (or
// by the prefix the setting gives), and only what a proxy writes as an address is taken from
// X-Forwarded-For.
TEST(HallAddress, OneKeyPerClient)
{
    struct Case {
        const char* written;
        const char* key; // empty: not an address
    };
    const Case cases[] = {
        {"10.0.0.30", "10.0.0.30"},
        {"::ffff:10.0.0.30", "10.0.0.30"},
        {"::FFFF:0a00:001e", "10.0.0.30"},
        {" 10.0.0.30:5012", "10.0.0.30"},
        {"2001:DB8::1", "2001:db8::1"},
        {"2001:db8:0:0::1", "2001:db8::1"},
        {"2001:db8::1", "2001:db8::1"},
        {"[2001:db8::ffff:1]:443", "2001:db8::ffff:1"},
        {"2001:db8:0:0:ffff:ffff:ffff:ffff", "2001:db8::ffff:ffff:ffff:ffff"},
        {"2001:db8:0:1::1", "2001:db8:0:1::1"},
        {"::1", "::1"},
        {"unknown", ""},
        {"10.1", ""},
        {"167772190", ""},
        {"hall.example", ""},
        {"fe80::1%eth0", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::optional<QHostAddress> address = forwardedAddress(QString::fromLatin1(c.written));
        EXPECT_EQ(address ? clientKey(*address) : QString(), QLatin1String(c.key));
    }
    EXPECT_EQ(clientKey(QHostAddress(QStringLiteral("::ffff:10.0.0.30"))), QStringLiteral("10.0.0.30"));
    EXPECT_EQ(clientKey(QHostAddress()), QString());
    // Grouped by a prefix.
    struct Grouped {
        const char* address;
        int prefix;
        const char* key;
    };
    const Grouped grouped[] = {
        {"2001:db8::1", 64, "2001:db8::/64"},
        {"2001:db8:0:0:ffff:ffff:ffff:ffff", 64, "2001:db8::/64"},
        {"2001:db8:0:1::1", 64, "2001:db8:0:1::/64"},
        {"2001:db8:0:1::1", 48, "2001:db8::/48"},
        {"2001:db8:0:ff00::1", 56, "2001:db8:0:ff00::/56"},
        {"2001:db8:0:3ff::1", 55, "2001:db8:0:200::/55"},
        {"2001:db8::1", 128, "2001:db8::1"},
        {"::ffff:10.0.0.30", 64, "10.0.0.30"},
    };
    for (const Grouped& g : grouped) {
        SCOPED_TRACE(std::string(g.address) + "/" + std::to_string(g.prefix));
        EXPECT_EQ(clientKey(QHostAddress(QLatin1String(g.address)), g.prefix), QLatin1String(g.key));
    }
}

// Behind the proxy the phone is the rightmost address the proxy did not add for itself, read over
// every X-Forwarded-For line in order: what the phone wrote to the left, in a line of its own or
// in the same one, is not believed.
TEST(HallAddress, TheProxysOwnEntryNamesThePhone)
{
    const QHostAddress proxy(QStringLiteral("127.0.0.1"));
    struct Case {
        const char* name;
        QList<QByteArray> lines;
        const char* phone; // empty: none
    };
    const std::vector<Case> cases = {
        {"one line", {"10.0.0.30"}, "10.0.0.30"},
        {"the phone's line first", {"10.9.9.9", "10.0.0.30"}, "10.0.0.30"},
        {"the phone's entries first", {"10.9.9.9, 10.8.8.8, 10.0.0.30"}, "10.0.0.30"},
        {"the proxy's own hop last", {"10.9.9.9", "10.0.0.30, 127.0.0.1"}, "10.0.0.30"},
        {"the proxy as mapped IPv6", {"10.0.0.30, ::ffff:127.0.0.1"}, "10.0.0.30"},
        {"no line", {}, ""},
        {"only the proxy", {"127.0.0.1"}, ""},
        {"not an address where the proxy writes", {"10.0.0.30", "unknown"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QHostAddress> phone = forwardedClient(c.lines, proxy);
        EXPECT_EQ(phone ? phone->toString() : QString(), QLatin1String(c.phone));
    }
}

// A look-up posted as a phone's page does, from a loopback address of its own (`from`) and with
// the X-Forwarded-For lines given: the answer's status.
int postLookUp(quint16 port, const QString& id, const QString& dob, const char* from = nullptr,
               const QList<QByteArray>& forwardedFor = {})
{
    const std::string body = QStringLiteral("id=%1&dob=%2").arg(id, QString(dob).replace(u'/', QStringLiteral("%2F"))).toStdString();
    std::string request = "POST /candidate.json HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                          + std::to_string(body.size()) + "\r\n";
    for (const QByteArray& line : forwardedFor)
        request += "X-Forwarded-For: " + line.toStdString() + "\r\n";
    return rawRequest(port, request + "\r\n" + body, false, from).status;
}

// Every spelling of one client counts against one allowance, and behind the proxy every
// X-Forwarded-For line is read: the client's own lines and entries, written left of the proxy's,
// change nothing.
TEST_F(HallTest, TheAttemptLimitCountsEachClientOnce)
{
    read();
    constexpr int kLimit = 3;
    HallServiceOptions options{kLimit, QStringLiteral("127.0.0.1")};
    HallService service(*m_reader, options);
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    struct Case {
        const char* name;
        std::vector<QList<QByteArray>> asks; // each look-up's lines; the last is the one over the limit
    };
    const std::vector<Case> cases = {
        {"IPv6 spellings",
         {{"2001:DB8::1"}, {"2001:db8:0:0::1"}, {"2001:db8::1"}, {"[2001:db8::1]:443"}}},
        {"IPv4-mapped", {{"::ffff:10.0.0.30"}, {"10.0.0.30"}, {"::FFFF:a00:1e"}, {"10.0.0.30"}}},
        {"the phone's own line first",
         {{"10.9.9.1", "10.0.0.31"}, {"10.9.9.2", "10.0.0.31"}, {"10.9.9.3", "10.0.0.31"}, {"10.9.9.4", "10.0.0.31"}}},
        {"the phone's own entries first",
         {{"10.9.9.1, 10.0.0.32"}, {"10.9.9.2,10.0.0.32"}, {"10.9.9.3, 10.0.0.32, 127.0.0.1"}, {"10.9.9.4, 10.0.0.32"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.asks.size(); ++i) {
            SCOPED_TRACE(i);
            const int status = postLookUp(service.port(), QStringLiteral("WALK%1").arg(++n), QStringLiteral("12/03/2005"),
                                          nullptr, c.asks[i]);
            EXPECT_EQ(status, i + 1 < c.asks.size() ? 202 : 429);
        }
    }
    // Another client is not touched by them, nor the proxy itself.
    EXPECT_EQ(postLookUp(service.port(), QStringLiteral("WALK0"), QStringLiteral("12/03/2005"), nullptr, {"2001:db8:2::1"}), 202);
    EXPECT_EQ(postLookUp(service.port(), QStringLiteral("WALK00"), QStringLiteral("12/03/2005")), 202);
}

// The status of a board asked for over a link from `family`'s loopback address (127.0.0.1 or
// ::1); 0 when the link is refused or no answer comes within the deadline.
int boardStatusFrom(int family, quint16 port)
{
    const int fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage to{};
    socklen_t size = 0;
    if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_loopback;
        size = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&to);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof(sockaddr_in);
    }
    std::string received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), size) == 0) {
        const std::string ask = "GET /board/6.json HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n\r\n";
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        const auto until = SteadyClock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (received.size() < 12 && SteadyClock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    return received.size() >= 12 ? std::stoi(received.substr(9, 3)) : 0;
}

// Listening on every address ([::]) takes IPv4 and IPv6 clients on one port; a single address
// takes its own family's clients only.
TEST_F(HallTest, EveryAddressServesIPv4AndIPv6OnOnePort)
{
    read();
    struct Case {
        const char* name;
        QHostAddress listen;
        bool ipv4;
        bool ipv6;
    };
    const Case cases[] = {
        {"[::]", QHostAddress(QStringLiteral("::")), true, true},
        {"[::1]", QHostAddress(QHostAddress::LocalHostIPv6), false, true},
        {"127.0.0.1", QHostAddress(QHostAddress::LocalHost), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HallService service(*m_reader, HallServiceOptions{});
        ASSERT_TRUE(service.listen(c.listen, 0));
        EXPECT_EQ(boardStatusFrom(AF_INET, service.port()), c.ipv4 ? 200 : 0);
        EXPECT_EQ(boardStatusFrom(AF_INET6, service.port()), c.ipv6 ? 200 : 0);
    }
}

// On the hall's own IPv6 network each phone has an address of its own: the attempt limit counts
// two addresses of one /64 apart by default, and together with the prefix set to 64.
TEST_F(HallTest, TheAttemptLimitCountsIPv6AddressesAloneUnlessGrouped)
{
    read();
    constexpr int kLimit = 3;
    struct Case {
        const char* name;
        int prefix;
        int last; // the status of the look-up from the /64's other address
    };
    const Case cases[] = {{"each address alone", kEachIPv6Alone, 202}, {"grouped by /64", 64, 429}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HallServiceOptions options{kLimit, QStringLiteral("127.0.0.1")};
        options.ipv6Prefix = c.prefix;
        HallService service(*m_reader, options);
        ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
        for (int i = 0; i < kLimit; ++i)
            EXPECT_EQ(postLookUp(service.port(), QStringLiteral("SIX%1").arg(++n), QStringLiteral("12/03/2005"), nullptr,
                                 {"2001:db8:1::1"}),
                      202);
        EXPECT_EQ(postLookUp(service.port(), QStringLiteral("SIX%1").arg(++n), QStringLiteral("12/03/2005"), nullptr,
                             {"2001:db8:1::1"}),
                  429);
        EXPECT_EQ(postLookUp(service.port(), QStringLiteral("SIX%1").arg(++n), QStringLiteral("12/03/2005"), nullptr,
                             {"2001:db8:1::2"}),
                  c.last);
    }
}

// An address that walks a KESTO Id. spends its own allowance: its dates past its share of the id
// wait their turn and count against it like any other look-up, so it is itself refused within its
// allowance, and the IT staff read its address. The id's own candidate on a new phone is answered
// within the same minute, and no more than the id's dates are tried in it.
TEST_F(HallTest, AnAddressKeepingAnIdAtItsLimitSpendsItsOwnAllowance)
{
    candidate({"L1", "LOCK01", 3, "2005-03-12"});
    read();
    constexpr int kAttempts = 10;
    LogLines written;
    HallServiceOptions options{kAttempts, {}};
    options.log = written.sink();
    HallService service(*m_reader, options);
    qint64 now = 1'000'000;
    service.setClock([&] { return now; });
    const QString walker = QStringLiteral("10.0.0.66");
    const QDate first(2004, 1, 1);
    int tries = 0;
    CandidateAnswer last;
    for (; tries < 3 * kAttempts; ++tries) {
        last = service.lookUp(walker, QStringLiteral("LOCK01"), first.addDays(tries).toString(QStringLiteral("dd/MM/yyyy")));
        if (last.kind == CandidateAnswer::Kind::TooManyTries)
            break;
        EXPECT_EQ(last.kind, CandidateAnswer::Kind::Pending) << tries;
        now += 50;
    }
    EXPECT_EQ(last.kind, CandidateAnswer::Kind::TooManyTries);
    EXPECT_EQ(tries, kAttempts);
    // It goes on being refused, and the id takes no new date from it.
    now += 1000;
    EXPECT_EQ(service.lookUp(walker, QStringLiteral("LOCK01"), QStringLiteral("01/06/2004")).kind,
              CandidateAnswer::Kind::TooManyTries);
    // Within the minute the candidate's own phone takes the date the walker could not hold.
    const QString phone = QStringLiteral("10.0.0.67");
    EXPECT_EQ(lookUpRead(service, phone, QStringLiteral("LOCK01"), QStringLiteral("12/03/2005")).kind,
              CandidateAnswer::Kind::Found);
    // The id took no more dates than it takes in a minute: a fourth, from a third address, waits.
    EXPECT_EQ(service.lookUp(QStringLiteral("10.0.0.68"), QStringLiteral("LOCK01"), QStringLiteral("02/02/2003")).kind,
              CandidateAnswer::Kind::Pending);
    ASSERT_TRUE(m_reader->readOnce());
    EXPECT_EQ(service.lookUp(QStringLiteral("10.0.0.68"), QStringLiteral("LOCK01"), QStringLiteral("02/02/2003")).kind,
              CandidateAnswer::Kind::NoMatch);
    ASSERT_TRUE(service.flushLog(now));
    const QStringList lines = written.taken();
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        EXPECT_TRUE(line.contains(walker)) << line.toStdString();
        EXPECT_FALSE(line.contains(phone)) << line.toStdString();
    }
    EXPECT_TRUE(kTooManyForIdText.contains(QLatin1String("boards")));
    EXPECT_TRUE(kTooManyForIdText.contains(QLatin1String("help desk")));
}

// A walker that never stops, at the pace worst for the service: a new wrong date every 50 ms from
// one address, the same from each of twenty addresses, and one address paced at the id's three
// dates a minute (inside its own ten look-ups). It walks the candidate's id for the whole run;
// the candidate's new phone, at another address, asks his right pair every five seconds from the
// moment the walk holds every date the id takes. He is answered within the bound (the next read
// where one address walks; the id's minute where twenty do), keeps his page to the end, is never
// refused, and the log names the walker, never his phone. What does keep him out is a line of
// addresses that each tried one date before he came and keep asking it: a minute for each three.
TEST_F(HallTest, NoWalkerKeepsACandidatesNewPhoneOut)
{
    struct Case {
        const char* name;
        const char* appNo;
        const char* testId;
        int addresses;
        qint64 everyMs; // each of the walker's addresses sends a wrong date this often
        bool patient;   // each address asks its one date again instead of a new one, keeping its place
        qint64 boundMs; // the phone is answered within this of its first ask
    };
    constexpr qint64 kPollMs = 5000;
    constexpr qint64 kReadMs = HallSnapshotReader::kPeriodMs;
    constexpr qint64 kStepMs = 50;
    constexpr qint64 kAskFromMs = 45'000; // every date of the id is held by then
    // Twelve addresses lined up before the phone, one date each: three are served a minute.
    constexpr int kLine = 12;
    const Case cases[] = {
        {"one address every 50 ms", "W1", "WALK01", 1, 50, false, kPollMs},
        {"twenty addresses every 50 ms", "W2", "WALK02", 20, 50, false, DateLimit::kWindowMs + kPollMs},
        {"one address paced inside every limit", "W3", "WALK03", 1, 20'000, false, kPollMs},
        {"twelve addresses lined up, one date each", "W4", "WALK04", kLine, kPollMs, true,
         kLine / 3 * DateLimit::kWindowMs + kPollMs - kAskFromMs},
    };
    for (const Case& c : cases)
        candidate({c.appNo, c.testId, 3, "2005-03-12"});
    read();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines written;
        HallServiceOptions options;
        options.log = written.sink();
        HallService service(*m_reader, options);
        qint64 now = 5'000'000'000 + 1'000'000 * qint64(&c - cases);
        service.setClock([&] { return now; });
        m_reader->setClock([&] { return now; });
        const qint64 start = now;
        const QString id = QLatin1String(c.testId);
        const QString phone = QStringLiteral("10.9.9.9");
        const auto walker = [&](int i) { return QStringLiteral("10.8.0.%1").arg(1 + i); };
        const QDate firstWrong(2003, 1, 1);
        int sent = 0;
        qint64 foundAt = 0;
        int asks = 0;
        // Past the bound, the phone keeps its page for a minute more while the walk goes on.
        const qint64 runMs = kAskFromMs + c.boundMs + DateLimit::kWindowMs;
        for (qint64 t = 0; t < runMs; t += kStepMs) {
            now = start + t;
            if (t % c.everyMs == 0) {
                for (int i = 0; i < c.addresses; ++i) {
                    QDate wrong = firstWrong.addDays(c.patient ? i : sent++);
                    if (wrong == QDate(2005, 3, 12))
                        wrong = firstWrong.addDays(sent++);
                    const auto kind = service.lookUp(walker(i), id, wrong.toString(QStringLiteral("dd/MM/yyyy"))).kind;
                    ASSERT_NE(kind, CandidateAnswer::Kind::Found);
                }
            }
            if (t % kReadMs == 0) {
                ASSERT_TRUE(m_reader->readOnce());
            }
            if (t >= kAskFromMs && (t - kAskFromMs) % kPollMs == 0) {
                ++asks;
                const CandidateAnswer answer = service.lookUp(phone, id, QStringLiteral("12/03/2005"));
                if (foundAt != 0) {
                    ASSERT_EQ(answer.kind, CandidateAnswer::Kind::Found) << t;
                } else if (answer.kind == CandidateAnswer::Kind::Found) {
                    foundAt = t;
                    EXPECT_EQ(answer.standing->rank, QStringLiteral("3"));
                } else {
                    ASSERT_EQ(answer.kind, CandidateAnswer::Kind::Pending) << t;
                    // The page without a script refreshes by its ticket however long the turn.
                    const auto refreshed = service.ticket(phone, answer.ticket);
                    ASSERT_TRUE(refreshed.has_value()) << t;
                    EXPECT_EQ(refreshed->birthDate, QStringLiteral("2005-03-12"));
                }
            }
        }
        ASSERT_NE(foundAt, 0) << asks << " asks";
        std::cout << c.name << ": the phone answered " << (foundAt - kAskFromMs) << " ms after its first ask\n";
        EXPECT_LE(foundAt - kAskFromMs, c.boundMs);
        ASSERT_TRUE(service.flushLog(now));
        const QStringList lines = written.taken();
        // Addresses that each ask one date are not told from candidates; a walk is.
        EXPECT_EQ(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) {
                      return line.contains(walker(0)) && line.contains(QLatin1String("walking"));
                  }),
                  !c.patient)
            << lines.join(u'\n').toStdString();
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(phone)) << line.toStdString();
        m_reader->setClock(&QDateTime::currentMSecsSinceEpoch);
    }
}

// Look-ups from 100,000 addresses, each with an id of its own (an IPv6 hall gives any phone that
// many): once their minute is over the service's next read hands what they took back to the
// system, with no look-up and no connection after them.
TEST_F(HallTest, TheLookUpsMemoryComesBackOnceTheirKeysHaveAged)
{
    read();
    const auto residentKb = [] {
        QFile statm(QStringLiteral("/proc/self/statm"));
        EXPECT_TRUE(statm.open(QIODevice::ReadOnly));
        const QList<QByteArray> fields = statm.readAll().split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
    };
    constexpr int kAddresses = 100'000;
    HallService service(*m_reader, HallServiceOptions{10, {}});
    qint64 now = 9'000'000'000;
    service.setClock([&] { return now; });
    m_reader->setClock([&] { return now; });
    ASSERT_TRUE(m_reader->readOnce());
    malloc_trim(0);
    const qint64 before = residentKb();
    for (int i = 0; i < kAddresses; ++i) {
        const QString address = QStringLiteral("2001:db8::%1:%2").arg(i >> 16, 0, 16).arg(i & 0xffff, 0, 16);
        service.lookUp(address, QStringLiteral("MEM%1").arg(i), QStringLiteral("12/03/2005"));
    }
    const qint64 flooded = residentKb();
    now += 2 * AttemptLimit::kWindowMs + 1;
    ASSERT_TRUE(m_reader->readOnce());
    ASSERT_TRUE(m_reader->readOnce());
    const qint64 after = residentKb();
    m_reader->setClock(&QDateTime::currentMSecsSinceEpoch);
    std::cout << "resident: " << before / 1024 << " MB, " << flooded / 1024 << " MB after the look-ups, "
              << after / 1024 << " MB once they aged\n";
    ASSERT_GT(flooded - before, 20 * 1024);
    // Back within a fifth of what the look-ups took.
    EXPECT_LT(after - before, (flooded - before) / 5);
}

// Phones behind one address (a hall's Wi-Fi without a proxy naming them) with one device among
// them sending a wrong pair every 50 ms for the whole run: the service cannot tell a new phone from
// the device, so a phone asking for the first time once the device spent the address's look-ups
// is refused, told where else its place is. A phone already following its candidate, or whose
// look-up was taken before the device spent them, is answered to the end; and the IT staff read
// once a minute that the address is at its limit, with the setting.
TEST_F(HallTest, OneDeviceBehindTheAddressSpendsItsLookUpsNotThePagesFollowed)
{
    for (int i = 1; i <= 4; ++i)
        candidate({qPrintable(QStringLiteral("N%1").arg(i)), qPrintable(QStringLiteral("NAT0%1").arg(i)), 10 + i, "2005-03-12"});
    read();
    constexpr int kAttempts = 10;
    constexpr qint64 kStepMs = 50;
    constexpr qint64 kPollMs = 5000;
    constexpr qint64 kRunMs = 130'000;
    constexpr qint64 kDeviceFromMs = 3000;
    LogLines written;
    HallServiceOptions options{kAttempts, {}};
    options.log = written.sink();
    HallService service(*m_reader, options);
    qint64 now = 7'000'000'000;
    service.setClock([&] { return now; });
    m_reader->setClock([&] { return now; });
    const qint64 start = now;
    const QString hall = QStringLiteral("10.7.0.1");
    struct Phone {
        const char* name;
        const char* testId;
        qint64 firstMs;
        CandidateAnswer::Kind answered; // from its first answer to the end
    };
    const Phone phones[] = {
        {"following before the device", "NAT01", 0, CandidateAnswer::Kind::Found},
        {"following before the device, another", "NAT02", 1000, CandidateAnswer::Kind::Found},
        {"taken just before the device", "NAT03", kDeviceFromMs, CandidateAnswer::Kind::Found},
        {"new once the device spent them", "NAT04", 10'000, CandidateAnswer::Kind::TooManyTries},
    };
    std::vector<std::optional<CandidateAnswer::Kind>> first(std::size(phones));
    int sent = 0;
    for (qint64 t = 0; t < kRunMs; t += kStepMs) {
        now = start + t;
        for (size_t p = 0; p < std::size(phones); ++p) {
            const Phone& phone = phones[p];
            if (t < phone.firstMs || (t - phone.firstMs) % kPollMs != 0)
                continue;
            SCOPED_TRACE(phone.name);
            const CandidateAnswer answer = service.lookUp(hall, QLatin1String(phone.testId), QStringLiteral("12/03/2005"));
            if (!first[p] && answer.kind != CandidateAnswer::Kind::Pending)
                first[p] = answer.kind;
            if (first[p]) {
                ASSERT_EQ(answer.kind, phone.answered) << t;
            }
        }
        if (t >= kDeviceFromMs)
            service.lookUp(hall, QStringLiteral("NATX%1").arg(sent++), QStringLiteral("01/01/2004"));
        if (t % HallSnapshotReader::kPeriodMs == 0) {
            ASSERT_TRUE(m_reader->readOnce());
        }
    }
    m_reader->setClock(&QDateTime::currentMSecsSinceEpoch);
    for (size_t p = 0; p < std::size(phones); ++p)
        EXPECT_TRUE(first[p].has_value()) << phones[p].name;
    EXPECT_TRUE(kTooManyText.contains(QLatin1String("boards")));
    EXPECT_TRUE(kTooManyText.contains(QLatin1String("help desk")));
    ASSERT_TRUE(service.flushLog(now));
    const QStringList lines = written.taken();
    const auto atLimit = std::count_if(lines.cbegin(), lines.cend(), [&](const QString& line) {
        return line.contains(hall) && line.contains(QLatin1String("hall/attempts, 10"));
    });
    // Once a minute over a run of two minutes and ten seconds.
    EXPECT_EQ(atLimit, 3) << lines.join(u'\n').toStdString();
}

// A KESTO Id. typed in small letters or with blanks around it finds its candidate.
TEST_F(HallTest, IdsAreMatchedWhateverTheirCase)
{
    candidate({"K1", "KCASE01", 3, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{});
    for (const char* typed : {"kcase01", " KCase01 ", "KCASE01"}) {
        SCOPED_TRACE(typed);
        const CandidateAnswer answer =
            lookUpRead(service, QStringLiteral("10.0.0.70"), QLatin1String(typed), QStringLiteral("12/03/2005"));
        ASSERT_EQ(answer.kind, CandidateAnswer::Kind::Found);
        EXPECT_EQ(answer.standing->rank, QStringLiteral("3"));
    }
}

// KESTO ids stand on the boards: every date of two years for a followed candidate's id, posted at
// once from one address and from fifty, shows his page to none of them, in the burst or after the
// reads that follow; his own phone keeps its page all along.
TEST_F(HallTest, EveryDateOfTwoYearsDoesNotRevealAFollowedCandidate)
{
    // The right date stands at the 381st place of the walk.
    const QDate first(2007, 1, 1);
    const QDate born = first.addDays(380);
    struct Case {
        const char* name;
        const char* appNo;
        const char* testId;
        int addresses;
    };
    const Case cases[] = {{"one address", "R1", "R001", 1}, {"fifty addresses", "R2", "R002", 50}};
    const QByteArray bornText = born.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    for (const Case& c : cases)
        candidate({c.appNo, c.testId, 3, bornText.constData()});
    read();
    HallService service(*m_reader, HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const QString typed = born.toString(QStringLiteral("dd/MM/yyyy"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QLatin1String(c.testId);
        // His phone follows him.
        EXPECT_EQ(postLookUp(service.port(), id, typed, "127.0.0.200"), 202);
        ASSERT_TRUE(m_reader->readOnce());
        ASSERT_EQ(postLookUp(service.port(), id, typed, "127.0.0.200"), 200);
        const auto from = [&](int i) { return QStringLiteral("127.0.1.%1").arg(1 + i % c.addresses).toStdString(); };
        const auto walk = [&](int pass) {
            int shown = 0;
            for (QDate d = first; d.year() < 2009; d = d.addDays(1)) {
                const int i = int(first.daysTo(d));
                const int status = postLookUp(service.port(), id, d.toString(QStringLiteral("dd/MM/yyyy")), from(i).c_str());
                if (status == 200)
                    ++shown;
                EXPECT_TRUE(status == 202 || status == 404 || status == 429) << pass << ' ' << i << ' ' << status;
            }
            return shown;
        };
        EXPECT_EQ(walk(0), 0);
        ASSERT_TRUE(m_reader->readOnce());
        ASSERT_TRUE(m_reader->readOnce());
        EXPECT_EQ(walk(1), 0);
        EXPECT_EQ(postLookUp(service.port(), id, typed, "127.0.0.200"), 200);
    }
}

// The window is a minute: a wrong pair just under a minute old still counts, one a minute old
// no longer does.
TEST(HallAttemptLimit, TheMinuteIsPinnedAtItsBoundary)
{
    struct Case {
        const char* name;
        qint64 laterMs;
        bool refused;
    };
    const Case cases[] = {
        {"just under a minute", AttemptLimit::kWindowMs - 1, true},
        {"a minute", AttemptLimit::kWindowMs, false},
        {"just over a minute", AttemptLimit::kWindowMs + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttemptLimit limit(2);
        limit.counted(QStringLiteral("a"), 1000);
        EXPECT_FALSE(limit.refused(QStringLiteral("a"), 1000));
        limit.counted(QStringLiteral("a"), 1000);
        EXPECT_TRUE(limit.refused(QStringLiteral("a"), 1000));
        EXPECT_FALSE(limit.refused(QStringLiteral("b"), 1000));
        EXPECT_EQ(limit.refused(QStringLiteral("a"), 1000 + c.laterMs), c.refused);
    }
}

// The limits forget a client or an id a minute after it was last counted, as it ages, so that
// what they hold follows the last minute's clients, not every client since the start.
TEST(HallAttemptLimit, KeysGoAsTheyAge)
{
    constexpr int kMany = 1000;
    AttemptLimit limit(3);
    DateLimit dates(3);
    for (int i = 0; i < kMany; ++i) {
        limit.counted(QStringLiteral("10.1.%1.%2").arg(i / 256).arg(i % 256), 1000 + i);
        dates.counted(QStringLiteral("ID%1").arg(i), QStringLiteral("10.1.0.1"), QStringLiteral("2005-03-12"), 1000 + i);
    }
    EXPECT_EQ(limit.clients(), kMany);
    EXPECT_EQ(dates.ids(), kMany);
    // A minute after the first half: they are gone, the second half still counts.
    const qint64 later = 1000 + kMany / 2 - 1 + AttemptLimit::kWindowMs;
    limit.counted(QStringLiteral("10.2.0.1"), later);
    dates.counted(QStringLiteral("NEW"), QStringLiteral("10.2.0.1"), QStringLiteral("2005-03-12"), later);
    EXPECT_EQ(limit.clients(), kMany - kMany / 2 + 1);
    EXPECT_EQ(dates.ids(), kMany - kMany / 2 + 1);
    EXPECT_FALSE(limit.refused(QStringLiteral("10.1.3.231"), later));
    // A minute later still, only the one counted then.
    limit.counted(QStringLiteral("10.2.0.2"), later + AttemptLimit::kWindowMs);
    EXPECT_EQ(limit.clients(), 1);
}

// The service's account reads every board and the candidate page, and cannot write.
TEST_F(HallTest, TheReadOnlyAccountReadsButCannotWrite)
{
    candidate({"E1", "N001", 3, "2005-03-12"});
    createHallAccount();
    Db hallDb;
    hallDb.open(hallAccount());
    HallSnapshotReader reader(hallDb, hallAccount());
    ASSERT_TRUE(reader.readOnce());
    EXPECT_EQ(reader.snapshot()->colleges.size(), 3u);
    HallService service(reader, HallServiceOptions{10, {}});
    EXPECT_EQ(lookUpRead(service, reader, QStringLiteral("10.0.0.5"), QStringLiteral("N001"), QStringLiteral("12/03/2005")).kind,
              CandidateAnswer::Kind::Found);
    const char* writes[] = {
        "update seatmatrix set fpendseats = 0",
        "update control set fallotno = 0",
        "insert into college(fcollcode, fcollname) values ('9999', 'X')",
        "delete from student",
        "update masuser set fpasswd = ''",
        "select * from masuser",
    };
    for (const char* sql : writes) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(hallDb.exec(QLatin1String(sql)), DbError);
    }
    EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) as n from student"))["n"], QStringLiteral("1"));
    EXPECT_TRUE(HallStore(hallDb).accountOverreach().isEmpty());
}

// An account that may do more than read the hall's tables is refused before the first page is
// read, whichever road the right comes by: a global right, the database's, a table's or a
// column's, a routine, another database, a role in force or one it may set (granted to a role it
// holds), PUBLIC, or a right to read the users' table or every table. Each right taken back, the
// documented grant alone is accepted again.
TEST_F(HallTest, AnAccountThatMayDoMoreThanReadIsRefused)
{
    createHallAccount();
    const QString name = database().settings().database;
    db().exec(QStringLiteral("drop procedure if exists hall_touch"));
    db().exec(QStringLiteral("create procedure hall_touch() sql security definer update control set fdelay = fdelay"));
    struct Case {
        const char* name;
        QStringList grant;  // for each host of the account (HOST), in DB
        QStringList revoke;
    };
    const std::vector<Case> cases = {
        {"update on a table", {"grant update on `DB`.seatmatrix to 'hall_reader'@'HOST'"},
         {"revoke update on `DB`.seatmatrix from 'hall_reader'@'HOST'"}},
        {"insert on the database", {"grant insert on `DB`.* to 'hall_reader'@'HOST'"},
         {"revoke insert on `DB`.* from 'hall_reader'@'HOST'"}},
        {"delete everywhere", {"grant delete on *.* to 'hall_reader'@'HOST'"},
         {"revoke delete on *.* from 'hall_reader'@'HOST'"}},
        {"update of one column", {"grant update (fname) on `DB`.student to 'hall_reader'@'HOST'"},
         {"revoke update (fname) on `DB`.student from 'hall_reader'@'HOST'"}},
        {"insert on the server's own database", {"grant insert on mysql.* to 'hall_reader'@'HOST'"},
         {"revoke insert on mysql.* from 'hall_reader'@'HOST'"}},
        {"a routine that writes", {"grant execute on procedure `DB`.hall_touch to 'hall_reader'@'HOST'"},
         {"revoke execute on procedure `DB`.hall_touch from 'hall_reader'@'HOST'"}},
        {"a default role that may write",
         {"create role if not exists hall_writer", "grant update on `DB`.control to hall_writer",
          "grant hall_writer to 'hall_reader'@'HOST'", "set default role hall_writer for 'hall_reader'@'HOST'"},
         {"drop role hall_writer"}},
        {"a role granted to a role it may set",
         {"create role if not exists hall_inner", "create role if not exists hall_outer",
          "grant insert on `DB`.college to hall_inner", "grant hall_inner to hall_outer",
          "grant hall_outer to 'hall_reader'@'HOST'"},
         {"drop role hall_outer", "drop role hall_inner"}},
        {"PUBLIC may write", {"grant update on `DB`.subject to public"}, {"revoke update on `DB`.subject from public"}},
        {"select on the users' table", {"grant select on `DB`.masuser to 'hall_reader'@'HOST'"},
         {"revoke select on `DB`.masuser from 'hall_reader'@'HOST'"}},
        {"select on the users' passwords", {"grant select (fpasswd) on `DB`.masuser to 'hall_reader'@'HOST'"},
         {"revoke select (fpasswd) on `DB`.masuser from 'hall_reader'@'HOST'"}},
        {"select on the whole database", {"grant select on `DB`.* to 'hall_reader'@'HOST'"},
         {"revoke select on `DB`.* from 'hall_reader'@'HOST'"}},
        {"select on the server's accounts", {"grant select on mysql.global_priv to 'hall_reader'@'HOST'"},
         {"revoke select on mysql.global_priv from 'hall_reader'@'HOST'"}},
    };
    const auto run = [&](const QStringList& statements) {
        for (const QString& statement : statements) {
            QString sql = QString(statement).replace(QLatin1String("`DB`"), QLatin1Char('`') + name + QLatin1Char('`'));
            if (!sql.contains(QLatin1String("HOST"))) {
                db().exec(sql);
                continue;
            }
            for (const char* host : {"localhost", "%"})
                db().exec(QString(sql).replace(QLatin1String("HOST"), QLatin1String(host)));
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.grant);
        Db hallDb;
        hallDb.open(hallAccount());
        HallSnapshotReader reader(hallDb, hallAccount());
        try {
            reader.readOnce();
            ADD_FAILURE() << "the account was taken";
        } catch (const AccountOverreach& refused) {
            EXPECT_FALSE(refused.rights.isEmpty());
        }
        EXPECT_FALSE(reader.snapshot()->ready);
        run(c.revoke);
        Db again;
        again.open(hallAccount());
        EXPECT_EQ(HallStore(again).accountOverreach(), QStringList());
        HallSnapshotReader accepted(again, hallAccount());
        EXPECT_TRUE(accepted.readOnce());
    }
}

// The database away: the snapshot keeps its last picture, marked, and the page says so.
TEST_F(HallTest, ALostDatabaseKeepsTheLastPictureMarkedReconnecting)
{
    Db readerDb;
    ConnectionSettings gone = database().settings();
    gone.port = 1; // nothing listens there
    gone.connectTimeoutSeconds = 1;
    readerDb.open(database().settings());
    HallSnapshotReader reader(readerDb, gone, HallSnapshotReader::Account::Unchecked);
    ASSERT_TRUE(reader.readOnce());
    EXPECT_FALSE(reader.snapshot()->stale);
    const QString before = boardBodyHtml(*boardEdition(6), *reader.snapshot(), 0);
    readerDb.close();
    EXPECT_FALSE(reader.readOnce());
    const auto stale = reader.snapshot();
    EXPECT_TRUE(stale->stale);
    EXPECT_EQ(stale->colleges.size(), 3u);
    const QString after = boardBodyHtml(*boardEdition(6), *stale, 0);
    EXPECT_TRUE(after.contains(QStringLiteral("class=\"stale\"")));
    EXPECT_FALSE(before.contains(QStringLiteral("class=\"stale\"")));
    // The seats shown stay those last read.
    EXPECT_TRUE(after.contains(QRegularExpression(QStringLiteral("<td( class=\"[^\"]*\")?>7</td>"))));
    EXPECT_TRUE(boardJson(*boardEdition(6), *stale, 0)[QStringLiteral("stale")].toBool());
}

// Over HTTP: the JSON and pages answer, an unknown board is 404, a POSTed pair is looked up.
TEST_F(HallTest, ThePagesAnswerOverHttp)
{
    candidate({"F1", "H001", 3, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{10, {}});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    QNetworkAccessManager net;
    const auto fetch = [&](const QString& path, const QByteArray& post = {}) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(service.port()).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        const test::HttpAnswer answer = test::httpAnswer(net, request, kDeadlineMs, post);
        EXPECT_TRUE(answer.finished) << path.toStdString();
        return std::make_pair(answer.status, answer.body);
    };
    for (const BoardEdition& board : boardEditions()) {
        SCOPED_TRACE(board.number);
        const auto [status, body] = fetch(QStringLiteral("/board/%1.json").arg(board.number));
        EXPECT_EQ(status, 200);
        const QJsonObject json = QJsonDocument::fromJson(body).object();
        EXPECT_EQ(json[QStringLiteral("caption")].toString(), board.caption);
        const auto [pageStatus, page] = fetch(QStringLiteral("/board/%1").arg(board.number));
        EXPECT_EQ(pageStatus, 200);
        EXPECT_TRUE(page.contains("<script src=\"/hall.js\""));
        EXPECT_FALSE(page.contains("src=\"http"));
    }
    const auto counters = fetch(QStringLiteral("/board/2.json?centre=ORLEV"));
    EXPECT_EQ(counters.first, 200);
    EXPECT_EQ(QJsonDocument::fromJson(counters.second).object()[QStringLiteral("grid")].toArray()[2].toArray()[2].toString(),
              QStringLiteral("3"));
    EXPECT_EQ(fetch(QStringLiteral("/board/2?centre=orlev")).first, 200);
    EXPECT_TRUE(fetch(QStringLiteral("/board/2?centre=ORLEV&part=body")).second.contains(">3</td>"));
    EXPECT_TRUE(fetch(QStringLiteral("/board/2")).second.contains("/board/2?centre=ORLEV"));
    EXPECT_EQ(fetch(QStringLiteral("/board/2.json?centre=Nowhere")).first, 404);
    EXPECT_EQ(fetch(QStringLiteral("/board/2?centre=Nowhere")).first, 404);
    EXPECT_EQ(fetch(QStringLiteral("/board/9.json")).first, 404);
    EXPECT_EQ(fetch(QStringLiteral("/board/9")).first, 404);
    // A first look-up waits for the next read: 202 and the pending state, the same for every pair.
    const auto waiting = fetch(QStringLiteral("/candidate.json"), "id=H001&dob=12%2F03%2F2005");
    EXPECT_EQ(waiting.first, 202);
    const QJsonObject pending = QJsonDocument::fromJson(waiting.second).object();
    EXPECT_EQ(pending[QStringLiteral("state")].toString(), QStringLiteral("pending"));
    EXPECT_FALSE(pending.contains(QStringLiteral("rank")));
    const auto waitingWrong = fetch(QStringLiteral("/candidate?part=body"), "id=H001&dob=13%2F03%2F2005");
    EXPECT_EQ(waitingWrong.first, 202);
    EXPECT_TRUE(QString::fromUtf8(waitingWrong.second).contains(kPendingText));
    // The page without a script refreshes itself by a ticket that names neither id nor date.
    const auto page = fetch(QStringLiteral("/candidate"), "id=H001&dob=12%2F03%2F2005");
    EXPECT_EQ(page.first, 202);
    const QString pageText = QString::fromUtf8(page.second);
    const qsizetype at = pageText.indexOf(QStringLiteral("url=/candidate?ticket="));
    ASSERT_GE(at, 0) << pageText.toStdString();
    EXPECT_LT(at, pageText.indexOf(QStringLiteral("</noscript>")));
    const QString refresh = pageText.mid(at + 4, pageText.indexOf(u'"', at) - at - 4);
    EXPECT_FALSE(refresh.contains(QStringLiteral("H001")));
    EXPECT_FALSE(refresh.contains(QStringLiteral("2005")));
    ASSERT_TRUE(m_reader->readOnce());
    const auto found = fetch(QStringLiteral("/candidate.json"), "id=H001&dob=12%2F03%2F2005");
    EXPECT_EQ(found.first, 200);
    EXPECT_EQ(QJsonDocument::fromJson(found.second).object()[QStringLiteral("state")].toString(), QStringLiteral("found"));
    EXPECT_EQ(QJsonDocument::fromJson(found.second).object()[QStringLiteral("rank")].toString(), QStringLiteral("3"));
    const auto refreshed = fetch(refresh);
    EXPECT_EQ(refreshed.first, 200);
    EXPECT_TRUE(QString::fromUtf8(refreshed.second).contains(QStringLiteral("Rank : 3")));
    // The refreshed page shows the answer, never the date of birth it was asked with.
    EXPECT_FALSE(refreshed.second.contains("12/03/2005"));
    EXPECT_FALSE(refreshed.second.contains("2005-03-12"));
    EXPECT_FALSE(refreshed.second.contains("value=\"H001\""));
    // A ticket that is not the service's shows the empty form.
    const auto forged = fetch(QStringLiteral("/candidate?ticket=00112233445566778899aabbccddeeff"));
    EXPECT_EQ(forged.first, 200);
    EXPECT_FALSE(QString::fromUtf8(forged.second).contains(QStringLiteral("H001")));
    const auto wrong = fetch(QStringLiteral("/candidate?part=body"), "id=H001&dob=13%2F03%2F2005");
    EXPECT_EQ(wrong.first, 404);
    EXPECT_TRUE(QString::fromUtf8(wrong.second).contains(kNoMatchText));
    EXPECT_GE(service.requests(), 16);
}

// The pages hold no script or style of their own: the policy allows only the service's own
// script file and style sheet, and each page's script still finds what it polls.
TEST_F(HallTest, ThePagesRunOnlyTheServicesOwnFiles)
{
    candidate({"F1", "H001", 3, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const auto get = [&](const char* path) {
        return rawRequest(service.port(), std::string("GET ") + path + " HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n\r\n");
    };
    const char* const pages[] = {"/", "/board/5", "/board/8", "/board/1", "/board/2", "/board/2?centre=ORLEV", "/candidate"};
    for (const char* path : pages) {
        SCOPED_TRACE(path);
        const RawAnswer page = get(path);
        EXPECT_EQ(page.status, 200);
        EXPECT_FALSE(page.policy.contains(QStringLiteral("unsafe"))) << page.policy.toStdString();
        EXPECT_TRUE(page.policy.contains(QStringLiteral("script-src 'self'"))) << page.policy.toStdString();
        EXPECT_TRUE(page.policy.contains(QStringLiteral("style-src 'self'"))) << page.policy.toStdString();
        EXPECT_EQ(page.body.find("style="), std::string::npos);
        EXPECT_EQ(page.body.find("<style"), std::string::npos);
        EXPECT_EQ(page.body.find("<script>"), std::string::npos);
        EXPECT_NE(page.body.find("href=\"/hall.css\""), std::string::npos);
    }
    const RawAnswer script = get("/hall.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_TRUE(script.type.startsWith(QStringLiteral("text/javascript")));
    EXPECT_NE(script.body.find("document.currentScript"), std::string::npos);
    const RawAnswer sheet = get("/hall.css");
    EXPECT_EQ(sheet.status, 200);
    EXPECT_TRUE(sheet.type.startsWith(QStringLiteral("text/css")));
    // Every colour a page paints with is a class of the sheet.
    const std::string board = get("/board/5?part=body").body + get("/board/1?part=body").body
                              + get("/board/2?centre=ORLEV&part=body").body;
    const QRegularExpression colour(QStringLiteral("\\bk[0-9a-f]{6}\\b"));
    for (auto it = colour.globalMatch(QString::fromStdString(board)); it.hasNext();) {
        const QString used = it.next().captured();
        EXPECT_NE(sheet.body.find("." + used.toStdString() + "{"), std::string::npos) << used.toStdString();
    }
}

// Every screen turns its pages by the clock: each page for the delay, each notice for twice it,
// pinned at the boundaries of each slot.
TEST(HallShownPage, PagesAndNoticesTurnByTheClock)
{
    HallSnapshot snapshot;
    snapshot.settings.delay = 3;
    const BoardEdition* board = boardEdition(5); // one notice
    ASSERT_NE(board, nullptr);
    struct Case {
        qint64 at;
        bool notice;
        int index;
    };
    const Case cases[] = {{0, false, 0}, {2, false, 0}, {3, false, 1}, {5, false, 1}, {6, true, 0},
                          {11, true, 0}, {12, false, 0}, {15, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const HallShown shown = hallShown(*board, snapshot, 2, c.at);
        EXPECT_EQ(shown.notice, c.notice);
        EXPECT_EQ(shown.index, c.index);
    }
    // A delay of 0 shows each page 5 s, as the desktop board does; notices then stand 2 s.
    snapshot.settings.delay = 0;
    EXPECT_EQ(hallShown(*board, snapshot, 2, 4).index, 0);
    EXPECT_EQ(hallShown(*board, snapshot, 2, 5).index, 1);
    EXPECT_TRUE(hallShown(*board, snapshot, 2, 10).notice);
    EXPECT_FALSE(hallShown(*board, snapshot, 2, 12).notice);
}

// What the server takes and refuses beyond the routes: HEAD as GET without the body, other
// methods 405 with the methods the address takes, and board numbers only as they are spelt.
TEST_F(HallTest, MethodsAndBoardNumbersAreAnsweredStrictly)
{
    read();
    HallService service(*m_reader, HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const auto request = [&](const char* method, const char* path, const std::string& extra = {}) {
        return rawRequest(service.port(),
                          std::string(method) + " " + path + " HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n" + extra + "\r\n",
                          std::strcmp(method, "HEAD") == 0);
    };
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* allow;
    };
    const Case cases[] = {
        {"GET", "/board/5", 200, ""},
        {"GET", "/board/0.json", 200, ""},
        {"GET", "/board/8", 200, ""},
        {"GET", "/board/4294967301", 404, ""},
        {"GET", "/board/4294967301.json", 404, ""},
        {"GET", "/board/05", 404, ""},
        {"GET", "/board/+5", 404, ""},
        {"GET", "/board/-1", 404, ""},
        {"GET", "/board/5x", 404, ""},
        {"GET", "/board/", 404, ""},
        {"GET", "/board/9", 404, ""},
        {"GET", "/board/3", 404, ""},
        {"GET", "/nowhere", 404, ""},
        {"PUT", "/board/5", 405, "GET, HEAD"},
        {"POST", "/board/5.json", 405, "GET, HEAD"},
        {"DELETE", "/", 405, "GET, HEAD"},
        {"PUT", "/candidate", 405, "GET, HEAD, POST"},
        {"GET", "/candidate.json", 405, "POST"},
        {"OPTIONS", "/candidate.json", 405, "POST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const RawAnswer answer = request(c.method, c.path);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.allow, QLatin1String(c.allow));
    }
    // HEAD: the head GET would send, its length too, and no body.
    for (const char* path : {"/", "/board/5", "/board/6.json", "/candidate"}) {
        SCOPED_TRACE(path);
        const RawAnswer got = request("GET", path);
        const RawAnswer head = request("HEAD", path);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(got.status, 200);
        EXPECT_FALSE(got.body.empty());
        EXPECT_EQ(head.length, QString::number(got.body.size()));
        EXPECT_TRUE(head.body.empty()) << head.body.size();
    }
}

// A body longer than the longest form is refused before it is read, on every address whether
// it has a route or not: announced, it is answered 413 without a byte of it sent; in chunks, the
// link ends at the limit. A body of the limit itself is read and answered.
TEST_F(HallTest, ABodyOverTheLimitIsRefusedBeforeItIsRead)
{
    read();
    HallService service(*m_reader, HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const auto head = [](const char* method, const char* path, const std::string& length) {
        return std::string(method) + " " + path + " HTTP/1.1\r\nHost: hall\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + length + "\r\n\r\n";
    };
    for (const char* path : {"/candidate", "/candidate.json", "/board/5", "/", "/nowhere"}) {
        for (const char* method : {"POST", "GET", "PUT"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            // Ten megabytes announced, none sent: the answer comes all the same, and the link ends
            // rather than wait for the body.
            RawLink link(service.port());
            ASSERT_TRUE(link.send(head(method, path, "10485760")));
            EXPECT_TRUE(link.read(kDeadlineMs));
            EXPECT_EQ(link.status(), 413);
            EXPECT_TRUE(link.closedWithin(kDeadlineMs));
            EXPECT_EQ(rawRequest(service.port(), head(method, path, std::to_string(HallService::kLongestBody + 1))).status,
                      413);
        }
    }
    // At the limit: read, and answered as a look-up.
    std::string form = "id=ZZ01&dob=12%2F03%2F2005&pad=";
    form.append(size_t(HallService::kLongestBody) - form.size(), 'x');
    const RawAnswer taken =
        rawRequest(service.port(), head("POST", "/candidate.json", std::to_string(form.size())) + form);
    EXPECT_EQ(taken.status, 202);
    // In chunks: the link is closed once the body passes the limit, without an answer.
    RawLink chunked(service.port());
    ASSERT_TRUE(chunked.send("POST /candidate.json HTTP/1.1\r\nHost: hall\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk(1024, 'x');
    bool sent = true;
    for (int i = 0; i < 8 && sent; ++i)
        sent = chunked.send("400\r\n" + chunk + "\r\n");
    EXPECT_TRUE(chunked.closedWithin(kDeadlineMs));
    EXPECT_NE(chunked.status(), 200);
    EXPECT_NE(chunked.status(), 202);
}

// A connection is dropped when a request's head is not complete in time, whether it trickles
// in or nothing comes, also on a link kept open after an answer; a silent link is closed after
// the idle time-out; a phone that asks again within the time keeps its link.
TEST_F(HallTest, SlowAndIdleConnectionsAreClosed)
{
    read();
    struct Case {
        const char* name;
        int headerSeconds;
        int idleSeconds;
        std::function<void(RawLink&)> start; // what the link sends first
        bool trickle;                          // a header line every 300 ms after that
    };
    const std::string request = "GET /board/5.json HTTP/1.1\r\nHost: hall\r\n\r\n";
    const std::vector<Case> cases = {
        {"a trickled head", 1, 60, [](RawLink& l) { l.send("GET /board/5 HTTP/1.1\r\n"); }, true},
        {"nothing sent", 1, 60, [](RawLink&) {}, false},
        {"silent after an answer", 1, 60,
         [&](RawLink& l) {
             l.send(request);
             EXPECT_TRUE(l.read(kDeadlineMs));
             EXPECT_EQ(l.status(), 200);
         },
         false},
        {"idle past the time-out", 60, 1, [&](RawLink& l) { l.send("GET /board/5 HTTP/1.1\r\n"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HallServiceOptions options;
        options.headerSeconds = c.headerSeconds;
        options.idleSeconds = c.idleSeconds;
        HallService service(*m_reader, options);
        ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
        RawLink link(service.port());
        ASSERT_TRUE(link.connected());
        c.start(link);
        const auto started = SteadyClock::now();
        bool closed = false;
        // Still open at half the time allowed; closed within it and a margin.
        while (!closed && msSince(started) < 500) {
            closed = !link.read(100);
            if (c.trickle)
                link.send("X-Slow: 1\r\n");
        }
        EXPECT_FALSE(closed);
        while (!closed && msSince(started) < 6000) {
            closed = !link.read(300);
            if (c.trickle && !closed)
                link.send("X-Slow: 1\r\n");
        }
        EXPECT_TRUE(closed);
    }
    // A phone asking every half second on one link keeps it past the head's deadline.
    HallServiceOptions options;
    options.headerSeconds = 1;
    HallService service(*m_reader, options);
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    RawLink phone(service.port());
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        phone.clear();
        ASSERT_TRUE(phone.send(request));
        ASSERT_TRUE(phone.read(kDeadlineMs));
        EXPECT_EQ(phone.status(), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// One client cannot take the hall: an address holds at most hall/per-address connections, and at
// its share or at the bound of open connections a newcomer takes the place of the one that has
// waited longest for a request (its head or its body still to come). Another phone's request is
// answered at once meanwhile, though the requests would be waited for a minute.
TEST_F(HallTest, OneClientCannotStarveTheHall)
{
    read();
    const std::string request = "GET /board/5.json HTTP/1.1\r\nHost: hall\r\n\r\n";
    const std::string halfHead = "GET /board/5.json HTTP/1.1\r\nHost: hall\r\n";
    const std::string halfBody = "POST /candidate.json HTTP/1.1\r\nHost: hall\r\nContent-Type: "
                                 "application/x-www-form-urlencoded\r\nContent-Length: 26\r\n\r\nid=ZZ01&";
    struct Case {
        const char* name;
        int connections;
        int perAddress;
        int flood;      // half-sent requests 127.0.0.1 opens, and opens again when dropped
        const std::string* half; // what each of them sends
        int mostKept;   // of them open at the end at most
        std::optional<bool> firstKept; // the first of them still open
    };
    const Case cases[] = {
        {"over the address's share", 16, 4, 12, &halfHead, 4, false},
        {"bodies over the address's share", 16, 4, 12, &halfBody, 4, false},
        {"at the bound of open connections", 6, 100, 9, &halfHead, 5, std::nullopt},
        {"bodies at the bound of open connections", 6, 100, 9, &halfBody, 5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HallServiceOptions options;
        options.threads = 1;
        options.connections = c.connections;
        options.perAddress = c.perAddress;
        options.headerSeconds = 60;
        HallService service(*m_reader, options);
        ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
        std::vector<std::unique_ptr<RawLink>> flood;
        for (int i = 0; i < c.flood; ++i) {
            flood.push_back(std::make_unique<RawLink>(service.port(), "127.0.0.1"));
            ASSERT_TRUE(flood.back()->send(*c.half));
        }
        // Each one dropped is opened again, as the flooding client does; those over the share
        // are closed at once, not left waiting.
        for (int round = 0; round < 2; ++round) {
            for (auto& link : flood) {
                if (link->closedWithin(50)) {
                    link = std::make_unique<RawLink>(service.port(), "127.0.0.1");
                    link->send(*c.half);
                }
            }
        }
        const auto asked = SteadyClock::now();
        RawLink phone(service.port(), "127.0.0.2");
        ASSERT_TRUE(phone.connected());
        ASSERT_TRUE(phone.send(request));
        EXPECT_TRUE(phone.read(1000));
        EXPECT_EQ(phone.status(), 200);
        EXPECT_LT(msSince(asked), 1000);
        int kept = 0;
        for (auto& link : flood)
            kept += link->closedWithin(100) ? 0 : 1;
        EXPECT_LE(kept, c.mostKept);
        EXPECT_GE(kept, 1);
        if (c.firstKept) {
            EXPECT_EQ(!flood.front()->closedWithin(50), *c.firstKept);
        }
    }
}

// Links from `from` each in the middle of an answer it does not take: many requests sent at once
// for the script, on a link that takes answers slowly and reads none.
std::vector<std::unique_ptr<RawLink>> busyLinks(quint16 port, const char* from, int count)
{
    std::vector<std::unique_ptr<RawLink>> busy;
    std::string requests;
    for (int i = 0; i < 5000; ++i)
        requests += "GET /hall.js HTTP/1.1\r\nHost: hall\r\n\r\n";
    for (int i = 0; i < count; ++i) {
        busy.push_back(std::make_unique<RawLink>(port, from, 2048));
        EXPECT_TRUE(busy.back()->send(requests));
    }
    return busy;
}

// At an address's share, or at the bound, a connection in the middle of its answer keeps its
// place; a newcomer then finds none to take and is answered 503 with a short page (JSON for a
// board's JSON or a page's script) saying the service is full, and its connection closed, rather
// than left unanswered or reset. The IT staff read it once for the address, with the setting.
TEST_F(HallTest, ANewcomerTakesNoPlaceFromAnAnswerUnderWay)
{
    read();
    constexpr int kMost = 4;
    struct Case {
        const char* name;
        int connections;
        int perAddress;
        const char* request;
        const char* type;
        const char* text;
        const char* logged; // the setting the line names
    };
    const Case cases[] = {
        {"at the address's share, a page", 1000, kMost, "GET /board/5 HTTP/1.1\r\nHost: hall\r\n\r\n", "text/html",
         "full for this network", "hall/per-address"},
        {"at the address's share, JSON", 1000, kMost, "GET /board/5.json HTTP/1.1\r\nHost: hall\r\n\r\n",
         "application/json", "full for this network", "hall/per-address"},
        {"at the bound", kMost, 1000, "GET /board/5 HTTP/1.1\r\nHost: hall\r\n\r\n", "text/html", "service is full",
         "hall/connections"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines written;
        HallServiceOptions options;
        options.threads = 1;
        options.connections = c.connections;
        options.perAddress = c.perAddress;
        options.log = written.sink();
        HallService service(*m_reader, options);
        ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
        const auto busy = busyLinks(service.port(), "127.0.0.5", kMost);
        // The answers stall once the links' buffers are full; nothing is read from them.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_TRUE(busy.back()->open());
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            RawLink over(service.port(), "127.0.0.5");
            ASSERT_TRUE(over.send(c.request));
            EXPECT_TRUE(over.read(kDeadlineMs));
            EXPECT_EQ(over.status(), 503);
            EXPECT_TRUE(over.header("Content-Type").startsWith(QLatin1String(c.type)));
            EXPECT_NE(over.body().find(c.text), std::string::npos) << over.body();
            EXPECT_EQ(over.header("Retry-After"), QStringLiteral("5"));
            EXPECT_TRUE(over.closedWithin(kDeadlineMs));
        }
        // The busy ones kept their places.
        for (const auto& link : busy)
            EXPECT_TRUE(link->open());
        ASSERT_TRUE(service.flushLog());
        const QStringList lines = written.taken();
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.front().contains(QLatin1String(c.logged))) << lines.front().toStdString();
    }
}

// Phones behind one address (a hall's Wi-Fi behind one NAT address) with a laptop among them
// holding half-sent heads at their share: a newcomer from the same address takes the place of the
// laptop's connection that waited longest and is answered at once; the IT staff read once that
// the address holds its share, with its counts and the setting to raise.
TEST_F(HallTest, APhoneBesideAFloodFromItsOwnAddressIsAnswered)
{
    read();
    constexpr int kShare = 6;
    LogLines written;
    HallServiceOptions options;
    // One thread takes the connections in the order they come.
    options.threads = 1;
    options.perAddress = kShare;
    options.headerSeconds = 60;
    options.log = written.sink();
    HallService service(*m_reader, options);
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<RawLink>> laptop;
    for (int i = 0; i < kShare; ++i) {
        laptop.push_back(std::make_unique<RawLink>(service.port(), "127.0.0.6"));
        ASSERT_TRUE(laptop.back()->send("GET /board/5.json HTTP/1.1\r\nHost: hall\r\n"));
    }
    ASSERT_FALSE(laptop.back()->closedWithin(300));
    // The phones keep their links open, as a browser does.
    std::vector<std::unique_ptr<RawLink>> phones;
    for (int phone = 0; phone < 3; ++phone) {
        SCOPED_TRACE(phone);
        const auto asked = SteadyClock::now();
        phones.push_back(std::make_unique<RawLink>(service.port(), "127.0.0.6"));
        RawLink& link = *phones.back();
        ASSERT_TRUE(link.send("GET /board/5.json HTTP/1.1\r\nHost: hall\r\n\r\n"));
        EXPECT_TRUE(link.read(1000));
        EXPECT_EQ(link.status(), 200);
        EXPECT_LT(msSince(asked), 1000);
        // The laptop's connection that waited longest made room.
        EXPECT_TRUE(laptop[size_t(phone)]->closedWithin(kDeadlineMs));
    }
    ASSERT_TRUE(service.flushLog());
    const QStringList lines = written.taken();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.front().contains(QLatin1String("127.0.0.6"))) << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(QLatin1String("6 open"))) << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(QLatin1String("hall/per-address"))) << lines.front().toStdString();
}

// A laptop holds its address's share, or every connection of the bound, with connections that
// each send 2,000 requests at once (more answers than the system's buffers hold on their way)
// and then take their answers 4 KB at a time every 2 s through a small receive buffer, opening
// again each one the service closes, for the whole test. Its answers not taken in time count as
// waiting, so a phone asking every 2 s (on its connection, or on a new one when that was closed,
// as a browser asks again) is answered each time within 2 s.
TEST_F(HallTest, SlowReadersCannotShutAnAddressOut)
{
    read();
    constexpr int kHeld = 8;
    constexpr int kAsks = 4;
    constexpr qint64 kAnsweredWithinMs = 2000;
    struct Case {
        const char* name;
        int connections;
        int perAddress;
        const char* phone; // the phone's address
    };
    const Case cases[] = {
        {"at the address's share", 1000, kHeld, "127.0.0.7"},
        {"at the bound of open connections", kHeld, 1000, "127.0.0.8"},
    };
    std::string pipelined;
    for (int i = 0; i < 2000; ++i)
        pipelined += "GET /board/5 HTTP/1.1\r\nHost: hall\r\n\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HallServiceOptions options;
        options.connections = c.connections;
        options.perAddress = c.perAddress;
        HallService service(*m_reader, options);
        ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
        std::atomic<bool> stop = false;
        std::atomic<int> held = 0;   // the laptop's links open at its last turn
        std::atomic<qint64> taken = 0; // answer bytes it took
        std::thread laptop([&] {
            std::vector<std::unique_ptr<RawLink>> links(kHeld);
            while (!stop) {
                int open = 0;
                for (auto& link : links) {
                    const size_t before = link ? link->received().size() : 0;
                    const bool kept = link && link->takeSome(4096);
                    if (link)
                        taken += qint64(link->received().size() - before);
                    if (kept) {
                        ++open;
                        continue;
                    }
                    link = std::make_unique<RawLink>(service.port(), "127.0.0.7", 1024);
                    link->send(pipelined);
                }
                held = open;
                for (int slice = 0; slice < 20 && !stop; ++slice)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // Its answers stall once its links' buffers are full.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        std::unique_ptr<RawLink> phone;
        for (int ask = 0; ask < kAsks; ++ask) {
            SCOPED_TRACE(ask);
            const auto asked = SteadyClock::now();
            bool answered = false;
            for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
                if (!phone || !phone->open())
                    phone = std::make_unique<RawLink>(service.port(), c.phone);
                phone->clear();
                if (!phone->send("GET /board/5.json HTTP/1.1\r\nHost: hall\r\n\r\n"))
                    continue;
                while (!phone->answered() && msSince(asked) < kAnsweredWithinMs && phone->read(100)) {
                }
                answered = phone->answered();
                if (!answered)
                    phone.reset();
            }
            EXPECT_TRUE(answered);
            EXPECT_EQ(phone ? phone->status() : 0, 200);
            EXPECT_LT(msSince(asked), kAnsweredWithinMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        }
        // The laptop held its place all along: its links open but the one a phone took, and
        // their answers taken a little at a time.
        EXPECT_GE(held.load(), kHeld - 2);
        stop = true;
        laptop.join();
        EXPECT_GT(taken.load(), 0);
    }
}

// A client that sends many requests at once and takes an answer late is answered one more and
// then closed: the requests it sent past that are never answered. A client that takes its
// answers in time keeps its connection for all it sends.
TEST_F(HallTest, AClientTakingAnAnswerLateHasItsPipelinedRequestsCut)
{
    read();
    HallService service(*m_reader, HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    // More answers than the system's buffers hold between the service and a client not reading.
    constexpr int kSent = 4000;
    std::string pipelined;
    for (int i = 0; i < kSent; ++i)
        pipelined += "GET /hall.js HTTP/1.1\r\nHost: hall\r\n\r\n";
    struct Case {
        const char* name;
        int pauseMs; // the client takes nothing for this long first
        bool cut;
    };
    const Case cases[] = {
        {"taken in time", 0, false},
        {"taken late", int(std::chrono::milliseconds(HallConnections::kAnswerTakenWithin).count()) + 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawLink link(service.port(), nullptr, 2048);
        ASSERT_TRUE(link.send(pipelined));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        int answers = 0;
        bool closed = false;
        const auto started = SteadyClock::now();
        while (answers < kSent && !closed && msSince(started) < kDeadlineMs) {
            closed = !link.takeSome(65536);
            answers = 0;
            for (size_t at = link.received().find("HTTP/1.1 200"); at != std::string::npos;
                 at = link.received().find("HTTP/1.1 200", at + 1))
                ++answers;
            if (!closed)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(closed, c.cut);
        // (The answer that says it closes may be lost to the reset of a connection closed with
        // requests still unread.)
        if (c.cut) {
            EXPECT_LT(answers, kSent);
        } else {
            EXPECT_EQ(answers, kSent);
        }
    }
}

// A line for the IT staff is written at most once a minute for each key, pinned at the minute.
TEST(HallLogLines, OnceAMinuteForEachKey)
{
    QStringList lines;
    HallLog log([&](const QString& line) { lines << line; });
    const auto write = [&](const char* key, qint64 at) { log.once(QLatin1String(key), at, [&] { return QLatin1String(key); }); };
    write("a", 1000);
    write("a", 1000 + HallLog::kWindowMs - 1);
    write("b", 1000 + HallLog::kWindowMs - 1);
    ASSERT_TRUE(log.flush());
    EXPECT_EQ(lines, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    write("a", 1000 + HallLog::kWindowMs);
    ASSERT_TRUE(log.flush());
    EXPECT_EQ(lines.size(), 3);
}

// The log is written by a thread of its own: a standard error that blocks (a full pipe nobody
// reads) stalls no caller, which may ask for a line under its own lock.
TEST(HallLogLines, ABlockedSinkStallsNoCaller)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> written = 0;
    {
        HallLog log([&](const QString&) {
            released.wait();
            ++written;
        });
        auto asked = std::async(std::launch::async, [&] {
            for (int i = 0; i < 3; ++i)
                log.once(QStringLiteral("key %1").arg(i), 1000, [] { return QStringLiteral("line"); });
        });
        const bool returned = asked.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        release.set_value();
        EXPECT_TRUE(returned);
        EXPECT_TRUE(log.flush());
    }
    EXPECT_EQ(written, 3);
}

// Past the lines a minute takes, the log counts the keys and writes their number once the minute
// is over; a key that comes again within the minute is counted once.
TEST(HallLogLines, TheKeysPastAMinutesLinesAreCounted)
{
    constexpr int kKeys = 100;
    LogLines written;
    HallLog log(written.sink());
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < kKeys; ++i)
            log.once(QStringLiteral("10.1.0.%1").arg(i), 1000 + pass, [i] { return QStringLiteral("10.1.0.%1").arg(i); });
    ASSERT_TRUE(log.flush(1001));
    {
        const QStringList lines = written.taken();
        EXPECT_EQ(lines.size(), HallLog::kLinesPerMinute);
    }
    ASSERT_TRUE(log.flush(1000 + HallLog::kWindowMs));
    const QStringList lines = written.taken();
    ASSERT_EQ(lines.size(), HallLog::kLinesPerMinute + 1);
    EXPECT_TRUE(lines.back().startsWith(QStringLiteral("and %1 more addresses").arg(kKeys - HallLog::kLinesPerMinute)))
        << lines.back().toStdString();
}

// At their cap the limits forget no key still within its minute: 100,000 made-up addresses or
// ids in a minute neither free the address being limited nor reset the id being walked; the
// newcomer is refused, or waits, until a key has aged.
TEST(HallAttemptLimit, ALiveKeyIsNeverForgottenAtTheCap)
{
    AttemptLimit limit(1);
    DateLimit dates(3);
    const QString walked = QStringLiteral("WALKED");
    limit.counted(QStringLiteral("walker"), 1000);
    for (const char* from : {"w1", "w2", "w3"})
        dates.counted(walked, QLatin1String(from), QStringLiteral("2004-01-0%1").arg(from[1]), 1000);
    for (int i = 1; i < AttemptLimit::kMostAddresses; ++i)
        limit.counted(QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255), 1001);
    for (int i = 1; i < DateLimit::kMostIds; ++i)
        dates.counted(QStringLiteral("MADE%1").arg(i), QStringLiteral("x"), QStringLiteral("2004-01-01"), 1001);
    const qint64 justInside = 1000 + AttemptLimit::kWindowMs - 1;
    EXPECT_TRUE(limit.refused(QStringLiteral("walker"), justInside));
    EXPECT_TRUE(limit.refused(QStringLiteral("newcomer"), justInside));
    EXPECT_EQ(dates.ask(walked, QStringLiteral("phone"), QStringLiteral("2005-03-12"), justInside).turn,
              DateLimit::Ask::Turn::Waits);
    EXPECT_EQ(dates.ask(QStringLiteral("NEWID"), QStringLiteral("phone"), QStringLiteral("2005-03-12"), justInside).turn,
              DateLimit::Ask::Turn::Full);
    // A minute on, the walker's key has aged and makes room.
    const qint64 aged = 1000 + AttemptLimit::kWindowMs;
    EXPECT_FALSE(limit.refused(QStringLiteral("walker"), aged));
    EXPECT_FALSE(limit.refused(QStringLiteral("newcomer"), aged));
}

// Once a flood's keys have aged the table hands its room back, whether or not anyone asks again.
TEST(HallAttemptLimit, MemoryComesBackOnceTheKeysHaveAged)
{
    constexpr int kMany = 100'000;
    AgingKeys<qint64> keys(AttemptLimit::kWindowMs, 2 * kMany);
    for (int i = 0; i < kMany; ++i)
        ASSERT_NE(keys.use(QStringLiteral("2001:db8::%1").arg(i, 0, 16), 1000), nullptr);
    EXPECT_GE(keys.capacity(), kMany);
    keys.age(1000 + AttemptLimit::kWindowMs - 1);
    EXPECT_EQ(keys.size(), kMany);
    keys.age(1000 + AttemptLimit::kWindowMs);
    EXPECT_EQ(keys.size(), 0);
    EXPECT_LT(keys.capacity(), AgingKeys<qint64>::kSqueezeFrom);
}

// Memory goes back to the system once the connections that held it have gone and stopped going:
// a trim stops every thread that allocates while it runs, so not while a flood still comes and
// goes (which reuses what it gave up), and at once when it calms.
TEST(HallConnectionMemory, GivenBackOnceTheClosingCalms)
{
    using namespace std::chrono_literals;
    constexpr int gone = HallConnections::kTrimAfterGone;
    constexpr int calm = HallConnections::kCalmClosesPerSweep;
    constexpr auto every = HallConnections::kTrimEvery;
    struct Case {
        const char* name;
        int closedSinceTrim;
        int closedSinceSweep;
        std::chrono::steady_clock::duration sinceTrimmed;
        bool trims;
    };
    const Case cases[] = {
        {"many gone, the closing calmed", gone, calm - 1, every, true},
        {"many gone, still closing", gone, calm, every, false},
        {"a flood under way for a minute", 60 * gone, 4 * gone, 60s, false},
        {"a flood just over", 60 * gone, 0, 60s, true},
        {"too few gone", gone - 1, 0, every, false},
        {"too soon after the last", gone, 0, every - 1ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HallConnections::trimDue(c.closedSinceTrim, c.closedSinceSweep, c.sinceTrimmed), c.trims);
    }
}

// On the hall's own network each IPv6 address is one phone; grouped by a shorter prefix where the
// service faces wider networks: the connection share counts two addresses of one /64 apart by
// default and together with the setting.
TEST(HallConnectionShare, IPv6AddressesCountAloneUnlessGrouped)
{
    struct Case {
        const char* name;
        int prefix;
        HallConnections::Opened second;
    };
    const Case cases[] = {
        {"each address alone", kEachIPv6Alone, HallConnections::Opened::Admitted},
        {"grouped by /64", 64, HallConnections::Opened::MadeRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HallLog log([](const QString&) {});
        HallConnections connections(ConnectionBounds{100, 1, 10, c.prefix}, QHostAddress(), log);
        auto* first = reinterpret_cast<MHD_Connection*>(std::uintptr_t(1));
        auto* second = reinterpret_cast<MHD_Connection*>(std::uintptr_t(2));
        EXPECT_EQ(connections.opened(first, -1, QHostAddress(QStringLiteral("2001:db8::1"))),
                  HallConnections::Opened::Admitted);
        EXPECT_EQ(connections.opened(second, -1, QHostAddress(QStringLiteral("2001:db8::2"))), c.second);
        connections.closed(first);
        connections.closed(second);
    }
}

// A request that could be read more than one way (by the service and by a proxy before it) is
// refused 400 and its connection closed, with nothing after it answered.
TEST_F(HallTest, AnAmbiguousRequestIsRefusedAndItsConnectionClosed)
{
    read();
    HallService service(*m_reader, HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string smuggled = "GET /board/5.json HTTP/1.1\r\nHost: hall\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
        bool closed;
    };
    const Case cases[] = {
        {"a length beside a transfer coding",
         "POST /candidate.json HTTP/1.1\r\nHost: hall\r\n" + form
             + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
         400, true},
        {"two lengths", "POST /candidate.json HTTP/1.1\r\nHost: hall\r\n" + form
                            + "Content-Length: 0\r\nContent-Length: 44\r\n\r\n" + smuggled,
         400, true},
        {"two equal lengths", "POST /candidate.json HTTP/1.1\r\nHost: hall\r\n" + form
                                  + "Content-Length: 0\r\nContent-Length: 0\r\n\r\n" + smuggled,
         400, true},
        {"an escaped NUL in the path", "GET /board/5%00.json HTTP/1.1\r\nHost: hall\r\n\r\n" + smuggled, 400, true},
        {"an escaped NUL in the query", "GET /board/5?page=1%00x HTTP/1.1\r\nHost: hall\r\n\r\n", 400, true},
        {"HTTP/1.1 without Host", "GET /board/5.json HTTP/1.1\r\n\r\n" + smuggled, 400, true},
        {"two Hosts", "GET /board/5.json HTTP/1.1\r\nHost: hall\r\nHost: other\r\n\r\n", 400, true},
        {"an unknown transfer coding",
         "POST /candidate.json HTTP/1.1\r\nHost: hall\r\n" + form + "Transfer-Encoding: gzip\r\n\r\n", 400, true},
        {"a length beside a folded transfer coding",
         "POST /candidate.json HTTP/1.1\r\nHost: hall\r\n" + form
             + "Content-Length: 5\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n" + smuggled,
         400, true},
        {"a transfer coding folded under another line",
         "POST /candidate.json HTTP/1.1\r\nHost: hall\r\n" + form
             + "Content-Length: 5\r\nX-Note: a\r\n Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
         400, true},
        {"a blank before a transfer coding's colon",
         "POST /candidate.json HTTP/1.1\r\nHost: hall\r\n" + form
             + "Content-Length: 5\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + smuggled,
         400, true},
        {"a raw NUL in the path", bytes("GET /board/5\0.json HTTP/1.1\r\nHost: hall\r\n\r\n") + smuggled,
         400, true},
        {"a raw NUL in the query", bytes("GET /board/5?page=1\0x HTTP/1.1\r\nHost: hall\r\n\r\n"), 400,
         true},
        {"a coding before chunked",
         "POST /candidate.json HTTP/1.1\r\nHost: hall\r\n" + form + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         400, true},
        // Read one way only: answered, and the connection kept.
        {"a plain GET", smuggled, 200, false},
        {"HTTP/1.0 without Host", "GET /board/5.json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, false},
        {"a chunked look-up", "POST /candidate.json HTTP/1.1\r\nHost: hall\r\n" + form
                                  + "Transfer-Encoding: Chunked\r\n\r\n8\r\nid=ZZ01&\r\n12\r\ndob=12%2F03%2F2005\r\n0\r\n\r\n",
         202, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawLink link(service.port());
        ASSERT_TRUE(link.send(c.request));
        EXPECT_TRUE(link.read(kDeadlineMs));
        EXPECT_EQ(link.status(), c.status);
        EXPECT_EQ(link.closedWithin(c.closed ? kDeadlineMs : 300), c.closed);
        // One answer only: nothing carried behind the refused request was served.
        const std::string answer = link.body();
        EXPECT_EQ(answer.find("HTTP/1."), std::string::npos);
    }
}

// With the link to the database hanging (the server stalled, not refusing), every request is
// answered within a second from the last snapshot, marked stale once it is late; the mark goes
// when the database answers again.
TEST_F(HallTest, TheHallAnswersAtOnceWhileTheDatabaseHangs)
{
    candidate({"S1", "ST01", 3, "2005-03-12"});
    test::TestRelay relay(database().settings().port);
    ConnectionSettings relayed = database().settings();
    relayed.port = relay.port();
    // The read that hangs ends after the checks below: the mark they see is the late one, not
    // that of a failed read.
    relayed.connectTimeoutSeconds = 2;
    relayed.readTimeoutSeconds = 10;
    HallReaderThread reading(relayed, HallSnapshotReader::Account::Unchecked);
    HallService service(reading.reader(), HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    reading.start();
    ASSERT_TRUE(test::waitUntil([&] { return reading.reader().snapshot()->ready; }));
    const auto board = [&] {
        return rawRequest(service.port(), "GET /board/6.json HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n\r\n");
    };
    const auto stale = [](const RawAnswer& a) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(a.body)).object()[QStringLiteral("stale")].toBool();
    };
    ASSERT_FALSE(stale(board()));
    relay.hang();
    const auto hung = SteadyClock::now();
    constexpr qint64 kMarkedBy = HallSnapshotReader::kPeriodMs + HallSnapshotReader::kLateMs + 1000;
    static_assert(kMarkedBy + 2000 < 10'000);
    bool marked = false;
    const std::string form = "id=ST01&dob=12%2F03%2F2005";
    while (msSince(hung) < kMarkedBy + 2000) {
        struct Ask {
            const char* name;
            std::string request;
        };
        const Ask asks[] = {
            {"board", "GET /board/6.json HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n\r\n"},
            {"page", "GET /board/5 HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n\r\n"},
            {"look-up", "POST /candidate.json HTTP/1.1\r\nHost: hall\r\nConnection: close\r\nContent-Length: "
                            + std::to_string(form.size()) + "\r\n\r\n" + form},
        };
        for (const Ask& ask : asks) {
            SCOPED_TRACE(ask.name);
            const auto asked = SteadyClock::now();
            const RawAnswer answer = rawRequest(service.port(), ask.request);
            EXPECT_LT(msSince(asked), 1000);
            EXPECT_NE(answer.status, 0);
            if (std::strcmp(ask.name, "board") == 0) {
                marked = stale(answer);
                // The last read came at most a period before the hang: not late yet.
                if (msSince(hung) < HallSnapshotReader::kLateMs - 500) {
                    EXPECT_FALSE(marked) << msSince(hung);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(marked);
    relay.resume();
    EXPECT_TRUE(test::waitUntil([&] { return !stale(board()); }));
}

// Under an open-file limit below what hall/connections needs, the service says so at start and
// works to the bound the limit holds, and its line at that bound names the limit, not
// hall/connections; the bound a limit holds is pinned at its edges.
TEST(HallOpenFiles, ALimitBelowTheBoundIsSaidAndServedTo)
{
    EXPECT_EQ(acceptedAtMost(20000), 25000);
    EXPECT_EQ(connectionsHeld(600), 275); // 275 + 68 = 343 of the 344 left past the spare ones
    EXPECT_EQ(connectionsHeld(25000 + kSpareDescriptors), 20000);
    EXPECT_EQ(connectionsHeld(25000 + kSpareDescriptors - 1), 19999);
    // The hard limit of a shell that holds 20,000 files: a hall of 10,000 phones and more.
    EXPECT_EQ(connectionsHeld(20000), 15795);
    EXPECT_EQ(connectionsHeld(10), 1);

    // A free port for it.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t size = sizeof any;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &size);
    const int port = ntohs(any.sin_port);
    ::close(probe);

    QTemporaryDir dir;
    QFile settings(dir.filePath(QStringLiteral("hall.ini")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.close();
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("COUNSEL_SETTINGS"), settings.fileName());
    // No database answers there: the service starts all the same and says "reconnecting".
    environment.insert(QStringLiteral("COUNSEL_DB_SERVER"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("COUNSEL_DB_PORT"), QStringLiteral("1"));
    // One address may fill the bound.
    environment.insert(QStringLiteral("COUNSEL_HALL_PER_ADDRESS"), QStringLiteral("1000"));
    service.setProcessEnvironment(environment);
    service.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("ulimit -n 600 && exec \"$0\" --listen 127.0.0.1:%1").arg(port),
                   QStringLiteral(COUNSEL_HALL_BINARY)});
    ASSERT_TRUE(service.waitForStarted(kDeadlineMs));
    QByteArray said;
    const auto started = SteadyClock::now();
    while (!said.contains("listening on") && msSince(started) < kDeadlineMs && service.state() == QProcess::Running) {
        service.waitForReadyRead(200);
        said += service.readAllStandardError();
    }
    // One connection over the 275 the limit holds.
    constexpr int kHeld = 275;
    std::vector<std::unique_ptr<RawLink>> links;
    for (int i = 0; i <= kHeld; ++i)
        links.push_back(std::make_unique<RawLink>(quint16(port)));
    const QByteArray atTheBound = "all 275 connections the open-file limit (600) allows are open";
    const auto filled = SteadyClock::now();
    while (!said.contains(atTheBound) && msSince(filled) < kDeadlineMs && service.state() == QProcess::Running) {
        service.waitForReadyRead(200);
        said += service.readAllStandardError();
    }
    service.kill();
    service.waitForFinished(kDeadlineMs);
    said += service.readAllStandardError();
    EXPECT_TRUE(said.contains("listening on")) << said.toStdString();
    EXPECT_TRUE(said.contains("the open-file limit (600) holds 275 connections, fewer than hall/connections (20000)"))
        << said.toStdString();
    EXPECT_TRUE(said.contains(atTheBound)) << said.toStdString();
    EXPECT_FALSE(said.contains("hall/connections allows")) << said.toStdString();
}

TEST(HallCommandLine, UnknownOptionsAndBadAddressesAreRefused)
{
    const auto parse = [](std::vector<const char*> args) {
        args.insert(args.begin(), "counsel-hall");
        return parseHallCommandLine(int(args.size()), const_cast<char**>(args.data()));
    };
    EXPECT_TRUE(parse({}).error.isEmpty());
    EXPECT_EQ(parse({"--listen", "0.0.0.0:8081"}).listen, QStringLiteral("0.0.0.0:8081"));
    EXPECT_TRUE(parse({"--listen", "[::1]:8081"}).error.isEmpty());
    for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{
             {"--listen"}, {"--listen", "8080"}, {"--listen", "1.2.3.4:0"}, {"--listen", "1.2.3.4:65536"},
             {"--listen", "nohost:80"}, {"--board", "5"}}) {
        EXPECT_FALSE(parse(bad).error.isEmpty()) << bad.front();
    }
    EXPECT_TRUE(parse({"--help"}).help);
}

} // namespace
} // namespace counsel
