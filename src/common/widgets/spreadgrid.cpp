#include "common/spreadgrid.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

#include "common/cellcolour.h"
#include "common/childform.h"

namespace counsel {

namespace {

constexpr int kButtonColourRole = Qt::UserRole + 1;

// Button cells are painted rather than being real buttons, so that a list of thousands of
// candidates stays light and every cell, button or not, is an item with a text.
class SpreadDelegate : public QStyledItemDelegate {
public:
    explicit SpreadDelegate(SpreadGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (kind(index) != SpreadGrid::CellKind::Button) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionButton button;
        button.rect = option.rect.adjusted(1, 1, -1, -1);
        button.text = index.data(Qt::DisplayRole).toString();
        button.state = option.state & (QStyle::State_Enabled | QStyle::State_HasFocus);
        button.state |= QStyle::State_Raised;
        button.palette = option.palette;
        const QVariant colour = index.data(kButtonColourRole);
        if (colour.isValid())
            button.palette.setColor(QPalette::Button, colour.value<QColor>());
        const QVariant caption = index.data(Qt::ForegroundRole);
        if (caption.isValid())
            button.palette.setColor(QPalette::ButtonText, caption.value<QBrush>().color());
        button.fontMetrics = option.fontMetrics;
        painter->save();
        painter->setFont(option.font);
        m_grid->style()->drawControl(QStyle::CE_PushButton, &button, painter, m_grid);
        painter->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (kind(index) != SpreadGrid::CellKind::Combo)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* combo = new QComboBox(parent);
        combo->addItems(m_grid->comboItems(index.column() + 1));
        return combo;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            combo->setCurrentIndex(combo->findText(index.data(Qt::DisplayRole).toString()));
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            model->setData(index, combo->currentText(), Qt::DisplayRole);
        else
            QStyledItemDelegate::setModelData(editor, model, index);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Enter takes the editor's text into the cell at once. The base delegate does it from a
        // queued call, after the key has gone on to the grid and its form: a form that moves the
        // focus on Enter (out of the grid from its last row) has closed the editor by then, and
        // the queued call commits and closes an editor the view no longer holds.
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            auto* editor = qobject_cast<QWidget*>(watched);
            if (editor && isEnterKey(key)) {
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
                // The key goes on, so that the form's Enter still moves the focus as it did.
                return false;
            }
        }
        return QStyledItemDelegate::eventFilter(watched, event);
    }

private:
    SpreadGrid::CellKind kind(const QModelIndex& index) const { return m_grid->columnKind(index.column() + 1); }

    SpreadGrid* m_grid;
};

} // namespace

SpreadGrid::SpreadGrid(QWidget* parent) : QTableWidget(parent)
{
    setItemDelegate(new SpreadDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A cell may carry a code after a run of blanks; it must stay beyond the cell's edge,
    // not wrap onto a second line or show as an ellipsis.
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    // Tab and Shift+Tab leave the grid for the form's next and previous field, from any cell and
    // from an open editor alike; the cells are walked with Enter and the arrow keys.
    setTabKeyNavigation(false);
    connect(model(), &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int col = first; col <= last; ++col)
            m_columns.insert(col, Column{});
        formCells(0, rowCount() - 1, first, last);
    });
    connect(model(), &QAbstractItemModel::columnsRemoved, this, [this](const QModelIndex&, int first, int last) {
        m_columns.remove(first, last - first + 1);
    });
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        formCells(first, last, 0, columnCount() - 1);
    });
    // Leaving a cell runs its checks (or, moving up, deliberately none): its typing is no longer
    // unchecked. Connected first, so that it holds before any check runs.
    connect(this, &SpreadGrid::leaveCell, this, [this](int col, int row, int, int) {
        if (row - 1 == m_uncheckedRow && col - 1 == m_uncheckedCol)
            m_uncheckedRow = m_uncheckedCol = -1;
    });
    connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int col, int oldRow, int oldCol) {
        if (!m_resizing && row >= 0 && col >= 0 && oldRow >= 0 && oldCol >= 0)
            emit leaveCell(oldCol + 1, oldRow + 1, col + 1, row + 1);
    });
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (columnKind(index.column() + 1) == CellKind::Button)
            emit buttonClicked(index.column() + 1, index.row() + 1);
    });
    // A double click on a cell that takes no typing acts on its row, as Enter there does.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (columnKind(index.column() + 1) == CellKind::Button || (index.flags() & Qt::ItemIsEditable))
            return;
        if (const int action = rowActionColumn(); action > 0)
            emit buttonClicked(action, index.row() + 1);
    });
}

