/*
 * Tests the report filter forms end to end over a temporary database that SetUp fills with thirty
 * verified candidates. A test builds a form, sets its boxes or drives them with key events, and
 * calls view, which starts the report on another thread while isRunning reports true.
 * waitForReport keeps the event loop turning until that run ends. The test then reads lastOutcome,
 * the messages the form showed (caught by MessageRecorder) and the paths the workbook open hook
 * was given. Reports go to a temporary folder named through an environment variable. Later tests
 * close a form while its report runs, or call runReport with a stop flag, to check that a stopped
 * report writes nothing.
 */
#include "common/datebox.h"
#include "common/workbookbuilder.h"
#include "reports/reportforms.h"
#include "reports/reportstore.h"
#include "support/messagerecorder.h"
#include "support/keyevents.h"
#include "support/keystrokes.h"
#include "support/testdatabase.h"

#include <QComboBox>
#include <QDate>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace counsel::test {
namespace {

// Processing events straight after the key lets the widget react to it, with a focus move or a
// message, before the caller checks the outcome.
void press(QWidget* target, int key)
{
    sendKey(target, key);
    QApplication::processEvents();
}

class ReportFormsTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        // The base suite runs first, so the database exists before the inserts below use it.
        TerminalSuite::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        // Forms write where COUNSEL_REPORT_FOLDER points, so the variable is set before any form
        // is built; the candidate list test checks that the written path lies inside m_folder.
        qputenv("COUNSEL_REPORT_FOLDER", m_folder.path().toUtf8());
        // The hook records each path it is asked to open and answers with m_canOpen, so a test can
        // see which workbook would open and can make opening fail.
        WorkbookBuilder::setOpenHook([this](const QUrl& url) {
            m_opened << url.toLocalFile();
            return m_canOpen;
        });
        exec("insert into mascategory(fcategory, fdescpn, forder, faltcat) values ('GM','General Merit',1,'GM')");
        // Candidate Ai gets rank i, one candidate per rank from 1 to 30, so a rank range picks a
        // known count of them.
        for (int i = 1; i <= 30; ++i)
            seedCandidate(db(), {QStringLiteral("A%1").arg(i), QStringLiteral("T%1").arg(i), Stage::Verified, i});
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it is cleared before the fixture goes; otherwise a
        // later test would write into a destroyed m_opened.
        WorkbookBuilder::setOpenHook({});
        qunsetenv("COUNSEL_REPORT_FOLDER");
        TerminalSuite::TearDown();
    }

    // Waits, with a deadline, for the form's running report to finish.
    static bool waitForReport(ReportFilterForm& form)
    {
        QElapsedTimer clock;
        clock.start();
        // Polls for up to 30000 ms, handling events for at most 20 ms per pass and sleeping 5 ms,
        // so the form's work on this thread can go on; the result is false only when the deadline
        // came first.
        while (form.isRunning() && clock.elapsed() < 30000)
            {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return !form.isRunning();
    }

    // The workbooks under `folder`, by name.
    static QStringList workbooks(const QString& folder)
    {
        QStringList names;
        // Walks subfolders too, so a workbook written anywhere below the report folder is found;
        // each entry is a full path.
        for (QDirIterator it(folder, {QStringLiteral("*.xlsx")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            names << it.next();
        return names;
    }

    QTemporaryDir m_folder;
    QStringList m_opened;
    // The answer the open hook gives for every workbook; false stands for a workbook that could
    // not be opened.
    bool m_canOpen = true;
};

TEST_F(ReportFormsTest, AllotmentListOpensWithItsDefaults)
{
    repallotlist form(formContext());
    EXPECT_EQ(form.windowTitle(), "Seat Allotted List...");
    EXPECT_TRUE(form.text(0)->text().isEmpty());
    // The rank and college boxes start at their widest range, so View without edits takes every
    // rank and college; both dates start at today in dd/MM/yyyy.
    EXPECT_EQ(form.text(1)->text(), "00000");
    EXPECT_EQ(form.text(2)->text(), "99999");
    EXPECT_EQ(form.text(3)->text(), "0000");
    EXPECT_EQ(form.text(4)->text(), "ZZZZ");
    const QString today = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    EXPECT_EQ(form.dateBox(0)->maskedText(), today);
    EXPECT_EQ(form.dateBox(1)->maskedText(), today);
    EXPECT_EQ(form.combo(0)->currentText(), "All");
    EXPECT_EQ(form.combo(1)->currentText(), "Allotment List");
    EXPECT_EQ(form.combo(1)->count(), 4);
}

TEST_F(ReportFormsTest, CandidateListWritesAndOpensTheWorkbook)
{
    MessageRecorder messages;
    repcandlist form(formContext());
    form.text(0)->setText(QStringLiteral("BTECH"));
    form.text(1)->setText(QStringLiteral("5"));
    form.text(2)->setText(QStringLiteral("24"));
    // View returns once the report has started, so isRunning is already true and the second View
    // below meets a running report.
    form.view();
    ASSERT_TRUE(form.isRunning());
    // A second View while the first runs is refused and starts nothing.
    form.view();
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("A report is being prepared. Please wait for it to finish.")});
    // Ranks 5 to 24 of the thirty seeded candidates give 24 − 5 + 1 = 20 rows, and the hook must
    // have been asked to open exactly the file written.
    ASSERT_TRUE(waitForReport(form)) << "the report did not finish within 30 s";
    EXPECT_EQ(form.lastOutcome().status, ReportOutcome::Status::Written) << form.lastOutcome().message.toStdString();
    EXPECT_EQ(form.lastOutcome().rows, 20);
    EXPECT_EQ(m_opened, QStringList{form.lastOutcome().filePath});
    EXPECT_TRUE(form.lastOutcome().filePath.startsWith(m_folder.path()));
    EXPECT_EQ(form.progressLabel()->text(), "20 rows written");
}

TEST_F(ReportFormsTest, TheOperatorIsToldWhereAWorkbookNothingOpenedIs)
{
    // Opening is refused, so the form's only message must end with the path of the workbook it did
    // write.
    m_canOpen = false;
    MessageRecorder messages;
    repseatcancel form(formContext());
    form.text(0)->setText(QStringLiteral("BTECH"));
    // Suspending A3 gives the cancellation report a row, so a workbook is written and there is a
    // path to tell.
    exec("update student set fsuspend = 'T' where app_no = 'A3'");
    form.view();
    ASSERT_TRUE(waitForReport(form)) << "the report did not finish within 30 s";
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts().at(0).endsWith(form.lastOutcome().filePath)) << messages.texts().at(0).toStdString();
    EXPECT_FALSE(form.lastOutcome().filePath.isEmpty());
}

