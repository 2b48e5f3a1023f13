#include "frmverifylist.h"

#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "common/codes.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/sharedcontext.h"
#include "common/spreadgrid.h"

#include <exception>
#include <vector>

namespace counsel {

namespace {

constexpr int kTestIdCol = 1;
constexpr int kAppNoCol = 2;
constexpr int kNameCol = 3;
constexpr int kFatherCol = 4;
constexpr int kRankCol = 5;
constexpr int kHoldCol = 6;
constexpr int kSelectCol = 7;
constexpr int kColumns = 7;
constexpr int kRankDigits = 5;

constexpr auto kHoldCaption = "Hold";
constexpr auto kSelectCaption = "Verify Now";
constexpr auto kNotChanged =
    "Hold not changed: the candidate is no longer pending verification or was changed at another "
    "terminal. Refresh the list.";

HoldColumn holdColumn()
{
    return {kHoldCol, kTestIdCol, kAppNoCol, QLatin1String(kNotChanged)};
}

// The grid's column widths are in its character units; 124.36 of them fill its 15390 twips.
constexpr double kPixelsPerUnit = 1026.0 / 124.36;
constexpr double kRowHeaderUnits = 9.25;
struct ColumnDesign {
    const char* heading;
    double units;
};
constexpr ColumnDesign kColumnDesign[kColumns] = {
    {"KESTO Id.", 19.75}, {"App. no.", 13}, {"Student name", 26.5}, {"Father name", 25.37},
    {"Rank", 10},         {"Hold", 6.87},   {"Select", 13.62}};
constexpr int kHeaderHeight = 29;
constexpr int kRowHeight = 22;

int unitsToPixels(double units)
{
    return qRound(units * kPixelsPerUnit);
}

// A rank bound as the list compares it: five digits, zeros in front.
QString rankBound(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    return digits.match(text).hasMatch() ? text.rightJustified(kRankDigits, QLatin1Char('0')) : text;
}

QFrame* panelBorder(QWidget* parent, const char* name, const QRect& around, int radius)
{
    auto* shape = new QFrame(parent);
    shape->setObjectName(QLatin1String(name));
    shape->setAttribute(Qt::WA_TransparentForMouseEvents);
    shape->setStyleSheet(QStringLiteral("QFrame#%1 { border: 2px solid #0000C0; border-radius: %2px; }")
                             .arg(QLatin1String(name))
                             .arg(radius));
    shape->setGeometry(around.adjusted(-3, -3, 3, 3));
    return shape;
}

} // namespace

frmverifylist::frmverifylist(CandidateHandOff* mainWindow, QWidget* parent) : ChildForm(parent), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("frmverifylist"));
    setWindowTitle(QStringLiteral("Document Verification . . ."));
    setFormSize(16035, 7935);

    auto* strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("frame(1)"));
    setBackColour(strip, kFrameColour);
    strip->setGeometry(twips((16035 - 8655) / 2), twips(180), twips(8655), twips(795));
    m_refresh = new QPushButton(QStringLiteral("&Refresh"), strip);
    m_refresh->setObjectName(QStringLiteral("cmd(0)"));
    setBackColour(m_refresh, kButtonColour);
    m_refresh->setGeometry(twips((8655 - 3405) / 2), twips((795 - 480) / 2), twips(3405), twips(480));
    for (int i = 0; i < 2; ++i) {
        m_text[i] = new QLineEdit(strip);
        m_text[i]->setObjectName(QStringLiteral("text(%1)").arg(i));
        m_text[i]->setMaxLength(kRankDigits);
        setBackColour(m_text[i], kEntryColour);
        m_text[i]->hide();
    }
    panelBorder(this, "Shape1", strip->geometry(), 8);

    auto* gridFrame = new QFrame(this);
    gridFrame->setObjectName(QStringLiteral("frame(0)"));
    setBackColour(gridFrame, kFrameColour);
    gridFrame->setGeometry(twips((16035 - 15915) / 2), twips(1140), twips(15915), twips(6735));
    m_spread = new SpreadGrid(gridFrame);
    m_spread->setObjectName(QStringLiteral("spread"));
    m_spread->setProperty(kTagProperty, QStringLiteral("spread"));
    m_spread->setGeometry(twips((15915 - 15390) / 2), twips((6735 - 6345) / 2), twips(15390), twips(6345));
    m_spread->setColumnCount(kColumns);
    for (int col = 1; col <= kColumns; ++col) {
        m_spread->setColumnHeading(col, QLatin1String(kColumnDesign[col - 1].heading));
        m_spread->setColumnWidthPixels(col, unitsToPixels(kColumnDesign[col - 1].units));
        m_spread->setColumnLocked(col, true);
    }
    m_spread->setButtonColumn(kHoldCol, QLatin1String(kHoldCaption));
    m_spread->setButtonColumn(kSelectCol, QLatin1String(kSelectCaption));
    m_spread->verticalHeader()->setFixedWidth(unitsToPixels(kRowHeaderUnits));
    m_spread->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_spread->horizontalHeader()->setFixedHeight(kHeaderHeight);
    ResetSpread(*m_spread);
    m_spread->fitColumnsToView();
    // Tab leaves the list for Refresh: no cell of a list takes typing, so Tab has no cell to
    // move to.
    m_spread->setTabKeyNavigation(false);
    m_blocks = new BlockList(m_spread, [this](BlockSide side, const std::optional<ListKey>& boundary, int limit) {
        return readBlock(side, boundary, limit);
    });
    panelBorder(gridFrame, "Shape2", m_spread->geometry(), 0);

    setFieldOrder({m_text[0], m_text[1], m_spread, m_refresh});
    setEscCloses(true);
    onForwardFocusLeave(m_text[1], [this] { loadList(); });
    connect(m_refresh, &QPushButton::clicked, this, &frmverifylist::refresh);
    connect(m_spread, &SpreadGrid::buttonClicked, this, &frmverifylist::buttonClicked);
}

