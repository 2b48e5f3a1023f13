// The README and docs/ are read by an IT office that follows their links: every relative link must
// reach a file, and an anchor a heading of it; every test the architecture page names must exist.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/filetext.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <vector>

namespace {

using counsel::test::fileText;

// The lines outside fenced code blocks: a "# comment" in a shell block is no heading, and a
// bracket in an ini block no link.
QStringList proseLines(const QString& text)
{
    QStringList lines;
    bool fenced = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("```"))) {
            fenced = !fenced;
            continue;
        }
        if (!fenced)
            lines.append(line);
    }
    return lines;
}

// A heading's anchor as the usual Markdown renderers make it: lower case, punctuation dropped,
// blanks turned into hyphens, a repeated heading numbered -1, -2, ...
QSet<QString> anchorsOf(const QString& text)
{
    static const QRegularExpression heading(QStringLiteral("^#{1,6}\\s+(.*?)\\s*#*\\s*$"));
    static const QRegularExpression dropped(QStringLiteral("[^\\p{L}\\p{N} _-]"));
    QSet<QString> anchors;
    std::map<QString, int> seen;
    for (const QString& line : proseLines(text)) {
        const auto match = heading.match(line);
        if (!match.hasMatch())
            continue;
        QString slug = match.captured(1).toLower().remove(dropped).replace(QLatin1Char(' '), QLatin1Char('-'));
        const int count = seen[slug]++;
        if (count > 0)
            slug += QLatin1Char('-') + QString::number(count);
        anchors.insert(slug);
    }
    return anchors;
}

// Every relative link of the given Markdown files (paths relative to root) that reaches no file,
// or no heading of it, as "file: target".
QStringList brokenLinks(const QString& root, const QStringList& files)
{
    static const QRegularExpression link(QStringLiteral("\\]\\(([^)\\s]+)\\)"));
    static const QRegularExpression inlineCode(QStringLiteral("`[^`]*`"));
    QStringList broken;
    for (const QString& file : files) {
        const QString path = QDir(root).filePath(file);
        const QString text = fileText(path);
        if (text.isEmpty()) {
            broken.append(file + QStringLiteral(": the file itself cannot be read"));
            continue;
        }
        for (QString line : proseLines(text)) {
            line.remove(inlineCode);
            for (auto it = link.globalMatch(line); it.hasNext();) {
                const QString target = it.next().captured(1);
                if (target.contains(QLatin1String("://")) || target.startsWith(QLatin1String("mailto:")))
                    continue;
                const qsizetype hash = target.indexOf(QLatin1Char('#'));
                const QString targetFile = hash < 0 ? target : target.left(hash);
                const QString anchor = hash < 0 ? QString() : target.mid(hash + 1);
                const QString targetPath =
                    targetFile.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).dir().filePath(targetFile));
                if (!QFileInfo::exists(targetPath)) {
                    broken.append(file + QStringLiteral(": ") + target);
                    continue;
                }
                if (!anchor.isEmpty() && !anchorsOf(fileText(targetPath)).contains(anchor))
                    broken.append(file + QStringLiteral(": ") + target);
            }
        }
    }
    return broken;
}

