#include "common/documentoutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QWidget>

#include "common/db.h"
#include "common/documentbuilder.h"
#include "common/errorbox.h"
#include "common/helpers.h"
#include "common/messages.h"
#include "common/printjob.h"
#include "common/settings.h"
#include "common/terminalcontext.h"

#include <memory>
#include <optional>

namespace counsel {

DocumentSetup documentSetup(const TerminalContext& terminal, const Settings& settings, const QString& programFolder)
{
    return {terminal.year,
            terminal.counDesc,
            terminal.installRoot,
            programFolder,
            settings.documentFolder,
            settings.documentOpenPassword,
            settings.documentWritePassword,
            terminal.univCode,
            settings.printDestination,
            settings.printWaitSeconds};
}

bool runDocumentLoop(QWidget* parent, const std::function<std::size_t()>& load, const NothingFound& nothingFound,
                     const std::function<bool(std::size_t, QWidget*)>& output)
{
    const QPointer<QWidget> form(parent);
    try {
        std::size_t count = 0;
        {
            DocumentBuilder::BusyPointer busy;
            count = load();
        }
        if (count == 0) {
            if (nothingFound.text.isEmpty())
                return false;
            if (nothingFound.warning)
                Messages::warning(form.data(), nothingFound.text, nothingFound.title);
            else
                Messages::information(form.data(), nothingFound.text, nothingFound.title);
            if (form) {
                if (auto* box = form->findChild<QWidget*>(QStringLiteral("text(0)")))
                    box->setFocus(Qt::OtherFocusReason);
            }
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!output(i, form.data()))
                return false;
            // The output's waits let the form close; nothing more is built for a form gone.
            if (parent && !form)
                return false;
        }
        return true;
    } catch (const ConnectionRetryFailed&) {
        NetworkErrorBox(form.data());
    } catch (const std::exception& error) {
        DocumentBuilder::showError(form.data(), error);
    }
    return false;
}

DocumentMode documentMode(const QString& lprev)
{
    return lprev == QLatin1String("print") ? DocumentMode::Print : DocumentMode::Preview;
}

QString notPrintedText(const QString& jobName, const PrintJob& job)
{
    const QString what = QStringLiteral("\"%1\"").arg(jobName);
    const QString printer = job.destination();
    switch (job.result()) {
    case PrintResult::Refused:
        return QStringLiteral("%1 was not printed: the printer %2 is not accepting jobs").arg(what, printer);
    case PrintResult::Aborted:
        return QStringLiteral("%1 was not printed: the printer %2 gave up the job").arg(what, printer);
    case PrintResult::Cancelled:
        return QStringLiteral("%1 was not printed: the job was cancelled at the printer %2").arg(what, printer);
    case PrintResult::Late:
        return QStringLiteral("%1 was still waiting at the printer %2 after %3 seconds and was taken off its queue")
            .arg(what, printer)
            .arg(job.request().waitSeconds);
    case PrintResult::Stuck:
        return QStringLiteral("%1 is still waiting at the printer %2 after %3 seconds and could not be taken off its "
                              "queue; if it comes out later, keep it apart")
            .arg(what, printer)
            .arg(job.request().waitSeconds);
    case PrintResult::Lost:
        return QStringLiteral("%1 may not have printed: the print system stopped answering about it").arg(what);
    case PrintResult::Failed:
        return QStringLiteral("%1 was not printed: the print system answered \"%2\"").arg(what, job.detail());
    case PrintResult::NoPrinter:
    case PrintResult::Completed:
        break;
    }
    return QStringLiteral("%1 was not printed").arg(what);
}

QStringList printsUnderWay()
{
    QStringList jobs;
    if (!QCoreApplication::instance())
        return jobs;
    for (const PrintJob* job : QCoreApplication::instance()->findChildren<PrintJob*>(Qt::FindDirectChildrenOnly)) {
        if (job->underWay())
            jobs << QStringLiteral("\"%1\" at the printer %2").arg(job->request().jobName, job->destination());
    }
    return jobs;
}

