// counsel-restore: a copy of the counselling database loaded into an empty database. The tables
// are made from this release's own schema; the copy gives rows alone, read as values and sent in
// the restore's own statements with every value bound. Nothing of the file is ever run.

#include "office/copyformat.h"
#include "office/officecommand.h"
#include "office/productsql.h"
#include "office/sqldump.h"
#include "office/boundedqueue.h"
#include "office/sqlscript.h"

#include "common/db.h"

#include <QHash>
#include <QHashSeed>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <malloc.h>

using namespace counsel;
using namespace counsel::office;

namespace {

// How many refusals, or tables, the words name at most.
constexpr int kNamed = 10;
// A statement of rows holds at most about this many bytes (less where the server's
// max_allowed_packet is small).
constexpr qsizetype kStatementBytes = 1 << 20;

constexpr auto kWithoutProof = "--without-proof";
constexpr auto kEmpty = "--empty";

constexpr auto kHelp = R"(usage: counsel-restore [--without-proof] COPY
       counsel-restore --empty

Loads a copy made by counsel-backup into an empty counselling database. The tables are made from
the schema of this release, never from a definition in the file; the copy gives rows alone,
read as values (numbers, quoted texts, hexadecimal, NULL) for the tables and columns that schema
defines, and sent in the restore's own statements with every value bound. The file may be plain
or compressed with gzip (a copy is). It reads the whole copy before it changes anything: a
statement of any other kind, a comment the server would run, a table or a column the schema does
not define, or a value that is not a value refuses the whole copy, naming its lines, and nothing
is changed.

A copy must carry the proof of the office's key: its last line holds an HMAC-SHA256, by that key,
of every line before it. The key is the file COUNSEL_BACKUP_KEY names, else
~/.config/counsel/backup.key; the first backup made it, and @GUIDE@ (section 10) says to keep a
copy of it apart from the copies. A copy whose proof fails (a line removed, added or changed, the
file damaged, or made with another key) is refused, whatever its first line says. The proof shows
that the copy was made by a backup holding the office's key and not changed since; it does not
show that its rows were right, and anyone who holds the key can make a copy that passes.

--without-proof restores a copy that carries no proof at all: a copy of the previous release of
counsel-backup, or a mariadb-dump of the database. Give it only for a file whose origin you know:
its rows go into the database as they are (an account in masuser, a fee, an allotment), read as
above and nothing else. A copy with a proof that fails is refused with it too.

--empty makes this release's tables in an empty database, with no rows: the start of a new
database (then counsel-create-admin and counsel-load-round).

It loads into an empty database only: one that already holds tables is refused, naming them. A
statement the server refuses ends the restore, naming the copy's line and the server's words; the
rows before it are in, so drop the database's tables and restore again once the cause is mended.
A server that stops answering, or a link that is lost, leaves the rows under way not known: the
server may still commit them, and the words say so. Ended from outside (Ctrl+C, a kill, the
closing of its terminal), it ends its session on the server and says what the database holds. A
copy of an older layout is loaded into this release's tables: the words then say to run
counsel-upgrade.

@CONNECTION@

The database must exist (CREATE DATABASE, as @GUIDE@ makes it in its step 4; its section 10
says how a copy is restored and what it does not hold).
)";

// The words of a restore that stopped at the statement of `line`, once the tables were made;
// `underWay`: its rows were being sent; `doubt`: the server may still commit them.
QString holdsWords(const QString& file, int line, bool underWay, bool doubt)
{
    if (line == 0)
        return QStringLiteral("the database holds this release's tables and no rows: drop its tables and restore again");
    if (!underWay)
        return QStringLiteral("the database holds this release's tables and the rows up to line %1 of %2: drop its "
                              "tables and restore again")
            .arg(line)
            .arg(file);
    if (!doubt)
        return QStringLiteral("the database holds this release's tables and the rows before line %1 of %2, and may "
                              "hold some of the rows of the statement at that line: drop its tables and restore again")
            .arg(line)
            .arg(file);
    return QStringLiteral("the database holds this release's tables and the rows before line %1 of %2, and the rows "
                          "of the statement at that line may still be committed: the server did not say that it "
                          "ended; once the server answers again, drop the database's tables and restore again")
        .arg(line)
        .arg(file);
}

