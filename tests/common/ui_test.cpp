/*
 * Drives the client's form and grid conventions through real Qt widgets and synthetic key, mouse
 * and input-method events: forward-focus look-ups, Enter and Up along the field order, Esc
 * closing, form activation, typing filters, grid editing and Tab handling, date conversion, form
 * clearing, error wording and message-box key handling. SampleForm is a minimal ChildForm that the
 * FormTest fixture shows inside an MDI area of an active main window. The grid, box and filter
 * tests instead build widgets on a throwaway owner widget. Most tests are case tables run under
 * SCOPED_TRACE, so a failure names its row. Events are sent synchronously; deferred deletes or
 * posted events are flushed wherever a check depends on them.
 */
#include "common/childform.h"
#include "common/clearform.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/datebox.h"
#include "common/flexgrid.h"
#include "common/messages.h"
#include "common/instrumentgrid.h"
#include "common/seatgrid.h"
#include "common/spreadgrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QDialog>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/detachedcontext.h"
#include "support/keyevents.h"
#include "support/messagerecorder.h"
#include "support/printers.h"

#include <array>
#include <functional>

namespace counsel {
namespace {

using test::sendKey;
using test::sendText;

// A stage form reduced to what the conventions act on: the key pair, a name, a combo, a check
// box, the action button and the Clear and View buttons with their focus markers.
class SampleForm : public ChildForm {
public:
    // The widgets are built in the order their object names index them. setFieldOrder then fixes
    // the Enter and Up sequence: it ends on the action button and leaves the Clear and View
    // buttons out.
    SampleForm() : ChildForm(test::detachedContext())
    {
        // Object names such as text(0) are what field() and the case tables look widgets up by, so
        // each must stay unique within the form.
        appNo = box("text(0)");
        testId = box("text(1)");
        name = box("text(2)");
        combo = new QComboBox(this);
        combo->setObjectName("cmb(0)");
        combo->addItems({"A", "B", "C"});
        check = new QCheckBox(this);
        check->setObjectName("chk(0)");
        // The action button gets a null marker, so button() sets no tag on it. The clear and print
        // markers are what the ForwardFocusRule cases rely on: leaving for Clear runs no look-up,
        // and leaving for View stops only a field registered to honour print.
        save = button("cmd(0)", {});
        clear = button("cmd(1)", "clear");
        view = button("cmd(2)", "print");
        setFieldOrder({appNo, testId, name, combo, check, save});
        // The application number's look-up is registered without the print flag, so moving to View
        // still runs it. The test id passes true and is stopped by View. The last two button cases
        // of the forward-focus test expect exactly this split.
        onForwardFocusLeave(appNo, [this] { lookups << "appNo"; });
        onForwardFocusLeave(testId, [this] { lookups << "testId"; }, true);
        // FormIsCentredInTheArea expects these to come out as 600 by 400 pixels, one fifteenth of
        // each figure.
        setFormSize(9000, 6000);
    }

    // Returns null if no child carries the name. Callers hand the result straight to focus(), so
    // the names in case tables must match the constructor's exactly.
    QWidget* field(const char* objectName) { return findChild<QWidget*>(objectName); }
    QLineEdit* box(const QString& objectName)
    {
        // Parented to the form, so the form owns and deletes the box; the caller keeps only a
        // non-owning pointer.
        auto* edit = new QLineEdit(this);
        edit->setObjectName(objectName);
        return edit;
    }
    QPushButton* button(const QString& objectName, const char* marker)
    {
        auto* b = new QPushButton(objectName, this);
        b->setObjectName(objectName);
        // Only marked buttons carry the tag property; an unmarked button has none at all, not an
        // empty one.
        if (marker)
            b->setProperty(kTagProperty, QString::fromLatin1(marker));
        return b;
    }

    QLineEdit* appNo;
    QLineEdit* testId;
    QLineEdit* name;
    QComboBox* combo;
    QCheckBox* check;
    QPushButton* save;
    QPushButton* clear;
    QPushButton* view;
    // Records which look-up ran, in order, so a case can tell one look-up from two or from the
    // wrong one.
    QStringList lookups;
    // Counts calls to formActivate, whether they come from a sub-window switch or from
    // activateDirectly.
    int activations = 0;
    // When set, formActivate moves the cursor to the name box itself, which lets a test check that
    // this move is not taken for the operator's.
    bool placeCursorOnActivation = false;

    // What a stage form's activation does when it is called directly as well.
    void activateDirectly()
    {
        // Held around formActivate for the whole call. While it lives, the cursor placement below
        // runs no look-up, which ActivationPlacingTheCursorRunsNoLookUp checks.
        const ActivationScope scope(*this);
        formActivate();
    }

protected:
    void formActivate() override
    {
        // Counted before the focus move, so a count of activations holds even when placing the
        // cursor fails.
        ++activations;
        // The form places the cursor itself; leaving the first box this way is no operator's move.
        if (placeCursorOnActivation)
            name->setFocus(Qt::OtherFocusReason);
    }
};

class FormTest : public ::testing::Test {
protected:
    // Order matters: the window must be shown and active before the form is placed in the area.
    // Otherwise setFocus does not make a widget the application's focus widget, and the focus
    // helper's assertion fails.
    void SetUp() override
    {
        main.resize(1200, 900);
        main.setCentralWidget(area);
        main.show();
        QApplication::setActiveWindow(&main);
        form->showIn(area);
        // Delivers the show, layout and activation events now, so the first focus move in a test
        // sees a laid-out, active form.
        QApplication::processEvents();
    }

    // The ASSERT inside a void helper ends only this helper, not the calling test. It still
    // records the failure with the widget's object name, which shows which case table row named a
    // field that does not exist or cannot take focus.
    void focus(QWidget* widget, Qt::FocusReason reason = Qt::OtherFocusReason)
    {
        widget->setFocus(reason);
        ASSERT_EQ(QApplication::focusWidget(), widget) << widget->objectName().toStdString();
    }

