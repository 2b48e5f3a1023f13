#include "common/documentbuilder.h"
#include "common/documentoutput.h"
#include "common/printjob.h"
#include "common/printjobrecord.h"
#include "common/settings.h"
#include "common/terminalcontext.h"
#include "shell/clientend.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QPrintPreviewDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>

#include "support/messagerecorder.h"
#include "support/pdffile.h"
#include "support/printers.h"
#include "support/printserver.h"
#include "support/loopgap.h"
#include "support/testrelay.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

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
        ASSERT_TRUE(test::printJobsGone()) << "what the cases before printed";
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
        ASSERT_TRUE(test::printJobsGone()) << "what the cases before printed";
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
        ASSERT_TRUE(test::printJobsGone()) << "what the cases before printed";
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

// The job is made and recorded before its document goes; a document that cannot be sent takes
// the job off again, so that nothing waits at the printer and nothing stays in the record.
TEST_F(PrintJobTest, AJobWhoseDocumentCannotBeSentLeavesNothingWaitingOrRecorded)
{
    PrintJob job(PrintRequest{m_folder.filePath(QStringLiteral("never-written.pdf")), QStringLiteral("GONE-1 Paper"), 1,
                              test::kStoppedQueue, 30});
    EXPECT_FALSE(job.start());
    EXPECT_EQ(job.result(), PrintResult::Failed);
    EXPECT_FALSE(job.detail().isEmpty());
    EXPECT_FALSE(job.underWay());
    EXPECT_EQ(test::jobsStillWaiting(), QStringList{});
    EXPECT_EQ(PrintJobRecord::jobsOfThisRun().size(), 0u);
    EXPECT_EQ(QDir(PrintJobRecord::folder()).entryList({QStringLiteral("*.jobs")}, QDir::Files), QStringList{});
}

// A record an earlier run of this machine left, as that run wrote it.
void leaveRecord(const QString& fileName, const RecordedJob& job)
{
    QDir().mkpath(PrintJobRecord::folder());
    QFile left(QDir(PrintJobRecord::folder()).filePath(fileName));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(QJsonDocument(QJsonObject{{QStringLiteral("server"), job.server},
                                         {QStringLiteral("destination"), job.destination},
                                         {QStringLiteral("id"), job.id},
                                         {QStringLiteral("uuid"), job.uuid},
                                         {QStringLiteral("name"), job.name},
                                         {QStringLiteral("user"), job.user},
                                         {QStringLiteral("keptCopy"), job.keptCopy},
                                         {QStringLiteral("candidate"), job.candidate}})
                   .toJson(QJsonDocument::Compact)
               + '\n');
}

// A start takes off only what an earlier run on its own machine recorded and left, and only while
// the print system still holds that very job: a record a running client still holds (this
// process's own), a record of another machine, a job whose number now names another job or
// whose identity differs, are left alone; a job whose print system does not answer moves into
// this run's own record, to be tried again while it runs and, should it end first, by the next
// start.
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
    RecordedJob renamed = recorded[1];
    renamed.name = QStringLiteral("REC-2 As another paper");
    RecordedJob otherIdentity = recorded[2];
    otherIdentity.uuid = QStringLiteral("urn:uuid:00000000-0000-0000-0000-000000000000");
    RecordedJob away = recorded[4];
    away.server = QStringLiteral("127.0.0.1:1");
    leaveRecord(machine + QStringLiteral("-1-1.jobs"), recorded[0]);
    leaveRecord(machine + QStringLiteral("-2-2.jobs"), renamed);
    leaveRecord(machine + QStringLiteral("-3-3.jobs"), otherIdentity);
    leaveRecord(QStringLiteral("another-terminal-4-4.jobs"), recorded[3]);
    leaveRecord(machine + QStringLiteral("-5-5.jobs"), away);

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
    QStringList kept = {QStringLiteral("another-terminal-4-4.jobs"), own.front()};
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept) << "the records done with go";
    ASSERT_EQ(PrintJobRecord::leftJobs().size(), 1u);
    EXPECT_EQ(PrintJobRecord::leftJobs().front().name, QStringLiteral("REC-5 Print system away"))
        << "the unanswered one is this run's to try again";
    QFile ownRecord(folder.filePath(own.front()));
    ASSERT_TRUE(ownRecord.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ownRecord.readAll().contains("REC-5 Print system away")) << "and stays for the next start";
    EXPECT_TRUE(PrintJobRecord::forget({PrintJobRecord::leftJobs().front(), LeftJobFate::Ended, {}}));
    QFile::remove(folder.filePath(QStringLiteral("another-terminal-4-4.jobs")));
    // The one taken off ends for the job that followed it as a job cancelled at the printer.
    ASSERT_TRUE(test::processEventsUntil([&] { return !jobs.front()->underWay(); }, kDeadlineMs));
    EXPECT_EQ(jobs.front()->result(), PrintResult::Cancelled);
    jobs.clear();
    EXPECT_EQ(PrintJobRecord::jobsOfThisRun().size(), 0u) << "a job taken off leaves the record";
    EXPECT_EQ(folder.entryList({QStringLiteral("*.jobs")}, QDir::Files), QStringList{}) << "and so does its file";
}

