/*
 * Sets the wait cursor while an instance lives, only under a GUI application; m_shown records
 * whether the destructor must restore it.
 */
#include "common/busypointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace counsel {

BusyPointer::BusyPointer()
    : m_shown(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
{
    if (m_shown)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyPointer::~BusyPointer()
{
    if (m_shown)
        QGuiApplication::restoreOverrideCursor();
}

} // namespace counsel
