#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace counsel::test {

// Key events sent straight to a widget, past its window's shortcuts and whatever has the focus:
// what the widget's own key handling sees. (pressKey goes the way of the keyboard instead.)
inline void sendKeyDown(QWidget* target, int key, const QString& text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
}

inline void sendKeyUp(QWidget* target, int key, const QString& text = {})
{
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}

// A key pressed and released.
inline void sendKey(QWidget* target, int key, const QString& text = {})
{
    sendKeyDown(target, key, text);
    sendKeyUp(target, key, text);
}

} // namespace counsel::test
