/*
 * Drives the documents-verification form: the operator looks a candidate up by application number
 * or KESTO Id., checks the particulars, photo and a grid of documents and payment instruments,
 * types Y or N statuses and, in an edition with school marks, the marks against a board's maxima,
 * then submits. lookUp runs m_store.lookUp and showCandidate fills the controls and records the
 * found key and version in m_loaded; submit checks fields, documents and marks, re-checks with
 * m_store.check and writes with m_store.verify only for that candidate. m_quietGrid silences grid
 * cell checks while the code itself moves the cursor.
 */
#include "frmverify.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include "common/formcommand.h"
#include "common/clearform.h"
#include "common/codes.h"
#include "common/datebox.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/folderpath.h"
#include "common/helpers.h"
#include "common/listframe.h"
#include "common/lookupstep.h"
#include "common/messages.h"
#include "common/refusals.h"
#include "common/spreadgrid.h"
#include "common/verificationsheet.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace counsel {

namespace {

// Gives the message for each refused look-up outcome; runLookUpStep takes the refusal for an
// outcome from here, and outcomes not listed have no refusal in this table.
const RefusalTable<VerifyLookUpOutcome> kLookUpRefusals{
    {VerifyLookUpOutcome::NotFound, refusals::kInvalidNumberCaution},
    {VerifyLookUpOutcome::OtherCentre, refusals::kOtherCentre},
    {VerifyLookUpOutcome::NoRank, refusals::kNoRank},
    {VerifyLookUpOutcome::CategoryMissing, refusals::kCategoryMissing},
    {VerifyLookUpOutcome::Suspended, refusals::kSuspended},
    {VerifyLookUpOutcome::NotRegistered, refusals::kNotRegistered},
};

constexpr QColor kWhite(255, 255, 255);
constexpr QColor kMarksColour(255, 224, 192);
constexpr QColor kStatusText(192, 0, 0);
// The visible text of a list item fills the first kListBlanks characters of its data, and the code
// follows; CodeTail(item, kListBlanks) and item.left(kListBlanks) both split at this width.
constexpr int kListBlanks = 100;
constexpr int kCategoryCodeLength = 10;
// A document's description is padded to this width with its mandatory flag as the tail, so
// checkDocuments can test the flag with endsWith.
constexpr int kDescriptionBlanks = 200;
constexpr int kGridRowHeight = 30;
// Payment instrument rows are numbered from this code upward, two digits each; the row coded 30 is
// the one checkDocuments requires a Y status for.
constexpr int kFirstInstrumentCode = 30;

// Subject order indexes the marks boxes: subject s has its secured marks in m_text[12 + s], its
// maximum in m_text[22 + s] and its percentage in m_text[32 + s]. For example English, 5, uses
// m_text[17] and m_text[27].
enum Subject { Physics, Chemistry, Mathematics, Biology, Other, English, SubjectCount };
// Grid columns are numbered from 1 as setText and setActiveCell take them; the remarks delegate is
// placed at RemarksCol - 1.
enum GridCol { CodeCol = 1, DescriptionCol, StatusCol, RemarksCol };

const QString kYes = QStringLiteral("Yes");
const QString kOthersBoard = QStringLiteral("Others");
// student.fname, ffatname and fmotname.
constexpr int kNameLength = 200;
// A mark is digits with at most one decimal point: "70..5" is no mark, and would be read as 70.
const QRegularExpression kWellFormedMarks(QStringLiteral("^(\\d+\\.?\\d*|\\.\\d+)?$"));
const QString kMalformedMarks = QStringLiteral("Marks should be a number!!");
const QString kCaution = QStringLiteral("Caution");
const QString kInvalidCandidate = QStringLiteral("Invalid Application / Register number.");

// Indexed by Subject to name the subject in the maximum-marks warnings.
const char* const kSubjectNames[SubjectCount] = {"Physics", "Chemistry", "Mathematics", "Biology", "Other Subject",
                                                 "English"};


// A list item shows its visible text only; the text with its code tail travels in the item's
// data, so that no list, however wide it opens, shows a code to the operator.
void addCodedItem(QComboBox* combo, const QString& visible, const QString& code)
{
    combo->addItem(visible, WithCodeTail(visible, code, kListBlanks));
}

QString codedText(const QComboBox* combo)
{
    // Gives an empty string when no item is selected, so a later findData on it finds nothing
    // rather than the data of another item.
    return combo->currentIndex() < 0 ? QString() : combo->currentData().toString();
}

// The length limit given to the remarks editor.
constexpr int kRemarksWidth = 255;

// The remarks cell takes no more than its column holds; everything else is the grid's own.
class RemarksDelegate : public QStyledItemDelegate {
public:
    // Wraps the grid's own delegate and forwards every call to it, changing only the editor's
    // length limit; buildControls parents it to the grid.
    RemarksDelegate(QAbstractItemDelegate* grid, QObject* parent) : QStyledItemDelegate(parent), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Only a QLineEdit editor gets the limit; any other editor is returned as the grid made
        // it.
        QWidget* editor = m_grid->createEditor(parent, option, index);
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->setMaxLength(kRemarksWidth);
        return editor;
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_grid->paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return m_grid->sizeHint(option, index);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        m_grid->setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        m_grid->setModelData(editor, model, index);
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_grid->updateEditorGeometry(editor, option, index);
    }

private:
    QAbstractItemDelegate* m_grid;
};

} // namespace

frmverify::Edition frmverify::firstEdition()
{
    // The first layout, in twips; buildControls converts each value with twips() when it places a
    // control.
    Edition e;
    e.objectName = QStringLiteral("frmverify");
    e.widthTwips = 18165;
    e.heightTwips = 9225;
    e.programme = QRect(13230, 240, 1740, 465);
    e.programmeLabel = QPoint(13230, 240);
    e.photoFrame = QRect(15270, 15, 2790, 3540);
    e.actionFrame = QRect(15270, 3660, 2790, 5445);
    e.documentsFrame = QRect(15, 3645, 10305, 5460);
    e.grid = QRect(120, 240, 9645, 4335);
    e.columnPixels = {64, 338, 51, 135};
    e.marksFrame = QRect(10410, 3630, 4740, 5475);
    e.chk5Caption = QStringLiteral("Non IT Only");
    e.chk5 = QRect(15765, 3060, 1845, 345);
    e.chk9 = QRect(345, 255, 1485, 345);
    // Submit, Clear and View are stacked 750 twips apart, at 780, 1530 and 2280.
    for (int i = 0; i < 3; ++i)
        e.buttons[size_t(i)] = QRect(315, 780 + i * 750, 2085, 495);
    e.status = QRect(240, 2985, 2220, 2250);
    return e;
}

// The first edition's layout is used when no edition is given.
frmverify::frmverify(const FormContext& context, QWidget* parent) : frmverify(context, firstEdition(), parent) {}

frmverify::frmverify(const FormContext& context, const Edition& edition, QWidget* parent)
    : ChildForm(context, parent), m_edition(edition), m_store(context.db)
{
    setObjectName(edition.objectName);
    setWindowTitle(QStringLiteral("Documents Verification . . ."));
    setFormSize(edition.widthTwips, edition.heightTwips);
    // By default View previews the candidate's report; a caller may replace onView.
    onView = [this](const QString& appNo, const QString& testId) {
        verification::Gen_Report_Data(formContext(), this, appNo, testId, QStringLiteral("preview"));
    };
    // Runs after m_edition is set, since building reads its geometry and its schoolMarks choice.
    buildControls();
}

