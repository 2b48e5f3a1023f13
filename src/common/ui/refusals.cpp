/*
 * Shows a Refusal through the Messages helper that matches its icon, after converting its UTF-8
 * text and title to QString.
 */
#include "common/refusals.h"

#include <QString>

namespace counsel {

void showRefusal(QWidget* parent, const Refusal& refusal)
{
    const QString text = QString::fromUtf8(refusal.text);
    // A null title becomes an empty QString, which show replaces with the application's title.
    const QString title = refusal.title ? QString::fromUtf8(refusal.title) : QString();
    switch (refusal.icon) {
    case Messages::Icon::Information:
        Messages::information(parent, text, title);
        return;
    case Messages::Icon::Critical:
        Messages::critical(parent, text, title);
        return;
    case Messages::Icon::None:
        Messages::plain(parent, text, title);
        return;
    // Warning and Question both show a warning box, so a refusal never asks a question.
    case Messages::Icon::Warning:
    case Messages::Icon::Question:
        break;
    }
    Messages::warning(parent, text, title);
}

} // namespace counsel