void frmverifylist::formActivate()
{
    QPointer<frmverifylist> self(this);
    refresh();
    if (!self)
        return;
    m_spread->setFocus();
    m_spread->setActiveCell(1, kSelectCol);
}

void frmverifylist::refresh()
{
    m_text[0]->setText(QStringLiteral("0"));
    m_text[1]->setText(QStringLiteral("999999"));
    loadList();
}

void frmverifylist::loadList()
{
    for (QLineEdit* box : m_text)
        box->setText(rankBound(box->text()));
    m_filter = {gCounType, gCompPlace, gSubCode, m_text[0]->text(), m_text[1]->text()};
    const std::optional<int> shown = m_blocks->loadFirst();
    if (shown && *shown == 0)
        ResetSpread(*m_spread);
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
    std::vector<ListKey> keys;
    if (rows.empty())
        return keys;
    // A new list's count drops the rows of a longer earlier one, and every row's cells up to
    // the Hold button are written anew.
    const int first = m_blocks->placeRows(side, int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const PendingVerification& candidate = rows[i];
        const int row = first + int(i);
        m_spread->setText(row, kTestIdCol, candidate.testId);
        m_spread->setText(row, kAppNoCol, candidate.appNo);
        m_spread->setText(row, kNameCol, candidate.name);
        m_spread->setText(row, kFatherCol, candidate.fatherName);
        m_spread->setText(row, kRankCol, candidate.rank);
        showHold(row, candidate.held);
        keys.push_back({candidate.recordRank, candidate.appNo, candidate.testId, candidate.record});
    }
    return keys;
}

void frmverifylist::showHold(int row, bool held)
{
    counsel::showHold(*m_spread, holdColumn(), row, held);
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
    counsel::toggleHold(this, *m_spread, holdColumn(), row,
                       [](const QString& testId, const QString& appNo, HoldChange change) {
                           return VerifyListStore(gConnection).changeHold(testId, appNo, change);
                       });
}

void frmverifylist::verifyNow(int row)
{
    m_spread->setActiveCell(row, kSelectCol);
    // The hand-off carries the cells as they stand; the verification form trims them itself.
    const QString tag = m_spread->text(row, kTestIdCol) + QLatin1Char(',') + m_spread->text(row, kAppNoCol);
    if (!m_mainWindow)
        return;
    try {
        m_mainWindow->handOff(codes::kMenuVerification, tag);
    } catch (const std::exception& error) {
        ErrorBox(this, error);
    }
}

} // namespace counsel