void frmverify::buildControls()
{
    const Edition& ed = m_edition;
    // Each panel is created with the given name, placed in twips and given the panel look.
    auto framed = [this](const char* name, int x, int y, int w, int h) {
        auto* frame = new QFrame(this);
        if (name)
            frame->setObjectName(QLatin1String(name));
        frame->setGeometry(twips(x), twips(y), twips(w), twips(h));
        setPanelLook(frame);
        return frame;
    };
    auto* identity = framed(nullptr, 15, 15, 15150, 3555);
    // Positions are given relative to the window and moved 15 twips back to sit inside the
    // identity frame, which starts at 15, 15.
    auto box = [&](int index, int x, int y, int w, int maxLength, const QString& tip) {
        auto* edit = addEntryBox(identity, index, x - 15, y - 15, w, maxLength, true);
        edit->setToolTip(tip);
        applyQuoteReplacement(edit);
        applySelectOnFocus(edit);
        m_text[size_t(index)] = edit;
        return edit;
    };
    auto combo = [&](int index, int x, int y, int w, const QString& tip) {
        auto* c = new QComboBox(identity);
        c->setObjectName(indexed("cmb", index));
        c->setGeometry(twips(x - 15), twips(y - 15), twips(w), twips(465));
        c->setToolTip(tip);
        setBackColour(c, kEntryColour);
        m_cmb[size_t(index)] = c;
        return c;
    };
    int labelIndex = 0;
    // Each label is sized to its text and placed just left of its box, its right edge 6 pixels
    // before the box and 4 pixels down; labels are numbered in the order they are made.
    auto label = [&](const char* text, int x, int y) {
        auto* l = new QLabel(QLatin1String(text), identity);
        l->setObjectName(indexed("lbreg", labelIndex++));
        l->adjustSize();
        l->move(twips(x - 15) - l->width() - 6, twips(y - 15) + 4);
    };

    label("App. no.", 2070, 240);
    box(0, 2070, 240, 1890, 6, QStringLiteral("Application no."));
    label("KESTO Id.", 5835, 240);
    box(1, 5835, 240, 2880, 15, QStringLiteral("KESTO Id."));
    label("Rank", 10410, 240);
    // Rank and course are shown from the look-up and cannot be typed.
    box(8, 10410, 240, 1740, 10, QStringLiteral("Rank"))->setEnabled(false);
    label(ed.schoolMarks ? "Prog." : "Program", ed.programmeLabel.x(), ed.programmeLabel.y());
    box(11, ed.programme.x(), ed.programme.y(), ed.programme.width(), 10, QStringLiteral("Course"))->setEnabled(false);
    label("Stud. name", 2070, 780);
    // The name boxes hold their columns' full width: a registered name is shown, and written
    // back, whole.
    box(2, 2070, 780, 6645, kNameLength, QStringLiteral("Student name"));
    // The board list exists only with school marks; m_cmb[2] is null otherwise, and the code below
    // checks it before use.
    if (ed.schoolMarks) {
        label("Board", 10410, 780);
        combo(2, 10410, 780, 4590, QString());
    }
    label("D.O.B", 2070, 1305);
    m_dob = new DateBox(identity);
    m_dob->setObjectName(QStringLiteral("mskdt(0)"));
    m_dob->setGeometry(twips(2055), twips(1290), twips(1875), twips(465));
    applySelectOnFocus(m_dob);
    label("Gender", 5820, 1320);
    combo(1, 5820, 1320, 2910, QStringLiteral("Gender"));
    label("Category", 10410, 1320);
    combo(0, 10410, 1320, 4590, QStringLiteral("Category"));
    label("Father name", 2070, 1860);
    box(4, 2070, 1860, 6645, kNameLength, QStringLiteral("Father name"));
    label("Mot. Name", 10410, 1860);
    box(3, 10410, 1860, 4575, kNameLength, QStringLiteral("Mother name"));
    label("Email (F)", 2070, 2400);
    box(5, 2070, 2400, 6645, 100, QStringLiteral("Email (F)"));
    label("Mob. (F)", 10410, 2400);
    box(6, 10410, 2400, 4575, 10, QStringLiteral("Mobile (F)"));
    label("Email (S)", 2070, 2940);
    box(7, 2070, 2940, 6645, 100, QStringLiteral("Email (S)"));
    label("Mob. (S)", 10410, 2940);
    box(9, 10410, 2940, 4575, 10, QStringLiteral("Mobile (S)"));
    // The two identifier boxes take upper case and are tied together by applyKeyPairClearing.
    applyUpperCase(m_text[0]);
    applyUpperCase(m_text[1]);
    applyKeyPairClearing(m_text[0], m_text[1]);

    QFont small(QStringLiteral("Carlito"));
    small.setPointSizeF(11.25);
    small.setBold(true);
    auto check = [&](int index, const char* text, QWidget* parent, int x, int y, int w) {
        auto* c = addCheckBox(parent, index, QLatin1String(text), twipsRect(x, y, w, 345));
        c->setFont(small);
        setBackColour(c, kFrameColour);
        m_chk[size_t(index)] = c;
        return c;
    };

    auto* photoFrame = framed("frame(2)", ed.photoFrame.x(), ed.photoFrame.y(), ed.photoFrame.width(),
                              ed.photoFrame.height());
    m_photo = addPhotoBox(photoFrame, twipsRect(495, 75, 1800, 1995));
    // Only the marks rules may award the scholarship.
    check(1, "Scholarship", photoFrame, 495, 2175, 1905)->setEnabled(false);
    check(0, "Staff Category", photoFrame, 495, 2580, 1905);
    // The remaining check indices are filled with boxes that are disabled and hidden at one place,
    // so every m_chk index from 0 to 9 holds a box.
    const std::array<std::pair<int, const char*>, 6> unused = {
        {{2, "&Ex-Service ?"}, {3, "&NSS / NCC ?"}, {4, "&Sports ?"}, {6, "&Project ?"}, {7, "&Rural ?"},
         {8, "&Kannada ?"}}};
    for (const auto& [index, text] : unused) {
        QCheckBox* hidden = check(index, text, photoFrame, 495, 3000, 1905);
        hidden->setEnabled(false);
        hidden->hide();
    }
    auto* actions = framed("frame(1)", ed.actionFrame.x(), ed.actionFrame.y(), ed.actionFrame.width(),
                           ed.actionFrame.height());
    // Check 5 sits in the action frame or on the form itself as the edition says, and takes the
    // edition's caption.
    check(5, "", ed.chk5InActionFrame ? actions : static_cast<QWidget*>(this), ed.chk5.x(), ed.chk5.y(), ed.chk5.width())
        ->setText(ed.chk5Caption);
    check(9, "&Verified", actions, ed.chk9.x(), ed.chk9.y(), ed.chk9.width());
    // Alt+V ticks Verified, which Submit saves; View takes the next letter of its caption.
    const std::array<std::pair<const char*, const char*>, 3> buttons = {
        {{"&Submit", nullptr}, {"&Clear", "clear"}, {"V&iew", "print"}}};
    // Each button is placed from the edition, and Clear and View get their second string as a tag
    // property.
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(QLatin1String(buttons[size_t(i)].first), actions);
        b->setObjectName(indexed("cmd", i));
        const QRect place = ed.buttons[size_t(i)];
        b->setGeometry(twips(place.x()), twips(place.y()), twips(place.width()), twips(place.height()));
        b->setAutoDefault(false);
        setBackColour(b, kButtonColour);
        if (const char* marker = buttons[size_t(i)].second)
            b->setProperty(kTagProperty, QLatin1String(marker));
        m_cmd[size_t(i)] = b;
    }
    m_status = new QLabel(actions);
    m_status->setObjectName(QStringLiteral("lbstatus"));
    m_status->setGeometry(twips(ed.status.x()), twips(ed.status.y()), twips(ed.status.width()),
                          twips(ed.status.height()));
    m_status->setFrameShape(QFrame::Box);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    // The status text is shown in red in a centred, word-wrapped box.
    QPalette statusPalette = m_status->palette();
    statusPalette.setColor(QPalette::WindowText, kStatusText);
    m_status->setPalette(statusPalette);
    setBackColour(m_status, kFrameColour);

    auto* documents = framed("Frame1", ed.documentsFrame.x(), ed.documentsFrame.y(), ed.documentsFrame.width(),
                             ed.documentsFrame.height());
    m_grid = new SpreadGrid(documents);
    m_grid->setObjectName(QStringLiteral("spread"));
    m_grid->setProperty(kTagProperty, QStringLiteral("spread"));
    m_grid->setGeometry(twips(ed.grid.x()), twips(ed.grid.y()), twips(ed.grid.width()), twips(ed.grid.height()));
    m_grid->setColumnCount(4);
    const std::array<const char*, 4> columns = {"Doc. No.", "Description", "Status", "Remarks"};
    // Headings and pixel widths come from columns and edition.columnPixels, both indexed from 0
    // while the grid's columns start at 1.
    for (int col = 1; col <= 4; ++col) {
        m_grid->setColumnHeading(col, QLatin1String(columns[size_t(col - 1)]));
        m_grid->setColumnWidthPixels(col, ed.columnPixels[size_t(col - 1)]);
    }
    // The code and the description carry the mandatory flag that Submit tests.
    m_grid->setColumnLocked(CodeCol, true);
    m_grid->setColumnLocked(DescriptionCol, true);
    // The grid starts with one row so it is never without rows before a look-up.
    m_grid->setRowCount(1);
    m_grid->setFontBold(true);
    // "Doc. No." in the bold heading font is wider than its column.
    m_grid->setHeadingsWhole(true);
    // Parented to the grid, which therefore deletes it.
    m_grid->setItemDelegateForColumn(RemarksCol - 1, new RemarksDelegate(m_grid->itemDelegate(), m_grid));

    m_marksFrame = framed("Frame2", ed.marksFrame.x(), ed.marksFrame.y(), ed.marksFrame.width(), ed.marksFrame.height());
    // Without school marks the marks frame stays empty and every marks slot of m_text and m_lbs
    // stays null.
    if (ed.schoolMarks)
        buildMarksPanel(m_marksFrame);

    // The board, gender and category lists report their key presses to eventFilter.
    for (QComboBox* c : m_cmb) {
        if (c)
            c->installEventFilter(this);
    }
    if (m_cmb[2]) {
        // Index changes made by fillLists are silenced there, and fillLists calls boardChosen once
        // itself.
        connect(m_cmb[2], &QComboBox::currentIndexChanged, this, &frmverify::boardChosen);
        // Marks shown as filed are worked out again once the operator changes one of them or
        // chooses a board; the form's own settings are no change.
        connect(m_cmb[2], &QComboBox::activated, this, [this] { m_marksAsFiled = false; });
        // These are the six marks, the JEE percentile and the six maxima, the same boxes
        // marksTexts reads.
        for (int index : {12, 13, 14, 15, 16, 17, 20, 22, 23, 24, 25, 26, 27})
            connect(m_text[size_t(index)], &QLineEdit::textEdited, this, [this] { m_marksAsFiled = false; });
    }
    connectCommand(m_cmd[0], this, &frmverify::submit);
    connectCommand(m_cmd[1], this, &frmverify::clear);
    connectCommand(m_cmd[2], this, &frmverify::view);
    connect(m_grid, &SpreadGrid::leaveCell, this, &frmverify::gridLeaveCell);
    // The grid asks checkGridCell whether a cell may be left.
    m_grid->setCellCheck([this](int row, int col) { return checkGridCell(row, col); });

    // The order Tab takes through the form; the rank and course boxes come last.
    QList<QWidget*> fields{m_text[0],  m_text[1],  m_text[2],  m_cmb[2],   m_dob,      m_cmb[1],   m_cmb[0],
                           m_text[4],  m_text[3],  m_text[5],  m_text[6],  m_text[7],  m_text[9],  m_grid,
                           m_text[22], m_text[12], m_text[23], m_text[13], m_text[24], m_text[14], m_text[25],
                           m_text[15], m_text[26], m_text[16], m_text[27], m_text[17], m_text[20], m_chk[1],
                           m_chk[0],   m_chk[9],   m_cmd[0],   m_cmd[1],   m_cmd[2],   m_text[32], m_text[33],
                           m_text[34], m_text[35], m_text[36], m_text[37], m_text[11], m_text[8],  m_chk[5]};
    // An edition without school marks has none of their boxes.
    fields.removeAll(nullptr);
    setFieldOrder(fields);
    // Activation places the focus itself; leaving an identifier box then is no operator's move.
    onForwardFocusLeave(m_text[0], [this] { lookUp(0); }, true);
    onForwardFocusLeave(m_text[1], [this] { lookUp(1); }, true);
}

