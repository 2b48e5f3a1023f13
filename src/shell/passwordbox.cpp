#include "passwordbox.h"

#include <QLineEdit>

namespace counsel {

void maskWithAsterisks(QLineEdit* box)
{
    box->setEchoMode(QLineEdit::Password);
    // The style sheet property overrides the style's own mask character and leaves the rest of
    // the box's look (font, colours from the form) as it was.
    box->setStyleSheet(box->styleSheet() + QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

} // namespace counsel
