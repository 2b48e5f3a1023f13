#pragma once

#include <QString>

#include <vector>

namespace counsel {

class Db;

// A candidate who took a seat at this centre and still has to pay.
struct PendingFee {
    QString testId;
    QString appNo;
    QString name;
    QString fatherName;
    QString rank;
};

// The fee-pending list's statement. Database failures throw DbError or ConnectionRetryFailed.
class PaymentListStore {
public:
    explicit PaymentListStore(Db& db) : m_db(db) {}

    // The candidates of the round whose current record, made at `place`, is registered,
    // verified and allotted, has no receipt and is not cancelled, who are not suspended, with
    // a rank in [fromRank, toRank], in rank order.
    std::vector<PendingFee> pending(const QString& counType, const QString& place, const QString& subCode,
                                    int fromRank, int toRank);

private:
    Db& m_db;
};

} // namespace counsel
