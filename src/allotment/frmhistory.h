#pragma once

#include "allotment/historystore.h"
#include "common/childform.h"
#include "common/workbookbuilder.h"

#include <array>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace counsel {

class FlexGrid;

// The counselling status: counts of the running counselling type by rank band and registration
// place, a subtotal per place and an overall row, with an export to a workbook.
class frmhistory : public ChildForm {
    Q_OBJECT
public:
    explicit frmhistory(const FormContext& context, QWidget* parent = nullptr);

    // Refills the three lists each time the form becomes the active child.
    void formActivate() override;
    // A click on the From list: the To list from the chosen From.
    void fromChosen();
    // View: reads the status and fills the grid.
    void ShowCounsellingStatus();
    // "Export to Excel": the grid into a new workbook, opened for the operator.
    WorkbookOutcome ExportCounsellingStatus();

    QComboBox* list(int index) const { return m_cmb[size_t(index)]; }
    FlexGrid* grid() const { return m_grid; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void fillGrid(const std::vector<QStringList>& rows);

    CounsellingStatusStore m_store;
    std::array<QComboBox*, 3> m_cmb{};
    QPushButton* m_view = nullptr;
    QLabel* m_export = nullptr;
    FlexGrid* m_grid = nullptr;
};

} // namespace counsel
