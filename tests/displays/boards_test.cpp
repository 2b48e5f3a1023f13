#include "admission/admissionstore.h"
#include "allotment/rankqueue.h"
#include "common/boardgrid.h"
#include "common/boardstore.h"
#include "displays/counterboard.h"
#include "displays/hallboard.h"

#include "common/centres.h"
#include "common/db.h"
#include "common/flexgrid.h"
#include "support/loopgap.h"
#include "support/messagerecorder.h"
#include "support/seats.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"

#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QApplication>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

namespace counsel {
namespace {

using test::MessageRecorder;

// Lets the board's timers run until `done` holds or the deadline passes; whether it held.
template <typename Done>
bool waitFor(Done done, int deadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

class BoardsTest : public test::TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        terminal.year = QStringLiteral("2026");
        ASSERT_TRUE(m_folder.isValid());
        terminal.installRoot = m_folder.path();
        exec("insert into control(fsubcode, fcountype, fallotno, fdelay, fmessage) values ('BTECH', 'GEN', 10, 3, '')");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'GMR', 1), ('OB', 'OBC', 2),"
             " ('SC', 'SCH', 3), ('IN', 'INC', 4)");
        exec("insert into college(fcollcode, fcollname, fshortname, ftown) values ('5001', 'First College of Orlev',"
             " 'FIRST', 'Orlev'), ('5002', 'Second College', 'SECOND', 'Daravuved'), ('5003', 'Third College',"
             " 'THIRD', 'Orlev')");
        exec("insert into subject(fmainsub, fsubcode, fsubname, fsuborder) values ('BTECH', 'CS', 'Computer Science',"
             " 1), ('BTECH', 'ME', 'Mechanical', 2), ('BTECH', 'EE', 'Electrical', 3)");
    }

    static void seats(const std::vector<test::SeatSeed>& rows) { test::seedSeats(db(), rows); }

    // The boards of this terminal reach the suite's database through `relay`, which a test stops
    // and starts as the server would.
    void connectThrough(const test::TestRelay& relay)
    {
        ConnectionSettings relayed = database().settings();
        relayed.port = relay.port();
        settings.connection = relayed;
    }

    // A registered candidate waiting for his seat (verified unless said), or seated when a
    // college and an allotment number are given.
    static void candidate(const char* appNo, const char* testId, int rank, const char* place,
                          QVariant mother = QStringLiteral("MOTHER"), bool verified = true, const char* category = "GM",
                          const char* college = nullptr, int allotNo = 0, const char* photo = "")
    {
        const QVariant none;
        const QVariant seat = college ? QVariant(QLatin1String(college)) : none;
        test::seedCandidate(
            db(), {QLatin1String(appNo), QLatin1String(testId), verified ? test::Stage::Verified : test::Stage::Registered,
                   rank, QStringLiteral("BTECH"), QLatin1String(category), QStringLiteral("Male"), QStringLiteral("GEN"),
                   QLatin1String(place),
                   {{QStringLiteral("fname"), QStringLiteral("NAME")},
                    {QStringLiteral("fmotname"), mother},
                    {QStringLiteral("ffatname"), QStringLiteral("FATHER")},
                    {QStringLiteral("fcollcode"), seat},
                    {QStringLiteral("photo_path"), QLatin1String(photo)}},
                   {{QStringLiteral("fverifydate"), verified ? QVariant(QStringLiteral("2026-07-01")) : none},
                    {QStringLiteral("fcollcode"), seat},
                    {QStringLiteral("fsubcode"), college ? QVariant(QStringLiteral("CS")) : none},
                    {QStringLiteral("fcatcode"), college ? QVariant(QLatin1String(category)) : none},
                    {QStringLiteral("freserve"), QStringLiteral("G")},
                    {QStringLiteral("fshift"), QStringLiteral("1st Shift")},
                    {QStringLiteral("fallotno"), allotNo ? QVariant(allotNo) : none},
                    {QStringLiteral("fallotdate"), allotNo ? QVariant(QStringLiteral("2026-07-01 10:00:00")) : none}}});
    }

    static FlexGrid* grid(QWidget& board, const char* name = "MSF")
    {
        return board.findChild<FlexGrid*>(QLatin1String(name));
    }
    static QString line(QWidget& board, int i)
    {
        return board.findChild<QLineEdit*>(QStringLiteral("txtallot(%1)").arg(i))->text();
    }
    // The grid's rows as "cell|cell|..." lines, the heading row first.
    static QStringList rows(FlexGrid* g)
    {
        QStringList result;
        for (int r = 0; r < g->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < g->columnCount(); ++c)
                cells << g->textMatrix(r, c);
            result << cells.join(u'|');
        }
        return result;
    }

    QTemporaryDir m_folder;
};

TEST_F(BoardsTest, CountsStandUnderTheirOwnBranchAndCategory)
{
    struct Case {
        const char* name;
        std::vector<test::SeatSeed> seats;
        QStringList rows;
    };
    const std::array cases = {
        Case{"same branches and categories",
             {{"5001", "CS", "GM", "G", 5, 1}, {"5001", "CS", "OB", "G", 0, 2}, {"5002", "CS", "GM", "G", 7, 0},
              {"5002", "CS", "OB", "G", 1, 0}},
             {"Code|Program|GMR|OBC|GMR|OBC", "CS|Computer Science|5|-|7|1"}},
        Case{"second college lacks a branch",
             {{"5001", "CS", "GM", "G", 5, 0}, {"5001", "ME", "GM", "G", 4, 0}, {"5002", "ME", "GM", "G", 2, 0}},
             {"Code|Program|GMR|GMR", "CS|Computer Science|5|", "ME|Mechanical|4|2"}},
        Case{"second college has a branch the first lacks, in branch order",
             {{"5001", "ME", "GM", "G", 4, 0}, {"5002", "CS", "GM", "G", 3, 0}, {"5002", "ME", "GM", "G", 2, 0}},
             {"Code|Program|GMR|GMR", "CS|Computer Science||3", "ME|Mechanical|4|2"}},
        Case{"a category only one college holds",
             {{"5001", "CS", "GM", "G", 5, 0}, {"5002", "CS", "SC", "G", 2, 0}, {"5002", "CS", "GM", "G", 1, 0}},
             {"Code|Program|GMR|SCH|GMR|SCH", "CS|Computer Science|5||1|2"}},
        Case{"a category the master lacks comes last, by its code",
             {{"5001", "CS", "ZZ", "G", 9, 0}, {"5001", "CS", "GM", "G", 5, 0}},
             {"Code|Program|GMR|ZZ|GMR|ZZ", "CS|Computer Science|5|9||"}},
        Case{"two reservations of a branch are told apart",
             {{"5001", "CS", "GM", "G", 5, 0}, {"5001", "CS", "GM", "H", 2, 0}},
             {"Code|Program|GMR|GMR", "CS|Computer Science|5|", "CS|Computer Science (H)|2|"}},
    };
    for (const Case& c : cases) {
        SetUp();
        seats(c.seats);
        frmdisplay6 board(formContext());
        board.Display_Seats();
        EXPECT_EQ(rows(grid(board)), c.rows) << c.name;
        EXPECT_EQ(board.findChild<QLabel*>(QStringLiteral("lbcoll(0)"))->text(), QStringLiteral("FIRST")) << c.name;
    }
}