void frmverify::buildMarksPanel(QWidget* panel)
{
    // Each caption is placed in twips, fitted to its width and kept in m_lbs under its index.
    auto caption = [&](int index, const char* text, int x, int y, int w) {
        auto* l = new QLabel(QLatin1String(text), panel);
        l->setObjectName(indexed("lbs", index));
        l->setGeometry(twips(x), twips(y), twips(w), twips(465));
        // The form's bold font is wider than the caption's place: it is read whole.
        fitTextToWidth(l, formFont());
        m_lbs[size_t(index)] = l;
    };
    caption(7, " Subject", 60, 60, 1500);
    caption(10, "Max. Marks", 1600, 60, 1000);
    caption(8, "Sec. Marks", 2650, 60, 1000);
    caption(11, "Per.", 3700, 60, 950);

    // Each marks box is centred, coloured and stored at its index in m_text, with a length limit
    // of 10.
    auto box = [&](int index, int x, int y, int w, const QColor& colour, bool enabled) {
        auto* edit = addEntryBox(panel, index, x, y, w, 10, enabled);
        edit->setAlignment(Qt::AlignCenter);
        setBackColour(edit, colour);
        applyQuoteReplacement(edit);
        applySelectOnFocus(edit);
        m_text[size_t(index)] = edit;
        return edit;
    };
    const std::array<std::pair<int, const char*>, 8> rows = {{{0, " Physics"},
                                                              {1, " Chemistry"},
                                                              {2, " Mathematics"},
                                                              {9, " Biology"},
                                                              {3, " Other"},
                                                              {4, " English"},
                                                              {5, " Total"},
                                                              {6, " Per."}}};
    // Eight rows, 560 twips apart from 560; rows 6 and 7, Total and Per., hold results, so their
    // boxes are coloured and cannot be typed in. The JEE row then falls at 5040.
    for (int r = 0; r < 8; ++r) {
        const int y = 560 + r * 560;
        const bool result = r >= 6;
        caption(rows[size_t(r)].first, rows[size_t(r)].second, 60, y, 1500);
        const QColor entry = result ? kMarksColour : kWhite;
        box(22 + r, 1600, y, 1000, entry, !result);
        box(12 + r, 2650, y, 1000, entry, !result);
        // The percentage column is coloured as results in every row.
        box(32 + r, 3700, y, 950, kMarksColour, !result);
    }
    caption(12, " JEE Percentile", 60, 560 + 8 * 560, 1500);
    // The JEE percentile box is index 20 and spans the three columns.
    box(20, 1600, 560 + 8 * 560, 3050, kWhite, true);

    // Pasting cannot bring in what typing may not.
    const QRegularExpression marksText(QStringLiteral("\\d*\\.?\\d*"));
    // Indices 12 to 20 are the six marks, the total, the percentage and the JEE percentile; the
    // maxima 22 to 27 get neither the filter nor the validator. The pattern takes "70." or an
    // empty box, but not "70..5".
    for (int index = 12; index <= 20; ++index) {
        applyMarksFilter(m_text[size_t(index)]);
        m_text[size_t(index)]->setValidator(new QRegularExpressionValidator(marksText, m_text[size_t(index)]));
    }
}

