#pragma once

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QWidget>

namespace counsel::test {

// The print previews on the screen now.
inline QList<QPrintPreviewDialog*> openPreviews()
{
    QList<QPrintPreviewDialog*> previews;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* preview = qobject_cast<QPrintPreviewDialog*>(window); preview && preview->isVisible())
            previews.append(preview);
    }
    return previews;
}

// Deletes every print preview a case left behind, shown or closed, so that the next case sees
// only its own. A preview may hold another window, so each is deleted only while it still lives.
inline void deletePreviews()
{
    QList<QPointer<QWidget>> previews;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QPrintPreviewDialog*>(window))
            previews.append(window);
    }
    for (const QPointer<QWidget>& preview : previews)
        delete preview.data();
}

} // namespace counsel::test
