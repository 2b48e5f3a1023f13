#include "common/documentbuilder.h"
#include "common/documentoutput.h"
#include "common/printjob.h"
#include "common/printjobrecord.h"
#include "common/settings.h"
#include "common/settings.h"
#include "common/terminalcontext.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QPrintPreviewDialog>
#include <QTest>

#include "support/messagerecorder.h"
#include "support/pdffile.h"
#include "support/printers.h"
#include "support/printserver.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <optional>

namespace counsel {
namespace {

// Every wait on the print system ends by this, whatever it does.
constexpr int kDeadlineMs = 30000;

class PrintJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_FALSE(qEnvironmentVariable("COUNSEL_TEST_PRINT_DIR").isEmpty()) << "run through ctest";
        m_settings.documentFolder = m_folder.filePath(QStringLiteral("Document"));
        m_settings.printDestination.clear();
        m_settings.printWaitSeconds = 2;
    }
    void TearDown() override
    {
        cupsSetServer(nullptr);
        EXPECT_TRUE(test::printJobsEnded());
    }

    // The terminal and the settings the documents are printed for.
    TerminalContext m_terminal;
    Settings m_settings;

    // A two-page document: the printer gets page 1 alone.
    static void lay(DocumentBuilder& builder, const QString& firstPage)
    {
        builder.typeText(firstPage);
        builder.typeParagraph();
        builder.pageBreak();
        builder.typeText(QStringLiteral("The second page"));
    }

    // Whether the print system still holds job `id` as one not yet done.
    static bool stillQueued(const QString& queue, int id)
    {
        cups_job_t* jobs = nullptr;
        const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ACTIVE);
        bool found = false;
        for (int i = 0; i < count; ++i)
            found = found || jobs[i].id == id;
        cupsFreeJobs(count, jobs);
        return found;
    }

    QTemporaryDir m_folder;
};

// Each way a print can end, through the output step every printed document takes: how it
// ended, what the operator was told, and that the protected copy was saved first in any case.
TEST_F(PrintJobTest, APrintCountsWhenThePrintSystemSaysTheJobCompleted)
{
    struct Case {
        const char* name;
        QString destination;
        const char* server;          // null: the test's print system
        bool sent;                   // a job was made
        std::optional<PrintResult> result;
        const char* told;            // in the one message shown; null: none
        bool printed;
    };
    const Case cases[] = {
        {"a queue that prints", test::kPrintingQueue, nullptr, true, PrintResult::Completed, nullptr, true},
        {"the default destination", QString(), nullptr, true, PrintResult::Completed, nullptr, true},
        {"a queue that refuses jobs", test::kRefusingQueue, nullptr, false, std::nullopt,
         "was not printed: the printer counsel-refusing is not accepting jobs: the saved copy is kept; print it again "
         "when the printer is back.",
         false},
        {"a stopped queue", test::kStoppedQueue, nullptr, true, PrintResult::Late,
         "was still waiting at the printer counsel-stopped after 2 seconds and was taken off its queue: the saved "
         "copy is kept",
         false},
        // The print error's number and words, and what became of the paper, as every print message says.
        {"a queue the print system does not know", QStringLiteral("no-such-queue"), nullptr, false, std::nullopt,
         "482, Printer error: the saved copy is kept; print it again when the printer is back.", false},
        {"no print system at all", test::kPrintingQueue, "127.0.0.1:1", false, std::nullopt,
         "482, Printer error: the saved copy is kept; print it again when the printer is back.", false},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString appNo = QStringLiteral("P%1").arg(++serial);
        m_settings.printDestination = c.destination;
        cupsSetServer(c.server);
        test::MessageRecorder messages;
        DocumentBuilder builder(PageMargins{}, documentSetup(m_terminal, m_settings, m_folder.path()));
        lay(builder, QStringLiteral("Paper of ") + appNo);
        const DocumentOutputRules rules{1, QStringLiteral("PRN-"), Protection::OpenAndWrite, false,
                                        QStringLiteral("Test Paper")};
        std::optional<PrintResult> ended;
        const bool sent = printDocument(builder, rules, appNo, QStringLiteral("K1"), nullptr, nullptr,
                                        [&ended](PrintResult result) { ended = result; });
        cupsSetServer(nullptr);
        ASSERT_EQ(sent, c.sent) << messages.texts().join(u'|').toStdString();
        if (sent) {
            ASSERT_TRUE(test::processEventsUntil([&] { return ended.has_value(); }, kDeadlineMs));
        }
        EXPECT_EQ(ended, c.result);
        if (c.told) {
            ASSERT_EQ(messages.texts().size(), 1);
            EXPECT_TRUE(messages.texts().front().contains(QLatin1String(c.told))) << messages.texts().front().toStdString();
        } else {
            EXPECT_EQ(messages.texts(), QStringList{});
        }
        EXPECT_TRUE(QFile::exists(QDir(m_settings.documentFolder).filePath(QStringLiteral("PRN-%1-K1.pdf").arg(appNo))))
            << "the protected copy is saved before the print";
        const QStringList printed = test::printedJobs(QStringLiteral("PRN-%1-K1 Test Paper").arg(appNo));
        ASSERT_EQ(printed.size(), c.printed ? 1 : 0) << "the job is named for the saved copy and the paper";
        if (c.printed) {
            const auto paper = test::openPdf(printed.front());
            ASSERT_TRUE(paper);
            EXPECT_EQ(paper->pageCount, 1) << "the first page alone";
            EXPECT_TRUE(paper->text().contains(QStringLiteral("Paper of ") + appNo));
        }
    }
}

