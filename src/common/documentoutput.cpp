#include "documentoutput.h"

#include <QWidget>

#include "common/documentbuilder.h"
#include "common/helpers.h"

namespace counsel {

DocumentMode documentMode(const QString& lprev)
{
    return lprev == QLatin1String("print") ? DocumentMode::Print : DocumentMode::Preview;
}

bool outputDocument(DocumentBuilder& builder, DocumentMode mode, const DocumentOutputRules& rules,
                    const QString& appNo, const QString& testId, QWidget* form, QPrinter* printer)
{
    const bool printing = mode == DocumentMode::Print;
    // The protected copy is written before anything is printed: a printer that fails is
    // reported and the copy stays, so a receipt handed over on paper always has its file.
    const bool saves = !rules.savePrefix.isEmpty() && (printing || rules.savedInPreview);
    if (saves && !builder.save(rules.savePrefix, appNo, testId, rules.protection))
        return false;
    if (printing) {
        const bool printed = printer ? builder.print(*printer, rules.printedCopies, true)
                                     : builder.print(rules.printedCopies, true);
        if (!printed)
            return false;
    } else {
        builder.preview(form ? form->window() : nullptr);
    }
    WaitOneSecond();
    return true;
}

} // namespace counsel
