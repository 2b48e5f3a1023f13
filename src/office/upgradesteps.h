#pragma once

#include "common/db.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace counsel::office {

// One statement of db/upgrade.sql as the upgrade runs it: its text, the line it starts on, the
// table it works on (empty for a session setting) and what it does to it.
struct UpgradeStep {
    enum class Kind { Setting, Alter, Create, Analyze, Insert, Update, Other };
    QString text;
    int line = 0;
    QString table;
    Kind kind = Kind::Other;

    // A statement that rebuilds or fills a whole table runs within the long statement time-out
    // (COUNSEL_DB_LONG_STATEMENT_TIMEOUT), the others within the read time-out.
    StatementLength length() const;
    // Its matched rows tell whether it changed its table's rows.
    bool writesRows() const { return kind == Kind::Insert || kind == Kind::Update; }
};

// The statements of this release's db/upgrade.sql, as built into the program (productsql.h), in
// order. Throws SqlScriptError, naming db/upgrade.sql and the line.
std::vector<UpgradeStep> readUpgradeSteps();

// Every table the steps work on, in their order, each once.
QStringList upgradeTables(const std::vector<UpgradeStep>& steps);

// The columns the ALTER TABLE statements name and do not add themselves, as (table, column):
// the file writes its keywords in capitals, so a word in small letters in an ALTER TABLE is a
// column. Quoted texts and the names of the indexes added are not columns.
std::vector<std::pair<QString, QString>> columnsNamed(const std::vector<UpgradeStep>& steps);

// What the steps add to a database's layout, each as "table", "table.column" or "table.index":
// the tables they create, the columns and the indexes they add. A database that holds them all
// has the layout this release's db/upgrade.sql brings.
QStringList layoutAdditions(const std::vector<UpgradeStep>& steps);

// What this release's db/upgrade.sql adds to a layout; std::nullopt when its statements cannot be
// read.
std::optional<QStringList> releaseLayoutAdditions();

// Of `additions`, the ones the database `db` is in (database()) lacks, in their order; none when
// it holds none of the tables they alter (it is no counselling database).
QStringList lackedAdditions(Db& db, const QStringList& additions);

} // namespace counsel::office
