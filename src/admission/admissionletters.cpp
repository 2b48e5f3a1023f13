/*
 * Lays out three kinds of counselling letters by driving a DocumentBuilder through its font, size,
 * spacing, alignment and text calls, in the order the page reads. The admission letter prints two
 * framed copies on separate pages. The undertaking on pending documents and the concession or
 * waiver undertaking are each one page, built through buildOnOnePage. Formatting carries over from
 * one builder call to the next, so each step sets what it needs before typing, and the small
 * helpers (run, line, boldRun, plainRun, typeHeading) change only what they name. The remaining
 * helpers derive the text and tables that the lay functions type: academic years, leading numbers,
 * document rows and fitted column widths.
 */
#include "admissionletters.h"

#include "common/codes.h"
#include "common/documentbuilder.h"
#include "common/documentformat.h"
#include "common/feerule.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace counsel {

namespace {

// isMale compares this exactly and case-sensitively, so any other gender text, including an empty
// one, gets "Ms." and "D/o".
constexpr auto kMale = "Male";
constexpr auto kScholarshipCategory = "SC";

// The copy label's box, as placed on each copy's page.
constexpr double kLabelLeftInches = 0.8;
constexpr double kLabelTopInches = 0.5;
// The width and height are in points, while the offsets above are in inches; addTextBox takes all
// four in that order.
constexpr double kLabelWidthPoints = 126.5;
constexpr double kLabelHeightPoints = 24.3;

// A letter set tighter keeps every line single-spaced.
double spacing(bool compact, double lines)
{
    // spacing(true, 1.5) gives 1.0 and spacing(false, 1.5) gives 1.5, so compact overrides
    // whatever multiple the caller asked for.
    return compact ? 1.0 : lines;
}

bool isMale(const QString& gender)
{
    return gender == QLatin1String(kMale);
}

QString title(const QString& gender)
{
    return isMale(gender) ? QStringLiteral("Mr.") : QStringLiteral("Ms.");
}

QString relation(const QString& gender)
{
    return isMale(gender) ? QStringLiteral("S/o") : QStringLiteral("D/o");
}

// The number at the start of a text, as a fee or an amount is read; an empty text is 0.
double leadingNumber(const QString& text)
{
    // Only a number at the very start is read, after optional spaces and sign. "1500.50/-" gives
    // 1500.5, "1,500" gives 1 because the comma ends the match, ".5" gives 0.5, and "Rs. 100"
    // gives 0 because nothing matches at the start.
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?(\\d+(\\.\\d*)?|\\.\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    return match.hasMatch() ? match.captured(0).trimmed().toDouble() : 0.0;
}

QString plainNumber(double value)
{
    // Always two decimals before plainAmount sees it: 30000 becomes "30000.00".
    return plainAmount(QString::number(value, 'f', 2));
}

QDateTime storedMoment(const QString& stored)
{
    // The space-separated stored form is tried first, then ISO form; if neither parses, the
    // returned QDateTime is invalid.
    QDateTime moment = QDateTime::fromString(stored, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!moment.isValid())
        moment = QDateTime::fromString(stored, Qt::ISODate);
    return moment;
}

// An empty text types nothing, so that it leaves no mark in an empty paragraph.
void run(DocumentBuilder& builder, const QString& text)
{
    if (!text.isEmpty())
        builder.typeText(text);
}

void line(DocumentBuilder& builder, const QString& text, int breaks = 1)
{
    run(builder, text);
    // The paragraph ends even when the text is empty, so line(b, QString()) gives a blank line.
    builder.typeParagraph(breaks);
}

// A run typed bold, the bold switched off right after it.
void boldRun(DocumentBuilder& builder, const QString& text)
{
    builder.setBold(true);
    run(builder, text);
    // Underline is also cleared after the run, so an underline switched on before a bold run ends
    // with it.
    builder.setUnderline(false);
    builder.setBold(false);
}

void plainRun(DocumentBuilder& builder, const QString& text)
{
    // Only bold is reset; underline, size and alignment stay as the caller left them.
    builder.setBold(false);
    run(builder, text);
}

// The heading under the logo, bold and centred: "KESTO ADMISSIONS - " and the year, then the
// letter's `heading` on a line of its own when it has one.
void typeHeading(DocumentBuilder& b, double size, const QString& year, const QString& heading = QString())
{
    // The builder is left bold, centred and at `size` after this, so callers reset bold and size
    // themselves.
    b.setSize(size);
    b.setBold(true);
    b.setAlignment(Align::Centre);
    line(b, QStringLiteral("KESTO ADMISSIONS - ") + year);
    if (!heading.isEmpty())
        line(b, heading);
}

// The top of the undertakings: Calibri 12, spaced unless compact, and the logo centred when
// there is one. Whether there is.
bool typeUndertakingLogo(DocumentBuilder& b, bool compact)
{
    // Spacing, font and size are set before the logo check, so they apply even when there is no
    // logo and the caller skips the heading.
    b.setLineSpacing(spacing(compact, 1.5));
    b.setFont(QStringLiteral("Calibri"));
    b.setSize(12);
    if (!b.hasLogo())
        return false;
    b.setAlignment(Align::Centre);
    b.addLogo(0.7, 2.3);
    return true;
}

// The address of the undertakings, then the salutation, justified and spaced by `lineSpacing`.
void typeToRegistrar(DocumentBuilder& b, const QString& postalLine, double lineSpacing)
{
    line(b, QStringLiteral("To,"));
    line(b, QStringLiteral("The Registrar"));
    line(b, QStringLiteral("Orlev (Deemed to be University)"));
    line(b, postalLine);
    // The new spacing and justification take effect from the blank line on, so the four address
    // lines keep the caller's spacing and alignment.
    b.setLineSpacing(lineSpacing);
    b.setAlignment(Align::Justify);
    line(b, QString());
    line(b, QStringLiteral("Dear Sir,"));
}

QString programmeWording(const QString& subCode, const QString& branchName, bool found)
{
    // An empty wording types nothing in boldRun, so the sentence runs from "admission to the"
    // straight to " for the academic year". This happens when the branch was not found or the
    // subCode is neither BTECH nor MCA.
    if (!found)
        return {};
    if (subCode == QLatin1String("BTECH"))
        return QStringLiteral(" 4 Year B.Tech Program in ") + branchName;
    if (subCode == QLatin1String("MCA"))
        return QStringLiteral(" 2 Year ") + branchName;
    return {};
}

// The wording of one copy, typed into the frame's body cell.
void typeAdmissionBody(DocumentBuilder& b, const AdmissionLetter& l)
{
    const LetterRecord& r = l.record;
    b.setUnderline(false);
    b.setAlignment(Align::Justify);
    b.setLineSpacing(1.0);
    b.setBold(false);
    // The body resets underline, alignment, spacing, bold and size itself, whatever the heading
    // row left behind.
    b.setSize(9);

    plainRun(b, title(r.gender) + QLatin1Char(' '));
    boldRun(b, r.name + QLatin1Char(' ') + relation(r.gender) + QLatin1Char(' ') + r.fatherName);
    plainRun(b, QStringLiteral(", KESTO Application No. "));
    boldRun(b, r.testId);
    plainRun(b, QStringLiteral(", KESTO Rank No. "));
    boldRun(b, padded(r.rank, 5));
    plainRun(b, QStringLiteral(" has been provisionally selected for admission to the"));
    boldRun(b, programmeWording(l.subCode, l.branchName, l.branchFound));
    plainRun(b, QStringLiteral(" for the academic year ") + academicYear(l.year) + QStringLiteral(" under "));
    // Only the tuition fee waiver counselling type gets the fixed freeship wording; every other
    // type uses the record's own category description.
    const QString category = l.counType == codes::kCounselTuitionFeeWaiver
                                 ? QStringLiteral("OrlevDU Freeship - Tuition Fee Waiver category at ") + r.collegeName
                                 : r.categoryDescription + QStringLiteral(" category at ") + r.collegeName;
    boldRun(b, category);
    plainRun(b, QStringLiteral(" a constituent college of Orlev (Deemed to be University), Dastrel, pursuant to the "
                               "In-person Counselling held on "));
    boldRun(b, dayFirst(r.allotDate) + QLatin1Char('.'));
    b.typeParagraph(2);

    plainRun(b, QStringLiteral("The candidate is required to submit all prescribed original documents for verification "
                               "and complete all admission formalities, including payment of the applicable first-year "
                               "fees, within the stipulated time."));
    // With an advance the letter names the fee the counter charged, not the money received;
    // otherwise the instruments of its receipt, which then add up to at most that fee.
    const ReceiptMoney money{leadingNumber(r.receiptAmount), leadingNumber(r.refundAmount)};
    // Both amounts pass through leadingNumber, so an empty or non-numeric receipt or refund counts
    // as 0.
    const QString fee = money.advance() > 0 ? QStringLiteral(" sum of Rs. ") + plainNumber(money.fee())
                                            : l.instrumentSummary;
    boldRun(b, fee);
    plainRun(b, QStringLiteral(" has/have been received towards the first-year tuition and examination fee, subject to "
                               "realization and verification."));
    b.typeParagraph(2);

    // Each clause is paired with the paragraph breaks that follow it. Two separate the clauses,
    // one keeps the numbered items 1 to 3 together, and three leave room before the signature
    // lines.
    const struct {
        const char* text;
        int breaks;
    } conditions[] = {
        {" The candidate is mandatorily required to read and comply with all instructions, eligibility conditions, and "
         "requirements specified in the admission notification published on the official website. The issuance of "
         "this letter is strictly subject to the provisions contained therein.",
         2},
        {" This admission is purely provisional and conditional, and is subject to verification of original documents, "
         "fulfilment of eligibility criteria, category validity, qualification requirements, and compliance with all "
         "applicable rules, regulations, statutes, ordinances, and admission policies of the Institution and Orlev "
         "Deemed University, as amended from time to time.",
         2},
        {" The Institution reserves the absolute and unconditional right, at its sole discretion, to cancel, withdraw, "
         "revoke, or deny admission at any stage of the admission process or thereafter, without prior notice, if:",
         2},
        {" 1.  Any information furnished by the candidate is found to be false, incorrect, incomplete, misleading, or "
         "suppressed; or",
         1},
        {" 2.  Any document submitted is found to be manipulated, fabricated, forged, or otherwise not genuine; or", 1},
        {" 3.  The candidate is found ineligible under the applicable eligibility criteria, category, or admission "
         "regulations; or",
         1},
        {" 4.  The candidate fails to comply with any admission requirement, rule, regulation, or condition prescribed "
         "by the Institution.",
         2},
        {" The candidate expressly understands and agrees that participation in counselling, payment of fees, and "
         "issuance of this Provisional Admission Letter do not confer any automatic, vested, or guaranteed right to "
         "admission or continuation in the program. Admission shall be confirmed only upon satisfactory completion of "
         "document verification and formal approval by the Institution.",
         2},
        {" If, at any stage, the candidate is found ineligible, the provisional admission shall stand automatically "
         "cancelled and shall be treated as null and void ab initio. In such cases, the candidate shall have no claim "
         "whatsoever against the Institution, including but not limited to claims relating to admission, continuation, "
         "damages, compensation, or equity, except refund of fees strictly in accordance with the applicable refund "
         "policy of the Institution.",
         2},
        {" The decision of the Institution in all matters relating to admission, eligibility, document verification, "
         "and compliance shall be final and binding on the candidate.",
         3},
        {" For Admission Committee", 3},
        {" Signature: __________________________________", 3},
    };
    for (const auto& c : conditions) {
        // Every clause starts with a space and is typed not bold, whatever the earlier bold runs
        // left.
        plainRun(b, QLatin1String(c.text));
        b.typeParagraph(c.breaks);
    }
    b.setAlignment(Align::Centre);
    b.setBold(true);
    b.typeText(QStringLiteral(" CANDIDATE DECLARATION"));
    b.typeParagraph();
    b.setBold(false);
    // The second break comes after bold is switched off, so the blank line under the heading is
    // not bold.
    b.typeParagraph();
    b.setAlignment(Align::Justify);
    plainRun(b, QStringLiteral(" I, ") + title(r.gender) + QLatin1Char(' ') + r.name
                    + QStringLiteral(", hereby declare that I have read, understood, and agreed to all the terms and "
                                     "conditions stated in this Provisional Admission Letter and the admission "
                                     "notification published on the official website of the Institution. I affirm "
                                     "that all information and documents submitted by me are true, complete, and "
                                     "genuine. I understand that my admission is purely provisional and may be "
                                     "cancelled at any stage if I am found ineligible or if any information or document "
                                     "submitted by me is found to be false or invalid."));
    b.typeParagraph(2);
    plainRun(b, QStringLiteral(" I agree to abide by all rules, regulations, and decisions of the Institution and Orlev "
                               "Deemed to be University."));
    b.typeParagraph(4);
    plainRun(b, QStringLiteral(" Candidate Signature: _____________________\t\t\tParent Signature________________________"));
    b.typeParagraph(2);
    // This letter dates the declaration with l.today, unlike the undertaking, which uses the
    // allotment date.
    plainRun(b, QStringLiteral(" Date: ") + l.today.toString(QStringLiteral("dd/MM/yyyy")));
    b.typeParagraph(2);
    plainRun(b, QStringLiteral(" Place: ") + r.place);
    b.typeParagraph();
}

} // namespace

QString academicYear(const QString& year)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+"));
    // Only the last two characters are read, and only when they start with a digit. "ab12" gives
    // 13 and "ab12-13"; "x09" gives "x09-10"; "x99" gives "x99-100"; "x" or "a1" reads as 0,
    // giving "x-1".
    const QRegularExpressionMatch match = digits.match(year.right(2));
    const int next = (match.hasMatch() ? match.captured(0).toInt() : 0) + 1;
    return year + QLatin1Char('-') + QString::number(next);
}

