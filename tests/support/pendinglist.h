#pragma once

#include "common/blocklist.h"
#include "common/candidatehandoff.h"
#include "common/childform.h"
#include "common/formcontext.h"
#include "common/holdflag.h"
#include "common/messages.h"
#include "common/spreadgrid.h"
#include "shell/mdimainmenu.h"
#include "support/connectionkiller.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"

#include <QAction>
#include <QColor>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPalette>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace counsel::test {

// A candidate with one counselling record, as the lists of those waiting at a centre read him:
// by default registered at Orlev in the running BTECH general round and waiting for verification.
// A list that wants him further on (verified, allotted, cancelled) sets the stamps it needs.
struct PendingCandidate {
    QString appNo;
    QString testId;
    QVariant rank;
    QString name;
    QVariant hold;
    QString category = QStringLiteral("GM");
    QVariant registered = QStringLiteral("T");
    QVariant verified;
    QVariant suspended;
    QVariant college;
    QString counType = QStringLiteral("GEN");
    QString mainSub = QStringLiteral("BTECH");
    QString place = QStringLiteral("Orlev");
    QVariant regDate = QStringLiteral("2025-06-01 09:00:00");
    QVariant verifyDate;
    QVariant allotDate;
    QVariant cancelDate;
};

// Stands in for the form of the stage a list hands its rows to, under that form's name: what the
// list hands over arrives in its Tag.
class HandOffProbe : public ChildForm {
public:
    HandOffProbe(const FormContext& context, const QString& name) : ChildForm(context) { setObjectName(name); }
};

