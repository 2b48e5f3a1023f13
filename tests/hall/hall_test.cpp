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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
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
    // `count` colleges more (6001 on), each with three branches of three categories, three seats
    // free and one allotted in each.
    static void moreColleges(int count)
    {
        std::vector<std::string> codes;
        std::vector<test::SeatSeed> rows;
        for (int c = 0; c < count; ++c) {
            const std::string code = std::to_string(6001 + c);
            db().exec(QStringLiteral("insert into college(fcollcode, fcollname, fshortname, ftown) values ('%1', "
                                     "'College %1', 'C%1', 'Orlev')")
                          .arg(QString::fromStdString(code)));
            codes.push_back(code);
        }
        for (const std::string& code : codes) {
            for (const char* branch : {"CS", "ME", "EE"}) {
                for (const char* category : {"GM", "OB", "SC"})
                    rows.push_back({code.c_str(), branch, category, "G", 3, 1});
            }
        }
        seats(rows);
    }
    // A seat of the college's branch in the category given back, as a cancellation gives it back:
    // one allotted seat less, one free seat more.
    static void returnSeat(const char* college, const char* branch, const char* category)
    {
        db().exec(QStringLiteral("update seatmatrix set fpendseats = fpendseats + 1, fallotseats = fallotseats - 1"
                                 " where fmainsub = 'BTECH' and fcollcode = ? and fsubcode = ? and fcatcode = ?"),
                  {QString::fromLatin1(college), QString::fromLatin1(branch), QString::fromLatin1(category)});
    }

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
    // Each page's rows of a board's JSON.
    static std::vector<QStringList> jsonPages(const QJsonObject& board)
    {
        std::vector<QStringList> pages;
        for (const QJsonValue& page : board[QStringLiteral("pages")].toArray())
            pages.push_back(jsonRows(page.toObject()));
        return pages;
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

// A minute of reads costs the database no more statements than one desktop board runs in a
// minute (its last allotment and its Next list each second and a page of its grid every five
// seconds): with a phone following, and with a new phone's first look-up waiting at every read.
TEST_F(HallTest, AMinuteOfReadsCostsNoMoreThanOneDesktopBoard)
{
    for (int i = 0; i < 40; ++i)
        candidate({qPrintable(QStringLiteral("J%1").arg(i)), qPrintable(QStringLiteral("R%1").arg(i, 3, 10, QLatin1Char('0'))),
                   3 + i, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    constexpr int kOneBoardAMinute = 60 * 2 + 60 / 5;
    constexpr int kReads = 60'000 / HallSnapshotReader::kPeriodMs;
    int statements = 0;
    for (int i = 0; i < kReads; ++i) {
        // Phones asking their ranks' places between the reads cost no statement at all.
        EXPECT_EQ(rawRequest(service.port(), "GET /candidate.json?rank=" + std::to_string(3 + i % 40)
                                                 + " HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n\r\n")
                      .status,
                  200);
        db().setStatementObserver([&statements](const QString&) { ++statements; });
        ASSERT_TRUE(m_reader->readOnce());
        db().setStatementObserver({});
    }
    EXPECT_LE(statements, kOneBoardAMinute);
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
        {"2001:DB8::1", "2001:db8::1"},
        {"2001:db8:0:0::1", "2001:db8::1"},
        {"2001:db8::1", "2001:db8::1"},
        {"2001:db8:0:0:ffff:ffff:ffff:ffff", "2001:db8::ffff:ffff:ffff:ffff"},
        {"2001:db8:0:1::1", "2001:db8:0:1::1"},
        {"::1", "::1"},
        {"unknown", ""},
        {"hall.example", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(clientKey(QHostAddress(QString::fromLatin1(c.written))), QLatin1String(c.key));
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

// A request as a phone behind the hall's proxy sends it: the proxy names the phone's address in
// X-Forwarded-For.
RawAnswer askThroughProxy(quint16 port, const std::string& method, const std::string& path, const QString& phone,
                          const std::string& body = {})
{
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: hall\r\nConnection: close\r\nX-Forwarded-For: "
                          + phone.toStdString() + "\r\n";
    if (!body.empty())
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size())
                   + "\r\n";
    return rawRequest(port, request + "\r\n" + body);
}

// A thousand addresses ask about one candidate, by the old id and date and by his rank: nothing
// they do is counted against him, so his new phone's first ask is answered at once, and the
// answer holds the queue's and the seats' figures as the database has them, and nothing of him.
TEST_F(HallTest, AThousandAddressesAskingAboutACandidateLeaveHisPhoneAnswered)
{
    candidate({"P1", "PH01", 9, "2005-03-12"});
    candidate({"P2", "PH02", 3, "2005-04-01"});
    candidate({"P3", "PH03", 5, "2005-05-01", true, false});
    candidate({"P4", "PH04", 2, "2005-06-01", true, true, "5001", false, false, false, 4});
    read();
    HallServiceOptions options;
    options.proxy = QStringLiteral("127.0.0.1");
    HallService service(*m_reader, options);
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    for (int i = 0; i < 1000; ++i) {
        const QString address = QStringLiteral("10.9.%1.%2").arg(i / 250).arg(i % 250 + 1);
        ASSERT_EQ(askThroughProxy(service.port(), "POST", "/candidate.json", address,
                                  "id=PH01&dob=" + QDate(2004, 1, 1).addDays(i % 731).toString(QStringLiteral("dd%2FMM%2Fyyyy")).toStdString())
                      .status,
                  410)
            << i;
        ASSERT_EQ(askThroughProxy(service.port(), "GET", "/candidate.json?rank=9", address).status, 200) << i;
    }
    QNetworkAccessManager net;
    const test::HttpAnswer phone = test::httpAnswer(
        net, QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/candidate.json?rank=9").arg(service.port()))), 1000);
    ASSERT_TRUE(phone.finished) << "no answer within a second";
    EXPECT_EQ(phone.status, 200);
    for (const char* his : {"PH01", "NAME", "2005", "12/03", "Verified", "GMR"})
        EXPECT_FALSE(phone.body.contains(his)) << his;
    const QJsonObject place = QJsonDocument::fromJson(phone.body).object();
    EXPECT_EQ(place[QStringLiteral("state")].toString(), QStringLiteral("found"));
    EXPECT_EQ(place[QStringLiteral("rank")].toInt(), 9);
    for (const char* key : {"name", "testId", "category", "stage", "dob"})
        EXPECT_FALSE(place.contains(QLatin1String(key))) << key;
    EXPECT_EQ(place[QStringLiteral("waitingAhead")].toInt(),
              db().queryOne(QStringLiteral("select count(*) as n from student where fwaitsub = 'BTECH' and frank < 9"))["n"].toInt());
    EXPECT_EQ(place[QStringLiteral("waitingAhead")].toInt(), 2);
    QStringList free;
    for (const QJsonValue& f : place[QStringLiteral("freeSeats")].toArray())
        free << QStringLiteral("%1=%2").arg(f[QStringLiteral("category")].toString()).arg(f[QStringLiteral("free")].toInt());
    free.sort();
    QStringList counted;
    for (const DbRow& row : db().query(QStringLiteral("select fcatcode, sum(greatest(fpendseats, 0)) as n from seatmatrix "
                                                      "where fmainsub = 'BTECH' group by fcatcode")))
        counted << QStringLiteral("%1=%2").arg(row["fcatcode"], row["n"]);
    counted.sort();
    EXPECT_EQ(free, counted);
    // The counters' ranks as the centre's counter board shows them.
    QJsonObject orlev;
    for (const QJsonValue& centre : place[QStringLiteral("centres")].toArray()) {
        if (centre[QStringLiteral("centre")].toString() == QLatin1String("Orlev"))
            orlev = centre.toObject();
    }
    const RawAnswer board = rawRequest(service.port(), "GET /board/2.json?centre=ORLEV HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n\r\n");
    const QJsonArray called = QJsonDocument::fromJson(QByteArray::fromStdString(board.body)).object()[QStringLiteral("grid")].toArray()[2].toArray();
    const QJsonArray counters = orlev[QStringLiteral("counters")].toArray();
    ASSERT_EQ(counters.size(), 5);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(counters[c][QStringLiteral("calling")].toString(), called[c].toString()) << c;
    EXPECT_EQ(counters[2][QStringLiteral("calling")].toString(), QStringLiteral("3"));
    EXPECT_EQ(counters[4][QStringLiteral("calling")].toString(), QStringLiteral("5"));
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
    EXPECT_EQ(candidatePlace(*reader.snapshot(), 3).kind, CandidatePlace::Kind::Found);
    EXPECT_EQ(candidatePlace(*reader.snapshot(), 4).kind, CandidatePlace::Kind::UnknownRank);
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
        } catch (const AccountRefused& refused) {
            EXPECT_EQ(refused.kind, AccountRefused::Kind::Overreach);
            EXPECT_FALSE(refused.named.isEmpty());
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

// Over HTTP: the JSON and pages answer, an unknown board is 404, a rank's place is answered.
TEST_F(HallTest, ThePagesAnswerOverHttp)
{
    candidate({"F1", "H001", 3, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{});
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
    // The candidate page by rank: a held rank's place at once, an unknown one in words, a
    // malformed one refused with what a rank looks like, and the old look-up gone.
    struct Ask {
        const char* name;
        const char* path;
        QByteArray post;
        int status;
        const char* holds;
    };
    const QString unknown = kUnknownRankText.arg(4);
    const Ask asks[] = {
        {"a held rank", "/candidate.json?rank=3", {}, 200, "\"state\":\"found\""},
        {"a held rank's page", "/candidate?rank=3", {}, 200, "Rank : 3"},
        {"blanks around it", "/candidate.json?rank=%203%20", {}, 200, "\"rank\":3"},
        {"a rank nobody holds", "/candidate.json?rank=4", {}, 404, "No candidate of this round holds rank 4"},
        {"a rank nobody holds, its page", "/candidate?rank=4&part=body", {}, 404, "No candidate of this round holds rank 4"},
        {"letters", "/candidate.json?rank=abc", {}, 400, "A rank is a whole number"},
        {"a sign", "/candidate?rank=-3", {}, 400, "A rank is a whole number"},
        {"nought", "/candidate.json?rank=0", {}, 400, "A rank is a whole number"},
        {"too long", "/candidate.json?rank=12345678", {}, 400, "A rank is a whole number"},
        {"none", "/candidate.json", {}, 400, "A rank is a whole number"},
        {"the old look-up", "/candidate.json", "id=H001&dob=12%2F03%2F2005", 410, "/candidate"},
        {"the old form", "/candidate", "id=H001&dob=12%2F03%2F2005", 410, "rank"},
        {"the form", "/candidate", {}, 200, "name=\"rank\""},
    };
    for (const Ask& a : asks) {
        SCOPED_TRACE(a.name);
        const auto [status, body] = fetch(QLatin1String(a.path), a.post);
        EXPECT_EQ(status, a.status);
        EXPECT_TRUE(body.contains(a.holds)) << body.toStdString();
        // Nothing of the candidate himself, ever.
        EXPECT_FALSE(body.contains("H001"));
        EXPECT_FALSE(body.contains("NAME"));
        EXPECT_FALSE(body.contains("2005"));
    }
    EXPECT_TRUE(QString::fromUtf8(fetch(QStringLiteral("/candidate.json?rank=4")).second).contains(unknown));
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
        {"PUT", "/candidate", 405, "GET, HEAD"},
        {"PUT", "/candidate.json", 405, "GET, HEAD"},
        {"OPTIONS", "/candidate.json", 405, "GET, HEAD"},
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
    // At the limit: read, and answered as the old look-up is (gone).
    std::string form = "id=ZZ01&dob=12%2F03%2F2005&pad=";
    form.append(size_t(HallService::kLongestBody) - form.size(), 'x');
    const RawAnswer taken =
        rawRequest(service.port(), head("POST", "/candidate.json", std::to_string(form.size())) + form);
    EXPECT_EQ(taken.status, 410);
    // In chunks: the link is closed once the body passes the limit, without an answer.
    RawLink chunked(service.port());
    ASSERT_TRUE(chunked.send("POST /candidate.json HTTP/1.1\r\nHost: hall\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk(1024, 'x');
    bool sent = true;
    for (int i = 0; i < 8 && sent; ++i)
        sent = chunked.send("400\r\n" + chunk + "\r\n");
    EXPECT_TRUE(chunked.closedWithin(kDeadlineMs));
    EXPECT_NE(chunked.status(), 200);
    EXPECT_NE(chunked.status(), 410);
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

// The time in which an answer counts as taken starts when it is queued: a service slow to make it
// (a busy machine) does not make a phone that takes it at once a late reader, whose connection
// would then carry one more request and close.
TEST_F(HallTest, AnAnswerMadeSlowlyAndTakenAtOnceIsTakenInTime)
{
    read();
    const auto slower = HallConnections::kAnswerTakenWithin + std::chrono::milliseconds(1000);
    std::atomic<bool> slow = true;
    HallServiceOptions options;
    options.making = [&] {
        if (slow.exchange(false))
            std::this_thread::sleep_for(slower);
    };
    HallService service(*m_reader, options);
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    RawLink link(service.port());
    ASSERT_TRUE(link.connected());
    const auto ask = [&] {
        link.clear();
        EXPECT_TRUE(link.send("GET /board/5.json HTTP/1.1\r\nHost: hall\r\n\r\n"));
        const auto asked = SteadyClock::now();
        bool open = true;
        while (open && !link.answered() && msSince(asked) < kDeadlineMs)
            open = link.read(100);
        return open;
    };
    // The first answer is made slowly and taken the moment it is queued.
    ASSERT_TRUE(ask());
    ASSERT_EQ(link.status(), 200);
    EXPECT_FALSE(slow.load());
    // The answers after it keep the connection open, as a phone's polling does.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ask());
        EXPECT_EQ(link.status(), 200);
        EXPECT_NE(link.header("Connection").toLower(), QStringLiteral("close"));
    }
    EXPECT_TRUE(link.open());
}

// At the turn of a second every board's page is made again, and with a snapshot marked late what
// every rank's answer shares: the service's own thread makes it, and every request meanwhile, the
// one that set it off too, takes the one before at once, none making it too or waiting for it.
TEST_F(HallTest, APageIsMadeOnceWhileTheOthersTakeTheOneBefore)
{
    candidate({"P1", "PH01", 9, "2005-03-12"});
    read();
    std::atomic<int> made = 0;
    std::atomic<bool> slow = false;
    std::atomic<bool> makingBegun = false;
    constexpr auto kMaking = std::chrono::milliseconds(1500);
    HallServiceOptions options;
    options.perAddress = 100;
    options.pageMaking = [&] {
        ++made;
        if (slow.exchange(false)) {
            makingBegun = true;
            std::this_thread::sleep_for(kMaking);
        }
    };
    HallService service(*m_reader, options);
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    struct Case {
        const char* path;
        std::function<void()> renew; // makes what was made before old
        bool firstAtOnce;            // the asker that set the making off is answered before it ends
    };
    // A board whose second turned, or what every rank's answer shares once the snapshot is marked
    // late (the reader's read overdue), is made on the service's own thread: its first asker too
    // is answered at once, and the others ask once the making has begun. (A new snapshot's pages
    // are made before it is shown: ANewSnapshotsPagesAreMadeBeforeItIsShown.)
    const Case cases[] = {
        {"/board/5.json",
         [] {
             // The next whole second, a little in.
             const qint64 ms = QDateTime::currentMSecsSinceEpoch();
             std::this_thread::sleep_for(std::chrono::milliseconds(1000 - ms % 1000 + 50));
         },
         true},
        {"/candidate.json?rank=9",
         [&] {
             // The reader runs by itself (its timer never fires here: no event loop), and its
             // snapshot falls late.
             m_reader->start();
             std::this_thread::sleep_for(std::chrono::milliseconds(HallSnapshotReader::kPeriodMs
                                                                   + HallSnapshotReader::kLateMs + 100));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string request = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: hall\r\n\r\n";
        ASSERT_EQ(rawRequest(service.port(), request).status, 200);
        c.renew();
        made = 0;
        makingBegun = false;
        slow = true;
        RawLink first(service.port());
        ASSERT_TRUE(first.send(request));
        const auto sent = SteadyClock::now();
        while (!makingBegun && msSince(sent) < kDeadlineMs)
            first.read(5);
        ASSERT_TRUE(makingBegun) << "the first request set the making off";
        const auto begun = SteadyClock::now();
        constexpr int kOthers = 11;
        std::vector<std::unique_ptr<RawLink>> others;
        for (int i = 0; i < kOthers; ++i) {
            others.push_back(std::make_unique<RawLink>(service.port()));
            ASSERT_TRUE(others.back()->send(request));
        }
        // Long before the making ends, every other asker has the page before.
        int atOnce = 0;
        while (msSince(begun) < 1000) {
            atOnce = 0;
            for (auto& link : others) {
                if (!link->answered())
                    link->read(5);
                atOnce += link->answered() ? 1 : 0;
            }
            if (!first.answered())
                first.read(1);
        }
        EXPECT_EQ(atOnce, kOthers) << "took the page before, none waited for the new one";
        EXPECT_EQ(first.answered(), c.firstAtOnce);
        while (!first.answered() && msSince(begun) < kDeadlineMs && first.read(100)) {
        }
        EXPECT_EQ(first.status(), 200);
        for (auto& link : others) {
            while (!link->answered() && msSince(begun) < kDeadlineMs && link->read(100)) {
            }
            EXPECT_EQ(link->status(), 200);
        }
        EXPECT_EQ(made.load(), 1);
    }
}

// A new snapshot's pages are made of it before any request can take it, on the reader's thread,
// every page asked for lately: a request on a server's thread makes none once it has been asked
// for, and the first answers of a new snapshot are its own. A read that finds nothing new keeps
// the snapshot, and makes nothing.
TEST_F(HallTest, ANewSnapshotsPagesAreMadeBeforeItIsShown)
{
    candidate({"P1", "PH01", 9, "2005-03-12"});
    read();
    std::mutex mutex;
    std::set<std::thread::id> serving; // the server's threads that answered
    std::vector<std::thread::id> making; // the thread of each page's making
    HallServiceOptions options;
    options.making = [&] {
        const std::lock_guard lock(mutex);
        serving.insert(std::this_thread::get_id());
    };
    options.pageMaking = [&] {
        const std::lock_guard lock(mutex);
        making.push_back(std::this_thread::get_id());
    };
    HallService service(*m_reader, options);
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const auto ask = [&](const std::string& path) {
        return rawRequest(service.port(), "GET " + path + " HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n\r\n");
    };
    const std::vector<std::string> paths = {"/board/5.json", "/board/5", "/board/5?page=1&part=body", "/board/4.json",
                                            "/board/4?part=body", "/candidate.json?rank=9", "/candidate?rank=9"};
    // The first ask of each page makes it.
    for (const std::string& path : paths)
        ASSERT_EQ(ask(path).status, 200) << path;
    // The makings since `from`; on the test's own thread (the reader's here) alone, or all.
    const auto madeSince = [&](size_t from, bool here) {
        const std::lock_guard lock(mutex);
        std::vector<std::thread::id> ids;
        for (size_t i = from; i < making.size(); ++i) {
            if (!here || making[i] == std::this_thread::get_id())
                ids.push_back(making[i]);
        }
        return ids;
    };
    const auto madeSoFar = [&] {
        const std::lock_guard lock(mutex);
        return making.size();
    };

    const auto first = m_reader->snapshot();
    size_t from = madeSoFar();
    ASSERT_TRUE(m_reader->readOnce());
    EXPECT_EQ(m_reader->snapshot(), first) << "a read that found nothing new keeps its snapshot";
    EXPECT_TRUE(madeSince(from, true).empty());

    returnSeat("5001", "CS", "GM");
    from = madeSoFar();
    ASSERT_TRUE(m_reader->readOnce());
    const auto renewed = m_reader->snapshot();
    ASSERT_NE(renewed, first);
    ASSERT_NE(renewed->generation, first->generation);
    // Each page asked for, made of the new snapshot on the thread that read it: two boards' JSON
    // and HTML and the two parts every rank's answer shares.
    EXPECT_EQ(madeSince(from, true).size(), 6u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const RawAnswer answer = ask(path);
        ASSERT_EQ(answer.status, 200);
        if (path == "/board/5.json") {
            const auto pages = jsonPages(QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).object());
            EXPECT_EQ(pages, jsonPages(boardJson(*boardEdition(5), *renewed, 0)));
            EXPECT_NE(pages, jsonPages(boardJson(*boardEdition(5), *first, 0)));
        }
    }
    // Nothing was made on a thread serving a request since the first asks: a board whose second
    // turned meanwhile was made on the service's own thread.
    for (const std::thread::id& id : madeSince(from, false)) {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(serving.count(id), 0u) << "a page made on a server's thread";
    }
}

// A seat a cancellation gives back shows on every page of the hall at the reader's next read,
// whatever the number of colleges: with 43 of them, more than the reads within a desktop board's
// 5 s, the college's own page (JSON and pinned) and its branch's, each as a reader that reads the
// whole seat matrix afresh shows them, for the first college, one in the middle and the last.
TEST_F(HallTest, AReturnedSeatShowsOnEveryPageAtTheNextRead)
{
    moreColleges(40);
    read();
    HallService service(*m_reader, HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const auto ask = [&](const std::string& path) {
        return rawRequest(service.port(), "GET " + path + " HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n\r\n");
    };
    struct Case {
        const char* college;
        const char* branch;
        const char* category;
    };
    const Case cases[] = {{"5001", "CS", "OB"}, {"6020", "ME", "SC"}, {"6040", "EE", "GM"}, {"5002", "EE", "OB"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.college);
        // Every page asked for before the change, as the screens in the hall have them.
        for (const int board : {5, 4})
            ASSERT_EQ(ask("/board/" + std::to_string(board) + ".json").status, 200);
        const auto before = m_reader->snapshot();
        returnSeat(c.college, c.branch, c.category);
        ASSERT_TRUE(m_reader->readOnce());
        HallSnapshotReader fresh(db(), database().settings(), HallSnapshotReader::Account::Unchecked);
        ASSERT_TRUE(fresh.readOnce());
        const auto whole = fresh.snapshot();
        ASSERT_NE(before->collegeSeats.value(QLatin1String(c.college)), whole->collegeSeats.value(QLatin1String(c.college)));
        for (const int number : {5, 4}) {
            SCOPED_TRACE(number);
            const BoardEdition& board = *boardEdition(number);
            const RawAnswer answer = ask("/board/" + std::to_string(number) + ".json");
            ASSERT_EQ(answer.status, 200);
            const QJsonObject shown = QJsonDocument::fromJson(QByteArray::fromStdString(answer.body)).object();
            EXPECT_EQ(jsonPages(shown), jsonPages(boardJson(board, *whole, 0)));
            // Each page pinned, as the board lays it out of the whole read.
            const int pages = int(hallPages(board, *whole).size());
            ASSERT_GE(pages, 3);
            for (int k = 0; k < pages; ++k) {
                const RawAnswer pinned = ask("/board/" + std::to_string(number) + "?part=body&page=" + std::to_string(k));
                ASSERT_EQ(pinned.status, 200);
                EXPECT_EQ(pinned.body, boardBodyHtml(board, *whole, 0, k).toStdString()) << k;
            }
        }
    }
}

// Many links, each from a loopback address of its own, asking back to back (each its next request
// once its answer is in) while `running`; counts the answers by status.
class AskingLinks {
public:
    AskingLinks(quint16 port, int count, std::function<std::string(std::mt19937&)> path)
        : m_path(std::move(path))
    {
        for (int i = 0; i < count; ++i) {
            const std::string from = "127.0." + std::to_string(10 + i / 250) + '.' + std::to_string(i % 250 + 1);
            m_links.push_back(std::make_unique<RawLink>(port, from.c_str()));
        }
    }
    // Asks on `threads` threads until stop(); the answers are counted.
    void start(int threads)
    {
        m_running = true;
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([this, t, threads] { run(t, threads); });
    }
    void stop()
    {
        m_running = false;
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
    }
    ~AskingLinks() { stop(); }
    int answered(int status) const
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_statuses.find(status);
        return it == m_statuses.end() ? 0 : it->second;
    }
    void swap(std::function<std::string(std::mt19937&)> path)
    {
        const std::lock_guard lock(m_mutex);
        m_path = std::move(path);
    }

private:
    std::string next(std::mt19937& random)
    {
        const std::lock_guard lock(m_mutex);
        return "GET " + m_path(random) + " HTTP/1.1\r\nHost: hall\r\n\r\n";
    }
    void run(int first, int step)
    {
        std::mt19937 random(unsigned(first) + 1);
        std::vector<RawLink*> mine;
        for (size_t i = size_t(first); i < m_links.size(); i += size_t(step)) {
            mine.push_back(m_links[i].get());
            mine.back()->send(next(random));
        }
        while (m_running) {
            for (RawLink* link : mine) {
                if (!link->takeSome(16 * 1024))
                    continue;
                if (link->answered()) {
                    {
                        const std::lock_guard lock(m_mutex);
                        ++m_statuses[link->status()];
                    }
                    link->clear();
                    link->send(next(random));
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::vector<std::unique_ptr<RawLink>> m_links;
    std::function<std::string(std::mt19937&)> m_path;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_running = false;
    mutable std::mutex m_mutex;
    std::map<int, int> m_statuses;
};

// The p-th of sorted times (p from 0 to 1).
qint64 percentile(std::vector<qint64> times, double p)
{
    if (times.empty())
        return 0;
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, size_t(p * double(times.size())))];
}

// A screen may be pinned to any page a board has, and nothing a request names makes a page of its
// own: every page of a board comes of the board's own making, once a snapshot and second, and a
// page it does not have is answered 404 in words, made for nobody. So hundreds of addresses asking
// pinned pages at random cost a phone's rank answer no more than the same addresses asking the
// board's one shared page: both are measured in the same run, in turns, so that a busy machine
// slows both alike.
TEST_F(HallTest, APinnedPageCostsNoMoreThanASharedOne)
{
    // Forty colleges of three programmes each: board 5 has a page for each.
    moreColleges(40);
    candidate({"P1", "PH01", 9, "2005-03-12"});
    read();
    const BoardEdition& board = *boardEdition(5);
    const int pages = int(hallPages(board, *m_reader->snapshot()).size());
    ASSERT_GE(pages, 40);
    std::atomic<int> made = 0;
    HallServiceOptions options;
    options.pageMaking = [&] { ++made; };
    HallService service(*m_reader, options);
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const auto ask = [&](const std::string& path) {
        return rawRequest(service.port(), "GET " + path + " HTTP/1.1\r\nHost: hall\r\nConnection: close\r\n\r\n");
    };

    // Every page the board has, its body as the board lays it out; the others answered 404 in
    // words, and none of them made anew: within the seconds they took, the board's page was made
    // at most once a second, whatever the pages asked.
    ASSERT_EQ(ask("/board/5").status, 200);
    made = 0;
    const qint64 from = QDateTime::currentSecsSinceEpoch();
    for (int k = 0; k < pages; ++k) {
        SCOPED_TRACE(k);
        const RawAnswer body = ask("/board/5?part=body&page=" + std::to_string(k));
        ASSERT_EQ(body.status, 200);
        EXPECT_EQ(QString::fromStdString(body.body), boardBodyHtml(board, *m_reader->snapshot(), 0, k));
        const RawAnswer whole = ask("/board/5?page=" + std::to_string(k));
        EXPECT_EQ(whole.status, 200);
        EXPECT_NE(whole.body.find("part=body&amp;page=" + std::to_string(k) + '"'), std::string::npos);
    }
    for (const std::string& page : {std::to_string(pages), std::string("50"), std::string("9999"), std::string("10000"),
                                   std::string("123456"), std::string("-1"), std::string("01"), std::string("x"),
                                   std::string("")}) {
        SCOPED_TRACE(page);
        for (const char* part : {"", "part=body&"}) {
            const RawAnswer answer = ask(std::string("/board/5?") + part + "page=" + page);
            EXPECT_EQ(answer.status, 404);
            EXPECT_NE(answer.body.find("its pages are 0 to " + std::to_string(pages - 1)), std::string::npos);
        }
    }
    EXPECT_LE(made.load(), QDateTime::currentSecsSinceEpoch() - from + 1);

    // A phone asks its rank every 5 ms on a connection it keeps, while 250 addresses ask, in
    // turns, the board's own page and pinned pages at random: nine in ten of the pages it has, the
    // tenth past them.
    AskingLinks flood(service.port(), 250, [](std::mt19937&) { return std::string("/board/5"); });
    RawLink phone(service.port(), "127.0.0.9");
    ASSERT_TRUE(phone.connected());
    std::vector<qint64> shared;
    std::vector<qint64> pinned;
    const auto measure = [&](std::vector<qint64>& into, int ms) {
        const auto start = SteadyClock::now();
        while (msSince(start) < ms) {
            const auto asked = SteadyClock::now();
            phone.clear();
            ASSERT_TRUE(phone.send("GET /candidate.json?rank=9 HTTP/1.1\r\nHost: hall\r\n\r\n"));
            while (!phone.answered() && msSince(asked) < kDeadlineMs)
                ASSERT_TRUE(phone.read(100));
            ASSERT_EQ(phone.status(), 200);
            into.push_back(std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - asked).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    flood.start(3);
    const auto sharedPage = [](std::mt19937&) { return std::string("/board/5"); };
    const auto anyPage = [pages](std::mt19937& random) {
        const int k = std::uniform_int_distribution<int>(0, 9)(random) == 0
                          ? std::uniform_int_distribution<int>(pages, 10000)(random)
                          : std::uniform_int_distribution<int>(0, pages - 1)(random);
        return "/board/5?page=" + std::to_string(k);
    };
    made = 0;
    const auto turnsBegan = SteadyClock::now();
    for (int turn = 0; turn < 4; ++turn) {
        flood.swap(sharedPage);
        measure(shared, 2000);
        flood.swap(anyPage);
        measure(pinned, 2000);
    }
    flood.stop();
    EXPECT_GT(flood.answered(200), 1000);
    EXPECT_GT(flood.answered(404), 100);
    // However many pages were asked, the board's HTML was made once a second (and the rank
    // answers' shared part not again: the snapshot did not change).
    EXPECT_LE(made.load(), msSince(turnsBegan) / 1000 + 3);
    const qint64 sharedP99 = percentile(shared, 0.99);
    const qint64 pinnedP99 = percentile(pinned, 0.99);
    std::cout << "phone's p99 (us): beside the shared page " << sharedP99 << " (p50 " << percentile(shared, 0.5)
              << "), beside pinned pages " << pinnedP99 << " (p50 " << percentile(pinned, 0.5) << "); flood answers "
              << flood.answered(200) << " 200, " << flood.answered(404) << " 404\n";
    // Within twice, and a few milliseconds for a busy machine's scheduling, which either kind of
    // turn may meet: the pages made inside the requests took it up tenfold.
    EXPECT_LE(pinnedP99, 2 * sharedP99 + 5000);
}

// Every head over the limit is answered 431 with a status line, whatever its length: up to the
// head that fills what the connection may hold, where the answer's own head has little room left,
// and past it. The limit is pinned at its byte.
TEST_F(HallTest, EveryHeadOverTheLimitIsAnswered431)
{
    read();
    HallService service(*m_reader, HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    // A head of exactly `bytes`, from its first line to the blank line after it.
    const auto head = [](size_t bytes) {
        const std::string start = "GET /board/5.json HTTP/1.1\r\nHost: hall\r\nX-Pad: ";
        const std::string end = "\r\n\r\n";
        return start + std::string(bytes - start.size() - end.size(), 'p') + end;
    };
    constexpr size_t kLimit = HallService::kLongestHead;
    struct Case {
        size_t bytes;
        int status;
    };
    const Case cases[] = {
        {1000, 200}, {4000, 200}, {kLimit, 200}, {kLimit + 1, 431}, {5400, 431}, {5528, 431}, {5529, 431},
        {5600, 431}, {5700, 431}, {5800, 431}, {5900, 431}, {5928, 431}, {5929, 431}, {6000, 431}, {6100, 431},
        {6144, 431}, {6500, 431}, {7000, 431}, {8192, 431}, {16384, 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ASSERT_EQ(head(c.bytes).size(), c.bytes);
        const RawAnswer answer = rawRequest(service.port(), head(c.bytes));
        EXPECT_EQ(answer.status, c.status);
    }
    // Every size across the band where the head and an answer's head meet, byte by byte in steps.
    for (size_t bytes = kLimit + 1; bytes <= 6300; bytes += 7) {
        SCOPED_TRACE(bytes);
        const RawAnswer answer = rawRequest(service.port(), head(bytes));
        ASSERT_EQ(answer.status, 431);
    }
}

// A connection costs the service a few kilobytes, not the server's default of 32: a hall of
// 10,000 phones fits in tens of megabytes, whatever their heads are made of. A phone's head, one
// a good deal longer and one of the limit in the shortest header lines are answered; one past the
// limit is refused, not read.
TEST_F(HallTest, AConnectionHoldsAFewKilobytes)
{
    HallServiceOptions options;
    options.perAddress = 5000;
    // The links ask in turns, each waiting for all to be answered: on a busy machine the first
    // answered may wait longer for its next turn than a phone's head is given.
    options.headerSeconds = 120;
    candidate({"P1", "PH01", 9, "2005-03-12"});
    read();
    HallService service(*m_reader, options);
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const std::string phone =
        "GET /candidate.json?rank=9 HTTP/1.1\r\nHost: hall.example\r\nUser-Agent: Mozilla/5.0 (Linux; Android 14; "
        "SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.144 Mobile Safari/537.36\r\nAccept: "
        "*/*\r\nAccept-Language: en-IN,en;q=0.9\r\nAccept-Encoding: gzip, deflate\r\nReferer: "
        "http://hall.example/candidate?rank=9\r\n\r\n";
    const auto padded = [](size_t bytes) {
        return "GET /board/5.json HTTP/1.1\r\nHost: hall\r\nX-Pad: " + std::string(bytes, 'p') + "\r\n\r\n";
    };
    EXPECT_EQ(rawRequest(service.port(), padded(4000)).status, 200);
    EXPECT_EQ(rawRequest(service.port(), padded(7000)).status, 431);

    const auto residentKb = [] {
        malloc_trim(0);
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0LL;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').front().toLongLong();
        }
        return 0LL;
    };
    // The shortest header lines up to the limit: 1,000 of them, each a note in the server's memory
    // were it handed them.
    std::string worst = "GET /candidate.json?rank=9 HTTP/1.1\r\nHost: hall\r\n";
    while (worst.size() + 5 + 2 <= HallService::kLongestHead)
        worst += "a:b\r\n";
    worst += "\r\n";
    EXPECT_EQ(rawRequest(service.port(), worst).status, 200);
    // Each link asks twice, a phone's head and then the worst: the server has then reset its
    // connection's memory once, as it does between a phone's requests, and read a head of the limit.
    constexpr int kLinks = 2000;
    std::vector<std::unique_ptr<RawLink>> links;
    links.reserve(kLinks);
    const long long before = residentKb();
    for (int i = 0; i < kLinks; ++i)
        links.push_back(std::make_unique<RawLink>(service.port()));
    for (int round = 0; round < 2; ++round) {
        for (auto& link : links) {
            link->clear();
            ASSERT_TRUE(link->send(round == 0 ? phone : worst));
        }
        for (auto& link : links) {
            const auto asked = SteadyClock::now();
            while (!link->answered() && msSince(asked) < kDeadlineMs && link->read(100)) {
            }
            ASSERT_EQ(link->status(), 200);
        }
    }
    const long long perLink = (residentKb() - before) / kLinks;
    std::cout << "resident memory a connection, after a phone's head and one of the limit in the shortest lines: "
              << perLink << " KB\n";
    // hall.md's 9.5 KB, and the allocator's rounding of 2,000 connections' notes (9 to 10 KB seen):
    // a pool of the server's default, or one grown to hold the head, costs 32 KB and more.
    EXPECT_LE(perLink, 12) << perLink << " KB a connection";
    EXPECT_GE(perLink, 1) << "the measure saw nothing of the connections";
}

// A phone's head as a phone of the university's domain sends it, with what it carries beside its
// own headers: the domain's cookies, many short headers, many arguments. Each is answered, the
// rank read from among the arguments wherever it stands, and so is every head up to the limit,
// whatever it is made of: one long cookie, cookies or header lines as short as they can be
// (a comma, "a:b"), arguments. One byte past the limit each is answered 431 once, in the
// service's words, and its connection ended, never closed unanswered.
TEST_F(HallTest, APhonesHeadOfCookiesHeadersOrArgumentsIsAnswered)
{
    candidate({"P1", "PH01", 9, "2005-03-12"});
    read();
    HallService service(*m_reader, HallServiceOptions{});
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    // 410 bytes: a mobile browser's headers and those the university's nginx adds.
    const auto phone = [](const std::string& target, const std::string& more) {
        return "GET " + target
               + " HTTP/1.1\r\nHost: hall.university.example\r\nUser-Agent: Mozilla/5.0 (Linux; Android 14; "
                 "SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.144 Mobile Safari/537.36\r\n"
                 "Accept: */*\r\nAccept-Language: en-IN,en;q=0.9\r\nAccept-Encoding: gzip, deflate, br\r\n"
                 "Referer: https://hall.university.example/candidate?rank=9\r\nX-Forwarded-For: 10.20.30.40\r\n"
                 "X-Forwarded-Proto: https\r\n"
               + more + "\r\n";
    };
    const std::string rank = "/candidate.json?rank=9";
    // `count` cookies of `bytes` bytes each ("name=value"), in one Cookie header.
    const auto cookies = [](int count, size_t bytes) {
        std::string line = "Cookie: ";
        for (int i = 0; i < count; ++i) {
            const std::string name = "c" + std::to_string(i) + "=";
            line += (i == 0 ? "" : "; ") + name + std::string(bytes - name.size(), 'v');
        }
        return line + "\r\n";
    };
    const auto headers = [](int count) {
        std::string lines;
        for (int i = 0; i < count; ++i)
            lines += "X-H" + std::to_string(i) + ": 1\r\n";
        return lines;
    };
    // A head of exactly `bytes`: `start`, then `each` as often as it fits, then `last` padded with
    // 'p' to the length, then `end`.
    const auto filled = [](const std::string& start, const std::string& each, const std::string& last,
                           const std::string& end, size_t bytes) {
        std::string head = start;
        while (!each.empty() && head.size() + each.size() + last.size() + end.size() <= bytes)
            head += each;
        return head + last + std::string(bytes - head.size() - last.size() - end.size(), 'p') + end;
    };
    const std::string own = phone(rank, "");
    const std::string ownLines = own.substr(0, own.size() - 2); // the phone's head without its blank line
    // One Cookie header of cookies `each`, the phone's lines before it.
    const auto cookieHead = [&](const std::string& each, size_t bytes) {
        return filled(ownLines + "Cookie: ", each, "z=", "\r\n\r\n", bytes);
    };
    // Header lines `each` after the phone's lines, or after the first line and Host alone.
    const auto headerHead = [&](const std::string& start, const std::string& each, size_t bytes) {
        return filled(start, each, "Z: ", "\r\n\r\n", bytes);
    };
    const std::string bare = "GET " + rank + " HTTP/1.1\r\nHost: hall\r\n";
    // A rank's address followed by arguments, the last one padded so that the head is `bytes` long.
    const auto arguments = [&](const std::string& each, size_t bytes) {
        std::string target = rank;
        while (phone(target + each + "&pad=", "").size() < bytes)
            target += each;
        target += "&pad=";
        return phone(target + std::string(bytes - phone(target, "").size(), 'p'), "");
    };
    constexpr size_t kLimit = HallService::kLongestHead;
    struct Case {
        const char* what;
        std::function<std::string(size_t)> head; // a head of exactly the bytes given
    };
    const Case kinds[] = {
        {"cookies of 40 bytes", [&](size_t n) { return cookieHead("; c=" + std::string(36, 'v'), n); }},
        {"one long cookie", [&](size_t n) { return filled(ownLines + "Cookie: c=", "", "", "\r\n\r\n", n); }},
        {"cookies of a comma", [&](size_t n) { return cookieHead(",", n); }},
        {"bare cookies", [&](size_t n) { return cookieHead("k;", n); }},
        {"short headers beside a phone's", [&](size_t n) { return headerHead(ownLines, "X-H: 1\r\n", n); }},
        {"lines of a:b", [&](size_t n) { return headerHead(bare, "a:b\r\n", n); }},
        {"lines of a: ended by a line feed", [&](size_t n) { return headerHead(bare, "a:\n", n); }},
        {"Accept lines", [&](size_t n) { return headerHead(bare, "Accept: */*\r\n", n); }},
        {"lines folded under a header", [&](size_t n) { return headerHead(bare + "Accept: */*\r\n", " y\r\n", n); }},
        {"one long Host", [&](size_t n) { return filled("GET " + rank + " HTTP/1.1\r\nHost: h", "", "", "\r\n\r\n", n); }},
        {"arguments", [&](size_t n) { return arguments("&a=1", n); }},
        {"empty arguments", [&](size_t n) { return arguments("&", n); }},
        {"bare keys", [&](size_t n) { return arguments("&k", n); }},
    };
    // Sent whole, or in pieces that end anywhere in a line.
    const auto ask = [&](const std::string& head, size_t piece) {
        auto link = std::make_unique<RawLink>(service.port());
        EXPECT_TRUE(link->connected());
        for (size_t at = 0; at < head.size(); at += piece) {
            EXPECT_TRUE(link->send(head.substr(at, piece)));
            if (piece < head.size())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto asked = SteadyClock::now();
        while (!link->answered() && msSince(asked) < kDeadlineMs && link->read(100)) {
        }
        return link;
    };
    const auto expectFound = [](const RawLink& link) {
        ASSERT_EQ(link.status(), 200) << link.received().substr(0, 300);
        // The rank is read from among the arguments, as the phone's page asks it.
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(link.body())).object();
        EXPECT_EQ(answer[QStringLiteral("state")].toString(), QStringLiteral("found"));
    };
    const auto expectRefused = [](RawLink& link) {
        ASSERT_EQ(link.status(), 431) << link.received().substr(0, 300);
        // One answer, the service's own, and the connection ended after it.
        EXPECT_TRUE(link.closedWithin(kDeadlineMs));
        EXPECT_EQ(link.body(), "Request header fields too large.\n") << link.received();
        size_t lines = 0;
        for (size_t at = link.received().find("HTTP/1."); at != std::string::npos; at = link.received().find("HTTP/1.", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << link.received();
    };
    for (const Case& kind : kinds) {
        // Every length near the limit, the limit and one byte past it.
        for (const size_t bytes : {size_t(2048), size_t(3000), size_t(4096), kLimit - 3, kLimit - 1, kLimit, kLimit + 1}) {
            SCOPED_TRACE(std::string(kind.what) + ", " + std::to_string(bytes) + " bytes");
            const std::string head = kind.head(bytes);
            ASSERT_EQ(head.size(), bytes);
            const auto link = ask(head, head.size());
            if (bytes <= kLimit)
                expectFound(*link);
            else
                expectRefused(*link);
        }
        SCOPED_TRACE(std::string(kind.what) + " in pieces");
        expectFound(*ask(kind.head(kLimit), 97));
        expectRefused(*ask(kind.head(kLimit + 1), 97));
    }
    // A phone's heads as the university's portal leaves them.
    const std::pair<const char*, std::string> phones[] = {
        {"15 cookies of a portal", phone(rank, cookies(15, 152))},
        {"one cookie of 2,763 bytes", phone(rank, cookies(1, 2763))},
        {"38 cookies of 40 bytes", phone(rank, cookies(38, 40))},
        {"78 short headers", phone(rank, headers(78))},
        {"84 arguments", phone(rank + [] { std::string a; for (int i = 0; i < 84; ++i) a += "&a=1"; return a; }(), "")},
        {"500 bare keys before the rank", phone("/candidate.json?" + [] { std::string a; for (int i = 0; i < 500; ++i) a += "k&"; return a; }() + "rank=9", "")},
    };
    for (const auto& [what, head] : phones) {
        SCOPED_TRACE(what);
        expectFound(*ask(head, head.size()));
    }
    // On one connection kept open: heads of the limit one after the other, two sent at once, and
    // one after a request with a body.
    RawLink kept(service.port());
    ASSERT_TRUE(kept.connected());
    const std::string heavy = headerHead(bare, "a:b\r\n", kLimit);
    const std::string cookied = cookieHead(",", kLimit);
    for (const std::string& sent : {heavy, cookied, heavy + cookied,
                                    "POST /candidate HTTP/1.1\r\nHost: hall\r\nContent-Length: 11\r\n\r\nrank=9&x=1\n" + heavy}) {
        kept.clear();
        ASSERT_TRUE(kept.send(sent));
        const size_t answers = sent.substr(0, 4) == "POST" || sent.size() > kLimit ? 2 : 1;
        const auto asked = SteadyClock::now();
        const auto count = [&] {
            size_t n = 0;
            for (size_t at = kept.received().find("HTTP/1.1 "); at != std::string::npos; at = kept.received().find("HTTP/1.1 ", at + 1))
                ++n;
            return n;
        };
        // The last answer whole: its head and the body it announces.
        const auto lastWhole = [&] {
            const std::string& got = kept.received();
            const size_t start = got.rfind("HTTP/1.1 ");
            const size_t end = start == std::string::npos ? start : got.find("\r\n\r\n", start);
            const size_t length = start == std::string::npos ? start : got.find("Content-Length: ", start);
            return end != std::string::npos && length != std::string::npos && length < end
                   && got.size() >= end + 4 + std::stoul(got.substr(length + 16, got.find("\r\n", length) - length - 16));
        };
        while ((count() < answers || !lastWhole()) && msSince(asked) < kDeadlineMs && kept.read(100)) {
        }
        ASSERT_TRUE(lastWhole()) << kept.received().substr(0, 400);
        const std::string last = kept.received().substr(kept.received().rfind("HTTP/1.1 "));
        ASSERT_EQ(count(), answers) << kept.received().substr(0, 400);
        EXPECT_EQ(last.substr(9, 3), "200") << last.substr(0, 300);
        EXPECT_NE(last.find("\"found\""), std::string::npos) << last.substr(0, 300);
    }
    EXPECT_TRUE(kept.open());
}

// Once a minute's key table is full, an address it could not keep is counted once in the
// minute's "and N more addresses", however often it comes again.
TEST(HallLogLines, AnUnstoredAddressThatComesAgainIsCountedOnce)
{
    LogLines written;
    HallLog log(written.sink());
    const auto line = [] { return QStringLiteral("line"); };
    for (int i = 0; i < HallLog::kMostKeys; ++i)
        log.once(QStringLiteral("10.2.%1.%2").arg(i / 256).arg(i % 256), 1000, line);
    for (int again = 0; again < 500; ++again)
        log.once(QStringLiteral("10.3.0.1"), 1000 + again, line);
    ASSERT_TRUE(log.flush(1000 + HallLog::kWindowMs));
    const QStringList lines = written.taken();
    ASSERT_EQ(lines.size(), HallLog::kLinesPerMinute + 1);
    EXPECT_TRUE(lines.back().startsWith(
        QStringLiteral("and %1 more addresses").arg(HallLog::kMostKeys - HallLog::kLinesPerMinute + 1)))
        << lines.back().toStdString();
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

// Once a flood's keys have aged the table hands its room back, whether or not anyone asks again.
TEST(HallAgingKeys, MemoryComesBackOnceTheKeysHaveAged)
{
    constexpr int kMany = 100'000;
    AgingKeys<qint64> keys(HallLog::kWindowMs, 2 * kMany);
    for (int i = 0; i < kMany; ++i)
        ASSERT_NE(keys.use(QStringLiteral("2001:db8::%1").arg(i, 0, 16), 1000), nullptr);
    EXPECT_GE(keys.capacity(), kMany);
    keys.age(1000 + HallLog::kWindowMs - 1);
    EXPECT_EQ(keys.size(), kMany);
    keys.age(1000 + HallLog::kWindowMs);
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
         410, false},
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