QStringList documentationFiles()
{
    QStringList files{QStringLiteral("README.md")};
    const QDir docs(QStringLiteral(COUNSEL_SOURCE_DIR "/docs"));
    for (const QString& name : docs.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        files.append(QStringLiteral("docs/") + name);
    return files;
}

struct LinkCase {
    const char* name;
    const char* text;
    bool broken;
};

std::ostream& operator<<(std::ostream& out, const LinkCase& c)
{
    return out << c.name;
}

TEST(DocsLinks, TheCheckFindsEachKindOfBrokenLink)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkdir(QStringLiteral("docs"));
    QFile other(root.filePath(QStringLiteral("docs/other.md")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("# Other page\n\n## 1. The database server\n\n## Settings\n\n## Settings\n\n"
                "```sh\n# not a heading\n```\n");
    other.close();

    const std::vector<LinkCase> cases = {
        {"a file that exists", "[x](other.md)", false},
        {"a file that does not exist", "[x](missing.md)", true},
        {"a heading with a number and a full stop", "[x](other.md#1-the-database-server)", false},
        {"a heading that does not exist", "[x](other.md#2-the-accounts)", true},
        {"a repeated heading's second anchor", "[x](other.md#settings-1)", false},
        {"a comment in a code block is no heading", "[x](other.md#not-a-heading)", true},
        {"a heading of the page itself", "# Here\n\n[x](#here)", false},
        {"a missing heading of the page itself", "# Here\n\n[x](#there)", true},
        {"a link up out of docs/", "[x](../docs/other.md)", false},
        {"an address on the web is not followed", "[x](https://example.org/none.md)", false},
        {"a link inside inline code is no link", "`[x](missing.md)`", false},
        {"a link inside a code block is no link", "```\n[x](missing.md)\n```", false},
    };
    for (const LinkCase& c : cases) {
        QFile page(root.filePath(QStringLiteral("docs/page.md")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
        page.write(c.text);
        page.close();
        const QStringList broken = brokenLinks(root.path(), {QStringLiteral("docs/page.md")});
        EXPECT_EQ(!broken.isEmpty(), c.broken) << c << ": " << broken.join(QStringLiteral(", ")).toStdString();
    }
}

TEST(DocsLinks, EveryRelativeLinkOfTheReadmeAndDocsReachesItsFileAndHeading)
{
    const QStringList files = documentationFiles();
    ASSERT_GE(files.size(), 6) << "README.md and the pages of docs/";
    const QStringList broken = brokenLinks(QStringLiteral(COUNSEL_SOURCE_DIR), files);
    EXPECT_TRUE(broken.isEmpty()) << broken.join(QLatin1Char('\n')).toStdString();
}

TEST(DocsLinks, TheReadmeStaysAFrontDoorUnderTwoHundredLines)
{
    const QString text = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/README.md"));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_LT(text.count(QLatin1Char('\n')), 200);
}

// The architecture page names the tests that hold each decision as `ctest name`: `Suite.Test`.
TEST(DocsLinks, EveryTestTheArchitecturePageNamesExists)
{
    const QString page = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/docs/architecture.md"));
    ASSERT_FALSE(page.isEmpty());
    QString sources;
    QDirIterator::IteratorFlags flags = QDirIterator::Subdirectories;
    for (QDirIterator it(QStringLiteral(COUNSEL_SOURCE_DIR "/tests"), {QStringLiteral("*.cpp")}, QDir::Files, flags);
         it.hasNext();)
        sources += fileText(it.next());
    const QString lists = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/tests/CMakeLists.txt"));
    // A test is registered by name, or by `counsel_add_tests`, which names each test after its
    // source file.
    QStringList registered;
    static const QRegularExpression byName(QStringLiteral("counsel_add_test\\((\\w+) "));
    for (auto it = byName.globalMatch(lists); it.hasNext();)
        registered += it.next().captured(1);
    static const QRegularExpression bySource(QStringLiteral("counsel_add_tests\\(([^)]*)\\)"));
    static const QRegularExpression source(QStringLiteral("(\\w+)\\.cpp"));
    for (auto it = bySource.globalMatch(lists); it.hasNext();)
        for (auto file = source.globalMatch(it.next().captured(1)); file.hasNext();)
            registered += file.next().captured(1);

    static const QRegularExpression named(QStringLiteral("`(\\w+)`: `(\\w+)\\.(\\w+)`"));
    int count = 0;
    for (auto it = named.globalMatch(page); it.hasNext(); ++count) {
        const auto match = it.next();
        const QString test = match.captured(2) + QStringLiteral(", ") + match.captured(3) + QLatin1Char(')');
        EXPECT_TRUE(sources.contains(QLatin1Char('(') + test)) << match.captured(0).toStdString();
        EXPECT_TRUE(registered.contains(match.captured(1))) << match.captured(0).toStdString();
    }
    EXPECT_GE(count, 27) << "at least one test for each decision";
}

// The commands of the fenced blocks of a page, in the page's order: a line ended by a backslash
// goes on in the next.
QStringList fencedCommands(const QString& text)
{
    QStringList commands;
    bool fenced = false;
    QString pending;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("```"))) {
            fenced = !fenced;
            continue;
        }
        if (!fenced)
            continue;
        pending += line.trimmed();
        if (pending.endsWith(QLatin1Char('\\'))) {
            pending.chop(1);
            pending += QLatin1Char(' ');
            continue;
        }
        commands.append(pending);
        pending.clear();
    }
    return commands;
}

// Followed from the top, the installation guide never uses what a later step makes: the server
// takes TLS clients only, so every command that reaches it over the network comes after the
// server's TLS and the authority's file on the PC, and carries what verifies the server; the
// tables go in after the database is made; every terminal settings example names its TLS.
TEST(DocsLinks, TheInstallationGuideWorksInTheOrderItIsWritten)
{
    const QString guide = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/docs/install.md"));
    ASSERT_FALSE(guide.isEmpty());
    const QStringList commands = fencedCommands(guide);
    const auto firstIndex = [&](const QRegularExpression& pattern) {
        for (int i = 0; i < commands.size(); ++i)
            if (pattern.match(commands.at(i)).hasMatch())
                return i;
        return int(commands.size());
    };
    const int serverTls = firstIndex(QRegularExpression(QStringLiteral("^require_secure_transport\\s*=\\s*ON")));
    const int authorityPlaced = firstIndex(QRegularExpression(QStringLiteral("install .*ca\\.pem /etc/counsel/ca\\.pem$")));
    const int databaseMade = firstIndex(QRegularExpression(QStringLiteral("^CREATE DATABASE rovma_coun")));
    ASSERT_LT(serverTls, commands.size()) << "the guide gives the server no TLS";
    ASSERT_LT(authorityPlaced, commands.size()) << "the guide places no authority's file";
    ASSERT_LT(databaseMade, commands.size()) << "the guide makes no database";

    static const QRegularExpression network(QStringLiteral("\\bmariadb(-dump)? -h |COUNSEL_DB_SERVER="));
    static const QRegularExpression mariadbLine(QStringLiteral("\\bmariadb(-dump)? -h "));
    static const QRegularExpression scriptVerified(QStringLiteral("COUNSEL_DB_CA=/etc/counsel/ca\\.pem"));
    static const QRegularExpression schema(QStringLiteral("schema\\.sql$"));
    for (int i = 0; i < commands.size(); ++i) {
        const QString& command = commands.at(i);
        if (network.match(command).hasMatch()) {
            EXPECT_GT(i, serverTls) << "before the server's TLS: " << command.toStdString();
            EXPECT_GT(i, authorityPlaced) << "before the authority's file is on the PC: " << command.toStdString();
            // The mariadb tools answer a server's request for the old 3.23 method with a weak hash
            // of the password and read the PC's option files: no line of the guide reaches the
            // server over the network through them; the office's commands do, at a stated level.
            EXPECT_FALSE(mariadbLine.match(command).hasMatch()) << "through the mariadb tools: " << command.toStdString();
            EXPECT_TRUE(scriptVerified.match(command).hasMatch()) << "does not verify the server: " << command.toStdString();
        }
        if (schema.match(command).hasMatch()) {
            EXPECT_GT(i, databaseMade) << "before the database is made: " << command.toStdString();
        }
    }
    // Nor does a line written in the prose of the office's guides.
    static const QRegularExpression inlineCode(QStringLiteral("`([^`]*)`"));
    for (const QString& page : {QStringLiteral("install.md"), QStringLiteral("round-files.md"), QStringLiteral("operating.md"),
                                QStringLiteral("hall.md")}) {
        const QString text = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/docs/") + page);
        for (const QString& line : proseLines(text))
            for (auto it = inlineCode.globalMatch(line); it.hasNext();) {
                const QString code = it.next().captured(1);
                EXPECT_FALSE(mariadbLine.match(code).hasMatch()) << page.toStdString() << ": " << code.toStdString();
            }
        for (const QString& command : fencedCommands(text)) {
            EXPECT_FALSE(mariadbLine.match(command).hasMatch()) << page.toStdString() << ": " << command.toStdString();
        }
    }
    // Every terminal's settings example (the server, the account and its password) names the
    // terminal's TLS level and authority.
    bool inDatabaseSection = false;
    bool server = false, password = false, tls = false, ca = false;
    int examples = 0;
    const auto endSection = [&] {
        if (inDatabaseSection && server && password) {
            ++examples;
            EXPECT_TRUE(tls && ca) << "a [database] example without tls and ca, example " << examples;
        }
        inDatabaseSection = server = password = tls = ca = false;
    };
    bool fenced = false;
    for (const QString& raw : guide.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("```"))) {
            endSection();
            fenced = !fenced;
            continue;
        }
        if (!fenced)
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            endSection();
            inDatabaseSection = line == QLatin1String("[database]");
            continue;
        }
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        server = server || key == QLatin1String("server");
        password = password || key == QLatin1String("password");
        tls = tls || key == QLatin1String("tls");
        ca = ca || key == QLatin1String("ca");
    }
    EXPECT_GE(examples, 1) << "the terminal's settings example";
}

