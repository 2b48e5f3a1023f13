#pragma once

#include "common/instrument.h"
#include "common/spreadgrid.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace counsel {

class Db;

// The payment-instrument grid of the registration and fee stages: five columns (type, number,
// date, bank, amount) whose cells accept only what their kind allows, the defaults filled in
// by type, the checks made when the cursor leaves a cell and the bank pick list on F1.
class InstrumentGrid : public SpreadGrid {
    Q_OBJECT
public:
    enum Column { TypeCol = 1, NumberCol = 2, DateCol = 3, BankCol = 4, AmountCol = 5 };
    static constexpr int kRows = 5;

    using BankLookup = std::function<std::optional<Bank>(const QString& code)>;
    using BankPicker = std::function<std::optional<Bank>(QWidget* parent)>;

    explicit InstrumentGrid(QWidget* parent = nullptr);

    // The master's bank of a code; the bank check needs it. Throws as the store does.
    void setBankLookup(BankLookup lookup) { m_bankLookup = std::move(lookup); }
    // Replaces the pick list that F1 opens; tests put one in that answers without a window.
    void setBankPicker(BankPicker picker) { m_bankPicker = std::move(picker); }
    // The amount a demand-draft row starts with; none leaves the row's amount as it stands.
    // The form decides it: without one a draft row keeps its amount.
    using DraftAmount = std::function<std::optional<QString>()>;
    void setDraftAmount(DraftAmount amount) { m_draftAmount = std::move(amount); }
    // Whether leaving a type cell fills the row's other cells in for that type (the
    // registration's defaults); the fee desk types every cell itself.
    void setTypeDefaults(bool fill) { m_typeDefaults = fill; }
    // Whether the bank cell is checked when it is left within its row too (Enter or Tab to the
    // amount, an arrow), not only downwards: the fee desk checks it in every forward direction.
    void setBankCheckedAlongRow(bool along) { m_bankAlongRow = along; }
    // The modal bank pick list read through `db`. F1's picker until another is set opens it on
    // the connection of the form the grid sits in.
    static std::optional<Bank> pickFromBankList(Db& db, QWidget* parent);

    // What a cell of the column holds after the operator typed `typed`; none when the cell's
    // kind refuses it (the cell then keeps what it held).
    static std::optional<QString> acceptCell(int col, const QString& typed);
    // The amount an amount cell holds: whole rupees of at most six digits; none for any other
    // text (a sign, a point, an exponent, a letter), which is refused and counts for nothing.
    static std::optional<qint64> amountValue(const QString& cell);
    // The bank code of a bank text: what stands left of its first "-", trimmed.
    static QString bankCodeOf(const QString& bankText);
    static QString upiBank() { return QStringLiteral("UPI - UPI"); }

    // Empties the grid and gives it the rows a candidate's instruments fill.
    void prepareRows();
    void showInstruments(const std::vector<Instrument>& instruments);

    // A row lacks its type, number, date or bank, or its amount is 0 (or not one the cell holds).
    bool isIncomplete(int row) const;
    // The rows to file: from row 1 down to the first row without type, number, date or bank.
    // No amount ends the list: one the cell cannot hold (a sign, a fraction) is refused by name.
    std::vector<Instrument> instrumentsToFile() const;
    // Checks every row to file as the cell checks do, however the operator left its cells
    // (Enter and moves to the right run none of the bank checks), and also its date and amount;
    // a known bank becomes the master's bank text. On the first fault it shows that check's
    // message, makes the cell active again and returns false.
    bool checkRowsToFile();
    // Every number and amount cell holds what its cell can take whole (a typed "53999.5" or a
    // seven-digit number is kept as typed, for this to refuse): on the first that does not,
    // a message naming the cell, the cell active again, and false.
    bool checkValuesWhole();

    // Moves the cursor as the form's own steps do, without the leave-cell checks.
    void activate(int row, int col);

signals:
    // The type cell was left empty: the operator records the missing instrument instead.
    void typeLeftEmpty();
    // Enter on the last cell: the focus goes on to the next field of the form.
    void leftByEnter();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void checkLeftCell(int col, int row, int newCol, int newRow);
    // The checks of a cell left for a cell of newRow; `moving` when the cursor really moves on
    // (the type's defaults and the end of the list follow), not when an action reads the grid.
    bool checkCell(int col, int row, int newRow, bool moving);
    bool checkType(int row, bool moving);
    bool checkNumber(int row);
    bool checkNumberFits(int row);
    bool checkBank(int row);
    bool checkDate(int row);
    bool checkAmount(int row);
    // The cell of `col` holds what its column accepts; else refused with `refusal`, which takes
    // the row and the value.
    bool checkFits(int row, int col, const QString& refusal);
    int rowsToFile() const;
    void reactivate(int row, int col);
    // Warns with `message` and, the form still open, puts the operator back in the cell; false.
    bool refuseCell(int row, int col, const QString& message);
    void reopen(int row, int col);
    void pickBank();
    void advance();
    friend class InstrumentDelegate;

    BankLookup m_bankLookup;
    BankPicker m_bankPicker;
    DraftAmount m_draftAmount;
    bool m_quiet = false;
    bool m_typeDefaults = true;
    bool m_bankAlongRow = false;
};

} // namespace counsel
