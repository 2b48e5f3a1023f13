#include "common/blocklist.h"
#include "common/candidaterow.h"
#include "common/childform.h"
#include "common/datebox.h"
#include "common/errorbox.h"
#include "common/identityboxes.h"
#include "common/listframe.h"
#include "common/refusals.h"
#include "common/spreadgrid.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/detachedcontext.h"
#include "support/messagerecorder.h"
#include "support/printers.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace counsel {
namespace {

using test::MessageRecorder;

enum class Outcome { NotFound, Suspended, Held, Found };

const RefusalTable<Outcome> kTable{
    {Outcome::NotFound, refusals::kInvalidNumber},
    {Outcome::Suspended, refusals::kSuspended},
    {Outcome::Held, {"Held here", Messages::Icon::Information, "Caution", false}},
};

TEST(RefusalTable, FindsTheRowOfEachRefusingOutcomeAndNoneForTheOthers)
{
    const Refusal* notFound = kTable.find(Outcome::NotFound);
    ASSERT_NE(notFound, nullptr);
    EXPECT_STREQ(notFound->text, "Invalid Application / Register number");
    EXPECT_FALSE(notFound->clearsForm);
    const Refusal* suspended = kTable.find(Outcome::Suspended);
    ASSERT_NE(suspended, nullptr);
    EXPECT_STREQ(suspended->text, "Seat selection is suspended for the candidate!!");
    EXPECT_TRUE(suspended->clearsForm);
    const Refusal* held = kTable.find(Outcome::Held);
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held->text, "Held here");
    EXPECT_EQ(kTable.find(Outcome::Found), nullptr);
}

TEST(RefusalTable, ShowsEachRefusalWithItsIconAndTitle)
{
    struct Case {
        const char* name;
        Refusal refusal;
        Messages::Icon icon;
        QString title;
    };
    const std::array cases{
        Case{"warning under the application's title", refusals::kNotRegistered, Messages::Icon::Warning, QString()},
        Case{"caution for a number that finds nobody", refusals::kInvalidNumberCaution, Messages::Icon::Information,
             QStringLiteral("Caution")},
        Case{"critical with its own title", {"Stop", Messages::Icon::Critical, "Halt"}, Messages::Icon::Critical,
             QStringLiteral("Halt")},
        Case{"plain box", {"Note", Messages::Icon::None}, Messages::Icon::None, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder recorder;
        showRefusal(nullptr, c.refusal);
        ASSERT_EQ(recorder.requests().size(), 1);
        const Messages::Request& shown = recorder.requests().front();
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.text, QString::fromUtf8(c.refusal.text));
        EXPECT_EQ(shown.title, c.title);
    }
}

TEST(ListFrame, RankBoundPadsDigitsToFiveAndLeavesOtherTextAlone)
{
    const std::array<std::pair<const char*, const char*>, 7> cases{{
        {"0", "00000"},
        {"12", "00012"},
        {"9999", "09999"},
        {"99999", "99999"},
        {"999999", "999999"},
        {"12a", "12a"},
        {"", ""},
    }};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(rankBound(QLatin1String(text)), QLatin1String(expected)) << text;
}

struct SampleRow {
    QString recordRank;
    QString appNo;
    QString testId;
    QString record;
    QString name;
};

ListFrameDesign sampleDesign()
{
    ListFrameDesign d;
    d.formWidth = 9000;
    d.formHeight = 6000;
    d.strip = QRect(180, 180, 8655, 795);
    d.gridFrame = QRect(60, 1140, 8800, 4600);
    d.frameColour = kFrameColour;
    d.spreadWidth = 8400;
    d.spreadHeight = 4200;
    d.columns = {{"KESTO Id.", 20}, {"App. no.", 13}, {"Student name", 26}, {"Select", 12, "Go"}};
    return d;
}

TEST(ListFrame, ABlockPlacedThroughTheFrameShowsItsRowsAndKeysAndTheRangeResets)
{
    ChildForm form(test::detachedContext());
    const ListFrame frame = buildListFrame(&form, sampleDesign());
    ASSERT_NE(frame.spread, nullptr);
    EXPECT_EQ(frame.text[0]->toolTip(), QStringLiteral("Application no."));

    const std::vector<SampleRow> rows{{"00001", "A1", "T1", "1", "Asha"}, {"00002", "A2", "T2", "2", "Binu"}};
    std::vector<ListKey> keys;
    BlockList blocks(frame.spread, [&](BlockSide side, const std::optional<ListKey>& boundary, int) {
        if (boundary)
            return std::optional<std::vector<ListKey>>(std::vector<ListKey>{});
        keys = placeBlock(blocks, side, rows, [&](int row, const SampleRow& r) {
            frame.spread->setText(row, 1, r.testId);
            frame.spread->setText(row, 2, r.appNo);
            frame.spread->setText(row, 3, r.name);
        });
        return std::optional<std::vector<ListKey>>(keys);
    });
    const std::optional<int> shown = blocks.loadFirst();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(*shown, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].rank, QStringLiteral("00002"));
    EXPECT_EQ(keys[1].appNo, QStringLiteral("A2"));
    EXPECT_EQ(keys[1].testId, QStringLiteral("T2"));
    EXPECT_EQ(keys[1].record, QStringLiteral("2"));
    EXPECT_EQ(frame.spread->text(2, 3), QStringLiteral("Binu"));
    EXPECT_EQ(handOffTag(*frame.spread, 2, 1, 2), QStringLiteral("T2,A2"));

    setFullRankRange(frame);
    padRankBounds(frame);
    EXPECT_EQ(frame.text[0]->text(), QStringLiteral("00000"));
    // The boxes hold five digits: the top of the range is cut to the widest rank.
    EXPECT_EQ(frame.text[1]->text(), QStringLiteral("99999"));
}