PageMargins admissionLetterMargins()
{
    // These are inches, the same units layUndertakingLetter subtracts from the page width.
    return {0.5, 0.5, 0.4, 0.4};
}

void layAdmissionLetter(DocumentBuilder& b, const AdmissionLetter& l)
{
    // An already issued record marks both copies' labels as duplicates.
    const QString suffix = l.record.issued ? QStringLiteral(" [Duplicate]") : QString();
    const QString labels[] = {QStringLiteral("Candidate Copy"), QStringLiteral("University Copy")};
    // Each copy gets its own one-column, two-row framed table. The label, logo and heading go in
    // the first row and the wording in the second.
    for (int copy = 0; copy < 2; ++copy) {
        b.setFont(QStringLiteral("Arial"));
        b.setLineSpacing(1.0);
        TableLayout frame;
        frame.rows = 2;
        frame.columns = {TableColumn{0, Align::Centre}};
        frame.borders = {true, true, true, true, false, false};
        frame.cellAlignment = CellAlign::Centre;
        b.beginTable(frame);
        // The label stands at the top of the copy's page, over the frame's first row.
        b.setSize(12);
        b.setBold(true);
        // The label is a text box placed by page position rather than typed into the cell, which
        // is why the first row must be tall enough to clear it.
        b.addTextBox(labels[copy] + suffix, kLabelLeftInches, kLabelTopInches, kLabelWidthPoints, kLabelHeightPoints,
                     true);
        b.setAlignment(Align::Centre);
        b.setFont(QStringLiteral("Arial"));
        b.setBold(false);
        // addLogo reports whether a logo was placed, and the heading is typed only with a logo.
        if (b.addLogo(0.5, 1.8)) {
            b.typeParagraph(2);
            typeHeading(b, 12, l.year, QStringLiteral("PROVISIONAL ADMISSION LETTER"));
            // Size 9 is left set when moving to the body cell.
            b.setSize(9);
        } else {
            // Without the heading the first row still keeps the label's height, so that the
            // wording starts below the label and never under it.
            b.setSize(12);
            b.typeParagraph(2);
            b.setSize(9);
        }
        // The second row, entered here, takes the whole wording.
        b.nextCell();
        typeAdmissionBody(b, l);
        b.endTable();
        // The page break comes only after the first copy, so no empty page follows the second.
        if (copy == 0)
            b.pageBreak();
    }
}

