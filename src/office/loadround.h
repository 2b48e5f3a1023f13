#pragma once

#include "officecommand.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace counsel::office {

// The round's load: the CSV files a spreadsheet saves (the control row, the masters, the
// candidates and their options) checked record by record, then written into the database the
// COUNSEL_DB_* variables name in one transaction, checked there and committed: either every file
// is loaded or nothing is. The files are read as they are written, so memory holds one batch of
// rows whatever the round's size.
class RoundLoader {
public:
    // `name` is the command's name as its usage shows it.
    RoundLoader(OfficeCommand& command, QString name);

    // Runs the load on the command's arguments; ends through CommandEnd (or Stopped).
    void run(const QStringList& arguments);
    // What the database holds once a signal ended the load.
    QStringList stoppedWords(const OfficeCommand::Stopped& stopped) const;
    // The rows `table` holds.
    static qint64 rowsOf(Db& db, const QString& table);

    struct Column {
        QString name;
        bool generated = false;
        bool invisible = false;
        QString type;
    };
    // One fault as a refusal tells it: the file (or folder), the line ("5", "5 and 22", empty
    // for none), the column (none when unset) and the reason.
    struct Fault {
        QString where;
        QString line;
        std::optional<QString> column;
        QString reason;
    };
    struct FixedWidth {
        int width;
        QString what;
    };
    // The widths of the codes of digits only of one code column, seen so far.
    struct WidthSeen {
        QString value;
        int line = 0;
        int count = 0;
        std::vector<std::pair<int, QString>> seen;
    };
    struct CodeColumn {
        int at = 0;
        QString name;
        QString key;
        enum class Check { Named, Fixed, Differ } check = Check::Differ;
        std::optional<FixedWidth> fixed;
        std::map<int, WidthSeen> widths;
    };
    // A file that passed its checks and is loaded.
    struct Loaded {
        QString table;
        QString path;
        QStringList columns;
        int spare = 0;
        int rows = 0;
        int firstLine = 0;
        int secondLine = 0;
    };

private:
    void readArguments(const QStringList& arguments);
    void readSchema();
    void checkFiles();
    void checkFile(const QString& table, const QString& path);
    void load();
    void insertFile(const Loaded& file);
    void insertBatch(const Loaded& file, const QString& sql, const QVariantList& values, const std::vector<int>& lines);
    void runChecks();
    void markOptions();
    void commit();

    [[noreturn]] void refuseFaults(const std::vector<Fault>& faults) const;
    [[noreturn]] void silentEnd(const DbError& error, const QString& during,
                                StatementLength length = StatementLength::Ordinary) const;
    // A statement the server refused: told as the round refused, or, ended by the statement's
    // bound on the server (max_statement_time), by that bound and its variable.
    [[noreturn]] void refusedRound(const DbError& error, const QString& during,
                                   StatementLength length = StatementLength::Ordinary) const;
    Fault insertFault(const Loaded& file, const DbError& error, const QVariantList& values,
                      const std::vector<int>& lines) const;

    void checkRecord(int line, QList<QByteArray>& fields, const QStringList& columns, int spare, const QString& table,
                     std::vector<Fault>& faults, const QString& path) const;
    std::vector<CodeColumn> codeWidths(const QString& table, const QStringList& names) const;
    void noteCodes(std::vector<CodeColumn>& codes, int columnCount, int line, const QList<QByteArray>& fields,
                   std::vector<Fault>& faults, const QString& path);
    std::vector<Fault> codeWidthFaults(std::vector<CodeColumn>& codes, const QString& path);
    void letThrough(const QString& path, const std::vector<CodeColumn>& codes);
    QString codesAdvice() const;
    QString numberForm(const QString& table, const QString& name) const;
    QString formOf(const QString& table, const QString& name, int number) const;
    QString loadedLine() const;

    OfficeCommand& m_command;
    QString m_name;
    QString m_folder;
    ConnectionSettings m_settings;
    // The command's working link.
    Db& m_db;
    QHash<QString, std::vector<Column>> m_columns;
    QHash<QString, QHash<QString, QStringList>> m_keys;
    QSet<QString> m_anyWidth;
    QSet<QString> m_namedWidth;
    QSet<QString> m_codesRefused;
    QSet<QString> m_toldNamed;
    QStringList m_letThrough;
    std::vector<Fault> m_faults;
    std::vector<Loaded> m_loaded;
    bool m_committing = false;
    bool m_committed = false;
    // The rows the first file's table held before the load: once a stopped load's session has
    // gone, they tell whether its COMMIT had kept the round.
    std::optional<qint64> m_rowsBefore;
};

} // namespace counsel::office
