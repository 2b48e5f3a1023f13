#pragma once

#include "officecommand.h"
#include "upgradesteps.h"

#include "common/db.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace counsel::office {

// Brings a counselling database up to db/schema.sql by running db/upgrade.sql, as built into the
// program, statement by statement on the database layer the terminals use. Everything the
// statements work on is checked before the first change; a fault found only on the way, a signal
// or a server that stops answering is told with what the database holds then: the tables already
// brought up, read by comparing every table's layout with the one before the run.
class DatabaseUpgrade {
public:
    explicit DatabaseUpgrade(OfficeCommand& command);

    // The whole upgrade, told on standard error (and the outcome on standard output); the exit code.
    int run();

private:
    // Every table's name with a digest of its columns and indexes.
    using Layout = std::map<QString, QString>;

    void upgrade();
    void checkDatabase();
    void runSteps();
    void tellUnknownCentres();
    DbRows checkRead(const QString& sql, const QString& reason);
    QStringList stoppedWords(const OfficeCommand::Stopped& stopped);
    // The table the step `index` works on, or the last one before it ("-" when none).
    QString tableAt(int index) const;
    // "changed already: ..." and "not changed: ...", or "nothing was changed"; `stop` is the
    // step it stopped at. Empty when nothing was changed.
    QStringList changedWords(const Layout& after, int stop, bool& anyChanged) const;
    // The layout now, read on the command's control link (the working one may be gone, and a
    // busy server may take no new connection).
    Layout layoutNow();
    // What the database holds once the upgrade stopped at the step `stop`: changedWords, or that
    // it could not be read and to run the upgrade again once the database answers. With
    // `runAgainWhenChanged`, that line and kRunAgain follow when a table was changed.
    QStringList layoutWords(int stop, const QString& runAgainWhenChanged = {});
    static Layout readLayout(Db& db);

    OfficeCommand& m_command;
    ConnectionSettings m_settings;
    // The command's working link.
    Db& m_db;
    std::vector<UpgradeStep> m_steps;
    std::optional<Layout> m_before;
    // Tables an INSERT or an UPDATE changed rows of.
    QSet<QString> m_rowsChanged;
    // The step under way (-1 while the checks run); every step has run once m_finished is set.
    int m_current = -1;
    bool m_finished = false;
};

} // namespace counsel::office