void SpreadGrid::setTextColumn(int col)
{
    setColumn(col, Column{CellKind::Text, {}, {}, column(col).locked});
}

void SpreadGrid::setComboColumn(int col, const QStringList& items)
{
    setColumn(col, Column{CellKind::Combo, items, {}, column(col).locked});
}

void SpreadGrid::setButtonColumn(int col, const QString& caption)
{
    setColumn(col, Column{CellKind::Button, {}, caption, column(col).locked});
}

SpreadGrid::CellKind SpreadGrid::columnKind(int col) const
{
    return column(col).kind;
}

QStringList SpreadGrid::comboItems(int col) const
{
    return column(col).items;
}

QString SpreadGrid::designedCaption(int col) const
{
    return column(col).caption;
}

void SpreadGrid::setColumnHeading(int col, const QString& heading)
{
    setHorizontalHeaderItem(col - 1, new QTableWidgetItem(heading));
}

void SpreadGrid::setColumnWidthPixels(int col, int width)
{
    setColumnWidth(col - 1, width);
}

void SpreadGrid::setColumnLocked(int col, bool locked)
{
    Column design = column(col);
    design.locked = locked;
    setColumn(col, design);
}

void SpreadGrid::setRowCount(int rows)
{
    m_resizing = true;
    QTableWidget::setRowCount(rows);
    m_resizing = false;
}

void SpreadGrid::setRowHeightPixels(int row, int height)
{
    setRowHeight(row - 1, height);
}

QString SpreadGrid::text(int row, int col) const
{
    const auto* item = cell(row, col);
    return item ? item->text() : QString();
}

void SpreadGrid::setText(int row, int col, const QString& text)
{
    if (auto* item = cell(row, col)) {
        dropEditor(row - 1, col - 1);
        item->setText(text);
    }
}

QColor SpreadGrid::cellBackground(int row, int col) const
{
    return shownColour(cell(row, col), &QTableWidgetItem::background, palette().color(QPalette::Base));
}

void SpreadGrid::setCellBackground(int row, int col, const QColor& colour)
{
    if (auto* item = cell(row, col))
        item->setBackground(colour);
}

void SpreadGrid::setRowBackground(int row, const QColor& colour)
{
    for (int col = 1; col <= columnCount(); ++col)
        setCellBackground(row, col, colour);
}

QColor SpreadGrid::buttonColour(int row, int col) const
{
    const auto* item = cell(row, col);
    const QVariant colour = item ? item->data(kButtonColourRole) : QVariant();
    return colour.isValid() ? colour.value<QColor>() : palette().color(QPalette::Button);
}

void SpreadGrid::setButtonColour(int row, int col, const QColor& colour)
{
    if (auto* item = cell(row, col))
        item->setData(kButtonColourRole, colour);
}

QColor SpreadGrid::buttonCaptionColour(int row, int col) const
{
    const auto* item = cell(row, col);
    const QVariant colour = item ? item->data(Qt::ForegroundRole) : QVariant();
    return colour.isValid() ? colour.value<QBrush>().color() : palette().color(QPalette::ButtonText);
}

void SpreadGrid::setButtonCaptionColour(int row, int col, const QColor& colour)
{
    if (auto* item = cell(row, col))
        item->setForeground(colour);
}

int SpreadGrid::activeRow() const
{
    return currentRow() + 1;
}

int SpreadGrid::activeCol() const
{
    return currentColumn() + 1;
}

