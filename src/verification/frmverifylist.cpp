#include "frmverifylist.h"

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
constexpr auto kSelectCaption = "Verify Now";
constexpr auto kNotChanged =
    "Hold not changed: the candidate is no longer pending verification or was changed at another "
    "terminal. Refresh the list.";

HoldColumn holdColumn()
{
    return {kHoldCol, kTestIdCol, kAppNoCol, QLatin1String(kNotChanged)};
}

ListFrameDesign design()
{
    ListFrameDesign d;
    d.formWidth = 16035;
    d.formHeight = 7935;
    d.strip = QRect((16035 - 8655) / 2, 180, 8655, 795);
    d.gridFrame = QRect((16035 - 15915) / 2, 1140, 15915, 6735);
    d.frameColour = kFrameColour;
    d.spreadWidth = 15390;
    d.spreadHeight = 6345;
    d.rowHeaderUnits = 9.25;
    d.rankToolTip = false;
    d.columns = {{"KESTO Id.", 19.75}, {"App. no.", 13},            {"Student name", 26.5},
                 {"Father name", 25.37}, {"Rank", 10},              {"Hold", 6.87, kHoldCaption},
                 {"Select", 13.62, kSelectCaption}};
    return d;
}

} // namespace

frmverifylist::frmverifylist(CandidateHandOff* mainWindow, QWidget* parent) : ChildForm(parent), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("frmverifylist"));
    setWindowTitle(QStringLiteral("Document Verification . . ."));
    m_frame = buildListFrame(this, design());
    m_blocks = new BlockList(m_frame.spread, [this](BlockSide side, const std::optional<ListKey>& boundary, int limit) {
        return readBlock(side, boundary, limit);
    });
    onForwardFocusLeave(m_frame.text[1], [this] { loadList(); });
    connect(m_frame.refresh, &QPushButton::clicked, this, &frmverifylist::refresh);
    connect(m_frame.spread, &SpreadGrid::buttonClicked, this, &frmverifylist::buttonClicked);
}

void frmverifylist::formActivate()
{
    QPointer<frmverifylist> self(this);
    refresh();
    if (!self)
        return;
    m_frame.spread->setFocus();
    m_frame.spread->setActiveCell(1, kSelectCol);
}

void frmverifylist::refresh()
{
    setFullRankRange(m_frame);
    loadList();
}

void frmverifylist::loadList()
{
    padRankBounds(m_frame);
    m_filter = {gCounType, gCompPlace, gSubCode, m_frame.text[0]->text(), m_frame.text[1]->text()};
    const std::optional<int> shown = m_blocks->loadFirst();
    if (shown && *shown == 0)
        ResetSpread(*m_frame.spread);
}

std::optional<std::vector<ListKey>> frmverifylist::readBlock(BlockSide side, const std::optional<ListKey>& boundary,
                                                             int limit)
{
    std::vector<PendingVerification> rows;
    try {
        VerifyListStore store(gConnection);
        rows = store.pendingBlock(m_filter, side, boundary, limit);
    } catch (const std::exception& error) {
        ErrorBox(this, error);
        return std::nullopt;
    }
    // A new list's count drops the rows of a longer earlier one, and every row's cells up to
    // the Hold button are written anew.
    SpreadGrid* spread = m_frame.spread;
    return placeBlock(*m_blocks, side, rows, [this, spread](int row, const PendingVerification& candidate) {
        spread->setText(row, kTestIdCol, candidate.testId);
        spread->setText(row, kAppNoCol, candidate.appNo);
        spread->setText(row, kNameCol, candidate.name);
        spread->setText(row, kFatherCol, candidate.fatherName);
        spread->setText(row, kRankCol, candidate.rank);
        showHold(row, candidate.held);
    });
}

void frmverifylist::showHold(int row, bool held)
{
    counsel::showHold(*m_frame.spread, holdColumn(), row, held);
}

void frmverifylist::buttonClicked(int col, int row)
{
    if (col == kHoldCol)
        toggleHold(row);
    else if (col == kSelectCol)
        verifyNow(row);
}

void frmverifylist::toggleHold(int row)
{
    counsel::toggleHold(this, *m_frame.spread, holdColumn(), row,
                       [](const QString& testId, const QString& appNo, HoldChange change) {
                           return VerifyListStore(gConnection).changeHold(testId, appNo, change);
                       });
}

void frmverifylist::verifyNow(int row)
{
    m_frame.spread->setActiveCell(row, kSelectCol);
    // The hand-off carries the cells as they stand; the verification form trims them itself.
    handOffRow(this, m_mainWindow, codes::kMenuVerification, handOffTag(*m_frame.spread, row, kTestIdCol, kAppNoCol));
}

} // namespace counsel