// The print system's port, as the test reaches it (CUPS_SERVER).
int printSystemPort()
{
    return qEnvironmentVariable("CUPS_SERVER").section(QLatin1Char(':'), -1).toInt();
}


// This machine's name as its records begin.
QString machinePrefix()
{
    return QSysInfo::machineHostName().replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._]")),
                                               QStringLiteral("_"))
        + QLatin1Char('-');
}

// A letter a killed run left waiting while the print system did not answer the next start: that
// start tells the operator the letter may still print unrecorded, and keeps trying while it runs,
// so that the letter comes off as soon as the print system answers again, by the watch's next try
// or before the run's own next print, whichever comes first; the operator is told then too.
TEST_F(PrintJobTest, AStartThePrintSystemDidNotAnswerKeepsTryingAndTakesTheLeftLetterOffWhenItAnswers)
{
    struct Case {
        const char* name;
        int retryMs;        // the watch's own tries
        bool printsAfterwards;
    };
    const Case cases[] = {
        {"the watch's next try", 200, false},
        {"the run's next print", 3600 * 1000, true},
    };
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("printjob-XXXXXX.pdf")));
    ASSERT_TRUE(file.open());
    {
        DocumentBuilder builder(PageMargins{}, documentSetup(m_terminal, m_settings));
        builder.typeText(QStringLiteral("A letter"));
        file.write(builder.printablePdf(true));
        file.flush();
    }
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::printJobsGone()) << "what the cases before printed";
        const QString appNo = QStringLiteral("U%1").arg(++serial);
        const QString name = QStringLiteral("ADM-%1-K1 Candidate Copy").arg(appNo);
        // The letter the killed run left: a job at the stopped printer that this test's own
        // object follows only to see it end.
        auto sent = std::make_unique<PrintJob>(
            PrintRequest{file.fileName(), name, 1, test::kStoppedQueue, 300, QString(), appNo});
        ASSERT_TRUE(sent->start());
        RecordedJob left = PrintJobRecord::jobsOfThisRun().front();
        ASSERT_EQ(left.name, name);
        // The killed run reached the print system through the relay, which now takes every
        // connection and answers nothing.
        test::TestRelay printSystem(printSystemPort());
        printSystem.hang();
        left.server = QStringLiteral("127.0.0.1:%1").arg(printSystem.port());
        leaveRecord(machinePrefix() + QStringLiteral("%1-1.jobs").arg(1000 + serial), left);

        test::MessageRecorder messages;
        LeftPrintWatch watch(c.retryMs);
        watch.start();
        ASSERT_EQ(messages.texts().size(), 1);
        EXPECT_EQ(messages.texts().front(),
                  QStringLiteral("The letter of candidate %1 (\"%2\") was left waiting at the printer counsel-stopped "
                                 "by a run of the client that ended without taking it off, and it could not be taken "
                                 "off now: the print system does not answer. It may still print, and what waits for "
                                 "it (an admission order) is then not recorded. If it comes out, keep it apart and "
                                 "look candidate %1 up under Admission Order before printing the letter again. The "
                                 "client keeps trying to take it off and tells you when it has.")
                      .arg(appNo, name));
        EXPECT_TRUE(watch.trying());
        EXPECT_TRUE(stillQueued(test::kStoppedQueue, left.id));
        // Still not answering: the tries go on, and say nothing new.
        QTest::qWait(c.printsAfterwards ? 0 : 600);
        EXPECT_TRUE(watch.trying());
        EXPECT_EQ(messages.texts().size(), 1);

        printSystem.resume();
        if (c.printsAfterwards) {
            PrintJob next(PrintRequest{file.fileName(), QStringLiteral("NEXT-%1 Paper").arg(appNo), 1,
                                       test::kPrintingQueue, 30});
            ASSERT_TRUE(next.start());
            EXPECT_FALSE(stillQueued(test::kStoppedQueue, left.id)) << "taken off before the print was sent";
            ASSERT_TRUE(test::processEventsUntil([&] { return !next.underWay(); }, kDeadlineMs));
        }
        const QString told = QStringLiteral("The letter of candidate %1 (\"%2\"), left waiting at the printer "
                                            "counsel-stopped, has been taken off its queue: it will not print. Print "
                                            "the letter again when it is wanted.")
                                 .arg(appNo, name);
        ASSERT_TRUE(test::processEventsUntil([&] { return messages.texts().contains(told); }, kDeadlineMs))
            << messages.texts().join(u'|').toStdString();
        EXPECT_FALSE(watch.trying());
        EXPECT_FALSE(stillQueued(test::kStoppedQueue, left.id));
        EXPECT_EQ(messages.texts().size(), 2) << messages.texts().join(u'|').toStdString();
        ASSERT_TRUE(test::processEventsUntil([&] { return !sent->underWay(); }, kDeadlineMs));
        EXPECT_EQ(sent->result(), PrintResult::Cancelled);
        sent.reset();
        EXPECT_EQ(QDir(PrintJobRecord::folder()).entryList({QStringLiteral("*.jobs")}, QDir::Files), QStringList{})
            << "nothing left for the next start";
    }
}

