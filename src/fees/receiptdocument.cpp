/*
 * Reads a candidate's fee receipts from the database and lays each one out as a printed
 * acknowledgement. FeeReceiptQuery::receipts runs one query for the receipt records and, for each
 * record, a second for its payment instruments, and gives each receipt a copy of the centre list.
 * layFeeReceipt writes one receipt onto a DocumentBuilder: header college, particulars table,
 * photo, payment table, amount in words, an optional advance section and a footer stamp.
 * fees::Gen_Report_Data reads the receipts with a retry, then builds and outputs one document per
 * receipt.
 */
#include "receiptdocument.h"

#include <QWidget>

#include "common/db.h"
#include "common/documentbuilder.h"
#include "common/documentformat.h"
#include "common/documentoutput.h"
#include "common/helpers.h"
#include "common/formcontext.h"

namespace counsel {

namespace {

// A record without a receipt has nothing to acknowledge, so it gives no paper.
constexpr auto kReceipts =
    "Select student.*, seatallot.fregcode, seatallot.frecno, seatallot.frecamount, seatallot.frecdate,"
    " seatallot.frecuser,"
    " seatallot.frecterm, seatallot.fregplace, ifnull(seatallot.frefamount,0) as frefamount, seatallot.fsan,"
    " seatallot.funivrecno, subject.fsubname from student, seatallot, subject"
    " where student.app_no = seatallot.fappno and student.fexamregno = seatallot.fexamregno"
    " and seatallot.fsubcode = subject.fsubcode and seatallot.fmainsub = subject.fmainsub"
    " and seatallot.fmainsub = ? and student.app_no = ? and student.fexamregno = ?"
    " and ifnull(seatallot.fcanceldate,'') = '' and fregister = 'T' and fverify = 'T' and ifnull(fsuspend,'') <> 'T'"
    " and ifnull(seatallot.frecno,'') <> '' order by seatallot.fregcode";
// The instruments of the receipt's own record; their Total, frecamount, is the amount in words.
constexpr auto kInstruments =
    "Select * from studfee where fregcode = ? and fappno = ? and fexamregno = ? and ifnull(famount,0) > 0"
    " order by fddtype, fddno";

constexpr double kBodySize = 11;
// The photo floats 6.5 in from the page's left edge, over the text area's right end; the
// tables end a tenth of an inch before it so that nothing is printed under the photo.
constexpr double kPhotoLeftInches = 6.5;
constexpr double kClearOfPhoto = 0.1;
constexpr auto kTitle = "ACKNOWLEDGEMENT";
constexpr auto kDetailsLabel = "Payment Details - Date : ";

// Types the text and closes its paragraph, so each call leaves the builder at the start of a fresh
// line.
void typeLine(DocumentBuilder& builder, const QString& text)
{
    builder.typeText(text);
    builder.typeParagraph();
}

} // namespace

std::vector<FeeReceipt> FeeReceiptQuery::receipts(const QString& subCode, const QString& appNo,
                                                  const QString& testId)
{
    std::vector<FeeReceipt> result;
    // The centres are read once, before the loop, and copied into every receipt, so several
    // receipts of one candidate cost one centre read.
    const std::vector<Centre> centreList = centres(m_db);
    // The parameters follow the placeholders: fmainsub, app_no, then fexamregno. Receipts come out
    // in fregcode order.
    for (const DbRow& row : m_db.query(QLatin1String(kReceipts), {subCode, appNo, testId})) {
        FeeReceipt r;
        r.appNo = row["app_no"];
        r.testId = row["fexamregno"];
        r.receiptNo = row["frecno"];
        r.univReceiptNo = row["funivrecno"];
        // A frecdate not in ISO form gives an invalid QDateTime, and its date then prints as an
        // empty string on the receipt.
        r.receiptDate = QDateTime::fromString(row["frecdate"], Qt::ISODate);
        r.san = row["fsan"];
        r.name = row["fname"];
        r.dob = row["fdob"];
        r.fatherName = row["ffatname"];
        r.motherName = row["fmotname"];
        r.programme = row["fsubcode"];
        r.branchName = row["fsubname"];
        r.rank = row["frank"];
        r.photoPath = row["photo_path"];
        // The amount stays text for the Total row and the words. The query turns a null frefamount
        // into 0, so both numbers in money come from values that are present.
        r.amount = plainAmount(row["frecamount"]);
        r.money = ReceiptMoney{row["frecamount"].toDouble(), row["frefamount"].toDouble()};
        r.user = row["frecuser"];
        r.place = row["fregplace"];
        r.terminal = row["frecterm"];
        // The instruments are found by this row's own fregcode as well as the two identifiers, so
        // each receipt lists only its own record's instruments. Rows with a zero or null amount
        // are left out by the query.
        for (const DbRow& fee : m_db.query(QLatin1String(kInstruments), {row["fregcode"], r.appNo, r.testId}))
            r.instruments.push_back({fee["fddtype"], fee["fddno"], dayFirst(fee["fdddate"]), fee["fddbank"],
                                     plainAmount(fee["famount"])});
        r.centres = centreList;
        result.push_back(std::move(r));
    }
    return result;
}

PageMargins feeReceiptMargins()
{
    // The left value is also subtracted in layFeeReceipt to size both tables, so changing it
    // changes their widths too.
    return {0.8, 0.8, 0.5, 0.5};
}

QString feeReceiptCollege(const std::vector<Centre>& centres, const QString& terminalCentre)
{
    // Without centres the header names no college, and centres[0] below is never read on an empty
    // list.
    if (centres.empty())
        return {};
    const int index = centreIndex(centres, terminalCentre);
    // A terminal centre that centreIndex does not find gives a negative index, which falls back to
    // the first centre.
    return centres[size_t(index < 0 ? 0 : index)].institution;
}

void layFeeReceipt(DocumentBuilder& builder, const FeeReceipt& r, const QString& terminalCentre, const QDate& today)
{
    builder.addHeaderBlock({CellAlign::Centre, 0.7, 2.3, false, feeReceiptCollege(r.centres, terminalCentre)});
    builder.beginBody(QLatin1String(kTitle), kBodySize);
    builder.typeParagraph();
    builder.setUnderline(false);
    builder.setAlignment(Align::Justify);

    // For example, with a left margin of 0.8 in the width is 6.5 - 0.8 - 0.1 = 5.6 in, so each
    // particulars column is 2.8 in.
    const double tableWidth = kPhotoLeftInches - feeReceiptMargins().left - kClearOfPhoto;
    TableLayout particulars;
    particulars.rows = 6;
    particulars.columns = {{tableWidth / 2, Align::Left}, {tableWidth / 2, Align::Left}};
    particulars.rowAlignment = Align::Left;
    particulars.borders = {false, false, false, false, false, false};
    // A blank or all-space university number prints as PEND after the slash. Any other value
    // prints untrimmed.
    const QString univ = r.univReceiptNo.trimmed().isEmpty() ? QStringLiteral("PEND") : r.univReceiptNo;
    // Six rows, matching particulars.rows; the rank row leaves its second cell empty.
    builder.addTable(particulars,
                     {
                         {QStringLiteral("Ack. / Rec. No. : ") + r.receiptNo + QLatin1Char('/') + univ,
                          QStringLiteral("Ack. / Rec. Date : ") + r.receiptDate.date().toString(QStringLiteral("dd/MM/yyyy"))},
                         {QStringLiteral("SAN : ") + r.san, QStringLiteral("KESTO Id. : ") + r.testId},
                         {QStringLiteral("Name : ") + r.name, QStringLiteral("Date of Birth : ") + dayFirst(r.dob)},
                         {QStringLiteral("Father Name : ") + r.fatherName, QStringLiteral("Mother Name : ") + r.motherName},
                         {QStringLiteral("Program : ") + r.programme, QStringLiteral("Branch : ") + r.branchName},
                         {QStringLiteral("Rank No. : ") + padded(r.rank, 4), QString()},
                     });
    builder.addCandidatePhoto(r.photoPath, 2.0);

    builder.typeParagraph();
    typeLine(builder, QStringLiteral("Payment details:"));

    // The columns keep the old paper's order and roughly its proportions, fitted into the width
    // left of the photo with most of an inch for the amount: at their old widths the table ran
    // past the paper's edge, and at the text width the photo covered the amounts.
    TableLayout payments;
    // The five fixed widths sum to 4.1 in, so the Bank column takes the rest and the table spans
    // exactly tableWidth. With 5.6 in, Bank gets 1.5 in.
    payments.columns = {{0.6, Align::Centre},  {0.85, Align::Centre}, {0.8, Align::Centre},
                        {1.0, Align::Centre}, {tableWidth - 4.1, Align::Justify}, {0.85, Align::Right}};
    payments.headingRow = true;
    payments.rowAlignment = Align::Left;
    // One heading row, one row per instrument and one closing row. Without instruments that makes
    // 2: the heading and a blank row.
    payments.rows = int(r.instruments.size()) + 2;

    builder.beginTable(payments);
    // Every cell but the table's very first is preceded by nextCell, so the heading's first cell
    // is typed where beginTable leaves the builder. Empty cells are skipped without typing and
    // stay blank.
    const auto typeRow = [&](const QStringList& cells, bool first) {
        for (int c = 0; c < cells.size(); ++c) {
            if (!(first && c == 0))
                builder.nextCell();
            if (!cells[c].isEmpty())
                builder.typeText(cells[c]);
        }
    };
    typeRow({QStringLiteral("Sl. No."), QStringLiteral("Instr. Type"), QStringLiteral("Instr. No."),
             QStringLiteral("Date"), QStringLiteral("Bank"), QStringLiteral("Amount")},
            true);
    builder.setBold(false);
    int serial = 0;
    for (const ReceiptInstrument& i : r.instruments) {
        typeRow({QString::number(++serial), i.type, i.number, i.date, i.bank, i.amount}, false);
    }
    builder.setBold(true);
    // Without instruments the closing row stays blank instead of showing a Total, and the words
    // below say 0.
    if (r.instruments.empty())
        typeRow({QString(), QString(), QString(), QString(), QString(), QString()}, false);
    else
        typeRow({QString(), QString(), QString(), QString(), QStringLiteral("Total"), r.amount}, false);
    builder.endTable();

    builder.typeParagraph();
    builder.setAlignment(Align::Justify);
    // The words say the Total printed above them: summing the instruments one by one could
    // round them to another amount than the one received.
    const QString received = r.instruments.empty() ? QStringLiteral("0") : r.amount;
    // With no instruments this reads "0" even when frecamount holds a value, so the words agree
    // with the blank closing row.
    typeLine(builder, QStringLiteral("Received the amount of Rs ") + AmountInWords(received) + QStringLiteral(" only."));
    // Only a receipt with a positive advance gets the two options and a candidate signature line.
    // Gen_Report_Data also prints two copies of such a receipt.
    if (r.money.advance() > 0) {
        typeLine(builder, QStringLiteral("An Advance amount of Rs. ")
                              + FormatIndianAmount(plainAmount(QString::number(r.money.advance(), 'f', 2)))
                              + QStringLiteral("/- is Received. The Advance amount can be"));
        typeLine(builder, QStringLiteral("1. Adjusted towards my second year fee"));
        // The runs of 24 and 29 underscores leave room to write the account number and bank by
        // hand.
        typeLine(builder, QStringLiteral("2. Refunded to my A/c No: ") + QString(24, QLatin1Char('_'))
                              + QStringLiteral("Bank: ") + QString(29, QLatin1Char('_')));
        builder.typeParagraph(2);
        typeLine(builder, QStringLiteral("\tCandidate Signature"));
    }
    builder.setAlignment(Align::Centre);
    builder.typeParagraph(3);
    // The date here is the one passed in as today, not the receipt date. The seven tabs push the
    // receiver's signature toward the right.
    builder.typeText(QStringLiteral("Date: ") + today.toString(QStringLiteral("dd/MM/yyyy")) + QString(7, QLatin1Char('\t'))
                     + QStringLiteral("Receiver's Signature"));

    builder.moveTo(Story::Footer);
    builder.setAlignment(Align::Justify);
    builder.typeParagraph(2);
    // Under university code "049" the footer names user, place and terminal in one typed line
    // without the receipt date. Every other code prints the labelled date-time stamp line.
    if (builder.setup().univCode == QLatin1String("049"))
        builder.typeText(QStringLiteral("Payment Details - User : ") + r.user + QStringLiteral(", Place : ") + r.place
                         + QStringLiteral(", Comp. : ") + r.terminal);
    else
        builder.typeStampLine({QLatin1String(kDetailsLabel), documentDateTime(r.receiptDate), r.user, r.place,
                               r.terminal});
    // The builder is returned to the body, so anything added after this call lands in the body
    // rather than the footer.
    builder.moveTo(Story::Body);
}

namespace fees {

void Gen_Report_Data(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                     const QString& lprev, QPrinter* printer)
{
    Db& db = context.db;
    const TerminalContext& terminal = context.terminal;
    // The receipts are read inside runWithRetry using the terminal's programme group. When the
    // reader returns none, the notice is used instead.
    outputEachDocument<FeeReceipt>(
        parent,
        [&] { return runWithRetry(db, [&] { return FeeReceiptQuery(db).receipts(terminal.subCode, appNo, testId); }); },
        {QStringLiteral("No Verified details found"), QString(), true},
        [&](const FeeReceipt& receipt, QWidget* form) {
            // A new builder is made for each receipt, as layFeeReceipt expects a fresh one.
            DocumentBuilder builder(feeReceiptMargins(), documentSetup(terminal, context.settings), form);
            layFeeReceipt(builder, receipt, terminal.compPlace, QDate::currentDate());
            // Copies are 2 for a receipt with a positive advance and 1 otherwise. The PAY- prefix
            // is shared with keepReplacedReceipt.
            const DocumentOutputRules rules{receipt.money.advance() > 0 ? 2 : 1, QStringLiteral("PAY-"),
                                            Protection::OpenAndWrite, true, QStringLiteral("Fee Receipt")};
            // Saved under the key the database holds, never under what was typed.
            return outputDocument(builder, documentMode(lprev), rules, receipt.appNo, receipt.testId, form, printer);
        });
}

bool keepReplacedReceipt(const FormContext& context, QWidget* parent, const QString& appNo, const QString& testId,
                         const QString& replacedReceipt)
{
    // The same PAY- prefix as Gen_Report_Data's rules, so the kept copy is named after the saved
    // receipt plus the replaced receipt's number.
    return DocumentBuilder::keepCopyAs(documentSetup(context.terminal, context.settings), QStringLiteral("PAY-"),
                                       appNo, testId, replacedReceipt, parent);
}

} // namespace fees

} // namespace counsel
