#pragma once

#include "common/formcontext.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace counsel {

class SeatGrid;

// Which seats are still pending in a branch of the running programme group, without any
// candidate: one row per college, the general-merit entries and those of one chosen category,
// optionally narrowed to the colleges whose name, town or code match a typed pattern. It only
// reads; nothing is reserved or chosen here.
class frmseatsearch : public QDialog {
    Q_OBJECT
public:
    explicit frmseatsearch(const FormContext& context, QWidget* parent = nullptr);

    // Fills the branch, shift and category lists, nothing selected; runs at every showing.
    void formActivate();
    // "&Search": the grid for the chosen branch, category and college pattern.
    void search();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void gridClicked(int row, int col);

    Db& m_db;
    // The programme group of the round whose seats it shows.
    QString m_subCode;
    QComboBox* m_branch = nullptr;   // cmb(0)
    QComboBox* m_shift = nullptr;    // cmb(1)
    QComboBox* m_category = nullptr; // cmb(2)
    QLineEdit* m_college = nullptr;  // text(5)
    QPushButton* m_search = nullptr; // cmd(0)
    SeatGrid* m_grid = nullptr;      // MSF
};

} // namespace counsel
