// counsel-bench --letters [letters]: the admission letter made as a print makes it (laid out,
// rendered whole for the saved copy and as its first page for the paper, saved protected), on
// the window's thread and away from it (AwayWork), no database. For each: the time one letter
// takes, and while it is made away, the largest gap between two turns of the window's loop
// (a timer of the window's thread at 10 ms).

#include "admission/admissionletters.h"
#include "common/awaywork.h"
#include "common/documentbuilder.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace counsel;

AdmissionLetter sampleLetter()
{
    AdmissionLetter letter;
    LetterRecord& r = letter.record;
    r.record = QStringLiteral("R000123");
    r.counType = QStringLiteral("GEN");
    r.appNo = QStringLiteral("100234");
    r.testId = QStringLiteral("KE2616542");
    r.rank = QStringLiteral("1234");
    r.name = QStringLiteral("RAGHAVENDRA KUMAR SHIVAPRASAD");
    r.fatherName = QStringLiteral("SHIVAPRASAD NARAYANASWAMY");
    r.gender = QStringLiteral("Male");
    r.collegeName = QStringLiteral("Orlev Institute of Technology and Management, Orlev");
    r.collegeCode = QStringLiteral("E001");
    r.branchCode = QStringLiteral("CS");
    r.allottedCategory = QStringLiteral("GM");
    r.categoryDescription = QStringLiteral("General Merit");
    r.allotDate = QStringLiteral("2026-07-22 11:00:00");
    r.receiptAmount = QStringLiteral("120000");
    r.receiptAmountNull = false;
    r.refundAmount = QStringLiteral("0");
    r.place = QStringLiteral("Orlev");
    r.received = true;
    letter.instrumentSummary = QStringLiteral("A Demand Draft of Rs. 100000 and UPI of Rs. 20000");
    letter.branchName = QStringLiteral("Computer Science and Engineering");
    letter.branchFound = true;
    letter.subCode = QStringLiteral("BTECH");
    letter.counType = QStringLiteral("GEN");
    letter.year = QStringLiteral("2026");
    letter.today = QDate::currentDate();
    return letter;
}

// One letter as a print makes it; `away` lays it out and renders it off the window's thread.
void makeLetter(const DocumentSetup& setup, const AdmissionLetter& letter, bool away, int number)
{
    DocumentBuilder builder(admissionLetterMargins(), setup);
    if (away) {
        AwayWork work;
        builder.moveToThread(work.thread());
        work.run([&] {
            layAdmissionLetter(builder, letter);
            builder.renderAhead();
            builder.moveToThread(work.caller());
        });
    } else {
        layAdmissionLetter(builder, letter);
    }
    builder.save(QStringLiteral("ADM-"), QString::number(number), letter.record.testId, Protection::OpenAndWrite,
                 nullptr, true);
    (void)builder.printablePdf(true);
}

struct Figures {
    std::vector<double> seconds;
    double largestGapMs = 0;
};

Figures run(const DocumentSetup& setup, const AdmissionLetter& letter, bool away, int letters)
{
    Figures f;
    QElapsedTimer sinceTurn;
    bool measuring = false;
    QTimer turn;
    turn.setInterval(10);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (measuring && AwayWork::running())
            f.largestGapMs = std::max(f.largestGapMs, double(sinceTurn.nsecsElapsed()) / 1e6);
        measuring = AwayWork::running();
        sinceTurn.restart();
    });
    turn.start();
    for (int i = 0; i < letters; ++i) {
        QElapsedTimer clock;
        clock.start();
        makeLetter(setup, letter, away, i);
        f.seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
        QCoreApplication::processEvents();
    }
    return f;
}

void print(const char* name, Figures f)
{
    std::sort(f.seconds.begin(), f.seconds.end());
    double sum = 0;
    for (double s : f.seconds)
        sum += s;
    std::printf("%-28s letters %3zu  mean %6.3f s  median %6.3f s  max %6.3f s", name, f.seconds.size(),
                sum / double(f.seconds.size()), f.seconds[f.seconds.size() / 2], f.seconds.back());
    if (f.largestGapMs > 0)
        std::printf("  largest gap of the window's loop %5.0f ms", f.largestGapMs);
    std::printf("\n");
}

} // namespace

int runLetterBench(int argc, char** argv, int letters)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    QTemporaryDir folder;
    DocumentSetup setup;
    setup.year = QStringLiteral("2026");
    setup.programFolder = QCoreApplication::applicationDirPath();
    setup.documentFolder = folder.filePath(QStringLiteral("Document"));
    setup.openPassword = QStringLiteral("open");
    setup.writePassword = QStringLiteral("write");
    const AdmissionLetter letter = sampleLetter();
    // One letter first, so that fonts and plug-ins are loaded before anything is timed.
    makeLetter(setup, letter, false, 999);
    print("on the window's thread", run(setup, letter, false, letters));
    print("away from the window", run(setup, letter, true, letters));
    return 0;
}
