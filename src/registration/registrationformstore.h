#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace counsel {

class Db;

// What the registration form prints of one standing registration: the candidate row, its
// category's description and the counselling record that holds the queue number.
struct RegistrationForm {
    QString programme;     // student.fsubcode
    QString rank;          // as stored; printed padded to four digits
    QString appNo;
    QString testId;
    QString photoPath;     // relative to the install root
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

} // namespace counsel
