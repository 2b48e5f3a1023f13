/*
 * Builds the frame every pending list shares from a ListFrameDesign and supplies the small helpers
 * the lists use around it. buildListFrame sizes the form, then places a strip holding Refresh and
 * two hidden rank boxes, and a frame holding a SpreadGrid whose locked columns come from the
 * design; it finishes by setting the form's field order and Esc. The rank helpers pad the boxes'
 * bounds before a list reads. The hand-off helpers join a row's test id and application number
 * into one comma-separated tag, and the receiving form splits it back into its boxes.
 * showRecordBlock reads a block of records and writes them into the record columns through
 * placeBlock.
 */
#include "common/listframe.h"

#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>

#include <exception>

#include "common/candidatehandoff.h"
#include "common/childform.h"
#include "common/errorbox.h"
#include "common/spreadgrid.h"

namespace counsel {

namespace {

constexpr int kRankDigits = 5;
constexpr int kHeaderHeight = 29;
constexpr int kRowHeight = 22;

// Draws a blue border 3 pixels outside `around` on every side. It takes no mouse events, so the
// controls beneath it still get their clicks. The parent widget owns the frame; callers drop the
// returned pointer.
QFrame* panelBorder(QWidget* parent, const char* name, const QRect& around, int radius)
{
    auto* shape = new QFrame(parent);
    shape->setObjectName(QLatin1String(name));
    shape->setAttribute(Qt::WA_TransparentForMouseEvents);
    shape->setStyleSheet(QStringLiteral("QFrame#%1 { border: 2px solid #0000C0; border-radius: %2px; }")
                             .arg(QLatin1String(name))
                             .arg(radius));
    // For example, a rect at (10,10) of 100x20 becomes (7,7) of 106x26.
    shape->setGeometry(around.adjusted(-3, -3, 3, 3));
    return shape;
}

} // namespace

QString rankBound(const QString& text)
{
    // The pattern is static, so it is compiled once. Only an all-digit text is padded: "42"
    // becomes "00042", while "4 2", "-5" or an empty box stay as typed. rightJustified does not
    // cut, so "123456" keeps its six digits.
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    return digits.match(text).hasMatch() ? text.rightJustified(kRankDigits, QLatin1Char('0')) : text;
}

QString fiveDigits(const QString& text)
{
    bool ok = false;
    // Spaces are trimmed before parsing, so " 25 " and "000025" both give 25 and then "00025". A
    // negative or unparsable text is returned untouched. The field width only pads, so 123456
    // stays "123456".
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return text;
    return QStringLiteral("%1").arg(value, kRankDigits, 10, QLatin1Char('0'));
}

// Needs a frame from buildListFrame, since both boxes must exist.
void setFullRankRange(const ListFrame& frame)
{
    frame.text[0]->setText(QStringLiteral("0"));
    frame.text[1]->setText(QStringLiteral("999999"));
}

void padRankBounds(const ListFrame& frame)
{
    for (QLineEdit* box : frame.text)
        box->setText(rankBound(box->text()));
}

QString handOffTag(const SpreadGrid& spread, int row, int testIdCol, int appNoCol)
{
    // Test id first, then application number: test id "T1" and number "A2" give "T1,A2", which is
    // the order placeHandOff splits it in.
    return spread.text(row, testIdCol) + QLatin1Char(',') + spread.text(row, appNoCol);
}

bool placeHandOff(const QString& tag, QLineEdit* appNo, QLineEdit* testId)
{
    // A blank or whitespace-only tag is refused. A tag without a comma puts all of it in testId
    // and empties appNo, because parts.value(1) is then an empty string. Text after a second comma
    // is ignored.
    if (tag.trimmed().isEmpty())
        return false;
    const QStringList parts = tag.split(QLatin1Char(','));
    appNo->setText(parts.value(1));
    testId->setText(parts.value(0));
    return true;
}

void handOffRow(QWidget* list, const CandidateHandOffLink& link, QLatin1StringView menuItem, const QString& tag)
{
    // Without a link, the click does nothing.
    if (!link)
        return;
    // A failure is shown in an error box over the list and goes no further.
    try {
        link->handOff(menuItem, tag);
    } catch (const std::exception& error) {
        ErrorBox(list, error);
    }
}

std::optional<std::vector<ListKey>> showRecordBlock(QWidget* list, BlockList& blocks, SpreadGrid& spread,
                                                    BlockSide side,
                                                    const std::function<std::vector<PendingRecord>()>& read,
                                                    const std::function<void(int row, const PendingRecord&)>& more)
{
    std::vector<PendingRecord> rows;
    // A failed read returns before placeBlock, so the grid keeps its rows.
    try {
        rows = read();
    } catch (const std::exception& error) {
        ErrorBox(list, error);
        return std::nullopt;
    }
    // The callback writes a row's five record columns, then lets `more` fill the list's own
    // columns for that row.
    return placeBlock(blocks, side, rows, [&spread, &more](int row, const PendingRecord& r) {
        spread.setText(row, kRecordTestIdCol, r.testId);
        spread.setText(row, kRecordAppNoCol, r.appNo);
        spread.setText(row, kRecordNameCol, r.name);
        spread.setText(row, kRecordFatherCol, r.fatherName);
        spread.setText(row, kRecordRankCol, r.rank);
        if (more)
            more(row, r);
    });
}

ListFrame buildListFrame(ChildForm* form, const ListFrameDesign& design)
{
    ListFrame frame;
    // The grid's column widths are in its character units, about 8.25 pixels each.
    const auto unitsToPixels = [&design](double units) { return qRound(units * design.pixelsPerUnit); };
    form->setFormSize(design.formWidth, design.formHeight);

    auto* strip = new QFrame(form);
    strip->setObjectName(QStringLiteral("frame(1)"));
    strip->setGeometry(twipsRect(design.strip));
    if (design.panelLook) {
        setPanelLook(strip);
        // Under the panel's style sheet its controls take the panel's own font, not the form's.
        strip->setFont(form->font());
    } else {
        setBackColour(strip, design.frameColour);
    }
    frame.refresh = new QPushButton(QStringLiteral("&Refresh"), strip);
    frame.refresh->setObjectName(QStringLiteral("cmd(0)"));
    // Without refreshAt, the 3405-twip-wide button is centred in the strip. A 6000x600 strip with
    // refreshHeight 480 puts it at (1297, 60), using integer division.
    const QPoint refreshAt = design.refreshAt.value_or(
        QPoint((design.strip.width() - 3405) / 2, (design.strip.height() - design.refreshHeight) / 2));
    frame.refresh->setGeometry(px(refreshAt.x()), px(refreshAt.y()), px(3405), px(design.refreshHeight));
    setBackColour(frame.refresh, kButtonColour);
    // The two rank boxes are hidden but stay in the field order and are read by the rank helpers.
    // maxLength limits typing to five characters.
    for (int i = 0; i < 2; ++i) {
        frame.text[i] = new QLineEdit(strip);
        frame.text[i]->setObjectName(QStringLiteral("text(%1)").arg(i));
        if (design.rankBoxes)
            frame.text[i]->setGeometry(twipsRect((*design.rankBoxes)[size_t(i)]));
        frame.text[i]->setMaxLength(kRankDigits);
        if (design.rankToolTip)
            frame.text[i]->setToolTip(QStringLiteral("Application no."));
        if (design.rankBoxColour)
            setBackColour(frame.text[i], kEntryColour);
        frame.text[i]->hide();
    }
    // The border is a child of the form, not the strip, so it is placed from the strip's geometry
    // in form coordinates. Its radius is 8 when the strip is rounded, otherwise 0.
    if (!design.panelLook)
        panelBorder(form, "Shape1", strip->geometry(), design.roundedStrip ? 8 : 0);

    auto* gridFrame = new QFrame(form);
    gridFrame->setObjectName(QStringLiteral("frame(0)"));
    gridFrame->setGeometry(twipsRect(design.gridFrame));
    if (design.panelLook)
        setPanelLook(gridFrame);
    else
        setBackColour(gridFrame, design.frameColour);
    frame.spread = new SpreadGrid(gridFrame);
    SpreadGrid* spread = frame.spread;
    spread->setObjectName(QStringLiteral("spread"));
    if (design.spreadTag)
        spread->setProperty(kTagProperty, QStringLiteral("spread"));
    // The grid is centred in its frame in the same way as Refresh.
    const QPoint spreadAt = design.spreadAt.value_or(QPoint((design.gridFrame.width() - design.spreadWidth) / 2,
                                                            (design.gridFrame.height() - design.spreadHeight) / 2));
    spread->setGeometry(px(spreadAt.x()), px(spreadAt.y()), px(design.spreadWidth),
                        px(design.spreadHeight));
    const int columns = int(design.columns.size());
    spread->setColumnCount(columns);
    // Grid columns count from 1 while design.columns counts from 0, hence col - 1. Every column is
    // locked.
    for (int col = 1; col <= columns; ++col) {
        const ListFrameColumn& column = design.columns[size_t(col - 1)];
        spread->setColumnHeading(col, QLatin1String(column.heading));
        spread->setColumnWidthPixels(col, unitsToPixels(column.units));
        spread->setColumnLocked(col, true);
        if (column.button)
            spread->setButtonColumn(col, QLatin1String(column.button));
    }
    spread->verticalHeader()->setFixedWidth(unitsToPixels(design.rowHeaderUnits));
    if (design.fittedGrid) {
        spread->verticalHeader()->setDefaultSectionSize(kRowHeight);
        spread->horizontalHeader()->setFixedHeight(kHeaderHeight);
    }
    ResetSpread(*spread);
    if (design.fittedGrid) {
        spread->fitColumnsToView();
        // Tab leaves the list for Refresh: no cell of a list takes typing, so Tab has no cell
        // to move to.
        spread->setTabKeyNavigation(false);
    }
    // This border is a child of gridFrame, because the spread's geometry is in gridFrame's
    // coordinates.
    if (!design.panelLook)
        panelBorder(gridFrame, "Shape2", spread->geometry(), 0);

    // Focus runs through the two rank boxes, then the grid, then Refresh.
    form->setFieldOrder({frame.text[0], frame.text[1], spread, frame.refresh});
    form->setEscCloses(true);
    return frame;
}

} // namespace counsel