TEST_F(BoardsTest, EachBoardShowsItsCountsAndHeadings)
{
    seats({{"5001", "CS", "GM", "G", 5, 1}, {"5001", "CS", "OB", "G", 0, 2}, {"5002", "CS", "GM", "G", 7, 3}});
    struct Case {
        const char* name;
        std::function<std::unique_ptr<HallBoard>()> make;
        const char* counType;
        QStringList rows;
    };
    const std::array cases = {
        Case{"pending, two colleges", [this] { return std::make_unique<frmdisplay6>(formContext()); }, "GEN",
             {"Code|Program|GMR|OBC|GMR|OBC", "CS|Computer Science|5|-|7|"}},
        Case{"allotted, two colleges", [this] { return std::make_unique<frmdisplay7>(formContext()); }, "GEN",
             {"Code|Program|GMR|OBC|GMR|OBC", "CS|Computer Science|1|2|3|"}},
        Case{"tuition-fee waiver headings", [this] { return std::make_unique<frmdisplay7>(formContext()); }, "TFW",
             {"Code|Program|TFW|TFW|TFW|TFW", "CS|Computer Science|1|2|3|"}},
        Case{"one college keeps its descriptions", [this] { return std::make_unique<frmdisplay8>(formContext()); }, "TFW",
             {"Code|Program|GMR|OBC", "CS|Computer Science|5|-"}},
    };
    for (const Case& c : cases) {
        terminal.counType = QLatin1String(c.counType);
        const auto board = c.make();
        board->Display_Seats();
        EXPECT_EQ(rows(grid(*board)), c.rows) << c.name;
    }
}

TEST_F(BoardsTest, CollegesBeyondTheBlocksComeOnTheNextTurn)
{
    seats({{"5001", "CS", "GM", "G", 1, 0}, {"5002", "CS", "GM", "G", 2, 0}, {"5003", "CS", "GM", "G", 3, 0}});
    frmdisplay6 board(formContext());
    const QStringList turns[] = {{"Code|Program|GMR|GMR", "CS|Computer Science|1|2"},
                                 {"Code|Program|GMR|GMR", "CS|Computer Science|3|"},
                                 {"Code|Program|GMR|GMR", "CS|Computer Science|1|2"}};
    const char* captions[] = {"FIRST", "THIRD", "FIRST"};
    for (int turn = 0; turn < 3; ++turn) {
        board.Display_Seats();
        EXPECT_EQ(rows(grid(board)), turns[turn]) << turn;
        EXPECT_EQ(board.findChild<QLabel*>(QStringLiteral("lbcoll(0)"))->text(), QLatin1String(captions[turn])) << turn;
    }
}

// A college that offers seats only in another programme has no place on this programme's board:
// it would take a block of its own and push this programme's colleges to a later turn.
TEST_F(BoardsTest, OnlyTheProgrammesCollegesAreShown)
{
    seats({{"5001", "CS", "GM", "G", 1, 0}, {"5003", "CS", "GM", "G", 3, 0}});
    exec("insert into subject(fmainsub, fsubcode, fsubname, fsuborder) values ('MTECH', 'CS', 'Computing', 1)");
    exec("insert into seatmatrix(fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, ftotseats,"
         " fallotseats, fpendseats) values ('MTECH', '5002', 'CS', 'GEN', 'GM', 'G', '1st Shift', 9, 0, 9)");
    QStringList codes;
    for (const BoardCollege& college : BoardStore(db()).colleges(QStringLiteral("BTECH")))
        codes << college.code;
    EXPECT_EQ(codes, (QStringList{QStringLiteral("5001"), QStringLiteral("5003")}));

    frmdisplay6 board(formContext());
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        board.Display_Seats();
        EXPECT_EQ(rows(grid(board)), (QStringList{QStringLiteral("Code|Program|GMR|GMR"),
                                                  QStringLiteral("CS|Computer Science|1|3")}));
        EXPECT_EQ(board.findChild<QLabel*>(QStringLiteral("lbcoll(0)"))->text(), QStringLiteral("FIRST"));
        EXPECT_EQ(board.findChild<QLabel*>(QStringLiteral("lbcoll(1)"))->text(), QStringLiteral("THIRD"));
    }
}

