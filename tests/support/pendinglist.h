#pragma once

#include "common/candidatehandoff.h"
#include "common/formcontext.h"
#include "common/messages.h"
#include "common/formcontext.h"
#include "common/spreadgrid.h"
#include "support/connectionkiller.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"

#include <QColor>
#include <QLineEdit>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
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
    void expectHoldOnTheEmptyRowOfAnEmptyList(int holdCol)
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
            press(grid(*form), holdCol, 1);
            EXPECT_EQ(messages.texts(), c.messages);
            EXPECT_EQ(grid(*form)->text(1, holdCol), QStringLiteral("Hold"));
        }
    }

    // A hold, like every write, runs once more on a reopened connection after a lost one: on the
    // listed candidate 100, not held, the update fails when the link is lost on that run too.
    template <class List>
    void expectHoldFailsWhenTheRetryLosesTheLinkToo(int holdCol)
    {
        MessageRecorder messages;
        const std::unique_ptr<List> form = openList<List>();
        form->refresh();
        ASSERT_TRUE(ConnectionKiller::cutDuring(database().settings(), QStringLiteral("student"), 2,
                                                [&] { press(grid(*form), holdCol, 1); }));
        ASSERT_EQ(messages.requests().size(), 1);
        EXPECT_EQ(messages.requests().first().icon, Messages::Icon::Warning);
        EXPECT_EQ(messages.texts().first(), QStringLiteral("Check for Network Connection!!"));
        EXPECT_EQ(grid(*form)->text(1, holdCol), QStringLiteral("Hold"));
        EXPECT_EQ(grid(*form)->buttonCaptionColour(1, holdCol), QColor(0, 0, 0));
        EXPECT_EQ(storedHold(QStringLiteral("100")), QStringLiteral("null"));
    }
};

} // namespace counsel::test