PageMargins undertakingLetterMargins()
{
    return {0.6, 0.6, 0.5, 0.8};
}

QList<QStringList> documentTableRows(const std::vector<LetterDocument>& documents)
{
    const int n = int(documents.size());
    // half is n/2 rounded up. The first half fills the left three columns and the rest the right
    // three. For n = 5, items 1 to 3 are rows 1 to 3 on the left, items 4 and 5 are rows 1 and 2
    // on the right, and row 3's right cells stay empty. With n = 0 only the heading row is
    // returned.
    const int half = (n + 1) / 2;
    QList<QStringList> rows;
    rows.append({QStringLiteral("Sl. No."), QStringLiteral("Document"), QStringLiteral("Submitted?"),
                 QStringLiteral("Sl. No."), QStringLiteral("Document"), QStringLiteral("Submitted?")});
    for (int r = 0; r < half; ++r)
        rows.append(QStringList(6, QString()));
    for (int i = 0; i < n; ++i) {
        const LetterDocument& d = documents[size_t(i)];
        const int row = 1 + (i < half ? i : i - half);
        const int column = i < half ? 0 : 3;
        rows[row][column] = QString::number(i + 1);
        rows[row][column + 1] = d.description;
        // Only the exact status "Y" reads Yes; anything else, including empty, reads No.
        rows[row][column + 2] = d.status == QLatin1String("Y") ? QStringLiteral("Yes") : QStringLiteral("No");
    }
    return rows;
}