// The papers that record nothing when printed (receipt, registration form, verification sheet)
// go on at once after their job is made, and a job that does not complete is still told when
// it ends; a job that cannot be made stops the caller.
TEST_F(PrintJobTest, APaperThatDoesNotWaitForItsJobIsStillToldWhenItFails)
{
    struct Case {
        const char* name;
        QString queue;
        bool goesOn;
        const char* told; // null: nothing
    };
    const Case cases[] = {
        {"a queue that prints", test::kPrintingQueue, true, nullptr},
        {"a queue that refuses jobs", test::kRefusingQueue, false, "is not accepting jobs"},
        {"a stopped queue", test::kStoppedQueue, true, "was still waiting at the printer counsel-stopped"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString appNo = QStringLiteral("G%1").arg(++serial);
        m_settings.printDestination = c.queue;
        test::MessageRecorder messages;
        DocumentBuilder builder(PageMargins{}, documentSetup(m_terminal, m_settings, m_folder.path()));
        lay(builder, QStringLiteral("Receipt of ") + appNo);
        const DocumentOutputRules rules{2, QStringLiteral("PAY-"), Protection::OpenAndWrite, true,
                                        QStringLiteral("Fee Receipt")};
        EXPECT_EQ(outputDocument(builder, DocumentMode::Print, rules, appNo, QStringLiteral("K1"), nullptr), c.goesOn);
        const QString jobName = QStringLiteral("PAY-%1-K1 Fee Receipt").arg(appNo);
        ASSERT_TRUE(test::processEventsUntil([&] {
            return c.told ? !messages.texts().isEmpty() : !test::printedJobs(jobName).isEmpty();
        }));
        if (c.told) {
            ASSERT_EQ(messages.texts().size(), 1);
            EXPECT_TRUE(messages.texts().front().contains(QLatin1String(c.told))) << messages.texts().front().toStdString();
        } else {
            EXPECT_EQ(messages.texts(), QStringList{});
        }
    }
}

// A paper printed again from its preview (a receipt whose first print was refused) goes by the
// keyboard as by the printer button: Ctrl+P sends it as a named job like every other, followed
// to its end, and a refusal is told as every other print's.
TEST_F(PrintJobTest, APreviewPrintsByCtrlPAsANamedJob)
{
    struct Case {
        const char* name;
        QString queue;
        bool byKey; // Ctrl+P, else the preview's printer button
        const char* told; // null: nothing
    };
    const Case cases[] = {
        {"Ctrl+P to a queue that prints", test::kPrintingQueue, true, nullptr},
        {"the printer button", test::kPrintingQueue, false, nullptr},
        {"Ctrl+P to a queue that refuses jobs", test::kRefusingQueue, true,
         "\"PAY-V3-K1 Fee Receipt\" was not printed: the printer counsel-refusing is not accepting jobs: the saved "
         "copy is kept; print it again when the printer is back."},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString appNo = QStringLiteral("V%1").arg(++serial);
        m_settings.printDestination = c.queue;
        test::MessageRecorder messages;
        DocumentBuilder builder(PageMargins{}, documentSetup(m_terminal, m_settings, m_folder.path()));
        lay(builder, QStringLiteral("Receipt of ") + appNo);
        const DocumentOutputRules rules{1, QStringLiteral("PAY-"), Protection::OpenAndWrite, true,
                                        QStringLiteral("Fee Receipt")};
        ASSERT_TRUE(outputDocument(builder, DocumentMode::Preview, rules, appNo, QStringLiteral("K1"), nullptr));
        QPrintPreviewDialog* preview = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            preview = window->isVisible() ? qobject_cast<QPrintPreviewDialog*>(window) : preview;
        ASSERT_TRUE(preview);
        if (c.byKey) {
            preview->activateWindow();
            QApplication::setActiveWindow(preview);
            QTest::keyClick(preview->focusWidget() ? preview->focusWidget() : preview, Qt::Key_P, Qt::ControlModifier);
        } else {
            QAction* button = nullptr;
            for (QAction* action : preview->findChildren<QAction*>())
                button = action->text() == QPrintPreviewDialog::tr("Print") ? action : button;
            ASSERT_TRUE(button);
            button->trigger();
        }
        const QString jobName = QStringLiteral("PAY-%1-K1 Fee Receipt").arg(appNo);
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return c.told ? !messages.texts().isEmpty() : !test::printedJobs(jobName).isEmpty(); }, kDeadlineMs));
        EXPECT_EQ(messages.texts(), c.told ? QStringList{QLatin1String(c.told)} : QStringList{});
        const QStringList printed = test::printedJobs(jobName);
        ASSERT_EQ(printed.size(), c.told ? 0 : 1);
        if (!c.told) {
            const auto paper = test::openPdf(printed.front());
            ASSERT_TRUE(paper);
            EXPECT_EQ(paper->pageCount, 1) << "the first page, as every print";
            EXPECT_TRUE(paper->text().contains(QStringLiteral("Receipt of ") + appNo));
        }
        preview->close();
        QApplication::processEvents();
    }
}

