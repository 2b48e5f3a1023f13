#pragma once

#include <QDateTime>
#include <QString>

#include "common/formcontext.h"
#include "common/verificationsheetstore.h"

#include <memory>

class QPrinter;
class QWidget;

namespace counsel {

class DocumentBuilder;
struct DocumentSetup;

// Lays one sheet onto an empty builder: header, body and footer. `printedAt` is the moment
// the footer's "Date:" line shows; the stamp's date drops its time for the university "049".
void layVerificationSheet(DocumentBuilder& builder, const VerificationSheet& sheet, const QDateTime& printedAt);

// A builder on the sheet's page (A4, 0.8 in at the sides, 0.5 in above and below) holding
// the laid sheet, ready for preview, print or save; messages of its outputs go to `parent`.
std::unique_ptr<DocumentBuilder> makeVerificationSheet(const DocumentSetup& setup, const VerificationSheet& sheet,
                                                       const QDateTime& printedAt, QWidget* parent = nullptr);

// Every form's document procedure has this name; the stage's namespace keeps this one apart.
namespace verification {

// The verification sheet of the candidate in the caller's identifier boxes. "preview" shows
// it in a window that does not block the client; "print" prints two copies of its first page
// and saves it as "VER-" + appNo + "-" + testId with both document passwords. A candidate
// without a verified record gets "No Verified details found". The caller's "text(0)" box
// takes the focus after that notice, its "text(2)" box after the last sheet.
void Gen_Report_Data(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                     const QString& lprev);
// As above, printing on `printer` in "print" mode (null: the default printer).
void Gen_Report_Data(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                     const QString& lprev, QPrinter* printer);

} // namespace verification

} // namespace counsel
