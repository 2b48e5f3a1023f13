#include "frmregisterlist.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>

#include "common/formcommand.h"
#include "common/centres.h"
#include "common/clearform.h"
#include "common/codes.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/messages.h"
#include "common/spreadgrid.h"
#include "common/unlessrunning.h"

#include <optional>
#include <vector>

namespace counsel {

namespace {

constexpr int kColumns = 6;
// Grid row heights are designed in points.
constexpr double kRowHeightPoints = 20;
// Grid widths are designed in character units of the grid's font.
constexpr double kPixelsPerUnit = 8.0;
constexpr double kRowHeadingUnits = 8.62;
// Wider windows are many thousand rows; the operator loads them on purpose.
constexpr int kAutoLoadSpan = 2000;
constexpr int kRankDigits = 5;

const QColor kWhite(255, 255, 255);
const QColor kFlaggedAtFirstCentre(192, 255, 255);
const QColor kFlaggedElsewhere(255, 255, 0);

const struct {
    const char* heading;
    double units;
} kGridColumns[kColumns] = {
    {"KESTO Id.", 22.25}, {"App. no.", 12.37}, {"Student name", 33.25},
    {"Father name", 25},  {"Rank", 10.62},     {"Status", 12.37},
};

int pixels(double units)
{
    return int(units * kPixelsPerUnit + 0.5);
}

// The number a rank box holds: an empty box counts as 0, so that an emptied window lists
// nothing; anything but digits is no rank at all.
std::optional<int> rankValue(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    for (const QChar c : trimmed) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return trimmed.toInt();
}

QString fiveDigits(int rank)
{
    return QStringLiteral("%1").arg(rank, kRankDigits, 10, QLatin1Char('0'));
}

// A candidate flagged for missing documents at the first of the centres, its name written
// exactly as the master has it, is told apart from one flagged anywhere else.
QColor rowColour(const PendingCandidate& candidate, const QString& firstCentre)
{
    if (!candidate.missingDocuments)
        return kWhite;
    return !firstCentre.isEmpty() && candidate.flagPlace == firstCentre ? kFlaggedAtFirstCentre : kFlaggedElsewhere;
}


} // namespace

frmregisterlist::frmregisterlist(const FormContext& context, CandidateHandOff* mainWindow, QWidget* parent)
    : ChildForm(context, parent), m_mainWindow(mainWindow), m_store(context.db)
{
    setObjectName(QStringLiteral("frmregisterlist"));
    setWindowTitle(QStringLiteral("Registration . . ."));
    setFormSize(16200, 8100);
    buildControls();
    readSchedule();
}

void frmregisterlist::buildControls()
{
    auto* caption = new QLabel(QStringLiteral("Rank Range"), this);
    caption->setObjectName(QStringLiteral("Label1"));
    caption->setGeometry(12, 10, 120, 30);

    auto rankBox = [this](int index, int x) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QStringLiteral("text(%1)").arg(index));
        box->setGeometry(x, 10, 90, 30);
        box->setMaxLength(kRankDigits);
        box->setAlignment(Qt::AlignCenter);
        setBackColour(box, kWhite);
        return box;
    };
    m_fromRank = rankBox(0, 136);
    auto* dash = new QLabel(QStringLiteral("-"), this);
    dash->setObjectName(QStringLiteral("Label2"));
    dash->setAlignment(Qt::AlignCenter);
    dash->setGeometry(228, 10, 20, 30);
    m_toRank = rankBox(1, 250);

    m_spread = new SpreadGrid(this);
    m_spread->setObjectName(QStringLiteral("spread"));
    m_spread->setColumnCount(kColumns);
    int gridWidth = pixels(kRowHeadingUnits);
    for (int col = 1; col <= kColumns; ++col) {
        m_spread->setColumnHeading(col, QLatin1String(kGridColumns[col - 1].heading));
        m_spread->setColumnWidthPixels(col, pixels(kGridColumns[col - 1].units));
        m_spread->setColumnLocked(col, true);
        gridWidth += pixels(kGridColumns[col - 1].units);
    }
    m_spread->setButtonColumn(kStatusCol, QStringLiteral("Register"));
    m_spread->verticalHeader()->setFixedWidth(pixels(kRowHeadingUnits));
    m_spread->setGeometry(12, 52, gridWidth + 24, height() - 64);
    ResetSpread(*m_spread);
    m_blocks = new BlockList(m_spread, [this](BlockSide side, const std::optional<ListKey>& boundary, int limit) {
        return readBlock(side, boundary, limit);
    });

    setFieldOrder({m_fromRank, m_toRank, m_spread});
    onForwardFocusLeave(m_toRank, [this] { loadList(); });
    connect(m_spread, &SpreadGrid::buttonClicked, this,
            [this](int col, int row) { runFormCommand(this, [&] { registerRow(col, row); }); });
}

void frmregisterlist::readSchedule()
{
    showingErrors(this, [&] {
        if (const auto schedule = m_store.scheduledRanks()) {
            m_scheduled = *schedule;
            m_fromRank->setText(m_scheduled.from);
            m_toRank->setText(m_scheduled.to);
        }
        const std::vector<Centre> list = centres(db());
        if (!list.empty())
            m_firstCentre = list.front().name;
    });
}

