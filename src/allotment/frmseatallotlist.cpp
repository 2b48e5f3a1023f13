#include "frmseatallotlist.h"

#include <QLineEdit>
#include <QPushButton>

#include "common/codes.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/sharedcontext.h"
#include "common/spreadgrid.h"

#include <exception>

namespace counsel {

namespace {

constexpr int kTestIdCol = 1;
constexpr int kAppNoCol = 2;
constexpr int kNameCol = 3;
constexpr int kFatherCol = 4;
constexpr int kRankCol = 5;
constexpr int kHoldCol = 6;
constexpr int kSelectCol = 7;

constexpr auto kHoldCaption = "Hold";
constexpr auto kNotChanged =
    "Hold not changed: the candidate no longer waits for a seat or was changed at another terminal. "
    "Refresh the list.";

HoldColumn holdColumn()
{
    return {kHoldCol, kTestIdCol, kAppNoCol, QLatin1String(kNotChanged)};
}

ListFrameDesign design()
{
    ListFrameDesign d;
    d.formWidth = 16140;
    d.formHeight = 7935;
    d.strip = QRect((16140 - 8655) / 2, 180, 8655, 795);
    d.gridFrame = QRect((16140 - 15915) / 2, 1140, 15915, 6720);
    d.frameColour = kFormColour;
    d.spreadWidth = 15195;
    d.spreadHeight = 6180;
    d.rowHeaderUnits = 9;
    d.columns = {{"KESTO Id.", 20.62}, {"App. no.", 12},    {"Student name", 29.37},         {"Father name", 20.62},
                 {"Rank", 11},         {"Hold", 7.12, kHoldCaption}, {"Select", 13, "Allot Seat"}};
    return d;
}

} // namespace

frmseatallotlist::frmseatallotlist(CandidateHandOff* mainWindow, QWidget* parent)
    : ChildForm(parent), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("frmseatallotlist"));
    setWindowTitle(QStringLiteral("Seat Allotment Pending . . ."));
    m_frame = buildListFrame(this, design());
    m_blocks = new BlockList(m_frame.spread, [this](BlockSide side, const std::optional<ListKey>& boundary, int limit) {
        return readBlock(side, boundary, limit);
    });
    onForwardFocusLeave(m_frame.text[1], [this] { loadList(); });
    connect(m_frame.refresh, &QPushButton::clicked, this, &frmseatallotlist::refresh);
    connect(m_frame.spread, &SpreadGrid::buttonClicked, this, &frmseatallotlist::buttonClicked);
}

void frmseatallotlist::formActivate()
{
    QPointer<frmseatallotlist> self(this);
    refresh();
    if (!self)
        return;
    m_frame.spread->setFocus();
    m_frame.spread->setActiveCell(1, kSelectCol);
}

void frmseatallotlist::refresh()
{
    setFullRankRange(m_frame);
    loadList();
}

void frmseatallotlist::loadList()
{
    padRankBounds(m_frame);
    m_filter = {gCounType, gCompPlace, gSubCode, m_frame.text[0]->text(), m_frame.text[1]->text(),
                gUserSection == codes::kAdminSection};
    const std::optional<int> shown = m_blocks->loadFirst();
    if (shown && *shown == 0)
        ResetSpread(*m_frame.spread);
}

std::optional<std::vector<ListKey>> frmseatallotlist::readBlock(BlockSide side, const std::optional<ListKey>& boundary,
                                                                int limit)
{
    std::vector<PendingAllotment> rows;
    try {
        AllotListStore store(gConnection);
        rows = store.pendingBlock(m_filter, side, boundary, limit);
    } catch (const std::exception& error) {
        ErrorBox(this, error);
        return std::nullopt;
    }
    SpreadGrid* spread = m_frame.spread;
    return placeBlock(*m_blocks, side, rows, [this, spread](int row, const PendingAllotment& candidate) {
        spread->setText(row, kTestIdCol, candidate.testId);
        spread->setText(row, kAppNoCol, candidate.appNo);
        spread->setText(row, kNameCol, candidate.name);
        spread->setText(row, kFatherCol, candidate.fatherName);
        spread->setText(row, kRankCol, candidate.rank);
        showHold(row, candidate.held);
    });
}

void frmseatallotlist::showHold(int row, bool held)
{
    counsel::showHold(*m_frame.spread, holdColumn(), row, held);
}

void frmseatallotlist::buttonClicked(int col, int row)
{
    if (col == kHoldCol)
        toggleHold(row);
    else if (col == kSelectCol)
        allotSeat(row);
}

void frmseatallotlist::toggleHold(int row)
{
    counsel::toggleHold(this, *m_frame.spread, holdColumn(), row,
                       [](const QString& testId, const QString& appNo, HoldChange change) {
                           return AllotListStore(gConnection).changeHold(testId, appNo, change);
                       });
}

void frmseatallotlist::allotSeat(int row)
{
    SpreadGrid* spread = m_frame.spread;
    spread->setActiveCell(row, kSelectCol);
    // The hand-off carries the cells as they stand; the allotment form reads them itself.
    handOffRow(this, m_mainWindow, codes::kMenuSeatAllotment, handOffTag(*spread, row, kTestIdCol, kAppNoCol));
}

} // namespace counsel
