/*
 * Turns stored candidate and seat values into the texts and colours the board panels show:
 * category names from codes, a status from the two date stamps, Next-list entries with their
 * centre colours, and joined names. Each function reads only its arguments and, for the colour,
 * the centre list passed in.
 */
#include "common/boardtexts.h"

#include "common/helpers.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace counsel {

QString boardCategoryName(const QString& code)
{
    // Any code other than SC or IN, the empty code included, reads as General.
    if (code == QLatin1String("SC"))
        return QStringLiteral("Scholarship");
    if (code == QLatin1String("IN"))
        return QStringLiteral("Inclusivity");
    return QStringLiteral("General");
}

QString boardStatus(const QString& verifyDate, const QString& allotDate)
{
    // Verification is judged before allotment, so a missing verify date wins; an empty result
    // means both dates are stamped.
    if (verifyDate.trimmed().isEmpty())
        return QStringLiteral("Verification Pending");
    if (allotDate.trimmed().isEmpty())
        return QStringLiteral("Allotment Pending");
    return QString();
}

QString nextListEntry(const QString& rank, const QString& place)
{
    bool ok = false;
    const qlonglong number = rank.trimmed().toLongLong(&ok);
    // Example: rank " 42" shows as "0042" and "12345" keeps its five digits; a rank that is not a
    // number is shown as stored, untrimmed.
    const QString shown = ok ? QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0')) : rank;
    // Seventeen blanks are appended and the whole cut to 17, so a short entry is padded to exactly
    // 17 characters and a long one is cut off.
    return (shown + QStringLiteral(" - ") + ProperCase(place) + QString(17, QLatin1Char(' '))).left(17);
}

QColor nextListColour(const std::vector<Centre>& centres, const QString& place)
{
    // The first two are the colours the halls know their two centres by.
    static const std::array<QColor, 6> colours{QColor(0xC0, 0xFF, 0xC0), QColor(0xFF, 0xFF, 0xC0),
                                               QColor(0xC0, 0xE0, 0xFF), QColor(0xFF, 0xD8, 0xB0),
                                               QColor(0xE0, 0xC8, 0xFF), QColor(0xC0, 0xFF, 0xFF)};
    const int index = centreIndex(centres, place.trimmed());
    // An unlisted centre (-1) takes index 0, the first colour; from the seventh centre on the
    // colours wrap, so index 6 takes the first colour again.
    return colours[size_t(std::max(index, 0)) % colours.size()];
}

QString boardName(const QString& name, const QString& motherName, const QString& fatherName)
{
    QStringList parts;
    for (const QString& part : {name, motherName, fatherName}) {
        if (!part.trimmed().isEmpty())
            parts << part.trimmed();
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace counsel