QStringList withdrawPrintsUnderWay()
{
    QStringList told;
    if (!QCoreApplication::instance())
        return told;
    for (PrintJob* job : QCoreApplication::instance()->findChildren<PrintJob*>(Qt::FindDirectChildrenOnly)) {
        if (!job->underWay())
            continue;
        const QString what = QStringLiteral("\"%1\"").arg(job->request().jobName);
        if (job->withdraw()) {
            told << QStringLiteral("%1 was taken off the queue of the printer %2 as the client ended: it will not print%3")
                        .arg(what, job->destination(),
                             job->request().keptCopy.isEmpty()
                                 ? QString()
                                 : QStringLiteral(", and its saved copy counts as never printed"));
        } else {
            told << QStringLiteral("%1 could not be taken off the queue of the printer %2 as the client ended (the "
                                   "print system answered \"%3\"): if it comes out, keep it apart; the next start of "
                                   "the client takes it off")
                        .arg(what, job->destination(), job->detail());
        }
    }
    return told;
}

namespace {

QString defaultNote(bool saved)
{
    return saved ? QStringLiteral("the saved copy is kept; print it again when the printer is back.")
                 : QStringLiteral("print it again when the printer is back.");
}

void tellNotPrinted(QWidget* parent, const QString& jobName, const PrintJob& job, const QString& note)
{
    Messages::warning(parent, notPrintedText(jobName, job) + QStringLiteral(": ") + note);
}

// A job that surely never reached the paper; a stuck or lost one may still come out.
bool neverPrinted(PrintResult result)
{
    switch (result) {
    case PrintResult::Completed:
    case PrintResult::Stuck:
    case PrintResult::Lost:
        return false;
    default:
        return true;
    }
}

// Every copy is kept, and the first that prints is the original: a copy whose print never
// reached the paper gives its name to the next one.
void markIfUnprinted(const DocumentOutputRules& rules, const QString& saved, PrintResult result)
{
    if (rules.keepEveryCopy && !saved.isEmpty() && neverPrinted(result))
        DocumentBuilder::markUnprinted(saved);
}

// The name a paper's job shows in the printer's queue: the saved copy's name (the name it
// would be saved under when it is not saved) and the rules' label.
QString jobNameOf(const DocumentOutputRules& rules, const QString& appNo, const QString& testId, const QString& saved)
{
    const QString copyName = saved.isEmpty() ? rules.savePrefix + appNo + QLatin1Char('-') + testId
                                             : QFileInfo(saved).completeBaseName();
    return rules.jobLabel.isEmpty() ? copyName : copyName + QLatin1Char(' ') + rules.jobLabel;
}

// Hands `page` (the paper's first page as the printer gets it) to the print system as the job
// `jobName` and follows it: see printDocument().
bool sendPage(const QByteArray& page, const DocumentSetup& setup, const DocumentOutputRules& rules,
              const QString& appNo, const QString& jobName, const QString& saved, QWidget* form, PrintDone done)
{
    const QString note = rules.notPrintedNote.isEmpty() ? defaultNote(!saved.isEmpty()) : rules.notPrintedNote;
    // The page the printer gets is an unprotected file of its own, gone once the print system
    // has taken it; the saved copy is the protected one.
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("counsel-print-XXXXXX.pdf")));
    std::unique_ptr<PrintJob> job;
    {
        DocumentBuilder::BusyPointer busy;
        if (!file.open() || file.write(page) != page.size() || !file.flush()) {
            DocumentBuilder::showError(form, DocumentError(DocumentError::kPrinterError, QStringLiteral("Printer error")));
            return false;
        }
        PrintRequest request{file.fileName(), jobName, rules.printedCopies, setup.printDestination,
                             setup.printWaitSeconds, rules.keepEveryCopy ? saved : QString(), appNo};
        // The application owns the job: closing the form must not end a print under way, nor
        // what follows it.
        job = std::make_unique<PrintJob>(request, QCoreApplication::instance());
        if (!job->start()) {
            markIfUnprinted(rules, saved, job->result());
            if (job->result() == PrintResult::NoPrinter)
                DocumentBuilder::showError(
                    form, DocumentError(DocumentError::kPrinterError, QStringLiteral("Printer error: ") + note));
            else
                tellNotPrinted(form, jobName, *job, note);
            return false;
        }
    }
    PrintJob* following = job.release();
    QPointer<QWidget> parent(form);
    QObject::connect(following, &PrintJob::finished, following,
                     [following, parent, jobName, note, rules, saved, done = std::move(done)](PrintResult result) {
                         following->deleteLater();
                         markIfUnprinted(rules, saved, result);
                         if (result != PrintResult::Completed)
                             tellNotPrinted(parent.data(), jobName, *following, note);
                         done(result);
                     });
    // Taken off its queue as the client ends, the job never reached the paper, as one refused.
    QObject::connect(following, &PrintJob::withdrawn, following,
                     [rules, saved] { markIfUnprinted(rules, saved, PrintResult::Cancelled); });
    return true;
}

