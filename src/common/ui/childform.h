#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "common/formcontext.h"

// The widget classes a form is built of: a form that includes this header declares its boxes,
// buttons and lists without naming them again.
class QCheckBox;
class QAction;
class QComboBox;
class QFrame;
class QKeySequence;
class QLabel;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QPushButton;
class QRect;

namespace counsel {

inline constexpr QColor kFormColour(128, 255, 128);
inline constexpr QColor kFrameColour(192, 255, 192);
inline constexpr QColor kEntryColour(255, 255, 192);
inline constexpr QColor kButtonColour(255, 192, 128);
inline constexpr QColor kPanelBorder(0, 0, 192);

// The font of every stage form and of each of its controls that does not set one of its own.
QFont formFont();

// Boxes and lists that are disabled hold values the operator must read (a name, a category),
// not choices he cannot make: this style sheet rule keeps their text in full contrast instead
// of the style's grey. A palette does not show under a style sheet, and a sheet of each form
// would keep its controls' own sheets (a password box's mask) from taking effect; the main
// window, whose sheet every form sits under from the start, carries it.
QString readOnlyValueStyle();

// The menu item that opens a form, in the form's property of this name (set by the main
// window): choosing the item while the form is open puts the focus in its first input.
inline constexpr char kMenuItemOfForm[] = "menuItem";

// The focus marker a button carries in its "tag" property, read by the forward-focus rule.
inline constexpr char kTagProperty[] = "tag";

// The background a control shows: the base colour of entry controls (line edits, combos,
// grids), the flat fill of buttons, the patch behind a check box's caption, the window colour
// of everything else.
void setBackColour(QWidget* widget, const QColor& colour);
QColor backColour(const QWidget* widget);

// A caption of a fixed place shows its text whole: in `font`, or in that font made just small
// enough to fit the caption's width when the text is wider.
void fitTextToWidth(QLabel* label, QFont font);

// A background panel of a form: the frame colour inside a 2-pixel line of the panel border.
void setPanelLook(QFrame* panel);
// A new background panel of that look, named and placed (in pixels) on `parent`.
QFrame* addPanel(QWidget* parent, const QString& objectName, const QRect& geometry);

// Return or the keypad's Enter.
bool isEnterKey(int key);

// The object name of a member of an indexed control family: indexed("text", 3) is "text(3)".
QString indexed(const char* family, int index);

// A place designed in twips, in pixels.
QRect twipsRect(int leftTwips, int topTwips, int widthTwips, int heightTwips);

// A caption of the family "lbreg" at a place given in twips, as wide as its text.
QLabel* addCaption(QWidget* parent, int index, const QString& text, int xTwips, int yTwips);
// A one-line entry box of the family "text" at a place given in twips, in the entry colour;
// a maxLength of 0 keeps the box's own limit.
QLineEdit* addEntryBox(QWidget* parent, int index, int xTwips, int yTwips, int widthTwips, int maxLength, bool enabled);
// The same at a place in pixels.
QLineEdit* addEntryBox(QWidget* parent, int index, const QRect& geometry, int maxLength, bool enabled);

// Key filters of the entry boxes; each box may carry several of them. Every box of a stage
// form refuses a NUL character, typed or pasted, whichever filters it carries.
void applyUpperCase(QLineEdit* edit);
void applyQuoteReplacement(QLineEdit* edit);
void applyMarksFilter(QLineEdit* edit);
// Any character typed into appNo empties testId, so the pair never names two candidates.
void applyKeyPairClearing(QLineEdit* appNo, QLineEdit* testId);
void applySelectOnFocus(QWidget* box);

// The candidate's stored photo in `box`; an empty box when he has none or the stored path
// leads outside the photo folder `photoRoot`.
void ShowCandidatePhoto(QLabel* box, const QString& photoRoot, const QString& photoPath);
// A button of the family "cmd" and a check box of the family "chk" at a place in pixels.
QPushButton* addButton(QWidget* parent, int index, const QString& caption, const QRect& geometry);
QCheckBox* addCheckBox(QWidget* parent, int index, const QString& caption, const QRect& geometry);
// The framed box "imgstph" that shows the candidate's photo scaled to its place (in pixels).
QLabel* addPhotoBox(QWidget* parent, const QRect& geometry);

// The base of every stage form shown inside the main window: colour, font, fixed size,
// centring, activation, field navigation and the forward-focus rule, so that a form states
// only its own field order, filters and look-ups.
class ChildForm : public QWidget {
    Q_OBJECT
public:
    explicit ChildForm(const FormContext& context, QWidget* parent = nullptr);
    ~ChildForm() override;

