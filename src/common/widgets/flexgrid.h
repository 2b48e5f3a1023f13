#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>
#include <QTableWidget>

namespace counsel {

// A read-only text matrix for the seat grids, the status grid and the hall boards. Cells are
// addressed from (0, 0) and the fixed rows and columns at the top and left are part of the
// matrix, as headings the forms write themselves.
class FlexGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit FlexGrid(QWidget* parent = nullptr);

    int rows() const { return rowCount(); }
    int cols() const { return columnCount(); }
    void setRows(int rows);
    void setCols(int cols);
    int fixedRows() const { return m_fixedRows; }
    int fixedCols() const { return m_fixedCols; }
    void setFixedRows(int rows);
    void setFixedCols(int cols);

    QString textMatrix(int row, int col) const;
    void setTextMatrix(int row, int col, const QString& text);

    QColor cellBackground(int row, int col) const;
    void setCellBackground(int row, int col, const QColor& colour);
    QColor cellForeground(int row, int col) const;
    void setCellForeground(int row, int col, const QColor& colour);
    QFont cellFont(int row, int col) const;
    void setCellFont(int row, int col, const QFont& font);
    Qt::Alignment cellAlignment(int row, int col) const;
    void setCellAlignment(int row, int col, Qt::Alignment alignment);

    // Shows the block from (row, col) as one cell carrying the text of its top-left cell.
    void mergeCells(int row, int col, int rowSpan, int colSpan);

    // One empty row and no columns, as a cleared form shows it.
    void clearToOneRow();

    // The width, in pixels, a column needs to show the cell's text whole in the cell's own font,
    // the cell's margins and the grid line included.
    int cellTextWidth(int row, int col) const;
    // Widens the column, never narrows it, so that the cell's text shows whole.
    void fitColumnToCell(int row, int col);

    // A grid on a wall screen shows its cells and nothing of a cursor: it takes no focus,
    // selects no cell and keeps no current cell, also after a click on it.
    void setWallDisplay();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    // The cell the keyboard starts from when the grid takes the focus without a cell of its own
    // (or on a heading): the first cell below and right of the fixed rows and columns.
    virtual QPoint homeCell() const { return {m_fixedCols, m_fixedRows}; }

private:
    QTableWidgetItem* cellItem(int row, int col);
    void paintFixed();

    int m_fixedRows = 0;
    int m_fixedCols = 0;
};

} // namespace counsel