// A suite for the pending lists of a centre: each test starts from empty tables holding the GM
// category, with the shared connection open and the administrator at Orlev in the BTECH general
// round, at no named counter (a case changes what it needs before it opens a list). The grid
// helpers read the list's spread the way the operator sees it; the checks shared by the lists
// (the Hold column, a lost connection) take the list's form as `List`.
class PendingListSuite : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        addGeneralMerit();
        terminal.user = terminal.userSection = QStringLiteral("ADMIN");
        terminal.compName.clear();
    }

    // The columns of a list's two buttons, after the KESTO Id., App. no., names and rank.
    enum Column { kHoldCol = 6, kSelectCol = 7 };
    // The Hold caption is red on a held candidate's row, black on the others.
    static inline const QColor kRed{255, 0, 0};
    static inline const QColor kBlack{0, 0, 0};

    // A case of a list's filter: what it changes in a candidate the list shows, and whether he
    // is still listed.
    struct ListedCase {
        const char* name;
        std::function<void(PendingCandidate&)> change;
        bool listed;
    };

    // A list of this suite's terminal.
    template <class List>
    std::unique_ptr<List> openList()
    {
        return std::make_unique<List>(formContext(), nullptr);
    }

    // Empty tables but for the GM category, as at the start of a test.
    static void fresh()
    {
        database().truncateAll();
        addGeneralMerit();
    }
    static void addGeneralMerit()
    {
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)"));
    }
    static void addStudent(const PendingCandidate& c)
    {
        db().exec(QStringLiteral("insert into student(app_no, fexamregno, frank, fsubcode, fname, ffatname, fmotname,"
                                 " fcatcode, fregister, fverify, fsuspend, fhold, fcollcode)"
                                 " values (?, ?, ?, 'BTECH', ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {c.appNo, c.testId, c.rank, c.name, QString(c.name + QStringLiteral(" SR")),
                   QString(c.name + QStringLiteral(" MR")), c.category, c.registered, c.verified, c.suspended, c.hold,
                   c.college});
    }
    static void addRecord(const PendingCandidate& c)
    {
        db().exec(QStringLiteral("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate,"
                                 " fregplace, fverifydate, fallotdate, fcanceldate) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {c.appNo, c.testId, c.rank, c.mainSub, c.counType, c.regDate, c.place, c.verifyDate, c.allotDate,
                   c.cancelDate});
    }
    static void add(const PendingCandidate& c)
    {
        addStudent(c);
        addRecord(c);
    }
    // One candidate a case of a list's filter, made by `make` (else a plain pendingCandidate) as
    // application 100, 101, ... with ranks falling by ten from 990, then changed by the case's
    // `change`. They come back in the order of the cases, which rank order reverses.
    template <class Case>
    static std::vector<PendingCandidate> addOnePerCase(
        const std::vector<Case>& cases, const std::function<PendingCandidate(const QString&, int)>& make = {})
    {
        std::vector<PendingCandidate> added;
        int rank = 1000;
        for (const Case& c : cases) {
            const QString appNo = QString::number(100 + added.size());
            rank -= 10;
            PendingCandidate candidate = make ? make(appNo, rank) : pendingCandidate(appNo, rank);
            c.change(candidate);
            add(candidate);
            added.push_back(candidate);
        }
        return added;
    }
    // Application `appNo`, test id "T" + appNo, named "NAME " + appNo.
    static PendingCandidate pendingCandidate(const QString& appNo, int rank, const QVariant& hold = {})
    {
        PendingCandidate c;
        c.appNo = appNo;
        c.testId = QStringLiteral("T") + appNo;
        c.rank = rank;
        c.name = QStringLiteral("NAME ") + appNo;
        c.hold = hold;
        return c;
    }

    static SpreadGrid* grid(QWidget& form) { return form.findChild<SpreadGrid*>(QStringLiteral("spread")); }
    static QLineEdit* box(QWidget& form, int i)
    {
        return form.findChild<QLineEdit*>(QStringLiteral("text(%1)").arg(i));
    }
    static QStringList column(SpreadGrid* spread, int col)
    {
        QStringList texts;
        for (int row = 1; row <= spread->rowCount(); ++row)
            texts.append(spread->text(row, col));
        return texts;
    }
    static void press(SpreadGrid* spread, int col, int row) { emit spread->buttonClicked(col, row); }
    static QString storedHold(const QString& appNo)
    {
        const DbRow row = db().queryOne(QStringLiteral("select fhold from student where app_no = ?"), {appNo});
        return row.isNull(QStringLiteral("fhold")) ? QStringLiteral("null") : row.value(QStringLiteral("fhold"));
    }

    // `count` candidates waiting at Orlev, `perRank` of them on each rank, listed in the order of
    // their application numbers "00001", "00002", ..., registered and, when `verified`, verified.
    static void addMany(int count, int perRank, bool verified)
    {
        const QVariant flag = verified ? QVariant(QStringLiteral("T")) : QVariant();
        const QVariant stamp = verified ? QVariant(QStringLiteral("2025-06-01 10:00:00")) : QVariant();
        const QString candidates = QStringLiteral(
            "insert into student(app_no, fexamregno, frank, fsubcode, fname, ffatname, fcatcode, fregister, fverify)"
            " select lpad(seq, 5, '0'), concat('T', lpad(seq, 5, '0')), 1 + (seq - 1) div ?, 'BTECH',"
            " concat('NAME ', seq), concat('FATHER ', seq), 'GM', 'T', ? from seq_1_to_%1");
        const QString records = QStringLiteral(
            "insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, fverifydate)"
            " select lpad(seq, 5, '0'), concat('T', lpad(seq, 5, '0')), 1 + (seq - 1) div ?, 'BTECH', 'GEN',"
            " '2025-06-01 09:00:00', 'Orlev', ? from seq_1_to_%1");
        db().exec(candidates.arg(count), {perRank, flag});
        db().exec(records.arg(count), {perRank, stamp});
    }
    // The test ids addMany gives the candidates first..last.
    static QStringList manyIds(int first, int last)
    {
        QStringList ids;
        for (int n = first; n <= last; ++n)
            ids.append(QStringLiteral("T%1").arg(n, 5, 10, QLatin1Char('0')));
        return ids;
    }
    // The test ids of the grid rows from..to (counted from 1).
    static QStringList rows(SpreadGrid* spread, int from, int to)
    {
        QStringList ids;
        for (int row = from; row <= to; ++row)
            ids.append(spread->text(row, 1));
        return ids;
    }
    // The colour of a button nobody pressed: a Hold press changes its caption's colour only.
    static QColor releasedColour(SpreadGrid* spread) { return spread->palette().color(QPalette::Button); }

    // A long list read a block at a time, scrolling down to its end, then back up to its start:
    // every test id each way showed, the most rows the grid held, and whether the row headings
    // counted from the list's first row all the way down. A walk that reads more rows than
    // `limit` stops there, so a list whose reads never end fails its comparison.
    struct ListWalk {
        QStringList down;
        QStringList up;
        int maxRows = 0;
        bool headingsFollow = true;
    };
    static ListWalk walkBothWays(SpreadGrid* spread, BlockList& blocks, qsizetype limit)
    {
        ListWalk walk;
        walk.down = rows(spread, 1, spread->rowCount());
        walk.maxRows = spread->rowCount();
        while (walk.down.size() <= limit) {
            const long long before = blocks.rowsRead();
            if (!blocks.readAfter())
                break;
            const int added = int(blocks.rowsRead() - before);
            walk.down += rows(spread, spread->rowCount() - added + 1, spread->rowCount());
            walk.maxRows = std::max(walk.maxRows, spread->rowCount());
            const int heading = spread->verticalHeaderItem(0) ? spread->verticalHeaderItem(0)->text().toInt() : 1;
            walk.headingsFollow = walk.headingsFollow && heading == blocks.firstPosition() + 1;
        }
        walk.up = rows(spread, 1, spread->rowCount());
        while (walk.up.size() <= limit) {
            const long long before = blocks.rowsRead();
            if (!blocks.readBefore())
                break;
            const int added = int(blocks.rowsRead() - before);
            walk.up = rows(spread, 1, added) + walk.up;
            walk.maxRows = std::max(walk.maxRows, spread->rowCount());
        }
        return walk;
    }

    // Long lists of candidates seeded by addMany: opening one reads its first block only, and
    // every row shows once, in rank order, scrolling down and back up, the grid holding a few
    // blocks, never the list.
    struct LongList {
        const char* name;
        int count;
        int perRank;
    };
    template <class List>
    void expectEveryRowOnceEachWay(const std::vector<LongList>& cases, bool verified)
    {
        constexpr int kBlock = BlockList::kBlockRows;
        for (const LongList& c : cases) {
            SCOPED_TRACE(c.name);
            fresh();
            addMany(c.count, c.perRank, verified);
            MessageRecorder messages;
            const std::unique_ptr<List> form = openList<List>();
            form->refresh();
            SpreadGrid* spread = grid(*form);
            BlockList& blocks = form->blocks();
            ASSERT_EQ(spread->rowCount(), std::min(c.count, kBlock));
            EXPECT_EQ(blocks.rowsRead(), std::min(c.count, kBlock));
            const ListWalk walk = walkBothWays(spread, blocks, c.count);
            EXPECT_EQ(walk.down, manyIds(1, c.count)) << "every row once, in rank order, scrolling down";
            EXPECT_TRUE(walk.headingsFollow) << "row headings count from the list's first row";
            EXPECT_EQ(walk.up, manyIds(1, c.count)) << "every row once, in rank order, scrolling back up";
            EXPECT_EQ(blocks.firstPosition(), 0);
            EXPECT_LE(walk.maxRows, BlockList::kMaxRows) << "the grid holds a few blocks, not the list";
            EXPECT_TRUE(messages.texts().isEmpty());
        }
    }

    // Hold, release and hold again on the one listed candidate 100: each press changes the flag,
    // then the caption and its colour (never the button's own), and the list is not reloaded.
    template <class List>
    void expectHoldAndReleaseToggle()
    {
        MessageRecorder messages;
        const std::unique_ptr<List> form = openList<List>();
        form->refresh();
        SpreadGrid* spread = grid(*form);
        // Each press flips the flag: hold, release, hold again.
        for (const bool held : {true, false, true}) {
            SCOPED_TRACE(held ? "hold" : "release");
            press(spread, kHoldCol, 1);
            EXPECT_EQ(spread->text(1, kHoldCol), held ? QStringLiteral("Reset") : QStringLiteral("Hold"));
            EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), held ? kRed : kBlack);
            EXPECT_EQ(spread->buttonColour(1, kHoldCol), releasedColour(spread)) << "only the caption changes colour";
            EXPECT_EQ(storedHold(QStringLiteral("100")), held ? QStringLiteral("T") : QStringLiteral("null"));
            EXPECT_EQ(spread->rowCount(), 1) << "the list is not reloaded";
        }
        EXPECT_TRUE(messages.texts().isEmpty());
    }

    // Hold pressed on candidate 100 (made by `seed`, held or not) of a list an administrator
    // loaded, after a sign-in of another section on the terminal: refused, the row and the flag
    // as they were. The list's store refuses by itself too: `storeChange` asks it for a section.
    template <class List>
    void expectOnlyTheAdministratorSectionHolds(
        const std::function<PendingCandidate(const QVariant& hold)>& seed,
        const std::function<HoldOutcome(const QString& section, HoldChange)>& storeChange)
    {
        struct Case {
            const char* name;
            QString section;
            QVariant hold;
        };
        const std::vector<Case> cases = {
            {"other section, not held", QStringLiteral("A"), QVariant()},
            {"other section, held", QStringLiteral("A"), QStringLiteral("T")},
            {"section in lower case", QStringLiteral("admin"), QVariant()},
            {"empty section", QString(), QStringLiteral("T")},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            fresh();
            add(seed(c.hold));
            const QString before = storedHold(QStringLiteral("100"));
            terminal.userSection = QStringLiteral("ADMIN");
            MessageRecorder messages;
            const std::unique_ptr<List> form = openList<List>();
            form->refresh();
            const QString caption = grid(*form)->text(1, kHoldCol);
            terminal.userSection = c.section;

            press(grid(*form), kHoldCol, 1);
            ASSERT_EQ(messages.texts(), QStringList{QStringLiteral("Not Permitted!!")});
            EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Warning);
            EXPECT_EQ(grid(*form)->text(1, kHoldCol), caption);
            EXPECT_EQ(storedHold(QStringLiteral("100")), before);

            const HoldChange change = c.hold.isNull() ? HoldChange::Hold : HoldChange::Release;
            EXPECT_EQ(storeChange(c.section, change), HoldOutcome::NotPermitted);
            EXPECT_EQ(storedHold(QStringLiteral("100")), before);
        }
    }

    // Hold pressed on candidate 100 (made by `seed`, held as at the load) after another terminal
    // changed him since the list was loaded: `message`, the row as it was, the flag as the other
    // terminal left it (`stored`; empty where the candidate is gone).
    struct ChangedSinceLoad {
        const char* name;
        QVariant holdAtLoad;
        QString changeSinceLoad;
        QString stored;
    };
    // Changes that put the candidate out of a hold's reach on either list: his registration
    // cancelled, or another administrator held or released him first.
    static std::vector<ChangedSinceLoad> changedSinceLoadOnEveryList()
    {
        return {
            {"registration cancelled since", QStringLiteral("T"), "update student set fregister = null", "T"},
            {"held by another administrator", QVariant(), "update student set fhold = 'T'", "T"},
            {"released by another administrator", QStringLiteral("T"), "update student set fhold = null", "null"},
        };
    }
    template <class List>
    void expectHoldChangedSinceLoadRefused(const std::vector<ChangedSinceLoad>& cases,
                                           const std::function<PendingCandidate(const QVariant& hold)>& seed,
                                           const QString& message)
    {
        for (const ChangedSinceLoad& c : cases) {
            SCOPED_TRACE(c.name);
            fresh();
            add(seed(c.holdAtLoad));
            MessageRecorder messages;
            const std::unique_ptr<List> form = openList<List>();
            form->refresh();
            SpreadGrid* spread = grid(*form);
            const QString caption = spread->text(1, kHoldCol);
            const QColor colour = spread->buttonCaptionColour(1, kHoldCol);
            db().exec(c.changeSinceLoad);

            press(spread, kHoldCol, 1);
            ASSERT_EQ(messages.texts(), QStringList{message});
            EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Warning);
            EXPECT_EQ(spread->text(1, kHoldCol), caption) << "the caption still shows the stored state";
            EXPECT_EQ(spread->buttonCaptionColour(1, kHoldCol), colour);
            if (!c.stored.isEmpty()) {
                EXPECT_EQ(storedHold(QStringLiteral("100")), c.stored);
            }
        }
    }

    // The Select button of a list opened in the main window, on the candidates 100 and 200 seeded
    // by the test: the row's cells as they stand go to the next stage's form (a probe under its
    // name `probeName`, opened by the menu item `menuItem`), when that item is enabled, and the
    // list stays open behind it.
    struct HandOffCase {
        const char* name;
        bool allowed;
        int row;
        std::function<void(SpreadGrid*)> edit;
        QStringList messages;
        QString tag; // empty where no form opens
    };
    // Select pressed, with the menu item enabled, on the second row, and on the first after its
    // KESTO Id. cell was edited: the cells go as they stand, blanks kept.
    static std::vector<HandOffCase> handOffCases()
    {
        return {
            {"second row", true, 2, [](SpreadGrid*) {}, {}, "T200,200"},
            {"cells as they stand, blanks kept", true, 1,
             [](SpreadGrid* s) { s->setText(1, 1, QStringLiteral(" T100 ")); }, {}, " T100 ,100"},
        };
    }
    template <class List>
    void expectSelectHandsTheRowOver(const QString& menuItem, const QString& probeName,
                                     const std::vector<HandOffCase>& cases)
    {
        for (const HandOffCase& c : cases) {
            SCOPED_TRACE(c.name);
            MessageRecorder messages;
            MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
            window.setForm(menuItem,
                           [&](MdiMainMenu* main) { return new HandOffProbe(main->formContext(), probeName); });
            window.control(menuItem)->setEnabled(c.allowed);
            window.show();
            auto* list = new List(formContext(), &window);
            list->showIn(window.mdiArea());
            QCoreApplication::processEvents();
            SpreadGrid* spread = grid(*list);
            ASSERT_EQ(spread->rowCount(), 2) << "activation loads the list";
            EXPECT_EQ(spread->activeRow(), 1);
            EXPECT_EQ(spread->activeCol(), kSelectCol);
            c.edit(spread);

            press(spread, kSelectCol, c.row);
            QCoreApplication::processEvents();
            EXPECT_EQ(messages.texts(), c.messages);
            HandOffProbe* next = nullptr;
            for (QMdiSubWindow* child : window.mdiArea()->subWindowList()) {
                if (auto* probe = dynamic_cast<HandOffProbe*>(child->widget()))
                    next = probe;
            }
            if (c.tag.isEmpty()) {
                EXPECT_EQ(next, nullptr);
                continue;
            }
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->tag(), c.tag);
            EXPECT_EQ(window.mdiArea()->subWindowList().size(), 2) << "the list stays open behind the form";
        }
    }

    // The list of the one candidate T100 seeded, read with the connection lost once (reopened and
    // listed) and twice (one network message).
    template <class List>
    void expectListingRetriesOnceThenGivesUp()
    {
        for (const auto& c : lostReadCases(QStringLiteral("T100"))) {
            SCOPED_TRACE(c.name);
            connection.open(database().settings());
            MessageRecorder messages;
            const std::unique_ptr<List> form = openList<List>();
            ASSERT_TRUE(ConnectionKiller::cutDuring(database().settings(), QStringLiteral("student"), c.losses,
                                                    [&] { form->refresh(); }));
            EXPECT_EQ(messages.texts(), c.messages);
            EXPECT_EQ(grid(*form)->text(1, 1), c.firstId);
        }
    }

    // Hold pressed on the one empty row of an empty list: nothing for the administrator, refused
    // for any other section.
    template <class List>
    void expectHoldOnTheEmptyRowOfAnEmptyList()
    {
        struct Case {
            const char* name;
            QString section;
            QStringList messages;
        };
        const std::vector<Case> cases = {
            {"administrator: nothing happens", QStringLiteral("ADMIN"), {}},
            {"other section: not permitted", QStringLiteral("A"), {QStringLiteral("Not Permitted!!")}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            terminal.userSection = c.section;
            MessageRecorder messages;
            const std::unique_ptr<List> form = openList<List>();
            form->refresh();
            press(grid(*form), kHoldCol, 1);
            EXPECT_EQ(messages.texts(), c.messages);
            EXPECT_EQ(grid(*form)->text(1, kHoldCol), QStringLiteral("Hold"));
        }
    }

    // A hold, like every write, runs once more on a reopened connection after a lost one: on the
    // listed candidate 100, not held, the update fails when the link is lost on that run too.
    template <class List>
    void expectHoldFailsWhenTheRetryLosesTheLinkToo()
    {
        MessageRecorder messages;
        const std::unique_ptr<List> form = openList<List>();
        form->refresh();
        ASSERT_TRUE(ConnectionKiller::cutDuring(database().settings(), QStringLiteral("student"), 2,
                                                [&] { press(grid(*form), kHoldCol, 1); }));
        ASSERT_EQ(messages.requests().size(), 1);
        EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Warning);
        EXPECT_EQ(messages.texts().first(), QStringLiteral("Check for Network Connection!!"));
        EXPECT_EQ(grid(*form)->text(1, kHoldCol), QStringLiteral("Hold"));
        EXPECT_EQ(grid(*form)->buttonCaptionColour(1, kHoldCol), kBlack);
        EXPECT_EQ(storedHold(QStringLiteral("100")), QStringLiteral("null"));
    }
};

} // namespace counsel::test
