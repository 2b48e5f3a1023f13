#pragma once

#include "admission/admissionstore.h"
#include "common/ranklistform.h"

namespace counsel {

// The centre's registered and verified candidates of the round still waiting for a seat, in
// rank order, held ones painted the hold colour. Read-only; every activation and Refresh reads it
// again.
class frmattendlist : public RankListForm {
    Q_OBJECT
public:
    explicit frmattendlist(const FormContext& context, QWidget* parent = nullptr);

    static constexpr QColor kHoldColour{192, 255, 255};

    // Each activation refreshes the list (tests call it directly).
    void formActivate() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void takeRange() override;
    BlockList::Keys readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit) override;

private:
    AdmissionListStore m_store;
    RoundListFilter m_filter;
};

} // namespace counsel