// A statement of rows of the restore's own, made from the values of a copy's statement: the
// table and columns as the schema names them, each value quoted by the restore as the copy wrote
// it (a number, a text, bytes, NULL). `line`: the copy's statement it holds rows of; `last`: the
// last such statement made of it. A fault of the file ends the statements with its words.
struct RowsStatement {
    QString sql;
    int line = 0;
    bool last = false;
};

// Makes the restore's statements of rows from a copy, on a thread of its own, a few ahead of the
// server running them: the copy is read again, each of its statements compared with the one read
// before, and its rows cut into statements of at most `bytesBound` bytes.
class RowsStatements {
public:
    using Prepare = std::function<QByteArray(const SqlStatement&)>;
    RowsStatements(const QString& file, Prepare prepare, const std::vector<QByteArray>& checked,
                   const ProductTables& product, qsizetype bytesBound)
        : m_file(file), m_checked(checked), m_reader(product), m_bytesBound(bytesBound),
          m_feed(file, std::move(prepare)), m_thread([this] { make(); })
    {
    }
    ~RowsStatements()
    {
        m_statements.cancel();
        m_thread.join();
    }
    RowsStatements(const RowsStatements&) = delete;
    RowsStatements& operator=(const RowsStatements&) = delete;

    // The next statement; std::nullopt at the end, and then fault() says whether the file was
    // read whole and unchanged.
    std::optional<RowsStatement> next() { return m_statements.pop(); }
    std::optional<QString> fault() const { return m_statements.fault(); }

private:
    void make()
    {
        size_t index = 0;
        int lastLine = 0;
        try {
            while (const std::optional<StatementFeed::Item> item = m_feed.next()) {
                if (index >= m_checked.size() || m_checked[index] != item->prepared) {
                    m_statements.close(QStringLiteral("%1, line %2 changed since the file was read")
                                           .arg(m_file)
                                           .arg(item->statement.line));
                    return;
                }
                ++index;
                lastLine = item->statement.line;
                if (!statementsOf(item->statement))
                    return;
            }
        } catch (const SqlScriptError& error) {
            m_statements.close(error.message());
            return;
        }
        if (index != m_checked.size()) {
            m_statements.close(QStringLiteral("%1 changed since it was read: it ends after line %2").arg(m_file).arg(lastLine));
            return;
        }
        m_statements.close();
    }

    // False once the queue was cancelled.
    bool statementsOf(const SqlStatement& statement)
    {
        QByteArray sql;
        QByteArray head;
        bool open = true;
        const auto hand = [&](bool last) {
            if (sql.isEmpty())
                return true;
            RowsStatement made{QString::fromUtf8(sql), statement.line, last};
            sql.clear();
            return m_statements.push(std::move(made));
        };
        const CopyReader::Result result = m_reader.read(statement, [&](const CopyReader::Result& rows,
                                                                       const std::vector<CopyValue>& values) {
            if (!open)
                return;
            if (head.isEmpty()) {
                QStringList quoted;
                for (const QString& column : rows.columns)
                    quoted.append(quotedName(column));
                head = ("insert into " + quotedName(rows.table) + " (" + quoted.join(QLatin1String(", ")) + ") values ")
                           .toUtf8();
            }
            sql += sql.isEmpty() ? head : QByteArray(", ");
            sql += '(';
            for (size_t i = 0; i < values.size(); ++i) {
                if (i > 0)
                    sql += ',';
                const CopyValue& value = values[i];
                switch (value.kind) {
                case CopyValue::Kind::Null: sql += "NULL"; break;
                case CopyValue::Kind::Number: sql += value.bytes; break;
                case CopyValue::Kind::Text: appendQuotedValue(sql, value.bytes); break;
                case CopyValue::Kind::Bytes: appendHexValue(sql, value.bytes); break;
                }
            }
            sql += ')';
            if (sql.size() >= m_bytesBound)
                open = hand(false);
        });
        // Read as it was before: a refusal now is a file changed since (the hash said otherwise).
        if (result.kind == CopyReader::Kind::Refused) {
            m_statements.close(QStringLiteral("%1, line %2 changed since the file was read").arg(m_file).arg(result.line));
            return false;
        }
        return open && hand(true);
    }

