#pragma once

#include "admission/admissionstore.h"
#include "common/blocklist.h"
#include "common/childform.h"
#include "common/listframe.h"

class QLineEdit;
class QPushButton;

namespace counsel {

class SpreadGrid;

// The centre's registered and verified candidates of the round still waiting for a seat, in
// rank order, held ones painted the hold colour. Read-only; every activation and Refresh reads it
// again.
class frmattendlist : public ChildForm {
    Q_OBJECT
public:
    explicit frmattendlist(const FormContext& context, QWidget* parent = nullptr);

    // "&Refresh": every rank, then the list look-up.
    void refresh();
    void loadList();
    BlockList& blocks() { return *m_blocks; }

    static constexpr QColor kHoldColour{192, 255, 255};

    // Each activation refreshes the list (tests call it directly).
    void formActivate() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<std::vector<ListKey>> readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit);

    AdmissionListStore m_store;
    ListFrame m_frame;
    SpreadGrid* m_spread = nullptr;
    BlockList* m_blocks = nullptr;
    RoundListFilter m_filter;
};

} // namespace counsel
