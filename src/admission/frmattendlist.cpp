/*
 * Shows the terminal's candidates within a rank window in a five-column grid, laid out by the
 * design below and filled block by block through the inherited rank-list machinery. takeRange
 * normalises both rank boxes and fixes the filter from the terminal's counselling type, place and
 * subject code; readBlock reads each block with the filter it last set and paints held candidates'
 * rows in the hold colour.
 */
#include "frmattendlist.h"

#include "common/listframe.h"
#include "common/spreadgrid.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace counsel {

namespace {

ListFrameDesign design()
{
    ListFrameDesign d;
    d.formWidth = 13485;
    d.formHeight = 7935;
    d.strip = QRect(2415, 180, 8655, 795);
    d.gridFrame = QRect(60, 1140, 13380, 6735);
    d.frameColour = kFrameColour;
    d.panelLook = true;
    d.refreshAt = QPoint(2700, 165);
    d.refreshHeight = 480;
    d.rankToolTip = false;
    d.rankBoxes = std::array{QRect(3210, 180, 1725, 465), QRect(5460, 180, 1725, 465)};
    d.spreadTag = false;
    d.spreadAt = QPoint(315, 180);
    d.spreadWidth = 12870;
    d.spreadHeight = 6345;
    d.fittedGrid = false;
    // The column widths below are in grid units at this many pixels each: 19.75 units comes to
    // about 163 pixels.
    d.pixelsPerUnit = 8.25;
    d.rowHeaderUnits = 9.25;
    d.columns = {{"KESTO Id.", 19.75}, {"App. no.", 13}, {"Student name", 26.5}, {"Father name", 25.37}, {"Rank", 10}};
    return d;
}

} // namespace

frmattendlist::frmattendlist(const FormContext& context, QWidget* parent)
    : RankListForm(context, design(), parent)
    , m_store(context.db)
{
    setObjectName(QStringLiteral("frmattendlist"));
    setWindowTitle(QStringLiteral("Attendance List . . ."));
    // Both labels are parented to the strip of the rank boxes and hidden at once, so they exist by
    // name but never show.
    for (const auto& [name, caption] : {std::pair{"lbreg(12)", "Rank Range"}, std::pair{"lbreg(13)", "-"}}) {
        auto* label = new QLabel(QLatin1String(caption), m_frame.text[0]->parentWidget());
        label->setObjectName(QLatin1String(name));
        label->hide();
    }
    // Esc leaves the form from every control but this one.
    m_frame.spread->installEventFilter(this);
}

void frmattendlist::formActivate()
{
    ActivationScope scope(*this);
    refreshToColumn(1);
}

void frmattendlist::takeRange()
{
    // The boxes are rewritten through fiveDigits before the filter is made, so fromRank and toRank
    // read the normalised text.
    for (QLineEdit* box : m_frame.text)
        box->setText(fiveDigits(box->text()));
    m_filter = {terminal().counType, terminal().compPlace, terminal().subCode, fromRank(), toRank()};
}

BlockList::Keys frmattendlist::readBlock(BlockSide side, const std::optional<ListKey>& boundary, int limit)
{
    SpreadGrid* spread = m_frame.spread;
    return showRecordBlock(
        this, *m_blocks, *spread, side, [&] { return m_store.attendanceBlock(m_filter, side, boundary, limit); },
        [spread](int row, const ListedCandidate& c) {
            // Every row's background is set, not only held ones, so a reused row never keeps an
            // earlier hold colour.
            spread->setRowBackground(row, c.held ? kHoldColour : QColor(Qt::white));
        });
}

bool frmattendlist::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the key before ChildForm sees it.
    if (watched == m_frame.spread && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return true;
    return ChildForm::eventFilter(watched, event);
}

} // namespace counsel
