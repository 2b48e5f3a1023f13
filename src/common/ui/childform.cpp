#include "common/childform.h"

#include <QAbstractButton>
#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QChildEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QTimer>

#include "common/folderpath.h"
#include "common/messages.h"

namespace counsel {

namespace {

constexpr QChar kNul(u'\0');

// One filter per box carries all of its key rules, so a rewritten key is sent once and the
// rules never see each other's output twice.
class LineKeyFilter : public QObject {
public:
    explicit LineKeyFilter(QLineEdit* edit) : QObject(edit)
    {
        edit->installEventFilter(this);
        // A pasted or composed text reaches the box without a key press; a NUL in it would cut
        // the stored value short, so the box keeps the text without it.
        connect(edit, &QLineEdit::textEdited, this, [edit](const QString& text) {
            if (!text.contains(kNul))
                return;
            const int cursor = edit->cursorPosition() - int(text.left(edit->cursorPosition()).count(kNul));
            QString kept = text;
            kept.remove(kNul);
            edit->setText(kept);
            edit->setCursorPosition(cursor);
        });
    }

    static LineKeyFilter* of(QLineEdit* edit)
    {
        for (QObject* child : edit->children()) {
            if (auto* filter = dynamic_cast<LineKeyFilter*>(child))
                return filter;
        }
        return new LineKeyFilter(edit);
    }

    bool upperCase = false;
    bool quoteReplacement = false;
    bool marksOnly = false;
    bool selectOnFocus = false;
    QPointer<QLineEdit> pairedBox;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* edit = static_cast<QLineEdit*>(watched);
        if (event->type() == QEvent::FocusIn && selectOnFocus) {
            edit->selectAll();
            // A click places the cursor after the focus arrives, which would undo the selection.
            if (static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason)
                QTimer::singleShot(0, edit, &QLineEdit::selectAll);
            return false;
        }
        if (event->type() != QEvent::KeyPress || m_resending)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (text.isEmpty())
            return false;
        if (text.contains(kNul))
            return true;
        const QChar typed = text.front();
        const bool printable = typed.isPrint();
        if (marksOnly && printable && !typed.isDigit() && typed != u'.')
            return true;
        if (pairedBox && (printable || typed == u'\b'))
            pairedBox->clear();
        if (!printable)
            return false;

        QString replaced = upperCase ? text.toUpper() : text;
        int code = key->key();
        if (quoteReplacement && replaced.contains(u'\'')) {
            replaced.replace(u'\'', u'`');
            code = Qt::Key_QuoteLeft;
        }
        if (replaced == text)
            return false;
        QKeyEvent rewritten(QEvent::KeyPress, code, key->modifiers(), replaced, key->isAutoRepeat(),
                            ushort(key->count()));
        m_resending = true;
        QCoreApplication::sendEvent(edit, &rewritten);
        m_resending = false;
        return true;
    }

private:
    bool m_resending = false;
};

// A box the operator only reads gets its value from a look-up, and QLineEdit leaves the cursor
// after the text it was given: a value longer than the box would show its end ("eduled Caste
// Group") and cut its start. Such a box shows its value from the first character.
void showsValueFromStart(QLineEdit* edit)
{
    if (edit->property("showsFromStart").toBool())
        return;
    edit->setProperty("showsFromStart", true);
    // setText moves the cursor after the text even when the text is the same, which changes
    // no text: the cursor's move is what is watched.
    QObject::connect(edit, &QLineEdit::cursorPositionChanged, edit, [edit](int, int now) {
        if (now != 0 && (edit->isReadOnly() || !edit->isEnabled()) && !edit->hasFocus())
            edit->setCursorPosition(0);
    });
}

// A font with what it sets itself, and the rest from the font it inherits.
QFont resolvedFont(const QFont& own, const QFont& inherited)
{
    QFont font = own.resolve(inherited);
    font.setResolveMask(own.resolveMask() | inherited.resolveMask());
    return font;
}

// The main window carries a style sheet, and under a style sheet Qt hands a parent's font down
// to no child: the form's font would reach none of its labels, boxes, lists and grids. The form
// hands it down itself, to each control of its own as the control is polished (before it is
// first sized or shown) and whenever the control's font changes; what a control sets itself (a
// check box's caption size, a grid's bold) stays, and an empty QFont takes it back to the
// form's. Windows opened over the form (message boxes, the pick list) keep their own look.
class FormLook : public QObject {
    static constexpr char kHandedFont[] = "formLookFont";

public:
    explicit FormLook(QWidget* form) : QObject(form), m_form(form) { form->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
                child->installEventFilter(this);
        } else if (event->type() == QEvent::ChildPolished) {
            // The style sheet's own polishing may put the application's font back on a
            // control; between the control's Polish and this event no form code has run.
            auto* control = static_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
            const QVariant handed = control->property(kHandedFont);
            if (handed.isValid() && !control->isWindow() && control->font() != handed.value<QFont>()) {
                const QScopedValueRollback handing(m_handing, true);
                control->setFont(handed.value<QFont>());
            }
        } else if (watched != m_form && !m_handing
                   && (event->type() == QEvent::Polish || event->type() == QEvent::FontChange)) {
            // A font change may be a control's return to the inherited font (an empty QFont).
            auto* control = static_cast<QWidget*>(watched);
            const QFont font = resolvedFont(control->font(), inheritedFont(control));
            if (font.resolveMask() != control->font().resolveMask() || font != control->font()) {
                const QScopedValueRollback handing(m_handing, true);
                control->setFont(font);
            }
            if (event->type() == QEvent::Polish) {
                control->setProperty(kHandedFont, font);
                if (auto* edit = qobject_cast<QLineEdit*>(control)) {
                    LineKeyFilter::of(edit);
                    showsValueFromStart(edit);
                }
                // A drop-down list opens in a window of its own, which the form's font skips.
                if (auto* combo = qobject_cast<QComboBox*>(control))
                    combo->view()->setFont(control->font());
            }
        }
        return false;
    }

private:
    QFont inheritedFont(const QWidget* control) const
    {
        const QWidget* parent = control->parentWidget();
        if (!parent || parent == m_form)
            return m_form->font();
        return resolvedFont(parent->font(), inheritedFont(parent));
    }