bool frmverify::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    // A key released in any m_text box goes to marksKeyUp with that box's index; the event is
    // never consumed.
    if (event->type() == QEvent::KeyRelease) {
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
            const auto found = std::find(m_text.begin(), m_text.end(), edit);
            if (found != m_text.end())
                marksKeyUp(int(found - m_text.begin()));
        }
        return false;
    }
    // When the grid gains the focus, its cursor goes to the Status column of the current row, at
    // least row 1. The flag keeps the move from counting as the operator leaving a cell.
    if (event->type() == QEvent::FocusIn && watched == m_grid) {
        QScopedValueRollback quiet(m_quietGrid, true);
        m_grid->setActiveCell(std::max(m_grid->activeRow(), 1), StatusCol);
        return false;
    }
    if (event->type() != QEvent::KeyPress || !widget)
        return ChildForm::eventFilter(watched, event);

    auto* key = static_cast<QKeyEvent*>(event);
    // A key held with any modifier but the keypad one, such as Shift+Enter, is left to the widget.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // Escape closes the form from a button or a plain line edit, but not from a DateBox or a list;
    // elsewhere it is not handled here.
    if (key->key() == Qt::Key_Escape) {
        const bool closes = qobject_cast<QPushButton*>(widget)
            || (qobject_cast<QLineEdit*>(widget) && !qobject_cast<DateBox*>(widget));
        if (!closes)
            return false;
        closeForm();
        return true;
    }
    // Buttons get the base form's key handling, Enter included.
    if (qobject_cast<QPushButton*>(widget))
        return ChildForm::eventFilter(watched, event);
    // Only Enter and Up move between fields here.
    if (!isEnterKey(key->key()) && key->key() != Qt::Key_Up)
        return false;

    if (widget == m_grid) {
        // Enter on the grid's last row goes on to the first marks box. The key is consumed even
        // when there is no marks box, and on other rows the grid handles it.
        if (isEnterKey(key->key()) && m_grid->activeRow() == m_grid->rowCount()) {
            if (QWidget* next = marksEntryField())
                next->setFocus(Qt::TabFocusReason);
            return true;
        }
        return false;
    }
    // Enter in the student's mobile box enters the grid at row 1, Status column.
    if (widget == m_text[9] && isEnterKey(key->key())) {
        m_grid->setFocus(Qt::TabFocusReason);
        m_grid->setActiveCell(1, StatusCol);
        return true;
    }
    // Up is left to a list to change its selection: always on the board list, and on the others
    // unless the first item is selected. An unselected list, index -1, also keeps it.
    if (auto* c = qobject_cast<QComboBox*>(widget); c && key->key() == Qt::Key_Up
                                                     && (c == m_cmb[2] || c->currentIndex() != 0))
        return false;
    // A field not in the table, or a step with no target, leaves the key to the widget.
    QWidget* target = navigationTarget(widget, key->key());
    if (!target)
        return false;
    target->setFocus(key->key() == Qt::Key_Up ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}

QWidget* frmverify::marksEntryField() const
{
    return m_text[12];
}

QWidget* frmverify::navigationTarget(QWidget* field, int key) const
{
    struct Step {
        QWidget* from;
        QWidget* enter;
        QWidget* up;
    };
    // Each entry gives where Enter goes and where Up goes from a field; null means no move. Up
    // from the Physics marks returns to the grid.
    const Step steps[] = {
        {m_text[0], m_text[1], nullptr},   {m_text[1], m_text[2], m_text[0]}, {m_text[2], m_dob, m_text[1]},
        {m_dob, m_cmb[1], m_text[2]},      {m_cmb[1], m_cmb[0], m_dob},       {m_cmb[0], m_text[4], m_cmb[1]},
        {m_text[4], m_text[3], m_cmb[0]},  {m_text[3], m_text[5], m_text[4]}, {m_text[5], m_text[6], m_text[3]},
        {m_text[6], m_text[7], m_text[5]}, {m_text[7], m_text[9], m_text[6]}, {m_text[9], nullptr, m_text[7]},
        {m_text[12], m_text[13], m_grid},  {m_text[13], m_text[14], m_text[12]},
        {m_text[14], m_text[15], m_text[13]}, {m_text[15], m_text[16], m_text[14]},
        {m_text[16], m_text[17], m_text[15]}, {m_text[17], nullptr, m_text[16]},
        {m_cmb[2], m_dob, nullptr},        {m_chk[1], m_chk[0], nullptr},     {m_chk[0], m_chk[9], nullptr},
    };
    // The first entry whose field matches decides; the table has one entry per field.
    for (const Step& step : steps) {
        if (step.from == field)
            return isEnterKey(key) ? step.enter : step.up;
    }
    return nullptr;
}

void frmverify::formActivate()
{
    const ActivationScope scope(*this);
    fillLists();
}

void frmverify::fillLists()
{
    // Message boxes and look-ups below may close the form, so self is checked after them.
    QPointer<frmverify> self(this);
    showingErrors(this, [&] {
        const bool handedOver = placeHandOff(tag(), m_text[0], m_text[1]);
        // The lists are built anew, but only a loaded or chosen value selects an item: a
        // candidate without one must not be filed with the list's first.
        const QString gender = m_cmb[1]->currentIndex() < 0 ? QString() : m_cmb[1]->currentText();
        m_cmb[1]->clear();
        m_cmb[1]->addItems({QStringLiteral("Female"), QStringLiteral("Male"), QStringLiteral("Transgender")});
        // The earlier gender is selected again by its exact text, or nothing is selected.
        m_cmb[1]->setCurrentIndex(gender.isEmpty() ? -1 : m_cmb[1]->findText(gender, Qt::MatchExactly | Qt::MatchCaseSensitive));

        if (m_edition.schoolMarks) {
            const std::vector<VerifyBoard> boards = m_store.boards();
            {
                // Signals are blocked so clearing and refilling does not run boardChosen once per
                // item; it runs once below.
                const QSignalBlocker quiet(m_cmb[2]);
                m_cmb[2]->clear();
                for (const VerifyBoard& b : boards) {
                    QString tail;
                    // The tail holds the six maxima, each followed by '*', such as
                    // "100*100*100*100*100*100*"; boardChosen splits it and takes the first six
                    // parts.
                    for (const QString& maximum : b.maxima)
                        tail += maximum + QLatin1Char('*');
                    addCodedItem(m_cmb[2], b.name, tail);
                }
            }
            // Without boards activation stops here: the categories are not filled and the focus is
            // not moved.
            if (boards.empty()) {
                Messages::information(this, QStringLiteral("State details not found"), kCaution);
                return;
            }
            m_cmb[2]->setCurrentIndex(0);
            boardChosen();
        }

        const std::vector<VerifyCategory> categories = m_store.categories();
        // Read before the list is cleared, so a loaded or chosen category is selected again after
        // the rebuild.
        const QString category = codedText(m_cmb[0]);
        m_cmb[0]->clear();
        if (categories.empty()) {
            Messages::information(this, QStringLiteral("Category details not found"), kCaution);
            return;
        }
        for (const VerifyCategory& c : categories)
            addCodedItem(m_cmb[0], c.description, c.code);
        // findData uses the whole coded text; a category no longer listed leaves nothing selected.
        m_cmb[0]->setCurrentIndex(category.isEmpty() ? -1 : m_cmb[0]->findData(category));

        m_text[2]->setFocus(Qt::OtherFocusReason);
        const bool ready = activateEdition();
        // activateEdition may close the form, and a false result also ends activation here.
        if (!self || !ready)
            return;
        m_text[2]->setFocus(Qt::OtherFocusReason);
        // When identifiers were handed over, the look-up runs by KESTO Id. at once; otherwise the
        // operator starts in the application-number box.
        if (handedOver) {
            lookUp(1);
            if (!self)
                return;
        } else {
            m_text[0]->setFocus(Qt::OtherFocusReason);
        }
        // For this counselling type the category cannot be changed on this form.
        if (terminal().counType == codes::kCounselTuitionFeeWaiver)
            m_cmb[0]->setEnabled(false);
    });
}

