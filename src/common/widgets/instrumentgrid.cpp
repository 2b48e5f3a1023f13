#include "common/instrumentgrid.h"

#include "common/db.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/childform.h"
#include "common/dateformat.h"
#include "common/frmhelp.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTimer>

namespace counsel {

namespace {

const QDate kEarliestDate(1990, 1, 1);
const QDate kLatestDate(2100, 12, 31);
const QString kTypeDraft = QStringLiteral("D");
const QString kTypeCheque = QStringLiteral("Q");
const QString kTypeUpi = QStringLiteral("U");
const QString kUpiNumber = QStringLiteral("000000");
// On a type cell: the type whose defaults the row was last given (or that it was loaded with).
constexpr int kFilledForRole = Qt::UserRole + 16;

// The amount a cell stands for: what it holds when the cell takes it whole, else 0. A value
// the amount check refuses ("2e4", "-5", "53999.5") counts as no amount, never as a part of it.
qint64 amountOf(const QString& cell)
{
    return InstrumentGrid::amountValue(cell).value_or(0);
}

} // namespace

// Typing in a cell goes through the column's kind; Enter commits and moves on along the row.
class InstrumentDelegate : public QStyledItemDelegate {
public:
    explicit InstrumentDelegate(InstrumentGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* editor = new QLineEdit(parent);
        const int col = index.column() + 1;
        // The number editor takes more than its cell holds, and the amount editor every key: a
        // keystroke an editor swallowed would change the value without a word ("53999.5"
        // becoming 539995, "2e4" becoming 24). What the cell cannot hold whole is refused by
        // its check instead, by row and value.
        static const QRegularExpression number(QStringLiteral("\\d{0,20}"));
        static const QRegularExpression date(QStringLiteral("[0-9/]{0,10}"));
        switch (col) {
        case InstrumentGrid::TypeCol:
            editor->setMaxLength(1);
            break;
        case InstrumentGrid::NumberCol:
            editor->setValidator(new QRegularExpressionValidator(number, editor));
            break;
        case InstrumentGrid::DateCol:
            editor->setValidator(new QRegularExpressionValidator(date, editor));
            editor->setToolTip(QStringLiteral("Date in dd/mm/yyyy format"));
            break;
        case InstrumentGrid::BankCol:
            editor->setMaxLength(100);
            break;
        default:
            break;
        }
        return editor;
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        const QString typed = static_cast<QLineEdit*>(editor)->text();
        const auto accepted = InstrumentGrid::acceptCell(index.column() + 1, typed);
        // A value the cell cannot read or hold stays as typed, for its check to refuse; dropping
        // it would leave the row looking complete with the previous value, or none.
        model->setData(index, accepted ? *accepted : typed.trimmed(), Qt::EditRole);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (isEnterKey(key)) {
                auto* editor = static_cast<QWidget*>(watched);
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                m_grid->advance();
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(watched, event);
    }

private:
    InstrumentGrid* m_grid;
};

InstrumentGrid::InstrumentGrid(QWidget* parent) : SpreadGrid(parent)
{
    setColumnCount(5);
    const char* headings[] = {"Type", "Instr. No.", "Instr. Date", "Bank Name", "Amount"};
    // The designed widths in the grid's character units, at about 8 pixels each.
    const double widths[] = {8.25, 13.87, 14.62, 46, 13};
    for (int col = TypeCol; col <= AmountCol; ++col) {
        setTextColumn(col);
        setColumnHeading(col, QLatin1String(headings[col - 1]));
        setColumnWidthPixels(col, int(widths[col - 1] * 8));
        setItemDelegateForColumn(col - 1, new InstrumentDelegate(this));
    }
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked
                    | QAbstractItemView::EditKeyPressed);
    ResetSpread(*this);
    // The grid works on the connection of the form it sits in, which it knows once placed.
    m_bankPicker = [this](QWidget* parent) -> std::optional<Bank> {
        for (QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) {
            if (const auto* form = qobject_cast<ChildForm*>(widget))
                return pickFromBankList(form->db(), parent);
        }
        return std::nullopt;
    };
    connect(this, &SpreadGrid::leaveCell, this, &InstrumentGrid::checkLeftCell);
    // An action that reads the grid checks the cell still being typed in as leaving it along
    // its row would.
    setCellCheck([this](int row, int col) {
        QScopedValueRollback quiet(m_quiet, true);
        return checkCell(col, row, row, false);
    });
}

std::optional<Bank> InstrumentGrid::pickFromBankList(Db& db, QWidget* parent)
{
    const std::optional<LookupEntry> choice = PickBank(db, parent);
    if (!choice)
        return std::nullopt;
    return Bank{choice->code, choice->name};
}

std::optional<QString> InstrumentGrid::acceptCell(int col, const QString& typed)
{
    const QString text = typed.trimmed();
    switch (col) {
    case TypeCol:
        if (text.size() > 1)
            return std::nullopt;
        return text.toUpper();
    case NumberCol: {
        static const QRegularExpression digits(QStringLiteral("^\\d{0,6}$"));
        if (!digits.match(text).hasMatch())
            return std::nullopt;
        return text;
    }
    case DateCol: {
        if (text.isEmpty())
            return text;
        // Day and month may come without their leading zeros, and a date typed as eight digits
        // without separators reads as ddmmyyyy.
        static const QRegularExpression digitsOnly(QStringLiteral("^\\d{8}$"));
        const QDate date = digitsOnly.match(text).hasMatch()
            ? QDate::fromString(text, QStringLiteral("ddMMyyyy"))
            : QDate::fromString(text, QStringLiteral("d/M/yyyy"));
        if (!date.isValid() || date < kEarliestDate || date > kLatestDate)
            return std::nullopt;
        return date.toString(kDateFormat);
    }
    case BankCol:
        if (typed.size() > 100)
            return std::nullopt;
        return typed;
    case AmountCol: {
        if (text.isEmpty())
            return text;
        const std::optional<qint64> amount = amountValue(text);
        if (!amount)
            return std::nullopt;
        return QString::number(*amount);
    }
    default:
        return typed;
    }
}

std::optional<qint64> InstrumentGrid::amountValue(const QString& cell)
{
    // Whole rupees in digits only: no sign, point, exponent or grouping is read into an amount.
    static const QRegularExpression whole(QStringLiteral("^\\d{1,6}$"));
    const QString text = cell.trimmed();
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

QString InstrumentGrid::bankCodeOf(const QString& bankText)
{
    const qsizetype dash = bankText.indexOf(QLatin1Char('-'));
    return dash < 0 ? QString() : bankText.left(dash).trimmed();
}

void InstrumentGrid::prepareRows()
{
    QScopedValueRollback quiet(m_quiet, true);
    ResetSpread(*this);
    setRowCount(kRows);
    for (int row = 1; row <= kRows; ++row)
        setRowHeightPixels(row, 24);
}

void InstrumentGrid::showInstruments(const std::vector<Instrument>& instruments)
{
    QScopedValueRollback quiet(m_quiet, true);
    int row = 0;
    for (const Instrument& i : instruments) {
        ++row;
        if (row > rowCount())
            setRowCount(row);
        setText(row, TypeCol, i.type);
        if (QTableWidgetItem* typeCell = item(row - 1, TypeCol - 1))
            typeCell->setData(kFilledForRole, i.type.trimmed());
        setText(row, NumberCol, i.number);
        setText(row, DateCol, i.date.toString(kDateFormat));
        setText(row, BankCol, i.bank);
        setText(row, AmountCol, QString::number(i.amount));
    }
}

bool InstrumentGrid::isIncomplete(int row) const
{
    for (const int col : {TypeCol, BankCol, NumberCol, DateCol}) {
        if (text(row, col).trimmed().isEmpty())
            return true;
    }
    return amountOf(text(row, AmountCol)) == 0;
}

int InstrumentGrid::rowsToFile() const
{
    int rows = 0;
    for (int row = 1; row <= rowCount(); ++row) {
        for (const int col : {TypeCol, NumberCol, DateCol, BankCol}) {
            if (text(row, col).trimmed().isEmpty())
                return rows;
        }
        rows = row;
    }
    return rows;
}

std::vector<Instrument> InstrumentGrid::instrumentsToFile() const
{
    std::vector<Instrument> list;
    for (int row = 1; row <= rowsToFile(); ++row) {
        Instrument i;
        i.type = text(row, TypeCol).trimmed();
        i.number = text(row, NumberCol).trimmed();
        i.bank = text(row, BankCol).trimmed();
        i.amount = amountOf(text(row, AmountCol));
        // Read as the cell reads what is typed into it; a date it would not take is no date,
        // and the store refuses the row.
        const std::optional<QString> date = acceptCell(DateCol, text(row, DateCol));
        i.date = date ? QDate::fromString(*date, kDateFormat) : QDate();
        i.bankCode = bankCodeOf(i.bank);
        list.push_back(i);
    }
    return list;
}

bool InstrumentGrid::checkRowsToFile()
{
    // The checks move the cursor back themselves; those moves are no operator's moves.
    QScopedValueRollback quiet(m_quiet, true);
    QPointer<InstrumentGrid> self(this);
    const int rows = rowsToFile();
    for (int row = 1; row <= rows; ++row) {
        const QString type = text(row, TypeCol).trimmed();
        if (type != kTypeDraft && type != kTypeCheque && type != kTypeUpi) {
            return refuseCell(row, TypeCol,
                              QStringLiteral("Invalid Instr. Type!!. Enter D for DD, Q for Cheque, U for UPI"));
        }
        // A number is refused where it comes again, as when the operator leaves that cell.
        const QString number = text(row, NumberCol).trimmed();
        for (int earlier = 1; earlier < row; ++earlier) {
            if (text(earlier, NumberCol).trimmed() == number) {
                return refuseCell(row, NumberCol, QStringLiteral("This DD no. already exist!!"));
            }
        }
        if (!checkDate(row) || !self || !checkBank(row) || !self || !checkAmount(row))
            return false;
    }
    return true;
}

bool InstrumentGrid::checkDate(int row)
{
    if (acceptCell(DateCol, text(row, DateCol)))
        return true;
    return refuseCell(row, DateCol, QStringLiteral("Invalid Instr. Date!!. Enter the date as dd/mm/yyyy"));
}

bool InstrumentGrid::checkAmount(int row)
{
    return checkFits(row, AmountCol,
                     QStringLiteral("Invalid Amount!! The Amount of row %1, \"%2\", is not a whole number of "
                                    "rupees from 0 to 999999."));
}

bool InstrumentGrid::checkNumberFits(int row)
{
    return checkFits(row, NumberCol,
                     QStringLiteral("Invalid Instr. No.!! The Instr. No. of row %1, \"%2\", is not a number of at "
                                    "most 6 digits."));
}

bool InstrumentGrid::checkFits(int row, int col, const QString& refusal)
{
    const QString value = text(row, col);
    if (acceptCell(col, value))
        return true;
    return refuseCell(row, col, refusal.arg(row).arg(value.trimmed()));
}

bool InstrumentGrid::checkValuesWhole()
{
    QScopedValueRollback quiet(m_quiet, true);
    QPointer<InstrumentGrid> self(this);
    for (int row = 1; row <= rowCount(); ++row) {
        if (!checkNumberFits(row) || !self || !checkAmount(row))
            return false;
    }
    return true;
}

void InstrumentGrid::activate(int row, int col)
{
    QScopedValueRollback quiet(m_quiet, true);
    setFocus(Qt::OtherFocusReason);
    setActiveCell(row, col);
}

void InstrumentGrid::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        advance();
        return;
    }
    if (plain && event->key() == Qt::Key_F1) {
        if (activeCol() == BankCol)
            pickBank();
        return;
    }
    SpreadGrid::keyPressEvent(event);
}

