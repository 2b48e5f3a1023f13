/*
 * Lays out and outputs the two forms printed for a candidate whose seat was cancelled or
 * surrendered. Each public entry reads its sheet through CancellationSheetStore and hands it to
 * buildAndSave, which makes a DocumentBuilder with the cancellation margins and the terminal's
 * document setup, lets the form's lay function write the body, then outputs the document under the
 * record's key with the form's prefix. Both lay functions follow one order: a header block,
 * beginForm with the title, the candidate's details, typeDeclaration for the declaration, date and
 * signature line, and a footer line that records when the seat was given up.
 */
#include "cancellationdocument.h"

#include <QWidget>

#include "cancellation/cancellationsheetstore.h"
#include "common/documentbuilder.h"
#include "common/documentformat.h"
#include "common/documentoutput.h"
#include "common/formcontext.h"

namespace counsel {

namespace {

// Font size of both form bodies, given to beginPlainBody. kHalfWidthInches sizes the two columns
// of the cancellation details table: (8.27 − 1.6) / 2 = 3.335 in each.
constexpr double kBodySize = 11;
// Half the text width of an A4 page with 0.8 in margins.
constexpr double kHalfWidthInches = (8.27 - 1.6) / 2;

// Handed to outputOneDocument as the message and its title for a candidate whose query yields no
// sheet.
const QString kNotFound = QStringLiteral("Candidate details not found");
const QString kCaution = QStringLiteral("Caution");

// The surrender form and the date line align labels and values with runs of tabs, so where text
// lands depends on the builder's tab stops.
QString tabs(int count)
{
    return QString(count, QLatin1Char('\t'));
}

// The date runs day first with a four-digit year; the eight tabs push the signature caption toward
// the right margin of the same line.
QString dateLine(const QDate& today)
{
    return QStringLiteral("Date: ") + today.toString(QStringLiteral("dd/MM/yyyy")) + tabs(8)
           + QStringLiteral("Candidate Signature");
}

// The closing shared by both forms: the declaration, the date and the signature line.
void typeDeclaration(DocumentBuilder& builder, const QString& declaration, const QDate& today)
{
    // Two paragraphs before the declaration separate it from the details, and four after leave
    // room to sign. Alignment returns to left before the date line so that its tabs, not
    // justification, place the signature caption.
    builder.setAlignment(Align::Justify);
    builder.typeParagraph(2);
    builder.typeText(declaration);
    builder.typeParagraph(4);
    builder.setAlignment(Align::Left);
    builder.typeParagraph();
    builder.typeText(dateLine(today));
    builder.typeParagraph();
}

// Both forms' bodies open with their underlined title, then run plain and justified.
void beginForm(DocumentBuilder& builder, const QString& title)
{
    // Bold and underline are cleared so the title's styling does not carry into the details; the
    // surrender form turns underline on again for its sub-heading.
    builder.beginPlainBody(title, kBodySize);
    builder.setBold(false);
    builder.setUnderline(false);
    builder.setAlignment(Align::Justify);
}

// The line of the page foot that says when (and for the cancellation, by whom) it was done.
void typeFooterLine(DocumentBuilder& builder, const QString& text)
{
    // The line goes into the footer story, and the builder returns to the body so that any later
    // typing lands in the page text rather than the footer.
    builder.moveTo(Story::Footer);
    builder.setAlignment(Align::Left);
    builder.typeParagraph();
    builder.typeText(text);
    builder.moveTo(Story::Body);
}

// Query returns an optional sheet and Lay writes one onto the builder. The builder is created only
// once a sheet exists, inside the callback that outputOneDocument calls. lprev chooses the output
// mode through documentMode.
template <typename Query, typename Lay>
void buildAndSave(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                  const QString& lprev, QPrinter* printer, const QString& prefix, Query&& query, Lay&& lay)
{
    outputOneDocument(parent, std::forward<Query>(query), {kNotFound, kCaution}, [&](const auto& sheet, QWidget* form) {
        DocumentBuilder builder(cancellationMargins(), documentSetup(context.terminal, context.settings), form);
        lay(builder, sheet);
        // OpenAndWrite asks for both an opening and a writing password. The prefix ("CAN-" or
        // "SUR-") keeps the two forms' saved files apart for the same key.
        const DocumentOutputRules rules{1, prefix, Protection::OpenAndWrite, true};
        // Saved under the key the record holds.
        return outputDocument(builder, documentMode(lprev), rules, appNo, testId, form, printer);
    });
}

} // namespace

// kHalfWidthInches is derived from 0.8 in margins on both sides, so these values and that constant
// must change together.
PageMargins cancellationMargins()
{
    return {0.8, 0.8, 0.5, 0.5};
}

// The details go into a borderless table of five rows and two columns, label and value in each
// cell. The date line uses the given day rather than the clock, so the caller fixes which day is
// printed.
void layCancellationSheet(DocumentBuilder& builder, const CancellationSheet& s, const QDate& today)
{
    builder.addHeaderBlock({CellAlign::Centre, 0.7, 2.3, false, QString()});
    beginForm(builder, QStringLiteral("SEAT CANCELLATION FORM"));

    TableLayout details;
    details.rows = 5;
    details.columns = {{kHalfWidthInches, Align::Left}, {kHalfWidthInches, Align::Left}};
    details.borders = {false, false, false, false, false, false};
    builder.addTable(details,
                     {
                         {QStringLiteral("Program : ") + s.branchCode,
                          QStringLiteral("Rank : ") + padded(s.rank, 4) + QStringLiteral("      KESTO Id. : ") + s.testId},
                         {QStringLiteral("Name : ") + s.name, QStringLiteral("Date of Birth : ") + dayFirst(s.dob)},
                         {QStringLiteral("Father Name : ") + s.fatherName, QStringLiteral("Mother Name : ") + s.motherName},
                         {QStringLiteral("Mobile (F) : ") + s.fatherMobile, QStringLiteral("Email (F) : ") + s.fatherEmail},
                         {QStringLiteral("Mobile (S) : ") + s.studentMobile, QStringLiteral("Email (S) : ") + s.studentEmail},
                     });
    // The flags are compared with "Yes" exactly, so any other value adds nothing. For example, the
    // description "General" with fph "Yes" and flowincome "No" prints "  Category : General
    // Scholarship".
    QString category = QStringLiteral("  Category : ") + s.categoryDescription;
    if (s.scholarship == QLatin1String("Yes"))
        category += QStringLiteral(" Scholarship");
    if (s.staffCategory == QLatin1String("Yes"))
        category += QStringLiteral(" Staff Category");
    builder.typeText(category);
    typeDeclaration(builder,
                    QStringLiteral("I hereby confirm the cancellation of my seat allotment details mentioned above. "
                                   "I have no objection with respect to KESTO seat allotment."),
                    today);

    // Unlike the surrender form, the footer names the user and the terminal that cancelled the
    // seat, as well as the moment.
    typeFooterLine(builder, QStringLiteral("Cancelled on: ") + documentDateTime(s.cancelledAt) + QStringLiteral(", by : ")
                                + s.cancelUser + QStringLiteral(", System : ") + s.cancelTerminal);
}

// Unlike the cancellation form, the details are typed as tab-aligned lines rather than a table,
// and the header carries the university name and first address line from the terminal.
void laySurrenderSheet(DocumentBuilder& builder, const SurrenderSheet& s, const TerminalContext& terminal,
                       const QDate& today)
{
    builder.addInstitutionHeaderBlock(terminal.univName, terminal.univAdd1);
    beginForm(builder, QStringLiteral("SEAT SURRENDER FORM"));
    // beginForm cleared underline, so it is set only around the sub-heading and cleared again
    // before the details.
    builder.setUnderline(true);
    builder.typeText(QStringLiteral("Candidate Details"));
    builder.setUnderline(false);
    builder.typeParagraph();

    const QString colon = QStringLiteral(": ");
    builder.typeText(QStringLiteral("Program") + tabs(3) + colon + s.programme + tabs(3) + QStringLiteral("Rank No.")
                     + tabs(2) + colon + padded(s.rank, 4));
    builder.typeParagraph();
    builder.typeText(QStringLiteral("App. No.") + tabs(2) + colon + padded(s.appNo, 5) + tabs(3)
                     + QStringLiteral("KESTO Id.") + tabs(2) + colon + padded(s.testId, 8));
    builder.typeParagraph();
    // The full name is built as name, mother's name and father's name, joined by single spaces.
    builder.typeText(QStringLiteral("Name") + tabs(3) + colon + s.name + QLatin1Char(' ') + s.motherName
                     + QLatin1Char(' ') + s.fatherName);
    builder.typeParagraph();
    builder.typeText(QStringLiteral("Date of Birth") + tabs(2) + colon + dayFirst(s.dob));
    builder.typeParagraph();
    builder.typeText(QStringLiteral("Gender") + tabs(3) + colon + s.gender);
    // The category follows the gender on the same line, and only when the master held the code.
    // Without it no paragraph break follows the gender, and the declaration's own two breaks are
    // the only gap.
    if (s.categoryDescription) {
        builder.setBold(false);
        builder.typeText(tabs(3) + QStringLiteral("Category") + tabs(2) + colon + *s.categoryDescription);
        builder.typeParagraph(2);
    }
    typeDeclaration(builder,
                    QStringLiteral("I hereby surrender the seat which i am eligible to take. "
                                   "I have no objections with respect to ROVMA seat allotment."),
                    today);

    // This footer gives only the moment of cancellation, not who did it.
    typeFooterLine(builder, QStringLiteral("Surrendared on: ") + documentDateTime(s.cancelledAt));
}

namespace cancellation {

// The record is read in the terminal's counselling type and programme group, and today's date is
// taken when the form is laid out.
void Gen_Report_Data_Cancel(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                            const QString& lprev, QPrinter* printer)
{
    const TerminalContext& t = context.terminal;
    buildAndSave(
        context, parent, appNo, testId, lprev, printer, QStringLiteral("CAN-"),
        [&] { return CancellationSheetStore(context.db).cancellation(t.counType, t.subCode, appNo, testId); },
        [](DocumentBuilder& builder, const CancellationSheet& sheet) {
            layCancellationSheet(builder, sheet, QDate::currentDate());
        });
}

// t is captured by reference for the institution header. It refers to context.terminal, which
// outlives the synchronous build.
void Gen_Report_Data_Surrendar(const FormContext& context, QWidget* parent, const QString& appNo,
                               const QString& testId, const QString& lprev, QPrinter* printer)
{
    const TerminalContext& t = context.terminal;
    buildAndSave(
        context, parent, appNo, testId, lprev, printer, QStringLiteral("SUR-"),
        [&] { return CancellationSheetStore(context.db).surrender(t.counType, t.subCode, appNo, testId); },
        [&t](DocumentBuilder& builder, const SurrenderSheet& sheet) {
            laySurrenderSheet(builder, sheet, t, QDate::currentDate());
        });
}

} // namespace cancellation

} // namespace counsel