bool sendToPrinter(DocumentBuilder& builder, const DocumentOutputRules& rules, const QString& appNo,
                   const QString& jobName, const QString& saved, QWidget* form, PrintDone done)
{
    QByteArray page;
    {
        DocumentBuilder::BusyPointer busy;
        try {
            page = builder.printablePdf(true);
        } catch (const std::exception& error) {
            DocumentBuilder::showError(form, error);
            return false;
        }
    }
    return sendPage(page, builder.setup(), rules, appNo, jobName, saved, form, std::move(done));
}

} // namespace

bool printDocument(DocumentBuilder& builder, const DocumentOutputRules& rules, const QString& appNo,
                   const QString& testId, QWidget* form, QPrinter* printer, PrintDone done)
{
    // The protected copy is written before anything is printed: a printer that fails is
    // reported and the copy stays, so a paper handed over always has its file.
    QString saved;
    if (!rules.savePrefix.isEmpty()
        && !builder.save(rules.savePrefix, appNo, testId, rules.protection, &saved, rules.keepEveryCopy))
        return false;
    if (printer) {
        if (!builder.print(*printer, rules.printedCopies, true))
            return false;
        done(PrintResult::Completed);
        return true;
    }

    return sendToPrinter(builder, rules, appNo, jobNameOf(rules, appNo, testId, saved), saved, form, std::move(done));
}

bool outputDocument(DocumentBuilder& builder, DocumentMode mode, const DocumentOutputRules& rules,
                    const QString& appNo, const QString& testId, QWidget* form, QPrinter* printer)
{
    if (mode == DocumentMode::Print) {
        if (!printDocument(builder, rules, appNo, testId, form, printer, [](PrintResult) {}))
            return false;
    } else {
        QString saved;
        if (rules.savedInPreview && !rules.savePrefix.isEmpty()
            && !builder.save(rules.savePrefix, appNo, testId, rules.protection, &saved, rules.keepEveryCopy))
            return false;
        // Printed from the preview, the paper goes as a named job like every other, and its end
        // is told as every other's.
        std::function<void()> print;
        try {
            print = [page = builder.printablePdf(true), setup = builder.setup(), rules, appNo,
                     jobName = jobNameOf(rules, appNo, testId, saved), saved, parent = QPointer<QWidget>(form)] {
                sendPage(page, setup, rules, appNo, jobName, saved, parent.data(), [](PrintResult) {});
            };
        } catch (const std::exception&) {
            // A page that cannot be made for the printer is told when the preview prints it.
        }
        builder.preview(form ? form->window() : nullptr, std::move(print));
    }
    WaitOneSecond();
    return true;
}

} // namespace counsel
