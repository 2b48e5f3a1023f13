#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace counsel {

class Db;
struct FormContext;

// One option row of the run: a candidate's college and branch of one priority.
struct BulkOption {
    QString testId;
    QString appNo;
    QVariant rank;     // null for a candidate without a rank
    QString name;
    QString collegeCode;
    QString branchCode;
    QVariant priority;
    qint64 id = 0;     // the option row's own key, the last tie-break of the run's order
    qint64 seq = 0;    // the row's place in the run's order, from 1
};

enum class BulkOutcome {
    Allotted,
    // The option's general-merit seat had none pending by the time it was locked.
    NoSeat,
    // The candidate has no open second-round record (none loaded, cancelled, or allotted
    // already): nothing was written for him.
    NoOpenRecord,
    // The candidate is suspended: a seat he cannot hold is not given. Nothing was written.
    Suspended,
    // The candidate still holds an allotted, unpaid seat of another counselling type; only a
    // paid seat is handed back, so a second seat would stand beside it. Nothing was written.
    UnpaidSeatHeld,
};

struct BulkResult {
    BulkOutcome outcome = BulkOutcome::NoSeat;
    qint64 allotNo = 0;
    bool replacedEarlierSeat = false;
};

// The statements of the options-entry seat allotment. Each candidate's allotment is one
// transaction, run again as a whole once after a lost connection; database failures throw
// DbError or ConnectionRetryFailed.
class BulkAllotmentStore {
public:
    explicit BulkAllotmentStore(Db& db) : m_db(db) {}

    // Puts the option rows in the run's order (rank, test id, priority, row), those after `after`
    // when given, into this session's table of the run, and returns how many there are.
    qint64 prepareOptions(const std::optional<BulkOption>& after);
    // The next rows of the run's table after the row numbered `afterSeq`. Throws DbError 1146
    // when the session has no such table (a new connection).
    std::vector<BulkOption> options(qint64 afterSeq, int limit);
    void dropOptions();
    // Whether the option's general-merit seat shows one pending (no lock; allot() tests again).
    bool seatPending(const BulkOption& option);
    // Gives the candidate the option's seat: his open second-round record first, then the
    // earlier paid seat handed back, the seat taken, his college and the allotment number,
    // all or nothing. `numberWithoutControl` is the number used when there is no control row.
    BulkResult allot(const BulkOption& option, qint64 numberWithoutControl);

private:
    Db& m_db;
};

// What one run came to.
struct BulkRunSummary {
    qint64 total = 0; // option rows to walk
    qint64 rows = 0;  // option rows walked
    int allotted = 0;
    qint64 lastAllotNo = 0;
    // Candidates passed over, each counted once; the test ids of the first kNamedSkips of each.
    int suspended = 0;
    int unpaidSeatHeld = 0;
    QStringList suspendedIds;
    QStringList unpaidSeatIds;
    static constexpr int kNamedSkips = 20;
};

// The closing message of a run: "Completed!!", and the candidates it passed over.
QString BulkRunMessage(const BulkRunSummary& summary);

// Walks every option in rank order and gives each candidate the first of his options that still
// has a general-merit seat pending. `progress` receives the text of the status panel for every
// row; `between` runs after each row, when no transaction is open (the window's events).
class BulkAllotment {
public:
    using Progress = std::function<void(const QString&)>;

    BulkAllotment(Db& db, Progress progress, std::function<void()> between = {});

    // Throws DbError or ConnectionRetryFailed; what was committed before stays.
    BulkRunSummary run();

    // The first number of a run when the control row is missing.
    static constexpr qint64 kNumberWithoutControl = 2640000;
    // Option rows read at a time.
    static constexpr int kBlockRows = 1000;

private:
    BulkAllotmentStore m_store;
    Progress m_progress;
    std::function<void()> m_between;
};

// The menu's options-entry seat allotment for an administrator: the question, the keyword, the
// run with its progress in the status panel, and its end message, for the terminal and on the
// connection of `context`.
void RunOptionsEntryAllotment(const FormContext& context, QWidget* parent, const BulkAllotment::Progress& showProgress);

} // namespace counsel