// A queue of the test's own that keeps its jobs waiting until the test enables it: the shared
// stopped queue stays stopped for the other tests. It goes again when the object does.
class OwnStoppedQueue {
public:
    explicit OwnStoppedQueue(const QString& name)
        : m_name(name)
    {
        const QString device = QStringLiteral("keep:") + test::printedPagesFolder().section(QLatin1Char('/'), 0, -2)
            + QStringLiteral("/pages");
        m_made = run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), m_name, QStringLiteral("-v"), device,
                                                 QStringLiteral("-m"), QStringLiteral("raw"), QStringLiteral("-E")})
            && run(QStringLiteral("cupsdisable"), {m_name});
    }
    ~OwnStoppedQueue() { run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), m_name}); }
    OwnStoppedQueue(const OwnStoppedQueue&) = delete;
    OwnStoppedQueue& operator=(const OwnStoppedQueue&) = delete;

    bool made() const { return m_made; }
    bool enable() const { return run(QStringLiteral("cupsenable"), {m_name}); }
    const QString& name() const { return m_name; }

private:
    // The print system's own commands, against the test's scheduler (CUPS_SERVER).
    static bool run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(kDeadlineMs) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QString m_name;
    bool m_made = false;
};

// A letter a killed run left at a stopped queue, recorded as reached through `printSystem`.
RecordedJob leaveLetter(std::unique_ptr<PrintJob>& sent, const QString& file, const QString& queue,
                        const QString& appNo, const test::TestRelay& printSystem, int serial)
{
    const QString name = QStringLiteral("ADM-%1-K1 Candidate Copy").arg(appNo);
    sent = std::make_unique<PrintJob>(PrintRequest{file, name, 1, queue, 300, QString(), appNo});
    EXPECT_TRUE(sent->start());
    RecordedJob left = PrintJobRecord::jobsOfThisRun().front();
    EXPECT_EQ(left.name, name);
    left.server = QStringLiteral("127.0.0.1:%1").arg(printSystem.port());
    leaveRecord(machinePrefix() + QStringLiteral("%1-1.jobs").arg(2000 + serial), left);
    return left;
}

