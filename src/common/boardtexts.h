#pragma once

#include <QString>

namespace counsel {

// Texts the panels derive from a row.
QString boardCategoryName(const QString& code);
QString boardStatus(const QString& verifyDate, const QString& allotDate);
// A Next-list entry: the rank with at least four digits, " - " and the centre, 17 characters.
QString nextListEntry(const QString& rank, const QString& place);
// The candidate's name parts joined by single blanks; a missing part is left out.
QString boardName(const QString& name, const QString& motherName, const QString& fatherName);

} // namespace counsel