namespace {

// At their designed widths both tables ran past the paper's right edge: the text columns (the
// documents' descriptions, the bank) give up what the table has too much, and the narrow
// columns keep their headings on one line.
QList<TableColumn> fitted(QList<TableColumn> columns, const QList<int>& shrinking, double textWidth)
{
    // Widths are added up and any excess over textWidth is split equally among the shrinking
    // columns. For example, the documents table's 8.8 inches against a 7 inch text width takes 0.9
    // from each description column, leaving 2.1. A table that already fits is returned unchanged
    // and is never widened.
    double sum = 0;
    for (const TableColumn& c : columns)
        sum += c.widthInches;
    // With no shrinking columns the widths stay as given, even when too wide.
    if (sum > textWidth && !shrinking.isEmpty()) {
        const double less = (sum - textWidth) / double(shrinking.size());
        for (int column : shrinking)
            columns[column].widthInches -= less;
    }
    return columns;
}

} // namespace

void layUndertakingLetter(DocumentBuilder& b, const UndertakingLetter& l)
{
    const LetterRecord& r = l.record;
    const PageMargins margins = undertakingLetterMargins();
    // The usable width is 8.27 inches less the left and right margins; both tables below are
    // fitted to it.
    const double textWidth = 8.27 - margins.left - margins.right;
    if (typeUndertakingLogo(b, l.compact)) {
        b.setSize(10);
        // The gap under the logo is typed at size 10: one paragraph when compact, two otherwise.
        b.typeParagraph(l.compact ? 1 : 2);
        typeHeading(b, 14, l.year);
        b.setBold(false);
    }
    b.setFont(QStringLiteral("Calibri"));
    b.setSize(12);
    b.setAlignment(Align::Left);
    b.setLineSpacing(1.0);
    typeToRegistrar(b, l.postalLine, spacing(l.compact, 1.2));
    // For any subCode other than BTECH or MCA, programme stays empty and the sentence reads on
    // without it.
    QString programme;
    if (l.subCode == QLatin1String("BTECH"))
        programme = QStringLiteral("4 Year B.Tech. (") + l.branchName + QLatin1Char(')');
    else if (l.subCode == QLatin1String("MCA"))
        programme = QStringLiteral("2 Year ") + l.branchName;
    line(b, QStringLiteral("I, ") + title(r.gender) + QLatin1Char(' ') + r.name + QLatin1Char(' ') + relation(r.gender)
                + QLatin1Char(' ') + r.fatherName + QStringLiteral(" KESTO ") + l.year + QStringLiteral(" Application No. : ")
                + r.testId + QStringLiteral(", Rank No. : ") + r.rank
                + QStringLiteral(" have been granted provisional admission to the ") + programme
                + QStringLiteral(" program for the academic year ") + academicYear(l.year) + QStringLiteral(" at ")
                + r.collegeName
                + QStringLiteral(", a constituent college of Orlev (Deemed to be University), Dastrel in the In-person "
                                 "Counselling held on ")
                + dayFirst(r.allotDate) + QLatin1Char('.'));
    line(b, QString());
    line(b, QStringLiteral("a) I have submitted all the available documents required for admission."));
    b.typeText(QStringLiteral("b) The following document(s) is / are pending for submission and I undertake to submit "
                              "the same on or before ")
               + l.dueDate + QLatin1Char('.'));
    // The documents table, single-spaced below b).
    b.setLineSpacing(1.0);
    b.typeParagraph();
    TableLayout documents;
    // (documents + 1) / 2 + 1 matches the row count documentTableRows returns: one heading row
    // plus half the documents rounded up.
    documents.rows = int(l.documents.size() + 1) / 2 + 1;
    documents.columns = fitted({{0.55, Align::Centre}, {3.0, Align::Left}, {0.85, Align::Centre},
                                {0.55, Align::Centre}, {3.0, Align::Left}, {0.85, Align::Centre}},
                               {1, 4}, textWidth);
    documents.headingRow = true;
    documents.cellAlignment = CellAlign::Centre;
    // The tables are typed at size 10, and size 12 is restored right after.
    b.setSize(10);
    b.addTable(documents, documentTableRows(l.documents));
    b.setSize(12);
    b.setLineSpacing(spacing(l.compact, 1.2));
    b.setAlignment(Align::Justify);
    line(b, QStringLiteral("c) I am fully aware that if I fail to submit the documents mentioned above by ") + l.dueDate
                + QStringLiteral(", my provisional admission will automatically stand cancelled and I will lose my "
                                 "admission."));
    line(b, QStringLiteral("d) I am fully aware that if I fail to meet the eligibility criteria for Admission to the "
                           "Program, my provisional admission will automatically stand cancelled and I will lose my "
                           "admission."));
    // Without instruments both the heading line and the table are left out.
    if (!l.instruments.empty()) {
        b.setSize(10);
        b.setBold(true);
        b.setUnderline(true);
        b.setAlignment(Align::Centre);
        line(b, QStringLiteral("DD / Cheque / UPI Details"));
        b.setBold(false);
        b.setUnderline(false);
        b.setAlignment(Align::Left);
        TableLayout instruments;
        // One row per instrument plus the heading row, which, unlike the documents table, is not
        // marked as a headingRow.
        instruments.rows = int(l.instruments.size()) + 1;
        instruments.columns = fitted({{0.5, Align::Centre}, {1.0, Align::Centre}, {1.0, Align::Centre},
                                      {4.0, Align::Centre}, {1.0, Align::Centre}},
                                     {3}, textWidth);
        instruments.cellAlignment = CellAlign::Centre;
        // The instrument fields are typed as stored, in the same order as these five headings.
        QList<QStringList> rows{{QStringLiteral("Type"), QStringLiteral("Instr. No."), QStringLiteral("Instr. Date"),
                                 QStringLiteral("Bank Name"), QStringLiteral("Amount")}};
        for (const LetterInstrument& i : l.instruments)
            rows.append({i.type, i.number, i.date, i.bank, i.amount});
        b.addTable(instruments, rows);
    }
    b.setSize(12);
    // The gap before the signatures shrinks from three paragraphs to one when compact.
    b.typeParagraph(l.compact ? 1 : 3);
    line(b, QStringLiteral("(Signature of the Student)\t\t\t\t\t\t(Signature of the Parent)"));
    line(b, QStringLiteral("Place : ") + l.place);
    // The date is the allotment date, typed without a paragraph end so that the body ends on this
    // line.
    b.typeText(QStringLiteral("Date : ") + dayFirst(r.allotDate));

    // The footer is written in its own story, and the builder must be moved back to Body
    // afterwards so that any later typing lands in the letter.
    b.moveTo(Story::Footer);
    b.setAlignment(Align::Centre);
    b.setFont(QStringLiteral("Calibri"));
    b.setSize(10);
    // For univCode "049" the footer is plain text of user, place and verifyTerm, with no date.
    // Every other code goes through typeStampLine with the verification date first.
    if (l.univCode == QLatin1String("049"))
        b.typeText(QStringLiteral("Verification Details - User : ") + r.verifyUser + QStringLiteral(", Place : ")
                   + r.place + QStringLiteral(", Comp. : ") + r.verifyTerm);
    else
        b.typeStampLine({QStringLiteral("Verification Details - Date : "),
                         r.verifyDate.isEmpty() ? QString() : documentDateTime(storedMoment(r.verifyDate)),
                         r.verifyUser, r.place, r.verifyTerm});
    b.moveTo(Story::Body);
}