void InstrumentGrid::advance()
{
    const int row = activeRow();
    const int col = activeCol();
    if (row < 1 || col < 1)
        return;
    if (col < AmountCol)
        setActiveCell(row, col + 1);
    else if (row < rowCount())
        setActiveCell(row + 1, TypeCol);
    else
        emit leftByEnter();
}

void InstrumentGrid::checkLeftCell(int col, int row, int /*newCol*/, int newRow)
{
    if (m_quiet)
        return;
    // The checks move the cursor back themselves; those moves are no operator's moves.
    QScopedValueRollback quiet(m_quiet, true);
    checkCell(col, row, newRow, true);
}

bool InstrumentGrid::checkCell(int col, int row, int newRow, bool moving)
{
    // Moving up checks nothing: the operator may go back to correct an earlier row.
    if (newRow < row)
        return true;
    QPointer<InstrumentGrid> self(this);
    switch (col) {
    case TypeCol:
        return checkType(row, moving);
    case NumberCol:
        return checkNumberFits(row) && self && checkNumber(row);
    case BankCol:
        return newRow > row || m_bankAlongRow ? checkBank(row) : true;
    case AmountCol:
        // The amount editor lets through what the cell cannot hold (a fraction, a seventh
        // digit), so that it is refused here by name instead of being cut while typed. A date
        // the cell cannot read stays for the action's own check.
        return checkAmount(row);
    default:
        return true;
    }
}

