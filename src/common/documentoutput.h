#pragma once

#include <QString>

class QPrinter;
class QWidget;

namespace counsel {

class DocumentBuilder;
enum class Protection;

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
};

// The output step every document ends with, for the one document `builder` holds, in this
// order: the save under the prefix with the application number and test id, protected, when
// the document saves in this mode; then in print mode the first page, the rules' copies, on
// `printer` (null: the default printer), or in preview mode a maximised window that does not
// block the client, owned by the form's window so that it stays open when the form closes;
// the one-second wait. False when a step failed and its message was shown: a failed save
// prints nothing, a failed print leaves the saved copy in place, and the caller builds no
// further document. The wait lets other handlers run, the form's closing among them: the
// caller checks that its form still exists.
bool outputDocument(DocumentBuilder& builder, DocumentMode mode, const DocumentOutputRules& rules,
                    const QString& appNo, const QString& testId, QWidget* form, QPrinter* printer = nullptr);

} // namespace counsel
