/*
 * Loads one counselling round from a folder of CSV files, one per table, into the database inside
 * a single transaction. RoundLoader::run reads the command line first, then opens the connection
 * and reads the schema's columns and unique keys. It then checks every file completely before a
 * single row is sent, and only then inserts the files in batches, runs the round's SQL checks,
 * marks the candidates with options and commits. Each refusal goes through refuseFaults, which
 * prints at most ten faults and throws CommandEnd, so no later step runs and the transaction is
 * never committed. Code columns are held against shortened codes unless named with --any-width;
 * stoppedWords tells what a signal left behind.
 */
#include "loadround.h"

#include "roundcsv.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace counsel::office {

namespace {

// The table names in load order: checkFiles walks this list, so m_loaded, the inserts and
// loadedLine all follow it, and control is m_loaded.front() whenever control.csv is present. Any
// .csv file whose name is not exactly one of these entries stops the load.
const QStringList kTables = {"control",   "mascategory", "college", "subject",  "seatmatrix", "coursefee", "coursefee_gen",
                             "masbank",   "masdoc",      "masstate", "masprevsub", "student",  "entoptions"};
// Caps four things: the faults printed, the faults gathered from one file before its reading
// stops, the rows each check query returns, and the codes of each width remembered for width
// faults.
constexpr int kMostFaults = 10;
// The column of student that marks a candidate with options entries: the casual round's
// registration list reads its candidates through it. The loader keeps it, from entoptions, for
// the whole round whenever it loads the candidates or their options.
const QString kOptionsMark = QStringLiteral("foptions");
const QString kAnyWidthOption = QStringLiteral("--any-width");
// Still recognised, only so that readArguments can refuse it with words that point to --any-width.
const QString kKeepCodesOption = QStringLiteral("--keep-codes");
// How often the reading of a file stops to see whether a signal came.
constexpr int kRecordsBetweenStops = 4096;
// The rows of one insert, and the values it binds at most: well under the 65,535 placeholders
// a prepared statement takes.
constexpr int kBatchRows = 1000;
// insertFile takes the smaller of the two bounds. For example, a file of 45 columns gets min(1000,
// 30000 / 45) = 666 rows, which binds 29,970 values.
constexpr int kBatchValues = 30000;

// The code columns of each file: identifiers the client and the other files match as texts, never
// quantities. A spreadsheet that takes a code of digits for a number saves it without its leading
// zeros (the university code 049 as 49, the document codes 01 to 08 as 1 to 8 beside 20 and 21),
// and the round then runs on other codes without a word. A code column of a fixed width refuses a
// code of digits only shorter than that width, which also finds a column whose codes were all cut
// alike; a column of no fixed width refuses a code of digits only shorter than another of the
// same column. The office lets a column through by naming it (--any-width TABLE.COLUMN): that
// column alone is then taken as written, and its widths are told. The candidates' own numbers
// (app_no, fexamregno, fappno) are no such codes: their widths differ in many a round.
const QHash<QString, QStringList>& codeColumns()
{
    // Keys are lowercase table names and values are lowercase column names. readArguments and
    // codeWidths lowercase a name before they look it up here, so the header's own case does not
    // matter.
    static const QHash<QString, QStringList> columns = {
        {"control", {"fsubcode", "fcountype", "funivcode"}},
        {"mascategory", {"fcategory", "faltcat"}},
        {"college", {"fcollcode", "funivcollcode"}},
        {"subject", {"fmainsub", "fsubcode", "funivsubcode"}},
        {"seatmatrix", {"fmainsub", "fcollcode", "fsubcode", "fquota", "fcatcode", "freserve"}},
        {"coursefee", {"fcollcode", "fmainsub", "fsubcode", "fcatcode"}},
        {"coursefee_gen", {"fcollcode", "fsubcode", "fcatcode"}},
        {"masbank", {"fbankcode"}},
        {"masdoc", {"fdoccode", "fmainsub", "fcountype"}},
        {"masprevsub", {"fmainsub"}},
        {"student", {"fsubcode", "fcatcode", "fcollcode"}},
        {"entoptions", {"fcollcode", "fdegree"}},
    };
    return columns;
}

// The code columns whose codes of digits only have one width wherever the client uses them: the
// university code the client compares with 049, and the college code of four characters (5001)
// that every table of seats, fees, candidates and options shares with college.
const QHash<QString, RoundLoader::FixedWidth>& fixedWidths()
{
    // Keys are "table.column" in lowercase. There are seven entries: the university code of
    // control and the college code of the six tables that carry fcollcode.
    static const QHash<QString, RoundLoader::FixedWidth> widths = [] {
        QHash<QString, RoundLoader::FixedWidth> w;
        w.insert(QStringLiteral("control.funivcode"), {3, QStringLiteral("university code")});
        for (const char* table : {"college", "seatmatrix", "coursefee", "coursefee_gen", "student", "entoptions"})
            w.insert(QLatin1String(table) + QStringLiteral(".fcollcode"), {4, QStringLiteral("college code")});
        return w;
    }();
    return widths;
}

// The codes that more than one file carries: the branch code of subject.csv is the branch code of
// the seats, the fees and the options (student.fsubcode is the programme), and the category code
// of mascategory.csv is that of the seats, the fees and the candidates. Naming one of its columns
// with --any-width names the code, in every file that carries it; the first column is the one a
// refusal names.
const QList<QStringList>& sharedCodes()
{
    static const QList<QStringList> codes = {
        {"subject.fsubcode", "seatmatrix.fsubcode", "coursefee.fsubcode", "coursefee_gen.fsubcode", "entoptions.fdegree"},
        {"mascategory.fcategory", "seatmatrix.fcatcode", "coursefee.fcatcode", "coursefee_gen.fcatcode",
         "student.fcatcode"},
    };
    return codes;
}

// Returns a pointer into the static list, so it stays valid for the whole run. Returns nullptr
// when the column belongs to no shared group.
const QStringList* sharedCodeOf(const QString& column)
{
    for (const QStringList& code : sharedCodes()) {
        if (code.contains(column))
            return &code;
    }
    return nullptr;
}

// The columns one named column lets through.
QStringList namedColumns(const QString& column)
{
    // For example, "seatmatrix.fcatcode" gives all five category columns, while
    // "masbank.fbankcode", which is in no group, gives only itself.
    const QStringList* shared = sharedCodeOf(column);
    return shared ? *shared : QStringList{column};
}

QString trim(const QString& text)
{
    return text.trimmed();
}

// Drops trailing blanks only and keeps leading ones. sameValue uses it because the server also
// ignores trailing blanks when it compares texts.
QString rtrim(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// "NULL" is how valueText writes a null read from the server. Treating it like empty lets a sought
// null match an empty field or a \N field in the file.
bool isNull(const QString& value)
{
    return value.isEmpty() || value == QLatin1String("NULL");
}

// Empty is not digits, so an empty code never counts as a code of digits. A sign fails too: "-5"
// is not digits only.
bool allDigits(const QByteArray& value)
{
    return !value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// At most one point, with digits on both sides of it: "3.5" passes, while ".5", "5." and "3.5.1"
// fail (the last because "5.1" is not digits only).
bool isDecimal(const QByteArray& value)
{
    const qsizetype point = value.indexOf('.');
    if (point < 0)
        return allDigits(value);
    return allDigits(value.left(point)) && allDigits(value.mid(point + 1));
}

QString fromUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// Values compared as the server compares them: case, trailing blanks and a number's leading
// zeros aside.
bool sameValue(const QString& have, const QString& want)
{
    // Three tries, in order: the exact text, then the text without trailing blanks and case, then
    // the number. "Btech " matches "BTECH", and "049" matches "49" or "12.50" matches "12.5"
    // because both read as numbers and compare equal. Only `have`, the file's text, may carry
    // blanks around a number.
    if (have == want)
        return true;
    if (rtrim(have).toLower() == rtrim(want).toLower())
        return true;
    static const QRegularExpression haveNumber(QStringLiteral("^\\s*-?\\d+(?:\\.\\d+)?\\s*$"));
    static const QRegularExpression wantNumber(QStringLiteral("^-?\\d+(?:\\.\\d+)?$"));
    if (haveNumber.match(have).hasMatch() && wantNumber.match(want).hasMatch())
        return have.trimmed().toDouble() == want.toDouble();
    return false;
}

// A row sought in a file: by the values of named columns (the server's text of them), or by its
// key as the server shows a repeated one (the values joined by "-").
struct Sought {
    // Column names as the check or key names them; findLines looks them up in the header without
    // regard to case or blanks.
    QStringList names;
    // The server's texts, in the same order as names. A missing entry reads as empty, so it seeks
    // a null.
    QStringList values;
    // When set, the row is sought by its joined key, and values is not read.
    std::optional<QString> joined;
};

// For each row sought, the lines of `path` that hold it, in one reading of the file.
std::vector<std::vector<int>> findLines(const QString& path, const std::vector<Sought>& sought)
{
    // Reads the file once and tests every record against every sought row, so the cost is records
    // times sought rows. A sought column missing from the header has place -1, so it never holds a
    // value. The result has one list of line numbers per sought row, and every list stays empty
    // when the file has no header.
    std::vector<std::vector<int>> found(sought.size());
    CsvReader reader(path);
    const std::optional<CsvRecord> header = reader.next();
    if (!header)
        return found;
    QStringList given;
    for (const QByteArray& name : header->fields)
        given.append(trim(fromUtf8(name)).toLower());
    std::vector<std::vector<int>> at;
    for (const Sought& s : sought) {
        std::vector<int> places;
        for (const QString& name : s.names)
            places.push_back(int(given.indexOf(name.toLower())));
        at.push_back(places);
    }
    while (const std::optional<CsvRecord> record = reader.next()) {
        for (size_t k = 0; k < sought.size(); ++k) {
            std::vector<std::optional<QString>> have;
            for (const int place : at[k]) {
                if (place < 0 || place >= record->fields.size()) {
                    have.emplace_back(std::nullopt);
                    continue;
                }
                const QByteArray& field = record->fields.at(place);
                // \N reads as an empty text, which counts as null: it matches a sought NULL but
                // never a sought value.
                have.emplace_back(field == "\\N" ? QString() : fromUtf8(field));
            }
            bool holds = true;
            if (sought[k].joined) {
                QStringList parts;
                for (const auto& value : have) {
                    if (!value) {
                        holds = false;
                        break;
                    }
                    parts.append(*value);
                }
                // With the key fcollcode,fsubcode and the fields 5001 and CS, the joined text is
                // "5001-CS", which is compared with the value the duplicate message quoted. A
                // missing column, or no names at all, means no match.
                holds = holds && !have.empty() && sameValue(parts.join(QLatin1Char('-')), *sought[k].joined);
            } else {
                // Stops at the first column that does not match. A sought null needs a missing or
                // empty field; any other sought value needs a field that sameValue accepts.
                for (size_t i = 0; i < have.size() && holds; ++i) {
                    const QString want = sought[k].values.value(qsizetype(i));
                    if (isNull(want))
                        holds = !have[i] || have[i]->isEmpty();
                    else
                        holds = have[i] && sameValue(*have[i], want);
                }
            }
            if (holds)
                found[k].push_back(record->line);
        }
    }
    return found;
}

// What the server checks after every file is in, before the COMMIT: the rows the client could
// not work with. Each check reads the table it guards (`table`) and is run when that table, or
// one of `after`, was loaded; `select` returns the faulty rows, the columns named in `find`
// first (they find the row's line in the file), the faulty value last. The statements are fixed
// texts: nothing of a file ever becomes part of one.
struct Check {
    QString id;
    QString table;
    // Tables whose loading also runs the check: a row already in the guarded table may stop
    // matching when its master is loaded anew.
    QStringList after;
    // These columns lead the select, and their values are sought in the file to give the fault its
    // line; when this is empty, the line is the file's first data line.
    QStringList find;
    // Named in the fault as its column; it may be a text naming two columns, as the rank window's
    // is.
    std::optional<QString> column;
    QString select;
    // Receives only the values after the find columns, so v.value(0) is the faulty value.
    std::function<QString(const QStringList&)> says;
};

// A seat-matrix or course-fee row names a college, a programme's branch and a category, each of
// which must be in its master: a seat of an unknown branch or category is never offered.
std::vector<Check> seatChecks(const QString& table, const QStringList& key)
{
    // Builds the college, branch and category checks of one table. Each select lists the key
    // columns with the prefix r. and then the faulty code: for coursefee it begins "select
    // r.fcollcode, r.fmainsub, r.fsubcode, r.fcatcode, r.fcollcode". The branch must match on both
    // the programme and the branch code.
    QStringList keys;
    for (const QString& column : key)
        keys.append(QStringLiteral("r.") + column);
    const QString joined = keys.join(QStringLiteral(", "));
    return {
        {table + QStringLiteral("_college"), table, {"college"}, key, QStringLiteral("fcollcode"),
         QStringLiteral("select %1, r.fcollcode from %2 r where not exists (select 1 from college c where c.fcollcode = r.fcollcode)")
             .arg(joined, table),
         [](const QStringList& v) { return QStringLiteral("the college \"%1\" is not in college").arg(v.value(0)); }},
        {table + QStringLiteral("_branch"), table, {"subject"}, key, QStringLiteral("fsubcode"),
         QStringLiteral("select %1, r.fsubcode from %2 r where not exists"
                        " (select 1 from subject b where b.fmainsub = r.fmainsub and b.fsubcode = r.fsubcode)")
             .arg(joined, table),
         [](const QStringList& v) {
             return QStringLiteral("the branch \"%1\" of that programme is not in subject").arg(v.value(0));
         }},
        {table + QStringLiteral("_category"), table, {"mascategory"}, key, QStringLiteral("fcatcode"),
         QStringLiteral("select %1, r.fcatcode from %2 r where not exists (select 1 from mascategory c where c.fcategory = r.fcatcode)")
             .arg(joined, table),
         [](const QStringList& v) { return QStringLiteral("the category \"%1\" is not in mascategory").arg(v.value(0)); }},
    };
}

const std::vector<Check>& checks()
{
    // Built once. The order matters: runChecks refuses at the first check that returns rows, so
    // the control row's checks are told before the candidates', and those before the seats' and
    // the options'.
    static const std::vector<Check> list = [] {
        const QStringList seatKey = {"fmainsub", "fcollcode", "fsubcode", "fquota", "fcatcode", "freserve", "fshift"};
        const QStringList candidateKey = {"app_no", "fexamregno"};
        const QStringList optionKey = {"fappno", "fcollcode", "fdegree", "fpriority"};
        const QStringList feeGenKey = {"fcollcode", "fsubcode", "fcatcode"};
        std::vector<Check> c = {
            {"control_count", "control", kTables, {}, std::nullopt,
             "select count(*) from control having count(*) <> 1",
             [](const QStringList&) { return QStringLiteral("the round needs its control row: control.csv with one row"); }},
            {"control_programme", "control", {}, {}, QStringLiteral("fsubcode"),
             "select fsubcode from control where ifnull(fsubcode,'') = ''",
             [](const QStringList&) {
                 return QStringLiteral("the programme of the round (BTECH or MCA) is empty: no candidate would be found");
             }},
            {"control_type", "control", {}, {}, QStringLiteral("fcountype"),
             "select fcountype from control where ifnull(fcountype,'') = ''",
             [](const QStringList&) {
                 return QStringLiteral("the counselling type (GEN, TFW, BRC, JEE, INC or 2ND) is empty: the client would "
                                       "end with \"Councelling type not defined!!\"");
             }},
            {"student_rank", "student", {}, candidateKey, QStringLiteral("frank"),
             "select app_no, fexamregno, frank from student where frank is null or frank < 1 or frank > 99999",
             [](const QStringList& v) {
                 return isNull(v.value(0))
                     ? QStringLiteral("a candidate without a rank is found at no counter")
                     : QStringLiteral("the rank %1 is not a whole number from 1 to 99999, the ranks the counters look up")
                           .arg(v.value(0));
             }},
            {"student_programme", "student", {}, candidateKey, QStringLiteral("fsubcode"),
             "select app_no, fexamregno, fsubcode from student where ifnull(fsubcode,'') = ''",
             [](const QStringList&) {
                 return QStringLiteral("a candidate without a programme (BTECH or MCA) is found at no counter");
             }},
            {"student_category", "student", {"mascategory"}, candidateKey, QStringLiteral("fcatcode"),
             "select s.app_no, s.fexamregno, s.fcatcode from student s"
             " where not exists (select 1 from mascategory c where c.fcategory = s.fcatcode)",
             [](const QStringList& v) {
                 return isNull(v.value(0))
                     ? QStringLiteral("a candidate without a category is found at no counter")
                     : QStringLiteral("the category \"%1\" is not in mascategory: the candidate would be found at no counter")
                           .arg(v.value(0));
             }},
            // Registration opens the ranks of the control row's window to the candidates of its
            // programme: a window that holds none of them leaves every counter without a candidate.
            {"control_window", "control", {"student"}, {}, QStringLiteral("ffromrank, ftorank"),
             "select c.fsubcode, ifnull(c.ffromrank,0), ifnull(c.ftorank,99999) from control c"
             " where exists (select 1 from student)"
             " and not exists (select 1 from student s where s.fsubcode = c.fsubcode"
             " and s.frank between ifnull(c.ffromrank,0) and ifnull(c.ftorank,99999))",
             [](const QStringList& v) {
                 return QStringLiteral("no candidate of %1 has a rank from %2 to %3: registration would find nobody")
                     .arg(v.value(0), v.value(1), v.value(2));
             }},
        };
        // The seat checks use the seven columns of seatKey, so a faulty seat row is found in the
        // file by its whole key.
        for (Check& check : seatChecks(QStringLiteral("seatmatrix"), seatKey))
            c.push_back(std::move(check));
        // freserve ends the select a second time: the first seven columns fill find, and the
        // eighth is the value the words name.
        c.push_back({"seat_reserve", "seatmatrix", {}, seatKey, QStringLiteral("freserve"),
                     "select fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, freserve from seatmatrix"
                     " where freserve not in ('G', 'H')",
                     [](const QStringList& v) {
                         return QStringLiteral("the reservation \"%1\" is neither G (RK) nor H (HK)").arg(v.value(0));
                     }});
        c.push_back({"seat_shift", "seatmatrix", {}, seatKey, QStringLiteral("fshift"),
                     "select fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift, fshift from seatmatrix"
                     " where fshift not in ('1st Shift', '2nd Shift')",
                     [](const QStringList& v) {
                         return QStringLiteral("the shift \"%1\" is neither \"1st Shift\" nor \"2nd Shift\"").arg(v.value(0));
                     }});
        // coursefee's key is its four code columns, which seatChecks prefixes and lists before the
        // faulty code.
        for (Check& check : seatChecks(QStringLiteral("coursefee"), {"fcollcode", "fmainsub", "fsubcode", "fcatcode"}))
            c.push_back(std::move(check));
        // Verification lists a candidate's payment instruments after the documents, under the
        // codes 30, 31 and upward: a document of such a code would meet an instrument's row.
        c.push_back({"document_code", "masdoc", {}, {"fdoccode"}, QStringLiteral("fdoccode"),
                     "select fdoccode, fdoccode from masdoc where fdoccode regexp '^[0-9]+$' and fdoccode + 0 >= 30",
                     [](const QStringList& v) {
                         return QStringLiteral("the document code %1 is one of those (30 and upward) that stand for a "
                                               "candidate's payment instruments")
                             .arg(v.value(0));
                     }});
        // coursefee_gen has no programme column, so its three checks are written out here, and its
        // branch is matched by fsubcode alone.
        c.push_back({"coursefee_gen_college", "coursefee_gen", {"college"}, feeGenKey, QStringLiteral("fcollcode"),
                     "select f.fcollcode, f.fsubcode, f.fcatcode, f.fcollcode from coursefee_gen f"
                     " where not exists (select 1 from college c where c.fcollcode = f.fcollcode)",
                     [](const QStringList& v) { return QStringLiteral("the college \"%1\" is not in college").arg(v.value(0)); }});
        c.push_back({"coursefee_gen_branch", "coursefee_gen", {"subject"}, feeGenKey, QStringLiteral("fsubcode"),
                     "select f.fcollcode, f.fsubcode, f.fcatcode, f.fsubcode from coursefee_gen f"
                     " where not exists (select 1 from subject b where b.fsubcode = f.fsubcode)",
                     [](const QStringList& v) { return QStringLiteral("the branch \"%1\" is not in subject").arg(v.value(0)); }});
        c.push_back({"coursefee_gen_category", "coursefee_gen", {"mascategory"}, feeGenKey, QStringLiteral("fcatcode"),
                     "select f.fcollcode, f.fsubcode, f.fcatcode, f.fcatcode from coursefee_gen f"
                     " where not exists (select 1 from mascategory c where c.fcategory = f.fcatcode)",
                     [](const QStringList& v) {
                         return QStringLiteral("the category \"%1\" is not in mascategory").arg(v.value(0));
                     }});
        // The options file names a candidate by his KESTO Id.: an application number there (the
        // other half of the key) would match nobody, silently.
        c.push_back({"options_candidate", "entoptions", {"student"}, optionKey, QStringLiteral("fappno"),
                     "select o.fappno, o.fcollcode, o.fdegree, o.fpriority, o.fappno from entoptions o"
                     " where not exists (select 1 from student s where s.fexamregno = o.fappno)",
                     [](const QStringList& v) {
                         return QStringLiteral("\"%1\" is no candidate's KESTO Id. (fappno holds the test id, "
                                               "student.fexamregno, not the application number)")
                             .arg(v.value(0));
                     }});
        c.push_back({"options_college", "entoptions", {"college"}, optionKey, QStringLiteral("fcollcode"),
                     "select o.fappno, o.fcollcode, o.fdegree, o.fpriority, o.fcollcode from entoptions o"
                     " where not exists (select 1 from college c where c.fcollcode = o.fcollcode)",
                     [](const QStringList& v) {
                         return isNull(v.value(0)) ? QStringLiteral("an option without a college")
                                                   : QStringLiteral("the college \"%1\" is not in college").arg(v.value(0));
                     }});
        c.push_back({"options_branch", "entoptions", {"subject"}, optionKey, QStringLiteral("fdegree"),
                     "select o.fappno, o.fcollcode, o.fdegree, o.fpriority, o.fdegree from entoptions o"
                     " where not exists (select 1 from subject b where b.fsubcode = o.fdegree)",
                     [](const QStringList& v) {
                         return isNull(v.value(0)) ? QStringLiteral("an option without a branch")
                                                   : QStringLiteral("the branch \"%1\" is not in subject").arg(v.value(0));
                     }});
        return c;
    }();
    return list;
}

// The statements of the load, in the order they run; the column lists of the inserts are the
// schema's own names, read from the server.
constexpr auto kColumns = R"(select table_name, column_name, is_generated, extra, column_type from information_schema.columns
    where table_schema = database() order by table_name, ordinal_position)";
// One row per unique index: the table, the index and its columns in index order joined by commas.
// readSchema splits them into m_keys so that a duplicate-entry refusal can name the key's columns.
constexpr auto kUniqueKeys = R"(select table_name, index_name, group_concat(column_name order by seq_in_index separator ',')
    from information_schema.statistics where table_schema = database() and non_unique = 0
    group by table_name, index_name)";
// Set on the load's session before the transaction, so the server refuses a value it would
// otherwise change or cut. insertFault turns that refusal into a file line and column.
constexpr auto kStrictMode = "set session sql_mode = 'STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
                             "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'";
// Every candidate of the round marked exactly as entoptions holds him, in the same transaction:
// options loaded for candidates of an earlier load count as well as those loaded with them.
constexpr auto kUnmarkOptions = R"(update student set foptions = null where foptions is not null
    and fexamregno not in (select fappno from entoptions))";