    QWidget* m_form;
    bool m_handing = false;
};

QString panelStyle()
{
    return QStringLiteral("QFrame[panel=\"true\"] { background-color: %1; border: 2px solid %2; }")
        .arg(kFrameColour.name(), kPanelBorder.name());
}

// A flat fill of the button's colour: the platform style would shade it into a pale gradient.
QString buttonStyle(const QColor& colour)
{
    return QStringLiteral("QPushButton { background-color: %1; border: 1px solid #808080; padding: 2px; }"
                          " QPushButton:focus { border: 2px solid #000000; }"
                          " QPushButton:pressed { background-color: %2; }"
                          " QPushButton:disabled { color: #808080; }")
        .arg(colour.name(), colour.darker(115).name());
}

bool isPlainKey(const QKeyEvent* key)
{
    return (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Grids and buttons handle Enter and Up themselves (a grid moves its cursor, Enter on a
// button presses it); the other fields leave them to the form's field order.
bool navigatesByKeys(const QWidget* field)
{
    return qobject_cast<const QLineEdit*>(field) || qobject_cast<const QComboBox*>(field)
        || qobject_cast<const QCheckBox*>(field);
}

bool canTakeFocus(const QWidget* field)
{
    return field->isEnabled() && field->isVisible() && field->focusPolicy() != Qt::NoFocus;
}

// The letter of an Alt key press: Alt and nothing else (the keypad flag aside) with a letter
// or a digit; 0 otherwise.
int mnemonicLetter(const QKeyEvent* key)
{
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier)
        return 0;
    const int code = key->key();
    return (code >= Qt::Key_A && code <= Qt::Key_Z) || (code >= Qt::Key_0 && code <= Qt::Key_9) ? code : 0;
}

bool opensCellOnF2(QObject* watched, const QKeyEvent* key)
{
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    return view && key->key() == Qt::Key_F2 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
        && (view->editTriggers() & QAbstractItemView::EditKeyPressed);
}

// The form a widget belongs to: the nearest stage form among its parents.
ChildForm* formOf(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* form = qobject_cast<ChildForm*>(w))
            return form;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

// While a stage form holds the focus, its own keys belong to it. The main window's menu bar
// registers Alt and its letters too (Alt+R for Reports, Alt+U for Utilities), and Qt gives a key
// that two owners registered to the one that registered first, the menu bar, which opened its
// menu instead of pressing Register or Update. The focus widget therefore claims a letter of its
// form before any shortcut is looked at (ShortcutOverride), and the key press then acts as the
// form's own mnemonic would. Letters the form does not use still reach the menu bar.
class FormMnemonics : public QObject {
public:
    static void install()
    {
        static QPointer<FormMnemonics> instance;
        if (instance || !qApp)
            return;
        instance = new FormMnemonics(qApp);
        qApp->installEventFilter(instance);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        // A key press travels up to the parents of the focus widget; it is taken once, where it
        // starts.
        if (!watched->isWidgetType() || watched != QApplication::focusWidget())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // F2 opens the cell of a grid that edits on it (the instrument grid); the menu's
        // alternate keys list F2 as well, and would take it from the grid.
        if (event->type() == QEvent::ShortcutOverride && opensCellOnF2(watched, key)
            && formOf(static_cast<QWidget*>(watched))) {
            key->accept();
            return true;
        }
        const int letter = mnemonicLetter(key);
        if (letter == 0)
            return false;
        ChildForm* form = formOf(static_cast<QWidget*>(watched));
        QWidget* owner = form ? form->mnemonicOwner(QKeySequence(Qt::ALT | Qt::Key(letter))) : nullptr;
        if (!owner)
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            key->accept();
            return true;
        }
        ChildForm::pressMnemonic(owner);
        return true;
    }

private:
    using QObject::QObject;
};

} // namespace