// A job that runs out of its wait, or whose follower goes (the client closing), is taken off
// the queue: it must not come out later when nobody counts on it any more.
TEST_F(PrintJobTest, AJobThatIsNotFollowedAnyMoreLeavesTheQueue)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("printjob-XXXXXX.pdf")));
    ASSERT_TRUE(file.open());
    {
        DocumentBuilder builder(PageMargins{}, documentSetup(m_terminal, m_settings));
        builder.typeText(QStringLiteral("Never printed"));
        file.write(builder.printablePdf(true));
        file.flush();
    }
    for (const bool outwaited : {true, false}) {
        SCOPED_TRACE(outwaited ? "the wait runs out" : "the job object goes");
        auto job = std::make_unique<PrintJob>(
            PrintRequest{file.fileName(), QStringLiteral("STOP-1 Test"), 1, test::kStoppedQueue, 1});
        ASSERT_TRUE(job->start());
        const int id = job->jobId();
        ASSERT_GT(id, 0);
        EXPECT_EQ(job->destination(), test::kStoppedQueue);
        EXPECT_TRUE(stillQueued(test::kStoppedQueue, id));
        if (outwaited) {
            std::optional<PrintResult> ended;
            QObject::connect(job.get(), &PrintJob::finished, [&ended](PrintResult result) { ended = result; });
            ASSERT_TRUE(test::processEventsUntil([&] { return ended.has_value(); }, kDeadlineMs));
            EXPECT_EQ(ended, PrintResult::Late);
        }
        job.reset();
        EXPECT_FALSE(stillQueued(test::kStoppedQueue, id));
    }
}

