// The registration and verification forms as an operator sees them inside the main window:
// fonts read from the real controls, colours and borders read from the rendered window.

#include "common/childform.h"
#include "common/spreadgrid.h"
#include "registration/frmregister.h"
#include "registration/frmregister2.h"
#include "shell/mdimainmenu.h"
#include "support/messagerecorder.h"
#include "support/printers.h"
#include "support/testdatabase.h"
#include "verification/frmverify.h"
#include "verification/frmverify2.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QScrollBar>
#include <QKeyEvent>
#include <QMdiArea>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

namespace counsel {
namespace {

struct FormCase {
    const char* name;
    std::function<ChildForm*(MdiMainMenu&)> open;
    // The background panels of the form: each named by a control it holds.
    QStringList panelsHolding;
    // An entry form has its check boxes and three buttons or more; a pending list has neither.
    bool entryForm = true;
};

ChildForm* fromMenu(MdiMainMenu& window, const char* item)
{
    return qobject_cast<ChildForm*>(window.showChildForm(QLatin1String(item), std::nullopt));
}

template <typename Form>
ChildForm* shown(MdiMainMenu& window)
{
    // Built as the menu builds its forms: a child of the main window, then put in its area.
    auto* form = new Form(window.formContext(), &window);
    form->showIn(window.mdiArea());
    return form;
}

const std::array kForms{
    FormCase{"registration", [](MdiMainMenu& w) { return fromMenu(w, "N21"); }, {"spread", "chk(0)"}},
    FormCase{"registration, second edition", shown<frmregister2>, {"spread", "chk(0)"}},
    FormCase{"verification", [](MdiMainMenu& w) { return fromMenu(w, "N22"); },
             {"text(0)", "imgstph", "cmd(0)", "spread", "text(12)"}},
    FormCase{"verification, previous degree", shown<frmverify2>,
             {"text(0)", "imgstph", "cmd(0)", "spread", "txtmax(0)"}},
    FormCase{"pending registrations", [](MdiMainMenu& w) { return fromMenu(w, "N2C"); }, {}, false},
    FormCase{"pending verifications", [](MdiMainMenu& w) { return fromMenu(w, "N27"); }, {}, false},
    FormCase{"pending allotments", [](MdiMainMenu& w) { return fromMenu(w, "N28"); }, {}, false},
    FormCase{"pending fees", [](MdiMainMenu& w) { return fromMenu(w, "N29"); }, {}, false},
};

// The labels, boxes, lists, grids and buttons of the candidate's details, the status box and
// the actions, which show the form's font; panels of their own may choose another.
const QRegularExpression kDetailFamilies(QStringLiteral("^(lbreg|text|cmb|mskdt|cmd)\\(\\d+\\)$|^(spread|lbstatus)$"));

// Every control of the form itself, not of a window opened over it.
QList<QWidget*> controlsOf(ChildForm* form)
{
    QList<QWidget*> controls;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (w->window() == form->window())
            controls.append(w);
    }
    return controls;
}

QString describe(const QWidget* w)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(w->metaObject()->className()), w->objectName());
}

class FormLookTest : public test::TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        exec("insert into control(fsubcode, fcountype, ffromrank, ftorank) values ('BTECH', 'GEN', 1, 1500)");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)");
        exec("insert into masstate(fstatename, forder, fphmax, fchmax, fmtmax) values ('State Board', 1, 100, 100, 100)");
        window.resize(1400, 900);
        window.show();
        QApplication::setActiveWindow(&window);
    }

    // The window as drawn, and the colour of one point of a control in it.
    QString pixel(QWidget* control, QPoint at)
    {
        if (shot.isNull())
            shot = window.grab().toImage();
        return shot.pixelColor(control->mapTo(&window, at)).name();
    }

    // Opens each form in turn in the window, drawn afresh, runs `check` on it and closes it.
    enum class Forms { All, EntryOnly };
    template <typename Check>
    void onEachForm(Forms which, Check check)
    {
        for (const FormCase& c : kForms) {
            if (which == Forms::EntryOnly && !c.entryForm)
                continue;
            SCOPED_TRACE(c.name);
            ChildForm* form = c.open(window);
            ASSERT_NE(form, nullptr);
            QApplication::processEvents();
            shot = QImage();
            check(c, form);
            form->closeForm();
        }
    }

    test::MessageRecorder messages;
    MdiMainMenu window{terminal, settings, connection, QStringLiteral("/nonexistent")};
    QImage shot;
};