PageMargins concessionLetterMargins()
{
    return {1.0, 1.0, 0.5, 0.5};
}

std::optional<QString> concessionAmount(const GeneralFee& fee, const LetterRecord& record)
{
    // There is no amount when the fee row is missing or null, or when the receipt amount is null.
    if (!fee.found || fee.null || record.receiptAmountNull)
        return std::nullopt;
    // A fee of "50000" and a receipt of "20000" give 30000, formatted as "30000.00". A receipt
    // above the fee gives a negative value, which yields no amount. Equal values give 0.
    const double amount = leadingNumber(fee.fee) - leadingNumber(record.receiptAmount);
    if (amount < 0)
        return std::nullopt;
    return plainNumber(amount);
}

void layConcessionLetter(DocumentBuilder& b, const ConcessionLetter& l)
{
    const LetterRecord& r = l.record;
    // Any kind other than the tuition fee waiver gets the scholarship concession wording.
    const bool waiver = l.kind == ConcessionKind::TuitionFeeWaiver;
    // Without a logo there is no heading, and size 12 stays as typeUndertakingLogo set it.
    if (typeUndertakingLogo(b, l.compact)) {
        b.typeParagraph(2);
        typeHeading(b, 14, l.year, QStringLiteral("UNDERTAKING"));
        b.setSize(12);
        b.setBold(false);
    }
    b.setAlignment(Align::Left);
    b.setLineSpacing(1.0);
    line(b, QStringLiteral("From,"));
    line(b, title(r.gender) + QLatin1Char(' ') + r.name);
    line(b, relation(r.gender) + QLatin1Char(' ') + r.fatherName);
    line(b, QStringLiteral("KESTO Application No. : ") + r.testId);
    line(b, QStringLiteral("KESTO Rank : ") + r.rank);
    line(b, QString());
    typeToRegistrar(b, l.postalLine, spacing(l.compact, 1.5));
    // l.amount is typed as given; this function computes nothing from it.
    plainRun(b, QStringLiteral("I, ") + title(r.gender) + QLatin1Char(' ') + r.name + QLatin1Char(' ')
                    + relation(r.gender) + QLatin1Char(' ') + r.fatherName + QStringLiteral(" Student Account Number : ")
                    + r.san + QStringLiteral(" have been admitted to the first year of B.Tech. (") + l.branchName
                    + QStringLiteral(") program at ") + r.collegeName + QStringLiteral(" during the academic year ")
                    + academicYear(l.year));
    if (waiver) {
        plainRun(b, QStringLiteral(". I have been granted a "));
        boldRun(b, QStringLiteral("OrlevDU Freeship - Tuition Fee Waiver "));
        plainRun(b, QStringLiteral("of Rs. ") + l.amount
                        + QStringLiteral("/- as per the policy of the University. I understand that the fee waiver is "
                                         "limited to the tuition fee and other fees / charges such as those for hostel "
                                         "facilities, mess, transport and other amenities will be applicable."));
    } else {
        plainRun(b, QStringLiteral(" under Scholarship category. I have received a fee concession of Rs. ") + l.amount
                        + QStringLiteral("/- as per the policy of the University."));
    }
    // The two paragraph ends leave a blank line, and compact does not reduce them.
    b.typeParagraph();
    b.typeParagraph();
    plainRun(b, waiver ? QStringLiteral("I am aware that this scholarship by way of full Tuition Fee Waiver will be "
                                        "extended to the subsequent years of study only if I fulfil the ")
                       : QStringLiteral("I am aware that this scholarship by way of fee concession will be extended to "
                                        "the subsequent years of study only if I fulfil the "));
    // Bold marks the conditions. The bold switched on for the code of conduct stays on through the
    // undertaking sentence until it is cleared below.
    b.setBold(true);
    b.typeText(QStringLiteral("attendance requirements, "));
    b.setBold(false);
    b.typeText(QStringLiteral("abide by the rules & regulations of the University / Institution, follow the "));
    b.setBold(true);
    // The waiver demands a CGPA of 8.0 in every year and the concession 7.0; the rest of the
    // sentence is the same.
    b.typeText(waiver ? QStringLiteral("code of conduct and clearing the semester examinations in a single attempt and "
                                       "maintain a CGPA of 8.0 in every year.")
                      : QStringLiteral("code of conduct and clearing the semester examinations in a single attempt and "
                                       "maintain a CGPA of 7.0 in every year."));
    b.typeParagraph();
    b.typeParagraph();
    b.typeText(QStringLiteral("I undertake to pay the fee in full, if I fail to fulfil any of the conditions mentioned "
                              "above."));
    b.setBold(false);
    b.setAlignment(Align::Left);
    // Four breaks before the signatures, whether compact or not.
    b.typeParagraph(4);
    line(b, QStringLiteral("(Signature of the Student)\t\t\t\t\t(Signature of the Parent)"));
    line(b, QString());
    line(b, QStringLiteral("Place : ") + l.place);
    // The concession letter is dated l.today, not the allotment date.
    b.typeText(QStringLiteral("Date : ") + l.today.toString(QStringLiteral("dd/MM/yyyy")));
}

