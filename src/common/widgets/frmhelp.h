#pragma once

#include <QDialog>
#include <QString>

#include "common/lookupstore.h"

#include <optional>

class QLineEdit;
class QListWidget;
class QStatusBar;

namespace counsel {

class Db;

// The pick list: a search box over a list that narrows while the operator types. Enter or a
// double click chooses, Esc gives up; choice() is what it hands back.
class frmHelp : public QDialog {
    Q_OBJECT
public:
    // The pick list over the code and name columns `fields` of `table`, read through `db`. A
    // `condition` on the rows is refused like an unknown look-up: it would have to become
    // statement text.
    frmHelp(Db& db, QString table, QString fields, QWidget* parent = nullptr, QString condition = {});

    // Runs each time the window is shown: reopens the connection and lists every row.
    void formActivate();
    // Lists the rows whose names begin with the search box's text.
    void runQuery();
    // Enter or double click in the list: hands the selected item back and closes.
    void choose();
    // Esc: closes with no choice.
    void dismiss();
    // The item chosen, or the one the operator's last key in the list stood on while the list
    // is open (closing the window otherwise keeps it); none after Esc, a refusal or new typing.
    std::optional<LookupEntry> choice() const { return m_choice; }

    // The number of blanks between an item's name and its code, and how much of each end of
    // an item is read back as the code and as the name.
    static constexpr int kCodeBlanks = 100;
    static constexpr int kCodeLength = 10;
    static constexpr int kNameLength = 100;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void takeSelection();
    void fail(const QString& text);

    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QStatusBar* m_status = nullptr;
    Db& m_db;
    QString m_table;
    QString m_fields;
    QString m_condition;
    std::optional<LookupEntry> m_choice;
    bool m_activationPending = false;
};

// Shows the pick list modally and returns, once it has closed, the code and name chosen; nothing
// when the operator gave up or the choice holds no code.
std::optional<LookupEntry> ShowLookup(Db& db, const QString& table, const QString& fields, QWidget* parent = nullptr);

// The bank picked from the pick list over the bank master (code and name), or nothing when the
// operator gave up.
std::optional<LookupEntry> PickBank(Db& db, QWidget* parent);

} // namespace counsel
