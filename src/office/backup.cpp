// counsel-backup: a consistent copy of the counselling database, written by the program itself
// through the database layer the terminals use.

#include "office/copyformat.h"
#include "office/officecommand.h"
#include "office/sqldump.h"
#include "office/sqlscript.h"
#include "office/upgradesteps.h"

#include "common/db.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <exception>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace counsel;
using namespace counsel::office;

namespace {

// A statement of rows is ended once it holds this much, so that a restore sends statements of
// about this size (well under the server's max_allowed_packet).
constexpr qsizetype kStatementBytes = 1 << 20;
// The level of gzip -6: close to -9's size at a fraction of its time.
constexpr int kGzipLevel = 6;

constexpr auto kHelp = R"(usage: counsel-backup [FOLDER]

Writes a consistent copy of the counselling database while the round runs, without stopping
the terminals: the rows of every table as one transaction's snapshot saw them (REPEATABLE READ,
WITH CONSISTENT SNAPSHOT, read only), compressed with gzip. The copy goes to FOLDER (default the
current folder) as <database>-<yyyy-mm-dd-hhmm>.sql.gz, and its path is printed once it is whole.

A copy holds rows and nothing else: counsel-restore makes the tables from the schema of its own
release and reads the copy's rows as values alone. Its second line names the layout the database
had (current, or older and what it lacked of db/upgrade.sql's changes). Its last line, written
once the copy is whole, proves it with the office's key: an HMAC-SHA256 of every line before it,
which counsel-restore checks with the same key before anything is restored. The proof shows that
the copy was made by a backup holding the office's key and has not been changed since; it does
not show that the rows were right when they were read, nor keep anyone who can read the copy
from reading it.

The office's key is the file COUNSEL_BACKUP_KEY names, else ~/.config/counsel/backup.key
($XDG_CONFIG_HOME/counsel/backup.key): the first backup makes it, readable by its account alone
(mode 600), and says so. Keep a copy of it apart from the copies (@GUIDE@, section 10): a copy
is restored only where its key is, and a key kept beside the copies proves nothing.

Every table is written with every row, or the backup is refused naming what it cannot write
faithfully: a table or a column this release's schema does not make, a system-versioned table
(whose history a copy of rows would lose), views, triggers, routines, events or sequences.

It holds every candidate's personal details and the users' password hashes, so it is readable
by the account that made it only (mode 600) from the moment it is created. It is written under
the name <copy>.partial and renamed only once whole: a copy cut short or refused is removed, and
the command ends non-zero saying why and "nothing was written". A copy of that name already
there is left as it is. Ended from outside (Ctrl+C, a kill, the closing of its terminal), it ends
its session on the server, removes the part written and says so the same way, ending with 128
and the signal's number. A part that a backup ended without a chance to remove it left (kill -9,
a power cut) is removed by the next backup into the same folder, which names it; a part another
backup is still writing is left to it.

@CONNECTION@

The office's owner account has the rights it needs. A server that does not answer ends the
backup within COUNSEL_DB_CONNECT_TIMEOUT (5 s), one that stops answering on the way within the statements'
time-outs, with "nothing was written".

The copy is restored into an empty database with counsel-restore:
  counsel-restore COPY
run with the COUNSEL_DB_* variables of the database to fill (in the source tree scripts/restore).
@GUIDE@ (section 10) says when to take copies, where to keep them and how one is restored.
)";

struct Column {
    QString name;
    // Written as a hexadecimal literal: bytes that are no text, a BIT's bits, a geometry.
    bool bytes = false;
};

// Removes the part of a copy unless it was taken as whole.
struct PartialFile {
    QByteArray path;
    bool kept = false;
    ~PartialFile()
    {
        if (!kept && !path.isEmpty())
            ::unlink(path.constData());
    }
};

QStringList names(Db& db, const char* sql, const QString& database)
{
    QStringList found;
    for (const DbRow& row : db.query(QLatin1String(sql), {database}))
        found.append(row.at(0));
    return found;
}

class Dump {
public:
    Dump(OfficeCommand& command, Db& db, GzipWriter& out, const ConnectionSettings& settings, QString layout,
         const OfficeKey& key)
        : m_command(command), m_db(db), m_gzip(out), m_settings(settings), m_layout(std::move(layout)), m_key(key)
    {
    }

