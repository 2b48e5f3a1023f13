#include "common/seatcounts.h"

#include <QHash>

#include <algorithm>

namespace counsel {

namespace {

QStringList entriesOf(const QString& list)
{
    QStringList parts = list.split(u'*');
    // Every list ends with '*', which leaves one empty part behind.
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

} // namespace

std::vector<SeatCount> seatCountsFromLists(const QString& headings, const QString& pending, const QString& orders)
{
    const QStringList names = entriesOf(headings);
    const QStringList counts = entriesOf(pending);
    const QStringList order = entriesOf(orders);
    std::vector<SeatCount> result;
    result.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        result.push_back({names.at(i), i < counts.size() ? counts.at(i) : QString(),
                          i < order.size() ? order.at(i) : QStringLiteral("99")});
    return result;
}

QStringList seatHeadings(const std::vector<SeatCollege>& colleges)
{
    struct Entry {
        QString heading;
        QString order;
        int firstMet;
    };
    std::vector<Entry> entries;
    QHash<QString, int> seen;
    for (const SeatCollege& college : colleges) {
        for (const SeatCount& count : college.counts) {
            if (seen.contains(count.heading))
                continue;
            seen.insert(count.heading, int(entries.size()));
            entries.push_back({count.heading, count.order.isEmpty() ? QStringLiteral("99") : count.order,
                               int(entries.size())});
        }
    }
    // The statements sort by the display order as text and then by the reservation code, the
    // heading's last character; a stable sort keeps equal entries as the database gave them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.order != b.order)
            return a.order < b.order;
        return a.heading.right(1) < b.heading.right(1);
    });
    QStringList headings;
    for (const Entry& entry : entries)
        headings.append(entry.heading);
    return headings;
}

} // namespace counsel
