#pragma once

class QLineEdit;

namespace counsel {

// Makes box a password box that shows one "*" for each character typed, whatever the widget
// style would use (a dot, by default).
void maskWithAsterisks(QLineEdit* box);

} // namespace counsel