void frmregisterlist::formActivate()
{
    QPointer<frmregisterlist> self(this);
    m_toRank->setFocus(Qt::OtherFocusReason);
    if (!self)
        return;
    // A window that is no number is not loaded by itself; the operator's Enter says why.
    const auto from = rankValue(m_fromRank->text());
    const auto to = rankValue(m_toRank->text());
    if (from && to && *to - *from <= kAutoLoadSpan)
        loadList();
}

void frmregisterlist::loadList()
{
    // The load gives the grid the focus, which leaves the to-rank box forward once more.
    runUnlessRunning(this, m_loading, [this] { showingErrors(this, [this] { listCandidates(); }); });
}

void frmregisterlist::listCandidates()
{
    QPointer<frmregisterlist> self(this);
    const auto from = rankValue(m_fromRank->text());
    const auto to = rankValue(m_toRank->text());
    if (!from || !to) {
        // A letter in a rank would reach the server as rank 0 and list a window nobody typed.
        QLineEdit* wrong = from ? m_toRank : m_fromRank;
        Messages::warning(this, QStringLiteral("Please enter a valid rank"));
        if (self)
            wrong->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_fromRank->setText(fiveDigits(*from));
    m_toRank->setText(fiveDigits(*to));
    // Only the upper end is held to the schedule; a failed form load leaves it empty, as 0.
    if (m_scheduled.to.toInt() < *to) {
        Messages::warning(this, QStringLiteral("Registration not allowed beyond the scheduled rank of ")
                                    + m_scheduled.to);
        if (self)
            m_toRank->setFocus(Qt::OtherFocusReason);
        return;
    }

    m_filter = {m_fromRank->text(), m_toRank->text(), terminal().subCode, terminal().counType};
    std::optional<int> shown;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_busy = true;
        // A failed read ends the busy pointer before its box, so a form closed under the box
        // leaves nothing to restore.
        const auto restoreCursor = qScopeGuard([this, self] {
            if (self)
                endBusy();
        });
        shown = m_blocks->loadFirst();
    }
    if (!shown || !self)
        return;

    if (*shown == 0) {
        Messages::information(this, QStringLiteral("No candidates found for the given range"),
                              QStringLiteral("Caution"));
        if (!self)
            return;
        ClearForm(this);
        m_fromRank->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_spread->setFocus(Qt::OtherFocusReason);
    if (!self)
        return;
    m_spread->setActiveCell(1, kStatusCol);
}

std::optional<std::vector<ListKey>> frmregisterlist::readBlock(BlockSide side, const std::optional<ListKey>& boundary,
                                                               int limit)
{
    std::vector<PendingCandidate> candidates;
    try {
        candidates = m_store.pendingBlock(m_filter, side, boundary, limit);
    } catch (const std::exception& error) {
        // The operator reads the failure under the default pointer.
        endBusy();
        ErrorBox(this, error);
        return std::nullopt;
    }
    std::vector<ListKey> keys;
    if (candidates.empty())
        return keys;
    // Rows beyond a new list's count go; the rows kept get every visible cell rewritten.
    const int rowHeight = qRound(kRowHeightPoints * m_spread->logicalDpiY() / 72.0);
    m_spread->setUpdatesEnabled(false);
    const int first = m_blocks->placeRows(side, int(candidates.size()));
    for (size_t i = 0; i < candidates.size(); ++i) {
        const PendingCandidate& c = candidates[i];
        const int row = first + int(i);
        m_spread->setRowHeightPixels(row, rowHeight);
        m_spread->setText(row, kTestIdCol, c.testId);
        m_spread->setText(row, kAppNoCol, c.appNo);
        m_spread->setText(row, kNameCol, c.name);
        m_spread->setText(row, kFatherCol, c.fatherName);
        m_spread->setText(row, kRankCol, c.rank);
        m_spread->setRowBackground(row, rowColour(c, m_firstCentre));
        keys.push_back({c.rank, c.appNo, c.testId, {}});
    }
    m_spread->setUpdatesEnabled(true);
    return keys;
}

void frmregisterlist::endBusy()
{
    if (!m_busy)
        return;
    m_busy = false;
    QApplication::restoreOverrideCursor();
}

void frmregisterlist::registerRow(int col, int row)
{
    if (col != kStatusCol)
        return;
    showingErrors(this, [&] {
        // The registration form gets the control row's window, not the narrower one typed
        // here, so that its look-up and registration check keep the desk's full schedule.
        const QString handOff = m_spread->text(row, kTestIdCol) + QLatin1Char(',') + m_spread->text(row, kAppNoCol)
            + QLatin1Char(',') + m_scheduled.from + QLatin1Char(',') + m_scheduled.to;
        if (m_mainWindow)
            m_mainWindow->handOff(codes::kMenuRegistration, handOff);
    });
}

bool frmregisterlist::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && key->key() == Qt::Key_Escape)
            return true;
        // Enter in the to-rank box loads at once rather than moving on to the grid.
        if (plain && watched == m_toRank && isEnterKey(key->key())) {
            loadList();
            return true;
        }
    }
    return ChildForm::eventFilter(watched, event);
}

} // namespace counsel