    // The terminal the form works for, the client's settings and the form's connection.
    const TerminalContext& terminal() const { return *m_terminal; }
    const Settings& settings() const { return *m_settings; }
    Db& db() const { return *m_db; }
    // What the form hands on to the forms and dialogs it opens.
    FormContext formContext() const { return {*m_terminal, *m_settings, *m_db}; }

    // Form geometry is designed in twips, 15 to the pixel.
    static constexpr int twips(int value) { return (value + 7) / 15; }
    // The inner size of the form, in twips.
    void setFormSize(int widthTwips, int heightTwips);

    // Puts the form in a fixed-border sub-window of the area (no minimise or maximise)
    // and shows it centred.
    QMdiSubWindow* showIn(QMdiArea* area);
    // Closes the sub-window that holds the form, or the form itself when it has none.
    void closeForm();

    QString tag() const { return m_tag; }
    void setTag(const QString& tag) { m_tag = tag; }

    // The fixed order for Enter and Up; it is also the form's tab order, which the
    // forward-focus rule compares.
    void setFieldOrder(const QList<QWidget*>& fields);
    QList<QWidget*> fieldOrder() const;
    void setEscCloses(bool closes) { m_escCloses = closes; }
    bool escCloses() const { return m_escCloses; }

    // Runs lookup when the focus leaves field for a later control of this form, unless that
    // control is tagged "clear" (or "print", when alsoStopOnPrint) or another window took over.
    void onForwardFocusLeave(QWidget* field, std::function<void()> lookup, bool alsoStopOnPrint = false);

    // The position of a control in the form's tab order; -1 when it is not in this form.
    int tabPosition(const QWidget* widget) const;

    // The shown and enabled control of this form whose caption carries the mnemonic key
    // (Alt and a letter): a button, or a label with a buddy; null when none does. While the
    // focus is in the form, its own mnemonics win over the main window's menu bar.
    QWidget* mnemonicOwner(const QKeySequence& key) const;
    // What the mnemonic does: a button takes the focus and is pressed, a check box toggled, a
    // label's buddy takes the focus.
    static void pressMnemonic(QWidget* owner);

protected:
    // Runs when the form becomes the active form, not when a message box or a modal dialog
    // of its own closes over it.
    virtual void formActivate() {}

    // While one lives, focus moves are the form's own (placing the cursor at activation), not
    // the operator leaving a field, and run no look-up. The area's activation holds one; a
    // form whose activation is also called directly holds one in formActivate itself.
    class ActivationScope {
    public:
        explicit ActivationScope(ChildForm& form);
        ~ActivationScope();
        ActivationScope(const ActivationScope&) = delete;
        ActivationScope& operator=(const ActivationScope&) = delete;

    private:
        QPointer<ChildForm> m_form;
        bool m_previous;
    };

    // Every stage's look-up starts here. With both identifier boxes empty, leaving the
    // application number (`fromAppNo`) moves on to the test id; otherwise the operator is told
    // "Application / KESTO Id. should be entered" and taken back to the application number.
    // True when at least one identifier was entered and the look-up may run.
    bool identifiersEntered(QLineEdit* appNo, QLineEdit* testId, bool fromAppNo);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Lookup {
        QPointer<QWidget> field;
        std::function<void()> run;
        bool alsoStopOnPrint = false;
        bool running = false;
    };

    void attachToArea(QMdiArea* area);
    void followMenuItem();
    void broughtForward();
    void subWindowActivated(QMdiSubWindow* window);
    void focusChanged(QWidget* old, QWidget* now);
    QWidget* registeredField(QWidget* widget) const;
    Lookup* lookupOf(const QWidget* field);
    bool moveFocus(QWidget* from, int step);
    QMdiSubWindow* subWindow() const;
    void centre();

    const TerminalContext* m_terminal;
    const Settings* m_settings;
    Db* m_db;
    QString m_tag;
    QList<QPointer<QWidget>> m_fields;
    QList<Lookup> m_lookups;
    bool m_escCloses = false;
    bool m_centred = false;
    bool m_active = false;
    bool m_activating = false;
    QPointer<QMdiArea> m_area;
    QPointer<QAction> m_menuItem;
};

// A length designed in twips, in pixels.
constexpr int px(int twips)
{
    return ChildForm::twips(twips);
}
// A place designed in twips, in pixels.
QRect twipsRect(const QRect& designed);

} // namespace counsel