namespace {

// A letter is laid out at its full spacing first; only one that runs onto a second page is
// laid out again in its compact form, so that it prints on one sheet.
template <typename Letter>
std::unique_ptr<DocumentBuilder> buildOnOnePage(Letter letter, const PageMargins& margins,
                                                void (*lay)(DocumentBuilder&, const Letter&),
                                                const DocumentSetup& setup, QWidget* parent)
{
    // letter is held by value, so switching on compact changes only this copy and not the
    // caller's.
    auto builder = std::make_unique<DocumentBuilder>(margins, setup, parent);
    lay(*builder, letter);
    // There is only one retry. A compact letter that still spans more pages is returned as it is,
    // and a letter that arrived already compact is never rebuilt.
    if (builder->pageCount() > 1 && !letter.compact) {
        letter.compact = true;
        // The full-spacing builder is replaced, and so released, once the compact one is made.
        builder = std::make_unique<DocumentBuilder>(margins, setup, parent);
        lay(*builder, letter);
    }
    return builder;
}

} // namespace

std::unique_ptr<DocumentBuilder> buildUndertakingLetter(UndertakingLetter letter, const DocumentSetup& setup,
                                                       QWidget* parent)
{
    // The admission letter does not come through here, since it always spans two pages, one per
    // copy.
    return buildOnOnePage(std::move(letter), undertakingLetterMargins(), &layUndertakingLetter, setup, parent);
}

std::unique_ptr<DocumentBuilder> buildConcessionLetter(ConcessionLetter letter, const DocumentSetup& setup,
                                                       QWidget* parent)
{
    // It gets the same single-retry treatment as the undertaking, using its own margins.
    return buildOnOnePage(std::move(letter), concessionLetterMargins(), &layConcessionLetter, setup, parent);
}

} // namespace counsel
