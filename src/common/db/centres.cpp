#include "common/centres.h"

#include "common/db.h"

namespace counsel {

namespace {

// Read in the order key's own order, however few rows the master holds.
constexpr auto kCentres =
    "Select fcentrecode, fcentrename, forder, ifnull(finstitute,'') as finstitute from mascentre"
    " force index (mascentre_order) order by forder, fcentrename";

} // namespace

std::vector<Centre> centres(Db& db)
{
    return runWithRetry(db, [&] {
        std::vector<Centre> list;
        for (const DbRow& row : db.query(QLatin1String(kCentres)))
            list.push_back(Centre{row["fcentrecode"], row["fcentrename"], row["forder"].toInt(), row["finstitute"]});
        return list;
    });
}

int centreIndex(const std::vector<Centre>& list, const QString& name)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

} // namespace counsel