bool InstrumentGrid::checkType(int row, bool moving)
{
    const QString type = text(row, TypeCol).trimmed();
    if (!type.isEmpty() && type != kTypeDraft && type != kTypeCheque && type != kTypeUpi) {
        return refuseCell(row, TypeCol,
                          QStringLiteral("Invalid Instr. Type!!. Enter D for DD, Q for Cheque, U for UPI"));
    }
    // An action reading the grid with the cursor still in the cell only checks it: the list is
    // not ended and no default is put in that the operator would not see before it is saved.
    if (!moving)
        return true;
    if (type.isEmpty()) {
        emit typeLeftEmpty();
        return true;
    }
    if (!m_typeDefaults)
        return true;
    // The defaults are filled in when a row takes its type, not every time the cell is left:
    // Enter walks back through the type cell on its way along the rows, and a typed amount or
    // a stored instrument must not go back to the defaults each time.
    QTableWidgetItem* typeCell = item(row - 1, TypeCol - 1);
    if (typeCell && typeCell->data(kFilledForRole).toString() == type)
        return true;
    if (typeCell)
        typeCell->setData(kFilledForRole, type);
    if (type == kTypeUpi) {
        setText(row, NumberCol, kUpiNumber);
        setText(row, DateCol, QDate::currentDate().toString(kDateFormat));
        setText(row, BankCol, upiBank());
        setText(row, AmountCol, QStringLiteral("0"));
    } else if (type == kTypeDraft) {
        if (const std::optional<QString> amount = m_draftAmount ? m_draftAmount() : std::nullopt)
            setText(row, AmountCol, *amount);
    } else {
        setText(row, AmountCol, QStringLiteral("0"));
    }
    return true;
}

