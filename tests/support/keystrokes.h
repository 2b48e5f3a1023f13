#pragma once

#include <QString>
#include <Qt>

#include <functional>

class QWidget;

namespace counsel::test {

// A key pressed and released as at the keyboard: the shortcuts of the target's window
// (mnemonics, menu keys) see it first, then the widget itself. The window must be the active one
// for its shortcuts to answer.
void pressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Text typed into the widget key by key, each key going through the widget's own filters
// (validators, maximum lengths) as typing does.
void typeKeys(QWidget* target, const QString& text);

// A key, or text key by key, pressed on whichever widget has the focus at that moment, as a
// keyboard's keys go: the first key typed on a grid cell opens its editor, which takes the rest.
// A key with no widget focused fails the test.
void keyAtFocus(int key);
void typeAtFocus(const char* text);

// Lets queued work run (a button's animated click, a cell reopened after its check) until
// `done` holds; false when five seconds passed first.
bool waitFor(const std::function<bool()>& done);

} // namespace counsel::test