TEST_F(BoardsTest, TheCollegeWiseBoardPagesSixteenRowsAndShowsItsNotice)
{
    // 5001 has 17 branch rows (CS, ME, EE by reservation and shift would give few, so numbered
    // branches without a master row are used), 5002 one.
    std::vector<test::SeatSeed> many;
    static std::vector<QByteArray> codes;
    codes.clear();
    for (int i = 0; i < 17; ++i)
        codes.push_back(QByteArray("B") + QByteArray::number(10 + i));
    for (const QByteArray& code : codes)
        many.push_back({"5001", code.constData(), "GM", "G", 1, 0});
    many.push_back({"5002", "CS", "GM", "G", 0, 0});
    seats(many);
    frmdisplay5 board(formContext());
    auto* header = board.findChild<QLabel*>(QStringLiteral("lblheader"));
    auto* notice = board.findChild<QPlainTextEdit*>(QStringLiteral("txtflash"));

    EXPECT_EQ(board.Display_Seats(), 3);
    EXPECT_EQ(header->text(), QStringLiteral("First College of Orlev"));
    EXPECT_EQ(grid(board)->rowCount(), 17);
    EXPECT_EQ(grid(board)->textMatrix(16, 0), QStringLiteral("B25"));
    EXPECT_EQ(board.Display_Seats(), 3);
    EXPECT_EQ(grid(board)->rowCount(), 2);
    EXPECT_EQ(grid(board)->textMatrix(1, 0), QStringLiteral("B26"));
    EXPECT_EQ(board.Display_Seats(), 3);
    EXPECT_EQ(header->text(), QStringLiteral("Second College"));
    EXPECT_EQ(rows(grid(board)), (QStringList{"Code|Program|GMR", "CS|Computer Science|-"}));
    // After the last college the notice stands for twice the refresh delay.
    EXPECT_EQ(board.Display_Seats(), 6);
    EXPECT_TRUE(notice->isVisibleTo(&board));
    EXPECT_EQ(header->text(), QStringLiteral("Important Announcement"));
    EXPECT_TRUE(notice->toPlainText().startsWith(QStringLiteral("Write down the Program name")));
    EXPECT_EQ(board.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Welcome to KESTO - 2026"));
    // And the next pass starts from the first college again.
    board.Display_Seats();
    EXPECT_FALSE(notice->isVisibleTo(&board));
    EXPECT_EQ(header->text(), QStringLiteral("First College of Orlev"));
}

TEST_F(BoardsTest, TheDelayIsPinnedAtItsBoundaries)
{
    seats({{"5001", "CS", "GM", "G", 1, 0}});
    struct Case {
        const char* name;
        QVariant delay;
        int pause; // the loop's pause after a pass of the college blocks
        int page;  // the college-wise board's page hold
    };
    const std::array cases = {
        Case{"null reads as none: the loop still pauses a second", QVariant(), 1, 5},
        Case{"below zero", -1, 1, 1},
        Case{"zero", 0, 1, 5},
        Case{"one", 1, 1, 1},
        Case{"two", 2, 2, 2},
        Case{"twelve", 12, 12, 12},
    };
    for (const Case& c : cases) {
        exec("update control set fdelay = ?", {c.delay});
        frmdisplay6 blocks(formContext());
        EXPECT_EQ(blocks.Display_Seats(), c.pause) << c.name;
        frmdisplay5 paged(formContext());
        EXPECT_EQ(paged.Display_Seats(), c.page) << c.name;
    }
}

TEST_F(BoardsTest, PanelsShowTheLastAllotmentAndTheNextCandidates)
{
    seats({{"5001", "CS", "GM", "G", 1, 2}});
    candidate("S1", "K-S1", 3, "Orlev", QStringLiteral("M"), true, "SC", "5001", 11);
    candidate("S2", "K-S2", 1, "daravuved", QStringLiteral("M"), true, "GM", "5001", 12);
    candidate("W1", "K-W1", 7, "Orlev", QVariant(), true, "IN");
    candidate("W2", "K-W2", 12345, "daravuved", QStringLiteral("MOM"), true);
    candidate("W3", "K-W3", 5, "Orlev", QStringLiteral("MOM"), false);
    exec("update student set fhold = 'T' where app_no = 'W2'");
    candidate("W4", "K-W4", 9, "Daravuved", QStringLiteral("MOM"), true, "sc");

    frmdisplay6 board(formContext());
    board.refreshPanels(true);
    EXPECT_EQ(line(board, 0), QStringLiteral("Rank : 1     KESTO Id. : K-S2     Name : NAME     Cat. : General"));
    EXPECT_EQ(line(board, 1), QStringLiteral("College : FIRST, Course : Computer Science"));
    EXPECT_EQ(line(board, 2), QStringLiteral("Seat Allotted at Daravuved"));
    // The next candidate's name is shown without his missing mother's name.
    EXPECT_EQ(line(board, 4), QStringLiteral("Next Selection is at Orlev"));
    EXPECT_EQ(line(board, 5), QStringLiteral("Rank : 7     KESTO Id. : K-W1     Name : NAME FATHER"));
    EXPECT_EQ(line(board, 6), QStringLiteral("Category : Inclusivity     Allotment Pending"));
    EXPECT_EQ(rows(grid(board, "MSF1")), (QStringList{"Allotment Ranks", "0007 - Orlev     ", "0009 - Daravuved "}));
    EXPECT_EQ(grid(board, "MSF1")->cellBackground(1, 0), QColor(0xC0, 0xFF, 0xC0));
    EXPECT_EQ(grid(board, "MSF1")->cellBackground(2, 0), QColor(0xFF, 0xFF, 0xC0));

    // The college-wise board calls the unverified too, with the application number.
    frmdisplay5 paged(formContext());
    paged.refreshPanels(true);
    EXPECT_EQ(line(paged, 1), QStringLiteral("College : First College of Orlev, Course : Computer Science"));
    EXPECT_EQ(line(paged, 5), QStringLiteral("Rank : 5     KESTO Id. : K-W3     App. No. : W3"));
    EXPECT_EQ(line(paged, 6), QStringLiteral("Name : NAME MOM FATHER     Category : General     Verification Pending"));
    EXPECT_EQ(rows(grid(paged, "MSF1")),
              (QStringList{"Allotment Ranks", "0005 - Orlev     ", "0007 - Orlev     ", "0009 - Daravuved "}));
}

// The Next list colours each centre by its place in the centres master: a centre the office
// added gets a colour of its own beside the two every hall knows, and a centre the master does
// not hold takes the first centre's.
TEST_F(BoardsTest, TheNextListColoursACentreAddedToTheMaster)
{
    exec("insert into mascentre(fcentrecode, fcentrename, forder, finstitute) values ('KELMORA', 'Kelmora', 3, 'K')");
    candidate("W1", "K-W1", 1, "Orlev");
    candidate("W2", "K-W2", 2, "Daravuved");
    candidate("W3", "K-W3", 3, "KELMORA");
    candidate("W4", "K-W4", 4, "Hodrav");

    frmdisplay6 board(formContext());
    board.refreshPanels(true);
    FlexGrid* next = grid(board, "MSF1");
    ASSERT_EQ(rows(next), (QStringList{"Allotment Ranks", "0001 - Orlev     ", "0002 - Daravuved ",
                                       "0003 - Kelmora   ", "0004 - Hodrav    "}));
    const QColor green(0xC0, 0xFF, 0xC0);
    const QColor yellow(0xFF, 0xFF, 0xC0);
    EXPECT_EQ(next->cellBackground(1, 0), green);
    EXPECT_EQ(next->cellBackground(2, 0), yellow);
    EXPECT_NE(next->cellBackground(3, 0), green);
    EXPECT_NE(next->cellBackground(3, 0), yellow);
    EXPECT_EQ(next->cellBackground(3, 0), nextListColour(centres(connection), QStringLiteral("Kelmora")));
    EXPECT_EQ(next->cellBackground(4, 0), green);
}

TEST_F(BoardsTest, TheNextListHoldsSixteenInRankOrder)
{
    struct Case {
        const char* name;
        int waiting;
        int entries;
    };
    const std::array cases = {Case{"fifteen", 15, 15}, Case{"sixteen", 16, 16}, Case{"seventeen", 17, 16}};
    for (const Case& c : cases) {
        SetUp();
        // Inserted best rank last, so that the order is the statement's, not the insertion's.
        for (int i = c.waiting; i >= 1; --i) {
            const QByteArray app = "A" + QByteArray::number(i);
            const QByteArray id = "K" + QByteArray::number(i);
            candidate(app.constData(), id.constData(), 100 - i, i % 2 ? "Orlev" : "Daravuved");
        }
        frmdisplay7 board(formContext());
        board.refreshPanels(true);
        FlexGrid* list = grid(board, "MSF1");
        ASSERT_EQ(list->rowCount(), c.entries + 1) << c.name;
        for (int r = 1; r <= c.entries; ++r) {
            EXPECT_EQ(list->textMatrix(r, 0).size(), 17) << c.name;
            EXPECT_LT(list->textMatrix(r, 0).left(4).toInt(), r < c.entries ? list->textMatrix(r + 1, 0).left(4).toInt()
                                                                              : 1000)
                << c.name;
        }
        EXPECT_EQ(list->textMatrix(1, 0).left(4), QString::number(100 - c.waiting).rightJustified(4, u'0')) << c.name;
    }
}

// The queue empties when its last candidate takes his seat: he must not stay on the board as
// the next selection beside his own allotment. Both kinds of board: the verified candidates'
// and the college-wise one that calls every registered candidate.
TEST_F(BoardsTest, WhenNobodyWaitsTheNextPanelAndListAreEmptied)
{
    QImage photo(8, 8, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    ASSERT_TRUE(photo.save(m_folder.filePath(QStringLiteral("w1.png"))));
    // W1 seated in `college` with allotment `allotNo`, or waiting again when there is none.
    const auto seat = [](const char* college, int allotNo) {
        const auto set = [college](QVariant value) { return college ? value : QVariant(); };
        exec("update student set fcollcode = ? where app_no = 'W1'", {set(QLatin1String(college))});
        exec("update seatallot set fcollcode = ?, fsubcode = ?, fcatcode = ?, fallotno = ?, fallotdate = ?"
             " where fappno = 'W1'",
             {set(QLatin1String(college)), set(QStringLiteral("CS")), set(QStringLiteral("GM")), set(allotNo),
              set(QStringLiteral("2026-07-01 11:00:00"))});
    };
    struct Case {
        const char* name;
        std::function<std::unique_ptr<HallBoard>()> open;
        const char* nextLine; // txtallot(5) while W1 waits
    };
    const std::array cases = {
        Case{"verified candidates' board", [this] { return std::make_unique<frmdisplay6>(formContext()); },
             "Rank : 7     KESTO Id. : K-W1     Name : NAME M FATHER"},
        Case{"college-wise board", [this] { return std::make_unique<frmdisplay5>(formContext()); },
             "Rank : 7     KESTO Id. : K-W1     App. No. : W1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        terminal.installRoot = m_folder.path();
        seats({{"5001", "CS", "GM", "G", 1, 0}});
        candidate("W1", "K-W1", 7, "Orlev", QStringLiteral("M"), true, "GM", nullptr, 0, "w1.png");
        const std::unique_ptr<HallBoard> board = c.open();
        auto* nextPhoto = board->findChild<QLabel*>(QStringLiteral("imgstphnext"));
        board->refreshPanels(true);
        EXPECT_EQ(line(*board, 5), QLatin1String(c.nextLine));
        EXPECT_FALSE(nextPhoto->pixmap().isNull());
        EXPECT_EQ(rows(grid(*board, "MSF1")), (QStringList{"Allotment Ranks", "0007 - Orlev     "}));

        // He takes the last seat: the queue is empty.
        seat("5001", 11);
        board->refreshPanels(true);
        EXPECT_EQ(line(*board, 2), QStringLiteral("Seat Allotted at Orlev"));
        for (int i : {4, 5, 6})
            EXPECT_EQ(line(*board, i), QString()) << "txtallot(" << i << ")";
        EXPECT_TRUE(nextPhoto->pixmap().isNull());
        EXPECT_EQ(rows(grid(*board, "MSF1")), (QStringList{"Allotment Ranks"}));

        // His seat is given back and he waits again: the board calls him anew.
        seat(nullptr, 0);
        board->refreshPanels(true);
        EXPECT_EQ(line(*board, 4), QStringLiteral("Next Selection is at Orlev"));
        EXPECT_EQ(line(*board, 5), QLatin1String(c.nextLine));
        EXPECT_EQ(rows(grid(*board, "MSF1")), (QStringList{"Allotment Ranks", "0007 - Orlev     "}));
    }
}

// The boards call whom the queue serves next, and the attendance list shows whom it waits on:
// an odd candidate put in front of the queue is the head, the boards' next candidate and listed,
// or none of these (a held one is listed, marked, and nowhere else).
TEST_F(BoardsTest, TheQueueTheBoardsAndTheAttendanceListAgreeOnWhoIsNext)
{
    struct Case {
        const char* name;
        std::vector<const char*> changes; // applied to A0, rank 5, in front of A1 (rank 10)
        bool next;                        // the queue's head and the boards' next candidate
        bool listed;                      // on the centre's attendance list
    };
    const std::array cases = {
        Case{"ready", {}, true, true},
        Case{"seated by the options-entry round",
             {"update student set fcollcode = '5002' where app_no = 'A0'",
              "insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate,"
              " fcollcode, fsubcode, fcatcode, freserve, fshift, fallotno, fallotdate) values ('A0', 'K0', 5, 'BTECH',"
              " '2ND', now(), 'Orlev', now(), '5002', 'CS', 'GM', 'G', '1st Shift', 901, now())"},
             false, false},
        Case{"no rank", {"update student set frank = null where app_no = 'A0'"}, false, false},
        Case{"rank below the window",
             {"update student set frank = -5 where app_no = 'A0'",
              "update seatallot set frank = -5 where fappno = 'A0'"},
             false, false},
        Case{"rank above the window", {"update student set frank = 1000000 where app_no = 'A0'"}, false, false},
        Case{"category missing from its master", {"update student set fcatcode = 'ZZ' where app_no = 'A0'"}, false,
             false},
        Case{"held", {"update student set fhold = 'T' where app_no = 'A0'"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        candidate("A0", "K0", 5, "Orlev");
        candidate("A1", "K1", 10, "Orlev");
        candidate("A2", "K2", 20, "Daravuved");
        for (const char* change : c.changes)
            exec(change);
        const QString nextId = QLatin1String(c.next ? "K0" : "K1");

        const auto head = RankQueue(db()).head(QStringLiteral("BTECH"), QStringLiteral("GEN"));
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->examRegNo, nextId);

        // The verified candidates' board and the one that calls every registered candidate.
        frmdisplay6 verified(formContext());
        frmdisplay5 registered(formContext());
        for (HallBoard* board : std::initializer_list<HallBoard*>{&verified, &registered}) {
            SCOPED_TRACE(board->objectName().toStdString());
            board->refreshPanels(true);
            EXPECT_TRUE(line(*board, 5).startsWith(QStringLiteral("Rank : %1     KESTO Id. : %2     ")
                                                       .arg(c.next ? 5 : 10)
                                                       .arg(nextId)))
                << line(*board, 5).toStdString();
            EXPECT_EQ(rows(grid(*board, "MSF1")),
                      c.next ? QStringList({"Allotment Ranks", "0005 - Orlev     ", "0010 - Orlev     ",
                                            "0020 - Daravuved "})
                             : QStringList({"Allotment Ranks", "0010 - Orlev     ", "0020 - Daravuved "}));
        }
        // The counter board's head and its centre's columns.
        BoardStore store(db());
        const auto counterHead = store.waiting({QStringLiteral("BTECH"), QStringLiteral("GEN"), false, QString()}, 1);
        ASSERT_EQ(counterHead.size(), 1u);
        EXPECT_EQ(counterHead.front().testId, nextId);
        QStringList atCounters;
        for (const WaitingCandidate& w :
             store.waiting({QStringLiteral("BTECH"), QStringLiteral("GEN"), false, QStringLiteral("Orlev")}, 10))
            atCounters << w.appNo;
        EXPECT_EQ(atCounters, c.next ? QStringList({"A0", "A1"}) : QStringList({"A1"}));

        QStringList attending;
        for (const ListedCandidate& row :
             AdmissionListStore(db()).attendanceBlock({QStringLiteral("GEN"), QStringLiteral("Orlev"),
                                                       QStringLiteral("BTECH"), QStringLiteral("00000"),
                                                       QStringLiteral("999999")},
                                                      BlockSide::After, std::nullopt, 50)) {
            attending << row.appNo;
            EXPECT_EQ(row.held, row.appNo == QLatin1String("A0") && !c.next) << row.appNo.toStdString();
        }
        EXPECT_EQ(attending, c.listed ? QStringList({"A0", "A1"}) : QStringList({"A1"}));
    }
}

// The waiting candidates come from the queue columns' indexes, not a scan of the round.
TEST_F(BoardsTest, TheWaitingStatementsReadThroughTheQueueIndexes)
{
    for (int i = 0; i < 300; ++i) {
        const QByteArray app = "B" + QByteArray::number(i);
        const QByteArray id = "KB" + QByteArray::number(i);
        candidate(app.constData(), id.constData(), 100 + i, i % 2 ? "Orlev" : "Daravuved", QStringLiteral("M"),
                  i % 3 != 0);
    }
    exec("analyze table student, seatallot");
    for (const BoardStatement& statement :
         BoardStore::statements(QStringLiteral("BTECH"), QStringLiteral("GEN"), QStringLiteral("5001"),
                                QStringLiteral("Orlev"))) {
        if (!statement.name.contains(QLatin1String("waiting")) && !statement.name.startsWith(QLatin1String("next")))
            continue;
        SCOPED_TRACE(statement.name.toStdString());
        const auto plan = db().query(QStringLiteral("explain ") + statement.sql, statement.params);
        ASSERT_FALSE(plan.empty());
        for (const DbRow& step : plan) {
            const QString table = step[QStringLiteral("table")];
            if (table == QLatin1String("s") || table == QLatin1String("a")) {
                EXPECT_NE(step[QStringLiteral("type")], QStringLiteral("ALL")) << table.toStdString();
            }
            if (table == QLatin1String("s")) {
                EXPECT_TRUE(step[QStringLiteral("key")].startsWith(QLatin1String("student_")))
                    << step[QStringLiteral("key")].toStdString();
            }
        }
    }
}

TEST_F(BoardsTest, TheSurrenderedSeatPopsUpOncePerCandidate)
{
    seats({{"5001", "CS", "GM", "G", 1, 2}});
    candidate("S1", "K-POP", 3, "Orlev", QStringLiteral("M"), true, "GM", "5001", 11);
    exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate,"
         " fcollcode, fsubcode, fcatcode, fallotdate, fcanceldate) values ('S1', 'K-POP', 3, 'BTECH', 'TFW', now(),"
         " 'Orlev', now(), '5002', 'CS', 'OB', now(), now())");
    // The main window keeps the checks of the boards it opens.
    SurrenderChecks session;
    {
        frmdisplay8 board(formContext());
        board.keepSurrenderChecksIn(session);
        board.refreshPanels(true);
        auto* popUp = board.findChild<QFrame*>(QStringLiteral("Frame(1)"));
        EXPECT_TRUE(popUp->isVisibleTo(&board));
        EXPECT_EQ(board.findChild<QPlainTextEdit*>(QStringLiteral("lbrelease"))->toPlainText(),
                  QStringLiteral("\nCollege : 5002 - SECOND\nCategory : OB"));
    }
    // Opened again while the client runs: the same candidate pops up no more.
    frmdisplay8 again(formContext());
    again.keepSurrenderChecksIn(session);
    again.refreshPanels(true);
    EXPECT_FALSE(again.findChild<QFrame*>(QStringLiteral("Frame(1)"))->isVisibleTo(&again));
    // A board of another session (another test, a hall PC) has checked nobody yet.
    frmdisplay8 fresh(formContext());
    fresh.refreshPanels(true);
    EXPECT_TRUE(fresh.findChild<QFrame*>(QStringLiteral("Frame(1)"))->isVisibleTo(&fresh));
}

TEST_F(BoardsTest, AnUnreadablePhotoLeavesTheBoxEmptyWithoutAnError)
{
    QFile broken(m_folder.filePath(QStringLiteral("broken.jpg")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    QImage good(8, 8, QImage::Format_RGB32);
    good.fill(Qt::red);
    ASSERT_TRUE(good.save(m_folder.filePath(QStringLiteral("good.png"))));
    struct Case {
        const char* name;
        const char* photo;
        bool shown;
    };
    const std::array cases = {Case{"readable", "good.png", true}, Case{"unreadable", "broken.jpg", false},
                              Case{"missing", "none.png", false}, Case{"empty path", "", false},
                              Case{"outside the photo folder", "../good.png", false}};
    for (const Case& c : cases) {
        SetUp();
        terminal.installRoot = m_folder.path();
        candidate("W1", "K-W1", 7, "Orlev", QStringLiteral("M"), true, "GM", nullptr, 0, c.photo);
        MessageRecorder messages;
        frmdisplay6 board(formContext());
        for (int tick = 0; tick < 3; ++tick)
            board.refreshPanels(true);
        EXPECT_TRUE(messages.texts().isEmpty()) << c.name;
        EXPECT_EQ(!board.findChild<QLabel*>(QStringLiteral("imgstphnext"))->pixmap().isNull(), c.shown) << c.name;
    }
}

TEST_F(BoardsTest, AClosedBoardNeverRedrawsOrReads)
{
    seats({{"5001", "CS", "GM", "G", 4, 0}});
    candidate("W1", "K-W1", 7, "Orlev");
    frmdisplay6 board(formContext());
    board.show();
    board.Display_Seats();
    board.refreshPanels(true);
    ASSERT_EQ(grid(board)->textMatrix(1, 2), QStringLiteral("4"));
    board.close();
    EXPECT_TRUE(board.isClosed());
    exec("update seatmatrix set fpendseats = 3");
    candidate("W0", "K-W0", 2, "Orlev");
    // A step or tick that was already due when the board closed does nothing.
    board.Display_Seats();
    board.refreshPanels(true);
    EXPECT_EQ(grid(board)->textMatrix(1, 2), QStringLiteral("4"));
    EXPECT_TRUE(line(board, 5).startsWith(QStringLiteral("Rank : 7")));
}

// A board on a wall has nobody to press a box: a failed read shows as a line on the board, the
// board stays open with what it showed, tries again after a pause that grows, and clears the line
// once the read goes through. Every board: those that closed on a panel fault included.
TEST_F(BoardsTest, AFaultShowsOnTheBoardNeverInABoxAndNeverClosesIt)
{
    seats({{"5001", "CS", "GM", "G", 4, 0}});
    candidate("W1", "K-W1", 7, "Orlev");
    struct Case {
        const char* name;
        std::function<std::unique_ptr<HallBoard>()> make;
    };
    const std::array cases = {
        Case{"two colleges", [this] { return std::make_unique<frmdisplay6>(formContext()); }},
        Case{"allotted", [this] { return std::make_unique<frmdisplay7>(formContext()); }},
        Case{"one college", [this] { return std::make_unique<frmdisplay8>(formContext()); }},
        Case{"college-wise", [this] { return std::make_unique<frmdisplay5>(formContext()); }},
        Case{"programme-wise", [this] { return std::make_unique<frmdisplay4>(formContext()); }},
        Case{"timer-driven", [this] { return std::make_unique<frmdisplay1>(formContext()); }},
    };
    const std::vector<int> growingPauses{1, 2, 4, 8, 16, 30, 30};
    for (const Case& c : cases) {
        MessageRecorder messages;
        const std::unique_ptr<HallBoard> board = c.make();
        board->show();
        board->Display_Seats();
        board->refreshPanels(true);
        auto* outage = board->findChild<QLabel*>(QStringLiteral("outageLine"));
        ASSERT_NE(outage, nullptr) << c.name;
        EXPECT_FALSE(outage->isVisible()) << c.name;
        const QStringList shownRows = rows(grid(*board));
        const QString shownNext = line(*board, 5);

        // The seat loop's read fails at every try: the pause grows to its cap. (A paged board
        // first shows its notices, which read nothing.)
        exec("rename table seatmatrix to seatmatrix_gone");
        std::vector<int> pauses;
        for (int step = 0; step < 4 && !board->outage().isDown(); ++step) {
            const int pause = board->Display_Seats();
            if (board->outage().isDown())
                pauses.push_back(pause);
        }
        while (!pauses.empty() && pauses.size() < growingPauses.size())
            pauses.push_back(board->Display_Seats());
        exec("rename table seatmatrix_gone to seatmatrix");
        EXPECT_EQ(pauses, growingPauses) << c.name;
        EXPECT_TRUE(outage->isVisible()) << c.name;
        EXPECT_TRUE(outage->text().endsWith(QStringLiteral(" 1146"))) << c.name << ": " << outage->text().toStdString();
        // The line shows in red on the screen, over the message strip.
        const QImage shown = outage->grab().toImage();
        EXPECT_EQ(shown.pixelColor(0, shown.height() / 2), QColor(0xFF, 0x00, 0x00)) << c.name;
        EXPECT_EQ(outage->geometry(), board->findChild<QFrame*>(QStringLiteral("Picture1"))->geometry()) << c.name;
        EXPECT_EQ(rows(grid(*board)), shownRows) << c.name;
        EXPECT_FALSE(board->isClosed()) << c.name;
        board->Display_Seats();
        EXPECT_FALSE(outage->isVisible()) << c.name;
        EXPECT_EQ(board->outage().failures(), 0) << c.name;

        // The panels' read fails: the same line, the panels keep their candidates.
        exec("rename table seatallot to seatallot_gone");
        board->refreshPanels(true);
        exec("rename table seatallot_gone to seatallot");
        EXPECT_TRUE(outage->isVisible()) << c.name;
        EXPECT_EQ(line(*board, 5), shownNext) << c.name;
        EXPECT_FALSE(board->isClosed()) << c.name;
        board->refreshPanels(true);
        EXPECT_FALSE(outage->isVisible()) << c.name;

        EXPECT_TRUE(messages.texts().isEmpty()) << c.name << ": " << messages.texts().join(u'|').toStdString();
    }
}

// A link dropped between two reads (the server ended the session, a switch restarted) is read
// again on a new connection at once: no line, no box, the board goes on.
TEST_F(BoardsTest, ADroppedLinkIsReadAgainWithoutAWord)
{
    seats({{"5001", "CS", "GM", "G", 4, 0}});
    candidate("W1", "K-W1", 7, "Orlev");
    MessageRecorder messages;
    // The server ends the board's own session, which its last read used.
    const auto dropLink = [](qulonglong session) {
        ASSERT_NE(session, 0u);
        exec("kill connection ?", {QVariant::fromValue(session)});
    };
    frmdisplay6 board(formContext());
    board.show();
    board.Display_Seats();
    ASSERT_EQ(grid(board)->textMatrix(1, 2), QStringLiteral("4"));
    dropLink(board.connectionId());
    board.refreshPanels(true);
    EXPECT_TRUE(line(board, 5).startsWith(QStringLiteral("Rank : 7"))) << line(board, 5).toStdString();
    exec("update seatmatrix set fpendseats = 3");
    dropLink(board.connectionId());
    board.Display_Seats();
    EXPECT_EQ(grid(board)->textMatrix(1, 2), QStringLiteral("3"));
    EXPECT_FALSE(board.findChild<QLabel*>(QStringLiteral("outageLine"))->isVisible());
    EXPECT_FALSE(board.isClosed());

    // The counter board's first read (its settings, as it opens) comes by itself.
    frmdisplay2 counters(formContext());
    ASSERT_TRUE(waitFor([&] { return counters.connectionId() != 0; }, 10000)) << "the counter board read nothing";
    dropLink(counters.connectionId());
    counters.checkQueue();
    EXPECT_EQ(grid(counters)->textMatrix(2, 1), QStringLiteral("7"));
    EXPECT_FALSE(counters.outage().isDown());
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

// The database server stops and comes back: the board stays up with its last picture and the
// network line, tries again by itself after growing pauses, and goes on once the server answers.
TEST_F(BoardsTest, ABoardRidesOutAServerRestartByItself)
{
    exec("update control set fdelay = 1");
    seats({{"5001", "CS", "GM", "G", 4, 0}});
    candidate("W1", "K-W1", 7, "Orlev");
    test::TestRelay server(database().settings().port);
    connectThrough(server);
    MessageRecorder messages;
    frmdisplay6 board(formContext());
    board.show();
    auto* outage = board.findChild<QLabel*>(QStringLiteral("outageLine"));
    ASSERT_TRUE(waitFor([&] { return grid(board)->textMatrix(1, 2) == QStringLiteral("4") && !line(board, 5).isEmpty(); },
                        10000))
        << "the board did not fill within ten seconds";
    const QString shownNext = line(board, 5);

    server.stop();
    ASSERT_TRUE(waitFor([&] { return outage->isVisible(); }, 10000)) << "no outage shown within ten seconds";
    EXPECT_EQ(outage->text(), QStringLiteral("Check for Network Connection!!"));
    // Three tries in a row have failed by themselves, each after a longer pause.
    ASSERT_TRUE(waitFor([&] { return board.outage().failures() >= 3; }, 15000))
        << "the board tried " << board.outage().failures() << " times in fifteen seconds";
    EXPECT_GT(board.outage().retrySeconds(), BoardOutage::retrySeconds(1));
    EXPECT_FALSE(board.isClosed());
    EXPECT_TRUE(board.isVisible());
    EXPECT_EQ(grid(board)->textMatrix(1, 2), QStringLiteral("4"));
    EXPECT_EQ(line(board, 5), shownNext);

    exec("update seatmatrix set fpendseats = 3");
    server.start();
    ASSERT_TRUE(waitFor([&] { return grid(board)->textMatrix(1, 2) == QStringLiteral("3"); }, 40000))
        << "the board did not go on within forty seconds of the server's return";
    EXPECT_FALSE(outage->isVisible());
    EXPECT_EQ(board.outage().failures(), 0);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    board.close();
}

// The counter seating board the same way, also when the server is gone as it loads: its settings
// are read at the first check that reaches the server.
TEST_F(BoardsTest, TheCounterBoardRidesOutAServerRestartByItself)
{
    exec("update control set frow = 5, fcol = 5, fmessage2 = 'Hall A'");
    candidate("A1", "K1", 3, "Orlev");
    test::TestRelay server(database().settings().port);
    connectThrough(server);
    MessageRecorder messages;
    server.stop();
    frmdisplay2 board(formContext());
    auto* outage = board.findChild<QLabel*>(QStringLiteral("outageLine"));
    // The settings read as it opens fails by itself.
    ASSERT_TRUE(waitFor([&] { return board.outage().isDown(); }, 10000)) << "no outage within ten seconds";
    EXPECT_EQ(outage->text(), QStringLiteral("Check for Network Connection!!"));
    board.show();
    // The retry comes by itself, and the one after it a longer pause later.
    ASSERT_TRUE(waitFor([&] { return board.outage().failures() >= 2; }, 10000))
        << "the board did not try again within ten seconds";
    EXPECT_TRUE(outage->isVisible());
    EXPECT_FALSE(board.isHidden());

    server.start();
    ASSERT_TRUE(waitFor([&] { return grid(board)->textMatrix(2, 2) == QStringLiteral("3"); }, 20000))
        << "the board did not fill within twenty seconds of the server's return";
    EXPECT_FALSE(outage->isVisible());
    EXPECT_EQ(board.findChild<QLabel*>(QStringLiteral("lblheader"))->text(), QStringLiteral("Hall A"));

    // Stopped again after it filled: the counters stay as they were under the line.
    server.stop();
    board.checkQueue();
    EXPECT_TRUE(outage->isVisible());
    EXPECT_EQ(grid(board)->textMatrix(2, 2), QStringLiteral("3"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    board.close();
}


// A server that stalls answers nothing, and a read waits for its time-out. A board waits on its
// reader's thread, never on the window's: the window goes on ticking and scrolling its message,
// the outage shows within five seconds of a read that does not answer (long before the read's
// time-out), the last picture stays, and once the server answers again the board goes on by
// itself. Closed while a read still hangs, the board lets go of it at once.
TEST_F(BoardsTest, ABoardKeepsTickingAndShowsTheOutageWhileTheServerStalls)
{
    // The window's thread never stops for longer than this; a read that stalls takes 15 s and
    // more to fail.
    constexpr qint64 kLargestGapMs = 2000;
    constexpr int kOutageMs = 5000;
    exec("update control set fdelay = 1, frow = 5, fcol = 5, fmessage = 'Welcome to the hall', fmessage2 = 'Hall A'");
    seats({{"5001", "CS", "GM", "G", 4, 0}});
    candidate("W1", "K-W1", 7, "Orlev");
    test::TestRelay server(database().settings().port);
    connectThrough(server);
    // A read time-out shorter than the ordinary one keeps the test short; a stalled read still
    // takes far longer than five seconds to give up (the socket waits longer than the server's
    // statement time-out), so the line must come before it does.
    settings.connection.readTimeoutSeconds = 5;
    MessageRecorder messages;

    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> open;
        std::function<bool(QDialog&)> reading;
        // What the board shows before the stall, and after a change made during it.
        std::function<bool(QDialog&)> filled;
        std::function<void()> change;
        std::function<bool(QDialog&)> changed;
    };
    const std::array cases = {
        Case{"hall board", [this] { return std::unique_ptr<QDialog>(new frmdisplay6(formContext())); },
             [](QDialog& b) { return static_cast<HallBoard&>(b).isReading(); },
             [](QDialog& b) { return grid(b)->textMatrix(1, 2) == QStringLiteral("4") && !line(b, 5).isEmpty(); },
             [] { exec("update seatmatrix set fpendseats = 3"); },
             [](QDialog& b) { return grid(b)->textMatrix(1, 2) == QStringLiteral("3"); }},
        Case{"counter board", [this] { return std::unique_ptr<QDialog>(new frmdisplay2(formContext())); },
             [](QDialog& b) { return static_cast<frmdisplay2&>(b).isReading(); },
             [](QDialog& b) { return grid(b)->textMatrix(2, 1) == QStringLiteral("7"); },
             [] { candidate("W2", "K-W2", 3, "Orlev"); },
             [](QDialog& b) { return grid(b)->textMatrix(2, 2) == QStringLiteral("3"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> board = c.open();
        board->show();
        ASSERT_TRUE(waitFor([&] { return c.filled(*board); }, 15000)) << "the board did not fill";
        auto* outage = board->findChild<QLabel*>(QStringLiteral("outageLine"));
        auto* message = board->findChild<QLabel*>(QStringLiteral("Label1"));

        test::TickProbe probe;
        server.hang();
        // The counter board checks every five seconds, the hall board's panels every second.
        ASSERT_TRUE(waitFor([&] { return c.reading(*board); }, 7000)) << "no read went out";
        ASSERT_TRUE(waitFor([&] { return outage->isVisible(); }, kOutageMs))
            << "no outage within five seconds of a read that does not answer";
        EXPECT_EQ(outage->text(), QStringLiteral("Check for Network Connection!!"));
        // The read still waits: the line did not wait for it to fail.
        EXPECT_TRUE(c.reading(*board));
        if (message) {
            const int x = message->x();
            waitFor([&] { return message->x() != x; }, 1000);
            EXPECT_NE(message->x(), x) << "the message line stopped scrolling";
        }
        EXPECT_TRUE(c.filled(*board)) << "the last picture went";

        c.change();
        server.resume();
        // The stalled read ends by its time-out (over TLS the socket waits several times the
        // read time-out), and the board goes on at once or after the first retry's pause.
        ASSERT_TRUE(waitFor([&] { return c.changed(*board) && !outage->isVisible(); }, 60000))
            << "the board did not go on within a minute of the server's return";
        EXPECT_LE(probe.largestGapMs(), kLargestGapMs) << "the window stopped while the server stalled";

        // Stalled again, and closed while its read hangs: the window does not wait for the read.
        server.hang();
        ASSERT_TRUE(waitFor([&] { return c.reading(*board); }, 7000)) << "no read went out";
        QElapsedTimer closing;
        closing.start();
        board->close();
        board.reset();
        EXPECT_LT(closing.elapsed(), 1000) << "closing the board waited on its read";
        server.resume();
        EXPECT_LE(probe.largestGapMs(), kLargestGapMs);
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

TEST_F(BoardsTest, ColoursShowOnScreen)
{
    seats({{"5001", "CS", "GM", "G", 4, 0}, {"5002", "CS", "GM", "G", 4, 0}});
    frmdisplay6 board(formContext());
    board.resize(1280, 1024);
    board.show();
    board.Display_Seats();
    struct Case {
        const char* widget;
        QColor colour;
    };
    const std::array cases = {Case{"lbcoll(0)", QColor(0xC0, 0xFF, 0xC0)}, Case{"lbcoll(1)", QColor(0xFF, 0xFF, 0xC0)}};
    for (const Case& c : cases) {
        auto* label = board.findChild<QLabel*>(QLatin1String(c.widget));
        label->setText(QString());
        const QImage image = label->grab().toImage();
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), c.colour) << c.widget;
    }
    frmdisplay5 paged(formContext());
    paged.resize(1280, 1024);
    paged.show();
    paged.Display_Seats();
    auto* header = paged.findChild<QLabel*>(QStringLiteral("lblheader"));
    header->setText(QString());
    const QImage image = header->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(0xFF, 0xFF, 0x00));
}

TEST_F(BoardsTest, TheProgrammeWiseBoardShowsARowPerCollegeAndReservation)
{
    seats({{"5001", "CS", "GM", "G", 5, 0}, {"5001", "CS", "OB", "G", 0, 1}, {"5001", "CS", "GM", "H", 2, 0},
           {"5002", "CS", "GM", "G", 3, 0}, {"5002", "ME", "SC", "G", 1, 0}});
    frmdisplay4 board(formContext());
    auto* header = board.findChild<QLabel*>(QStringLiteral("lblheader"));
    EXPECT_EQ(board.Display_Seats(), 3);
    EXPECT_EQ(header->text(), QStringLiteral("Program : CS - Computer Science          Shift : 1st Shift"));
    EXPECT_EQ(rows(grid(board)), (QStringList{"Code|College name|Res|GM|OB", "5001|First College of Orlev|RK|5|0",
                                              "5001|First College of Orlev|HK|2|", "5002|Second College|RK|3|"}));
    // The college's two rows show its code and name once.
    EXPECT_EQ(grid(board)->rowSpan(1, 0), 2);
    board.Display_Seats();
    EXPECT_EQ(rows(grid(board)), (QStringList{"Code|College name|Res|SC", "5002|Second College|RK|1"}));
    // Then its two notices, each for twice the delay.
    EXPECT_EQ(board.Display_Seats(), 6);
    EXPECT_EQ(board.Display_Seats(), 6);
    EXPECT_TRUE(board.findChild<QPlainTextEdit*>(QStringLiteral("txtflash"))->toPlainText().contains(
        QStringLiteral("SS(Surrendered Seats)")));
}

TEST_F(BoardsTest, CountersTakeRanksByTheirLastDigit)
{
    struct Case {
        const char* name;
        std::vector<int> ranks;
        std::array<const char*, 5> counters;
        int marked;
    };
    const std::array cases = {
        Case{"by the last digit", {1234, 1235, 1240, 1241}, {"1241", "", "", "1234", "1235,1240"}, 3},
        Case{"five best of six", {1, 6, 11, 16, 21, 26}, {"1,6,11,16,21", "", "", "", ""}, 0},
        Case{"the best rank marks its counter", {12, 7, 30, 5}, {"", "7,12", "", "", "5,30"}, 4},
    };
    for (const Case& c : cases) {
        std::vector<WaitingCandidate> waiting;
        std::vector<int> sorted = c.ranks;
        std::sort(sorted.begin(), sorted.end());
        for (int rank : sorted) {
            WaitingCandidate w;
            w.rank = QString::number(rank);
            waiting.push_back(w);
        }
        const CounterRanks result = counterRanks(waiting);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(result.ranks[size_t(k)].join(u','), QLatin1String(c.counters[size_t(k)])) << c.name << k;
        EXPECT_EQ(result.marked, c.marked) << c.name;
    }
}

TEST_F(BoardsTest, CounterSettingsBelowTheMinimumFallBackToIt)
{
    struct Case {
        const char* name;
        QVariant rows;
        QVariant counters;
        int shownRows;
        int shownCounters;
    };
    const std::array cases = {
        Case{"null", QVariant(), QVariant(), 5, 5},  Case{"zero", 0, 0, 5, 5},
        Case{"below", 4, 4, 5, 5},                   Case{"at", 5, 5, 5, 5},
        Case{"above", 6, 7, 6, 7},
    };
    for (const Case& c : cases) {
        exec("update control set frow = ?, fcol = ?, fmessage2 = 'Hall A'", {c.rows, c.counters});
        frmdisplay2 board(formContext());
        board.Display_Counters();
        EXPECT_EQ(board.rowsValue(), c.shownRows) << c.name;
        EXPECT_EQ(board.countersValue(), c.shownCounters) << c.name;
        FlexGrid* g = grid(board);
        EXPECT_EQ(g->rowCount(), c.shownRows + 2) << c.name;
        EXPECT_EQ(g->columnCount(), c.shownCounters) << c.name;
        EXPECT_EQ(g->textMatrix(1, 4), QStringLiteral("Rank ends with 5 & 0")) << c.name;
        EXPECT_EQ(board.findChild<QLabel*>(QStringLiteral("lblheader"))->text(), QStringLiteral("Hall A")) << c.name;
    }
}

TEST_F(BoardsTest, TheCounterBoardListsThisCentreAndRebuildsOnANewHead)
{
    candidate("A1", "K1", 3, "Daravuved");
    candidate("A2", "K2", 8, "Orlev", QStringLiteral("M"), false);
    candidate("A3", "K3", 13, "Orlev");
    frmdisplay2 board(formContext());
    board.checkQueue();
    FlexGrid* g = grid(board);
    EXPECT_EQ(g->textMatrix(2, 2), QStringLiteral("8"));
    EXPECT_EQ(g->textMatrix(3, 2), QStringLiteral("13"));
    EXPECT_EQ(g->cellBackground(2, 2), QColor(0x00, 0xFF, 0x00));
    // A candidate of this centre seated while the head stays: the board keeps him until the head changes.
    exec("update student set fcollcode = '5001' where app_no = 'A3'");
    board.checkQueue();
    EXPECT_EQ(g->textMatrix(3, 2), QStringLiteral("13"));
    exec("update student set fcollcode = '5001' where app_no = 'A1'");
    board.checkQueue();
    EXPECT_EQ(g->textMatrix(3, 2), QString());
}

// The counter seating board empties its counters once the last waiting candidate is seated,
// instead of calling ranks that are gone to the counters; a new candidate fills them again.
TEST_F(BoardsTest, TheCounterBoardEmptiesWhenNobodyWaits)
{
    candidate("A1", "K1", 3, "Orlev");
    frmdisplay2 board(formContext());
    board.checkQueue();
    FlexGrid* g = grid(board);
    EXPECT_EQ(g->textMatrix(2, 2), QStringLiteral("3"));
    EXPECT_EQ(g->cellBackground(2, 2), QColor(0x00, 0xFF, 0x00));

    exec("update student set fcollcode = '5001' where app_no = 'A1'");
    board.checkQueue();
    for (int c = 0; c < g->columnCount(); ++c) {
        EXPECT_EQ(g->textMatrix(2, c), QString()) << "counter " << c + 1;
        EXPECT_NE(g->cellBackground(2, c), QColor(0x00, 0xFF, 0x00)) << "counter " << c + 1;
    }

    candidate("A2", "K2", 4, "Orlev");
    board.checkQueue();
    EXPECT_EQ(g->textMatrix(2, 3), QStringLiteral("4"));
}

TEST_F(BoardsTest, AShownBoardFillsFromItsOwnTimersAndStopsWhenClosed)
{
    exec("update control set fdelay = 1");
    seats({{"5001", "CS", "GM", "G", 4, 0}});
    candidate("W1", "K-W1", 7, "Orlev");
    MessageRecorder messages;
    frmdisplay6 board(formContext());
    board.show();
    // The first turn and the first panel refresh come from the board's own timers.
    ASSERT_TRUE(waitFor([&] { return grid(board)->rowCount() == 2 && !line(board, 5).isEmpty(); }, 10000))
        << "the board did not fill within ten seconds";
    EXPECT_EQ(grid(board)->textMatrix(1, 2), QStringLiteral("4"));
    // A later turn shows a change made meanwhile.
    exec("update seatmatrix set fpendseats = 3");
    ASSERT_TRUE(waitFor([&] { return grid(board)->textMatrix(1, 2) == QStringLiteral("3"); }, 10000))
        << "the board did not show the new count within ten seconds";
    board.close();
    exec("update seatmatrix set fpendseats = 2");
    // Two turns' time after the close, nothing has been read or drawn again.
    waitFor([] { return false; }, 2500);
    EXPECT_EQ(grid(board)->textMatrix(1, 2), QStringLiteral("3"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

// A wall screen is worked by nobody: once a board has drawn, none of its grids holds a
// selected or a current cell, none shows the selection colour, and a click leaves none behind.
TEST_F(BoardsTest, AWallScreenShowsNoSelection)
{
    seats({{"5001", "CS", "GM", "G", 4, 0}, {"5002", "CS", "GM", "G", 3, 0}});
    candidate("W1", "K-W1", 7, "Orlev");
    candidate("W2", "K-W2", 9, "Orlev");
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> open;
        std::function<void(QDialog&)> draw;
        std::vector<const char*> grids;
    };
    const auto drawHall = [](QDialog& b) {
        auto& hall = static_cast<HallBoard&>(b);
        hall.Display_Seats();
        hall.refreshPanels(true);
    };
    const std::array cases = {
        Case{"hall board of two colleges", [this] { return std::unique_ptr<QDialog>(new frmdisplay6(formContext())); },
             drawHall, {"MSF", "MSF1"}},
        Case{"college-wise hall board", [this] { return std::unique_ptr<QDialog>(new frmdisplay5(formContext())); },
             drawHall, {"MSF", "MSF1"}},
        Case{"counter board", [this] { return std::unique_ptr<QDialog>(new frmdisplay2(formContext())); },
             [](QDialog& b) { static_cast<frmdisplay2&>(b).checkQueue(); }, {"MSF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QDialog> board = c.open();
        board->resize(1280, 1024);
        board->show();
        board->activateWindow();
        QApplication::setActiveWindow(board.get());
        c.draw(*board);
        QCoreApplication::processEvents();
        for (const char* name : c.grids) {
            SCOPED_TRACE(name);
            FlexGrid* g = grid(*board, name);
            ASSERT_TRUE(g);
            ASSERT_GT(g->rowCount(), 1) << "the board drew";
            const auto noCursor = [&](const char* when) {
                EXPECT_TRUE(g->selectionModel()->selectedIndexes().isEmpty()) << when;
                EXPECT_FALSE(g->currentIndex().isValid()) << when;
                const QColor highlight = g->palette().color(QPalette::Active, QPalette::Highlight);
                const QImage shown = g->grab().toImage();
                bool painted = false;
                for (int y = 0; y < shown.height() && !painted; ++y) {
                    for (int x = 0; x < shown.width() && !painted; ++x)
                        painted = shown.pixelColor(x, y) == highlight;
                }
                EXPECT_FALSE(painted) << when << ": a cell is painted in the selection colour";
            };
            noCursor("drawn");
            const QRect cell = g->visualRect(g->model()->index(1, 0));
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cell.center());
            QCoreApplication::processEvents();
            noCursor("clicked");
        }
    }
}

TEST(BoardTexts, TheRetryPauseGrowsToThirtySecondsAndStaysThere)
{
    struct Case {
        int failures;
        int seconds;
    };
    // Doubling from one second; 16 is the last pause below the cap, the next doubling (32) is
    // held at it, and so is every one after.
    const std::array cases = {Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{4, 8}, Case{5, 16},
                              Case{6, 30}, Case{7, 30}, Case{40, 30}, Case{1000000, 30}};
    for (const Case& c : cases)
        EXPECT_EQ(BoardOutage::retrySeconds(c.failures), c.seconds) << c.failures << " failures";
    EXPECT_EQ(BoardOutage::kLongestRetrySeconds, 30);
}

TEST(BoardTexts, TheOutageLineSaysWhatFailed)
{
    EXPECT_EQ(BoardOutage::lineText(ConnectionRetryFailed()), QStringLiteral("Check for Network Connection!!"));
    EXPECT_EQ(BoardOutage::lineText(DbError(QStringLiteral("HY000"), 2013, QStringLiteral("Lost connection"))),
              QStringLiteral("Check for Network Connection!!"));
    EXPECT_EQ(BoardOutage::lineText(DbError(QStringLiteral("42S02"), 1146, QStringLiteral("Table 'seatmatrix' doesn't exist"))),
              QStringLiteral("Table 'seatmatrix' doesn't exist 1146"));
}

TEST(BoardTexts, DerivedTexts)
{
    struct Case {
        const char* code;
        const char* name;
    };
    const std::array categories = {Case{"SC", "Scholarship"}, Case{"IN", "Inclusivity"}, Case{"GM", "General"},
                                   Case{"sc", "General"}, Case{"", "General"}};
    for (const Case& c : categories)
        EXPECT_EQ(boardCategoryName(QLatin1String(c.code)), QLatin1String(c.name)) << c.code;
    EXPECT_EQ(nextListEntry(QStringLiteral("7"), QStringLiteral("ORLEV")), QStringLiteral("0007 - Orlev     "));
    EXPECT_EQ(nextListEntry(QStringLiteral("12345"), QStringLiteral("daravuved")), QStringLiteral("12345 - Daravuved"));
    EXPECT_EQ(boardName(QStringLiteral("A"), QString(), QStringLiteral("C")), QStringLiteral("A C"));
    EXPECT_EQ(boardStatus(QString(), QString()), QStringLiteral("Verification Pending"));
    EXPECT_EQ(boardStatus(QStringLiteral("2026-07-01"), QString()), QStringLiteral("Allotment Pending"));
    EXPECT_EQ(boardStatus(QStringLiteral("2026-07-01"), QStringLiteral("2026-07-02")), QString());
}

} // namespace
} // namespace counsel