    QMainWindow main;
    // Both are made with new because Qt parents take them over: setCentralWidget hands the area to
    // the main window, and showIn places the form in the area.
    QMdiArea* area = new QMdiArea;
    SampleForm* form = new SampleForm;
};

TEST_F(FormTest, ActivationPlacingTheCursorRunsNoLookUp)
{
    form->placeCursorOnActivation = true;
    // The cursor starts on the application number, so the activation's jump to the name box would
    // look like a forward move from a field that has a look-up.
    focus(form->appNo);
    form->activateDirectly();
    EXPECT_EQ(QApplication::focusWidget(), form->name);
    EXPECT_TRUE(form->lookups.isEmpty());
    // After the activation the operator's own forward move runs it again.
    focus(form->appNo);
    focus(form->testId, Qt::TabFocusReason);
    EXPECT_EQ(form->lookups, QStringList{"appNo"});
}

TEST_F(FormTest, ForwardFocusRuleRunsLookUpOnlyOnAForwardMoveWithinTheForm)
{
    // A separate top-level window: moving focus into it leaves the form's window altogether,
    // unlike any move inside the form.
    QWidget otherWindow;
    auto* otherBox = new QLineEdit(&otherWindow);
    otherWindow.show();

    struct Case {
        const char* name;
        const char* start;
        std::function<void()> move;
        QStringList expected;
    };
    const std::array cases{
        Case{"tab forward from the application number", "text(0)",
             [&] { sendKey(form->appNo, Qt::Key_Tab); }, {"appNo"}},
        Case{"enter forward from the application number", "text(0)",
             [&] { sendKey(form->appNo, Qt::Key_Return); }, {"appNo"}},
        Case{"a handler's own jump to a later field", "text(0)",
             [&] { form->combo->setFocus(); }, {"appNo"}},
        Case{"click back from the test id to the application number", "text(1)",
             [&] { form->appNo->setFocus(Qt::MouseFocusReason); }, {}},
        Case{"shift-tab back from the test id", "text(1)",
             [&] { sendKey(form->testId, Qt::Key_Backtab); }, {}},
        Case{"click on the Clear button", "text(0)",
             [&] { form->clear->setFocus(Qt::MouseFocusReason); }, {}},
        Case{"View button stops the field that honours print", "text(1)",
             [&] { form->view->setFocus(Qt::MouseFocusReason); }, {}},
        Case{"View button does not stop a field that ignores print", "text(0)",
             [&] { form->view->setFocus(Qt::MouseFocusReason); }, {"appNo"}},
        Case{"switch to another window", "text(0)",
             [&] { QApplication::setActiveWindow(&otherWindow); otherBox->setFocus(); }, {}},
    };
    // Each case starts from the same state whatever the previous case did.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reactivates the main window, because the last case moves activation to the other window
        // and focus() would fail after it.
        QApplication::setActiveWindow(&main);
        focus(form->field(c.start));
        // Cleared after the start field takes focus, so look-ups run by the set-up move itself are
        // not charged to the case.
        form->lookups.clear();
        c.move();
        EXPECT_EQ(form->lookups, c.expected);
    }
}

TEST_F(FormTest, ForwardFocusRuleIgnoresSwitchToAnotherChildForm)
{
    auto* other = new SampleForm;
    other->showIn(area);
    // parentWidget() is the QMdiSubWindow that showIn wrapped the form in; the cast is null for
    // any other parent.
    area->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    focus(form->appNo);
    form->lookups.clear();

    area->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(other->parentWidget()));