// The null-safe comparison also marks a candidate whose foptions is null. The unmark touches only
// rows outside entoptions and the mark only rows inside it, so each row is written at most once.
constexpr auto kMarkOptions = R"(update student set foptions = 'T' where not (foptions <=> 'T')
    and fexamregno in (select fappno from entoptions))";

// A null comes back as "NULL", the text isNull and the fault words read as no value.
QString valueText(const DbRow& row, int index)
{
    return row.isNullAt(index) ? QStringLiteral("NULL") : row.at(index);
}

} // namespace

// Keeps the command's database handle; the connection is opened later, in run.
RoundLoader::RoundLoader(OfficeCommand& command, QString name)
    : m_command(command)
    , m_name(std::move(name))
    , m_db(command.db())
{
}

// Lists once each column of no fixed width that was refused, under the name --any-width takes. For
// example, refusals of college.fcollcode, masbank.fbankcode and seatmatrix.fsubcode advise
// "--any-width masbank.fbankcode --any-width subject.fsubcode": the college code is left out
// because its width is fixed, and the branch is named by its group's first column.
QString RoundLoader::codesAdvice() const
{
    QStringList columns(m_codesRefused.begin(), m_codesRefused.end());
    columns.sort();
    QStringList named;
    for (const QString& column : columns) {
        if (fixedWidths().contains(column))
            continue;
        const QStringList* shared = sharedCodeOf(column);
        const QString name = shared ? shared->first() : column;
        if (!named.contains(name))
            named.append(name);
    }
    QString advice = QStringLiteral("a spreadsheet saves a code it takes for a number without its leading zeros: format "
                                    "the code columns as text before saving (%1 names them)")
                         .arg(guidePath(QStringLiteral("round-files.md")));
    if (!named.isEmpty()) {
        QStringList options;
        for (const QString& name : named)
            options.append(kAnyWidthOption + QLatin1Char(' ') + name);
        advice += QStringLiteral("; a column of no fixed width whose codes are truly so loads when it is named: ")
            + options.join(QLatin1Char(' '));
    }
    return advice;
}

