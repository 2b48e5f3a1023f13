#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

class QPrinter;
class QWidget;

namespace counsel {

class Db;
class DocumentBuilder;
struct PageMargins;

// What the registration form prints of one standing registration: the candidate row, its
// category's description and the counselling record that holds the queue number.
struct RegistrationForm {
    QString programme;     // student.fsubcode
    QString rank;          // as stored; printed padded to four digits
    QString appNo;
    QString testId;
    QString photoPath;     // relative to gInstallRoot
    QString name;
    QString motherName;
    QString fatherName;
    QDate dob;             // null when not recorded
    QString gender;
    std::optional<QString> category; // none when the code has no master row
    QString address;
    QString pinCode;
    QString email;
    QString phone;
    QString mobile;
    QString queueNumber;   // seatallot.fregcode
    QString regPlace;      // as stored
    QDateTime regDate;
    QString regUser;
    QString regTerminal;
};

// Reads the registration forms of a candidate: one per standing counselling record of the
// running counselling type and programme, provided the candidate is registered and not
// suspended. A lost connection is reopened and the read run once more (ConnectionRetryFailed
// after a second loss); other database failures throw DbError.
class RegistrationFormQuery {
public:
    explicit RegistrationFormQuery(Db& db) : m_db(db) {}

    std::vector<RegistrationForm> forms(const QString& counType, const QString& subCode, const QString& appNo,
                                        const QString& testId);

private:
    Db& m_db;
};

// The page the registration form is laid on.
PageMargins registrationFormMargins();

// Lays one registration form onto a fresh builder: header, title, particulars, photo,
// declaration and the registration's stamp. `printedAt` is the moment on the signature date.
void layRegistrationForm(DocumentBuilder& builder, const RegistrationForm& form, const QDateTime& printedAt);

// The registration form of the candidate named by the two identifier boxes, one document per
// standing registration. "preview" opens each in a window that does not block the form;
// "print" prints one copy and saves it as "REG-" + appNo + "-" + testId, protected against
// changes only. When no registered candidate matches, the notice is shown and the focus goes to
// the parent's "text(0)".
namespace registration {

void Gen_Report_Data(QWidget* parent, const QString& appNo, const QString& testId, const QString& lprev);
// The same, printing on `printer` in "print" mode.
void Gen_Report_Data(QWidget* parent, const QString& appNo, const QString& testId, const QString& lprev,
                     QPrinter& printer);

} // namespace registration

} // namespace counsel
