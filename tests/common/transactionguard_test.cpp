#include "common/transactionguard.h"

#include "common/db.h"
#include "common/errorbox.h"
#include "common/frmhelp.h"
#include "common/helpers.h"
#include "common/http.h"
#include "common/messages.h"
#include "common/printjob.h"
#include "common/workbookbuilder.h"

#include "support/messagerecorder.h"
#include "support/testdatabase.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace counsel::test {
namespace {

using namespace std::chrono_literals;

// Takes the reports of waits inside a transaction while it lives, in place of the suite's
// handler that fails the test.
class GuardRecorder {
public:
    GuardRecorder()
        : m_previous(setOpenTransactionHandler([this](const char* place) {
            const std::lock_guard lock(m_mutex);
            m_places.append(QString::fromLatin1(place));
        }))
    {
    }
    ~GuardRecorder() { setOpenTransactionHandler(std::move(m_previous)); }
    GuardRecorder(const GuardRecorder&) = delete;
    GuardRecorder& operator=(const GuardRecorder&) = delete;

    QStringList places()
    {
        const std::lock_guard lock(m_mutex);
        return m_places;
    }
    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_places.clear();
    }

private:
    std::mutex m_mutex;
    QStringList m_places;
    OpenTransactionHandler m_previous;
};

// The pick list over the bank master, shown modally and closed as soon as it stands on the
// screen (at most after ten seconds, whatever happens).
void showAndClosePickList(Db& db)
{
    QTimer closer;
    closer.setInterval(10);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    QObject::connect(&closer, &QTimer::timeout, [&closer, deadline] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* pickList = qobject_cast<frmHelp*>(widget);
            if (pickList && (pickList->isVisible() || std::chrono::steady_clock::now() > deadline)) {
                pickList->reject();
                closer.stop();
            }
        }
    });
    closer.start();
    ShowLookup(db, QStringLiteral("masbank"), QStringLiteral("fbankcode, fbankname"));
}

// Every place where the client waits on a person, a pause or the network.
struct Wait {
    const char* name;
    const char* place;
    std::function<void()> run;
};
// The pick list reads through `db`.
std::vector<Wait> waits(Db& db)
{
    return {
        {"message box", "a message box", [] { Messages::warning(nullptr, QStringLiteral("Saved")); }},
        {"question", "a message box", [] { Messages::question(nullptr, QStringLiteral("Save?")); }},
        {"input box", "an input box",
         [] {
             QString value;
             Messages::input(nullptr, QStringLiteral("Name"), value);
         }},
        {"error box", "a message box", [] { ErrorBox(nullptr, std::runtime_error("failed")); }},
        {"pick list", "the pick list", [&db] { showAndClosePickList(db); }},
        {"one-second wait", "the one-second wait", [] { WaitOneSecond(); }},
        {"pause after a deadlock", "the pause after a deadlock", [] { pauseAfterDeadlock(1); }},
        // Nothing listens there: the request fails at once, after the guard has looked.
        {"network request", "a network request", [] { Http::get(QUrl(QStringLiteral("http://127.0.0.1:3929/")), 5s); }},
        // The tests' print system is a socket that is not there: no job is made.
        {"print job", "the print system",
         [] {
             PrintJob job(PrintRequest{QStringLiteral("/nonexistent/receipt.pdf"), QStringLiteral("guard"), 1, {}, 1});
             job.start();
         }},
        // No file to show: nothing is started.
        {"spreadsheet opener", "the spreadsheet opener", [] { WorkbookBuilder::openForOperator(QString()); }},
    };
}

class TransactionGuardTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        m_terminal.open(database().settings());
    }

    Db m_terminal;
    MessageRecorder m_messages;
};

// A wait is reported while a transaction is open around it, and only then: not before one was
// begun, nor once it was committed (its object still in scope) or rolled back.
TEST_F(TransactionGuardTest, AWaitIsReportedWithItsPlaceOnlyWhileATransactionIsOpen)
{
    struct When {
        const char* name;
        bool reported;
        std::function<void(Db&, const std::function<void()>&)> around;
    };
    const std::vector<When> whens = {
        {"no transaction", false, [](Db&, const std::function<void()>& wait) { wait(); }},
        {"inside a transaction", true,
         [](Db& db, const std::function<void()>& wait) {
             Db::Transaction tx(db);
             db.exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('G', 'held')"));
             wait();
         }},
        {"after its commit", false,
         [](Db& db, const std::function<void()>& wait) {
             Db::Transaction tx(db);
             db.exec(QStringLiteral("update masbank set fbankname = 'kept' where fbankcode = 'G'"));
             tx.commit();
             wait();
         }},
        {"after its rollback", false,
         [](Db& db, const std::function<void()>& wait) {
             {
                 Db::Transaction tx(db);
                 db.exec(QStringLiteral("update masbank set fbankname = 'dropped' where fbankcode = 'G'"));
             }
             wait();
         }},
    };
    GuardRecorder guard;
    for (const Wait& wait : waits(connection)) {
        for (const When& when : whens) {
            SCOPED_TRACE(std::string(wait.name) + ", " + when.name);
            guard.clear();
            when.around(m_terminal, wait.run);
            EXPECT_EQ(guard.places(), when.reported ? QStringList{QString::fromLatin1(wait.place)} : QStringList{});
            EXPECT_EQ(Db::openTransactions(), 0);
        }
    }
}

