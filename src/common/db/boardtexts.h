#pragma once

#include <QColor>
#include <QString>

#include <vector>

#include "common/centres.h"

namespace counsel {

// The notices the boards show over their grids, on the desktop and on the web alike.
inline const QString kProgrammeNotice = QStringLiteral(
    "Write down the Program name and codes in the order of preference based on availability in verification sheet "
    "and be ready for seat selection.\r\n");
inline const QString kCollegeNotice = QStringLiteral(
    "\r\nWrite down the college name and codes in the order of preference based on availability in verification "
    "sheet and be ready for seat selection.");
inline const QString kSurrenderNotice = QStringLiteral(
    "\r\n\r\nAny candidates can select seats under SS(Surrendered Seats) category.\r\nVisit the university's web "
    "site for more details on Casual Round and Seat Surrender Procedure");

// Texts the panels derive from a row.
QString boardCategoryName(const QString& code);
QString boardStatus(const QString& verifyDate, const QString& allotDate);
// A Next-list entry: the rank with at least four digits, " - " and the centre, 17 characters.
QString nextListEntry(const QString& rank, const QString& place);
// The background of a Next-list entry: a colour per centre by its place in the centres' order
// (light green for the first, light yellow for the second, then colours of their own), the
// stored centre trimmed and compared without regard to case; a centre not listed takes the
// first centre's colour.
QColor nextListColour(const std::vector<Centre>& centres, const QString& place);
// The candidate's name parts joined by single blanks; a missing part is left out.
QString boardName(const QString& name, const QString& motherName, const QString& fatherName);

} // namespace counsel
