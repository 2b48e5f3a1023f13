/*
 * The read road of the load bench: it picks a candidate from the round by index, looks his details
 * up by one of three key combinations, and on every tenth operation also writes a candidate-list
 * report over a 500-rank window. Any report file is deleted at once, since only the query load
 * counts.
 */
#include "loadroad_read.h"

#include "details/detailsstore.h"
#include "reports/reportstore.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace counsel::load {

int readSharePercent()
{
    // Being static, the share is read from the environment once per process; values are clamped,
    // so LOAD_READS=80 gives 50.
    static const int share = qEnvironmentVariableIsSet("LOAD_READS")
        ? std::clamp(qEnvironmentVariableIntValue("LOAD_READS"), 0, 50)
        : kDefaultReadSharePercent;
    return share;
}

Step readDetailsAndReport(Terminal& terminal, int candidate, qint64 operation)
{
    const LoadRound& round = terminal.round();
    if (readSharePercent() == 0 || round.candidates.empty())
        return Step::Skipped;
    // The index wraps over the round's list: candidate 12 with 10 candidates reads candidate 2.
    const CandidateKey& key = round.candidates[size_t(candidate) % round.candidates.size()];
    StudentDetailsStore details(terminal.db());
    // By application number, by test id, by both: the three ways the viewer is used.
    const int way = int(operation % 3);
    const std::optional<StudentDetails> found =
        details.lookUp(way == 1 ? QString() : key.appNo, way == 0 ? QString() : key.testId, round.counType);
    if (!found)
        return Step::Invalid;

    // One read in ten also writes the candidate list of the 500 ranks from his.
    if (operation % 10 == 0) {
        ReportFilter filter;
        filter.programme = round.subCode;
        // A rank that does not parse gives 0, so the window starts at 0; rank 1200 gives 1200 to
        // 1700.
        const qlonglong rank = std::max(0LL, key.rank.toLongLong());
        filter.rankFrom = QString::number(rank);
        filter.rankTo = QString::number(rank + 500);
        filter.counType = round.counType;
        filter.typeText = QStringLiteral("All");
        const ReportOutcome outcome =
            runReport(terminal.db(), ReportKind::CandidateList, filter, nullptr, QDir::temp().filePath(QStringLiteral("counsel-load-reports")));
        if (!outcome.filePath.isEmpty())
            QFile::remove(outcome.filePath);
        if (outcome.status == ReportOutcome::Status::Failed) {
            // A nonzero native error is a database failure and is rethrown as a DbError; other
            // failures count as invalid.
            if (outcome.nativeError != 0)
                throw DbError(outcome.sqlState, outcome.nativeError, outcome.databaseText, QStringLiteral("report"));
            return Step::Invalid;
        }
    }
    return Step::Done;
}

} // namespace counsel::load