void SpreadGrid::fitColumnsToView()
{
    const QHeaderView* rowHeadings = verticalHeader();
    int headings = 0;
    if (!rowHeadings->isHidden())
        headings = rowHeadings->minimumWidth() > 0 ? rowHeadings->minimumWidth() : rowHeadings->sizeHint().width();
    const int room =
        width() - 2 * frameWidth() - headings - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    int total = 0;
    for (int col = 0; col < columnCount(); ++col)
        total += columnWidth(col);
    while (total > room && columnCount() > 0) {
        int widest = 0;
        for (int col = 1; col < columnCount(); ++col) {
            if (columnWidth(col) > columnWidth(widest))
                widest = col;
        }
        if (columnWidth(widest) <= 1)
            break;
        setColumnWidth(widest, columnWidth(widest) - 1);
        --total;
    }
}

void SpreadGrid::fitHeadings()
{
    QHeaderView* headings = horizontalHeader();
    for (int col = 0; col < columnCount(); ++col) {
        const int needed = headings->sectionSizeHint(col);
        const int missing = needed - columnWidth(col);
        if (missing <= 0)
            continue;
        int widest = -1;
        for (int other = 0; other < columnCount(); ++other) {
            if (other != col && (widest < 0 || columnWidth(other) > columnWidth(widest)))
                widest = other;
        }
        setColumnWidth(col, needed);
        if (widest >= 0)
            setColumnWidth(widest, std::max(1, columnWidth(widest) - missing));
    }
}

void SpreadGrid::showEvent(QShowEvent* event)
{
    QTableWidget::showEvent(event);
    if (m_headingsWhole)
        fitHeadings();
}

void SpreadGrid::setActiveCell(int row, int col)
{
    // A leave-cell check that fails makes its cell the active one again: the cell is not left.
    if (m_leaving)
        m_leaveRefused = true;
    setCurrentCell(row - 1, col - 1);
}

void SpreadGrid::clearBlock(int row1, int col1, int row2, int col2)
{
    formCells(std::max(row1, 1) - 1, std::min(row2, rowCount()) - 1, std::max(col1, 1) - 1,
              std::min(col2, columnCount()) - 1);
}

void SpreadGrid::clearAll()
{
    clearBlock(1, 1, rowCount(), columnCount());
}

void SpreadGrid::setFontBold(bool bold)
{
    QFont face = font();
    face.setBold(bold);
    setFont(face);
}

bool SpreadGrid::commitEdit()
{
    const QModelIndex current = currentIndex();
    if (QWidget* editor = current.isValid() ? indexWidget(current) : nullptr) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    const int row = m_uncheckedRow;
    const int col = m_uncheckedCol;
    m_uncheckedRow = m_uncheckedCol = -1;
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount() || !m_cellCheck)
        return true;
    return m_cellCheck(row + 1, col + 1);
}

void SpreadGrid::commitData(QWidget* editor)
{
    QTableWidget::commitData(editor);
    const QModelIndex current = currentIndex();
    if (current.isValid() && indexWidget(current) == editor) {
        m_uncheckedRow = current.row();
        m_uncheckedCol = current.column();
    }
    emit typingTaken();
}

void SpreadGrid::keyPressEvent(QKeyEvent* event)
{
    QPointer<SpreadGrid> self(this);
    emit keyDown(event->key(), event->modifiers());
    if (!self)
        return;
    const int row = currentRow();
    const int col = currentColumn();
    if (event->key() == Qt::Key_Space && row >= 0 && columnKind(col + 1) == CellKind::Button) {
        emit buttonClicked(col + 1, row + 1);
        return;
    }
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && row >= 0 && col >= 0) {
        // Enter on a row does what a click on its button, or a double click on the row, does.
        if (columnKind(col + 1) == CellKind::Button) {
            emit buttonClicked(col + 1, row + 1);
            return;
        }
        const int action = rowActionColumn();
        const QTableWidgetItem* current = item(row, col);
        if (action > 0 && current && !(current->flags() & Qt::ItemIsEditable)) {
            emit buttonClicked(action, row + 1);
            return;
        }
    }
    const QModelIndex before = currentIndex();
    QWidget* editor = before.isValid() ? indexWidget(before) : nullptr;
    QTableWidget::keyPressEvent(event);
    if (!self || !editor)
        return;
    // A move with no cell beyond the edge (Down on the last row, Up on the first) leaves the
    // cursor where it was; the typing ends all the same, as any other move ends it, so that the
    // next key starts the cell afresh instead of being added to what was typed. Going forward
    // the cell is checked as leaving it forward checks it; going back nothing is checked.
    const int key = event->key();
    const bool forward = key == Qt::Key_Down || key == Qt::Key_PageDown;
    const bool back = key == Qt::Key_Up || key == Qt::Key_PageUp;
    if ((!forward && !back) || currentIndex() != before || indexWidget(before) != editor)
        return;
    event->accept();
    if (forward) {
        commitEdit();
        return;
    }
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool SpreadGrid::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            leaveByTab(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QTableWidget::event(event);
}

void SpreadGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Tab in an open editor: the delegate has committed the cell; the editor closes and the
    // focus leaves the grid, instead of the next cell's editor opening.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem) {
        QTableWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
        leaveByTab(hint == QAbstractItemDelegate::EditNextItem);
        return;
    }
    QTableWidget::closeEditor(editor, hint);
}

void SpreadGrid::leaveByTab(bool forward)
{
    QPointer<SpreadGrid> self(this);
    const int row = currentRow();
    const int col = currentColumn();
    if (row >= 0 && col >= 0) {
        // The cell is left as by a move along its row going forward, or upwards going back, so
        // its checks run as the leave-cell convention says; a check that fails makes the cell
        // active again, and then the focus stays on it.
        const QScopedValueRollback leaving(m_leaving, true);
        m_leaveRefused = false;
        emit leaveCell(col + 1, row + 1, col + 1, forward ? row + 1 : row);
        if (!self || m_leaveRefused)
            return;
        // A check may have sent the focus on by itself (an empty type cell goes to "No DD").
        if (QApplication::focusWidget() != this && !isAncestorOf(QApplication::focusWidget()))
            return;
    }
    QTableWidget::focusNextPrevChild(forward);
}

int SpreadGrid::rowActionColumn() const
{
    int action = 0;
    for (int col = 1; col <= m_columns.size(); ++col) {
        if (m_columns.at(col - 1).kind != CellKind::Button)
            continue;
        if (action > 0)
            return 0;
        action = col;
    }
    return action;
}

SpreadGrid::Column SpreadGrid::column(int col) const
{
    return col >= 1 && col <= m_columns.size() ? m_columns.at(col - 1) : Column{};
}

void SpreadGrid::setColumn(int col, const Column& design)
{
    if (col < 1 || col > m_columns.size())
        return;
    m_columns[col - 1] = design;
    formCells(0, rowCount() - 1, col - 1, col - 1);
}

void SpreadGrid::formCells(int firstRow, int lastRow, int firstCol, int lastCol)
{
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int col = firstCol; col <= lastCol; ++col)
            formCell(row, col);
    }
}

void SpreadGrid::formCell(int row, int col)
{
    dropEditor(row, col);
    if (row == m_uncheckedRow && col == m_uncheckedCol)
        m_uncheckedRow = m_uncheckedCol = -1;
    const Column design = column(col + 1);
    auto* item = new QTableWidgetItem;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (design.kind == CellKind::Button)
        item->setText(design.caption);
    else if (!design.locked)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    setItem(row, col, item);
}

void SpreadGrid::dropEditor(int row, int col)
{
    // An editor left open over a cell that the program has written would show its stale text
    // over the new value and commit it when it closes (Enter, leaving the cell, losing the
    // focus to a dialog). Its typing is superseded, so it goes without a commit.
    const QModelIndex index = model()->index(row, col);
    if (QWidget* editor = index.isValid() ? indexWidget(index) : nullptr)
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

QTableWidgetItem* SpreadGrid::cell(int row, int col) const
{
    return item(row - 1, col - 1);
}

void ResetSpread(SpreadGrid& grid)
{
    grid.clearAll();
    grid.setRowCount(1);
    grid.setFontBold(true);
}

} // namespace counsel
