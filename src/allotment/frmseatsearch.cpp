/*
 * Builds and runs the read-only seat search dialog: fixed-size controls placed in twips, a branch
 * list, a hidden shift list, a category list, a college pattern box and the shared seat grid. Each
 * showing centres the dialog and reloads the lists through formActivate, leaving nothing selected.
 * Search turns the current choices into a SeatSearchFilter, asks SeatSearchStore for the matching
 * colleges and shows them in the grid. An event filter on the five focusable controls moves the
 * focus forward on Enter and back on Up, and closes the dialog on Esc from any of them.
 */
#include "frmseatsearch.h"

#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "allotment/seatsearchstore.h"
#include "common/formcommand.h"
#include "common/childform.h"
#include "common/errorbox.h"
#include "common/helpers.h"
#include "common/messages.h"
#include "common/seatgrid.h"

#include <exception>

namespace counsel {

namespace {

// Shown together with kCaution when the branch list, the category list or a search comes back
// empty.
constexpr auto kErrorInSubject = "Error in Subject";
constexpr auto kSeatMatrixError = "Seat Matrix Error";
constexpr auto kCaution = "Caution";
// kBranchBlanks goes to WithCodeTail when each branch entry is built, and kBranchTail goes to
// CodeTail when search reads the branch back, so a change to the entry's shape touches both.
constexpr int kBranchBlanks = 100;
constexpr int kBranchTail = 7;
// The college pattern box takes at most 10 characters.
constexpr int kCollegeLength = 10;
// The seat search lays the seat grid out narrower than the counter does: a 1300-twip code
// column and a name column of 13700 - (1700 + 700 per heading).
constexpr int kGridWidth = 13700;
constexpr int kCodeWidth = 1300;
constexpr int kSeatGridReserve = 1500; // what the shared grid leaves beside its name column
// The width handed to the grid is 13700 - (1700 - 1500) = 13500, so after the grid takes its own
// 1500 the name column gets the room a 1700 reserve would leave from 13700.
constexpr int kOwnReserve = 1700;

// Bold 12.75 point form font, given to every drop-down.
QFont comboFont()
{
    QFont font = formFont();
    font.setPointSizeF(12.75);
    font.setBold(true);
    return font;
}

// The font is set before adjustSize so the caption is sized for the font it will draw with; left
// and top are twips, turned into pixels by px.
QLabel* label(QWidget* parent, const char* name, const char* text, int left, int top)
{
    auto* caption = new QLabel(QLatin1String(text), parent);
    caption->setObjectName(QLatin1String(name));
    // Under the main window's style sheet no font is handed down: the caption takes the
    // form's own, not the smaller one of the frame it sits in.
    caption->setFont(formFont());
    caption->move(px(left), px(top));
    caption->adjustSize();
    return caption;
}

// place is already in pixels (callers pass twipsRect); each drop-down gets the bold combo font and
// the entry colour.
QComboBox* dropDown(QWidget* parent, const char* name, const QRect& place)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(place);
    box->setFont(comboFont());
    setBackColour(box, kEntryColour);
    return box;
}

} // namespace

frmseatsearch::frmseatsearch(const FormContext& context, QWidget* parent)
    : QDialog(parent)
    , m_db(context.db)
    , m_subCode(context.terminal.subCode)
{
    setObjectName(QStringLiteral("frmseatsearch"));
    setWindowTitle(QStringLiteral("Search for Seats . . ."));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(px(14400), px(8790));
    setFont(formFont());
    setBackColour(this, kFormColour);

    auto* outer = new QFrame(this);
    outer->setObjectName(QStringLiteral("Frame(0)"));
    outer->setGeometry(twipsRect(60, 75, 14265, 8640));
    QFont frameFont = formFont();
    frameFont.setPointSizeF(12);
    outer->setFont(frameFont);
    setBackColour(outer, kFrameColour);

    auto* strip = new QFrame(outer);
    strip->setObjectName(QStringLiteral("Frame(1)"));
    strip->setGeometry(twipsRect(300, 0, 13700, 1530));
    setBackColour(strip, kFrameColour);

    label(strip, "lbreg(7)", "Program", 300, 300);
    m_branch = dropDown(strip, "cmb(0)", twipsRect(1500, 300, 5835, 435));
    // The shift list is filled by formActivate but kept hidden; search still sends its current
    // text, "1st Shift" after a formActivate that found branches, in the filter.
    m_shift = dropDown(strip, "cmb(1)", twipsRect(5100, 300, 2250, 435));
    m_shift->hide();
    label(strip, "lbreg(6)", "Category", 7620, 360);
    m_category = dropDown(strip, "cmb(2)", twipsRect(9060, 330, 4395, 435));
    label(strip, "lbreg(12)", "College", 300, 930);
    m_college = new QLineEdit(strip);
    m_college->setObjectName(QStringLiteral("text(5)"));
    m_college->setGeometry(twipsRect(1500, 900, 5820, 465));
    m_college->setMaxLength(kCollegeLength);
    setBackColour(m_college, kEntryColour);
    applyUpperCase(m_college);
    m_search = addButton(strip, 0, QStringLiteral("&Search"), twipsRect(7635, 900, 1230, 450));
    // Without auto-default the button does not become the dialog's default, so Enter is left to
    // eventFilter, which clicks it only while the button has the focus.
    m_search->setAutoDefault(false);
    setBackColour(m_search, kButtonColour);

    m_grid = new SeatGrid(outer);
    m_grid->setObjectName(QStringLiteral("MSF"));
    m_grid->setGeometry(twipsRect(285, 1635, 13695, 6795));
    m_grid->setFont(QFont(QStringLiteral("Liberation Sans"), 12));
    // The shared grid keeps its own reserve beside the name column; this width leaves ours.
    m_grid->setLayoutWidth(kGridWidth - (kOwnReserve - kSeatGridReserve));

    // Tab follows the same path as Enter in eventFilter, and each of these five controls has its
    // keys filtered there.
    setTabOrder(m_branch, m_category);
    setTabOrder(m_category, m_college);
    setTabOrder(m_college, m_search);
    setTabOrder(m_search, m_grid);
    for (QWidget* control : {static_cast<QWidget*>(m_branch), static_cast<QWidget*>(m_category),
                             static_cast<QWidget*>(m_college), static_cast<QWidget*>(m_search),
                             static_cast<QWidget*>(m_grid)})
        control->installEventFilter(this);

    connectCommand(m_search, this, &frmseatsearch::search);
    connect(m_grid, &QTableWidget::cellClicked, this, &frmseatsearch::gridClicked);
}

