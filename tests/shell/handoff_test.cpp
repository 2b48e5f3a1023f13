// The link a pending list keeps to its hand-off target.

#include "common/candidatehandoff.h"
#include "shell/mdimainmenu.h"

#include <gtest/gtest.h>

#include <memory>

namespace counsel::test {
namespace {

// A target that is not a window, as a later stage's test might give a list.
class RecordingTarget : public CandidateHandOff {
public:
    bool handOff(const QString& menuItem, const QString& tag) override
    {
        last = menuItem + QLatin1Char('|') + tag;
        return true;
    }
    QString last;
};

TEST(CandidateHandOffLink, PassesTheCandidateOnWhileTheTargetLives)
{
    RecordingTarget target;
    const CandidateHandOffLink link(&target);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->handOff(QStringLiteral("N22"), QStringLiteral("KT100,A1")));
    EXPECT_EQ(target.last, QStringLiteral("N22|KT100,A1"));
}

TEST(CandidateHandOffLink, ForgetsAMainWindowThatHasGone)
{
    TerminalContext terminal;
    Settings settings;
    Db connection;
    auto window = std::make_unique<MdiMainMenu>(terminal, settings, connection, QStringLiteral("/nonexistent"));
    const CandidateHandOffLink link(window.get());
    EXPECT_EQ(link.get(), static_cast<CandidateHandOff*>(window.get()));
    window.reset();
    EXPECT_FALSE(link);
    EXPECT_EQ(link.get(), nullptr);
}

TEST(CandidateHandOffLink, WithoutATargetThereIsNone)
{
    const CandidateHandOffLink link;
    EXPECT_FALSE(link);
}

} // namespace
} // namespace counsel::test
