#pragma once

#include <QDate>
#include <QString>

#include "cancellation/cancellationsheetstore.h"

class QPrinter;
class QWidget;

namespace counsel {

class DocumentBuilder;
struct FormContext;
struct PageMargins;
struct TerminalContext;

PageMargins cancellationMargins();

void layCancellationSheet(DocumentBuilder& builder, const CancellationSheet& sheet, const QDate& today);
// The surrender form is headed by the university of `terminal`.
void laySurrenderSheet(DocumentBuilder& builder, const SurrenderSheet& sheet, const TerminalContext& terminal,
                       const QDate& today);

namespace cancellation {

// The cancellation form ("CAN-") and the surrender form ("SUR-") of the candidate named by the
// two identifiers: built, shown in a window that does not block the client and saved with both
// passwords in every mode. Without a cancelled record "Candidate details not found". The record
// is read on the context's connection, in its terminal's round.
void Gen_Report_Data_Cancel(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                            const QString& lprev, QPrinter* printer = nullptr);
void Gen_Report_Data_Surrendar(const FormContext& context, QWidget* parent, const QString& appNo,
                               const QString& testId, const QString& lprev, QPrinter* printer = nullptr);

} // namespace cancellation

} // namespace counsel