void frmseatsearch::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centres on the screen's full geometry, offset included, then reloads the lists, so each
    // showing starts with nothing chosen.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    formActivate();
}

void frmseatsearch::formActivate()
{
    // The QPointer tells whether the dialog survived a message box's event loop; later steps check
    // it before touching controls.
    QPointer<frmseatsearch> self(this);
    showingErrors(this, [&] {
        SeatSearchStore store(m_db);
        const std::vector<SearchBranch> branches = store.branches(m_subCode);
        // With no branches the method returns before any list is cleared, so the lists keep what
        // an earlier showing loaded.
        if (branches.empty()) {
            Messages::information(this, QLatin1String(kErrorInSubject), QLatin1String(kCaution));
            return;
        }
        m_branch->clear();
        for (const SearchBranch& branch : branches)
            m_branch->addItem(WithCodeTail(branch.name, branch.code, kBranchBlanks));
        // Index -1 leaves no branch chosen, and search then sends an empty branch.
        m_branch->setCurrentIndex(-1);

        m_shift->clear();
        m_shift->addItems({QStringLiteral("1st Shift"), QStringLiteral("2nd Shift")});
        m_shift->setCurrentIndex(0);
        m_shift->hide();

        const QStringList categories = store.categories();
        // An empty category list only brings the message: the old categories stay, and the focus
        // still goes to the branch list if the dialog outlived the box.
        if (categories.isEmpty()) {
            Messages::information(this, QLatin1String(kErrorInSubject), QLatin1String(kCaution));
            if (!self)
                return;
        } else {
            m_category->clear();
            m_category->addItems(categories);
            m_category->setCurrentIndex(-1);
        }
        m_branch->setFocus();
    });
}

void frmseatsearch::search()
{
    QPointer<frmseatsearch> self(this);
    showingErrors(this, [&] {
        SeatSearchFilter filter;
        filter.subCode = m_subCode;
        // With no branch chosen the filter gets an empty branch; otherwise the code is taken from
        // the end of the shown entry text.
        filter.branch = m_branch->currentIndex() < 0 ? QString() : CodeTail(m_branch->currentText(), kBranchTail);
        filter.shift = m_shift->currentText();
        filter.category = m_category->currentText();
        filter.college = m_college->text();
        SeatSearchStore store(m_db);
        const std::vector<SeatCollege> colleges = store.search(filter);
        // With no colleges the grid keeps the rows of the last search, and the focus returns to
        // the branch list only if the dialog is still alive.
        if (colleges.empty()) {
            Messages::information(this, QLatin1String(kSeatMatrixError), QLatin1String(kCaution));
            if (self)
                m_branch->setFocus();
            return;
        }
        m_grid->showColleges(colleges);
        // The code column is narrowed to 1300 twips after the rows are shown.
        m_grid->setColumnWidth(SeatGrid::kCodeColumn, px(kCodeWidth));
        m_grid->setFocus();
    });
}

void frmseatsearch::gridClicked(int row, int col)
{
    m_grid->highlight(row, col);
    // Row 0 is only highlighted; rows from 1 on also become the current cell.
    if (row >= 1)
        m_grid->setCurrentCell(row, col);
}

bool frmseatsearch::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses are handled here; every other event goes to QDialog.
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool enter = isEnterKey(key);
    // Esc closes the dialog from any filtered control, the grid included.
    if (key == Qt::Key_Escape) {
        reject();
        return true;
    }
    if (watched == m_branch && enter) {
        m_category->setFocus();
        return true;
    }
    if (watched == m_category && enter) {
        m_college->setFocus();
        return true;
    }
    if (watched == m_category && key == Qt::Key_Up) {
        m_branch->setFocus();
        return true;
    }
    if (watched == m_college && enter) {
        m_search->setFocus();
        return true;
    }
    // The shift list above the college box is hidden; Up goes back to where Enter came from.
    if (watched == m_college && key == Qt::Key_Up) {
        m_category->setFocus();
        return true;
    }
    // Enter on the button clicks it, which runs search.
    if (watched == m_search && enter) {
        m_search->click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace counsel
