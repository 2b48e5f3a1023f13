/*
 * Picks this terminal's id from its network adapters. Loopback adapters, and adapters with no
 * hardware address or an all-zero one, are skipped. The rest are sorted, and the first one's
 * address is the id.
 */
#include "common/clientid.h"

#include <QFileInfo>
#include <QNetworkInterface>

#include <algorithm>

namespace counsel {

QString GetClientId()
{
    struct Candidate {
        bool physical;
        QString name;
        QString address;
    };
    std::vector<Candidate> candidates;
    for (const QNetworkInterface& adapter : QNetworkInterface::allInterfaces()) {
        if (adapter.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QString address = adapter.hardwareAddress().toUpper();
        if (address.isEmpty() || address == QLatin1String("00:00:00:00:00:00"))
            continue;
        // A device link in sysfs marks an adapter backed by hardware, not a bridge or veth.
        const bool physical = QFileInfo::exists(QStringLiteral("/sys/class/net/%1/device").arg(adapter.name()));
        candidates.push_back({physical, adapter.name(), address});
    }
    // With no usable adapter the id is the empty string.
    if (candidates.empty())
        return {};
    // Physical adapters sort first; ties go by name, so eth0 comes before eth1.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.physical != b.physical)
            return a.physical;
        return a.name < b.name;
    });
    return candidates.front().address;
}

} // namespace counsel