// Words for the form a refused value should take, added to an insert fault. The three error
// numbers that insertFault treats as a missing value give "a value is required" whatever the type.
// The type tests run in order, so "datetime" reads as a date and "varchar(40)" as at most 40
// characters. The result is empty when the column or its type is not recognised.
QString RoundLoader::formOf(const QString& table, const QString& name, int number) const
{
    if (number == 1048 || number == 1263 || number == 1364)
        return QStringLiteral("a value is required");
    for (const Column& column : m_columns.value(table)) {
        if (column.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QString& type = column.type;
        if (type.startsWith(QLatin1String("date")))
            return QStringLiteral("a date, written yyyy-mm-dd");
        if (type.contains(QLatin1String("int")))
            return QStringLiteral("a whole number");
        if (type.startsWith(QLatin1String("decimal")))
            return QStringLiteral("a number with a point for decimals and no separators");
        static const QRegularExpression chars(QStringLiteral("char\\((\\d+)\\)"));
        if (const QRegularExpressionMatch m = chars.match(type); m.hasMatch())
            return QStringLiteral("at most %1 characters").arg(m.captured(1));
        return {};
    }
    return {};
}

// Compares names exactly: checkFile stores the schema's own spelling, so it matches. Types holding
// "int" are whole numbers; decimal, double and float take a point; every other type gets no number
// check in checkRecord.
QString RoundLoader::numberForm(const QString& table, const QString& name) const
{
    for (const Column& column : m_columns.value(table)) {
        if (column.name != name)
            continue;
        if (column.type.contains(QLatin1String("int")))
            return QStringLiteral("whole");
        if (column.type.startsWith(QLatin1String("decimal")) || column.type.startsWith(QLatin1String("double"))
            || column.type.startsWith(QLatin1String("float")))
            return QStringLiteral("decimal");
        return {};
    }
    return {};
}

// The arguments are read before connecting, so --help and a wrong command line need no server. The
// schema is read before the files, because checkFile tests headers against it. Nothing is inserted
// until every file has passed.
void RoundLoader::run(const QStringList& arguments)
{
    readArguments(arguments);
    m_settings = m_command.connection();
    m_command.open(m_settings);
    readSchema();
    checkFiles();
    load();
}

void RoundLoader::readArguments(const QStringList& arguments)
{
    const QString guide = guidePath(QStringLiteral("round-files.md"));
    // --help or -h is taken only as the sole argument; anywhere else, a dash argument is a usage
    // error.
    if (arguments.size() == 1 && (arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h"))) {
        const QString usage = QStringLiteral(R"(Usage: %1 [%2 TABLE.COLUMN]... FOLDER
Loads a counselling round (its control row, the masters, the candidates and their options)
from the CSV files a spreadsheet saves into the database, in one transaction: either every
file is loaded or nothing is. A refusal names the file, the line, the column and the reason,
up to ten of them, and loads nothing.

FOLDER holds one file per table, named after it: control.csv (exactly one row),
mascategory.csv, college.csv, subject.csv, seatmatrix.csv, coursefee.csv, coursefee_gen.csv,
masbank.csv, masdoc.csv, masstate.csv, masprevsub.csv, student.csv, entoptions.csv; a table
without its file is left as it is, and a .csv file named after no table stops the load. The
first line of a file names the columns; fields are separated by commas, UTF-8, dates as
yyyy-mm-dd, whole numbers in digits only; no control character but a tab in a text; an
empty field is null. %3 describes every file and column; db/example-round
(installed: /usr/share/counsel/example-round) is a small complete round.

The code columns (the university code FUnivCode; the programme, branch, college, category,
quota, reservation, bank and document codes; %3 names them all) are texts. A
spreadsheet that takes a code of digits for a number saves it without its leading zeros (049
as 49, 01 as 1). Refused: a code of digits only shorter than its column's fixed width (the
university code, three digits; a college code, four), and in a column of no fixed width a code
of digits only shorter than another of the column (1 beside 20). Format the code columns as
text before saving.
  %2 TABLE.COLUMN
                take the codes of this column of no fixed width as the file writes them,
                for a round whose codes are truly so (bank codes 1 to 12:
                %2 masbank.fbankcode); given once per column, the other columns
                stay checked. A code that several files carry is named once for all of them:
                %2 subject.fsubcode takes the branch codes 7 and 12 in
                subject, seatmatrix, coursefee, coursefee_gen and entoptions alike, and
                %2 mascategory.fcategory the category codes wherever they are.
                Each column so let through is told back with the widths of its codes. The
                university code and the college codes have a fixed width: a shorter one is a
                code a spreadsheet cut, and naming such a column is refused.

@CONNECTION@

The account needs INSERT on the tables and UPDATE on student (the loader marks the candidates
with options in student.foptions).

A server that does not answer ends the load within COUNSEL_DB_CONNECT_TIMEOUT (5 s, the
terminals' connect bound), "nothing was loaded"; while it loads, a server that stops answering
ends the load within COUNSEL_DB_READ_TIMEOUT (15 s; a batch of rows or a check of the round,
COUNSEL_DB_LONG_STATEMENT_TIMEOUT, 300 s) and a few seconds more: the round's one transaction is
then not committed, or, when the server stopped at the COMMIT itself, the words say that it is
not known. Ctrl+C, a kill or the closing of its terminal ends the load: its session on the
server is ended first, so that nothing of the round stays.
)")
                                  .arg(m_name, kAnyWidthOption, guide);
        std::fputs(withConnectionHelp(usage).toUtf8().constData(), stdout);
        std::fflush(stdout);
        // Ends after the help with CommandEnd 0, where a wrong command line ends with 2 and a
        // refused round with 1.
        throw CommandEnd{0};
    }

    const QString usage = QStringLiteral("usage: %1 [%2 TABLE.COLUMN]... FOLDER (%1 --help says more)").arg(m_name, kAnyWidthOption);
    const auto usageEnd = [&]() {
        OfficeCommand::sayPlain(usage);
        throw CommandEnd{2};
    };
    QStringList folders;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == kKeepCodesOption) {
            m_command.say(QStringLiteral("%1 is no more: it let every code through, the university code's too; name each "
                                         "column whose codes are truly meant so: %2 TABLE.COLUMN (%3 --help, %4)")
                              .arg(kKeepCodesOption, kAnyWidthOption, m_name, guide));
            OfficeCommand::sayPlain(m_command.nothingDone());
            throw CommandEnd{2};
        }
        // Takes both "--any-width X" and "--any-width=X", and X may list several columns separated
        // by commas, such as "masbank.fbankcode,subject.fsubcode".
        if (argument == kAnyWidthOption || argument.startsWith(kAnyWidthOption + QLatin1Char('='))) {
            QString named;
            if (argument == kAnyWidthOption) {
                if (++i >= arguments.size())
                    usageEnd();
                named = arguments.at(i);
            } else {
                named = argument.mid(kAnyWidthOption.size() + 1);
            }
            for (const QString& column : named.split(QLatin1Char(','))) {
                const qsizetype dot = column.indexOf(QLatin1Char('.'));
                // Trimmed and lowercased, so " Masbank.FBankCode" names masbank.fbankcode. A name
                // without a dot is refused, and so is a column not listed in codeColumns.
                const QString table = trim(column.left(dot < 0 ? column.size() : dot)).toLower();
                const QString name = dot < 0 ? QString() : trim(column.mid(dot + 1)).toLower();
                if (dot < 0 || !codeColumns().value(table).contains(name)) {
                    QStringList all;
                    for (const QString& t : kTables) {
                        for (const QString& c : codeColumns().value(t))
                            all.append(t + QLatin1Char('.') + c);
                    }
                    m_command.say(QStringLiteral("%1 %2: no code column of that name; the code columns are %3")
                                      .arg(kAnyWidthOption, column, all.join(QStringLiteral(", "))));
                    OfficeCommand::sayPlain(m_command.nothingDone());
                    throw CommandEnd{2};
                }
                const QString key = table + QLatin1Char('.') + name;
                // Naming a fixed-width column is refused outright, since a shorter code there can
                // only be a cut one.
                if (const auto fixed = fixedWidths().constFind(key); fixed != fixedWidths().constEnd()) {
                    m_command.say(QStringLiteral("%1 %2: the %3 has a fixed width of %4 digits, and a shorter one is a "
                                                 "code a spreadsheet cut: format the column as text before saving, and "
                                                 "save the file again from the original codes (%5)")
                                      .arg(kAnyWidthOption, column, fixed->what)
                                      .arg(fixed->width)
                                      .arg(guide));
                    OfficeCommand::sayPlain(m_command.nothingDone());
                    throw CommandEnd{2};
                }
                // m_namedWidth keeps the name as given, for the report; m_anyWidth keeps every
                // column of its shared group. Naming seatmatrix.fcatcode lets all five category
                // columns through, but reports seatmatrix.fcatcode.
                m_namedWidth.insert(key);
                for (const QString& each : namedColumns(key))
                    m_anyWidth.insert(each);
            }
            continue;
        }
        if (argument.startsWith(QLatin1Char('-')))
            usageEnd();
        folders.append(argument);
    }
    // Exactly one folder, and it must exist; a missing folder ends with 2, like a usage error.
    if (folders.size() != 1)
        usageEnd();
    m_folder = folders.first();
    if (!QFileInfo(m_folder).isDir()) {
        OfficeCommand::sayPlain(m_folder + QStringLiteral(": no such folder"));
        throw CommandEnd{2};
    }
}

