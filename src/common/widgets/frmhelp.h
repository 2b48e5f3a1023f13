#pragma once

#include <QDialog>
#include <QString>

#include "common/lookupstore.h"

#include <optional>

class QLineEdit;
class QListWidget;
class QStatusBar;

namespace counsel {

// The look-up protocol between a caller and the pick list. The caller sets the table and the
// code and name columns (and leaves gLookupCode empty); after ShowLookup, gLookupCode holds the
// chosen code and gLookupFields the chosen name, or both are empty.
inline QString gLookupTable;
inline QString gLookupFields;
inline QString gLookupCode;

// The pick list: a search box over a list that narrows while the operator types. Enter or a
// double click chooses, Esc gives up; the outcome goes back through the look-up protocol.
class frmHelp : public QDialog {
    Q_OBJECT
public:
    explicit frmHelp(QWidget* parent = nullptr);

    // Runs each time the window is shown: reopens the connection and lists every row.
    void formActivate();
    // Lists the rows whose names begin with the search box's text.
    void runQuery();
    // Enter or double click in the list: hands the selected item back and closes.
    void choose();
    // Esc: closes with no choice.
    void dismiss();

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
    QString m_table;
    QString m_fields;
    QString m_code;
    bool m_activationPending = false;
};

// Shows the pick list modally and returns when it has closed.
void ShowLookup(QWidget* parent = nullptr);

// The bank picked from the pick list over the bank master (code and name), or nothing when the
// operator gave up. Runs the whole look-up protocol and leaves its values empty.
std::optional<LookupEntry> PickBank(QWidget* parent);

} // namespace counsel