void frmverify::lookUp(int index)
{
    // m_lookingUp keeps a look-up from starting another while it runs; only the two identifier
    // boxes, 0 and 1, start one.
    if (m_lookingUp || (index != 0 && index != 1))
        return;
    QPointer<frmverify> self(this);
    // The look-up places the grid's cursor itself; that is no operator leaving a cell.
    m_quietGrid = true;
    runLookUpStep<VerifyLookUp>(
        this, m_lookingUp,
        {.appNo = m_text[0],
         .testId = m_text[1],
         .start =
             [this] {
                 // Submit is opened and the last candidate forgotten before each read, so a
                 // refused look-up leaves no candidate that Submit could file.
                 m_cmd[0]->setEnabled(true);
                 forgetCandidate();
             },
         .keysEntered = [this, index] { return identifiersEntered(m_text[0], m_text[1], index == 0); },
         .read =
             [this](const QString& appNo, const QString& testId) {
                 const VerifyLookUp found =
                     m_store.lookUp(appNo, testId, {terminal().counType, terminal().subCode, terminal().compPlace});
                 // The old status goes before showCandidate sets a new one.
                 m_status->clear();
                 return found;
             },
         .refusal = [](const VerifyLookUp& found) { return kLookUpRefusals.find(found.outcome); },
         .refused =
             [this](const Refusal& refusal) {
                 if (refusal.clearsForm)
                     clearAll();
             },
         .show = [this](const VerifyLookUp& found) { showCandidate(found); }});
    if (self)
        m_quietGrid = false;
}