void RoundLoader::readSchema()
{
    try {
        // Table keys are lowercased. Each column keeps its name as the server spells it, whether
        // it is generated (any is_generated other than NEVER), whether it is invisible, and its
        // column type.
        for (const DbRow& row : m_db.query(QLatin1String(kColumns))) {
            static const QRegularExpression invisible(QStringLiteral("INVISIBLE"), QRegularExpression::CaseInsensitiveOption);
            m_columns[row.at(0).toLower()].push_back(
                {row.at(1), row.at(2) != QLatin1String("NEVER"), invisible.match(row.at(3)).hasMatch(), row.at(4)});
        }
        for (const DbRow& row : m_db.query(QLatin1String(kUniqueKeys)))
            m_keys[row.at(0).toLower()][row.at(1).toLower()] = row.at(2).split(QLatin1Char(','));
    } catch (const DbError& error) {
        // A signal that ended the query is told before the query's error.
        m_command.checkStopped();
        m_command.refuse(m_command.failureWords(error, m_settings, QStringLiteral("reading the tables of the database")));
    }
}

void RoundLoader::checkFiles()
{
    QStringList tableFiles;
    for (const QString& table : kTables)
        tableFiles.append(table + QStringLiteral(".csv"));
    // Hidden and system entries are listed too, and sorted, so a stray .csv file is told in name
    // order. Files not ending in .csv are passed over.
    QStringList names = QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
            continue;
        const QString table = name.left(name.size() - 4);
        // The name must match a table exactly, so "Student.csv" is refused even though "student"
        // is a table.
        if (!(kTables.contains(table) && name == table + QStringLiteral(".csv")))
            m_faults.push_back({m_folder + QLatin1Char('/') + name, {}, std::nullopt,
                                QStringLiteral("no table of that name: the files are named after their tables (%1)")
                                    .arg(tableFiles.join(QStringLiteral(", ")))});
    }

    for (const QString& table : kTables) {
        const QString path = m_folder + QLatin1Char('/') + table + QStringLiteral(".csv");
        // A table without its file is skipped here, so its rows stay as they are.
        if (!QFileInfo(path).isFile())
            continue;
        if (!m_columns.contains(table)) {
            m_faults.push_back({path, {}, std::nullopt,
                                QStringLiteral("the database %1 has no table %2: load db/schema.sql first")
                                    .arg(m_settings.database, table)});
            continue;
        }
        checkFile(table, path);
    }

    // Either of the two tables loading rewrites foptions in markOptions, so the column must exist
    // before any row goes in.
    const bool marksOptions = std::any_of(m_loaded.begin(), m_loaded.end(), [](const Loaded& file) {
        return file.table == QLatin1String("student") || file.table == QLatin1String("entoptions");
    });
    const std::vector<Column> student = m_columns.value(QStringLiteral("student"));
    if (marksOptions && std::none_of(student.begin(), student.end(), [](const Column& column) {
            return column.name.toLower() == kOptionsMark;
        }))
        m_faults.push_back({m_folder, {}, std::nullopt,
                            QStringLiteral("the database %1 has no column student.%2 (the mark of the candidates with "
                                           "options): run scripts/upgrade first")
                                .arg(m_settings.database, kOptionsMark)});
    // Every file's faults are told together, up to ten. Then a folder that holds only foreign
    // files, or none, is refused as having no table file.
    if (!m_faults.empty())
        refuseFaults(m_faults);
    if (m_loaded.empty())
        refuseFaults({{m_folder, {}, std::nullopt, QStringLiteral("no table file (control.csv, student.csv, ...) in the folder")}});
}

