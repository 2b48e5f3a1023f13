/*
 * Builds the verification acknowledgement sheet for an application and sends each one out.
 * Gen_Report_Data loads the sheets through VerificationSheetStore inside outputEachDocument, and
 * builds each one with makeVerificationSheet, which lays it out with layVerificationSheet. That
 * layout goes in a fixed order: header block, candidate lines, photo, documents table, payment
 * instruments, optional category, the two flags, and then the footer. Each built sheet is handed
 * to outputDocument under the kOutput rules. The footer is typed into its own story, and the
 * builder is returned to the body afterwards.
 */
#include "common/verificationsheet.h"

#include <QPointer>
#include <QPrinter>
#include <QRegularExpression>
#include <QWidget>

#include "common/documentbuilder.h"
#include "common/documentformat.h"
#include "common/documentoutput.h"
#include "common/messages.h"
#include "common/verificationsheetstore.h"

#include <algorithm>
#include <exception>

namespace counsel {

namespace {

constexpr auto kTitle = "VERIFICATION ACKNOWLEDGEMENT";
constexpr auto kNotFound = "No Verified details found";
// Point size of the body text; the body returns to it after the spacer paragraph.
constexpr double kBodySize = 11;
// A 3-point empty paragraph leaves only a narrow gap above "Document details:".
constexpr double kSpacerSize = 3;
// Where the top of the candidate photo goes, in inches, as given to addCandidatePhoto.
constexpr double kPhotoTopInches = 1.9;
const PageMargins kMargins{0.8, 0.8, 0.5, 0.5};
// Two copies of page 1 when printed; saved only then, with both document passwords.
const DocumentOutputRules kOutput{2, QStringLiteral("VER-"), Protection::OpenAndWrite, false,
                                  QStringLiteral("Verification Sheet")};

// The designed widths (1.0, 7.0, 0.8 and 4.0 in) add up to almost twice the 6.67 in between
// the margins, and a table that wide would be cut off at the page edge; these keep the
// columns' order of size, leave "Sl. No." and "Received?" on one line and fit the page.
const QList<TableColumn> kDocumentColumns = {
    {0.6, Align::Centre}, {3.3, Align::Justify}, {0.85, Align::Centre}, {1.9, Align::Left}};

// Only the exact text "Yes" prints Yes; "yes", "Y", an empty value or anything else prints No.
QString yesNo(const QString& value)
{
    return value == QLatin1String("Yes") ? QStringLiteral("Yes") : QStringLiteral("No");
}

// With paragraphs = 2 the line is followed by one empty line.
void typeLine(DocumentBuilder& builder, const QString& text, int paragraphs = 1)
{
    builder.typeText(text);
    builder.typeParagraph(paragraphs);
}

void layDocuments(DocumentBuilder& builder, const QList<SheetDocument>& documents)
{
    TableLayout layout;
    // Without documents the table keeps one empty row under its heading.
    layout.rows = 1 + std::max<int>(1, int(documents.size()));
    layout.columns = kDocumentColumns;
    layout.cellAlignment = CellAlign::Centre;
    layout.headingRow = true;
    builder.beginTable(layout);
    // Bold is on for all four heading cells, because it carries from cell to cell until it is
    // changed.
    builder.setBold(true);
    builder.typeText(QStringLiteral("Sl. No."));
    builder.nextCell();
    builder.typeText(QStringLiteral("Documents"));
    builder.nextCell();
    builder.typeText(QStringLiteral("Received?"));
    builder.nextCell();
    builder.typeText(QStringLiteral("Remarks"));
    int counter = 0;
    for (const SheetDocument& document : documents) {
        builder.nextCell();
        // Bold is set again at the start of every row, because the previous row's status and
        // remarks leave it on.
        builder.setBold(true);
        builder.typeText(QString::number(++counter));
        builder.nextCell();
        builder.setBold(false);
        builder.typeText(document.description);
        builder.nextCell();
        // The remarks keep the bold of the status before them, as the sheet always printed them.
        builder.setBold(true);
        // Only a status of exactly "Y" prints Yes; any other code, including an empty one, prints
        // No.
        builder.typeText(document.status == QLatin1String("Y") ? QStringLiteral("Yes") : QStringLiteral("No"));
        builder.nextCell();
        builder.typeText(document.remarks);
    }
    builder.endTable();
    // Text after the table is justified again, because the table's cells were centred.
    builder.setAlignment(Align::Justify);
}

void layInstruments(DocumentBuilder& builder, const QList<SheetInstrument>& instruments)
{
    // With no instruments, neither the heading nor any line is typed.
    if (instruments.isEmpty())
        return;
    builder.setBold(true);
    builder.setUnderline(true);
    builder.setAlignment(Align::Centre);
    typeLine(builder, QStringLiteral("DD / Cheque / UPI Details"));
    builder.setBold(false);
    builder.setUnderline(false);
    builder.setAlignment(Align::Left);
    for (const SheetInstrument& i : instruments) {
        const QString date = dayFirst(i.date);
        const QString amount = plainAmount(i.amount);
        // "D" gives a DD line and "Q" a cheque line. Any other code, including an empty one, gives
        // two UPI lines, and the bank field is printed as the transaction details.
        if (i.type == QLatin1String("D")) {
            typeLine(builder, QStringLiteral("DD No. : ") + i.number + QStringLiteral("\tDD Date : ") + date
                                  + QStringLiteral("\tBank Details : ") + i.bank + QStringLiteral("\tAmount : ") + amount);
        } else if (i.type == QLatin1String("Q")) {
            typeLine(builder, QStringLiteral("Chq. No. : ") + i.number + QStringLiteral("\tChq. Date : ") + date
                                  + QStringLiteral("\tBank Details : ") + i.bank + QStringLiteral("\tAmount : ") + amount);
        } else {
            typeLine(builder, QStringLiteral("UPI No. : ") + i.number + QStringLiteral(", UPI Date : ") + date);
            typeLine(builder, QStringLiteral("Tran Details : ") + i.bank + QStringLiteral(", Amount : ") + amount);
        }
    }
}

void layFooter(DocumentBuilder& builder, const VerificationSheet& sheet, const QDateTime& printedAt)
{
    // Everything up to the matching moveTo(Story::Body) goes into the footer. That moveTo keeps
    // anything typed after layFooter in the body.
    builder.moveTo(Story::Footer);
    builder.setAlignment(Align::Centre);
    builder.typeParagraph(2);
    typeLine(builder, QStringLiteral("Candidate's Signature\t\t\t\t\tVerifier's Signature"), 2);
    builder.setAlignment(Align::Justify);
    typeLine(builder, QStringLiteral("Date: ") + documentDateTime(printedAt), 2);
    typeLine(builder, QStringLiteral("Note: Candidates and parents are advised to verify the above entries. If there is "
                                     "any discrepancy, the same should be brought to the notice of the Verification "
                                     "officer / Nodal officer. No changes will be entertained at later stage."));
    // The stamp line gets its label, a date built from the university code and the verify date,
    // then the verifier, the place and the term.
    builder.typeStampLine({QStringLiteral("Verification Details - Date : "), stampDate(builder.setup().univCode, sheet.verifyDate),
                           sheet.verifyUser, sheet.regPlace, sheet.verifyTerm});
    builder.moveTo(Story::Body);
}

void focusBox(QWidget* form, const char* name)
{
    // A null form, such as one a QPointer cleared when the widget was destroyed, gets no focus
    // change.
    if (!form)
        return;
    // The box is found by its object name; when no child has that name, nothing gets focus.
    if (auto* box = form->findChild<QWidget*>(QLatin1String(name)))
        box->setFocus();
}

} // namespace

void layVerificationSheet(DocumentBuilder& builder, const VerificationSheet& sheet, const QDateTime& printedAt)
{
    builder.addHeaderBlock({CellAlign::Centre, 0.7, 2.3, true, QString()});
    builder.beginBody(QLatin1String(kTitle), kBodySize);
    typeLine(builder, QStringLiteral("Queue No. : ") + sheet.queueNo + QStringLiteral(", Place : ") + sheet.regPlace);

    builder.setUnderline(false);
    builder.setAlignment(Align::Justify);
    // Rank is padded to 4, the application number to 5 and the test id to 8, using padded().
    typeLine(builder, QStringLiteral("Program\t: ") + sheet.programme + QStringLiteral("\t\t\t\tRank\t: ")
                          + padded(sheet.rank, 4));
    typeLine(builder, QStringLiteral("App. No.\t: ") + padded(sheet.appNo, 5) + QStringLiteral("\t\t\t\tKESTO Id.\t: ")
                          + padded(sheet.testId, 8));
    // The photo is added after the programme and number lines, so that the name lines follow it.
    builder.addCandidatePhoto(sheet.photoPath, kPhotoTopInches);
    typeLine(builder, QStringLiteral("Name\t\t: ") + sheet.name + QLatin1Char(' ') + sheet.motherName + QLatin1Char(' ')
                          + sheet.fatherName);
    typeLine(builder, QStringLiteral("Date of Birth\t: ") + dayFirst(sheet.dob));
    typeLine(builder, QStringLiteral("Fat. Mobile\t: ") + sheet.fatherMobile + QStringLiteral(", Fat. Email: ")
                          + sheet.fatherEmail);
    typeLine(builder, QStringLiteral("Stud. Mobile\t: ") + sheet.studentMobile + QStringLiteral(", Stud. Email: ")
                          + sheet.studentEmail);
    builder.setSize(kSpacerSize);
    builder.typeParagraph();
    builder.setSize(kBodySize);
    // The table takes the place of the paragraph that would follow, as a table added on an
    // empty line does; a paragraph typed first would stand empty above the table.
    builder.typeText(QStringLiteral("Document details:"));

    layDocuments(builder, sheet.documents);
    layInstruments(builder, sheet.instruments);
    // Category is optional. Bold is cleared first, because the table's last cells leave it on when
    // no instruments follow.
    if (sheet.category) {
        builder.typeParagraph();
        builder.setBold(false);
        typeLine(builder, QStringLiteral("Category\t: ") + *sheet.category);
    }
    // Each flag line is followed by an empty line.
    typeLine(builder, QStringLiteral("Scholarship ?\t: ") + yesNo(sheet.scholarship), 2);
    typeLine(builder, QStringLiteral("Staff Category ?\t: ") + yesNo(sheet.staffCategory), 2);

    layFooter(builder, sheet, printedAt);
}

// The caller owns the returned builder; the parent widget goes to the builder's constructor.
std::unique_ptr<DocumentBuilder> makeVerificationSheet(const DocumentSetup& setup, const VerificationSheet& sheet,
                                                       const QDateTime& printedAt, QWidget* parent)
{
    auto builder = std::make_unique<DocumentBuilder>(kMargins, setup, parent);
    layVerificationSheet(*builder, sheet, printedAt);
    return builder;
}

namespace verification {

// Same as the six-argument overload, with a null printer.
void Gen_Report_Data(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                     const QString& lprev)
{
    Gen_Report_Data(context, parent, appNo, testId, lprev, nullptr);
}

void Gen_Report_Data(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                     const QString& lprev, QPrinter* printer)
{
    const TerminalContext& terminal = context.terminal;
    // Output may show windows in which the form closes; the QPointer then turns null, so focusBox
    // skips it.
    const QPointer<QWidget> form(parent);
    // Focus returns to the form's box only when outputEachDocument returns true.
    const bool done = outputEachDocument<VerificationSheet>(
        parent, [&] { return VerificationSheetStore(context.db).loadSheets(appNo, testId, terminal.counType, terminal.subCode); },
        {QLatin1String(kNotFound), QString(), true},
        [&](const VerificationSheet& sheet, QWidget* parentForm) {
            std::unique_ptr<DocumentBuilder> builder;
            {
                // The busy pointer lives only in this inner scope while the sheet is built, and it
                // is gone before outputDocument runs.
                DocumentBuilder::BusyPointer busy;
                // Every sheet is stamped with the current time at its own build, so two sheets may
                // differ.
                builder = makeVerificationSheet(documentSetup(terminal, context.settings), sheet,
                                                QDateTime::currentDateTime(), parentForm);
            }
            // Each output shows its own failure; the sheets after it are not built.
            return outputDocument(*builder, documentMode(lprev), kOutput, appNo, testId, parentForm, printer);
        });
    if (done)
        focusBox(form, "text(2)");
}

} // namespace verification

} // namespace counsel