bool InstrumentGrid::checkNumber(int row)
{
    const QString number = text(row, NumberCol).trimmed();
    if (number.isEmpty())
        return true;
    for (int other = 1; other <= rowCount(); ++other) {
        const QString otherNumber = text(other, NumberCol).trimmed();
        if (otherNumber.isEmpty())
            break;
        if (other != row && otherNumber == number) {
            return refuseCell(row, NumberCol, QStringLiteral("This DD no. already exist!!"));
        }
    }
    return true;
}

bool InstrumentGrid::checkBank(int row)
{
    const QString type = text(row, TypeCol).trimmed();
    const QString bank = text(row, BankCol).trimmed();
    if (!type.isEmpty() && bank.isEmpty()) {
        Messages::information(this, QStringLiteral("Select Bank. Press F1"));
        reactivate(row, BankCol);
        return false;
    }
    if (!bank.isEmpty() && !bank.contains(QLatin1Char('-'))) {
        return refuseCell(row, BankCol, QStringLiteral("Invalid Code"));
    }
    const QString code = bankCodeOf(bank);
    if (code.isEmpty()) {
        if (type.isEmpty())
            return true;
        Messages::information(this, QStringLiteral("Select Bank. Press F1 for list"));
        reactivate(row, BankCol);
        return false;
    }
    QPointer<InstrumentGrid> self(this);
    try {
        const std::optional<Bank> found = m_bankLookup ? m_bankLookup(code) : std::nullopt;
        if (!self)
            return false;
        if (!found) {
            return refuseCell(row, BankCol, QStringLiteral("Invalid Code"));
        }
        setText(row, BankCol, found->code + QLatin1String(" - ") + found->name);
        return true;
    } catch (const std::exception& error) {
        ErrorBox(this, error);
    }
    return false;
}

bool InstrumentGrid::refuseCell(int row, int col, const QString& message)
{
    QPointer<InstrumentGrid> self(this);
    Messages::warning(this, message);
    if (self)
        reactivate(row, col);
    return false;
}

void InstrumentGrid::reactivate(int row, int col)
{
    setFocus(Qt::OtherFocusReason);
    setActiveCell(row, col);
    // A check runs while the view moves on: once this event is over the view opens the editor
    // of the cell the operator was heading for, which would take the next keystrokes. That
    // editor goes unsaved and the refused cell is edited again, its text selected.
    QTimer::singleShot(0, this, [this, row, col] { reopen(row, col); });
}

void InstrumentGrid::reopen(int row, int col)
{
    if (activeRow() != row || activeCol() != col)
        return;
    for (int r = 0; r < rowCount(); ++r) {
        for (int c = 0; c < columnCount(); ++c) {
            if (r == row - 1 && c == col - 1)
                continue;
            if (QWidget* editor = indexWidget(model()->index(r, c)))
                closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
    const QModelIndex refused = model()->index(row - 1, col - 1);
    if (!indexWidget(refused))
        edit(refused);
    if (auto* editor = qobject_cast<QLineEdit*>(indexWidget(refused))) {
        editor->setFocus(Qt::OtherFocusReason);
        editor->selectAll();
    }
}

void InstrumentGrid::pickBank()
{
    const int row = activeRow();
    QPointer<InstrumentGrid> self(this);
    const std::optional<Bank> choice = m_bankPicker ? m_bankPicker(this) : std::nullopt;
    if (!self || !choice)
        return;
    setText(row, BankCol, choice->code + QLatin1String(" - ") + choice->name);
}

} // namespace counsel
