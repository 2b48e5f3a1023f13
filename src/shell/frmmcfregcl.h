#pragma once

#include "common/childform.h"

class QPushButton;

namespace counsel {

class SpreadGrid;

// The list of every registered terminal, in which an administrator renames terminals and
// marks them suspended, then saves the whole list at once.
class frmmcfregcl : public ChildForm {
    Q_OBJECT
public:
    explicit frmmcfregcl(const FormContext& context, QWidget* parent = nullptr);

    // Fills the grid with every terminal; the grid follows the rows read.
    void LoadClients();
    // "&View": empties the grid and loads it again.
    void view();
    // "&Save": writes the names and marks of the listed terminals.
    void save();

protected:
    void formActivate() override;

private:
    bool mayManageTerminals();

    SpreadGrid* m_spread = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_view = nullptr;
};

} // namespace counsel
