/*
 * Runs the shared load of a rank list. The constructor builds the list frame and a BlockList whose
 * block reads call the subclass's readBlock, and ties the frame's refresh command to refresh.
 * Refresh resets the rank boxes to the full range, then loadList has the subclass take its range
 * before the first block is read.
 */
#include "common/formcommand.h"
#include "common/ranklistform.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "common/spreadgrid.h"

namespace counsel {

RankListForm::RankListForm(const FormContext& context, const ListFrameDesign& design, QWidget* parent)
    : ChildForm(context, parent)
{
    m_frame = buildListFrame(this, design);
    m_blocks = new BlockList(m_frame.spread, [this](BlockSide side, const std::optional<ListKey>& boundary, int limit) {
        return readBlock(side, boundary, limit);
    });
    connectCommand(m_frame.refresh, this, &RankListForm::refresh);
}

void RankListForm::refresh()
{
    setFullRankRange(m_frame);
    loadList();
}

void RankListForm::loadList()
{
    takeRange();
    // A failed read has shown its error box, over which the form may have been closed.
    QPointer<RankListForm> self(this);
    const std::optional<int> shown = m_blocks->loadFirst();
    // A load that reports no count leaves the grid as it is; only a count of zero resets it.
    if (self && shown && *shown == 0)
        showEmpty();
}

void RankListForm::refreshToColumn(int col)
{
    QPointer<RankListForm> self(this);
    refresh();
    if (!self)
        return;
    m_frame.spread->setFocus();
    m_frame.spread->setActiveCell(1, col);
}

QString RankListForm::fromRank() const
{
    return m_frame.text[0]->text();
}

QString RankListForm::toRank() const
{
    return m_frame.text[1]->text();
}

void RankListForm::showEmpty()
{
    ResetSpread(*m_frame.spread);
}

} // namespace counsel
