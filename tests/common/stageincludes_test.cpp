// The rule between the source folders, read from the sources: a second line of defence beside the
// build, where each library sees only the headers of what it links (src/CMakeLists.txt).
//
// - A stage folder includes only src/common, never another stage: stages meet through the
//   database and the candidate hand-off, and what two of them share lives once in src/common.
//   src/shell builds the menu and may include every stage.
// - src/common is libraries, each in a folder of its own: core <- db <- ui <- {widgets,
//   documents}, and net on core. A library includes only its own headers and those below it.
// - A store (a file named *store) holds SQL: it includes only core and db of src/common, so that
//   its statements can run where there are no widgets (the hall service, the load program).
// The hall service stands on core, db and net alone.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// What each library of src/common may include, itself among them.
const QHash<QString, QStringList>& libraryRule()
{
    static const QHash<QString, QStringList> rule = {
        {QStringLiteral("core"), {QStringLiteral("core")}},
        {QStringLiteral("db"), {QStringLiteral("core"), QStringLiteral("db")}},
        {QStringLiteral("ui"), {QStringLiteral("core"), QStringLiteral("db"), QStringLiteral("ui")}},
        {QStringLiteral("widgets"),
         {QStringLiteral("core"), QStringLiteral("db"), QStringLiteral("ui"), QStringLiteral("widgets")}},
        {QStringLiteral("documents"),
         {QStringLiteral("core"), QStringLiteral("db"), QStringLiteral("ui"), QStringLiteral("documents")}},
        {QStringLiteral("net"), {QStringLiteral("core"), QStringLiteral("net")}},
    };
    return rule;
}

// Stores that the build still lists with their stage's forms, and why: each reads a global of
// the shared context (the signed-in user's section) or streams onto the workbook builder. Each
// moves to its stage's store library once it no longer does.
const QSet<QString>& storesWithTheForms()
{
    static const QSet<QString> stores = {
        QStringLiteral("allotment/allotliststore"),
        QStringLiteral("verification/verifyliststore"),
        QStringLiteral("reports/reportstore"),
    };
    return stores;
}

// The library of each header of src/common, by the folder it is in ("db.h" -> "db").
QHash<QString, QString> librariesOfCommon()
{
    QHash<QString, QString> libraryOf;
    const QDir common(QStringLiteral(COUNSEL_SOURCE_DIR "/src/common"));
    for (const QString& library : common.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& header : QDir(common.filePath(library)).entryList({QStringLiteral("*.h")}, QDir::Files))
            libraryOf.insert(header, library);
    return libraryOf;
}

// The headers a library of src/common keeps to itself ("db/dbhandles.h"): in its folder, but not
// listed in src/CMakeLists.txt, so no target reaches them through the library. Only the files
// beside such a header see it, and they name it without a folder.
QSet<QString> keptHeadersOfCommon()
{
    QFile list(QStringLiteral(COUNSEL_SOURCE_DIR "/src/CMakeLists.txt"));
    if (!list.open(QIODevice::ReadOnly))
        return {};
    const QString listed = QString::fromUtf8(list.readAll());
    QSet<QString> kept;
    const QDir common(QStringLiteral(COUNSEL_SOURCE_DIR "/src/common"));
    for (const QString& library : common.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& header : QDir(common.filePath(library)).entryList({QStringLiteral("*.h")}, QDir::Files))
            if (!listed.contains(QStringLiteral("common/%1/%2").arg(library, header)))
                kept.insert(library + QLatin1Char('/') + header);
    return kept;
}

