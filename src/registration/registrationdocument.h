#pragma once

#include <QDateTime>
#include <QString>

#include "common/formcontext.h"
#include "registration/registrationformstore.h"

class QPrinter;
class QWidget;

namespace counsel {

class DocumentBuilder;
struct PageMargins;

// The page the registration form is laid on.
PageMargins registrationFormMargins();

// Lays one registration form onto a fresh builder: header, title, particulars, photo,
// declaration and the registration's stamp. `printedAt` is the moment on the signature date.
void layRegistrationForm(DocumentBuilder& builder, const RegistrationForm& form, const QDateTime& printedAt);

// The registration form of the candidate named by the two identifier boxes, one document per
// standing registration of the context's round, read through the context's connection. "preview" opens each in a window that does not block the form;
// "print" prints one copy and saves it as "REG-" + appNo + "-" + testId, protected against
// changes only. When no registered candidate matches, the notice is shown and the focus goes to
// the parent's "text(0)".
namespace registration {

void Gen_Report_Data(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                     const QString& lprev);
// The same, printing on `printer` in "print" mode.
void Gen_Report_Data(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                     const QString& lprev, QPrinter& printer);

} // namespace registration

} // namespace counsel