QString takenOffNotice(const RecordedJob& left, const QString& appNo)
{
    return QStringLiteral("The letter of candidate %1 (\"%2\"), left waiting at the printer %3, has been taken off its "
                          "queue: it will not print. Print the letter again when it is wanted.")
        .arg(appNo, left.name, left.destination);
}

// A printable one-line PDF in a temporary file.
void writeLetter(QTemporaryFile& file, const TerminalContext& terminal, const Settings& settings)
{
    ASSERT_TRUE(file.open());
    DocumentBuilder builder(PageMargins{}, documentSetup(terminal, settings));
    builder.typeText(QStringLiteral("A letter"));
    file.write(builder.printablePdf(true));
    file.flush();
}

// The print system of a left letter comes back, and its queue is enabled two seconds later (an
// operator who saw the printer stopped): the watch's own tries take the letter off before the
// queue can print it, so that no admission letter comes out with its order unrecorded.
TEST_F(PrintJobTest, ALeftLetterComesOffBeforeAQueueEnabledRightAfterItsPrintSystemReturnsPrintsIt)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("printjob-XXXXXX.pdf")));
    writeLetter(file, m_terminal, m_settings);
    const OwnStoppedQueue queue(QStringLiteral("counsel-enabled-later"));
    ASSERT_TRUE(queue.made());
    const QString appNo = QStringLiteral("E1");
    test::TestRelay printSystem(printSystemPort());
    printSystem.hang();
    std::unique_ptr<PrintJob> sent;
    const RecordedJob left = leaveLetter(sent, file.fileName(), queue.name(), appNo, printSystem, 1);

    test::MessageRecorder messages;
    LeftPrintWatch watch; // its own tries, as the client runs it
    watch.start();
    ASSERT_EQ(messages.texts().size(), 1) << "the letter may still print";
    ASSERT_TRUE(watch.trying());

    // The print system answers again, what it held included; the queue is enabled soon after.
    printSystem.wake();
    QTest::qWait(2000);
    ASSERT_TRUE(queue.enable());
    ASSERT_TRUE(test::processEventsUntil([&] { return messages.texts().size() >= 2; }, kDeadlineMs))
        << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(messages.texts().at(1), takenOffNotice(left, appNo)) << messages.texts().join(u'|').toStdString();
    ASSERT_TRUE(test::processEventsUntil([&] { return !sent->underWay(); }, kDeadlineMs));
    EXPECT_EQ(sent->result(), PrintResult::Cancelled);
    EXPECT_EQ(test::printedJobs(left.name), QStringList{}) << "the letter never printed";
    EXPECT_FALSE(watch.trying());
    sent.reset();
}