TEST_F(ReportFormsTest, RefusalsAndNoRows)
{
    struct Case {
        const char* name;
        const char* programme;
        const char* rankFrom;
        int option; // payment form: -1 none
        QString message;
    };
    // Three stops: no type option checked, a letter in the rank box, and a programme that yields
    // no rows; each must show exactly its one message.
    const Case cases[] = {
        {"no type chosen", "BTECH", "0", -1,
         QStringLiteral("Invalid Selection\nChoose Type 1 (payment details) or Type 2 (receipts by centre and college).")},
        {"letters in a rank box", "BTECH", "A", 0, QStringLiteral("Please enter valid rank")},
        {"no rows", "MTECH", "0", 1, QStringLiteral("Details not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        reppaymentlist form(formContext());
        form.text(0)->setText(QString::fromLatin1(c.programme));
        form.text(1)->setText(QString::fromLatin1(c.rankFrom));
        if (c.option >= 0)
            form.option(c.option)->setChecked(true);
        form.view();
        ASSERT_TRUE(waitForReport(form)) << "the report did not finish within 30 s";
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        // None of these cases writes a workbook, so the hook must never have been asked to open
        // one.
        EXPECT_TRUE(m_opened.isEmpty());
    }
}

// On the payment list the choice of report comes before the View that starts it: Tab goes from
// the centre list to the pair Type 1 / Type 2 (one stop, the arrows move within it), then to
// View, and Alt+1 and Alt+2 choose a type.
TEST_F(ReportFormsTest, ThePaymentListsChoiceComesBeforeViewByKeys)
{
    MessageRecorder messages;
    reppaymentlist form(formContext());
    // The form is shown and made active so that Tab, the arrows and Alt shortcuts move focus as
    // they would for an operator.
    form.show();
    QApplication::processEvents();
    QApplication::setActiveWindow(&form);
    const auto focusName = [] {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    };
    form.combo(0)->setFocus(Qt::OtherFocusReason);
    // Widgets are found by object name: CMB(0) is the centre list, opt(n) the type options and
    // cmd(0) the View button.
    ASSERT_EQ(focusName(), QStringLiteral("CMB(0)"));
    keyAtFocus(Qt::Key_Tab);
    EXPECT_EQ(focusName(), QStringLiteral("opt(0)"));
    keyAtFocus(Qt::Key_Down);
    EXPECT_EQ(focusName(), QStringLiteral("opt(1)"));
    keyAtFocus(Qt::Key_Tab);
    EXPECT_EQ(focusName(), QStringLiteral("cmd(0)"));
    // The "&" before the digit makes Alt+1 and Alt+2 the options' shortcuts.
    EXPECT_EQ(form.option(0)->text(), QStringLiteral("Type &1"));
    EXPECT_EQ(form.option(1)->text(), QStringLiteral("Type &2"));
    struct Case {
        int key;
        int chosen;
    };
    for (const Case c : {Case{Qt::Key_1, 0}, Case{Qt::Key_2, 1}}) {
        SCOPED_TRACE(c.chosen);
        // Sent to whatever widget has focus: the shortcut must check its type, uncheck the other
        // and move focus to it.
        pressKey(QApplication::focusWidget(), c.key, Qt::AltModifier);
        EXPECT_TRUE(form.option(c.chosen)->isChecked());
        EXPECT_FALSE(form.option(1 - c.chosen)->isChecked());
        EXPECT_EQ(QApplication::focusWidget(), form.option(c.chosen));
        // From the centre list Tab comes to the chosen type, then View follows it.
        form.combo(0)->setFocus(Qt::OtherFocusReason);
        keyAtFocus(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), form.option(c.chosen));
        keyAtFocus(Qt::Key_Tab);
        EXPECT_EQ(focusName(), QStringLiteral("cmd(0)"));
    }
    // Moving focus and choosing types must never raise a message.
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

TEST_F(ReportFormsTest, ClosingTheFormWhileItsReportRunsStopsIt)
{
    MessageRecorder messages;
    // Held by pointer so the form can be destroyed while its report is still running.
    auto form = std::make_unique<repcandlist>(formContext());
    form->text(0)->setText(QStringLiteral("BTECH"));
    form->view();
    ASSERT_TRUE(form->isRunning());
    // The busy cursor is set while the report runs; it must be gone once the form is destroyed,
    // before the report's thread has ended.
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    form.reset();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Stopped, not left to finish unseen: once its thread has ended, no workbook was written.
    EXPECT_TRUE(ReportFilterForm::waitForStoppingReports(20000)) << "the report's threads did not end";
    EXPECT_TRUE(workbooks(m_folder.path()).isEmpty()) << workbooks(m_folder.path()).join(u'|').toStdString();
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_TRUE(messages.texts().isEmpty());
}

// What a closed form's report does, told from a report that ran to its end: a stop ends the read
// at the row it is on, says so, and writes no workbook.
TEST_F(ReportFormsTest, AStoppedReportEndsItsReadAndWritesNoWorkbook)
{
    repcandlist form(formContext());
    form.text(0)->setText(QStringLiteral("BTECH"));
    // The filter comes from the form, so runReport sees what View would pass it.
    const ReportFilter filter = form.filter();
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "finished");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        // The flag is set before the run starts, so the read notices it at the first row it
        // fetches.
        const std::atomic<bool> stop = stopped;
        std::atomic<qint64> rowsRead = 0;
        const ReportOutcome outcome =
            runReport(db(), ReportKind::CandidateList, filter, &rowsRead, folder.path(), &stop);
        EXPECT_EQ(outcome.status, stopped ? ReportOutcome::Status::Failed : ReportOutcome::Status::Written);
        EXPECT_EQ(outcome.message, stopped ? QStringLiteral("The report was stopped") : QString());
        // A full run reads every one of the thirty seeded candidates.
        EXPECT_EQ(rowsRead.load(), stopped ? 1 : 30) << "a stop ends the read at the first row";
        EXPECT_EQ(workbooks(folder.path()).size(), stopped ? 0 : 1);
    }
}

