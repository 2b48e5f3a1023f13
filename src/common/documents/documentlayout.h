#pragma once

// The document builder's pages: its three stories laid out on A4 as the word processor the
// papers were designed in lays them out (line heights, justified lines, table rows kept whole,
// tables drawn one per page), and drawn on a printer, a preview or a PDF. Only the builder's
// own sources include this.

#include "common/documentbuilder.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextObjectInterface>

#include <array>

class QPageLayout;
class QPagedPaintDevice;
class QPaintDevice;
class QTextBlock;
class QTextBlockFormat;
class QTextTable;

namespace counsel {

namespace documentlayout {

// Documents are laid out in 1/600 inch whatever they are rendered on, so that what a
// preview, a printer and a saved file show breaks into the same lines and pages.
constexpr double kDpi = 600.0;
constexpr double kPointsPerInch = 72.0;
// Word's Normal style, which every story starts in.
constexpr double kDefaultPointSize = 11.0;
constexpr auto kDefaultFamily = "Carlito";
// A cell keeps its text this far from its side rules, and none above or below it.
constexpr double kCellPaddingInches = 0.08;
constexpr double kRuleWidthPoints = 0.5;

inline double units(double inches) { return inches * kDpi; }
inline double pointUnits(double points) { return points / kPointsPerInch * kDpi; }
inline double unitPoints(double units) { return units / kDpi * kPointsPerInch; }

// A paragraph's spacing in lines, as the document asked for it; its Qt line height is worked
// out from that when the pages are laid out.
constexpr int kSpacingProperty = QTextFormat::UserProperty + 1;
// The empty paragraph kept between a table and the paragraph typed after it (see
// DocumentBuilder::endTable()).
constexpr int kAfterTableProperty = QTextFormat::UserProperty + 2;
// The rule-less rows that carry a table row whole onto the next page (see keepRowsTogether()).
constexpr int kSpacerRowProperty = QTextFormat::UserProperty + 3;
// A justified paragraph laid out left-aligned because one of its lines holds no blank (see
// keepLettersTogether()); it still reads as justified.
constexpr int kJustifiedProperty = QTextFormat::UserProperty + 4;

// Qt scales the lengths of a layout (tab stops, table widths, borders and padding) by the
// layout device's resolution over the screen's, the one it would otherwise lay out for; so
// those are given in screen pixels. Fonts and pictures are in layout units.
double layoutLength(double inches);
QPaintDevice* layoutDevice();
QPageLayout a4Layout(const PageMargins& margins);

bool isSpacerRow(const QTextTable* table, int row);
double spacingOf(const QTextBlockFormat& format);

// Where a block's lines stand: the top of each line in the story's coordinates, and the
// height each one advances the flow by, as the layout computes it.
struct LineSpan {
    double top = 0;
    double advance = 0;
};
QList<LineSpan> lineSpans(const QTextBlock& block);
// The page (from 1) a point of the body's flow stands on; 1 in a story that is not paginated
// (`pageHeight` 0).
int pageAt(double y, double pageHeight);

// The layout's own image handler draws pictures at the size the document gives them; Qt's
// would rescale them by the screen's resolution.
class PictureHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                    const QTextFormat& format) override;
};

} // namespace documentlayout

// ---- The pages: the three stories and what floats on them, shared with open previews. ----

struct DocumentBuilder::Pages {
    documentlayout::PictureHandler pictureHandler;
    QTextDocument header;
    QTextDocument body;
    QTextDocument footer;
    PageMargins margins;
    struct Floating {
        Picture picture;
        QImage image;
        QTextCursor anchor; // follows the text it was placed at
    };
    QList<Floating> floating;
    struct FloatingText {
        TextBox box;
        QFont font;
        QTextCursor anchor;
    };
    QList<FloatingText> textBoxes;
    const QTextTable* openTable = nullptr; // the body's table being typed, if any

    explicit Pages(const PageMargins& m);
    // Every story, and the copy of the body that is drawn, is laid out alike.
    void setUp(QTextDocument& document);
    std::array<QTextDocument*, 3> stories() { return {&header, &body, &footer}; }

    struct Geometry {
        QRectF paintInches; // the area inside the margins, from the page's top-left corner
        double headerHeight = 0;
        double footerHeight = 0;
        double bodyPageHeight = 0;
    };

    // Lays the stories out for one page size: the header at the top, the footer at the
    // bottom, the body paginated in what is left between them.
    Geometry paginate(const QPageLayout& layout);
    int pageOf(const QTextCursor& anchor, const Geometry& g) const;
    void render(QPagedPaintDevice& device, bool firstPageOnly, int errorNumber);
};

} // namespace counsel
