#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTableWidget>

#include <functional>

namespace counsel {

// The entry and list grid of the stage forms: text, combo and button columns, a cursor whose
// moves are reported as leave-cell events, and key-down and button-click events. Rows and
// columns are counted from 1 in its own functions and signals, the first data row being row 1;
// the column headings are not a row.
class SpreadGrid : public QTableWidget {
    Q_OBJECT
public:
    enum class CellKind { Text, Combo, Button };

    explicit SpreadGrid(QWidget* parent = nullptr);

    // The designed kind of a column; rows added later take it. Changing a kind re-forms the
    // column's existing cells.
    void setTextColumn(int col);
    void setComboColumn(int col, const QStringList& items);
    void setButtonColumn(int col, const QString& caption);
    CellKind columnKind(int col) const;
    QStringList comboItems(int col) const;
    QString designedCaption(int col) const;

    void setColumnHeading(int col, const QString& heading);
    void setColumnWidthPixels(int col, int width);
    // Narrows the widest columns until every column fits the grid's width beside its row
    // headings and a vertical scroll bar, so that a list opens with its first and its last
    // column whole, whichever cell is made active.
    void fitColumnsToView();
    // Once shown (the fonts are settled then), a column whose heading would be cut is widened
    // to show it whole, and the widest other column gives up the room.
    void setHeadingsWhole(bool whole) { m_headingsWhole = whole; }
    void fitHeadings();
    // A locked column takes no typing.
    void setColumnLocked(int col, bool locked);

    // The number of data rows. Rows added take the designed kinds; a change of the count
    // moves no cursor that a leave-cell handler would have to check.
    void setRowCount(int rows);
    int maxRows() const { return rowCount(); }
    void setMaxRows(int rows) { setRowCount(rows); }
    void setRowHeightPixels(int row, int height);

    QString text(int row, int col) const;
    // An editor open on the cell closes without committing: the written text stands.
    void setText(int row, int col, const QString& text);
    QColor cellBackground(int row, int col) const;
    void setCellBackground(int row, int col, const QColor& colour);
    // A whole data row at once, as the lists colour their rows.
    void setRowBackground(int row, const QColor& colour);

    QString buttonCaption(int row, int col) const { return text(row, col); }
    void setButtonCaption(int row, int col, const QString& caption) { setText(row, col, caption); }
    QColor buttonColour(int row, int col) const;
    void setButtonColour(int row, int col, const QColor& colour);
    // The colour of a button cell's caption; the button keeps its own colour.
    QColor buttonCaptionColour(int row, int col) const;
    void setButtonCaptionColour(int row, int col, const QColor& colour);

    int activeRow() const;
    int activeCol() const;
    void setActiveCell(int row, int col);

    // Empties the block from (row1, col1) to (row2, col2); button cells return to their
    // designed caption and colour.
    void clearBlock(int row1, int col1, int row2, int col2);
    void clearAll();

    void setFontBold(bool bold);

    // Before an action reads the grid (a button, its mnemonic, a shortcut, a menu key): what is
    // typed into a cell still being edited becomes the cell's text, and a cell whose typing was
    // taken in without being left is checked as leaving it forward checks it. False when the
    // check refused the cell: it is the active cell again and the action stops. A mnemonic
    // leaves the focus where it was, so without this the action would read the text the cell
    // held before the typing.
    bool commitEdit();
    // The check leaving a cell forward runs, for commitEdit; true when the cell passes. It puts
    // the cursor back on a refused cell itself.
    using CellCheck = std::function<bool(int row, int col)>;
    void setCellCheck(CellCheck check) { m_cellCheck = std::move(check); }

signals:
    void buttonClicked(int col, int row);
    void leaveCell(int col, int row, int newCol, int newRow);
    void keyDown(int key, Qt::KeyboardModifiers modifiers);
    // What was typed into a cell has become its text: Enter, a move, the focus going elsewhere
    // or an action reading the grid (commitEdit) took it in, with or without leaving the cell.
    void typingTaken();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    struct Column {
        CellKind kind = CellKind::Text;
        QStringList items;
        QString caption;
        bool locked = false;
    };

    Column column(int col) const;
    void setColumn(int col, const Column& design);
    void formCells(int firstRow, int lastRow, int firstCol, int lastCol);
    void formCell(int row, int col);
    // Closes the cell's open editor, if any, discarding what was typed in it; counted from 0.
    void dropEditor(int row, int col);
    QTableWidgetItem* cell(int row, int col) const;
    // Tab and Shift+Tab: the current cell is left as the leave-cell convention says, then the
    // grid, unless a check kept the cursor on the cell.
    void leaveByTab(bool forward);
    // The one button column of a row, which Enter and a double click on the row press; 0 when the
    // grid has none or several.
    int rowActionColumn() const;

    QList<Column> m_columns;
    bool m_leaving = false;
    bool m_leaveRefused = false;
    bool m_resizing = false;
    bool m_headingsWhole = false;
    CellCheck m_cellCheck;
    // The cell (counted from 0) whose typing was taken in and not yet checked; -1 when none.
    int m_uncheckedRow = -1;
    int m_uncheckedCol = -1;

protected:
    // Notes the cell whose typing was taken in, until it is left and its checks run.
    void commitData(QWidget* editor) override;
};

// Empties the whole grid and leaves one row of the designed kinds, in a bold font.
void ResetSpread(SpreadGrid& grid);

} // namespace counsel
