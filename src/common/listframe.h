#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <vector>

class QLineEdit;
class QPushButton;

namespace counsel {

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

// "&Refresh" of a list: the whole rank range in the two boxes.
void setFullRankRange(const ListFrame& frame);
// The two boxes' bounds as the lists compare them (rankBound).
void padRankBounds(const ListFrame& frame);

// What a list hands to the form of its stage for a row: the row's KESTO Id. and App. no.
// cells as they stand, the receiving form trims them itself.
QString handOffTag(const SpreadGrid& spread, int row, int testIdCol, int appNoCol);

} // namespace counsel