    // Proves that the focus really moved into the other form. An empty look-up list then means the
    // rule ignored the switch, not that the focus never left.
    ASSERT_TRUE(other->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(form->lookups, QStringList());
}

TEST_F(FormTest, EnterAndUpFollowTheFieldOrder)
{
    struct Case {
        const char* name;
        const char* start;
        int comboIndex;
        int key;
        const char* expectedFocus;
        int expectedComboIndex;
    };
    // Worked case: with the combo on index 1, Up selects index 0 and keeps the focus. With it
    // already on index 0, Up leaves for the field before it, text(2).
    const std::array cases{
        Case{"enter from the application number", "text(0)", 1, Qt::Key_Return, "text(1)", 1},
        Case{"keypad enter from the name", "text(2)", 1, Qt::Key_Enter, "cmb(0)", 1},
        Case{"enter from the combo", "cmb(0)", 1, Qt::Key_Return, "chk(0)", 1},
        Case{"enter from the check box reaches the action button", "chk(0)", 1, Qt::Key_Return,
             "cmd(0)", 1},
        Case{"up from the test id", "text(1)", 1, Qt::Key_Up, "text(0)", 1},
        Case{"up in a combo on its second item moves the selection", "cmb(0)", 1, Qt::Key_Up,
             "cmb(0)", 0},
        Case{"up in a combo on its first item leaves it", "cmb(0)", 0, Qt::Key_Up, "text(2)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before each case because Up on a combo changes its index and would carry over to the
        // next row.
        form->combo->setCurrentIndex(c.comboIndex);
        QWidget* start = form->field(c.start);
        focus(start);
        sendKey(start, c.key);
        EXPECT_EQ(QApplication::focusWidget(), form->field(c.expectedFocus));
        EXPECT_EQ(form->combo->currentIndex(), c.expectedComboIndex);
    }
}

TEST_F(FormTest, EnterOnTheActionButtonPressesIt)
{
    int presses = 0;
    QObject::connect(form->save, &QPushButton::clicked, form, [&] { ++presses; });
    focus(form->check);

    // The first Enter only moves from the check box to the action button. The second, sent to the
    // button, presses it. A count of 1 shows that Enter on the check box did not click.
    sendKey(form->check, Qt::Key_Return);
    sendKey(form->save, Qt::Key_Return);

    EXPECT_EQ(presses, 1);
}

TEST_F(FormTest, EscClosesOnlyAFormThatAllowsIt)
{
    struct Case {
        const char* name;
        bool escCloses;
        bool expectedOpen;
    };
    const std::array cases{
        Case{"form without Esc", false, true},
        Case{"form with Esc", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh form for each case, because the Esc case may close and delete its window.
        auto* sample = new SampleForm;
        sample->setEscCloses(c.escCloses);
        // QPointer turns null if the sub-window is deleted, so the check below does not touch a
        // freed window.
        QPointer<QMdiSubWindow> window = sample->showIn(area);
        area->setActiveSubWindow(window);
        focus(sample->name);
        sendKey(sample->name, Qt::Key_Escape);
        // Runs pending deleteLater calls, so a window that closes by deferred deletion is gone
        // before the check.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Open means the window is both still alive and visible; a deleted window and a hidden one
        // both count as closed.
        EXPECT_EQ(!window.isNull() && window->isVisible(), c.expectedOpen);
    }
}

TEST_F(FormTest, ActivationFiresOnSwitchBetweenFormsNotWhenADialogCloses)
{
    auto* other = new SampleForm;
    other->showIn(area);
    auto* mine = qobject_cast<QMdiSubWindow*>(form->parentWidget());
    auto* theirs = qobject_cast<QMdiSubWindow*>(other->parentWidget());
    area->setActiveSubWindow(mine);
    // Taken after the set-up switches, which may themselves have activated the form.
    const int before = form->activations;

    // While a message box is up the area reports no active sub-window, then the same one again.
    emit area->subWindowActivated(nullptr);
    // Signals are emitted directly to imitate what a modal box does to the area, without showing
    // one.
    emit area->subWindowActivated(mine);
    EXPECT_EQ(form->activations, before);

    area->setActiveSubWindow(theirs);
    // Leaving for the other form and coming back is a real switch, so exactly one activation is
    // added: the return to this form.
    area->setActiveSubWindow(mine);
    EXPECT_EQ(form->activations, before + 1);
}

TEST_F(FormTest, FormIsCentredInTheArea)
{
    const QSize inner = area->viewport()->size();
    const QPoint corner = form->parentWidget()->pos();
    // Worked example: in a 1000 by 800 viewport, a 600 by 400 form has its corner at (200, 200).
    EXPECT_EQ(corner, QPoint(inner.width() / 2 - form->width() / 2, inner.height() / 2 - form->height() / 2));
    EXPECT_EQ(form->size(), QSize(600, 400));
}

TEST(KeyFilters, RewriteOrDropTypedCharacters)
{
    struct Case {
        const char* name;
        std::function<void(QLineEdit*)> apply;
        QString typed;
        QString expected;
    };
    // Worked cases: in "7a.5" the marks filter drops the letter. In "7\b8" the backspace removes
    // the 7 and leaves "8". Combined filters turn "d'souza" into "D`SOUZA", whichever of the two
    // acts first.
    const std::array cases{
        Case{"apostrophe in a name becomes a backquote", applyQuoteReplacement, "O'Neil", "O`Neil"},
        Case{"lower case is raised", applyUpperCase, "ab12", "AB12"},
        Case{"upper case and quote together",
             [](QLineEdit* e) { applyUpperCase(e); applyQuoteReplacement(e); }, "d'souza", "D`SOUZA"},
        Case{"marks drop a letter", applyMarksFilter, "7a.5", "7.5"},
        Case{"marks keep backspace", applyMarksFilter, "7\b8", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh box per case, so filters installed for one case never act on the next.
        QLineEdit edit;
        c.apply(&edit);
        sendText(&edit, c.typed);
        EXPECT_EQ(edit.text(), c.expected);
    }
}

TEST_F(FormTest, BoxesRefuseANulCharacterHoweverItArrives)
{
    // A four-letter string with a NUL in the middle. The paste and compose routes must keep the
    // four letters and drop only the NUL.
    const QString withNul = QStringLiteral("AB") + QChar(u'\0') + QStringLiteral("CD");
    struct Way {
        const char* name;
        std::function<void(QLineEdit*)> enter;
        QString kept;
    };
    const std::array ways{
        Way{"typed", [](QLineEdit* box) { sendKey(box, Qt::Key_At, QString(QChar(u'\0'))); }, ""},
        Way{"pasted", [&](QLineEdit* box) { QGuiApplication::clipboard()->setText(withNul); box->paste(); }, "ABCD"},
        Way{"composed",
            [&](QLineEdit* box) {
                QInputMethodEvent compose;
                compose.setCommitString(withNul);
                QCoreApplication::sendEvent(box, &compose);
            },
            "ABCD"},
    };
    struct Box {
        const char* name;
        QLineEdit* box;
        QString typedBefore;
    };
    // Applied once, before the loop, so the filtered box runs every route with both filters in
    // place. Because of them, the "x" typed before each route shows as "X".
    applyUpperCase(form->testId);
    applyQuoteReplacement(form->testId);
    const std::array boxes{
        Box{"box without filters", form->name, "x"},
        Box{"box with filters", form->testId, "X"},
    };
    for (const Way& way : ways) {
        for (const Box& b : boxes) {
            SCOPED_TRACE(std::string(way.name) + ", " + b.name);
            focus(b.box);
            // Emptied first, then given one typed character, so the expected text is that
            // character followed by whatever the route kept.
            b.box->clear();
            sendText(b.box, "x");
            way.enter(b.box);
            EXPECT_EQ(b.box->text(), b.typedBefore + way.kept);
        }
    }
}

TEST(KeyFilters, TypingIntoTheApplicationNumberEmptiesTheTestId)
{
    QLineEdit appNo;
    QLineEdit testId;
    // Links the two boxes: any edit typed into the first empties the second. Setting the test id
    // afterwards fills it without triggering the clearing.
    applyKeyPairClearing(&appNo, &testId);
    testId.setText("TID0042");

    sendText(&appNo, "7");

    EXPECT_EQ(testId.text(), QString());
    EXPECT_EQ(appNo.text(), QString("7"));
}

// A three-column design shared by the grid tests. Columns are numbered from 1 here: 1 is free
// text, 2 is a Yes/No combo and 3 is a button captioned Register.
SpreadGrid* designedGrid(QWidget* parent)
{
    auto* grid = new SpreadGrid(parent);
    grid->setColumnCount(3);
    grid->setTextColumn(1);
    grid->setComboColumn(2, {"Yes", "No"});
    grid->setButtonColumn(3, "Register");
    return grid;
}

TEST(SpreadGridTest, ResetKeepsOneRowOfTheDesignedKinds)
{
    QWidget owner;
    SpreadGrid* grid = designedGrid(&owner);
    // Four rows with text, a combo value, a changed button caption and an active cell, so that the
    // reset has something of each kind to undo.
    grid->setRowCount(4);
    grid->setText(1, 1, "A1001");
    grid->setText(2, 2, "Yes");
    grid->setButtonCaption(1, 3, "Done");
    grid->setActiveCell(3, 1);
    int leaves = 0;
    QObject::connect(grid, &SpreadGrid::leaveCell, grid, [&] { ++leaves; });

    ResetSpread(*grid);

    EXPECT_EQ(grid->maxRows(), 1);
    EXPECT_EQ(grid->text(1, 1), QString());
    EXPECT_EQ(grid->columnKind(3), SpreadGrid::CellKind::Button);
    // The caption changed to Done on row 1 is back to the designed Register, not kept.
    EXPECT_EQ(grid->buttonCaption(1, 3), QString("Register"));
    EXPECT_TRUE(grid->font().bold());
    // The reset moves the active cell without telling listeners, so no leave-cell check runs
    // against rows that no longer exist.
    EXPECT_EQ(leaves, 0);

    grid->setRowCount(2);
    // A row added after the reset still gets the designed button caption, so the reset kept the
    // design and not only the single remaining row.
    EXPECT_EQ(grid->buttonCaption(2, 3), QString("Register"));
}

TEST(SpreadGridTest, LeaveCellReportsTheCellLeftAndTheCellEntered)
{
    using Moves = std::array<int, 4>; // column and row left, column and row entered
    struct Case {
        const char* name;
        int startRow, startCol, key;
        Moves expected;
    };
    // Rows and columns are 1-based. Down from row 2, column 1 reports {1, 2, 1, 3}: the column and
    // row left, then the column and row entered. setActiveCell takes the row first, but the signal
    // gives the column first.
    const std::array cases{
        Case{"down a row", 2, 1, Qt::Key_Down, {1, 2, 1, 3}},
        Case{"up a row", 2, 1, Qt::Key_Up, {1, 2, 1, 1}},
        Case{"right a column", 3, 1, Qt::Key_Right, {1, 3, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        SpreadGrid* grid = designedGrid(&owner);
        grid->setRowCount(4);
        grid->setActiveCell(c.startRow, c.startCol);
        Moves seen{};
        QObject::connect(grid, &SpreadGrid::leaveCell, grid,
                         [&](int col, int row, int newCol, int newRow) { seen = {col, row, newCol, newRow}; });
        sendKey(grid, c.key);
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(SpreadGridTest, TextWrittenIntoACellWhoseEditorIsOpenOutlastsTheEditor)
{
    struct Case {
        const char* name;
        int col;
        QString written;
    };
    const std::array cases{
        Case{"text cell", 1, "A1001"},
        Case{"combo cell", 2, "No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        SpreadGrid* grid = designedGrid(&owner);
        grid->setRowCount(3);
        owner.show();
        grid->setActiveCell(1, c.col);
        // Model indexes are 0-based, so grid cell (1, col) is model row 0, column col - 1.
        const QModelIndex index = grid->model()->index(0, c.col - 1);
        grid->edit(index);
        QWidget* editor = grid->indexWidget(index);
        ASSERT_NE(editor, nullptr);
        // Only a text cell's editor is a line edit; the combo cell's editor gets no typing.
        if (auto* box = qobject_cast<QLineEdit*>(editor))
            sendText(box, "typed");

        // Written while the editor is still open and holding "typed". The checks that follow show
        // the editor closed at once and its stale text never written back.
        grid->setText(1, c.col, c.written);

        EXPECT_EQ(grid->indexWidget(index), nullptr);
        EXPECT_EQ(grid->text(1, c.col), c.written);
        sendKey(grid, Qt::Key_Down);
        // Flushes the closed editor's deferred deletion, so any late write from it would already
        // have landed before the final check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(grid->activeRow(), 2);
        EXPECT_EQ(grid->text(1, c.col), c.written);
    }
}

TEST(SpreadGridTest, EmptiedCellIsNotRefilledByItsOpenEditor)
{
    QWidget owner;
    SpreadGrid* grid = designedGrid(&owner);
    grid->setRowCount(3);
    owner.show();
    grid->setActiveCell(2, 1);
    const QModelIndex index = grid->model()->index(1, 0);
    grid->edit(index);
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(index));
    ASSERT_NE(editor, nullptr);
    // The editor now holds text that clearAll must not let back in when the editor closes on the
    // next move.
    sendText(editor, "stale");

    grid->clearAll();
    sendKey(grid, Qt::Key_Down);

    EXPECT_EQ(grid->text(2, 1), QString());
}

TEST(SpreadGridTest, TypedTextIsCommittedByEnter)
{
    QWidget owner;
    SpreadGrid* grid = designedGrid(&owner);
    grid->setRowCount(3);
    owner.show();
    grid->setActiveCell(1, 1);
    // Typing a letter on a closed cell opens its editor with that letter in it, so the later text
    // is appended to "A".
    sendKey(grid, Qt::Key_A, "A");
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(0, 0)));
    ASSERT_NE(editor, nullptr);
    sendText(editor, "1002");
    sendKey(editor, Qt::Key_Return);
    // Lets the editor finish closing, so the indexWidget check sees it gone.
    QCoreApplication::processEvents();

    EXPECT_EQ(grid->text(1, 1), QString("A1002"));
    EXPECT_EQ(grid->indexWidget(grid->model()->index(0, 0)), nullptr);
}

// Sends a press or a double click, then a release, straight to the target. A real double click is
// a press and release followed by a double click and release, which is the pair of calls the tests
// make.
void click(QWidget* target, QPoint at, QEvent::Type type = QEvent::MouseButtonPress)
{
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    QMouseEvent down(type, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

TEST(SpreadGridTest, F1ReachesTheGridHoweverTheCellWasReached)
{
    struct Case {
        const char* name;
        std::function<void(SpreadGrid*)> reach;
        bool editorOpen;
    };
    const std::array cases{
        Case{"arrow keys", [](SpreadGrid* g) { sendKey(g, Qt::Key_Right); }, false},
        Case{"mouse click",
             [](SpreadGrid* g) { click(g->viewport(), g->visualRect(g->model()->index(0, 1)).center()); }, false},
        Case{"double click opens the cell",
             [](SpreadGrid* g) {
                 const QPoint at = g->visualRect(g->model()->index(0, 1)).center();
                 click(g->viewport(), at);
                 click(g->viewport(), at, QEvent::MouseButtonDblClick);
             },
             true},
        Case{"typing opens the cell",
             [](SpreadGrid* g) {
                 sendKey(g, Qt::Key_Right);
                 sendKey(g, Qt::Key_A, "A");
             },
             true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        SpreadGrid* grid = designedGrid(&owner);
        // Column 2 becomes a text column, so typing there opens a line-edit editor that F1 can be
        // sent to.
        grid->setTextColumn(2);
        grid->setRowCount(2);
        grid->resize(400, 200);
        owner.show();
        QApplication::setActiveWindow(&owner);
        grid->setFocus();
        // Every case starts on (1, 1) and must end on column 2, which the first assertion checks
        // before F1 is sent.
        grid->setActiveCell(1, 1);
        QList<int> keys;
        QObject::connect(grid, &SpreadGrid::keyDown, grid, [&](int key, Qt::KeyboardModifiers) { keys << key; });
        c.reach(grid);
        ASSERT_EQ(grid->activeCol(), 2);
        ASSERT_EQ(grid->indexWidget(grid->model()->index(0, 1)) != nullptr, c.editorOpen);
        // Drops the keys recorded while reaching the cell, so only the F1 is compared.
        keys.clear();

        // Sent to whatever holds the focus, which is the open editor in the last two cases. This
        // shows that F1 reaches the grid's keyDown signal from inside an editor too.
        sendKey(QApplication::focusWidget(), Qt::Key_F1);

        EXPECT_EQ(keys, QList<int>{Qt::Key_F1});
    }
}

// Tab and Shift+Tab leave a grid for the fields beside it, from any cell, from an open editor
// (whose typing is kept) and from a read-only grid alike; Enter and the arrows walk the cells.
TEST(GridKeysTest, TabAndShiftTabLeaveEveryGrid)
{
    struct Case {
        const char* name;
        bool flex;
        bool editorOpen;
        bool forward;
    };
    const std::array cases{
        Case{"Tab from a cell", false, false, true},
        Case{"Shift+Tab from a cell of row 2", false, false, false},
        Case{"Tab from an open editor", false, true, true},
        Case{"Shift+Tab from an open editor", false, true, false},
        Case{"Tab from a read-only grid", true, false, true},
        Case{"Shift+Tab from a read-only grid", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        auto* before = new QLineEdit(&owner);
        // Both grid kinds are driven through their QTableWidget base. spread is set only for the
        // spread-grid cases and is read only when editorOpen holds, which only those cases set.
        QTableWidget* grid = nullptr;
        SpreadGrid* spread = nullptr;
        if (c.flex) {
            auto* flex = new FlexGrid(&owner);
            flex->setRows(3);
            flex->setCols(3);
            grid = flex;
        } else {
            spread = designedGrid(&owner);
            spread->setRowCount(3);
            grid = spread;
        }
        auto* after = new QLineEdit(&owner);
        // The grid sits between two boxes in the tab chain, so forward and backward exits have
        // distinct targets.
        QWidget::setTabOrder(before, grid);
        QWidget::setTabOrder(grid, after);
        grid->setGeometry(0, 30, 400, 150);
        after->move(0, 200);
        owner.show();
        QApplication::setActiveWindow(&owner);
        grid->setFocus(Qt::OtherFocusReason);
        // setCurrentCell is 0-based: this is the second row and first column, which the SpreadGrid
        // API calls row 2, column 1.
        grid->setCurrentCell(1, 0);
        QWidget* from = grid;
        if (c.editorOpen) {
            sendKey(grid, Qt::Key_A, "A");
            // Typing "A" opened the editor on that cell; the "7" typed into it must survive the
            // Tab, giving "A7".
            from = grid->indexWidget(grid->model()->index(1, 0));
            ASSERT_NE(from, nullptr);
            sendText(from, "7");
        }
        QKeyEvent down(QEvent::KeyPress, c.forward ? Qt::Key_Tab : Qt::Key_Backtab,
                       c.forward ? Qt::NoModifier : Qt::ShiftModifier);
        QCoreApplication::sendEvent(from, &down);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), c.forward ? after : before);
        EXPECT_EQ(grid->currentRow(), 1) << "the cursor stays where the operator left it";
        if (c.editorOpen) {
            EXPECT_EQ(spread->text(2, 1), QStringLiteral("A7"));
            // Model cell (1, 1) is the next cell along the row. No editor there shows that Tab
            // left the grid instead of moving on to edit it.
            EXPECT_EQ(grid->indexWidget(grid->model()->index(1, 1)), nullptr) << "no next cell opened";
        }
    }
}

// A leave-cell check that refuses the cell keeps Tab in the grid, on that cell; one that passes
// lets the focus go. Tab reports a move along the row, Shift+Tab a move up.
TEST(GridKeysTest, TabOutOfAGridRunsTheCellsCheck)
{
    using Moves = std::array<int, 4>;
    struct Case {
        const char* name;
        bool forward;
        bool refuse;
        Moves reported;
        bool leaves;
    };
    // From row 2, column 1: Tab reports {1, 2, 1, 2}, and Shift+Tab reports the row above, {1, 2,
    // 1, 1}.
    const std::array cases{
        Case{"Tab, the check passes", true, false, {1, 2, 1, 2}, true},
        Case{"Tab, the check refuses", true, true, {1, 2, 1, 2}, false},
        Case{"Shift+Tab reports a move up", false, false, {1, 2, 1, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        auto* before = new QLineEdit(&owner);
        SpreadGrid* grid = designedGrid(&owner);
        grid->setRowCount(3);
        auto* after = new QLineEdit(&owner);
        QWidget::setTabOrder(before, grid);
        QWidget::setTabOrder(grid, after);
        owner.show();
        QApplication::setActiveWindow(&owner);
        grid->setFocus(Qt::OtherFocusReason);
        grid->setActiveCell(2, 1);
        Moves seen{};
        QObject::connect(grid, &SpreadGrid::leaveCell, grid, [&](int col, int row, int newCol, int newRow) {
            seen = {col, row, newCol, newRow};
            // Refusing means setting the cell left active again from inside the handler; the grid
            // must then keep the focus on that cell.
            if (c.refuse)
                grid->setActiveCell(row, col);
        });
        QKeyEvent down(QEvent::KeyPress, c.forward ? Qt::Key_Tab : Qt::Key_Backtab,
                       c.forward ? Qt::NoModifier : Qt::ShiftModifier);
        QCoreApplication::sendEvent(grid, &down);
        EXPECT_EQ(seen, c.reported);
        // The cast gives the conditional one pointer type; the grid pointer and the line-edit
        // pointers differ.
        QWidget* expected = c.leaves ? (c.forward ? after : before) : static_cast<QWidget*>(grid);
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
}

// Enter on a row does what a double click on it does: in a list, the row's button acts (from
// its button cell or any other cell of the row); in a read-only grid, the cell is chosen.
TEST(GridKeysTest, EnterOnARowDoesWhatItsDoubleClickDoes)
{
    QWidget owner;
    auto* list = new SpreadGrid(&owner);
    list->setColumnCount(3);
    // Locked name columns with a button column, as a candidate list is laid out, so Enter on any
    // cell of the row must act through the button.
    list->setColumnLocked(1, true);
    list->setColumnLocked(2, true);
    list->setButtonColumn(3, "Adm. Order");
    list->setRowCount(3);
    list->resize(400, 150);
    auto* seats = new FlexGrid(&owner);
    seats->setRows(3);
    seats->setCols(4);
    seats->setGeometry(0, 160, 400, 150);
    owner.show();
    QList<std::array<int, 2>> pressed;
    // buttonClicked gives the column first and cellDoubleClicked the row first, so the two
    // recorded lists read in opposite orders.
    QObject::connect(list, &SpreadGrid::buttonClicked, list, [&](int col, int row) { pressed.append({col, row}); });
    QList<std::array<int, 2>> chosen;
    QObject::connect(seats, &QTableWidget::cellDoubleClicked, seats,
                     [&](int row, int col) { chosen.append({row, col}); });

    struct Case {
        const char* name;
        int row, col, key;
    };
    const std::array cases{Case{"Enter on the button cell", 2, 3, Qt::Key_Return},
                           Case{"keypad Enter on a name cell", 3, 1, Qt::Key_Enter}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pressed.clear();
        list->setActiveCell(c.row, c.col);
        sendKey(list, c.key);
        // Both cases press column 3 of their own row, whether Enter came from the button cell or
        // from a name cell.
        EXPECT_EQ(pressed, (QList<std::array<int, 2>>{{3, c.row}}));
    }
    pressed.clear();
    // Model cell (0, 1) is row 1, column 2, a name cell; the double click there must press row 1's
    // button exactly once.
    const QPoint at = list->visualRect(list->model()->index(0, 1)).center();
    click(list->viewport(), at);
    click(list->viewport(), at, QEvent::MouseButtonDblClick);
    EXPECT_EQ(pressed, (QList<std::array<int, 2>>{{3, 1}})) << "a double click on the row presses it once";

    // The 0-based cell chosen by Enter must come back unchanged through cellDoubleClicked.
    seats->setCurrentCell(2, 3);
    sendKey(seats, Qt::Key_Return);
    EXPECT_EQ(chosen, (QList<std::array<int, 2>>{{2, 3}}));
}

// Tabbing into a grid lands where the keys act, never on a heading: a plain grid on its first
// cell past the headings, the seat grid on the first college's first count, so that the
// operator sees the cell Enter will choose. A cell the operator left stays his.
TEST(GridKeysTest, TabbingIntoAGridLandsPastItsHeadings)
{
    QWidget owner;
    auto* before = new QLineEdit(&owner);
    auto* plain = new FlexGrid(&owner);
    plain->setRows(3);
    plain->setCols(3);
    // One fixed row and one fixed column of headings, so the first cell the keys act on is (1, 1).
    plain->setFixedRows(1);
    plain->setFixedCols(1);
    plain->setGeometry(0, 30, 400, 120);
    auto* seats = new SeatGrid(&owner);
    seats->setGeometry(0, 160, 600, 150);
    seats->showColleges({SeatCollege{"5001", "University College", {{"GMG", "3", "1"}, {"SCG", "2", "2"}}},
                         SeatCollege{"5101", "Kelmora Institute", {{"GMG", "0", "1"}, {"SCG", "4", "2"}}}});
    QWidget::setTabOrder(before, plain);
    QWidget::setTabOrder(plain, seats);
    owner.show();
    QApplication::setActiveWindow(&owner);
    QList<std::array<int, 2>> chosen;
    QObject::connect(seats, &QTableWidget::cellDoubleClicked, seats,
                     [&](int row, int col) { chosen.append({row, col}); });

    // The focus starts on the box before the grids; the Tab key then enters the plain grid through
    // the tab chain.
    before->setFocus(Qt::TabFocusReason);
    sendKey(before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), plain);
    EXPECT_EQ((std::array{plain->currentRow(), plain->currentColumn()}), (std::array{1, 1}));
    sendKey(plain, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), seats);
    // The seat grid skips its heading row and its leading columns and lands on the first count of
    // the first college.
    EXPECT_EQ((std::array{seats->currentRow(), seats->currentColumn()}), (std::array{1, SeatGrid::kFirstCountColumn}));
    sendKey(seats, Qt::Key_Return);
    // Enter chooses the very cell the Tab landed on, so what the operator sees is what gets
    // chosen.
    EXPECT_EQ(chosen, (QList<std::array<int, 2>>{{1, SeatGrid::kFirstCountColumn}}));

    // Back into the plain grid: the cell the operator moved to is kept.
    plain->setCurrentCell(2, 2);
    // A focus move with a backtab reason must not reset a cell the operator had already moved to.
    plain->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ((std::array{plain->currentRow(), plain->currentColumn()}), (std::array{2, 2}));
}

// A row's defaults come with its type: walking the row again with Enter through its type cell
// keeps what the operator typed or what was stored; a new type fills its own defaults.
TEST(GridKeysTest, TheTypeCellFillsItsDefaultsOncePerType)
{
    QWidget owner;
    auto* grid = new InstrumentGrid(&owner);
    // The form's draft amount, supplied to the grid; without it a draft row keeps what it holds,
    // as the next test shows.
    grid->setDraftAmount([]() -> std::optional<QString> { return QStringLiteral("140000"); });
    grid->prepareRows();
    grid->resize(700, 200);
    owner.show();
    QApplication::setActiveWindow(&owner);
    // Activates a row's type cell, writes the type, leaves with Enter, and returns the amount the
    // row then holds.
    auto leaveType = [&](int row, const QString& type) {
        grid->activate(row, InstrumentGrid::TypeCol);
        grid->setText(row, InstrumentGrid::TypeCol, type);
        sendKey(grid, Qt::Key_Return);
        return grid->text(row, InstrumentGrid::AmountCol);
    };
    EXPECT_EQ(leaveType(1, "D"), QStringLiteral("140000")) << "a new draft row";
    grid->setText(1, InstrumentGrid::AmountCol, QStringLiteral("120000"));
    // Worked sequence: a new draft gets 140000. After the amount is changed to 120000, the same
    // type keeps 120000. A cheque gets 0, and switching back to a draft fills 140000 again.
    EXPECT_EQ(leaveType(1, "D"), QStringLiteral("120000")) << "the same type again";
    EXPECT_EQ(leaveType(1, "Q"), QStringLiteral("0")) << "a cheque now";
    EXPECT_EQ(leaveType(1, "D"), QStringLiteral("140000")) << "a draft again";

    Instrument stored;
    stored.type = QStringLiteral("D");
    stored.number = QStringLiteral("123456");
    stored.date = QDate(2026, 7, 1);
    stored.bank = QStringLiteral("SBI - State Bank");
    stored.amount = 99000;
    // A row shown from storage counts as already having its type, so leaving its type cell keeps
    // the stored 99000.
    grid->showInstruments({stored});
    EXPECT_EQ(leaveType(1, "D"), QStringLiteral("99000")) << "a stored draft";
}

// The grid does not choose a draft's amount: without one from its form a draft row keeps what
// it holds, whatever the round's counselling type.
TEST(GridKeysTest, ADraftRowKeepsItsAmountUnlessItsFormNamesOne)
{
    for (const char* counType : {"GEN", "TFW"}) {
        SCOPED_TRACE(counType);
        QWidget owner;
        auto* grid = new InstrumentGrid(&owner);
        grid->prepareRows();
        grid->resize(700, 200);
        owner.show();
        QApplication::setActiveWindow(&owner);
        // The amount is written before the type, so the check shows that Enter on the type cell
        // left it alone.
        grid->setText(1, InstrumentGrid::AmountCol, QStringLiteral("5000"));
        grid->activate(1, InstrumentGrid::TypeCol);
        grid->setText(1, InstrumentGrid::TypeCol, QStringLiteral("D"));
        sendKey(grid, Qt::Key_Return);
        EXPECT_EQ(grid->text(1, InstrumentGrid::AmountCol), QStringLiteral("5000"));
    }
}

TEST(DateBoxTest, ConvertsBetweenTypedAndDatabaseDates)
{
    struct Case {
        const char* name;
        QString typed;
        QString expected;
    };
    // Typed text is day/month/year behind a mask and is converted to year-month-day. A half-typed
    // day or month is read as the digit typed, while an unfilled box or an impossible day gives an
    // empty string.
    const std::array cases{
        Case{"full date", "05/03/2024", "2024-03-05"},
        Case{"half-typed day and month", "1_/1_/2024", "2024-01-01"},
        Case{"unfilled box", "__/__/____", ""},
        Case{"no such day", "31/02/2024", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DateBox box;
        box.setText(c.typed);
        // Confirms that the mask accepted the text as typed, so a wrong conversion cannot be
        // mistaken for rejected input.
        ASSERT_EQ(box.maskedText(), c.typed);
        EXPECT_EQ(box.toDatabaseDate(), c.expected);
    }

    DateBox box;
    // A database value with a time part: only the date shows in the mask.
    box.setFromDatabase("2024-03-05 00:00:00");
    EXPECT_EQ(box.maskedText(), QString("05/03/2024"));
}

TEST(ClearFormTest, EmptiesEveryControlAndRestoresTheEntryColour)
{
    QWidget form;
    // Some controls sit inside a group box, so ClearForm must reach nested children and not only
    // direct ones.
    auto* panel = new QGroupBox(&form);
    auto* whiteBox = new QLineEdit("123", panel);
    setBackColour(whiteBox, Qt::white);
    auto* date = new DateBox(panel);
    date->setText("12/03/2024");
    auto* time = new QLineEdit(&form);
    time->setInputMask("99:99;_");
    time->setText("10:30");
    auto* code = new QLineEdit(&form);
    code->setInputMask(">AAA-999;_");
    code->setText("ABC-123");
    auto* combo = new QComboBox(&form);
    combo->addItems({"GEN", "OBC"});
    combo->setCurrentIndex(1);
    auto* check = new QCheckBox(&form);
    check->setChecked(true);
    auto* list = new QListWidget(&form);
    list->addItems({"one", "two"});
    auto* caption = new QLabel("Name", &form);
    auto* photo = new QLabel(&form);
    QPixmap picture(8, 8);
    picture.fill(Qt::red);
    photo->setPixmap(picture);
    SpreadGrid* grid = designedGrid(&form);
    grid->setRowCount(3);
    grid->setText(2, 1, "A1001");
    auto* seats = new FlexGrid(&form);
    seats->setRows(4);
    seats->setCols(3);
    seats->setTextMatrix(1, 1, "12");

    ClearForm(&form);

    struct Case {
        const char* name;
        QString actual;
        QString expected;
    };
    // Each actual value is read into a string after clearing, so one table compares widgets of
    // different kinds.
    const std::array cases{
        Case{"white box text", whiteBox->text(), ""},
        Case{"white box colour", backColour(whiteBox).name(), kEntryColour.name()},
        Case{"date box shows its empty mask", date->displayText(), "__/__/____"},
        Case{"time box shows its empty mask", time->displayText(), "__:__"},
        Case{"box with another mask keeps its text", code->text(), "ABC-123"},
        Case{"combo has no selection", QString::number(combo->currentIndex()), "-1"},
        Case{"combo colour", backColour(combo).name(), kEntryColour.name()},
        Case{"check box unticked", QString::number(check->isChecked()), "0"},
        Case{"list emptied", QString::number(list->count()), "0"},
        Case{"caption untouched", caption->text(), "Name"},
        Case{"picture removed", QString::number(photo->pixmap().isNull()), "1"},
        Case{"spread grid rows", QString::number(grid->maxRows()), "1"},
        Case{"spread grid button", grid->buttonCaption(1, 3), "Register"},
        Case{"flex grid rows and columns",
             QString("%1x%2").arg(seats->rows()).arg(seats->cols()), "1x0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// A write whose COMMIT answer was lost, and whose fate the store could not read yet, is told in
// words with the error number kept for the IT officer; any other lost link keeps the server's text.
TEST(ErrorBoxTest, AWriteNotKnownToBeSavedIsSaidInWords)
{
    const QString words = QStringLiteral("The connection to the server was lost while this step was being saved: it "
                                         "is not known whether it was saved. Look the candidate up before doing it "
                                         "again!! 40002");
    const DbError lostAtCommit(QStringLiteral("HY000"), 2013, QStringLiteral("Lost connection to server during query"),
                               QStringLiteral("commit"));
    const DbError lostAtRead(QStringLiteral("HY000"), 2013, QStringLiteral("Lost connection to server during query"),
                             QStringLiteral("select app_no from student"));
    // Wraps the commit failure; both the wrapped error and the plain one lost at commit must give
    // the same words.
    const CommitUnconfirmed unconfirmed(lostAtCommit);
    struct Case {
        const char* name;
        // Held by reference to the locals above, which outlive the array and the loop.
        const std::exception& error;
        QString shown;
    };
    const std::array cases = {
        Case{"the session that sent the COMMIT outlived the wait", unconfirmed, words},
        Case{"a COMMIT answer lost where the store reads no stamp", lostAtCommit, words},
        Case{"a link lost at a read", lostAtRead, QStringLiteral("Lost connection to server during query 40002")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case, so each case sees only its own box text.
        test::MessageRecorder messages;
        ErrorBox(nullptr, c.error);
        EXPECT_EQ(messages.texts(), QStringList{c.shown});
    }
}

// A key held down since before a box opened (the Enter of a press that seemed stuck) does not
// answer the box with its repeats; a key pressed while the box is shown does. A real box, its
// keys given from the loop it runs.
TEST(MessagesTest, AHeldKeysRepeatsDoNotAnswerABoxButAKeyPressedInItDoes)
{
    // The question box, and the input box (QInputDialog) an entry asks with.
    struct Case {
        const char* name;
        // Both ask functions return whether the box was answered with Yes or Ok.
        std::function<bool(QWidget*)> ask; // true: answered Yes / Ok
    };
    const std::array cases = {
        Case{"a question", [](QWidget* parent) { return Messages::question(parent, QStringLiteral("Print the receipt?")); }},
        Case{"an input box",
             [](QWidget* parent) {
                 QString value = QStringLiteral("5");
                 return Messages::input(parent, QStringLiteral("Number of copies"), value);
             }},
    };
    // With no handler set, the real modal box is shown, and the timers below drive it from inside
    // its own event loop.
    Messages::setHandler({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.show();
        bool shown = false;
        bool openAfterRepeats = false;
        // Polls every 20 ms for the active modal dialog, because the box opens only inside the
        // blocking ask call.
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Acts only once per box, the first time a visible dialog is found.
            if (shown || !box || !box->isVisible())
                return;
            shown = true;
            // Keys go to the box's focused child if it has one, since that is where a real key
            // press would land.
            QWidget* keys = box->focusWidget() ? box->focusWidget() : box;
            for (int i = 0; i < 3; ++i) {
                // The last argument marks the event as an auto-repeat: three repeats of a held
                // Enter.
                QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
                QCoreApplication::sendEvent(keys, &repeat);
            }
            openAfterRepeats = box->isVisible();
            // keyClick sends a fresh press and release that is not a repeat, so this one should
            // answer the box.
            QTest::keyClick(keys, Qt::Key_Return);
        });
        look.start();
        // The box never stays past the deadline, whatever its keys did.
        QTimer deadline;
        // Closes any box still open after five seconds, so a box that ignores its keys cannot hang
        // the test.
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        deadline.start(5000);
        const bool yes = c.ask(&parent);
        EXPECT_TRUE(shown) << "the box was never shown";
        EXPECT_TRUE(openAfterRepeats) << "a held key's repeats answered the box";
        EXPECT_TRUE(yes) << "the key pressed in the box did not answer it";
        // Still active means the box was answered before the deadline fired, not closed by it.
        EXPECT_TRUE(deadline.isActive()) << "the box stayed until the deadline";
    }
}

} // namespace
} // namespace counsel
