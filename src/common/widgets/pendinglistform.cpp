/*
 * Shows one edition of a pending list on top of RankListForm. The grid has the five record columns
 * plus a hold column and a select column, both of button cells. A click toggles a record's hold or
 * hands its candidate to another stage's form. The edition supplies the form's name and title, the
 * block reader, the hold changer and the menu item to hand off to. takeRange pads the rank bounds
 * and stores the terminal's context in m_range, which every readBlock then reads with.
 */
#include "common/formcommand.h"
#include "common/pendinglistform.h"

#include <QLineEdit>

#include "common/codes.h"
#include "common/spreadgrid.h"

#include <utility>

namespace counsel {

namespace {

// Hold and select follow the five record columns, as columns 6 and 7.
constexpr int kTestIdCol = kRecordTestIdCol;
constexpr int kAppNoCol = kRecordAppNoCol;
constexpr int kHoldCol = 6;
constexpr int kSelectCol = 7;

HoldColumn holdColumn(const PendingListEdition& edition)
{
    return {kHoldCol, kTestIdCol, kAppNoCol, QString::fromLatin1(edition.holdNotChanged)};
}

} // namespace

PendingListForm::PendingListForm(const FormContext& context, CandidateHandOff* mainWindow, PendingListEdition edition,
                                 QWidget* parent)
    : RankListForm(context, edition.frame, parent), m_edition(std::move(edition)), m_mainWindow(mainWindow)
{
    setObjectName(QString::fromLatin1(m_edition.objectName));
    setWindowTitle(QString::fromLatin1(m_edition.title));
    // Leaving the upper rank box forwards loads the list.
    onForwardFocusLeave(m_frame.text[1], [this] { loadList(); });
    // Button clicks run through runFormCommand and then go to buttonClicked with the clicked
    // column and row.
    connect(m_frame.spread, &SpreadGrid::buttonClicked, this,
            [this](int col, int row) { runFormCommand(this, [&] { buttonClicked(col, row); }); });
}

void PendingListForm::formActivate()
{
    refreshToColumn(kSelectCol);
}

void PendingListForm::takeRange()
{
    padRankBounds(m_frame);
    // Held records are included only when the edition allows it and the user belongs to the admin
    // section.
    m_range = {terminal().counType,
               terminal().compPlace,
               terminal().subCode,
               fromRank(),
               toRank(),
               m_edition.adminSeesHeld && terminal().userSection == codes::kAdminSection};
}

BlockList::Keys PendingListForm::readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit)
{
    SpreadGrid* spread = m_frame.spread;
    // `hold` is captured by reference; `more` uses it only inside showRecordBlock's call, while
    // `hold` still exists.
    const HoldColumn hold = holdColumn(m_edition);
    return showRecordBlock(
        this, *m_blocks, *spread, side, [&] { return m_edition.readBlock(m_range, side, boundary, limit); },
        [spread, &hold](int row, const PendingRecord& candidate) { showHold(*spread, hold, row, candidate.held); });
}

void PendingListForm::buttonClicked(int col, int row)
{
    if (col == kHoldCol)
        toggleHold(this, terminal().userSection, *m_frame.spread, holdColumn(m_edition), row, m_edition.changeHold);
    else if (col == kSelectCol)
        handOff(row);
}

void PendingListForm::handOff(int row)
{
    // The row's select cell is made active before the candidate is handed on.
    m_frame.spread->setActiveCell(row, kSelectCol);
    // The hand-off carries the cells as they stand; the receiving form trims them itself.
    handOffRow(this, m_mainWindow, m_edition.handOffMenu, handOffTag(*m_frame.spread, row, kTestIdCol, kAppNoCol));
}

} // namespace counsel
