#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <vector>

class QPrinter;
class QWidget;

namespace counsel {

class DocumentBuilder;
class PrintJob;
struct Settings;
struct TerminalContext;
struct DocumentSetup;
enum class Protection;
enum class PrintResult;

// A terminal's document setup: the round's year and description, the photo root, and the
// settings' document folder, passwords and printing. The logo and the default document folder
// are looked for in `programFolder` (empty: the running executable's folder).
DocumentSetup documentSetup(const TerminalContext& terminal, const Settings& settings,
                            const QString& programFolder = {});

// The two ways a document procedure is asked for its document ("preview" or "print").
enum class DocumentMode { Preview, Print };
// "print" prints; every other value previews.
DocumentMode documentMode(const QString& lprev);

// What one kind of document does once it is built: how many copies of its first page print,
// under which prefix it is saved, with which passwords, and in which modes.
struct DocumentOutputRules {
    int printedCopies = 1;
    QString savePrefix;             // "REG-", "VER-", ...; empty: the document is never saved
    Protection protection;
    bool savedInPreview = false;    // saved in preview as well as in print mode
    // What the print job is called after the saved copy's name ("ADM-A1-K1 Candidate Copy"),
    // so that a job on a shared printer can be told apart.
    QString jobLabel = QString();
    // Every copy handed out is kept: a later save never replaces an earlier one (see
    // DocumentBuilder::save).
    bool keepEveryCopy = false;
    // What the operator is told after a print that did not complete, after what happened;
    // empty: that the saved copy is kept and the document may be printed again.
    QString notPrintedNote = QString();
};

// How a print ended, once the print system says so.
using PrintDone = std::function<void(PrintResult)>;

// The output step of a printed document, whose print counts once the print system says the
// job completed. The protected copy is saved first (a failed save prints nothing); then the
// first page, the rules' copies, goes to the print system (settings printing/destination, else
// its default destination) as a job named for the saved copy and the rules' label, and is
// followed by a job object owned by the application, not by the form: it reports a print that
// did not complete (to the form while it exists), then calls `done`, also when the form has
// gone meanwhile. False when the save failed or no job could be made (the operator was told;
// `done` never runs). `printer` (tests) prints there at once instead, and `done` runs before
// the return.
bool printDocument(DocumentBuilder& builder, const DocumentOutputRules& rules, const QString& appNo,
                   const QString& testId, QWidget* form, QPrinter* printer, PrintDone done);

// What the operator is told about a job that did not complete, before the rules' note.
QString notPrintedText(const QString& jobName, const PrintJob& job);

// The jobs printDocument() handed to the print system that have not ended yet, each as
// "<job name>" at the printer <destination>; ending the client takes them off their queues.
QStringList printsUnderWay();

// Takes the jobs printDocument() handed over and that have not ended off their queues, as the
// client ends: none of them will print, and each paper whose copies are all kept counts as never
// printed. What happened to each, for the client's log: taken off, or not (the print system
// refused or did not answer; the next start of the client takes it off).
QStringList withdrawPrintsUnderWay();

// The output step every document ends with, for the one document `builder` holds, in this
// order: the save under the prefix with the application number and test id, protected, when
// the document saves in this mode; then in print mode the first page, the rules' copies, to the
// print system as printDocument() sends it (its end is reported when it comes, and nothing
// waits for it), or in preview mode a maximised window that does not block the client, owned
// by the form's window so that it stays open when the form closes; the one-second wait. False
// when a step failed and its message was shown: a failed save prints nothing, a failed print
// leaves the saved copy in place, and the caller builds no further document. The wait lets
// other handlers run, the form's closing among them: the caller checks that its form still
// exists.
bool outputDocument(DocumentBuilder& builder, DocumentMode mode, const DocumentOutputRules& rules,
                    const QString& appNo, const QString& testId, QWidget* form, QPrinter* printer = nullptr);

// What a document procedure tells when it found nothing to print: `text` in an information
// box (a warning box when `warning`) titled `title` (empty: the box's own title). An empty
// text tells nothing.
struct NothingFound {
    QString text;
    QString title = QString();
    bool warning = false;
};

// The load-and-output loop every document procedure runs. `load` reads under the busy pointer
// and returns how many documents there are; with none, `nothingFound` is told and the form's
// "text(0)" box takes the focus. Then `output(i, form)` builds and outputs the i-th document
// and says whether to go on; the loop ends at the first false or when the form has gone. A
// lost connection that its retry could not mend shows the network box, any other failure the
// builder's number and description. True when every document was output.
bool runDocumentLoop(QWidget* parent, const std::function<std::size_t()>& load, const NothingFound& nothingFound,
                     const std::function<bool(std::size_t, QWidget*)>& output);

// The loop over the rows `load` returns, one document each.
template <typename Row, typename Load, typename Output>
bool outputEachDocument(QWidget* parent, Load&& load, const NothingFound& nothingFound, Output&& output)
{
    std::vector<Row> rows;
    return runDocumentLoop(
        parent,
        [&] {
            rows = load();
            return rows.size();
        },
        nothingFound, [&](std::size_t i, QWidget* form) { return output(rows[i], form); });
}

// The loop for a procedure that finds one document at most: `load` returns it, or none.
template <typename Load, typename Output>
bool outputOneDocument(QWidget* parent, Load&& load, const NothingFound& nothingFound, Output&& output)
{
    decltype(load()) row;
    return runDocumentLoop(
        parent,
        [&] {
            row = load();
            return row ? std::size_t(1) : std::size_t(0);
        },
        nothingFound, [&](std::size_t, QWidget* form) { return output(*row, form); });
}

} // namespace counsel