void frmverify::showCandidate(const VerifyLookUp& found)
{
    QPointer<frmverify> self(this);
    const VerifyCandidate& c = found.candidate;
    const bool administrator = terminal().userSection == codes::kAdminSection;
    // Later checks overwrite the status: with both an allotment and a receipt the form shows "Fee
    // already received!!".
    if (!c.verifyDate.trimmed().isEmpty())
        m_status->setText(QStringLiteral("Verification already Completed"));
    if (!c.allotDate.trimmed().isEmpty()) {
        m_status->setText(QStringLiteral("Seat already allotted!!"));
        // Only an administrator keeps Submit open here; submit then warns the administrator of the
        // seat and the receipt before writing.
        if (!administrator)
            m_cmd[0]->setEnabled(false);
    }
    if (!c.recDate.trimmed().isEmpty()) {
        m_status->setText(QStringLiteral("Fee already received!!"));
        if (!administrator)
            m_cmd[0]->setEnabled(false);
    }

    m_text[0]->setText(c.appNo);
    m_text[1]->setText(c.testId);
    m_text[8]->setText(c.rank);
    m_text[2]->setText(c.name);
    m_text[4]->setText(c.fatherName);
    m_text[3]->setText(c.motherName);
    m_text[5]->setText(c.fatherEmail);
    m_text[6]->setText(c.fatherMobile);
    m_text[7]->setText(c.studentEmail);
    m_text[9]->setText(c.studentMobile);
    m_dob->setFromDatabase(c.dob);
    // The category is found by the same coded text addCodedItem stores; no match leaves nothing
    // selected.
    m_cmb[0]->setCurrentIndex(m_cmb[0]->findData(WithCodeTail(c.categoryDescription, c.categoryCode, kListBlanks)));
    // A gender that is none of the items is not the previous candidate's either: nothing is
    // selected, and Submit asks for one.
    m_cmb[1]->setCurrentIndex(c.gender.isEmpty() ? -1
                                                 : m_cmb[1]->findText(c.gender, Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_text[11]->setText(c.programme);
    m_chk[0]->setChecked(c.staffCategory == kYes);
    m_chk[1]->setChecked(c.scholarship == kYes);
    m_chk[9]->setChecked(c.verified == codes::kFlagSet);
    if (m_edition.schoolMarks) {
        m_chk[5]->setChecked(c.nonIt == codes::kFlagSet);
        // The six secured marks go to boxes 12 to 17 in Subject order.
        for (size_t s = 0; s < SubjectCount; ++s)
            m_text[12 + s]->setText(c.secured[s]);
        m_text[18]->setText(c.total);
        m_text[19]->setText(c.percentage);
        m_text[20]->setText(c.jeePercentile);
    }
    showPhoto(c.photoPath);
    showEditionMarks(c);
    // showPhoto and showEditionMarks may have let the form close.
    if (!self)
        return;

    if (found.documents.empty()) {
        // No rows of this candidate may stand under another's: the grid is emptied and nothing
        // can be filed until a look-up finds the documents.
        ResetSpread(*m_grid);
        m_cmd[0]->setEnabled(false);
        Messages::information(this, QStringLiteral("Document details not found"), kCaution);
        if (self)
            m_text[0]->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_grid->clearAll();
    // Documents fill the first rows and payment instruments follow them.
    m_grid->setRowCount(int(found.documents.size() + found.instruments.size()));
    int row = 0;
    for (const VerifyDocument& d : found.documents) {
        ++row;
        m_grid->setRowHeightPixels(row, kGridRowHeight);
        m_grid->setText(row, CodeCol, d.code);
        // The mandatory flag rides as the description's tail, which checkDocuments reads.
        m_grid->setText(row, DescriptionCol, WithCodeTail(d.description, d.mandatory, kDescriptionBlanks));
        m_grid->setText(row, StatusCol, d.status);
        m_grid->setText(row, RemarksCol, d.remarks);
    }
    int code = kFirstInstrumentCode;
    for (const VerifyInstrument& i : found.instruments) {
        ++row;
        m_grid->setRowHeightPixels(row, kGridRowHeight);
        // Codes run 30, 31, 32, zero-padded to two digits, one per instrument.
        m_grid->setText(row, CodeCol, QStringLiteral("%1").arg(code++, 2, 10, QLatin1Char('0')));
        m_grid->setText(row, DescriptionCol,
                        QStringList{i.type, i.number, i.date, i.bank, i.amount}.join(QStringLiteral(", ")));
        // For branch change the instrument rows start with status Y.
        m_grid->setText(row, StatusCol, terminal().counType == codes::kCounselBranchChange ? QStringLiteral("Y") : QString());
    }
    m_grid->setActiveCell(1, StatusCol);
    // The statuses are typed next: the grid takes the focus on its current cell, from the
    // identifier boxes or the particulars. A look-up run by a move on past the grid (a check
    // putting the operator in a marks box) leaves the focus where that move put it.
    const QWidget* focus = QApplication::focusWidget();
    // The grid takes the focus when no widget has it, when the focused widget is not in the field
    // order, or when it is at or before the grid in that order.
    if (!focus || tabPosition(focus) < 0 || tabPosition(focus) <= tabPosition(m_grid))
        m_grid->setFocus(Qt::OtherFocusReason);

    // A filed percentage means the marks are shown as filed; without one, marks are worked out
    // again only when Physics has a mark above 0.
    if (m_edition.schoolMarks) {
        if (!c.percentage.isEmpty())
            showFiledMarks(c);
        else if (boxValue(m_text[12]->text()) > 0)
            recomputeLoadedMarks();
    }
    // Set last, so Submit files only a candidate shown to the end under the key it was found by.
    m_loaded = LoadedCandidate{c.appNo, c.testId, c.version};
}

void frmverify::showFiledMarks(const VerifyCandidate& c)
{
    // The stored maxima only say which subjects have marks, and the board the marks were filed
    // against is not stored: the marks, total, percentage and scholarship stand as filed. The
    // board on screen is the operator's; it counts once a mark is changed.
    m_text[28]->clear();
    const double percentage = boxValue(c.percentage);
    // Shown with two decimals, so "72.5" reads "72.50".
    m_text[19]->setText(QString::number(percentage, 'f', 2));
    const auto [totalCaption, percentageCaption] = groupCaptions(c.secured);
    m_lbs[5]->setText(totalCaption);
    m_lbs[6]->setText(percentageCaption);
    // Only with a Physics mark above 0 does the filed percentage decide whether Submit stays open.
    if (boxValue(c.secured[Physics]) > 0)
        m_cmd[0]->setEnabled(passesMinimum(percentage, terminal().counType));
    // The snapshot lets marksKeyUp tell moving through the boxes from changing a filed mark.
    m_marksAsFiled = true;
    m_filedMarks = marksTexts();
    m_marksShown = m_filedMarks;
}

QStringList frmverify::marksTexts() const
{
    // The order is the six marks, the JEE percentile, then the six maxima; marksKeyUp compares the
    // first seven against the filed ones.
    QStringList texts;
    for (int index : {12, 13, 14, 15, 16, 17, 20, 22, 23, 24, 25, 26, 27})
        texts << m_text[size_t(index)]->text();
    return texts;
}

void frmverify::forgetCandidate()
{
    // Submit files nothing until a look-up shows a candidate again.
    m_loaded.reset();
    m_marksAsFiled = false;
}

void frmverify::showPhoto(const QString& photoPath)
{
    ShowCandidatePhoto(m_photo, terminal().installRoot, photoPath);
}

void frmverify::boardChosen()
{
    if (!m_cmb[2])
        return;
    const QString item = codedText(m_cmb[2]);
    const QString tail = CodeTail(item, kListBlanks);
    // No item, or an item without a code tail, leaves the maxima boxes as they are.
    if (tail.isEmpty())
        return;
    const QStringList maxima = tail.split(QLatin1Char('*'));
    // Only the Others board lets the operator type the maxima; for any other board they are
    // read-only, skipped by the focus and coloured as results. A part the tail lacks leaves its
    // box empty.
    const bool typed = item.left(kListBlanks).trimmed() == kOthersBoard;
    for (int s = 0; s < SubjectCount; ++s) {
        QLineEdit* box = m_text[size_t(22 + s)];
        box->setText(maxima.value(s));
        box->setReadOnly(!typed);
        // A maximum the board gives is read, not typed: Tab and Enter go from one subject's
        // marks to the next without stopping on it.
        box->setFocusPolicy(typed ? Qt::StrongFocus : Qt::NoFocus);
        setBackColour(box, typed ? kWhite : kMarksColour);
    }
}

MarksEntry frmverify::marksEntry(int editedBox) const
{
    MarksEntry e;
    // The snapshot of the six marks and six maxima in Subject order that computeMarks works on.
    for (size_t s = 0; s < SubjectCount; ++s) {
        e.secured[s] = m_text[12 + s]->text();
        e.maxima[s] = m_text[22 + s]->text();
    }
    e.jeePercentile = m_text[20]->text();
    e.counType = terminal().counType;
    // The box being typed in; 0 is the application-number box, so it names no marks box.
    e.editedBox = editedBox;
    return e;
}

void frmverify::marksKeyUp(int index)
{
    // Only the marks boxes 12 to 20 and the maxima 22 to 27 are worked on.
    if (!m_edition.schoolMarks || !((index >= 12 && index <= 20) || (index >= 22 && index <= 27)))
        return;
    const QStringList before = marksTexts();
    if (m_marksAsFiled) {
        // Moving through the boxes changes nothing that was filed.
        if (before.mid(0, 7) == m_filedMarks.mid(0, 7))
            return;
        m_marksAsFiled = false;
    }
    // Compared with the boxes as last worked out, so a key that changed nothing, such as an arrow,
    // shows no warning.
    const bool changed = before != m_marksShown;
    const MarksResult result = computeMarks(marksEntry(index));
    applyMarks(result);
    // Taken after applyMarks, because computeMarks may have rewritten boxes.
    m_marksShown = marksTexts();
    // The key that closed a warning is released in the box again; without a change since, the
    // same warning would come back for ever.
    if (changed)
        warnMarks(result);
}

void frmverify::recomputeLoadedMarks()
{
    // Loaded values are the candidate's as filed, not typing: nothing is emptied or warned
    // about. A mark above its maximum still keeps Submit closed, and Submit's own checks name it.
    MarksResult result = computeMarks(marksEntry(0));
    // The percentile box keeps its loaded text rather than the value computeMarks gives.
    result.jeePercentile = m_text[20]->text();
    applyMarks(result);
}

void frmverify::applyMarks(const MarksResult& r)
{
    // Rewriting an unchanged box would move the typing cursor to its end.
    auto put = [](QLineEdit* box, const QString& text) {
        if (box->text() != text)
            box->setText(text);
    };
    for (size_t s = 0; s < SubjectCount; ++s) {
        put(m_text[12 + s], r.secured[s]);
        put(m_text[22 + s], r.maxima[s]);
    }
    put(m_text[20], r.jeePercentile);
    put(m_text[18], r.total);
    put(m_text[28], r.totalMaximum);
    put(m_text[19], r.percentage);
    // Every recomputation decides afresh whether Submit is open.
    m_cmd[0]->setEnabled(r.submitEnabled);
    m_lbs[5]->setText(r.totalCaption);
    m_lbs[6]->setText(r.percentageCaption);
    // The scholarship box, which the operator cannot tick, follows the marks rules.
    m_chk[1]->setChecked(r.scholarship);
}

void frmverify::warnMarks(const MarksResult& r)
{
    // At most one warning is shown, the one computeMarks chose.
    switch (r.warning) {
    case MarksWarning::None:
        return;
    case MarksWarning::MarkAboveMaximum:
        Messages::warning(this, aboveMaximumMessage(r.subject));
        return;
    case MarksWarning::PercentageAbove100:
        Messages::warning(this, QStringLiteral("Percentage cannot be more than 100. Check the maximum marks!!"));
        return;
    case MarksWarning::PercentileAbove100:
        Messages::warning(this, QStringLiteral("JEE Percentile cannot be more than 100!!"));
        return;
    }
}

QString frmverify::aboveMaximumMessage(int subject) const
{
    // The maximum is read from the box of the subject, m_text[22 + subject].
    const QString maximum = m_text[size_t(22 + subject)]->text().trimmed();
    // Empty maxima after a clear mean no board is chosen; the mark itself may be right.
    if (maximum.isEmpty())
        return QStringLiteral("%1 maximum marks not given. Choose the Board!!").arg(QLatin1String(kSubjectNames[subject]));
    return QStringLiteral("%1 marks cannot be more than the maximum marks (%2)!!")
        .arg(QLatin1String(kSubjectNames[subject]), plainMarks(boxValue(maximum)));
}

void frmverify::gridLeaveCell(int col, int row, int newCol, int newRow)
{
    Q_UNUSED(newCol);
    // Moves made by the code, and moves up to an earlier row, are not checked; moving along a row
    // or down is.
    if (m_quietGrid || newRow < row)
        return;
    checkGridCell(row, col);
}

bool frmverify::checkGridCell(int row, int col)
{
    // Only the Status column is checked; an empty status, Y or N passes, so a lower-case y is
    // refused.
    if (col != StatusCol)
        return true;
    const QString status = m_grid->text(row, StatusCol);
    if (status.isEmpty() || status == QLatin1String("Y") || status == QLatin1String("N"))
        return true;
    QPointer<frmverify> self(this);
    Messages::warning(this, QStringLiteral("Invalid Status. Enter Y or N"));
    // The warning may have closed the form.
    if (!self)
        return false;
    // The bad status is emptied and the cursor put back on it; the flag keeps this move from being
    // checked again.
    QScopedValueRollback quiet(m_quietGrid, true);
    m_grid->setText(row, StatusCol, QString());
    m_grid->setFocus(Qt::OtherFocusReason);
    m_grid->setActiveCell(row, StatusCol);
    return false;
}

int frmverify::documentRows() const
{
    // Searches from the last row upward for a row with any text. With five rows and only row 5
    // empty the result is 4; an empty grid gives 0.
    for (int row = m_grid->rowCount(); row >= 1; --row) {
        for (int col = CodeCol; col <= RemarksCol; ++col) {
            if (!m_grid->text(row, col).isEmpty())
                return row;
        }
    }
    return 0;
}

namespace {

// One Submit condition: whether it fails, the warning to show and the field that then takes the
// focus.
struct FieldCheck {
    bool fails;
    QString message;
    QWidget* focus;
};

} // namespace

bool frmverify::checkFields()
{
    // maskedText shows the mask's placeholders when no date was typed, which the second check
    // compares against.
    const QString dob = m_dob->maskedText().trimmed();
    // All conditions are worked out first and tested in this order, and the first failing one is
    // reported; an empty date fails as not entered before it can fail as invalid.
    const FieldCheck checks[] = {
        {m_text[0]->text().trimmed().isEmpty() && m_text[1]->text().trimmed().isEmpty(),
         QStringLiteral("Enter Application / KESTO Id. for Verification"), m_text[0]},
        {m_text[2]->text().trimmed().isEmpty(), QStringLiteral("Student name should be entered"), m_text[2]},
        {m_text[4]->text().trimmed().isEmpty(), QStringLiteral("Father name should be entered"), m_text[4]},
        {dob == QLatin1String("__/__/____"), QStringLiteral("Date of birth should be entered"), m_dob},
        {!IsValidDate(dob), QStringLiteral("Invalid date format"), m_dob},
        {m_cmb[1]->currentText().trimmed().isEmpty(), QStringLiteral("Gender should be selected"), m_cmb[1]},
        {m_cmb[0]->currentText().trimmed().isEmpty(), QStringLiteral("Category should be selected"), m_cmb[0]},
    };
    QPointer<frmverify> self(this);
    for (const FieldCheck& check : checks) {
        if (check.fails) {
            Messages::warning(this, check.message);
            if (self)
                check.focus->setFocus(Qt::OtherFocusReason);
            return false;
        }
    }
    // Marks are checked only in an edition that has them.
    return !m_edition.schoolMarks || checkMarksAtSubmit();
}

bool frmverify::checkMarksAtSubmit()
{
    QPointer<frmverify> self(this);
    auto refuse = [&](const QString& message, QWidget* focus) {
        Messages::warning(this, message);
        if (self)
            focus->setFocus(Qt::OtherFocusReason);
        return false;
    };
    // A malformed number would be filed as the number its start makes.
    for (int index : {12, 13, 14, 15, 16, 17, 20, 22, 23, 24, 25, 26, 27}) {
        QLineEdit* box = m_text[size_t(index)];
        if (box && !kWellFormedMarks.match(box->text().trimmed()).hasMatch())
            return refuse(kMalformedMarks, box);
    }
    std::array<QString, SubjectCount> secured;
    for (size_t s = 0; s < SubjectCount; ++s)
        secured[s] = m_text[12 + s]->text();
    // The rules about which subjects need marks come first, each naming the box to correct.
    switch (checkSchoolMarks(secured)) {
    case SchoolMarksProblem::None:
        break;
    case SchoolMarksProblem::PhysicsMissing:
        return refuse(QStringLiteral("Physics marks is mandatory!!"), m_text[12]);
    case SchoolMarksProblem::SecondSubjectMissing:
        return refuse(QStringLiteral("Chemistry / Mathematics / Biology / Other Subject marks is mandatory!!"),
                      m_text[14]);
    case SchoolMarksProblem::Combination:
        return refuse(QStringLiteral("Only Chemistry & Mathematics or Chemistry & Biology or Mathematics & Others "
                                     "marks need to be entered!!"),
                      m_text[13]);
    case SchoolMarksProblem::EnglishMissing:
        return refuse(QStringLiteral("English Marks is Mandatory!!"), m_text[17]);
    }
    // Marks as filed were checked when they were filed; their board is not known now.
    if (m_marksAsFiled)
        return true;
    // A change of board after the marks were typed is not caught while typing; nothing above
    // its maximum, and no percentage above 100, may be filed.
    const MarksResult marks = computeMarks(marksEntry(0));
    if (marks.subjectAboveMaximum >= 0) {
        const int s = marks.subjectAboveMaximum;
        return refuse(aboveMaximumMessage(s), m_text[size_t(12 + s)]);
    }
    // Both the worked-out percentage and the one shown are tested, and the focus goes to the
    // Physics maximum.
    if (marks.percentageValue > 100 || boxValue(m_text[19]->text()) > 100)
        return refuse(QStringLiteral("Percentage cannot be more than 100. Check the maximum marks!!"), m_text[22]);
    if (boxValue(m_text[20]->text()) > 100)
        return refuse(QStringLiteral("JEE Percentile cannot be more than 100!!"), m_text[20]);
    return true;
}

bool frmverify::checkDocuments()
{
    // Only rows up to the last one with text are checked, and the first failing row stops Submit.
    const int rows = documentRows();
    for (int row = 1; row <= rows; ++row) {
        const QString code = m_grid->text(row, CodeCol).trimmed();
        const QString status = m_grid->text(row, StatusCol).trimmed();
        const QString description = m_grid->text(row, DescriptionCol).trimmed();
        QString message;
        // Unlike checkGridCell, an empty status is refused here: each row must be Y or N, a row
        // whose description ends in the flag Y must not be N, and the row coded 30 must be Y.
        if (status != QLatin1String("Y") && status != QLatin1String("N"))
            message = QStringLiteral("Status Should be Y - Documents Received, N - Not Received");
        else if (description.endsWith(u'Y') && status == QLatin1String("N"))
            message = description.left(kListBlanks).trimmed() + QStringLiteral(" is Mandatory");
        else if (code == QLatin1String("30") && status != QLatin1String("Y"))
            message = QStringLiteral("DD is Mandatory");
        if (message.isEmpty())
            continue;
        QPointer<frmverify> self(this);
        Messages::warning(this, message);
        // The warning may have closed the form.
        if (!self)
            return false;
        // The cursor goes to the failing row's status without the move being checked.
        QScopedValueRollback quiet(m_quietGrid, true);
        m_grid->setFocus(Qt::OtherFocusReason);
        m_grid->setActiveCell(row, StatusCol);
        return false;
    }
    return true;
}

Verification frmverify::readVerification() const
{
    Verification e;
    e.appNo = m_text[0]->text();
    e.testId = m_text[1]->text();
    e.round = {terminal().counType, terminal().subCode, terminal().compPlace};
    e.user = terminal().user;
    e.terminal = terminal().compName;
    e.userSection = terminal().userSection;
    e.name = m_text[2]->text();
    e.gender = m_cmb[1]->currentText();
    e.fatherName = m_text[4]->text();
    e.motherName = m_text[3]->text();
    // The date goes through its database form, yyyy-MM-dd; text that does not parse gives a null
    // QDate.
    e.dob = QDate::fromString(m_dob->toDatabaseDate(), QStringLiteral("yyyy-MM-dd"));
    // The category code is read from the selected item's data.
    e.categoryCode = CodeTail(codedText(m_cmb[0]), kCategoryCodeLength);
    e.scholarship = m_chk[1]->isChecked();
    e.staffCategory = m_chk[0]->isChecked();
    e.fatherEmail = m_text[5]->text();
    e.studentEmail = m_text[7]->text();
    e.fatherMobile = m_text[6]->text();
    e.studentMobile = m_text[9]->text();
    if (m_edition.schoolMarks) {
        for (size_t s = 0; s < SubjectCount; ++s)
            e.secured[s] = boxValue(m_text[12 + s]->text());
        e.total = boxValue(m_text[18]->text());
        e.percentage = boxValue(m_text[19]->text());
        e.jeePercentile = boxValue(m_text[20]->text());
        e.nonIt = m_chk[5]->isChecked();
    }
    readEditionMarks(e);
    e.verified = m_chk[9]->isChecked();
    const int rows = documentRows();
    // One entry per grid row up to the last with text: code, status and remarks.
    for (int row = 1; row <= rows; ++row)
        e.documents.push_back({m_grid->text(row, CodeCol), m_grid->text(row, StatusCol), m_grid->text(row, RemarksCol)});
    return e;
}

bool frmverify::refused(const VerifyResult& result)
{
    QPointer<frmverify> self(this);
    // Warns, then clears the form and returns to the application-number box, unless the warning
    // closed the form.
    auto refuse = [&](const QString& message) {
        Messages::warning(this, message);
        if (!self)
            return;
        clearAll();
        m_text[0]->setFocus(Qt::OtherFocusReason);
    };
    // True when the outcome stops the submit; NotFound only informs and moves the focus, keeping
    // the form's contents.
    switch (result.outcome) {
    case VerifyOutcome::NotFound:
        Messages::information(this, kInvalidCandidate, kCaution);
        if (self)
            m_text[0]->setFocus(Qt::OtherFocusReason);
        return true;
    case VerifyOutcome::NotRegistered:
        refuse(QStringLiteral("Registration is not done!!"));
        return true;
    case VerifyOutcome::Allotted:
        refuse(QStringLiteral("Seat allottment is already done!!"));
        return true;
    case VerifyOutcome::FeeReceived:
        refuse(QStringLiteral("Fee already received!!"));
        return true;
    case VerifyOutcome::ChangedMeanwhile:
        refuse(QStringLiteral("The candidate was changed at another terminal. Nothing saved!!"));
        return true;
    case VerifyOutcome::TooLong: {
        // A whole limit reads as characters, so 255 gives "255 characters"; any other limit is
        // written as marks.
        const QString limit = result.limit == std::floor(result.limit)
            ? QStringLiteral("%1 characters").arg(result.limit, 0, 'f', 0)
            : plainMarks(result.limit);
        Messages::warning(this, QStringLiteral("%1 cannot be more than %2!!").arg(result.field, limit));
        // A limit met in a document row puts the cursor on that row's remarks or status cell.
        if (self && result.documentRow > 0) {
            QScopedValueRollback quiet(m_quietGrid, true);
            m_grid->setFocus(Qt::OtherFocusReason);
            m_grid->setActiveCell(result.documentRow, result.field == QLatin1String("Remarks") ? RemarksCol : StatusCol);
        }
        return true;
    }
    // The outcomes that let the submit go on.
    case VerifyOutcome::Ready:
    case VerifyOutcome::Completed:
    case VerifyOutcome::DocumentsUpdated:
        return false;
    }
    return false;
}

void frmverify::submit()
{
    QPointer<frmverify> self(this);
    showingErrors(this, [&] {
        // Submit reads what the operator sees, also when its key is pressed inside a cell.
        if (!m_grid->commitEdit() || !self)
            return;
        // Each check may show a message box that closes the form, so self is tested after each.
        if (!checkFields() || !self || !checkDocuments() || !self || !checkBeforeFiling() || !self)
            return;
        // Only the candidate the last look-up showed is filed, under the key it found.
        if (!m_loaded || m_loaded->appNo != m_text[0]->text() || m_loaded->testId != m_text[1]->text()) {
            refused(VerifyResult::of(VerifyOutcome::NotFound));
            return;
        }
        // A connection left idle at the desk is renewed before the re-check.
        OpenConnection(formContext(), this);
        if (!self || !m_loaded)
            return;
        Verification entry = readVerification();
        // The version read at look-up goes with the entry; a candidate changed since ends as
        // ChangedMeanwhile, which clears the form.
        entry.version = m_loaded->version;
        // The administrator is told of the seat and the receipt before anything is written, and
        // no transaction waits on the messages.
        const VerifyResult checked = m_store.check(entry);
        if (!self || refused(checked) || !self)
            return;
        // Only an administrator can reach this with a seat or a receipt, as Submit was closed for
        // others at look-up.
        if (checked.allotted)
            Messages::warning(this, QStringLiteral("Seat allottment is already done!!"));
        if (self && checked.feeReceived)
            Messages::warning(this, QStringLiteral("Fee already received!!"));
        if (!self)
            return;
        const VerifyResult result = m_store.verify(entry);
        if (!self || refused(result) || !self)
            return;
        // Completed and DocumentsUpdated are the two writing outcomes that refused lets through.
        if (result.outcome == VerifyOutcome::Completed)
            Messages::information(this, QStringLiteral("Verification Completed!!. Proceed for Seat Allotment"));
        else
            Messages::warning(this, QStringLiteral("Documents Updated!!. Verification is still pending!!"));
        if (!self)
            return;
        // After a successful write the form is emptied for the next candidate.
        clearAll();
        m_text[0]->setFocus(Qt::OtherFocusReason);
    });
}

void frmverify::clearAll()
{
    ClearForm(this);
    // ClearForm is not relied on for the photo, which is emptied here.
    m_photo->setPixmap(QPixmap());
    forgetCandidate();
    // The next candidate finds the board list as activation leaves it: its first board chosen,
    // with that board's maxima.
    if (m_cmb[2] && m_cmb[2]->count() > 0) {
        m_cmb[2]->setCurrentIndex(0);
        boardChosen();
    }
}

void frmverify::clear()
{
    clearAll();
    // Unlike clearAll, which refusals and a successful submit also use, Clear empties the status
    // as well.
    m_status->clear();
    m_text[0]->setFocus(Qt::OtherFocusReason);
}

void frmverify::view()
{
    showingErrors(this, [&] {
        // A cell being edited is committed first, so the preview is made from what the operator
        // sees; without onView nothing happens.
        if (m_grid->commitEdit() && onView)
            onView(m_text[0]->text(), m_text[1]->text());
    });
}

} // namespace counsel