// The watch takes a left letter off while a print of this run starts and tries it as well: the
// print's try finds it gone, and the operator and the log are told it was taken off, not that it
// was cancelled at the printer by someone else, once the print has gone out.
TEST_F(PrintJobTest, ALeftLetterTheWatchTakesOffWhileAPrintStartsIsToldAndLoggedAsTakenOff)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("printjob-XXXXXX.pdf")));
    writeLetter(file, m_terminal, m_settings);
    const QString appNo = QStringLiteral("W1");
    test::TestRelay printSystem(printSystemPort());
    printSystem.hang();
    std::unique_ptr<PrintJob> sent;
    const RecordedJob left = leaveLetter(sent, file.fileName(), test::kStoppedQueue, appNo, printSystem, 2);

    test::MessageRecorder messages;
    LeftPrintWatch watch(3600 * 1000); // no try of its own here: the one below stands for it
    watch.start();
    ASSERT_EQ(messages.texts().size(), 1);
    printSystem.wake();
    ASSERT_TRUE(test::processEventsUntil([&] { return !printSystem.hanging(); }, kDeadlineMs));

    // The watch's thread has just taken the letter off, and not yet said so, when the print starts.
    ASSERT_EQ(PrintJobRecord::leftJobs().size(), 1u);
    ASSERT_EQ(PrintJobRecord::settle(PrintJobRecord::leftJobs().front()).fate, LeftJobFate::TakenOff);
    // The box waits until the print has gone: shown inside the print's own wait, it would hold the
    // print until the operator answered it.
    bool inStart = false;
    bool toldInsideThePrint = false;
    messages.whileShown([&](const Messages::Request&) { toldInsideThePrint = toldInsideThePrint || inStart; });
    testing::internal::CaptureStderr();
    PrintJob next(PrintRequest{file.fileName(), QStringLiteral("NEXT-W1 Paper"), 1, test::kPrintingQueue, 30});
    inStart = true;
    const bool nextStarted = next.start();
    inStart = false;
    ASSERT_TRUE(nextStarted);
    const bool told = test::processEventsUntil([&] { return messages.texts().size() >= 2; }, kDeadlineMs);
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(told);
    EXPECT_EQ(messages.texts().at(1), takenOffNotice(left, appNo)) << messages.texts().join(u'|').toStdString();
    EXPECT_FALSE(toldInsideThePrint) << "the box held the print's own wait";
    EXPECT_NE(logged.find("\"" + left.name.toStdString() + "\" was still waiting at the printer counsel-stopped, "
                          "left by a run of the client that ended without taking it off; it was taken off the queue"),
              std::string::npos)
        << logged;
    EXPECT_FALSE(watch.trying());
    ASSERT_TRUE(test::processEventsUntil([&] { return !next.underWay() && !sent->underWay(); }, kDeadlineMs));
    EXPECT_EQ(sent->result(), PrintResult::Cancelled);
    sent.reset();
}

// A print while the print system of a left letter hangs: the window goes on drawing and taking
// keys while the print tries the letter first, and the print itself goes out.
TEST_F(PrintJobTest, APrintBesideAHungLeftLetterDoesNotHoldTheWindow)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("printjob-XXXXXX.pdf")));
    writeLetter(file, m_terminal, m_settings);
    const QString appNo = QStringLiteral("H1");
    test::TestRelay printSystem(printSystemPort());
    printSystem.hang();
    std::unique_ptr<PrintJob> sent;
    const RecordedJob left = leaveLetter(sent, file.fileName(), test::kStoppedQueue, appNo, printSystem, 3);

    test::MessageRecorder messages;
    LeftPrintWatch watch(3600 * 1000); // the print's own try is the one measured
    watch.start();
    ASSERT_EQ(messages.texts().size(), 1);
    ASSERT_TRUE(watch.trying());

    std::optional<PrintJob> next;
    bool started = false;
    // The print starts from the loop, as a key would start it, while a timer of the window's own
    // ticks beside it.
    const test::TickProbe probe;
    QTimer::singleShot(100, [&] {
        next.emplace(PrintRequest{file.fileName(), QStringLiteral("NEXT-H1 Paper"), 1, test::kPrintingQueue, 30});
        started = next->start();
    });
    ASSERT_TRUE(test::processEventsUntil([&] { return next.has_value(); }, kDeadlineMs));
    const qint64 gap = probe.largestGapMs();
    EXPECT_TRUE(started);
    // The letter's print system takes the connection and says nothing for its whole time-outs
    // (3 s to connect, 5 s a request); the window's own ticks come every 20 ms.
    EXPECT_LT(gap, 1000);
    ASSERT_TRUE(test::processEventsUntil([&] { return !next->underWay(); }, kDeadlineMs));
    EXPECT_EQ(next->result(), PrintResult::Completed);

    // Back: the letter comes off, and nothing is left for the next test.
    printSystem.wake();
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            PrintJobRecord::retryLeftJobs();
            return messages.texts().contains(takenOffNotice(left, appNo));
        },
        kDeadlineMs))
        << messages.texts().join(u'|').toStdString();
    ASSERT_TRUE(test::processEventsUntil([&] { return !sent->underWay(); }, kDeadlineMs));
    sent.reset();
}