void RoundLoader::checkFile(const QString& table, const QString& path)
{
    std::vector<Fault> faults;
    const auto fault = [&](int line, std::optional<QString> column, const QString& reason) {
        faults.push_back({path, line > 0 ? QString::number(line) : QString(), std::move(column), reason});
    };
    CsvReader reader(path);
    if (!reader.isOpen()) {
        fault(0, std::nullopt, QStringLiteral("the file cannot be read"));
        m_faults.insert(m_faults.end(), faults.begin(), faults.end());
        return;
    }
    const std::optional<CsvRecord> header = reader.next();
    QStringList names;
    int spare = 0;
    if (!header) {
        if (reader.fault())
            fault(reader.fault()->line, std::nullopt, reader.fault()->reason);
        else
            fault(1, std::nullopt, QStringLiteral("the file is empty: its first line names the columns"));
    } else {
        QHash<QString, Column> schema;
        for (const Column& column : m_columns.value(table))
            schema.insert(column.name.toLower(), column);
        QSet<QString> seen;
        // A spreadsheet saves columns it once had as empty names at the end of the first line
        // and empty fields at the end of every row.
        QList<QByteArray> given = header->fields;
        // Only empty names at the end are dropped. spare counts them, so that checkRecord and
        // insertFile can drop the empty fields beneath them.
        while (!given.isEmpty() && trim(fromUtf8(given.last())).isEmpty())
            given.removeLast();
        spare = int(header->fields.size() - given.size());
        for (const QByteArray& name : given) {
            const QString shown = trim(fromUtf8(name));
            const auto column = schema.constFind(shown.toLower());
            // An invisible column is told as if the table had none.
            if (column == schema.constEnd() || column->invisible) {
                fault(1, shown, QStringLiteral("%1 has no column \"%2\"").arg(table, shown));
            } else if (column->generated) {
                fault(1, shown, QStringLiteral("the server keeps this column itself: leave it out"));
            } else if (table == QLatin1String("student") && column->name.toLower() == kOptionsMark) {
                fault(1, shown, QStringLiteral("the loader sets this column itself from entoptions: leave it out"));
            } else if (seen.contains(column->name.toLower())) {
                fault(1, shown, QStringLiteral("the column is named twice"));
            } else {
                seen.insert(column->name.toLower());
                names.append(column->name);
            }
        }
    }
    // The row counts and line numbers start at zero; the loop below fills them while the file has
    // no fault.
    Loaded loaded{table, path, names, spare, 0, 0, 0};
    if (faults.empty()) {
        std::vector<CodeColumn> codes = codeWidths(table, names);
        // Becomes false when the reading stops at ten faults, since the rest of the file is then
        // unread.
        bool ended = true;
        int sinceStop = 0;
        while (std::optional<CsvRecord> record = reader.next()) {
            // Every 4096 records a signal that came is acted on, without waiting for a large file
            // to be read to its end.
            if (++sinceStop >= kRecordsBetweenStops) {
                sinceStop = 0;
                m_command.checkStopped();
            }
            checkRecord(record->line, record->fields, names, spare, table, faults, path);
            if (!codes.empty())
                noteCodes(codes, int(names.size()), record->line, record->fields, faults, path);
            // Ten faults end the reading. The reader's own fault and the width comparison are then
            // skipped, because the rest of the file was never read.
            if (faults.size() >= size_t(kMostFaults)) {
                ended = false;
                break;
            }
            // Counting stops at the first fault: the file will not load, so its counts are never
            // used.
            if (!faults.empty())
                continue;
            // firstLine places the faults of checks that have no key columns; secondLine places a
            // second control row.
            if (loaded.rows == 0)
                loaded.firstLine = record->line;
            else if (loaded.rows == 1)
                loaded.secondLine = record->line;
            ++loaded.rows;
        }
        // A fault of the reader itself, such as a quote left open, ends the records early and is
        // told at its line.
        if (ended && reader.fault() && faults.size() < size_t(kMostFaults))
            fault(reader.fault()->line, std::nullopt, reader.fault()->reason);
        // Widths are compared only over a file read to its end, because the longest code of a
        // column is known only then.
        if (!codes.empty() && ended) {
            const std::vector<Fault> widths = codeWidthFaults(codes, path);
            faults.insert(faults.end(), widths.begin(), widths.end());
        }
        // Reports are gathered only for a file that will load; load prints them after the COMMIT.
        if (!codes.empty() && faults.empty())
            letThrough(path, codes);
    }
    if (!faults.empty()) {
        m_faults.insert(m_faults.end(), faults.begin(), faults.end());
        return;
    }
    m_loaded.push_back(loaded);
}