QFont formFont()
{
    QFont face(QStringLiteral("Carlito"));
    face.setPointSizeF(14.25);
    face.setBold(true);
    return face;
}

QString readOnlyValueStyle()
{
    return QStringLiteral("QLineEdit:disabled, QComboBox:disabled { color: #000000; }");
}

void setBackColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    if (qobject_cast<QPushButton*>(widget)) {
        palette.setColor(QPalette::Button, colour);
        widget->setStyleSheet(buttonStyle(colour));
    } else if (qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QCheckBox*>(widget)
               && !qobject_cast<QRadioButton*>(widget)) {
        palette.setColor(QPalette::Button, colour);
    } else if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
        // Under a style sheet a check box fills its patch with the button role, not the window.
        palette.setColor(QPalette::Window, colour);
        palette.setColor(QPalette::Button, colour);
        widget->setAutoFillBackground(true);
    } else if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget)) {
        palette.setColor(QPalette::Base, colour);
    } else if (qobject_cast<QComboBox*>(widget)) {
        // A drop-down list is painted with the button colour, an editable one with the base.
        palette.setColor(QPalette::Base, colour);
        palette.setColor(QPalette::Button, colour);
    } else {
        palette.setColor(QPalette::Window, colour);
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(palette);
}

QColor backColour(const QWidget* widget)
{
    if (qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QCheckBox*>(widget)
        && !qobject_cast<const QRadioButton*>(widget))
        return widget->palette().color(QPalette::Button);
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractItemView*>(widget)
        || qobject_cast<const QComboBox*>(widget))
        return widget->palette().color(QPalette::Base);
    return widget->palette().color(QPalette::Window);
}

void fitTextToWidth(QLabel* label, QFont font)
{
    constexpr double kSmallest = 8;
    constexpr double kStep = 0.25;
    // A label keeps a pixel of margin either side of its text.
    const int room = label->width() - 2 * label->margin() - 2;
    while (QFontMetrics(font).horizontalAdvance(label->text()) > room && font.pointSizeF() - kStep >= kSmallest)
        font.setPointSizeF(font.pointSizeF() - kStep);
    label->setFont(font);
}

void setPanelLook(QFrame* panel)
{
    panel->setProperty("panel", true);
    setBackColour(panel, kFrameColour);
    panel->setStyleSheet(panelStyle());
}

QFrame* addPanel(QWidget* parent, const QString& objectName, const QRect& geometry)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(objectName);
    panel->setGeometry(geometry);
    setPanelLook(panel);
    return panel;
}

bool isEnterKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

QString indexed(const char* family, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(family)).arg(index);
}

QRect twipsRect(int leftTwips, int topTwips, int widthTwips, int heightTwips)
{
    return {px(leftTwips), px(topTwips), px(widthTwips), px(heightTwips)};
}

