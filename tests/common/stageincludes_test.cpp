// A stage folder includes only src/common, never another stage: stages meet through the
// database and the candidate hand-off, and what two of them share lives once in src/common.
// src/shell builds the menu and may include every stage.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// Whether a file of the folder `from` (a folder under src/) may include `header` (a path as the
// include names it, "common/db.h").
bool mayInclude(const QString& from, const QString& header)
{
    const qsizetype slash = header.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return true;
    const QString folder = header.left(slash);
    const QDir src(QStringLiteral(COUNSEL_SOURCE_DIR "/src"));
    if (!src.exists(folder))
        return true;
    return from == QLatin1String("shell") || folder == QLatin1String("common") || folder == from;
}

struct IncludeCase {
    const char* name;
    const char* from;
    const char* header;
    bool allowed;
};

std::ostream& operator<<(std::ostream& out, const IncludeCase& c)
{
    return out << c.name;
}

TEST(StageIncludes, TheRuleBetweenTheFolders)
{
    const std::vector<IncludeCase> cases = {
        {"a stage includes common", "fees", "common/db.h", true},
        {"a stage includes its own header", "fees", "fees/feestore.h", true},
        {"a stage includes another stage", "fees", "allotment/allotmentstore.h", false},
        {"common includes a stage", "common", "registration/registrationstore.h", false},
        {"the shell includes a stage", "shell", "allotment/frmseatallot.h", true},
        {"a header of the same folder without a path", "fees", "feestore.h", true},
        {"a folder that is no part of src", "fees", "support/printers.h", true},
    };
    for (const IncludeCase& c : cases)
        EXPECT_EQ(mayInclude(QString::fromUtf8(c.from), QString::fromUtf8(c.header)), c.allowed) << c;
}

TEST(StageIncludes, NoStageIncludesAnotherStage)
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^\"]+)\""),
                                            QRegularExpression::MultilineOption);
    const QDir src(QStringLiteral(COUNSEL_SOURCE_DIR "/src"));
    QStringList crossing;
    int files = 0;
    for (const QString& folder : src.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (QDirIterator it(src.filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            ++files;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto match = include.globalMatch(text); match.hasNext();) {
                const QString header = match.next().captured(1);
                if (!mayInclude(folder, header))
                    crossing.append(src.relativeFilePath(path) + QStringLiteral(" includes ") + header);
            }
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(crossing.isEmpty()) << crossing.join(QLatin1Char('\n')).toStdString();
}

} // namespace