// Two starts at once on one machine: while one run makes, changes and removes its record again and
// again, another sweeps for records of ended runs without a pause. The sweeping start never takes
// the live run's record for an ended one, and a reader never finds a record that lacks a job the
// run had recorded: every record is whole and locked the moment it has its name.
TEST_F(PrintJobTest, TwoStartsAtOnceNeitherSweepsAwayNorSeesHalfTheOthersRecord)
{
    const QDir folder(PrintJobRecord::folder());
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    ASSERT_EQ(folder.entryList({QStringLiteral("*.jobs")}, QDir::Files), QStringList{});
    const auto job = [](const QString& name, int id) {
        // A print system nobody listens on: a record swept by mistake would fail fast.
        return RecordedJob{QStringLiteral("127.0.0.1:1"), test::kStoppedQueue, id, QString(), name,
                           QStringLiteral("nobody"), QString(), QString()};
    };
    const RecordedJob kept = job(QStringLiteral("KEPT-1 Paper"), 1);
    std::atomic<bool> done = false;
    std::atomic<int> swept = 0;
    std::atomic<int> sweeps = 0;
    std::atomic<int> halfSeen = 0;
    std::atomic<int> reads = 0;
    std::thread sweeper([&] {
        while (!done) {
            swept += int(PrintJobRecord::takeOffJobsOfEarlierRuns().size());
            ++sweeps;
        }
    });
    std::thread reader([&] {
        while (!done) {
            for (const QString& name : folder.entryList({QStringLiteral("*.jobs")}, QDir::Files)) {
                QFile record(folder.filePath(name));
                if (!record.open(QIODevice::ReadOnly))
                    continue;
                ++reads;
                if (!record.readAll().contains("KEPT-1 Paper"))
                    ++halfSeen;
            }
        }
    });
    int lost = 0;
    const auto recorded = [&](const QString& name) {
        for (const QString& file : folder.entryList({QStringLiteral("*.jobs")}, QDir::Files)) {
            QFile record(folder.filePath(file));
            if (record.open(QIODevice::ReadOnly) && record.readAll().contains(name.toUtf8()))
                return true;
        }
        return false;
    };
    for (int round = 0; round < 80; ++round) {
        PrintJobRecord::add(kept);
        lost += recorded(kept.name) ? 0 : 1;
        const RecordedJob passing = job(QStringLiteral("PASS-%1 Paper").arg(round), 100 + round);
        PrintJobRecord::add(passing);
        lost += recorded(passing.name) ? 0 : 1;
        PrintJobRecord::remove(passing);
        lost += recorded(kept.name) ? 0 : 1;
        PrintJobRecord::remove(kept);
    }
    done = true;
    sweeper.join();
    reader.join();
    EXPECT_GT(sweeps.load(), 80) << "the sweeping start ran all along";
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(lost, 0) << "records the sweeping start took away";
    EXPECT_EQ(swept.load(), 0) << "jobs of the live run taken for an ended run's";
    EXPECT_EQ(halfSeen.load(), 0) << "records read without the job they held all along";
    EXPECT_EQ(PrintJobRecord::leftJobs().size(), 0u);
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList{});
}

} // namespace
} // namespace counsel