// The count follows each transaction of the thread from its begin to its commit or rollback,
// over every connection; a begin or a commit that fails leaves nothing counted.
TEST_F(TransactionGuardTest, OpenTransactionsCountsThisThreadsTransactionsUntilTheyEnd)
{
    EXPECT_EQ(Db::openTransactions(), 0);
    {
        Db::Transaction first(m_terminal);
        EXPECT_EQ(Db::openTransactions(), 1);
        {
            Db::Transaction second(db());
            EXPECT_EQ(Db::openTransactions(), 2);
            second.commit();
            EXPECT_EQ(Db::openTransactions(), 1);
            second.commit();
            EXPECT_EQ(Db::openTransactions(), 1) << "a second commit counts nothing twice";
        }
        EXPECT_EQ(Db::openTransactions(), 1);
    }
    EXPECT_EQ(Db::openTransactions(), 0);

    Db closed;
    EXPECT_THROW(Db::Transaction never(closed), DbError);
    EXPECT_EQ(Db::openTransactions(), 0) << "a begin that failed";

    try {
        Db::Transaction tx(m_terminal);
        m_terminal.exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('C', 'cut')"));
        m_terminal.cutLinkBeforeNextCommit();
        tx.commit();
        ADD_FAILURE() << "a commit over a cut link succeeded";
    } catch (const DbError& error) {
        EXPECT_TRUE(error.isConnectionLost());
    }
    EXPECT_EQ(Db::openTransactions(), 0) << "a commit that failed";
}

// A transaction belongs to the thread that runs it: a box shown on another thread meanwhile
// holds none of its locks, and is not reported.
TEST_F(TransactionGuardTest, ATransactionOnAnotherThreadIsNotThisThreads)
{
    GuardRecorder guard;
    std::promise<int> begun;
    std::promise<void> release;
    std::thread other([&, released = release.get_future()] {
        Db own;
        own.open(database().settings());
        Db::Transaction tx(own);
        begun.set_value(Db::openTransactions());
        released.wait_for(30s);
    });
    auto counted = begun.get_future();
    ASSERT_EQ(counted.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(counted.get(), 1) << "the other thread counts its own";
    EXPECT_EQ(Db::openTransactions(), 0);
    Messages::warning(nullptr, QStringLiteral("Saved"));
    release.set_value();
    other.join();
    EXPECT_EQ(guard.places(), QStringList{});
    EXPECT_EQ(m_messages.texts(), QStringList{QStringLiteral("Saved")});
}

#if defined(QT_NO_DEBUG) && !defined(QT_FORCE_ASSERTS)
QStringList gCritical;
void keepCritical(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg)
        gCritical.append(text);
}

// A release build (the one the tests and the centres run) logs the place and goes on.
TEST_F(TransactionGuardTest, WithoutAHandlerAReleaseBuildLogsThePlaceAndGoesOn)
{
    const OpenTransactionHandler suite = setOpenTransactionHandler({});
    gCritical.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepCritical);
    {
        Db::Transaction tx(m_terminal);
        Messages::warning(nullptr, QStringLiteral("Saved"));
    }
    Messages::warning(nullptr, QStringLiteral("Saved again"));
    qInstallMessageHandler(previous);
    setOpenTransactionHandler(suite);
    EXPECT_EQ(gCritical, QStringList{QStringLiteral("A database transaction is open while the client waits: a message box")});
    EXPECT_EQ(m_messages.texts(), (QStringList{QStringLiteral("Saved"), QStringLiteral("Saved again")}));
}
#else
// A debug build stops at the wait, as a failed assertion does.
TEST_F(TransactionGuardTest, WithoutAHandlerADebugBuildStopsAtTheWait)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(
        {
            setOpenTransactionHandler({});
            // A connection of the child's own: the parent's stay untouched.
            Db own;
            own.open(database().settings());
            Db::Transaction tx(own);
            Messages::warning(nullptr, QStringLiteral("Saved"));
        },
        "A database transaction is open while the client waits: a message box");
}
#endif

} // namespace
} // namespace counsel::test
