#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>

#include "common/blocklist.h"
#include "common/pendingrecord.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QPushButton;
class QWidget;

namespace counsel {

class CandidateHandOffLink;
class ChildForm;
class SpreadGrid;

// The frame the pending lists share: a strip with the Refresh button and the two hidden
// rank-range boxes above a bordered grid with button cells. Each form describes its sizes and
// columns; the frame builds the controls.
struct ListFrameColumn {
    const char* heading;
    double units; // the grid's character units
    const char* button = nullptr;
};

struct ListFrameDesign {
    int formWidth = 0; // twips, as every size here
    int formHeight = 0;
    QRect strip;
    QRect gridFrame;
    QColor frameColour;
    bool roundedStrip = true;
    int refreshHeight = 480;
    int spreadWidth = 0;
    int spreadHeight = 0;
    double rowHeaderUnits = 9;
    // The rank boxes of some lists carry the tip the registration's number box has.
    bool rankToolTip = true;
    // The later lists draw both frames as the forms' panels (their own border, the form's font)
    // in place of a blue line around each.
    bool panelLook = false;
    // Where Refresh and the grid sit in their frames when not centred.
    std::optional<QPoint> refreshAt;
    std::optional<QPoint> spreadAt;
    // The rank boxes' colour and, where a list places them, their places in the strip.
    bool rankBoxColour = true;
    std::optional<std::array<QRect, 2>> rankBoxes;
    // The grid named by its tag, for the forms that find it so.
    bool spreadTag = true;
    // The grid's header and row heights fixed, its columns stretched to its width and Tab
    // leaving it: the lists with button cells.
    bool fittedGrid = true;
    // The grid's character unit in pixels.
    double pixelsPerUnit = 1026.0 / 124.36;
    std::vector<ListFrameColumn> columns;
};

struct ListFrame {
    QLineEdit* text[2] = {};
    QPushButton* refresh = nullptr;
    SpreadGrid* spread = nullptr;
};

// Builds the frame on the form and sets its field order and Esc.
ListFrame buildListFrame(ChildForm* form, const ListFrameDesign& design);

// A rank bound as the lists compare it: five digits, zeros in front; text that is not a
// number stays as it is.
QString rankBound(const QString& text);

// A rank bound as the admission stage's lists pad it: a whole number (spaces around it aside)
// written with at least five digits, "25" and "000025" alike "00025"; anything else stays as typed.
QString fiveDigits(const QString& text);

// "&Refresh" of a list: the whole rank range in the two boxes.
void setFullRankRange(const ListFrame& frame);
// The two boxes' bounds as the lists compare them (rankBound).
void padRankBounds(const ListFrame& frame);

// What a list hands to the form of its stage for a row: the row's KESTO Id. and App. no.
// cells as they stand, the receiving form trims them itself.
QString handOffTag(const SpreadGrid& spread, int row, int testIdCol, int appNoCol);
// The receiving form's side: a hand-off `tag` ("KESTO Id.,App. no.", as it stands) placed in the
// form's two identifier boxes. False when the tag holds none; the boxes are then left alone.
bool placeHandOff(const QString& tag, QLineEdit* appNo, QLineEdit* testId);
// Hands a row's candidate (its tag) to the form of `menuItem` through the list's link, while
// the link's window is there; a failure to open that form is shown over the list.
void handOffRow(QWidget* list, const CandidateHandOffLink& link, QLatin1StringView menuItem, const QString& tag);

// The candidate columns every list of records shows first, from grid column 1.
enum RecordColumn { kRecordTestIdCol = 1, kRecordAppNoCol, kRecordNameCol, kRecordFatherCol, kRecordRankCol };

// One block of a list of records for `blocks`: read through `read` and written into the record
// columns, `more` writing what the list shows besides. A failed read is told in an error box
// over `list` and leaves the grid as it was. A new list's count drops the rows of a longer
// earlier one, and every row's cells are written anew.
std::optional<std::vector<ListKey>> showRecordBlock(QWidget* list, BlockList& blocks, SpreadGrid& spread,
                                                    BlockSide side,
                                                    const std::function<std::vector<PendingRecord>()>& read,
                                                    const std::function<void(int row, const PendingRecord&)>& more = {});

} // namespace counsel
