#include "cancellationdocument.h"

#include "common/db.h"
#include "common/documentbuilder.h"
#include "common/documentformat.h"
#include "common/documentoutput.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/sharedcontext.h"

#include <QPointer>
#include <QWidget>

namespace counsel {

namespace {

// A record whose college the master lacks is not found: the form names the college's seat.
constexpr auto kCancellation =
    "Select seatallot.fsubcode, student.frank, student.fexamregno, student.app_no, student.fname, student.ffatname,"
    " student.fmotname, student.fdob, student.fmobile, student.femail, student.fmobiles, student.femails,"
    " student.fcatcode, student.fph, student.flowincome, seatallot.fcanceldate, seatallot.fcanceluser,"
    " seatallot.fcancelterm from student, seatallot, college"
    " where student.app_no = seatallot.fappno and student.fexamregno = seatallot.fexamregno"
    " and seatallot.fcollcode = college.fcollcode and seatallot.fcountype = ? and seatallot.fmainsub = ?"
    " and student.app_no = ? and student.fexamregno = ? and student.fsuspend = 'T'"
    " and ifnull(seatallot.fcanceldate,'') <> '' order by seatallot.fregcode desc limit 1";
constexpr auto kSurrender =
    "Select student.*, seatallot.fcanceldate from student, seatallot"
    " where student.app_no = seatallot.fappno and student.fexamregno = seatallot.fexamregno"
    " and student.app_no = ? and student.fexamregno = ? and seatallot.fmainsub = ? and student.fsuspend = 'T'"
    " and ifnull(seatallot.fcanceldate,'') <> '' and seatallot.fcountype = ?"
    " order by seatallot.fregcode desc limit 1";
constexpr auto kCategory = "select fdescpn from mascategory where fcategory = ?";

constexpr double kBodySize = 11;
// Half the text width of an A4 page with 0.8 in margins.
constexpr double kHalfWidthInches = (8.27 - 1.6) / 2;

const QString kNotFound = QStringLiteral("Candidate details not found");
const QString kCaution = QStringLiteral("Caution");

QString tabs(int count)
{
    return QString(count, QLatin1Char('\t'));
}

QString dateLine(const QDate& today)
{
    return QStringLiteral("Date: ") + today.toString(QStringLiteral("dd/MM/yyyy")) + tabs(8)
           + QStringLiteral("Candidate Signature");
}

QDateTime storedMoment(const QString& stored)
{
    return QDateTime::fromString(stored.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The closing shared by both forms: the declaration, the date and the signature line.
void typeDeclaration(DocumentBuilder& builder, const QString& declaration, const QDate& today)
{
    builder.setAlignment(Align::Justify);
    builder.typeParagraph(2);
    builder.typeText(declaration);
    builder.typeParagraph(4);
    builder.setAlignment(Align::Left);
    builder.typeParagraph();
    builder.typeText(dateLine(today));
    builder.typeParagraph();
}

template <typename Query, typename Lay>
void buildAndSave(QWidget* parent, const QString& appNo, const QString& testId, const QString& lprev,
                  QPrinter* printer, const QString& prefix, Query&& query, Lay&& lay)
{
    const QPointer<QWidget> form(parent);
    try {
        decltype(query()) sheet;
        {
            DocumentBuilder::BusyPointer busy;
            sheet = query();
        }
        if (!sheet) {
            Messages::information(form.data(), kNotFound, kCaution);
            if (form) {
                if (auto* box = form->findChild<QWidget*>(QStringLiteral("text(0)")))
                    box->setFocus(Qt::OtherFocusReason);
            }
            return;
        }
        DocumentBuilder builder(cancellationMargins(), form.data());
        lay(builder, *sheet);
        const DocumentOutputRules rules{1, prefix, Protection::OpenAndWrite, true};
        // Saved under the key the record holds.
        outputDocument(builder, documentMode(lprev), rules, appNo, testId, form.data(), printer);
    } catch (const std::exception& error) {
        DocumentBuilder::showError(form.data(), error);
    }
}

} // namespace

std::optional<CancellationSheet> CancellationDocumentQuery::cancellation(const QString& counType,
                                                                         const QString& subCode,
                                                                         const QString& appNo, const QString& testId)
{
    bool found = false;
    const DbRow row = m_db.queryOne(QLatin1String(kCancellation), {counType, subCode, appNo, testId}, &found);
    if (!found)
        return std::nullopt;
    CancellationSheet s;
    s.appNo = row["app_no"];
    s.testId = row["fexamregno"];
    s.branchCode = row["fsubcode"];
    s.rank = row["frank"];
    s.name = row["fname"];
    s.fatherName = row["ffatname"];
    s.motherName = row["fmotname"];
    s.dob = row["fdob"];
    s.fatherMobile = row["fmobile"];
    s.fatherEmail = row["femail"];
    s.studentMobile = row["fmobiles"];
    s.studentEmail = row["femails"];
    s.scholarship = row["fph"];
    s.staffCategory = row["flowincome"];
    s.cancelledAt = storedMoment(row["fcanceldate"]);
    s.cancelUser = row["fcanceluser"];
    s.cancelTerminal = row["fcancelterm"];
    s.categoryDescription = m_db.queryOne(QLatin1String(kCategory), {row["fcatcode"]})["fdescpn"];
    return s;
}

std::optional<SurrenderSheet> CancellationDocumentQuery::surrender(const QString& counType, const QString& subCode,
                                                                   const QString& appNo, const QString& testId)
{
    bool found = false;
    const DbRow row = m_db.queryOne(QLatin1String(kSurrender), {appNo, testId, subCode, counType}, &found);
    if (!found)
        return std::nullopt;
    SurrenderSheet s;
    s.appNo = row["app_no"];
    s.testId = row["fexamregno"];
    s.programme = row["fsubcode"];
    s.rank = row["frank"];
    s.name = row["fname"];
    s.motherName = row["fmotname"];
    s.fatherName = row["ffatname"];
    s.dob = row["fdob"];
    s.gender = row["fgender"];
    s.cancelledAt = storedMoment(row["fcanceldate"]);
    const DbRow category = m_db.queryOne(QLatin1String(kCategory), {row["fcatcode"]}, &found);
    if (found)
        s.categoryDescription = category["fdescpn"];
    return s;
}

PageMargins cancellationMargins()
{
    return {0.8, 0.8, 0.5, 0.5};
}

void layCancellationSheet(DocumentBuilder& builder, const CancellationSheet& s, const QDate& today)
{
    builder.addHeaderBlock({CellAlign::Centre, 0.7, 2.3, false, QString()});
    builder.beginPlainBody(QStringLiteral("SEAT CANCELLATION FORM"), kBodySize);
    builder.setBold(false);
    builder.setUnderline(false);
    builder.setAlignment(Align::Justify);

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

    builder.moveTo(Story::Footer);
    builder.setAlignment(Align::Left);
    builder.typeParagraph();
    builder.typeText(QStringLiteral("Cancelled on: ") + documentDateTime(s.cancelledAt) + QStringLiteral(", by : ")
                     + s.cancelUser + QStringLiteral(", System : ") + s.cancelTerminal);
    builder.moveTo(Story::Body);
}

void laySurrenderSheet(DocumentBuilder& builder, const SurrenderSheet& s, const QDate& today)
{
    builder.addInstitutionHeaderBlock(gUnivName, gUnivAdd1);
    builder.beginPlainBody(QStringLiteral("SEAT SURRENDER FORM"), kBodySize);
    builder.setBold(false);
    builder.setUnderline(false);
    builder.setAlignment(Align::Justify);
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
    builder.typeText(QStringLiteral("Name") + tabs(3) + colon + s.name + QLatin1Char(' ') + s.motherName
                     + QLatin1Char(' ') + s.fatherName);
    builder.typeParagraph();
    builder.typeText(QStringLiteral("Date of Birth") + tabs(2) + colon + dayFirst(s.dob));
    builder.typeParagraph();
    builder.typeText(QStringLiteral("Gender") + tabs(3) + colon + s.gender);
    if (s.categoryDescription) {
        builder.setBold(false);
        builder.typeText(tabs(3) + QStringLiteral("Category") + tabs(2) + colon + *s.categoryDescription);
        builder.typeParagraph(2);
    }
    typeDeclaration(builder,
                    QStringLiteral("I hereby surrender the seat which i am eligible to take. "
                                   "I have no objections with respect to ROVMA seat allotment."),
                    today);

    builder.moveTo(Story::Footer);
    builder.setAlignment(Align::Left);
    builder.typeParagraph();
    builder.typeText(QStringLiteral("Surrendared on: ") + documentDateTime(s.cancelledAt));
    builder.moveTo(Story::Body);
}

namespace cancellation {

void Gen_Report_Data_Cancel(QWidget* parent, const QString& appNo, const QString& testId, const QString& lprev,
                            QPrinter* printer)
{
    buildAndSave(
        parent, appNo, testId, lprev, printer, QStringLiteral("CAN-"),
        [&] { return CancellationDocumentQuery(gConnection).cancellation(gCounType, gSubCode, appNo, testId); },
        [](DocumentBuilder& builder, const CancellationSheet& sheet) {
            layCancellationSheet(builder, sheet, QDate::currentDate());
        });
}

void Gen_Report_Data_Surrendar(QWidget* parent, const QString& appNo, const QString& testId, const QString& lprev,
                               QPrinter* printer)
{
    buildAndSave(
        parent, appNo, testId, lprev, printer, QStringLiteral("SUR-"),
        [&] { return CancellationDocumentQuery(gConnection).surrender(gCounType, gSubCode, appNo, testId); },
        [](DocumentBuilder& builder, const SurrenderSheet& sheet) {
            laySurrenderSheet(builder, sheet, QDate::currentDate());
        });
}

} // namespace cancellation

} // namespace counsel
