#pragma once

#include <QDate>
#include <QLineEdit>
#include <QString>

namespace counsel {

// The masked date box: dd/mm/yyyy typed over "__/__/____" in the entry colour.
class DateBox : public QLineEdit {
    Q_OBJECT
public:
    explicit DateBox(QWidget* parent = nullptr);

    // The box as shown, with "_" in every unfilled position; this is what the date check reads.
    QString maskedText() const { return displayText(); }
    bool isBlank() const;

    // "yyyy-mm-dd" for the database, or "" when the box holds no date. Fields are read by
    // their leading digits, as the date check reads them.
    QString toDatabaseDate() const;
    // Takes a database date ("yyyy-mm-dd", a time part allowed); anything else empties the box.
    void setFromDatabase(const QString& value);
    void setDate(const QDate& date);
    void clearDate();
};

} // namespace counsel
