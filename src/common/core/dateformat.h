#pragma once

#include <QString>

namespace counsel {

// The date form of the user interface and of documents: day before month.
inline const QString kDateFormat = QStringLiteral("dd/MM/yyyy");

} // namespace counsel