// A start takes off only what an earlier run on its own machine recorded and left, and only while
// the print system still holds that very job: a record a running client still holds (this
// process's own), a record of another machine, a job whose number now names another job or
// whose identity differs, are left alone; a print system that does not answer keeps the record
// for the next start.
TEST_F(PrintJobTest, AStartTakesOffOnlyTheJobsItsOwnEndedRunsRecorded)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("printjob-XXXXXX.pdf")));
    ASSERT_TRUE(file.open());
    {
        DocumentBuilder builder(PageMargins{}, documentSetup(m_terminal, m_settings));
        builder.typeText(QStringLiteral("Never printed"));
        file.write(builder.printablePdf(true));
        file.flush();
    }
    const QStringList names = {QStringLiteral("REC-1 Left"), QStringLiteral("REC-2 Renamed"),
                               QStringLiteral("REC-3 Other identity"), QStringLiteral("REC-4 Other machine"),
                               QStringLiteral("REC-5 Print system away")};
    std::vector<std::unique_ptr<PrintJob>> jobs;
    for (const QString& name : names) {
        jobs.push_back(std::make_unique<PrintJob>(PrintRequest{file.fileName(), name, 1, test::kStoppedQueue, 300}));
        ASSERT_TRUE(jobs.back()->start());
    }
    const std::vector<RecordedJob> recorded = PrintJobRecord::jobsOfThisRun();
    ASSERT_EQ(recorded.size(), std::size_t(names.size()));
    for (const RecordedJob& job : recorded)
        EXPECT_FALSE(job.uuid.isEmpty()) << "the print system names each job";

    // This process's own record names the machine as every run on it does.
    const QDir folder(PrintJobRecord::folder());
    const QStringList own = folder.entryList({QStringLiteral("*.jobs")}, QDir::Files);
    ASSERT_EQ(own.size(), 1);
    const QString machine = own.front().section(QLatin1Char('-'), 0, -3);
    const auto leave = [&](const QString& fileName, RecordedJob job) {
        QFile left(folder.filePath(fileName));
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        left.write(QJsonDocument(QJsonObject{{QStringLiteral("server"), job.server},
                                             {QStringLiteral("destination"), job.destination},
                                             {QStringLiteral("id"), job.id},
                                             {QStringLiteral("uuid"), job.uuid},
                                             {QStringLiteral("name"), job.name},
                                             {QStringLiteral("user"), job.user},
                                             {QStringLiteral("keptCopy"), job.keptCopy}})
                       .toJson(QJsonDocument::Compact)
                   + '\n');
    };
    RecordedJob renamed = recorded[1];
    renamed.name = QStringLiteral("REC-2 As another paper");
    RecordedJob otherIdentity = recorded[2];
    otherIdentity.uuid = QStringLiteral("urn:uuid:00000000-0000-0000-0000-000000000000");
    RecordedJob away = recorded[4];
    away.server = QStringLiteral("127.0.0.1:1");
    leave(machine + QStringLiteral("-1-1.jobs"), recorded[0]);
    leave(machine + QStringLiteral("-2-2.jobs"), renamed);
    leave(machine + QStringLiteral("-3-3.jobs"), otherIdentity);
    leave(QStringLiteral("another-terminal-4-4.jobs"), recorded[3]);
    leave(machine + QStringLiteral("-5-5.jobs"), away);

    const std::vector<LeftJob> found = PrintJobRecord::takeOffJobsOfEarlierRuns();
    QStringList fates;
    for (const LeftJob& left : found)
        fates << QStringLiteral("%1: %2").arg(left.job.name).arg(int(left.fate));
    const QStringList expected = {QStringLiteral("REC-1 Left: %1").arg(int(LeftJobFate::TakenOff)),
                                  QStringLiteral("REC-2 As another paper: %1").arg(int(LeftJobFate::NotOurs)),
                                  QStringLiteral("REC-3 Other identity: %1").arg(int(LeftJobFate::NotOurs)),
                                  QStringLiteral("REC-5 Print system away: %1").arg(int(LeftJobFate::Unreachable))};
    EXPECT_EQ(fates, expected);
    EXPECT_FALSE(stillQueued(test::kStoppedQueue, recorded[0].id)) << "the job its ended run left";
    for (std::size_t i = 1; i < recorded.size(); ++i)
        EXPECT_TRUE(stillQueued(test::kStoppedQueue, recorded[i].id)) << recorded[i].name.toStdString();
    QStringList left = folder.entryList({QStringLiteral("*.jobs")}, QDir::Files);
    QStringList kept = {machine + QStringLiteral("-5-5.jobs"), QStringLiteral("another-terminal-4-4.jobs"), own.front()};
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept) << "the records done with go; the unanswered one stays for the next start";
    QFile::remove(folder.filePath(machine + QStringLiteral("-5-5.jobs")));
    QFile::remove(folder.filePath(QStringLiteral("another-terminal-4-4.jobs")));
    // The one taken off ends for the job that followed it as a job cancelled at the printer.
    ASSERT_TRUE(test::processEventsUntil([&] { return !jobs.front()->underWay(); }, kDeadlineMs));
    EXPECT_EQ(jobs.front()->result(), PrintResult::Cancelled);
    jobs.clear();
    EXPECT_EQ(PrintJobRecord::jobsOfThisRun().size(), 0u) << "a job taken off leaves the record";
    EXPECT_EQ(folder.entryList({QStringLiteral("*.jobs")}, QDir::Files), QStringList{}) << "and so does its file";
}

} // namespace
} // namespace counsel