// The faults of a guide's step numbering: its steps are numbered once, the numbered headings
// running 1, 2, 3, ... and the parts of step N as N.1, N.2, ... under it; no heading without a
// number stands between two numbered steps (the reference sections after the last one may).
QStringList stepNumberingFaults(const QString& guide)
{
    static const QRegularExpression heading(QStringLiteral("^(#{2,3})\\s+(.*)$"));
    static const QRegularExpression step(QStringLiteral("^(\\d+)\\.\\s"));
    static const QRegularExpression part(QStringLiteral("^(\\d+)\\.(\\d+)\\s"));
    QStringList faults;
    int top = 0;
    int sub = 0;
    QString unnumbered;
    for (const QString& line : proseLines(guide)) {
        const auto match = heading.match(line);
        if (!match.hasMatch())
            continue;
        const QString title = match.captured(2);
        if (match.captured(1).size() == 2) {
            const auto number = step.match(title);
            if (!number.hasMatch()) {
                if (top > 0 && unnumbered.isEmpty())
                    unnumbered = title;
                continue;
            }
            if (!unnumbered.isEmpty())
                faults.append(QStringLiteral("a step without a number before step %1: %2").arg(number.captured(1), unnumbered));
            if (number.captured(1).toInt() != top + 1)
                faults.append(QStringLiteral("step %1 after step %2").arg(number.captured(1)).arg(top));
            top = number.captured(1).toInt();
            sub = 0;
            unnumbered.clear();
            continue;
        }
        if (top == 0 && !title.isEmpty() && title.at(0).isDigit()) {
            faults.append(QStringLiteral("a numbered part before the first step: ") + title);
            continue;
        }
        const auto number = part.match(title);
        if (number.hasMatch()) {
            if (number.captured(1).toInt() != top || number.captured(2).toInt() != sub + 1)
                faults.append(QStringLiteral("part %1.%2 after %3.%4").arg(number.captured(1), number.captured(2)).arg(top).arg(sub));
            sub = number.captured(2).toInt();
        } else if (!title.isEmpty() && title.at(0).isDigit()) {
            faults.append(QStringLiteral("a part numbered apart from its step: ") + title);
        }
    }
    return faults;
}

