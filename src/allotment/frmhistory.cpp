/*
 * Shows, for a chosen rank range and band width, the counselling counts returned by
 * CounsellingStatusStore in a grid, and copies that grid into a workbook. formActivate fills the
 * From and band-width lists, and choosing a From fills the To list from it, so To is always chosen
 * after From. View checks the width and both range ends, opens the connection and passes the
 * terminal's counselling type with the three choices to the store; a non-empty result replaces the
 * grid. A left click on the export caption is caught by the event filter and writes the grid's
 * text, from the second column on, into a new workbook.
 */
#include "frmhistory.h"

#include "common/formcommand.h"
#include "common/errorbox.h"
#include "common/flexgrid.h"
#include "common/messages.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include <cmath>
#include <utility>

namespace counsel {

namespace {

// The grid's width as designed; its columns are shares of it.
constexpr double kGridWidth = 17595;
// Every grid row, the heading included, is this many twips high, converted with px when the grid
// is filled.
constexpr int kRowHeight = 400;
constexpr int kColumns = 15;
const QColor kOverallColour = kFormColour;
const QColor kSubtotalColour = kFrameColour;

// Width of a column in twips as a share of kGridWidth. The serial column takes 4% (704), and each
// count column takes 6% (1055.7, rounded to 1056). The band and place columns split what thirteen
// 6% shares leave: (17595 − 13 × 1055.7) / 2 = 1935.45, rounded to 1935.
int columnTwips(int column)
{
    if (column == 0)
        return int(std::lround(kGridWidth * 0.04));
    if (column <= 2)
        return int(std::lround((kGridWidth - (kGridWidth * 0.06 * 12 + kGridWidth * 0.06)) / 2));
    return int(std::lround(kGridWidth * 0.06));
}

// Columns 3 onward take their headings from the store's count column names, in order. A column
// past the end of that list gets an empty heading, as QStringList::value returns an empty string.
QString columnHeading(int column)
{
    if (column == 0)
        return QStringLiteral("SN");
    if (column == 1)
        return QStringLiteral("Rank Band");
    if (column == 2)
        return QStringLiteral("Place");
    return CounsellingStatusStore::countColumns().value(column - 3);
}

// Only the place column is left-aligned; every other column, heading and body alike, is centred.
Qt::Alignment columnAlignment(int column)
{
    return (column == 2 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
}

} // namespace

frmhistory::frmhistory(const FormContext& context, QWidget* parent)
    : ChildForm(context, parent)
    , m_store(db())
{
    setObjectName(QStringLiteral("frmhistory"));
    setWindowTitle(QStringLiteral("Counselling Status . . ."));
    // The size is set before buildControls, which centres both frames against width().
    setFormSize(17985, 8955);
    buildControls();
}

void frmhistory::buildControls()
{
    auto* strip = addPanel(this, QStringLiteral("frame(1)"), twipsRect(4515, 180, 10950, 795));
    // Creates a caption on the strip at a twips position; the index only forms the object name.
    auto label = [&](int index, const char* text, int x, int y) {
        auto* l = new QLabel(QLatin1String(text), strip);
        l->setObjectName(indexed("lbreg", index));
        l->move(px(x), px(y));
        return l;
    };
    // Each list goes into m_cmb at its index, which the other methods rely on: 0 is From, 1 is To
    // and 2 is the band width.
    auto combo = [&](int index, int x, int w) {
        auto* c = new QComboBox(strip);
        c->setObjectName(indexed("cmb", index));
        c->setGeometry(px(x), px(165), px(w), px(465));
        setBackColour(c, kEntryColour);
        m_cmb[size_t(index)] = c;
    };
    label(12, "Rank Range", 330, 195);
    combo(0, 1920, 1920);
    label(13, "-", 4080, 195);
    combo(1, 4410, 1920);
    label(0, "Range", 6645, 210);
    combo(2, 7530, 1560);
    m_view = addButton(strip, 0, QStringLiteral("&View"), twipsRect(9270, 135, 1305, 480));
    setBackColour(m_view, kButtonColour);

    auto* panel = addPanel(this, QStringLiteral("frame(0)"), twipsRect(60, 1140, 17880, 7785));
    m_grid = new FlexGrid(panel);
    m_grid->setObjectName(QStringLiteral("MSF"));
    m_grid->setGeometry(px(135), px(150), px(17595), px(7485));
    m_grid->setFixedRows(1);

    m_export = new QLabel(QStringLiteral("Export to Excel"), this);
    m_export->setObjectName(QStringLiteral("lbcap(0)"));
    QFont link(QStringLiteral("Carlito"));
    link.setPointSize(12);
    link.setBold(true);
    link.setItalic(true);
    link.setUnderline(true);
    m_export->setFont(link);
    m_export->setAlignment(Qt::AlignRight);
    m_export->adjustSize();
    // After adjustSize the caption's width is known, so its right edge lands at twips 16275 + 1485
    // whatever the text's length.
    m_export->move(px(16275) + px(1485) - m_export->width(), px(780));
    m_export->setCursor(Qt::PointingHandCursor);
    // The caption is a label, not a button: a click reaches ExportCounsellingStatus only through
    // this form's eventFilter.
    m_export->installEventFilter(this);

    // Only the From list acts on a click.
    connect(m_cmb[0], &QComboBox::activated, this, &frmhistory::fromChosen);
    connectCommand(m_view, this, &frmhistory::ShowCounsellingStatus);

    // The frames sit centred across the form.
    strip->move((width() - strip->width()) / 2, strip->y());
    panel->move((width() - panel->width()) / 2, panel->y());

    // Tab order runs From, To, band width, then View.
    setFieldOrder({m_cmb[0], m_cmb[1], m_cmb[2], m_view});
    setEscCloses(true);
}

// Only a left-button release on the export caption is taken, and returning true keeps it from
// going further; every other event goes on to ChildForm.
bool frmhistory::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_export && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        ExportCounsellingStatus();
        return true;
    }
    return ChildForm::eventFilter(watched, event);
}