TEST_F(FormLookTest, LabelsBoxesListsAndGridsShowTheFormsBoldCalibri)
{
    onEachForm(Forms::All, [&](const FormCase&, ChildForm* form) {
        QList<QWidget*> controls;
        for (QWidget* w : controlsOf(form)) {
            if (kDetailFamilies.match(w->objectName()).hasMatch())
                controls.append(w);
            if (auto* grid = qobject_cast<QTableView*>(w))
                controls.append(grid->horizontalHeader());
            if (auto* list = qobject_cast<QComboBox*>(w))
                controls.append(list->view());
        }
        EXPECT_GE(controls.size(), 3);
        for (QWidget* w : std::as_const(controls)) {
            const QFont font = w->font();
            EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Carlito")) << describe(w).toStdString();
            EXPECT_EQ(font.pointSizeF(), 14.25) << describe(w).toStdString();
            EXPECT_TRUE(font.bold()) << describe(w).toStdString();
        }
    });
}

TEST_F(FormLookTest, CheckBoxCaptionsKeepTheirOwnSize)
{
    struct Case {
        const char* name;
        const char* box;
        qreal points;
    };
    const std::array cases{
        Case{"missing-document box", "chk(0)", 11.25},
        Case{"last missing-document box", "chk(6)", 11.25},
        Case{"non-IT box", "chk(2)", 12},
    };
    ChildForm* form = fromMenu(window, "N21");
    ASSERT_NE(form, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = form->findChild<QCheckBox*>(QLatin1String(c.box));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(QFontInfo(box->font()).family(), QStringLiteral("Carlito"));
        EXPECT_EQ(box->font().pointSizeF(), c.points);
        EXPECT_TRUE(box->font().bold());
    }
}

TEST_F(FormLookTest, PanelsAreFramedInTwoPixelsOfThePanelBorder)
{
    onEachForm(Forms::All, [&](const FormCase& c, ChildForm* form) {
        for (const QString& held : c.panelsHolding) {
            SCOPED_TRACE(held.toStdString());
            auto* control = form->findChild<QWidget*>(held);
            ASSERT_NE(control, nullptr);
            auto* panel = qobject_cast<QFrame*>(control->parentWidget());
            ASSERT_NE(panel, nullptr);
            const int middle = panel->height() / 2;
            // The left edge of the panel, from outside in: two pixels of border and no more.
            EXPECT_EQ(pixel(panel, {0, middle}), kPanelBorder.name());
            EXPECT_EQ(pixel(panel, {1, middle}), kPanelBorder.name());
            EXPECT_NE(pixel(panel, {2, middle}), kPanelBorder.name());
            // Inside, where no control covers it, the panel colour.
            int bare = 2;
            while (bare < panel->width() - 2 && panel->childAt(bare, middle))
                ++bare;
            if (bare < panel->width() - 2) {
                EXPECT_EQ(pixel(panel, {bare, middle}), kFrameColour.name());
            }
        }
    });
}

TEST_F(FormLookTest, ButtonsAreAFlatFillOfTheButtonColour)
{
    onEachForm(Forms::All, [&](const FormCase& c, ChildForm* form) {
        int buttons = 0;
        for (QWidget* w : controlsOf(form)) {
            auto* button = qobject_cast<QPushButton*>(w);
            if (!button || !button->isVisible() || !button->visibleRegion().contains({button->width() / 2, 3}))
                continue;
            ++buttons;
            SCOPED_TRACE(describe(button).toStdString());
            // Near the top and near the bottom edge, clear of the caption: one colour, no shading.
            EXPECT_EQ(pixel(button, {button->width() / 2, 3}), kButtonColour.name());
            EXPECT_EQ(pixel(button, {button->width() / 2, button->height() - 4}), kButtonColour.name());
        }
        if (c.entryForm) {
            EXPECT_GE(buttons, 3);
        }
    });
}

TEST_F(FormLookTest, CheckBoxesSitOnThePanelColour)
{
    onEachForm(Forms::EntryOnly, [&](const FormCase&, ChildForm* form) {
        int boxes = 0;
        for (QWidget* w : controlsOf(form)) {
            auto* box = qobject_cast<QCheckBox*>(w);
            if (!box || !box->isVisible())
                continue;
            ++boxes;
            SCOPED_TRACE(describe(box).toStdString());
            // The right end of the box, beyond its caption.
            EXPECT_EQ(pixel(box, {box->width() - 2, box->height() / 2}), kFrameColour.name());
        }
        EXPECT_GE(boxes, 3);
    });
}

