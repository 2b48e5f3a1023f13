/*
 * Lists candidates whose fee is still pending within a rank range, and passes a chosen one to the
 * fee form. Activation refreshes the list. takeRange pads the range boxes and stores the
 * terminal's counType, compPlace and subCode with the two ranks in m_filter. readBlock then gives
 * that filter to the store, which reads one block of pending records beside a boundary key. A
 * button press in the Select column runs payNow as a form command.
 */
#include "frmpaymentlist.h"

#include "common/formcommand.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/listframe.h"
#include "common/spreadgrid.h"

#include <QLineEdit>

namespace counsel {

namespace {

// Numbering starts at 1, so kAppNoCol is 2 and kSelectCol is 6, in the order of the six columns in
// design().
enum Column { kTestIdCol = 1, kAppNoCol, kNameCol, kFatherCol, kRankCol, kSelectCol };

ListFrameDesign design()
{
    ListFrameDesign d;
    d.formWidth = 14940;
    d.formHeight = 7935;
    d.strip = QRect(3180, 180, 8655, 795);
    d.gridFrame = QRect(180, 1140, 14565, 6645);
    d.frameColour = kFrameColour;
    d.panelLook = true;
    d.refreshAt = QPoint(2700, 180);
    d.refreshHeight = 435;
    d.rankToolTip = false;
    d.rankBoxColour = false;
    d.spreadAt = QPoint(375, 180);
    d.spreadWidth = 14040;
    d.spreadHeight = 6180;
    d.fittedGrid = false;
    d.pixelsPerUnit = 8.25;
    d.rowHeaderUnits = 9;
    d.columns = {{"KESTO Id.", 20.25}, {"App. no.", 13}, {"Student name", 24.75},
                 {"Father name", 23.12}, {"Rank", 10.5}, {"Select", 12, "Pay Now"}};
    return d;
}

} // namespace

frmpaymentlist::frmpaymentlist(const FormContext& context, CandidateHandOff* mainWindow, QWidget* parent)
    : RankListForm(context, design(), parent)
    , m_mainWindow(mainWindow)
    , m_store(db())
{
    setObjectName(QStringLiteral("frmpaymentlist"));
    setWindowTitle(QStringLiteral("Fee Payment Pending . . ."));
    connect(m_frame.spread, &SpreadGrid::buttonClicked, this,
            [this](int, int row) { runFormCommand(this, [&] { payNow(row); }); });
}

void frmpaymentlist::formActivate()
{
    refresh();
}

void frmpaymentlist::takeRange()
{
    const int from = m_frame.text[0]->text().toInt();
    const int to = m_frame.text[1]->text().toInt();
    // Pads to five digits, so 42 shows as "00042"; text that is not a number reads as 0 and shows
    // as "00000".
    m_frame.text[0]->setText(QStringLiteral("%1").arg(from, 5, 10, QLatin1Char('0')));
    m_frame.text[1]->setText(QStringLiteral("%1").arg(to, 5, 10, QLatin1Char('0')));
    m_filter = {terminal().counType, terminal().compPlace, terminal().subCode, fromRank(), toRank()};
}

BlockList::Keys frmpaymentlist::readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit)
{
    return showRecordBlock(this, *m_blocks, *m_frame.spread, side,
                           [&] { return m_store.pendingBlock(m_filter, side, boundary, limit); });
}

void frmpaymentlist::payNow(int row)
{
    // A row outside 1 to rowCount, or a missing main window, makes the press do nothing.
    if (row < 1 || row > m_frame.spread->rowCount() || !m_mainWindow)
        return;
    // The tag handed on is read from this row's test id and app no cells, for the payment menu
    // code.
    handOffRow(this, m_mainWindow, codes::kMenuPayment, handOffTag(*m_frame.spread, row, kTestIdCol, kAppNoCol));
}

} // namespace counsel