    void write()
    {
        // Everything read from here on is one snapshot, taken at once: the rows of every table
        // as one moment saw them, whatever the terminals commit meanwhile. The session reads
        // its times in the zone the copy sets for the restore.
        m_db.exec(QStringLiteral("set session time_zone = '+00:00'"));
        m_db.exec(QStringLiteral("set session transaction isolation level repeatable read"));
        m_db.exec(QStringLiteral("start transaction with consistent snapshot, read only"));
        refuseWhatIsNotCopied();
        const QStringList tables = names(m_db,
                                         "select table_name from information_schema.tables where table_schema = ? "
                                         "order by table_name",
                                         m_settings.database);
        writeHeader();
        for (const QString& table : tables) {
            m_command.checkStopped();
            writeTable(table);
        }
        writeFooter();
        m_db.exec(QStringLiteral("commit"));
    }

private:
    // Views, triggers, routines, events and sequences are no part of the office's database; a
    // copy without them would restore as something else, so the backup says so instead. A
    // system-versioned table's history is read by no plain select, and a copy of its rows would
    // restore as a table without it: it is named too.
    void refuseWhatIsNotCopied()
    {
        struct Kind {
            const char* words;
            const char* sql;
        };
        static const Kind kinds[] = {
            {"system-versioned tables, whose history a copy of rows would lose",
             "select table_name from information_schema.tables where table_schema = ? "
             "and table_type = 'SYSTEM VERSIONED' order by table_name"},
            {"views", "select table_name from information_schema.tables where table_schema = ? "
                      "and table_type = 'VIEW' order by table_name"},
            {"sequences", "select table_name from information_schema.tables where table_schema = ? "
                          "and table_type not in ('BASE TABLE', 'SYSTEM VERSIONED', 'VIEW') order by table_name"},
            {"triggers", "select trigger_name from information_schema.triggers where trigger_schema = ? "
                         "order by trigger_name"},
            {"stored procedures and functions", "select routine_name from information_schema.routines "
                                                "where routine_schema = ? order by routine_name"},
            {"events", "select event_name from information_schema.events where event_schema = ? order by event_name"},
        };
        QStringList found;
        for (const Kind& kind : kinds) {
            const QStringList items = names(m_db, kind.sql, m_settings.database);
            if (!items.isEmpty())
                found.append(QStringLiteral("%1 (%2)").arg(QLatin1String(kind.words), items.join(QLatin1String(", "))));
        }
        if (!found.isEmpty())
            m_command.refuse(QStringLiteral("%1 holds %2, which counsel-backup does not copy: it copies tables and "
                                            "their rows only, and the office's schema (db/schema.sql) makes nothing else")
                                 .arg(m_command.databaseName(m_settings), found.join(QLatin1String(", "))));

        // A copy holds the rows of the tables and columns this release's schema makes, and the
        // restore takes nothing else: a table or a column added by hand is named here, before
        // a copy is written that could not be restored whole.
        const ProductTables& product = ProductTables::release();
        QStringList foreign;
        for (const DbRow& row : m_db.query(QStringLiteral("select c.table_name, c.column_name from information_schema.columns c "
                                                          "join information_schema.tables t on t.table_schema = c.table_schema "
                                                          "and t.table_name = c.table_name and t.table_type = 'BASE TABLE' "
                                                          "where c.table_schema = ? and c.is_generated = 'NEVER' "
                                                          "order by c.table_name, c.ordinal_position"),
                                           {m_settings.database})) {
            const QList<ProductColumn>* columns = product.columns(row.at(0));
            QString name = row.at(0);
            if (columns) {
                const bool known = std::any_of(columns->cbegin(), columns->cend(), [&](const ProductColumn& column) {
                    return !column.generated && column.name.compare(row.at(1), Qt::CaseInsensitive) == 0;
                });
                if (known)
                    continue;
                name += QLatin1Char('.') + row.at(1);
            }
            if (!foreign.contains(name))
                foreign.append(name);
        }
        if (!foreign.isEmpty())
            m_command.refuse(QStringLiteral("%1 holds tables or columns this release's schema does not make (%2): a copy "
                                            "holds the rows of the office's own tables only, and the restore makes "
                                            "those from its own schema")
                                 .arg(m_command.databaseName(m_settings), foreign.join(QLatin1String(", "))));
    }

    void writeHeader()
    {
        const QString made = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QByteArray text;
        text += "-- counsel-backup: a copy of " + m_command.databaseName(m_settings).toUtf8() + ", made " +
                made.toUtf8() + " UTC\n";
        text += kCopyLayoutLine + m_layout.toUtf8() + "\n";
        // Texts are UTF-8 and times as read in UTC; the restore makes the tables from its own
        // schema and reads nothing here but rows.
        text += "-- The rows of its tables, texts in UTF-8 and times in UTC. Restore it into an empty database with\n"
                "-- counsel-restore, which makes the tables and loads these rows.\n";
        m_out.write(text);
    }

    void writeFooter()
    {
        write("\n");
        // The proof: every byte written before this line, under the office's key.
        m_gzip.write(copyProofLine(m_key, m_mac.hexResult()));
    }

    // Everything before the last line goes through here, into the copy and its digest.
    void write(QByteArrayView bytes)
    {
        m_mac.add(bytes);
        m_gzip.write(bytes);
    }

