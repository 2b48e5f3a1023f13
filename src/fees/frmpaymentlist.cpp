#include "frmpaymentlist.h"

#include "common/codes.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/listframe.h"
#include "common/sharedcontext.h"
#include "common/spreadgrid.h"

#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>

namespace counsel {

namespace {

enum Column { kTestIdCol = 1, kAppNoCol, kNameCol, kFatherCol, kRankCol, kSelectCol };

// The grid's column widths are in its character units, about 8.25 pixels each.
int unitsToPixels(double units)
{
    return qRound(units * 8.25);
}

int px(int twips)
{
    return ChildForm::twips(twips);
}

} // namespace

frmpaymentlist::frmpaymentlist(CandidateHandOff* mainWindow, QWidget* parent)
    : ChildForm(parent)
    , m_mainWindow(mainWindow)
    , m_store(gConnection)
{
    setObjectName(QStringLiteral("frmpaymentlist"));
    setWindowTitle(QStringLiteral("Fee Payment Pending . . ."));
    setFormSize(14940, 7935);

    auto* strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("frame(1)"));
    strip->setGeometry(px(3180), px(180), px(8655), px(795));
    setPanelLook(strip);
    // Under the panel's style sheet its controls take the panel's own font, not the form's.
    strip->setFont(font());
    m_refresh = new QPushButton(QStringLiteral("&Refresh"), strip);
    m_refresh->setObjectName(QStringLiteral("cmd(0)"));
    m_refresh->setGeometry(px(2700), px(180), px(3405), px(435));
    setBackColour(m_refresh, kButtonColour);
    for (int i = 0; i < 2; ++i) {
        m_text[i] = new QLineEdit(strip);
        m_text[i]->setObjectName(QStringLiteral("text(%1)").arg(i));
        m_text[i]->setMaxLength(5);
        m_text[i]->hide();
    }

    auto* gridFrame = new QFrame(this);
    gridFrame->setObjectName(QStringLiteral("frame(0)"));
    gridFrame->setGeometry(px(180), px(1140), px(14565), px(6645));
    setPanelLook(gridFrame);
    m_spread = new SpreadGrid(gridFrame);
    m_spread->setObjectName(QStringLiteral("spread"));
    m_spread->setProperty(kTagProperty, QStringLiteral("spread"));
    m_spread->setGeometry(px(375), px(180), px(14040), px(6180));
    const struct {
        const char* heading;
        double units;
    } columns[] = {{"KESTO Id.", 20.25}, {"App. no.", 13},  {"Student name", 24.75},
                   {"Father name", 23.12}, {"Rank", 10.5}, {"Select", 12}};
    m_spread->setColumnCount(6);
    for (int col = 1; col <= 6; ++col) {
        m_spread->setColumnHeading(col, QLatin1String(columns[col - 1].heading));
        m_spread->setColumnWidthPixels(col, unitsToPixels(columns[col - 1].units));
        m_spread->setColumnLocked(col, true);
    }
    m_spread->setButtonColumn(kSelectCol, QStringLiteral("Pay Now"));
    m_spread->verticalHeader()->setFixedWidth(unitsToPixels(9));
    ResetSpread(*m_spread);

    setFieldOrder({m_text[0], m_text[1], m_spread, m_refresh});
    setEscCloses(true);
    connect(m_refresh, &QPushButton::clicked, this, &frmpaymentlist::refresh);
    connect(m_spread, &SpreadGrid::buttonClicked, this, [this](int, int row) { payNow(row); });
    m_blocks = new BlockList(m_spread, [this](BlockSide side, const std::optional<ListKey>& boundary, int limit) {
        return readBlock(side, boundary, limit);
    });
}

void frmpaymentlist::formActivate()
{
    refresh();
}

void frmpaymentlist::refresh()
{
    m_text[0]->setText(QStringLiteral("0"));
    m_text[1]->setText(QStringLiteral("999999"));
    loadList();
}

void frmpaymentlist::loadList()
{
    const int from = m_text[0]->text().toInt();
    const int to = m_text[1]->text().toInt();
    m_text[0]->setText(QStringLiteral("%1").arg(from, 5, 10, QLatin1Char('0')));
    m_text[1]->setText(QStringLiteral("%1").arg(to, 5, 10, QLatin1Char('0')));
    m_filter = {gCounType, gCompPlace, gSubCode, m_text[0]->text(), m_text[1]->text()};
    const std::optional<int> shown = m_blocks->loadFirst();
    if (shown && *shown == 0)
        ResetSpread(*m_spread);
}

std::optional<std::vector<ListKey>> frmpaymentlist::readBlock(BlockSide side, const std::optional<ListKey>& boundary,
                                                              int limit)
{
    std::vector<PendingFee> rows;
    try {
        rows = m_store.pendingBlock(m_filter, side, boundary, limit);
    } catch (const std::exception& error) {
        ErrorBox(this, error);
        return std::nullopt;
    }
    // A new list's count drops the rows of a longer earlier one; every shown cell is written anew.
    SpreadGrid* spread = m_spread;
    return placeBlock(*m_blocks, side, rows, [spread](int row, const PendingFee& p) {
        spread->setText(row, kTestIdCol, p.testId);
        spread->setText(row, kAppNoCol, p.appNo);
        spread->setText(row, kNameCol, p.name);
        spread->setText(row, kFatherCol, p.fatherName);
        spread->setText(row, kRankCol, p.rank);
    });
}

void frmpaymentlist::payNow(int row)
{
    if (row < 1 || row > m_spread->rowCount() || !m_mainWindow)
        return;
    const QString tag = handOffTag(*m_spread, row, kTestIdCol, kAppNoCol);
    try {
        m_mainWindow->handOff(codes::kMenuPayment, tag);
    } catch (const std::exception& error) {
        ErrorBox(this, error);
    }
}

} // namespace counsel
