// The link a pending list keeps to its hand-off target.

#include "common/candidatehandoff.h"
#include "shell/mdimainmenu.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A target that is not a window, as a later stage's test might give a list.
class RecordingTarget : public counsel::CandidateHandOff {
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
    const counsel::CandidateHandOffLink link(&target);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->handOff(QStringLiteral("N22"), QStringLiteral("KT100,A1")));
    EXPECT_EQ(target.last, QStringLiteral("N22|KT100,A1"));
}

TEST(CandidateHandOffLink, ForgetsAMainWindowThatHasGone)
{
    counsel::TerminalContext terminal;
    counsel::Settings settings;
    counsel::Db connection;
    auto window = std::make_unique<counsel::MdiMainMenu>(terminal, settings, connection, QStringLiteral("/nonexistent"));
    const counsel::CandidateHandOffLink link(window.get());
    EXPECT_EQ(link.get(), static_cast<counsel::CandidateHandOff*>(window.get()));
    window.reset();
    EXPECT_FALSE(link);
    EXPECT_EQ(link.get(), nullptr);
}

TEST(CandidateHandOffLink, WithoutATargetThereIsNone)
{
    const counsel::CandidateHandOffLink link;
    EXPECT_FALSE(link);
}

} // namespace