// A value the operator must read is drawn in full contrast, whether its box takes typing or
// not: the darkest pixel of a box holding text is near black, not the style's grey.
TEST_F(FormLookTest, ReadOnlyValuesShowInFullContrast)
{
    const std::array<std::pair<const char*, const char*>, 4> forms = {
        {{"registration", "N21"}, {"verification", "N22"}, {"seat allotment", "N23"}, {"fee collection", "N25"}}};
    for (const auto& [name, item] : forms) {
        SCOPED_TRACE(name);
        ChildForm* form = fromMenu(window, item);
        ASSERT_NE(form, nullptr);
        QApplication::processEvents();
        int boxes = 0;
        for (QWidget* w : controlsOf(form)) {
            auto* box = qobject_cast<QLineEdit*>(w);
            if (!box || !box->isVisible() || (box->isEnabled() && !box->isReadOnly()) || box->width() < 40)
                continue;
            ++boxes;
            SCOPED_TRACE(describe(box).toStdString());
            box->setText(QStringLiteral("WWWWWW"));
            const QImage image = box->grab().toImage();
            int darkest = 255;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 2; x < image.width() - 2; ++x)
                    darkest = std::min(darkest, qGray(image.pixel(x, y)));
            EXPECT_LT(darkest, 60);
        }
        EXPECT_GE(boxes, 1);
        form->closeForm();
    }
}

// A value longer than its box shows from its first character when the operator only reads it;
// a box he types into keeps the cursor where typing leaves it.
TEST_F(FormLookTest, ALongValueShowsFromItsStartInABoxTheOperatorOnlyReads)
{
    ChildForm* form = fromMenu(window, "N23");
    ASSERT_NE(form, nullptr);
    QApplication::processEvents();
    const QString value = QStringLiteral("SC - Scheduled Caste Group of a description longer than the box");
    struct Case {
        const char* name;
        const char* box;
        bool enabled;
        bool readOnly;
        int cursor; // -1: after the text
    };
    const std::array cases = {
        Case{"disabled", "text(2)", false, false, 0},
        Case{"read-only, the same value again", "text(2)", true, true, 0},
        Case{"entry box", "text(1)", true, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* box = form->findChild<QLineEdit*>(QLatin1String(c.box));
        ASSERT_NE(box, nullptr);
        box->setEnabled(c.enabled);
        box->setReadOnly(c.readOnly);
        box->setMaxLength(200);
        box->setText(value);
        EXPECT_EQ(box->cursorPosition(), c.cursor < 0 ? int(box->text().size()) : c.cursor);
    }
    form->closeForm();
}

// The three lists open with every column whole and the first in view, whichever cell is made
// active, and Tab leaves the list for Refresh.
TEST_F(FormLookTest, ListsShowEveryColumnWholeAndTabReachesRefresh)
{
    const std::array<std::pair<const char*, const char*>, 3> lists = {
        {{"pending verifications", "N27"}, {"pending allotments", "N28"}, {"suspension reset", "N2B"}}};
    for (const auto& [name, item] : lists) {
        SCOPED_TRACE(name);
        ChildForm* form = fromMenu(window, item);
        ASSERT_NE(form, nullptr);
        QApplication::processEvents();
        auto* spread = form->findChild<SpreadGrid*>(QStringLiteral("spread"));
        ASSERT_NE(spread, nullptr);
        int total = 0;
        for (int col = 0; col < spread->columnCount(); ++col)
            total += spread->columnWidth(col);
        // Room for a vertical scroll bar is kept, so a long list cuts nothing either.
        const int room = spread->width() - 2 * spread->frameWidth() - spread->verticalHeader()->width()
            - spread->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, spread);
        EXPECT_LE(total, room);
        spread->setActiveCell(1, spread->columnCount());
        QApplication::processEvents();
        EXPECT_EQ(spread->horizontalScrollBar()->value(), 0);
        EXPECT_EQ(spread->columnViewportPosition(0), 0);

        spread->setFocus(Qt::OtherFocusReason);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(spread, &tab);
        EXPECT_EQ(QApplication::focusWidget(), form->findChild<QPushButton*>(QStringLiteral("cmd(0)")));
        form->closeForm();
    }
}

} // namespace
} // namespace counsel