TEST(ListFrame, AnEmptyBlockPlacesNoRowsAndGivesNoKeys)
{
    ChildForm form(test::detachedContext());
    const ListFrame frame = buildListFrame(&form, sampleDesign());
    BlockList blocks(frame.spread, [&](BlockSide side, const std::optional<ListKey>&, int) {
        return std::optional<std::vector<ListKey>>(
            placeBlock(blocks, side, std::vector<SampleRow>{}, [](int, const SampleRow&) { FAIL() << "no row to write"; }));
    });
    const std::optional<int> shown = blocks.loadFirst();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(*shown, 0);
}

// Every stage form shows the candidate's photo through one piece: a stored path that finds
// a picture inside the photo folder shows it; an empty path, a missing file and a path that
// leads out of the folder leave the box empty, also after another candidate's photo.
TEST(CandidatePhoto, ShowsOnlyAPictureInsideThePhotoFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString root = folder.filePath(QStringLiteral("root"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/photos")));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(root + QStringLiteral("/photos/00123.png"), "PNG"));
    ASSERT_TRUE(picture.save(folder.filePath(QStringLiteral("outside.png")), "PNG"));

    struct Case {
        const char* stored;
        bool shown;
    };
    const std::array cases{Case{"photos/00123.png", true}, Case{" photos/00123.png ", true}, Case{"", false},
                           Case{"photos/missing.png", false}, Case{"../outside.png", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QLabel box;
        ShowCandidatePhoto(&box, root, QStringLiteral("photos/00123.png"));
        ASSERT_FALSE(box.pixmap().isNull());
        ShowCandidatePhoto(&box, root, QString::fromUtf8(c.stored));
        EXPECT_EQ(!box.pixmap().isNull(), c.shown);
    }
}

// Each entry form shows the candidate its look-up found in the identity boxes it has; a box the
// form does not have (the allotment form has no mother's name, a form may show no photo) is
// passed over.
TEST(IdentityBoxes, ShowTheFoundCandidateInTheBoxesTheFormHas)
{
    const CandidateIdentity found{.appNo = QStringLiteral("A00123"), .testId = QStringLiteral("K0042"),
                                  .rank = QStringLiteral("17"), .name = QStringLiteral("Asha Rao"),
                                  .motherName = QStringLiteral("Lata Rao"), .fatherName = QStringLiteral("Ravi Rao"),
                                  .dob = QStringLiteral("2001-03-05"), .categoryCode = {}, .photoPath = {}};

    QWidget form;
    std::array<QLineEdit*, 6> texts{};
    for (QLineEdit*& box : texts)
        box = new QLineEdit(&form);
    auto* dob = new DateBox(&form);
    const IdentityBoxes all{texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], dob, new QLabel(&form)};
    all.show(found, QString());
    EXPECT_EQ(texts[0]->text(), found.appNo);
    EXPECT_EQ(texts[1]->text(), found.testId);
    EXPECT_EQ(texts[2]->text(), found.rank);
    EXPECT_EQ(texts[3]->text(), found.name);
    EXPECT_EQ(texts[4]->text(), found.motherName);
    EXPECT_EQ(texts[5]->text(), found.fatherName);
    EXPECT_EQ(dob->toDatabaseDate(), found.dob);

    for (QLineEdit* box : texts)
        box->clear();
    const IdentityBoxes some{texts[0], texts[1], texts[2], texts[3], nullptr, texts[5], nullptr, nullptr};
    some.show(found, QString());
    EXPECT_EQ(texts[0]->text(), found.appNo);
    EXPECT_EQ(texts[5]->text(), found.fatherName);
    EXPECT_TRUE(texts[4]->text().isEmpty());
}

// A handler's failure shows the error box; a handler that closed its form (a box it showed let
// the operator close it) shows none on the form that is gone.
TEST(ShowingErrors, AFailureShowsTheErrorBoxWhileTheFormIsThere)
{
    MessageRecorder recorder;
    auto form = std::make_unique<QWidget>();
    bool ranOn = false;
    showingErrors(form.get(), [&] { ranOn = true; });
    EXPECT_TRUE(ranOn);
    EXPECT_TRUE(recorder.texts().isEmpty());

    showingErrors(form.get(), [] { throw std::runtime_error("disk full"); });
    ASSERT_EQ(recorder.texts().size(), 1);
    EXPECT_TRUE(recorder.texts().front().startsWith(QStringLiteral("disk full")));

    recorder.clear();
    showingErrors(form.get(), [&] {
        form.reset();
        throw std::runtime_error("gone");
    });
    EXPECT_TRUE(recorder.texts().isEmpty());
}

} // namespace
} // namespace counsel
