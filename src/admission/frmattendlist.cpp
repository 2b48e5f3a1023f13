#include "frmattendlist.h"

#include "common/errorbox.h"
#include "common/sharedcontext.h"
#include "common/spreadgrid.h"

#include <QFrame>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace counsel {

namespace {

enum Column { kTestIdCol = 1, kAppNoCol, kNameCol, kFatherCol, kRankCol };

int unitsToPixels(double units)
{
    return qRound(units * 8.25);
}

int px(int twips)
{
    return ChildForm::twips(twips);
}

QString fiveDigits(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return text;
    return QStringLiteral("%1").arg(value, 5, 10, QLatin1Char('0'));
}

} // namespace

frmattendlist::frmattendlist(QWidget* parent)
    : ChildForm(parent)
    , m_store(gConnection)
{
    setObjectName(QStringLiteral("frmattendlist"));
    setWindowTitle(QStringLiteral("Attendance List . . ."));
    setFormSize(13485, 7935);

    auto* strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("frame(1)"));
    strip->setGeometry(px(2415), px(180), px(8655), px(795));
    setPanelLook(strip);
    strip->setFont(font());
    m_refresh = new QPushButton(QStringLiteral("&Refresh"), strip);
    m_refresh->setObjectName(QStringLiteral("cmd(0)"));
    m_refresh->setGeometry(px(2700), px(165), px(3405), px(480));
    setBackColour(m_refresh, kButtonColour);
    const int boxLeft[2] = {3210, 5460};
    for (int i = 0; i < 2; ++i) {
        m_text[i] = new QLineEdit(strip);
        m_text[i]->setObjectName(QStringLiteral("text(%1)").arg(i));
        m_text[i]->setGeometry(px(boxLeft[i]), px(180), px(1725), px(465));
        m_text[i]->setMaxLength(5);
        setBackColour(m_text[i], kEntryColour);
        m_text[i]->hide();
    }
    for (const auto& [name, caption] : {std::pair{"lbreg(12)", "Rank Range"}, std::pair{"lbreg(13)", "-"}}) {
        auto* label = new QLabel(QLatin1String(caption), strip);
        label->setObjectName(QLatin1String(name));
        label->hide();
    }

    auto* gridFrame = new QFrame(this);
    gridFrame->setObjectName(QStringLiteral("frame(0)"));
    gridFrame->setGeometry(px(60), px(1140), px(13380), px(6735));
    setPanelLook(gridFrame);
    m_spread = new SpreadGrid(gridFrame);
    m_spread->setObjectName(QStringLiteral("spread"));
    m_spread->setGeometry(px(315), px(180), px(12870), px(6345));
    const struct {
        const char* heading;
        double units;
    } columns[] = {{"KESTO Id.", 19.75}, {"App. no.", 13}, {"Student name", 26.5}, {"Father name", 25.37}, {"Rank", 10}};
    m_spread->setColumnCount(5);
    for (int col = 1; col <= 5; ++col) {
        m_spread->setColumnHeading(col, QLatin1String(columns[col - 1].heading));
        m_spread->setColumnWidthPixels(col, unitsToPixels(columns[col - 1].units));
        m_spread->setColumnLocked(col, true);
    }
    m_spread->verticalHeader()->setFixedWidth(unitsToPixels(9.25));
    ResetSpread(*m_spread);

    setFieldOrder({m_text[0], m_text[1], m_spread, m_refresh});
    setEscCloses(true);
    // Esc leaves the form from every control but this one.
    m_spread->installEventFilter(this);
    connect(m_refresh, &QPushButton::clicked, this, &frmattendlist::refresh);
    m_blocks = new BlockList(m_spread, [this](BlockSide side, const std::optional<ListKey>& boundary, int limit) {
        return readBlock(side, boundary, limit);
    });
}

void frmattendlist::formActivate()
{
    ActivationScope scope(*this);
    refresh();
    m_spread->setFocus();
    m_spread->setActiveCell(1, 1);
}

void frmattendlist::refresh()
{
    m_text[0]->setText(QStringLiteral("0"));
    m_text[1]->setText(QStringLiteral("999999"));
    loadList();
}

void frmattendlist::loadList()
{
    for (QLineEdit* box : m_text)
        box->setText(fiveDigits(box->text()));
    m_filter = {gCounType, gCompPlace, gSubCode, m_text[0]->text(), m_text[1]->text()};
    const std::optional<int> shown = m_blocks->loadFirst();
    if (shown && *shown == 0)
        ResetSpread(*m_spread);
}

std::optional<std::vector<ListKey>> frmattendlist::readBlock(BlockSide side, const std::optional<ListKey>& boundary,
                                                             int limit)
{
    std::vector<ListedCandidate> rows;
    try {
        rows = m_store.attendanceBlock(m_filter, side, boundary, limit);
    } catch (const std::exception& error) {
        ErrorBox(this, error);
        return std::nullopt;
    }
    SpreadGrid* spread = m_spread;
    return placeBlock(*m_blocks, side, rows, [spread](int row, const ListedCandidate& c) {
        spread->setText(row, kTestIdCol, c.testId);
        spread->setText(row, kAppNoCol, c.appNo);
        spread->setText(row, kNameCol, c.name);
        spread->setText(row, kFatherCol, c.fatherName);
        spread->setText(row, kRankCol, c.rank);
        spread->setRowBackground(row, c.held ? kHoldColour : QColor(Qt::white));
    });
}

bool frmattendlist::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_spread && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return true;
    return ChildForm::eventFilter(watched, event);
}

} // namespace counsel
