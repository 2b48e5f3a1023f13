#pragma once

#include <QDate>
#include <QString>

namespace counsel {

// A bank of the bank master.
struct Bank {
    QString code;
    QString name;
};

// One payment instrument as the grid holds it and as the registration and fee stages file it.
struct Instrument {
    QString type;     // "D", "Q" or "U"
    QString number;
    QDate date;
    QString bank;     // code, " - ", name
    QString bankCode;
    qint64 amount = 0;
    // The date cell as typed; a text that is no real date leaves `date` invalid and is refused.
    QString dateText = QString();
};

} // namespace counsel