// Why a file (its path under src/, "fees/feestore.cpp") may not include `header` (a path as the
// include names it, "common/db.h"); empty when it may. `libraryOf` maps each header of
// src/common to its library; `kept` names the headers a library keeps to itself ("db/dbhandles.h");
// `stages` are the folders under src/ other than common.
QString crossing(const QString& file, const QString& header, const QHash<QString, QString>& libraryOf,
                 const QSet<QString>& kept, const QStringList& stages)
{
    const QStringList parts = file.split(QLatin1Char('/'));
    const QString from = parts.first();
    const qsizetype slash = header.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        // Within src/common every header is named with its folder, as everywhere else, so that
        // the include reaches it through its library alone.
        if (from == QLatin1String("common") && header.endsWith(QLatin1String(".h"))) {
            const QString own = parts.size() > 2 ? parts.at(1) : QString();
            if (kept.contains(own + QLatin1Char('/') + header))
                return {};
            return QStringLiteral("a header of src/common without \"common/\"");
        }
        return {};
    }
    const QString folder = header.left(slash);
    const QString name = header.mid(slash + 1);
    if (folder == QLatin1String("common")) {
        const QString library = libraryOf.value(name);
        if (library.isEmpty())
            return QStringLiteral("names no header of src/common");
        if (kept.contains(library + QLatin1Char('/') + name))
            return QStringLiteral("a header %1 keeps to itself").arg(library);
        if (from == QLatin1String("common")) {
            const QString own = parts.size() > 2 ? parts.at(1) : QString();
            if (!libraryRule().value(own).contains(library))
                return QStringLiteral("a header of %1 in %2").arg(library, own);
            return {};
        }
        const QString base = QFileInfo(file).completeBaseName();
        const bool store = base.endsWith(QLatin1String("store")) && from != QLatin1String("shell")
                           && !storesWithTheForms().contains(from + QLatin1Char('/') + base);
        if (store && library != QLatin1String("core") && library != QLatin1String("db"))
            return QStringLiteral("a header of %1 in a store").arg(library);
        if (from == QLatin1String("hall") && (library == QLatin1String("ui") || library == QLatin1String("widgets")
                                              || library == QLatin1String("documents")))
            return QStringLiteral("a header of %1 in the hall service").arg(library);
        return {};
    }
    if (!stages.contains(folder))
        return {};
    if (from == QLatin1String("common"))
        return QStringLiteral("a stage in src/common");
    if (from != QLatin1String("shell") && folder != from)
        return QStringLiteral("another stage");
    return {};
}

struct IncludeCase {
    const char* name;
    const char* file;
    const char* header;
    bool allowed;
};

std::ostream& operator<<(std::ostream& out, const IncludeCase& c)
{
    return out << c.name;
}