    QList<Column> columnsOf(const QString& table)
    {
        // Generated columns are computed again by the restore (it refuses values for them);
        // invisible ones are named, or a plain select would leave them out.
        QList<Column> columns;
        const DbRows rows = m_db.query(
            QStringLiteral("select column_name, data_type from information_schema.columns where table_schema = ? "
                           "and table_name = ? and is_generated = 'NEVER' order by ordinal_position"),
            {m_settings.database, table});
        for (const DbRow& row : rows) {
            // A BIT comes as its bytes, which a quoted text would give the restore as characters;
            // a geometry as the server's own bytes, which it takes back as they are.
            static const QStringList asBytes = {
                QStringLiteral("bit"),        QStringLiteral("geometry"),        QStringLiteral("point"),
                QStringLiteral("linestring"), QStringLiteral("polygon"),         QStringLiteral("multipoint"),
                QStringLiteral("multilinestring"), QStringLiteral("multipolygon"), QStringLiteral("geometrycollection"),
            };
            const QString type = row.at(1).toLower();
            columns.append({row.at(0), type.endsWith(QLatin1String("blob")) || type.endsWith(QLatin1String("binary")) ||
                                           asBytes.contains(type)});
        }
        return columns;
    }

    void writeTable(const QString& table)
    {
        const QString name = quotedName(table);
        m_out.write("\n--\n-- " + name.toUtf8() + "\n--\n");

        const QList<Column> columns = columnsOf(table);
        if (columns.isEmpty())
            return;
        QStringList quoted;
        for (const Column& column : columns)
            quoted.append(quotedName(column.name));
        const QString list = quoted.join(QLatin1String(", "));
        const QByteArray head = "INSERT INTO " + name.toUtf8() + " (" + list.toUtf8() + ") VALUES\n";

        QByteArray statement;
        statement.reserve(kStatementBytes + (1 << 16));
        bool stopped = false;
        m_db.stream(QStringLiteral("select ") + list + QStringLiteral(" from ") + name, {}, [&](const DbRow& row) {
            if (m_command.stoppedBy() != 0) {
                stopped = true;
                return false;
            }
            statement += statement.isEmpty() ? head : QByteArray(",\n");
            statement += '(';
            for (int i = 0; i < columns.size(); ++i) {
                if (i > 0)
                    statement += ',';
                if (row.isNullAt(i))
                    statement += "NULL";
                else if (columns[i].bytes)
                    appendHexValue(statement, row.bytesAt(i));
                else
                    appendQuotedValue(statement, row.bytesAt(i));
            }
            statement += ')';
            if (statement.size() >= kStatementBytes) {
                statement += ";\n";
                m_out.write(statement);
                statement.clear();
            }
            return true;
        });
        if (stopped)
            m_command.checkStopped();
        if (!statement.isEmpty()) {
            statement += ";\n";
            m_out.write(statement);
        }
    }

    // The copy as written so far: m_out.write() hashes what it writes.
    struct Out {
        Dump& dump;
        void write(QByteArrayView bytes) { dump.write(bytes); }
    };

    OfficeCommand& m_command;
    Db& m_db;
    GzipWriter& m_gzip;
    Out m_out{*this};
    const ConnectionSettings& m_settings;
    QString m_layout;
    const OfficeKey& m_key;
    CopyMac m_mac{m_key};
};

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Removes the parts of copies in `folder` that a backup ended without a chance to remove them
// left (kill -9, a power cut), and returns their paths. A backup holds its part locked while it
// writes it, and the system lets the lock go with the process: a part no one holds is left over.
// Parts of another account's backups are not touched.
QStringList removeLeftParts(const QString& folder)
{
    static const QRegularExpression partName(QStringLiteral("^.+-\\d{4}-\\d\\d-\\d\\d-\\d{4}\\.sql\\.gz\\.partial$"));
    QStringList removed;
    const QDir dir(folder);
    for (const QString& entry : dir.entryList({QStringLiteral("*.partial")}, QDir::Files | QDir::Hidden)) {
        if (!partName.match(entry).hasMatch())
            continue;
        const QString path = dir.filePath(entry);
        const QByteArray encoded = QFile::encodeName(path);
        const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && opened.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(encoded.constData(), &named) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev && ::unlink(encoded.constData()) == 0)
            removed.append(path);
        ::close(fd);
    }
    return removed;
}

} // namespace