    QString m_file;
    const std::vector<QByteArray>& m_checked;
    CopyReader m_reader;
    qsizetype m_bytesBound;
    StatementFeed m_feed;
    BoundedQueue<RowsStatement, QString> m_statements{4};
    std::thread m_thread;
};

// The tables the database holds, as the control link reads them; std::nullopt when it cannot.
std::optional<QStringList> tablesOf(Db* db, const QString& database)
{
    if (!db)
        return std::nullopt;
    try {
        QStringList tables;
        for (const DbRow& row : db->query(QStringLiteral("select table_name from information_schema.tables where "
                                                         "table_schema = ? order by table_name"),
                                          {database}))
            tables.append(row.at(0));
        return tables;
    } catch (const DbError&) {
        return std::nullopt;
    }
}

QString namedList(const QStringList& names)
{
    QStringList named = names.mid(0, kNamed);
    if (names.size() > kNamed)
        named.append(QStringLiteral("and %1 more").arg(names.size() - kNamed));
    return named.join(QLatin1String(", "));
}

} // namespace

int main(int argc, char** argv)
{
    // The values of a copy's statements come and go one statement after the other: their room is
    // kept for the next one rather than handed back to the system and faulted in again each time.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    OfficeCommand command(QStringLiteral("restore"), QStringLiteral("not restored"),
                          QStringLiteral("nothing was restored: the database is as it was"));
    // The statement of rows under way (its line, 0 before the first) or, once it ran, the last.
    int runningLine = 0;
    bool underWay = false;
    // The first of the schema's statements was sent: from then on the database may hold tables.
    bool makingTables = false;
    QString file;
    ConnectionSettings settings;
    return command.run(
        [&] {
            QStringList arguments;
            for (int i = 1; i < argc; ++i)
                arguments.append(QString::fromLocal8Bit(argv[i]));
            if (!arguments.isEmpty() && (arguments.first() == QLatin1String("--help") ||
                                         arguments.first() == QLatin1String("-h"))) {
                QString help = withConnectionHelp(QString::fromUtf8(kHelp));
                help.replace(QLatin1String("@GUIDE@"), guidePath(QStringLiteral("install.md")));
                std::fputs(help.toUtf8().constData(), stdout);
                return;
            }
            const bool empty = arguments == QStringList{QLatin1String(kEmpty)};
            const bool withoutProof = !arguments.isEmpty() && arguments.first() == QLatin1String(kWithoutProof);
            if (withoutProof)
                arguments.removeFirst();
            if (!empty && (arguments.size() != 1 || arguments.first().startsWith(QLatin1Char('-')))) {
                OfficeCommand::sayPlain(QStringLiteral("usage: counsel-restore [--without-proof] COPY, or "
                                                       "counsel-restore --empty (counsel-restore --help says more)"));
                throw CommandEnd{2};
            }
            const ProductTables& product = ProductTables::release();
            if (!empty)
                file = arguments.first();

            // The whole copy is read once before the database is touched: every statement is read
            // as data, and the copy proved by its last line, before anything is sent.
            QString keyWords;
            const std::optional<OfficeKey> key = empty ? std::nullopt : OfficeKey::read(keyWords);
            FileEnds ends(key ? &*key : nullptr);
            // Each statement's own hash, as it was read: the load compares each statement it reads
            // again with it. The hash is seeded anew by every run of the program, so no file can be
            // made to match one statement with another.
            std::vector<QByteArray> checked;
            const size_t seed = QHashSeed::globalSeed();
            const auto hashOf = [seed](const SqlStatement& statement) {
                const size_t hash = qHash(QStringView(statement.text), seed);
                return QByteArray(reinterpret_cast<const char*>(&hash), sizeof hash);
            };
            QStringList refused;
            int refusedCount = 0;
            qint64 rows = 0;
            // The columns the copy gives values for, by table.
            QHash<QString, QSet<QString>> given;
            std::optional<QString> unreadable;
            if (!empty) {
                CopyReader reader(product);
                try {
                    StatementFeed feed(file, hashOf, [&](QByteArrayView bytes) { ends.add(bytes); });
                    while (const std::optional<StatementFeed::Item> item = feed.next()) {
                        checked.push_back(item->prepared);
                        const CopyReader::Result result = reader.read(item->statement);
                        if (result.kind == CopyReader::Kind::Rows) {
                            rows += result.rows;
                            QSet<QString>& columns = given[result.table];
                            for (const QString& column : result.columns)
                                columns.insert(column);
                        } else if (result.kind == CopyReader::Kind::Refused && ++refusedCount <= kNamed) {
                            refused.append(QStringLiteral("  line %1: %2").arg(result.line).arg(result.why));
                        }
                    }
                    ends.finish();
                } catch (const SqlScriptError& error) {
                    unreadable = error.message();
                }
                command.checkStopped();
            }

            QStringList faults;
            if (!empty) {
                const QByteArray& first = ends.firstLine();
                const QByteArray& last = ends.lastLine();
                const bool ownCopy = first.startsWith(kCopyFirstLine);
                const bool dump = isMariadbDumpLine(first);
                if (last.startsWith(kCopyProofLine)) {
                    // This release's proof: it holds, or nothing is restored, whatever else the
                    // file says of itself.
                    const QByteArray rest = last.mid(qsizetype(std::strlen(kCopyProofLine)));
                    const qsizetype mac = rest.indexOf(kCopyProofMac);
                    const QByteArray keyId = mac < 0 ? QByteArray() : rest.left(mac);
                    const QByteArray proof = mac < 0 ? QByteArray() : rest.mid(mac + qsizetype(std::strlen(kCopyProofMac)));
                    if (!key)
                        command.refuse(QStringLiteral("%1 is proved by the office's key %2, and %3: put the office's "
                                                      "key there (%4, section 10, says where its copy is kept), or "
                                                      "name it with COUNSEL_BACKUP_KEY")
                                           .arg(file, QString::fromLatin1(keyId), keyWords,
                                                guidePath(QStringLiteral("install.md"))));
                    if (unreadable)
                        command.refuse(*unreadable);
                    if (keyId != key->id())
                        command.refuse(QStringLiteral("%1 was not made with the office's key %2 (%3): its last line "
                                                      "names the key %4; restore a copy the office's backup made, or "
                                                      "name that copy's key with COUNSEL_BACKUP_KEY")
                                           .arg(file, QString::fromLatin1(key->id()), OfficeKey::path(),
                                                QString::fromLatin1(keyId)));
                    if (!sameProof(proof, ends.proof()))
                        command.refuse(QStringLiteral("%1 is not the copy counsel-backup wrote: its content does not "
                                                      "match the proof its last line holds (a line removed, added or "
                                                      "changed, or the file damaged); restore a whole copy")
                                           .arg(file));
                } else if (last.startsWith(kCopyWholeLine) && !last.startsWith(kCopyUnkeyedLine)) {
                    command.refuse(QStringLiteral("%1 is not the copy counsel-backup wrote: its last line, \"%2\", "
                                                  "holds no proof it can check")
                                       .arg(file, QString::fromUtf8(CopyReader::shown(QString::fromUtf8(last)).toUtf8())));
                } else {
                    // No proof at all: a cut copy is told as cut, anything else only restored
                    // when the officer says so.
                    if (unreadable)
                        command.refuse(*unreadable);
                    if (ownCopy && !last.startsWith(kCopyWholeLine))
                        command.refuse(QStringLiteral("%1 is a copy of counsel-backup cut short: its last line, "
                                                      "\"%2 ...\", is missing; restore a whole copy")
                                           .arg(file, QLatin1String(kCopyWholeLine)));
                    if (dump && !last.startsWith(kDumpLastLine))
                        command.refuse(QStringLiteral("%1 is a copy of mariadb-dump cut short: its last line, \"%2 "
                                                      "...\", is missing; restore a whole copy")
                                           .arg(file, QLatin1String(kDumpLastLine)));
                    if (!withoutProof) {
                        const QString what =
                            ownCopy ? QStringLiteral("a copy of an earlier release of counsel-backup, whose digest "
                                                     "anyone could compute again")
                                    : dump ? QStringLiteral("a copy of mariadb-dump")
                                           : QStringLiteral("no copy counsel-backup wrote");
                        command.refuse(QStringLiteral("%1 carries no proof of the office's key (it is %2): nothing "
                                                      "shows who made it or what was changed in it")
                                           .arg(file, what),
                                       {QStringLiteral("if you know where it came from, restore it with "
                                                       "counsel-restore --without-proof %1: only its rows are read, "
                                                       "as values")
                                            .arg(file)});
                    }
                }
                if (checked.empty())
                    faults.append(QStringLiteral("%1 holds no statement (an empty file, or comments only)").arg(file));
                if (refusedCount > 0) {
                    faults.append(QStringLiteral("%1 holds %2 statement(s) or value(s) that no copy of the database "
                                                 "holds; nothing was sent to the server:")
                                      .arg(file)
                                      .arg(refusedCount));
                    faults += refused;
                    if (refusedCount > kNamed)
                        faults.append(QStringLiteral("  and %1 more").arg(refusedCount - kNamed));
                }
                if (!faults.isEmpty())
                    command.refuse(faults.first(), faults.mid(1));
            }

            settings = command.connection();
            // Each statement of rows is sent once: none is kept prepared.
            settings.statementCacheSize = 0;
            Db& db = command.open(settings);

            const QString during = QStringLiteral("the restore ran");
            qsizetype packet = 0;
            try {
                const std::optional<QStringList> tables = tablesOf(&db, settings.database);
                if (!tables)
                    db.query(QStringLiteral("select 1"));
                if (tables && !tables->isEmpty())
                    command.refuse(QStringLiteral("%1 holds tables already (%2); counsel-restore loads into an empty "
                                                  "database only")
                                       .arg(command.databaseName(settings), namedList(*tables)),
                                   {QStringLiteral("restore into a new database, or drop its tables first")});
                packet = qsizetype(db.queryOne(QStringLiteral("select @@max_allowed_packet")).at(0).toLongLong());
                // The session the rows go in with: times as the copy holds them (UTC), the keys of
                // 0 kept, and the checks between tables off while their rows come in table by table.
                db.exec(QStringLiteral("set session time_zone = '+00:00', foreign_key_checks = 0, unique_checks = 0, "
                                       "sql_mode = concat_ws(',', nullif(@@session.sql_mode, ''), 'NO_AUTO_VALUE_ON_ZERO')"));
            } catch (const DbError& error) {
                command.checkStopped();
                command.refuse(command.failureWords(error, settings, during, StatementLength::Ordinary));
            }

            // This release's tables, from its own schema.
            try {
                for (const SqlStatement& statement : releaseSchemaStatements()) {
                    command.checkStopped();
                    // The rows a new database starts with (the default centres) are a copy's own.
                    if (!empty && statement.text.trimmed().startsWith(QLatin1String("INSERT"), Qt::CaseInsensitive))
                        continue;
                    makingTables = true;
                    db.exec(statement.text, {}, StatementLength::Long);
                }
            } catch (const DbError& error) {
                command.checkStopped();
                OfficeCommand::sayPlain(QStringLiteral("not restored: this release's tables could not be made: ") +
                                        command.failureWords(error, settings, during, StatementLength::Long));
                // A server that said nothing may still make the table under way: it is not asked
                // again, which would wait as long once more.
                if (command.isSilence(error) || error.isConnectionLost()) {
                    OfficeCommand::sayPlain(QStringLiteral("the database may hold some of this release's tables, and "
                                                           "the statement under way may still run: the server did not "
                                                           "say that it ended; once the server answers again, drop the "
                                                           "database's tables and restore again"));
                    throw CommandEnd{1};
                }
                const std::optional<QStringList> held = tablesOf(command.controlLink(), settings.database);
                OfficeCommand::sayPlain(held && held->isEmpty()
                                            ? command.nothingDone()
                                            : QStringLiteral("the database holds some of this release's tables: drop "
                                                             "them and restore again once the cause is mended"));
                throw CommandEnd{1};
            }
            if (empty) {
                OfficeCommand::sayPlain(QStringLiteral("made this release's tables in %1; it holds no rows yet")
                                            .arg(command.databaseName(settings)));
                return;
            }

            // The rows, read again as they were read before; each statement is compared with the
            // one read then, so that a file changed since runs nothing it did not hold then.
            const auto stopHere = [&](const QString& words, bool doubt) {
                OfficeCommand::sayPlain(QStringLiteral("not restored: ") + words);
                OfficeCommand::sayPlain(holdsWords(file, runningLine, underWay, doubt));
                throw CommandEnd{1};
            };
            RowsStatements statements(file, hashOf, checked, product,
                                      std::clamp<qsizetype>(packet / 4, 4096, kStatementBytes));
            for (;;) {
                command.checkStopped();
                const std::optional<RowsStatement> statement = statements.next();
                if (!statement) {
                    if (const std::optional<QString> fault = statements.fault())
                        stopHere(*fault, false);
                    break;
                }
                runningLine = statement->line;
                underWay = true;
                try {
                    db.exec(statement->sql, {}, StatementLength::Long);
                } catch (const DbError& error) {
                    command.checkStopped();
                    // A server that said nothing, or a link lost, leaves the rows under way not known.
                    const bool doubt = command.isSilence(error) || error.isConnectionLost();
                    stopHere(QStringLiteral("%1, line %2: %3")
                                 .arg(file)
                                 .arg(runningLine)
                                 .arg(command.failureWords(error, settings, during, StatementLength::Long)),
                             doubt);
                }
                underWay = !statement->last;
            }
            OfficeCommand::sayPlain(QStringLiteral("restored %1 into %2: %3 rows")
                                        .arg(file, command.databaseName(settings))
                                        .arg(rows));

            // A copy of an older layout gave no values for the columns its layout lacked.
            QStringList lacked;
            for (auto it = given.cbegin(); it != given.cend(); ++it) {
                for (const ProductColumn& column : *product.columns(it.key())) {
                    if (!column.generated && !it.value().contains(column.name))
                        lacked.append(it.key() + QLatin1Char('.') + column.name);
                }
            }
            lacked.sort();
            const bool saysOlder = ends.secondLine().startsWith(QByteArray(kCopyLayoutLine) + "older");
            if (!lacked.isEmpty() || saysOlder)
                OfficeCommand::sayPlain(
                    QStringLiteral("the copy is of an older layout (%1): its rows are in this release's tables; run "
                                   "counsel-upgrade on the database before the terminals start, which fills in what "
                                   "the newer layout keeps")
                        .arg(lacked.isEmpty() ? QString::fromUtf8(ends.secondLine().mid(qsizetype(std::strlen(kCopyLayoutLine))))
                                              : QStringLiteral("it gives no values for %1").arg(namedList(lacked))));
        },
        [&](const OfficeCommand::Stopped& stopped) {
            // What the database holds, read on the control link once the session has gone.
            const std::optional<QStringList> held = tablesOf(command.controlLink(), settings.database);
            if (held ? held->isEmpty() : !makingTables)
                return QStringList{command.nothingDone()};
            return QStringList{holdsWords(file, runningLine, underWay, !stopped.sessionEnded)};
        });
}