// The links whose text names a step of the installation guide ("step 9", "step 3.3") and lead
// to a heading of another number, in a page's text; `guideLink` is how the page links to the
// guide ("#" in the guide itself, "install.md#" in the others).
QStringList stepLinkFaults(const QString& text, const QString& guideLink)
{
    const QRegularExpression link(QStringLiteral("\\[([^\\]]*\\b[Ss]tep (\\d+)(?:\\.(\\d+))?\\b[^\\]]*)\\]\\(")
                                  + QRegularExpression::escape(guideLink) + QStringLiteral("([^)]*)\\)"));
    QStringList faults;
    for (const QString& line : proseLines(text)) {
        for (auto it = link.globalMatch(line); it.hasNext();) {
            const auto match = it.next();
            const QString number = match.captured(2) + match.captured(3);
            if (!match.captured(4).startsWith(number + QLatin1Char('-')))
                faults.append(match.captured(0));
        }
    }
    return faults;
}

TEST(DocsLinks, TheStepCheckFindsEachKindOfFault)
{
    struct Case {
        const char* name;
        const char* guide;
        bool fault;
    };
    const std::vector<Case> cases = {
        {"one numbering", "## 1. A\n### 1.1 B\n### 1.2 C\n## 2. D\n## Settings\n", false},
        {"parts numbered as steps of their own", "## 1. A\n### 1. B\n## 2. D\n", true},
        {"a step without a number between two", "## 1. A\n## TLS\n### 1. B\n## 2. D\n", true},
        {"an unnumbered section before the steps", "## Packages\n### 1. B\n## 1. D\n", true},
        {"a step left out", "## 1. A\n## 3. D\n", true},
        {"a part under another step", "## 1. A\n## 2. B\n### 1.1 C\n", true},
        {"a link to another step than it names", "## 1. A\n## 2. B\nsee [step 2](#1-a)\n", true},
        {"a link to the step it names", "## 1. A\n## 2. B\n### 2.1 C\nsee [step 2.1](#21-c)\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString guide = QString::fromUtf8(c.guide);
        EXPECT_EQ(!(stepNumberingFaults(guide) + stepLinkFaults(guide, QStringLiteral("#"))).isEmpty(), c.fault);
    }
}

// The installation guide numbers its steps once, and every link of the docs that names one of
// its steps leads to that step.
TEST(DocsLinks, TheInstallationGuideNumbersItsStepsOnce)
{
    const QString guide = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/docs/install.md"));
    ASSERT_FALSE(guide.isEmpty());
    EXPECT_EQ(stepNumberingFaults(guide), QStringList());
    EXPECT_EQ(stepLinkFaults(guide, QStringLiteral("#")), QStringList());
    QDirIterator pages(QStringLiteral(COUNSEL_SOURCE_DIR "/docs"), {QStringLiteral("*.md")}, QDir::Files);
    QStringList texts{fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/README.md"))};
    while (pages.hasNext())
        texts.append(fileText(pages.next()));
    for (const QString& text : texts)
        EXPECT_EQ(stepLinkFaults(text, QStringLiteral("install.md#")), QStringList());
}

// Every line a hall board writes on its standard error while it starts has its row in the
// troubleshooting table of operating.md, as far as the line's fixed words go.
TEST(DocsLinks, EveryLineABoardWritesAtStartHasATroubleshootingRow)
{
    const QString source = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/src/shell/boardstart.cpp"));
    const QString operating = fileText(QStringLiteral(COUNSEL_SOURCE_DIR "/docs/operating.md"));
    ASSERT_FALSE(source.isEmpty());
    static const QRegularExpression line(QStringLiteral("fprintf\\(stderr,\\s*\"((?:[^\"\\\\%]|\\\\.)*)"));
    int lines = 0;
    for (auto it = line.globalMatch(source); it.hasNext(); ++lines) {
        QString words = it.next().captured(1);
        if (words.endsWith(QLatin1String("\\n")))
            words.chop(2);
        EXPECT_TRUE(operating.contains(words)) << "no row for: " << words.toStdString();
    }
    EXPECT_GE(lines, 4) << "the board's lines were not found";
}

} // namespace
