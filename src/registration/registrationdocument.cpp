/*
 * Produces the printed registration form for one candidate. buildForms reads the candidate's
 * standing registrations for the terminal's counselling type and programme and passes them to
 * outputEachDocument. That function lays each one on a fresh DocumentBuilder through
 * layRegistrationForm and outputs it in the mode that lprev names, under the kOutput rules.
 * layRegistrationForm types the particulars into the body story, then the declaration, signature
 * date and registration stamp into the footer story, and moves back to the body before it returns.
 * Both Gen_Report_Data overloads only forward to buildForms.
 */
#include "registrationdocument.h"

#include <QWidget>

#include "common/dateformat.h"
#include "common/db.h"
#include "common/documentbuilder.h"
#include "common/documentformat.h"
#include "common/documentoutput.h"
#include "common/helpers.h"
#include "registration/registrationformstore.h"

namespace counsel {

namespace {

constexpr double kBodySize = 12;
constexpr double kPhotoTopInches = 2.0;
constexpr auto kTitle = "REGISTRATION FORM";
constexpr auto kDetailsLabel = "Registration Details - Date : ";
// One copy of page 1 when printed; saved only then, against changes alone.
const DocumentOutputRules kOutput{1, QStringLiteral("REG-"), Protection::WriteOnly, false,
                                  QStringLiteral("Registration Form")};

// Every line of the form ends in its own paragraph break, so each call starts the next text on a
// fresh line.
void typeLine(DocumentBuilder& builder, const QString& text)
{
    builder.typeText(text);
    builder.typeParagraph();
}

void buildForms(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                const QString& lprev, QPrinter* printer)
{
    const TerminalContext& terminal = context.terminal;
    // The read runs inside outputEachDocument, which shows the notice and caption pair when it
    // returns no rows; the lambdas capture by reference and are used only during this call.
    outputEachDocument<RegistrationForm>(
        parent,
        [&] { return RegistrationFormQuery(context.db).forms(terminal.counType, terminal.subCode, appNo, testId); },
        {QStringLiteral("Candidate details not found"), QStringLiteral("Caution")},
        [&](const RegistrationForm& row, QWidget* form) {
            // One builder per row: a candidate with more than one standing record gets separate
            // documents that share no typing state.
            DocumentBuilder builder(registrationFormMargins(), documentSetup(terminal, context.settings), form);
            // The signature date is the moment each form is laid, not the moment of registration;
            // the stamp line carries the registration date.
            layRegistrationForm(builder, row, QDateTime::currentDateTime());
            return outputDocument(builder, documentMode(lprev), kOutput, appNo, testId, form, printer);
        });
}

} // namespace

PageMargins registrationFormMargins()
{
    return {0.8, 0.8, 0.5, 0.5};
}

void layRegistrationForm(DocumentBuilder& builder, const RegistrationForm& form, const QDateTime& printedAt)
{
    builder.addHeaderBlock({CellAlign::Top, 0.7, 2.3, false, QString()});
    builder.beginBody(QLatin1String(kTitle), kBodySize);
    typeLine(builder, QStringLiteral("Queue No. ") + form.queueNumber + QStringLiteral(", Place : ")
                          + ProperCase(form.regPlace));
    // Bold and underline are cleared only after the queue line, so that line keeps whatever
    // styling beginBody left in force, while the particulars below are plain and justified.
    builder.setBold(false);
    builder.setUnderline(false);
    builder.setAlignment(Align::Justify);
    typeLine(builder, QStringLiteral("Program\t\t: ") + form.programme + QStringLiteral("\t\tRank No.\t\t: ")
                          + padded(form.rank, 4));
    typeLine(builder, QStringLiteral("App. No.\t\t: ") + padded(form.appNo, 5) + QStringLiteral("\t\tKESTO Id.\t\t: ")
                          + padded(form.testId, 8));
    builder.addCandidatePhoto(form.photoPath, kPhotoTopInches);
    // The tab counts line the colons up on one default tab stop.
    typeLine(builder, QStringLiteral("Name\t\t\t: ") + form.name + QLatin1Char(' ') + form.motherName
                          + QLatin1Char(' ') + form.fatherName);
    typeLine(builder, QStringLiteral("Date of Birth\t\t: ") + form.dob.toString(kDateFormat));
    typeLine(builder, QStringLiteral("Gender\t\t: ") + form.gender);
    // When the category code has no master row, the optional stays empty and the whole line is
    // dropped rather than printed with an empty value.
    if (form.category)
        typeLine(builder, QStringLiteral("Category\t\t: ") + *form.category);
    typeLine(builder, QStringLiteral("Full Postal Address\t: ") + form.address);
    typeLine(builder, QStringLiteral("PIN\t\t\t: ") + form.pinCode);
    typeLine(builder, QStringLiteral("Email\t\t\t: ") + form.email);
    typeLine(builder, QStringLiteral("Phone\t\t\t: ") + form.phone);
    typeLine(builder, QStringLiteral("Mobile\t\t\t: ") + form.mobile);

    // Everything from here to the stamp line goes to the footer story rather than following the
    // particulars in the body.
    builder.moveTo(Story::Footer);
    builder.setAlignment(Align::Justify);
    builder.typeParagraph(2);
    typeLine(builder, QStringLiteral("DECLARATION BY THE CANDIDATE"));
    typeLine(builder, QStringLiteral("1. I declare that all the information given by me is true and authentic to "
                                     "the best of my knowledge and belief."));
    typeLine(builder, QStringLiteral("2. I have read the instructions carefully and agreed to abide by the rules "
                                     "and regulations of admissions."));
    typeLine(builder, QStringLiteral("3. I am truely aware that IMCOMPLETE APPLICATION will be rejected."));
    builder.typeParagraph(2);
    builder.setAlignment(Align::Left);
    builder.typeParagraph(2);
    typeLine(builder, QStringLiteral("\t\t\t\t\tCandidate's Signature"));
    builder.typeParagraph();
    typeLine(builder, QStringLiteral("Date: ") + documentDateTime(printedAt));
    builder.typeParagraph(8);
    // The stamp is built from the counselling record's registration date, user, place and
    // terminal, with the date passed through stampDate along with the setup's university code.
    builder.typeStampLine({QLatin1String(kDetailsLabel), stampDate(builder.setup().univCode, form.regDate), form.regUser, form.regPlace,
                           form.regTerminal});
    // Moving back leaves the builder in the body story for whatever the caller does with it next.
    builder.moveTo(Story::Body);
}

namespace registration {

void Gen_Report_Data(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                     const QString& lprev)
{
    // Without a printer argument, buildForms receives nullptr and passes it on to outputDocument.
    buildForms(context, parent, appNo, testId, lprev, nullptr);
}

void Gen_Report_Data(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                     const QString& lprev, QPrinter& printer)
{
    buildForms(context, parent, appNo, testId, lprev, &printer);
}

} // namespace registration

} // namespace counsel
