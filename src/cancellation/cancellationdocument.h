#pragma once

#include <QDate>
#include <QString>

#include "cancellation/cancellationsheetstore.h"

class QPrinter;
class QWidget;

namespace counsel {

class DocumentBuilder;
struct PageMargins;

PageMargins cancellationMargins();

void layCancellationSheet(DocumentBuilder& builder, const CancellationSheet& sheet, const QDate& today);
void laySurrenderSheet(DocumentBuilder& builder, const SurrenderSheet& sheet, const QDate& today);

namespace cancellation {

// The cancellation form ("CAN-") and the surrender form ("SUR-") of the candidate named by the
// two identifiers: built, shown in a window that does not block the client and saved with both
// passwords in every mode. Without a cancelled record "Candidate details not found".
void Gen_Report_Data_Cancel(QWidget* parent, const QString& appNo, const QString& testId, const QString& lprev,
                            QPrinter* printer = nullptr);
void Gen_Report_Data_Surrendar(QWidget* parent, const QString& appNo, const QString& testId,
                               const QString& lprev, QPrinter* printer = nullptr);

} // namespace cancellation

} // namespace counsel
