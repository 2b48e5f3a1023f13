#include "keystrokes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace counsel::test {

void pressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

void typeKeys(QWidget* target, const QString& text)
{
    QTest::keyClicks(target, text);
}

void keyAtFocus(int key)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus) {
        ADD_FAILURE() << "no widget has the focus for key " << key;
        return;
    }
    QTest::keyClick(focus, Qt::Key(key));
}

void typeAtFocus(const char* text)
{
    for (const char* c = text; *c; ++c) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) {
            ADD_FAILURE() << "no widget has the focus for '" << *c << "'";
            return;
        }
        QTest::keyClick(focus, *c);
    }
}

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 5000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace counsel::test