// The faults of one record that the server would not see or would not name: text that is not
// UTF-8, a control character (a NUL the screens and documents cut a name at, an escape), a number
// the server would read another way than the office means it ("1e3" as 1000, " 5" or "5 pupils"
// as 5), more or fewer fields than the first line names columns, a photo path that leads out of
// the photo folder (the client shows no photo there). A tab and the line breaks of a quoted text
// (an address on two lines) stay. The empty fields under the `spare` empty names that end the
// first line are dropped.
void RoundLoader::checkRecord(int line, QList<QByteArray>& fields, const QStringList& columns, int spare,
                              const QString& table, std::vector<Fault>& faults, const QString& path) const
{
    const qsizetype count = columns.size();
    // The empty fields under the trailing empty names are cut only when there are exactly that
    // many and all are empty. Cutting through the reference means noteCodes and its column
    // positions then see the named columns only.
    if (spare > 0 && fields.size() == count + spare
        && std::all_of(fields.begin() + count, fields.end(), [](const QByteArray& f) { return f.isEmpty(); }))
        fields.resize(count);
    // A record of the wrong length gets this one fault and no field checks, since its fields would
    // not line up with the columns.
    if (fields.size() != count) {
        faults.push_back({path, QString::number(line), std::nullopt,
                          QStringLiteral("%1 fields where the first line names %2 columns (a text with a comma is "
                                         "enclosed in double quotes)")
                              .arg(fields.size())
                              .arg(count)});
        return;
    }
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray& field = fields.at(i);
        const QString& column = columns.at(i);
        // A decoder for each field, so an error in one field is not carried into the next. The
        // first field that is not UTF-8 ends the record's checks.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(field);
        if (decoder.hasError()) {
            faults.push_back({path, QString::number(line), column,
                              QStringLiteral("the text is not UTF-8: save the file as \"CSV UTF-8\"")});
            return;
        }
        const QList<uint> characters = text.toUcs4();
        // Refuses C0 controls except tab, line feed and carriage return, plus DEL and the C1
        // range.
        const auto control = std::find_if(characters.begin(), characters.end(), [](uint c) {
            return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
        });
        if (control != characters.end()) {
            faults.push_back({path, QString::number(line), column,
                              QStringLiteral("the text holds the control character U+%1 (character %2): only letters, "
                                             "digits, signs, blanks, tabs and the line breaks of a quoted text are taken")
                                  .arg(QString::number(*control, 16).toUpper().rightJustified(4, QLatin1Char('0')))
                                  .arg(control - characters.begin() + 1)});
            // A field with a control character gets no number or path check, so its record gives
            // one fault per field at most from this point.
            continue;
        }
        // Empty and \N are nulls, so they skip the number checks; the server decides whether a
        // null is allowed.
        if (field.isEmpty() || field == "\\N")
            continue;
        const QString form = numberForm(table, column);
        // A whole number is digits only: "-5", "1e3", " 5" and "1,200" are refused. A decimal
        // accepts "12.50" but not "12." or ".5".
        if (form == QLatin1String("whole") && !allDigits(field)) {
            faults.push_back({path, QString::number(line), column,
                              QStringLiteral("\"%1\" is not a whole number (digits only: no sign, point, exponent, blank "
                                             "or separator)")
                                  .arg(text)});
        } else if (form == QLatin1String("decimal") && !isDecimal(field)) {
            faults.push_back({path, QString::number(line), column,
                              QStringLiteral("\"%1\" is not a number (a number with a point for decimals and no separators)")
                                  .arg(text)});
        }
        if (table == QLatin1String("student") && column == QLatin1String("photo_path")) {
            // A path is absolute when it starts with a slash, a backslash or a drive letter. It
            // climbs when ".." stands as a whole part of the path: "a/../b" is refused, while
            // "a..b" is accepted.
            static const QRegularExpression absolute(QStringLiteral("^(?:[/\\\\]|[A-Za-z]:)"));
            static const QRegularExpression upward(QStringLiteral("(?:^|[/\\\\])\\.\\.(?:[/\\\\]|$)"));
            if (absolute.match(text).hasMatch() || upward.match(text).hasMatch())
                faults.push_back({path, QString::number(line), column,
                                  QStringLiteral("a photo path is relative to the photo folder (photos/100001.jpg), never "
                                                 "absolute and never through \"..\"")});
        }
    }
}

// The code columns of a file as its first line names them, each with how it is checked (Fixed
// against its width, Differ against the other codes of the column, Named not at all) and the
// widths of its codes of digits only seen so far. Empty when the file has none.
std::vector<RoundLoader::CodeColumn> RoundLoader::codeWidths(const QString& table, const QStringList& names) const
{
    // column.at is the index among the named columns, which equals the field index once
    // checkRecord has cut any spare fields.
    std::vector<CodeColumn> columns;
    const QStringList codes = codeColumns().value(table);
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!codes.contains(names.at(i).toLower()))
            continue;
        CodeColumn column;
        column.at = int(i);
        column.name = names.at(i);
        column.key = table + QLatin1Char('.') + names.at(i).toLower();
        if (const auto fixed = fixedWidths().constFind(column.key); fixed != fixedWidths().constEnd())
            column.fixed = *fixed;
        // Named goes before Fixed, so a column let through is not held to a width even if it has
        // one.
        column.check = m_anyWidth.contains(column.key) ? CodeColumn::Check::Named
            : column.fixed                             ? CodeColumn::Check::Fixed
                                                       : CodeColumn::Check::Differ;
        columns.push_back(column);
    }
    return columns;
}

void RoundLoader::noteCodes(std::vector<CodeColumn>& codes, int columnCount, int line, const QList<QByteArray>& fields,
                            std::vector<Fault>& faults, const QString& path)
{
    // A record of the wrong length has already been told by checkRecord, and its fields cannot be
    // matched to columns.
    if (fields.size() != columnCount)
        return;
    for (CodeColumn& column : codes) {
        const QByteArray& bytes = fields.at(column.at);
        // Only codes of digits only are weighed: "A12", "" and "12B" are passed over.
        if (!allDigits(bytes))
            continue;
        const QString value = QString::fromLatin1(bytes);
        // College code "501", four digits wide: whole is "0501", and the fault says a spreadsheet
        // saves 0501 as 501 and that the round would name another college code. The column goes
        // into m_codesRefused so that refuseFaults adds the advice.
        if (column.check == CodeColumn::Check::Fixed && value.size() < column.fixed->width) {
            const QString whole = QString(column.fixed->width - value.size(), QLatin1Char('0')) + value;
            const QString also = column.key == QLatin1String("control.funivcode")
                ? QStringLiteral(", and the round would run on another code")
                : QStringLiteral(", and the round would name another %1").arg(column.fixed->what);
            faults.push_back({path, QString::number(line), column.name,
                              QStringLiteral("the %1 \"%2\" is digits only and shorter than %3 digits: a spreadsheet "
                                             "saves %4 as %2%5")
                                  .arg(column.fixed->what, value)
                                  .arg(column.fixed->width)
                                  .arg(whole, also)});
            m_codesRefused.insert(column.key);
        }
        // widths is ordered by code length (codeWidthFaults takes its last entry as the longest),
        // and it keeps the first code and line of each length.
        auto [width, inserted] = column.widths.try_emplace(int(value.size()));
        if (inserted) {
            width->second.value = value;
            width->second.line = line;
        }
        // Every code is counted, but only the first ten of each width are kept for faults and
        // reports.
        if (width->second.count++ < kMostFaults)
            width->second.seen.emplace_back(line, value);
    }
}

