#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace counsel::test {

// The key that stands for a typed character: letters as their key, the apostrophe and the
// backspace as theirs, any other character as its code.
inline int keyOfCharacter(QChar c)
{
    if (c.isLetter())
        return Qt::Key_A + (c.toUpper().unicode() - u'A');
    if (c == u'\'')
        return Qt::Key_Apostrophe;
    if (c == u'\b')
        return Qt::Key_Backspace;
    return c.unicode();
}

// Key events sent straight to `target`, past its window's shortcuts and whatever has the focus:
// a test reads what the widget's own key handling does (keystrokes.h goes the keyboard's way).
inline void sendKeyDown(QWidget* target, int key, const QString& text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &down);
}

inline void sendKeyUp(QWidget* target, int key, const QString& text = {})
{
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &up);
}

// A key pressed and released.
inline void sendKey(QWidget* target, int key, const QString& text = {})
{
    sendKeyDown(target, key, text);
    sendKeyUp(target, key, text);
}

// Text sent character by character the same way.
inline void sendText(QWidget* target, const QString& text)
{
    for (const QChar c : text)
        sendKey(target, keyOfCharacter(c), QString(c));
}

} // namespace counsel::test