int main(int argc, char** argv)
{
    OfficeCommand command(QStringLiteral("backup"), QStringLiteral("not backed up"),
                          QStringLiteral("nothing was written"));
    QString written;
    return command.run(
        [&] {
            const QStringList arguments = [&] {
                QStringList list;
                for (int i = 1; i < argc; ++i)
                    list.append(QString::fromLocal8Bit(argv[i]));
                return list;
            }();
            if (!arguments.isEmpty() && (arguments.first() == QLatin1String("--help") ||
                                         arguments.first() == QLatin1String("-h"))) {
                QString help = withConnectionHelp(QString::fromUtf8(kHelp));
                help.replace(QLatin1String("@GUIDE@"), guidePath(QStringLiteral("install.md")));
                std::fputs(help.toUtf8().constData(), stdout);
                return;
            }
            if (arguments.size() > 1 || (!arguments.isEmpty() && arguments.first().startsWith(QLatin1Char('-')))) {
                OfficeCommand::sayPlain(QStringLiteral("usage: counsel-backup [FOLDER] (counsel-backup --help says more)"));
                throw CommandEnd{2};
            }
            const QString folder = arguments.isEmpty() ? QStringLiteral(".") : arguments.first();
            if (!QFileInfo(folder).isDir())
                command.refuse(QStringLiteral("%1: no such folder").arg(folder));

            for (const QString& left : removeLeftParts(folder))
                command.say(QStringLiteral("removed %1, the part of a copy that a backup ended without a chance to "
                                           "remove it left (kill -9 or a power cut)")
                                .arg(left));

            const ConnectionSettings settings = command.connection();
            const QString copy =
                QDir(folder).filePath(QStringLiteral("%1-%2.sql.gz")
                                          .arg(settings.database,
                                               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmm"))));
            if (QFileInfo::exists(copy)) {
                OfficeCommand::sayPlain(QStringLiteral("%1 exists already; %2").arg(copy, command.nothingDone()));
                throw CommandEnd{1};
            }

            // The layout the database has: current when every change of db/upgrade.sql is in place.
            const std::optional<QStringList> additions = releaseLayoutAdditions();

            Db& db = command.open(settings);
            QString layout = QStringLiteral("not known (db/upgrade.sql could not be read)");
            if (additions) {
                try {
                    const QStringList lacked = lackedAdditions(db, *additions);
                    layout = lacked.isEmpty()
                                 ? QStringLiteral("current: every change of db/upgrade.sql is in place")
                                 : QStringLiteral("older, lacking %1 of db/upgrade.sql").arg(lacked.join(QLatin1String(", ")));
                } catch (const DbError& error) {
                    command.checkStopped();
                    command.refuse(command.failureWords(error, settings, QStringLiteral("the layout was read"),
                                                    StatementLength::Ordinary));
                }
            }

            // The key that proves the copy: made by the first backup, and told then, so that the
            // office keeps a copy of it apart.
            std::optional<OfficeKey> key;
            try {
                bool made = false;
                key = OfficeKey::readOrMake(made);
                if (made)
                    command.say(QStringLiteral("made the office's key %1, which proves every copy: keep a copy of it "
                                               "apart from the copies (%2, section 10)")
                                    .arg(OfficeKey::path(), guidePath(QStringLiteral("install.md"))));
            } catch (const std::runtime_error& error) {
                command.refuse(QString::fromStdString(error.what()));
            }

            // Readable by its owner only from the moment it exists, and locked while it is
            // written; a part another backup of the same minute writes is not taken over.
            PartialFile partial;
            const QByteArray partialPath = QFile::encodeName(copy + QStringLiteral(".partial"));
            const int fd = ::open(partialPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                const int error = errno;
                if (error == EEXIST)
                    command.refuse(QStringLiteral("%1.partial exists: another backup is writing it").arg(copy));
                command.refuse(QStringLiteral("%1.partial cannot be made: %2").arg(copy, systemWords(error)));
            }
            partial.path = partialPath;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                command.refuse(QStringLiteral("%1.partial cannot be locked: %2").arg(copy, systemWords(error)));
            }
            try {
                GzipWriter out(fd, kGzipLevel);
                Dump(command, db, out, settings, layout, *key).write();
                out.finish();
            } catch (const DbError& error) {
                command.checkStopped();
                command.refuse(command.failureWords(error, settings, QStringLiteral("the dump ran"),
                                                StatementLength::Ordinary),
                               {QStringLiteral("the copy was not whole and is removed")});
            } catch (const std::runtime_error& error) {
                command.refuse(QStringLiteral("%1: %2").arg(copy, QString::fromLocal8Bit(error.what())));
            }
            command.checkStopped();
            if (::rename(partialPath.constData(), QFile::encodeName(copy).constData()) != 0)
                command.refuse(QStringLiteral("%1.partial could not be renamed: %2").arg(copy, systemWords(errno)));
            partial.kept = true;
            written = copy;
            std::fputs((copy + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
            std::fflush(stdout);
        },
        [&](const OfficeCommand::Stopped&) {
            // The copy was renamed whole just before the signal was seen.
            if (!written.isEmpty())
                return QStringList{QStringLiteral("the copy %1 was whole before it came").arg(written)};
            return QStringList{command.nothingDone()};
        });
}