// The codes of digits only that are shorter than the longest of their column, in a column of no
// fixed width: what a spreadsheet leaves of 01 beside 20.
std::vector<RoundLoader::Fault> RoundLoader::codeWidthFaults(std::vector<CodeColumn>& codes, const QString& path)
{
    std::vector<std::pair<int, Fault>> faults;
    for (const CodeColumn& column : codes) {
        if (column.check != CodeColumn::Check::Differ || column.widths.size() < 2)
            continue;
        const auto longest = column.widths.rbegin();
        for (auto width = std::next(column.widths.rbegin()); width != column.widths.rend(); ++width) {
            for (const auto& [line, value] : width->second.seen) {
                faults.push_back({line,
                                  {path, QString::number(line), column.name,
                                   QStringLiteral("the code \"%1\" has fewer digits than \"%2\" on line %3 of the same "
                                                  "column (%4 saved as %1?)")
                                       .arg(value, longest->second.value)
                                       .arg(longest->second.line)
                                       .arg(QString(longest->first - width->first, QLatin1Char('0')) + value)}});
            }
        }
        m_codesRefused.insert(column.key);
    }
    // A stable sort by line, so faults from several columns read down the file while keeping their
    // order within one line.
    std::stable_sort(faults.begin(), faults.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Fault> sorted;
    for (auto& [line, fault] : faults)
        sorted.push_back(std::move(fault));
    return sorted;
}

// What a column named with --any-width held, told back once the round is in: the widths of its
// codes of digits only, each with its count and its first code.
void RoundLoader::letThrough(const QString& path, const std::vector<CodeColumn>& codes)
{
    for (const CodeColumn& column : codes) {
        if (column.check != CodeColumn::Check::Named)
            continue;
        QString held;
        if (column.widths.empty()) {
            held = QStringLiteral("no code of digits only");
        } else {
            QStringList widths;
            for (const auto& [width, seen] : column.widths)
                widths.append(QStringLiteral("%1 digit%2 (%3, the first \"%4\" on line %5)")
                                  .arg(width)
                                  .arg(width == 1 ? QString() : QStringLiteral("s"))
                                  .arg(seen.count)
                                  .arg(seen.value)
                                  .arg(seen.line));
            held = QStringLiteral("codes of digits only of ") + widths.join(QStringLiteral(", "));
        }
        const QString checked = column.fixed ? QStringLiteral("not held to %1 digits").arg(column.fixed->width)
                                             : QStringLiteral("widths not compared");
        // m_toldNamed lets load find, after the COMMIT, any named option that no loaded file held.
        m_toldNamed.insert(column.key);
        QString named;
        for (const QString& each : namedColumns(column.key)) {
            if (m_namedWidth.contains(each)) {
                named = each;
                break;
            }
        }
        m_letThrough.append(QStringLiteral("%1, column %2: let through as named (%3 %4, %5): %6")
                                .arg(path, column.name, kAnyWidthOption, named, checked, held));
    }
}

// Never returns: prints up to ten faults and a count of the rest, adds the code advice when a code
// was refused, and throws CommandEnd 1. Any open transaction is left uncommitted.
void RoundLoader::refuseFaults(const std::vector<Fault>& faults) const
{
    int shown = 0;
    for (const Fault& fault : faults) {
        if (++shown > kMostFaults)
            break;
        QString where = fault.where;
        if (!fault.line.isEmpty())
            where += (fault.line.contains(QLatin1String(" and ")) ? QStringLiteral(", lines ") : QStringLiteral(", line "))
                + fault.line;
        if (fault.column)
            where += QStringLiteral(", column ") + *fault.column;
        m_command.say(where + QStringLiteral(": ") + fault.reason);
    }
    if (faults.size() > size_t(kMostFaults))
        m_command.say(QStringLiteral("%1 more faults").arg(faults.size() - size_t(kMostFaults)));
    if (!m_codesRefused.isEmpty())
        m_command.say(codesAdvice());
    OfficeCommand::sayPlain(m_command.nothingDone());
    throw CommandEnd{1};
}

// For a server that is silent or gone: the failure words replace a list of faults, and nothing was
// done.
void RoundLoader::silentEnd(const DbError& error, const QString& during, StatementLength length) const
{
    m_command.say(m_command.failureWords(error, m_settings, during, length));
    OfficeCommand::sayPlain(m_command.nothingDone());
    throw CommandEnd{1};
}

void RoundLoader::refusedRound(const DbError& error, const QString& during, StatementLength length) const
{
    // A timeout gets the failure words; any other error is told as the server's refusal of the
    // round, as a single fault on the folder.
    if (error.isTimeout())
        silentEnd(error, during, length);
    refuseFaults({{m_folder, {}, std::nullopt, QStringLiteral("the database refused the round: ") + error.text()}});
}

void RoundLoader::load()
{
    const QString during = QStringLiteral("the round was being loaded");
    try {
        // Strict mode and the row count are read before the transaction begins. m_rowsBefore, the
        // count of the first loaded table, is what stoppedWords later compares with.
        m_db.exec(QLatin1String(kStrictMode));
        if (!m_loaded.empty())
            m_rowsBefore = rowsOf(m_db, m_loaded.front().table);
    } catch (const DbError& error) {
        m_command.checkStopped();
        if (m_command.isSilence(error) || error.isConnectionLost())
            silentEnd(error, during);
        refusedRound(error, during);
    }
    // One transaction: a session that ends without its COMMIT (a refusal, a signal, a server
    // gone) leaves nothing behind.
    Db::Transaction transaction(m_db);
    // Inserts, checks, marks, then the COMMIT, in this order: the checks need every row in place,
    // and the marks read entoptions and student as loaded. Any refusal throws before the COMMIT.
    for (const Loaded& file : m_loaded)
        insertFile(file);
    runChecks();
    markOptions();
    // Set before the COMMIT goes out, so that a signal arriving while it runs is told as of
    // unknown outcome rather than as nothing done.
    m_committing = true;
    try {
        transaction.commit();
    } catch (const DbError& error) {
        m_command.checkStopped();
        // The COMMIT went out and its answer did not come back: the server may have kept the
        // round, and says nothing of it until it answers again.
        if (m_command.isSilence(error) || error.isConnectionLost() || error.isTimeout()) {
            m_command.say(m_command.failureWords(error, m_settings, QStringLiteral("the round was being committed")));
            m_command.say(QStringLiteral("the COMMIT of the round was sent and its answer never came: whether the round "
                                         "was loaded is not known; once the server answers, look (select count(*) from "
                                         "student) before loading again"));
            throw CommandEnd{1};
        }
        refusedRound(error, QStringLiteral("the round was being committed"));
    }
    m_committed = true;
    for (const QString& line : m_letThrough)
        std::fputs((QStringLiteral("load-round: ") + line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    // Tells each named option whose group no loaded file held, such as --any-width
    // masbank.fbankcode without masbank.csv in the folder.
    QStringList named(m_namedWidth.begin(), m_namedWidth.end());
    named.sort();
    for (const QString& column : named) {
        const QStringList each = namedColumns(column);
        if (std::none_of(each.begin(), each.end(), [&](const QString& c) { return m_toldNamed.contains(c); }))
            std::fputs(QStringLiteral("load-round: %1 %2: no such column in the files loaded, nothing let through\n")
                           .arg(kAnyWidthOption, column)
                           .toUtf8()
                           .constData(),
                       stdout);
    }
    std::fputs((loadedLine() + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// For example: "loaded: control (1 row), student (250 rows)".
QString RoundLoader::loadedLine() const
{
    QStringList parts;
    for (const Loaded& file : m_loaded)
        parts.append(QStringLiteral("%1 (%2 %3)").arg(file.table).arg(file.rows).arg(file.rows == 1 ? "row" : "rows"));
    return QStringLiteral("loaded: ") + parts.join(QStringLiteral(", "));
}

qint64 RoundLoader::rowsOf(Db& db, const QString& table)
{
    // The table name is set between backquotes in the text. Its callers pass only names from
    // m_loaded, which come from kTables.
    return db.queryOne(QStringLiteral("select count(*) from `%1`").arg(table), {}).at(0).toLongLong();
}

QStringList RoundLoader::stoppedWords(const OfficeCommand::Stopped& stopped) const
{
    // After the COMMIT's answer came, the load is told as done.
    if (m_committed)
        return {QStringLiteral("the round was committed before it ended: ") + loadedLine()};
    // The session was seen to go: what its COMMIT did is in the database now, and is read there.
    Db* look = m_command.controlLink();
    // Read through the other link, since the load's own session is gone. For a first file of 1
    // control row and 0 rows before: a count of 0 means nothing was kept, and 1 means the COMMIT
    // ran. Any other count, or a failed read, falls through to "not known".
    if (m_committing && stopped.sessionEnded && look && m_rowsBefore && !m_loaded.empty()) {
        try {
            const qint64 rows = rowsOf(*look, m_loaded.front().table);
            if (rows == *m_rowsBefore)
                return {QStringLiteral("the server ended the load's session before its COMMIT had kept anything"),
                        m_command.nothingDone()};
            if (rows == *m_rowsBefore + m_loaded.front().rows)
                return {QStringLiteral("the COMMIT of the round had run before the session ended: ") + loadedLine()};
        } catch (const DbError&) {
            // Not read: told as not known below.
        }
    }
    if (m_committing)
        return {QStringLiteral("load-round: the COMMIT of the round was sent and its answer never came: whether the round "
                               "was loaded is not known; once the server answers, look (select count(*) from student) "
                               "before loading again")};
    // Before the COMMIT went out, nothing was done.
    return {m_command.nothingDone()};
}

void RoundLoader::insertFile(const Loaded& file)
{
    const int columns = int(file.columns.size());
    // Also at least one row. For a file of 10 columns and 2,500 rows: min(1000, 3000) = 1000 rows
    // per batch, so two full batches and a last one of 500.
    const int batchRows = std::max(1, std::min(kBatchRows, kBatchValues / std::max(1, columns)));
    QStringList quoted;
    for (const QString& column : file.columns)
        quoted.append(QLatin1Char('`') + column + QLatin1Char('`'));
    const QString head = QStringLiteral("insert into `%1` (%2) values ").arg(file.table, quoted.join(QStringLiteral(", ")));
    // One group of placeholders per row, such as "(?, ?, ?)" for three columns. The full statement
    // is built once and reused for every full batch.
    const QString group = QLatin1Char('(') + QStringList(columns, QStringLiteral("?")).join(QStringLiteral(", "))
        + QLatin1Char(')');
    const auto statement = [&](int rows) { return head + QStringList(rows, group).join(QStringLiteral(", ")); };
    const QString full = statement(batchRows);

    CsvReader reader(file.path);
    // The header was already checked; file.columns holds the schema's names in the header's order,
    // so the fields line up with them.
    reader.next(); // the first line names the columns
    QVariantList values;
    values.reserve(qsizetype(batchRows) * columns);
    std::vector<int> lines;
    lines.reserve(size_t(batchRows));
    int sinceStop = 0;
    while (std::optional<CsvRecord> record = reader.next()) {
        QList<QByteArray>& fields = record->fields;
        // checkFile has already found these spare fields empty, so they are dropped without a
        // look.
        if (file.spare > 0 && fields.size() > columns)
            fields.resize(columns);
        for (const QByteArray& field : fields) {
            // An empty field and \N are null (the terminals read an empty text and null alike).
            if (field.isEmpty() || field == "\\N")
                values.append(QVariant());
            else
                values.append(QString::fromUtf8(field));
        }
        // lines runs beside values: the k-th row of the batch came from lines[k], which
        // insertFault uses to turn a batch row into a file line.
        lines.push_back(record->line);
        if (int(lines.size()) == batchRows) {
            insertBatch(file, full, values, lines);
            values.clear();
            lines.clear();
        }
        if (++sinceStop >= kRecordsBetweenStops) {
            sinceStop = 0;
            m_command.checkStopped();
        }
    }
    // The rows left over get a statement with exactly their number of groups.
    if (!lines.empty())
        insertBatch(file, statement(int(lines.size())), values, lines);
}

void RoundLoader::insertBatch(const Loaded& file, const QString& sql, const QVariantList& values,
                              const std::vector<int>& lines)
{
    try {
        // Long selects the longer statement timeout.
        m_db.exec(sql, values, StatementLength::Long);
    } catch (const DbError& error) {
        // Acted on in order: a signal, then a silent or lost server, then a value or key the
        // server refused (told at its line), then any other error. Each of these throws, so the
        // transaction is never committed.
        m_command.checkStopped();
        if (m_command.isSilence(error) || error.isConnectionLost())
            silentEnd(error, QStringLiteral("the round was being loaded"), StatementLength::Long);
        // A value the server refused, or a key repeated: told by the file's line and column.
        if (error.nativeError() > 0 && error.nativeError() < 2000 && !error.isTimeout() && !error.isBusy())
            refuseFaults({insertFault(file, error, values, lines)});
        refusedRound(error, QStringLiteral("the round was being loaded"), StatementLength::Long);
    }
}

RoundLoader::Fault RoundLoader::insertFault(const Loaded& file, const DbError& error, const QVariantList& values,
                                            const std::vector<int>& lines) const
{
    const int number = error.nativeError();
    const QString message = error.text();
    Fault fault{file.path, {}, std::nullopt, {}};
    static const QRegularExpression atRow(QStringLiteral("\\bat row (\\d+)"));
    static const QRegularExpression rowFirst(QStringLiteral("^Row (\\d+) "));
    int record = 0;
    if (const QRegularExpressionMatch m = atRow.match(message); m.hasMatch())
        record = m.captured(1).toInt();
    else if (const QRegularExpressionMatch r = rowFirst.match(message); r.hasMatch())
        record = r.captured(1).toInt();
    static const QRegularExpression fullColumn(QStringLiteral("column `[^`]*`\\.`[^`]*`\\.`([^`]+)`"));
    static const QRegularExpression plainColumn(QStringLiteral("column '([^']+)'"));
    static const QRegularExpression field(QStringLiteral("^Field '([^']+)'"));
    // A null in a column that takes none, as an insert's strict mode words it.
    static const QRegularExpression notNull(QStringLiteral("^Column '([^']+)' cannot be null"));
    // The first of the four patterns that matches gives the column; the patterns cover the message
    // forms that name one.
    for (const QRegularExpression* pattern : {&fullColumn, &plainColumn, &field, &notNull}) {
        if (const QRegularExpressionMatch m = pattern->match(message); m.hasMatch()) {
            fault.column = m.captured(1);
            break;
        }
    }
    // A null in a column that takes none is told without its row: it is the first row of the
    // insert that holds one there.
    if (record == 0 && fault.column && (number == 1048 || number == 1263 || number == 1364)) {
        const qsizetype at = file.columns.indexOf(*fault.column);
        const int columns = int(file.columns.size());
        // Finds the first row of the batch that is null at that column, as the server would have
        // stopped there. A column not among the file's columns leaves the row unknown.
        for (size_t row = 0; at >= 0 && row < lines.size(); ++row) {
            if (values.at(qsizetype(row) * columns + at).isNull()) {
                record = int(row) + 1;
                break;
            }
        }
    }
    if (record >= 1 && size_t(record) <= lines.size())
        fault.line = QString::number(lines[size_t(record - 1)]);
    QString reason = message;
    // The batch's row number is removed from the words, because the line the fault gives replaces
    // it.
    reason.remove(QRegularExpression(QStringLiteral(" at row \\d+")));
    if (fault.column) {
        const QString form = formOf(file.table, *fault.column, number);
        if (!form.isEmpty())
            reason += QStringLiteral(" (") + form + QLatin1Char(')');
    }
    fault.reason = reason;
    static const QRegularExpression duplicate(QStringLiteral("^Duplicate entry '(.*)' for key '([^']+)'"),
                                              QRegularExpression::DotMatchesEverythingOption);
    if (const QRegularExpressionMatch m = duplicate.match(message); number == 1062 && m.hasMatch()) {
        const QString value = m.captured(1);
        const QString key = m.captured(2).toLower();
        // control has one row, so a repeat is either the file's second row or a row the database
        // already held.
        if (file.table == QLatin1String("control")) {
            if (file.rows > 1) {
                fault.line = QString::number(file.secondLine);
                fault.reason = QStringLiteral("the round has one control row: the file holds more");
            } else {
                fault.reason = QStringLiteral("the round has one control row, and the database holds one already: "
                                              "change the row that is there (update control set ...)");
            }
            return fault;
        }
        const QStringList names = m_keys.value(file.table).value(key);
        // The fault names every column of the key in index order, in place of the single column
        // found above.
        fault.column = names.join(QStringLiteral(", "));
        // The lines that hold the key, in the file and (when only one) in the database.
        const std::vector<int> found = findLines(file.path, {Sought{names, {}, value}}).front();
        if (found.size() > 1) {
            fault.line = QStringLiteral("%1 and %2").arg(found[0]).arg(found[1]);
            fault.reason = QStringLiteral("the rows repeat the key ") + value;
        } else if (found.size() == 1) {
            fault.line = QString::number(found[0]);
            fault.reason = QStringLiteral("the key %1 is in the database already").arg(value);
        } else {
            fault.reason = QStringLiteral("the key %1 is repeated").arg(value);
        }
    }
    return fault;
}

void RoundLoader::runChecks()
{
    QSet<QString> loadedTables;
    QHash<QString, const Loaded*> byTable;
    for (const Loaded& file : m_loaded) {
        loadedTables.insert(file.table);
        byTable.insert(file.table, &file);
    }
    for (const Check& check : checks()) {
        // A check runs when its own table or any table in `after` was loaded. The first check that
        // returns rows is refused, so the later ones never run.
        bool runs = loadedTables.contains(check.table);
        for (const QString& table : check.after)
            runs = runs || loadedTables.contains(table);
        if (!runs)
            continue;
        DbRows rows;
        try {
            // The checks' texts end without a limit of their own, so each returns at most ten
            // rows.
            rows = m_db.query(check.select + QStringLiteral(" limit %1").arg(kMostFaults), {}, StatementLength::Long);
        } catch (const DbError& error) {
            m_command.checkStopped();
            if (m_command.isSilence(error) || error.isConnectionLost())
                silentEnd(error, QStringLiteral("the round was being checked"), StatementLength::Long);
            refusedRound(error, QStringLiteral("the round was being checked"), StatementLength::Long);
        }
        if (rows.empty())
            continue;
        const Loaded* file = byTable.value(check.table);
        const int findCount = int(check.find.size());
        std::vector<Sought> sought;
        for (const DbRow& row : rows) {
            Sought s;
            s.names = check.find;
            for (int i = 0; i < findCount; ++i)
                s.values.append(valueText(row, i));
            sought.push_back(s);
        }
        const std::vector<std::vector<int>> found =
            file && findCount > 0 ? findLines(file->path, sought) : std::vector<std::vector<int>>();
        std::vector<std::pair<int, Fault>> reasons;
        for (size_t k = 0; k < rows.size(); ++k) {
            const DbRow& row = rows[k];
            QStringList values;
            for (int i = findCount; i < row.size(); ++i)
                values.append(valueText(row, i));
            // With no file, the guarded table was not loaded: the faulty row was already in the
            // database and a newly loaded master no longer matches it.
            QString where = file ? file->path : check.table + QStringLiteral(" (the row already in the database)");
            int line = 0;
            // Three cases, in order: a check without key columns points at the file's first data
            // line; a row found in the file points at its first line; a row not found is named by
            // its key values as one already in the database.
            if (file && findCount == 0) {
                line = file->firstLine;
            } else if (file && !found[k].empty()) {
                line = found[k].front();
            } else if (findCount > 0) {
                QStringList keys;
                for (int i = 0; i < findCount; ++i)
                    keys.append(check.find.at(i) + QLatin1Char(' ') + sought[k].values.at(i));
                where = QStringLiteral("%1 (a row already in the database: %2)").arg(check.table, keys.join(QStringLiteral(", ")));
            }
            reasons.push_back({line, {where, line > 0 ? QString::number(line) : QString(), check.column, check.says(values)}});
        }
        // Sorted by line, so a fault with no line comes first and the rest read down the file.
        std::stable_sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Fault> faults;
        for (auto& [line, fault] : reasons)
            faults.push_back(std::move(fault));
        refuseFaults(faults);
    }
}

void RoundLoader::markOptions()
{
    // The same test as in checkFiles, which has already made sure student.foptions exists.
    const bool marks = std::any_of(m_loaded.begin(), m_loaded.end(), [](const Loaded& file) {
        return file.table == QLatin1String("student") || file.table == QLatin1String("entoptions");
    });
    if (!marks)
        return;
    try {
        m_db.exec(QLatin1String(kUnmarkOptions), {}, StatementLength::Long);
        m_db.exec(QLatin1String(kMarkOptions), {}, StatementLength::Long);
    } catch (const DbError& error) {
        m_command.checkStopped();
        if (m_command.isSilence(error) || error.isConnectionLost())
            silentEnd(error, QStringLiteral("the candidates with options were being marked"), StatementLength::Long);
        refusedRound(error, QStringLiteral("the candidates with options were being marked"), StatementLength::Long);
    }
}

} // namespace counsel::office