QRect twipsRect(const QRect& designed)
{
    return twipsRect(designed.x(), designed.y(), designed.width(), designed.height());
}

QLabel* addCaption(QWidget* parent, int index, const QString& text, int xTwips, int yTwips)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(indexed("lbreg", index));
    label->move(ChildForm::twips(xTwips), ChildForm::twips(yTwips));
    label->adjustSize();
    return label;
}

QLineEdit* addEntryBox(QWidget* parent, int index, int xTwips, int yTwips, int widthTwips, int maxLength, bool enabled)
{
    return addEntryBox(parent, index, twipsRect(xTwips, yTwips, widthTwips, 465), maxLength, enabled);
}

QLineEdit* addEntryBox(QWidget* parent, int index, const QRect& geometry, int maxLength, bool enabled)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(indexed("text", index));
    edit->setGeometry(geometry);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    edit->setEnabled(enabled);
    setBackColour(edit, kEntryColour);
    return edit;
}

void applyUpperCase(QLineEdit* edit)
{
    LineKeyFilter::of(edit)->upperCase = true;
}

void applyQuoteReplacement(QLineEdit* edit)
{
    LineKeyFilter::of(edit)->quoteReplacement = true;
}

void applyMarksFilter(QLineEdit* edit)
{
    LineKeyFilter::of(edit)->marksOnly = true;
}

void applyKeyPairClearing(QLineEdit* appNo, QLineEdit* testId)
{
    LineKeyFilter::of(appNo)->pairedBox = testId;
}

void applySelectOnFocus(QWidget* box)
{
    auto* edit = qobject_cast<QLineEdit*>(box);
    if (auto* combo = qobject_cast<QComboBox*>(box))
        edit = combo->lineEdit();
    if (edit)
        LineKeyFilter::of(edit)->selectOnFocus = true;
}

ChildForm::ChildForm(const FormContext& context, QWidget* parent)
    : QWidget(parent), m_terminal(&context.terminal), m_settings(&context.settings), m_db(&context.db)
{
    new FormLook(this);
    setBackColour(this, kFormColour);
    setFont(formFont());
    connect(qApp, &QApplication::focusChanged, this, &ChildForm::focusChanged);
    FormMnemonics::install();
}

ChildForm::~ChildForm()
{
    // The children are deleted after this body has run, and deleting the focus widget moves
    // the focus; no slot of this half-destroyed form may run then.
    disconnect(qApp, nullptr, this, nullptr);
    if (m_area)
        disconnect(m_area, nullptr, this, nullptr);
}

void ChildForm::setFormSize(int widthTwips, int heightTwips)
{
    setFixedSize(twips(widthTwips), twips(heightTwips));
}

QMdiSubWindow* ChildForm::showIn(QMdiArea* area)
{
    auto* window = area->addSubWindow(this, Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                                | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    attachToArea(area);
    window->show();
    return window;
}

void ChildForm::closeForm()
{
    if (auto* window = subWindow())
        window->close();
    else
        close();
}

void ChildForm::setFieldOrder(const QList<QWidget*>& fields)
{
    for (const auto& field : std::as_const(m_fields)) {
        if (field)
            field->removeEventFilter(this);
    }
    m_fields.clear();
    for (QWidget* field : fields) {
        m_fields.append(field);
        field->installEventFilter(this);
    }
    for (qsizetype i = 1; i < fields.size(); ++i)
        QWidget::setTabOrder(fields.at(i - 1), fields.at(i));
}

QList<QWidget*> ChildForm::fieldOrder() const
{
    QList<QWidget*> fields;
    for (const auto& field : m_fields) {
        if (field)
            fields.append(field);
    }
    return fields;
}

void ChildForm::onForwardFocusLeave(QWidget* field, std::function<void()> lookup, bool alsoStopOnPrint)
{
    if (Lookup* existing = lookupOf(field)) {
        existing->run = std::move(lookup);
        existing->alsoStopOnPrint = alsoStopOnPrint;
        return;
    }
    m_lookups.append(Lookup{field, std::move(lookup), alsoStopOnPrint, false});
}

int ChildForm::tabPosition(const QWidget* widget) const
{
    if (!widget || !isAncestorOf(widget))
        return -1;
    int position = 0;
    for (QWidget* next = nextInFocusChain(); next && next != this; next = next->nextInFocusChain()) {
        if (next == widget)
            return position;
        ++position;
    }
    return -1;
}

bool ChildForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* field = static_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isPlainKey(key))
        return false;
    if (key->key() == Qt::Key_Escape) {
        if (!m_escCloses)
            return false;
        closeForm();
        return true;
    }
    if (auto* button = qobject_cast<QPushButton*>(field)) {
        // Outside a dialog a push button ignores Enter, yet the field order ends on the action
        // button so that Enter there carries the action out.
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        button->click();
        return true;
    }
    if (!navigatesByKeys(field))
        return false;
    if (isEnterKey(key->key())) {
        moveFocus(field, 1);
        return true;
    }
    if (key->key() == Qt::Key_Up) {
        // Up walks a combo's list until its first item is reached; only then does it leave.
        if (auto* combo = qobject_cast<QComboBox*>(field); combo && combo->currentIndex() != 0)
            return false;
        moveFocus(field, -1);
        return true;
    }
    return false;
}

void ChildForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isPlainKey(event) && m_escCloses) {
        closeForm();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChildForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (auto* window = subWindow(); window && window->mdiArea())
        attachToArea(window->mdiArea());
    if (!m_centred) {
        m_centred = true;
        centre();
    }
}

void ChildForm::attachToArea(QMdiArea* area)
{
    followMenuItem();
    if (m_area == area)
        return;
    if (m_area)
        disconnect(m_area, nullptr, this, nullptr);
    m_area = area;
    connect(area, &QMdiArea::subWindowActivated, this, &ChildForm::subWindowActivated);
    if (auto* window = subWindow(); window && area->activeSubWindow() == window)
        subWindowActivated(window);
}

void ChildForm::followMenuItem()
{
    if (m_menuItem)
        return;
    const QString item = property(kMenuItemOfForm).toString();
    if (item.isEmpty())
        return;
    // The main window names each item after its control; the form hears its own item.
    m_menuItem = window()->findChild<QAction*>(item);
    if (m_menuItem)
        connect(m_menuItem, &QAction::triggered, this, &ChildForm::broughtForward);
}

void ChildForm::broughtForward()
{
    // The item of a form already open brings it forward, or leaves it in front: either way the
    // operator starts again at its first input, not in whatever box he last left.
    const QMdiSubWindow* window = subWindow();
    if (!window || !m_area || m_area->activeSubWindow() != window)
        return;
    const ActivationScope scope(*this);
    for (QWidget* field : fieldOrder()) {
        if (canTakeFocus(field)) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void ChildForm::subWindowActivated(QMdiSubWindow* window)
{
    // The area reports no active window while a message box or modal dialog is up, and the
    // same window again when it closes; only a change between sub-windows is an activation.
    if (!window)
        return;
    const bool mine = window == subWindow();
    const bool wasActive = m_active;
    m_active = mine;
    if (mine && !wasActive) {
        const ActivationScope scope(*this);
        formActivate();
    }
}

ChildForm::ActivationScope::ActivationScope(ChildForm& form)
    : m_form(&form)
    , m_previous(form.m_activating)
{
    form.m_activating = true;
}

ChildForm::ActivationScope::~ActivationScope()
{
    if (m_form)
        m_form->m_activating = m_previous;
}

void ChildForm::focusChanged(QWidget* old, QWidget* now)
{
    if (m_activating)
        return;
    QWidget* field = registeredField(old);
    if (!field || !lookupOf(field))
        return;
    if (!now || field == now || field->isAncestorOf(now))
        return;
    if (QApplication::activeWindow() != window() || !isAncestorOf(now))
        return;
    QWidget* target = registeredField(now);
    if (!target)
        target = now;
    if (tabPosition(target) < tabPosition(field))
        return;
    const QString marker = target->property(kTagProperty).toString();
    Lookup* entry = lookupOf(field);
    if (marker == QLatin1String("clear") || (entry->alsoStopOnPrint && marker == QLatin1String("print")))
        return;
    // A look-up that moves the focus on may leave its field again before it returns.
    if (entry->running)
        return;
    entry->running = true;
    const auto run = entry->run;
    QPointer<ChildForm> self(this);
    QPointer<QWidget> guardedField(field);
    run();
    if (!self || !guardedField)
        return;
    if (Lookup* after = lookupOf(guardedField))
        after->running = false;
}

QWidget* ChildForm::registeredField(QWidget* widget) const
{
    for (QWidget* w = widget; w && w != this; w = w->parentWidget()) {
        if (m_fields.contains(w))
            return w;
        for (const Lookup& entry : m_lookups) {
            if (entry.field == w)
                return w;
        }
    }
    return nullptr;
}

ChildForm::Lookup* ChildForm::lookupOf(const QWidget* field)
{
    for (Lookup& entry : m_lookups) {
        if (entry.field && entry.field == field)
            return &entry;
    }
    return nullptr;
}

bool ChildForm::moveFocus(QWidget* from, int step)
{
    const QList<QWidget*> fields = fieldOrder();
    const qsizetype start = fields.indexOf(from);
    if (start < 0)
        return false;
    for (qsizetype i = start + step; i >= 0 && i < fields.size(); i += step) {
        if (canTakeFocus(fields.at(i))) {
            fields.at(i)->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

QWidget* ChildForm::mnemonicOwner(const QKeySequence& key) const
{
    const QList<QWidget*> controls = findChildren<QWidget*>();
    for (QWidget* control : controls) {
        if (!control->isVisible() || !control->isEnabled() || formOf(control) != this)
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            if (QKeySequence::mnemonic(button->text()) == key)
                return button;
        } else if (auto* label = qobject_cast<QLabel*>(control)) {
            QWidget* buddy = label->buddy();
            if (buddy && buddy->isEnabled() && QKeySequence::mnemonic(label->text()) == key)
                return label;
        }
    }
    return nullptr;
}

void ChildForm::pressMnemonic(QWidget* owner)
{
    if (auto* label = qobject_cast<QLabel*>(owner)) {
        if (QWidget* buddy = label->buddy())
            buddy->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    auto* button = qobject_cast<QAbstractButton*>(owner);
    if (!button)
        return;
    // As a click would, the key takes the focus to the button first: leaving a key field for a
    // later control runs its look-up, so the action works on the candidate the form then shows
    // (and refuses, as its own checks say, when the look-up found none).
    QPointer<QAbstractButton> pressed(button);
    if (button->focusPolicy() != Qt::NoFocus)
        button->setFocus(Qt::ShortcutFocusReason);
    if (pressed && pressed->isEnabled() && pressed->isVisible())
        pressed->click();
}

QMdiSubWindow* ChildForm::subWindow() const
{
    return qobject_cast<QMdiSubWindow*>(parentWidget());
}

void ChildForm::centre()
{
    auto* window = subWindow();
    if (!window || !window->mdiArea())
        return;
    const QSize inner = window->mdiArea()->viewport()->size();
    window->move(inner.width() / 2 - width() / 2, inner.height() / 2 - height() / 2);
}

bool ChildForm::identifiersEntered(QLineEdit* appNo, QLineEdit* testId, bool fromAppNo)
{
    if (!appNo->text().trimmed().isEmpty() || !testId->text().trimmed().isEmpty())
        return true;
    if (fromAppNo) {
        testId->setFocus(Qt::OtherFocusReason);
        return false;
    }
    QPointer<QLineEdit> back(appNo);
    Messages::information(this, QStringLiteral("Application / KESTO Id. should be entered"));
    if (back)
        back->setFocus(Qt::OtherFocusReason);
    return false;
}

QPushButton* addButton(QWidget* parent, int index, const QString& caption, const QRect& geometry)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(indexed("cmd", index));
    button->setGeometry(geometry);
    return button;
}

QCheckBox* addCheckBox(QWidget* parent, int index, const QString& caption, const QRect& geometry)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(indexed("chk", index));
    box->setGeometry(geometry);
    return box;
}

QLabel* addPhotoBox(QWidget* parent, const QRect& geometry)
{
    auto* photo = new QLabel(parent);
    photo->setObjectName(QStringLiteral("imgstph"));
    photo->setFrameShape(QFrame::Box);
    photo->setScaledContents(true);
    photo->setGeometry(geometry);
    return photo;
}

void ShowCandidatePhoto(QLabel* box, const QString& photoRoot, const QString& photoPath)
{
    const QString path = CandidatePhotoPath(photoRoot, photoPath);
    box->setPixmap(path.isEmpty() ? QPixmap() : QPixmap(path));
}

} // namespace counsel