void frmhistory::formActivate()
{
    // The To list is cleared with From, so it never holds ranks for a From that is no longer
    // chosen.
    m_cmb[0]->clear();
    m_cmb[1]->clear();
    m_cmb[0]->addItems(CounsellingStatusStore::fromRanks());
    // No From is preselected, so View warns until the operator picks one.
    m_cmb[0]->setCurrentIndex(-1);
    m_cmb[2]->clear();
    m_cmb[2]->addItems(CounsellingStatusStore::bandWidths());
    // The band width starts at the first entry of its list.
    m_cmb[2]->setCurrentIndex(0);
}

void frmhistory::fromChosen()
{
    m_cmb[1]->clear();
    // QString::toInt gives 0 for text that is not a number, and the To ranks are then asked for 0.
    m_cmb[1]->addItems(CounsellingStatusStore::toRanks(m_cmb[0]->currentText().toInt()));
    // To is left unchosen like From, so View asks for it.
    m_cmb[1]->setCurrentIndex(-1);
}

void frmhistory::ShowCounsellingStatus()
{
    // Empty or non-numeric text reads as 0; with the test below, widths of 0 and 1 and any
    // negative width are refused, so only 2 or more passes.
    const int width = m_cmb[2]->currentText().toInt();
    if (width - 1 <= 0) {
        Messages::warning(this, QStringLiteral("Select Range"));
        return;
    }
    // The message boxes below run their own event loop, in which the form may be closed; self
    // turns null then, and no focus or grid work follows.
    QPointer<frmhistory> self(this);
    // Without both ends of the rank range there is nothing to count: the operator is told
    // which list to choose from, not handed a conversion error.
    for (const auto& [box, text] : {std::pair{m_cmb[0], "Select the From rank of the Rank Range!!"},
                                    std::pair{m_cmb[1], "Select the To rank of the Rank Range!!"}}) {
        if (box->currentText().trimmed().isEmpty()) {
            Messages::warning(this, QLatin1String(text));
            if (self)
                box->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    try {
        // A failed connection returns quietly here; only exceptions reach ErrorBox.
        if (!OpenConnection(formContext(), this))
            return;
        const std::vector<QStringList> rows =
            m_store.status(terminal().counType, m_cmb[0]->currentText(), m_cmb[1]->currentText(), width);
        if (!self)
            return;
        // An empty result leaves the grid as it was.
        if (!rows.empty())
            fillGrid(rows);
    } catch (const std::exception& error) {
        // self may be null by now if the form closed while the store ran.
        ErrorBox(self, error);
    }
}

void frmhistory::fillGrid(const std::vector<QStringList>& rows)
{
    // The grid font is set to 12 points, and a bold copy marks the headings and the total rows.
    QFont font = m_grid->font();
    font.setPointSize(12);
    m_grid->setFont(font);
    QFont bold = font;
    bold.setBold(true);

    m_grid->clear();
    m_grid->setCols(kColumns);
    // One row more than the result, for the fixed heading row 0.
    m_grid->setRows(int(rows.size()) + 1);
    m_grid->setFixedRows(1);
    const int height = px(kRowHeight);
    m_grid->setRowHeight(0, height);
    for (int col = 0; col < kColumns; ++col) {
        m_grid->setColumnWidth(col, px(columnTwips(col)));
        m_grid->setTextMatrix(0, col, columnHeading(col));
        m_grid->setCellFont(0, col, bold);
        m_grid->setCellAlignment(0, col, columnAlignment(col));
        // A heading in bold is wider than its designed column may allow; it is read whole.
        m_grid->fitColumnToCell(0, col);
    }
    const int count = int(rows.size());
    for (int r = 1; r <= count; ++r) {
        m_grid->setRowHeight(r, height);
        const QStringList& cells = rows[size_t(r - 1)];
        // The last three rows are the totals of the places and of all.
        const bool shaded = r + 3 > count;
        for (int col = 0; col < kColumns; ++col) {
            // A row with fewer cells than columns leaves the rest empty, as value returns an empty
            // string past the end.
            m_grid->setTextMatrix(r, col, cells.value(col));
            m_grid->setCellAlignment(r, col, columnAlignment(col));
            if (shaded) {
                m_grid->setCellFont(r, col, bold);
                // With 10 result rows, rows 8, 9 and 10 are shaded: row 10 gets the overall colour
                // and rows 8 and 9 the subtotal colour. With fewer than three rows, every row is
                // shaded.
                m_grid->setCellBackground(r, col, r == count ? kOverallColour : kSubtotalColour);
            }
        }
    }
}

WorkbookOutcome frmhistory::ExportCounsellingStatus()
{
    // The warning and the file display below take self, which is null if the form closed during
    // the save.
    QPointer<frmhistory> self(this);
    WorkbookBuilder book(QStringLiteral("CounsellingStatus"));
    CellStyle text;
    // Number format "@" stores every cell as text, so the grid's strings are written as they
    // stand.
    text.numberFormat = QStringLiteral("@");
    book.setSheetStyle(text);

    PageSetup page;
    page.orientation = Orientation::Portrait;
    page.paper = Paper::A4;
    // Sheet row 1, which holds the grid's heading row, repeats at the top of each printed page.
    page.titleFirstRow = 1;
    page.titleLastRow = 1;
    // Each end of the range is cut to 100 characters before it goes into the header.
    const QString from = m_cmb[0]->currentText().left(100).trimmed();
    const QString to = m_cmb[1]->currentText().left(100).trimmed();
    // The centred header has three lines: the university name in bold 14 point, its two address
    // lines in 10 point, and the rank range in bold 12 point.
    page.headerCentre.font(QStringLiteral("Arial"), true)
        .fontSize(14)
        .text(terminal().univName)
        .font(QStringLiteral("Arial"), false)
        .fontSize(10)
        .lineBreak()
        .text(terminal().univAdd1 + QStringLiteral(", ") + terminal().univAdd2)
        .font(QStringLiteral("Arial"), true)
        .fontSize(12)
        .lineBreak()
        .text(QStringLiteral("Rank Range : ") + from + QStringLiteral(" - ") + to);
    // The footer reads "page n of m".
    page.footerCentre.pageNumber().text(QStringLiteral(" of ")).pageCount();
    page.leftMargin = 0.1;
    page.rightMargin = 0.1;
    page.topMargin = 0.9;
    page.bottomMargin = 0.3;
    page.headerMargin = 0.25;
    page.footerMargin = 0.2;
    page.printGridlines = true;
    page.centreHorizontally = true;
    page.centreVertically = false;
    page.zoom = 100;
    book.setPageSetup(page);

    CellStyle bold;
    bold.bold = true;
    // Row 1 is bold to match the grid's heading row, which lands there.
    book.setRowStyle(1, bold);
    // The "SN" column stays behind: the sheet starts at the band.
    for (int i = 0; i < m_grid->rows(); ++i) {
        // Grid row i goes to sheet row i + 1 and keeps its column index, so the heading is written
        // first, on row 1.
        for (int j = 1; j < m_grid->cols(); ++j)
            book.writeText(i + 1, j, m_grid->textMatrix(i, j));
    }
    book.autoFitColumns();
    // A failed save is reported with its description and number, and the outcome is returned
    // without opening anything.
    const WorkbookOutcome outcome = book.save();
    if (!outcome.ok()) {
        Messages::warning(self, outcome.description + QLatin1Char(' ') + QString::number(outcome.number));
        return outcome;
    }
    // Only a saved workbook is shown to the operator; in either case the outcome goes back to the
    // caller.
    WorkbookBuilder::showToOperator(self, outcome.filePath);
    return outcome;
}

} // namespace counsel
