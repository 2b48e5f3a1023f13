// counsel-restore: a copy of the counselling database loaded into an empty database. The tables
// are made from this release's own schema; the copy gives rows alone, read as values and sent in
// the restore's own statements with every value bound. Nothing of the file is ever run.

#include "office/copyformat.h"
#include "office/officecommand.h"
#include "office/productsql.h"
#include "office/sqldump.h"
#include "office/sqlscript.h"

#include "common/db.h"

#include <QHash>
#include <QHashSeed>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <vector>

#include <malloc.h>

using namespace counsel;
using namespace counsel::office;

namespace {

// How many refusals, or tables, the words name at most.
constexpr int kNamed = 10;
// A statement of rows holds at most this many bytes of values (less where the server's
// max_allowed_packet is small) and this many values.
constexpr qsizetype kStatementBytes = 1 << 20;
constexpr qsizetype kStatementValues = 60000;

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

// The rows of one statement of a copy, sent in statements of the restore's own, each holding as
// many rows as fit its bounds, every value bound.
class RowsOut {
public:
    RowsOut(Db& db, qsizetype bytesBound) : m_db(db), m_bytesBound(bytesBound) {}

    void start(const QString& table, const QStringList& columns)
    {
        m_table = table;
        QStringList quoted;
        for (const QString& column : columns)
            quoted.append(quotedName(column));
        m_head = QStringLiteral("insert into %1 (%2) values ").arg(quotedName(table), quoted.join(QLatin1String(", ")));
        m_group = QLatin1Char('(') + QStringList(columns.size(), QStringLiteral("?")).join(QLatin1String(", ")) +
                  QLatin1Char(')');
        m_rowsBound = std::max<qsizetype>(1, kStatementValues / std::max<qsizetype>(1, columns.size()));
        m_params.clear();
        m_rows = 0;
        m_bytes = 0;
    }

    void add(const std::vector<CopyValue>& values)
    {
        for (const CopyValue& value : values) {
            m_params.append(value.null ? QVariant() : QVariant(value.bytes));
            m_bytes += value.bytes.size() + 8;
        }
        ++m_rows;
        if (m_rows >= m_rowsBound || m_bytes >= m_bytesBound)
            flush();
    }

    void flush()
    {
        if (m_rows == 0)
            return;
        QString sql = m_head;
        sql.reserve(m_head.size() + m_rows * (m_group.size() + 2));
        for (qsizetype i = 0; i < m_rows; ++i) {
            if (i > 0)
                sql += QLatin1String(", ");
            sql += m_group;
        }
        m_db.exec(sql, m_params, StatementLength::Long);
        m_params.clear();
        m_rows = 0;
        m_bytes = 0;
    }

private:
    Db& m_db;
    qsizetype m_bytesBound;
    QString m_table;
    QString m_head;
    QString m_group;
    qsizetype m_rowsBound = 1;
    QVariantList m_params;
    qsizetype m_rows = 0;
    qsizetype m_bytes = 0;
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
            std::vector<size_t> checked;
            const size_t seed = QHashSeed::globalSeed();
            const auto hashOf = [seed](const SqlStatement& statement) {
                const size_t hash = qHash(QStringView(statement.text), seed);
                return QByteArray(reinterpret_cast<const char*>(&hash), sizeof hash);
            };
            const auto hashIn = [](const QByteArray& prepared) {
                size_t hash = 0;
                std::memcpy(&hash, prepared.constData(), sizeof hash);
                return hash;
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
                        checked.push_back(hashIn(item->prepared));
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
            // The statements of rows are the same text batch after batch: a few stay prepared.
            settings.statementCacheSize = 4;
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
            RowsOut out(db, std::clamp<qsizetype>(packet / 4, 4096, kStatementBytes));
            CopyReader reader(product);
            StatementFeed feed(file, hashOf);
            size_t index = 0;
            const auto stopHere = [&](const QString& words, bool doubt) {
                OfficeCommand::sayPlain(QStringLiteral("not restored: ") + words);
                OfficeCommand::sayPlain(holdsWords(file, runningLine, underWay, doubt));
                throw CommandEnd{1};
            };
            for (;;) {
                command.checkStopped();
                std::optional<StatementFeed::Item> item;
                try {
                    item = feed.next();
                } catch (const SqlScriptError& error) {
                    stopHere(error.message(), false);
                }
                if (!item) {
                    if (index == checked.size())
                        break;
                    stopHere(QStringLiteral("%1 changed since it was read: it ends after line %2").arg(file).arg(runningLine),
                             false);
                }
                if (index >= checked.size() || checked[index] != hashIn(item->prepared))
                    stopHere(QStringLiteral("%1, line %2 changed since the file was read").arg(file).arg(item->statement.line),
                             false);
                ++index;
                runningLine = item->statement.line;
                underWay = true;
                try {
                    const CopyReader::Result* started = nullptr;
                    reader.read(item->statement, [&](const CopyReader::Result& head, const std::vector<CopyValue>& values) {
                        if (started != &head) {
                            started = &head;
                            out.start(head.table, head.columns);
                        }
                        out.add(values);
                    });
                    out.flush();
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
                underWay = false;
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