TEST(StageIncludes, TheRuleBetweenTheFolders)
{
    const QHash<QString, QString> libraryOf = {
        {QStringLiteral("codes.h"), QStringLiteral("core")},     {QStringLiteral("db.h"), QStringLiteral("db")},
        {QStringLiteral("messages.h"), QStringLiteral("ui")},    {QStringLiteral("spreadgrid.h"), QStringLiteral("widgets")},
        {QStringLiteral("printjob.h"), QStringLiteral("documents")}, {QStringLiteral("http.h"), QStringLiteral("net")},
        {QStringLiteral("dbhandles.h"), QStringLiteral("db")},
    };
    const QSet<QString> kept = {QStringLiteral("db/dbhandles.h")};
    const QStringList stages = {QStringLiteral("fees"), QStringLiteral("allotment"), QStringLiteral("registration"),
                                QStringLiteral("shell"), QStringLiteral("hall")};
    const std::vector<IncludeCase> cases = {
        {"a stage's form includes common", "fees/frmpayment.cpp", "common/messages.h", true},
        {"a stage includes its own header", "fees/frmpayment.cpp", "fees/feestore.h", true},
        {"a stage includes another stage", "fees/frmpayment.cpp", "allotment/allotmentstore.h", false},
        {"common includes a stage", "common/db/db.cpp", "registration/registrationstore.h", false},
        {"the shell includes a stage", "shell/mdimainmenu.cpp", "allotment/frmseatallot.h", true},
        {"a header of the same folder without a path", "fees/feestore.cpp", "feestore.h", true},
        {"a folder that is no part of src", "fees/feestore.cpp", "support/printers.h", true},
        {"common names a sibling without its folder", "common/ui/errorbox.cpp", "messages.h", false},
        {"db names a header it keeps to itself", "common/db/db.cpp", "dbhandles.h", true},
        {"ui names a header db keeps to itself", "common/ui/errorbox.cpp", "dbhandles.h", false},
        {"db names a header it keeps to itself with its folder", "common/db/db.cpp", "common/dbhandles.h", false},
        {"a store names a header db keeps to itself", "fees/feestore.cpp", "common/dbhandles.h", false},
        {"common includes its moc file", "common/documents/documentbuilder.cpp", "documentbuilder.moc", true},
        {"an include of common that names no header there", "fees/feestore.cpp", "common/nothing.h", false},
        {"a store includes db", "fees/feestore.cpp", "common/db.h", true},
        {"a store's header includes core", "fees/feestore.h", "common/codes.h", true},
        {"a store includes ui", "fees/feestore.cpp", "common/messages.h", false},
        {"a store includes widgets", "fees/paymentliststore.h", "common/spreadgrid.h", false},
        {"a store includes documents", "fees/feestore.cpp", "common/printjob.h", false},
        {"a store includes net", "fees/feestore.cpp", "common/http.h", false},
        {"a store still listed with the forms", "allotment/allotliststore.cpp", "common/messages.h", true},
        {"the shell's stores", "shell/userstore.cpp", "common/messages.h", true},
        {"core includes core", "common/core/helpers.cpp", "common/codes.h", true},
        {"core includes db", "common/core/helpers.cpp", "common/db.h", false},
        {"db includes ui", "common/db/holdflag.h", "common/messages.h", false},
        {"ui includes db", "common/ui/errorbox.cpp", "common/db.h", true},
        {"ui includes widgets", "common/ui/childform.cpp", "common/spreadgrid.h", false},
        {"widgets includes ui", "common/widgets/spreadgrid.cpp", "common/messages.h", true},
        {"widgets includes documents", "common/widgets/spreadgrid.cpp", "common/printjob.h", false},
        {"documents includes widgets", "common/documents/printjob.cpp", "common/spreadgrid.h", false},
        {"net includes core", "common/net/http.cpp", "common/codes.h", true},
        {"net includes db", "common/net/http.cpp", "common/db.h", false},
        {"the hall includes net", "hall/hallpages.cpp", "common/http.h", true},
        {"a store of the hall includes net", "hall/hallstore.cpp", "common/http.h", false},
        {"the hall includes ui", "hall/hallpages.cpp", "common/messages.h", false},
        {"the hall includes widgets", "hall/hallpages.cpp", "common/spreadgrid.h", false},
    };
    for (const IncludeCase& c : cases)
        EXPECT_EQ(crossing(QString::fromUtf8(c.file), QString::fromUtf8(c.header), libraryOf, kept, stages).isEmpty(),
                  c.allowed)
            << c;
}

TEST(StageIncludes, EveryIncludeKeepsTheRule)
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""),
                                            QRegularExpression::MultilineOption);
    const QDir src(QStringLiteral(COUNSEL_SOURCE_DIR "/src"));
    const QHash<QString, QString> libraryOf = librariesOfCommon();
    const QSet<QString> kept = keptHeadersOfCommon();
    EXPECT_EQ(QSet<QString>(libraryOf.cbegin(), libraryOf.cend()),
              QSet<QString>(libraryRule().keyBegin(), libraryRule().keyEnd()));
    QStringList stages = src.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    stages.removeAll(QStringLiteral("common"));
    QStringList broken;
    int files = 0;
    for (QDirIterator it(src.path(), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        const QString file = src.relativeFilePath(path);
        if (!file.contains(QLatin1Char('/')))
            continue; // src/main.cpp: the program, which links everything
        QFile source(path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        const QString text = QString::fromUtf8(source.readAll());
        for (auto match = include.globalMatch(text); match.hasNext();) {
            const QString header = match.next().captured(1);
            const QString why = crossing(file, header, libraryOf, kept, stages);
            if (!why.isEmpty())
                broken.append(QStringLiteral("%1 includes %2: %3").arg(file, header, why));
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(broken.isEmpty()) << broken.join(QLatin1Char('\n')).toStdString();
}

} // namespace