// A report's statement can take seconds before its first row (here: it waits behind a table
// another session holds). Closing the form then returns at once, the statement is ended on the
// server, not left to run on, and its thread ends.
TEST_F(ReportFormsTest, ClosingTheFormBeforeTheFirstRowReturnsAtOnceAndEndsTheStatement)
{
    MessageRecorder messages;
    // The database name limits the processlist count to statements on this test's database.
    const QString name = database().name();
    // locker holds the table lock and watcher asks the server about waiting statements, each on
    // its own connection, apart from the one the form's report uses.
    Db locker;
    locker.open(database().settings());
    Db watcher;
    watcher.open(database().settings());
    const auto waitingStatements = [&] {
        return watcher
            .queryOne(QStringLiteral("select count(*) as n from information_schema.processlist where db = ?"
                                     " and state like 'Waiting for table metadata lock%'"),
                      {name})
            .value(QStringLiteral("n"))
            .toInt();
    };
    // A write lock makes any other session's read of student wait for the table's metadata lock,
    // so the report's statement stalls before its first row.
    locker.exec(QStringLiteral("lock tables student write"));
    auto form = std::make_unique<repcandlist>(formContext());
    form->text(0)->setText(QStringLiteral("BTECH"));
    form->view();
    ASSERT_TRUE(form->isRunning());
    QElapsedTimer clock;
    clock.start();
    // Polls for up to 20 s until the report's statement shows on the server as waiting for the
    // lock.
    while (waitingStatements() == 0 && clock.elapsed() < 20000)
        QThread::msleep(10);
    ASSERT_EQ(waitingStatements(), 1) << "the report's statement never reached the server";

    // Should the close wait for the statement, the lock is let go after three seconds so that
    // the test ends: the close then comes after the release, and the test fails on that order.
    std::atomic<bool> closed = false;
    std::atomic<bool> released = false;
    // If destroying the form blocks, this thread unlocks the table after 3000 ms so the test can
    // finish, and sets released to record that the close came only afterwards.
    std::thread release([&] {
        QElapsedTimer waited;
        waited.start();
        while (!closed && waited.elapsed() < 3000)
            QThread::msleep(10);
        if (!closed) {
            released = true;
            locker.exec(QStringLiteral("unlock tables"));
        }
    });
    // Destroying the form must return while the table is still locked; closed is set right after,
    // so the release thread finds it well within its three seconds.
    form.reset();
    closed = true;
    release.join();
    EXPECT_FALSE(released) << "the form waited for its statement to send a row";

    // The statement is ended on the server while the table is still held: ended, not finished,
    // and well before the server's own lock wait (ten seconds) would have ended it.
    clock.restart();
    // Waits for up to 5 s for the waiting statement to leave the server's list, while the table is
    // still locked.
    while (waitingStatements() != 0 && clock.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_EQ(waitingStatements(), 0) << "the statement still runs on the server";
    EXPECT_TRUE(ReportFilterForm::waitForStoppingReports(20000)) << "the report's threads did not end";
    EXPECT_EQ(ReportFilterForm::stoppingReports(), 0);
    // On the usual path the lock is still held here and is let go now.
    if (!released)
        locker.exec(QStringLiteral("unlock tables"));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
}

TEST_F(ReportFormsTest, LeavingRankAndDateBoxes)
{
    struct Case {
        const char* name;
        const char* form;     // "cand" or "allot"
        const char* box;      // object name
        const char* typed;
        int key;
        const char* shown;    // the box's text afterwards
        QStringList messages;
        bool staysInBox;
    };
    const QString invalid = QStringLiteral("Please enter valid date");
    // Rank and date boxes, each left forward (Return) or backward (Up); only an invalid date left
    // forward shows a message and keeps focus.
    const Case cases[] = {
        {"rank left forward is padded", "cand", "text(1)", "42", Qt::Key_Return, "00042", {}, false},
        {"rank left backward stays as typed", "cand", "text(1)", "42", Qt::Key_Up, "42", {}, false},
        {"the 31st of February left forward", "allot", "mskdt(0)", "31022026", Qt::Key_Return, "31/02/2026", {invalid},
         true},
        {"the 31st of February left backward", "allot", "mskdt(0)", "31022026", Qt::Key_Up, "31/02/2026", {}, false},
        {"the last day of February left forward", "allot", "mskdt(0)", "28022026", Qt::Key_Return, "28/02/2026", {},
         false},
        {"the 29th of February of a leap year", "allot", "mskdt(1)", "29022028", Qt::Key_Return, "29/02/2028", {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        std::unique_ptr<ReportFilterForm> form;
        if (QLatin1String(c.form) == QLatin1String("cand"))
            form = std::make_unique<repcandlist>(formContext());
        else
            form = std::make_unique<repallotlist>(formContext());
        form->show();
        form->activateWindow();
        QApplication::processEvents();
        // Boxes are found by object name as the case gives it: text(1) a rank box, mskdt(n) a date
        // box.
        auto* box = form->findChild<QLineEdit*>(QLatin1String(c.box));
        ASSERT_NE(box, nullptr);
        box->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), box);
        // A date box is cleared and its cursor set to the start, so the typed digits fill day,
        // month and year in order; a plain box is just emptied.
        if (auto* date = qobject_cast<DateBox*>(box)) {
            date->clearDate();
            date->setCursorPosition(0);
        } else {
            box->clear();
        }
        for (const char* k = c.typed; *k; ++k) {
            // The key code comes from the digit: '4' gives Qt::Key_0 + 4 = Qt::Key_4; only digit
            // strings fit this.
            QKeyEvent key(QEvent::KeyPress, Qt::Key_0 + (*k - '0'), Qt::NoModifier, QString(QLatin1Char(*k)));
            QCoreApplication::sendEvent(box, &key);
        }
        press(box, c.key);
        EXPECT_EQ(box->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(messages.texts(), c.messages);
        // Focus staying in the box is the sign that the value was refused.
        EXPECT_EQ(QApplication::focusWidget() == box, c.staysInBox);
    }
}

} // namespace
} // namespace counsel::test
