#include "common/centres.h"

#include "common/db.h"
#include "displays/hallboard.h"
#include "fees/receiptdocument.h"
#include "reports/reportforms.h"
#include "shell/frmclientreg.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"

#include <QColor>
#include <QComboBox>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace counsel {
namespace {

// The two centres every database starts with, and a third one the office adds: the places that
// list or name a centre all read them from the centres master.
class CentresTest : public test::TerminalSuite {
protected:
    static void addKelmora()
    {
        exec("insert into mascentre(fcentrecode, fcentrename, forder, finstitute)"
             " values ('KELMORA', 'Kelmora', 3, 'Kelmora Institute of Technology, Kelmora')");
    }

    static QStringList items(const QComboBox* combo)
    {
        QStringList result;
        for (int i = 0; combo && i < combo->count(); ++i)
            result.append(combo->itemText(i));
        return result;
    }
};

TEST_F(CentresTest, TheMasterListsItsCentresInTheirOrder)
{
    const std::vector<Centre> defaults = centres(connection);
    ASSERT_EQ(defaults.size(), 2u);
    EXPECT_EQ(defaults[0].code, QStringLiteral("ORLEV"));
    EXPECT_EQ(defaults[0].name, QStringLiteral("Orlev"));
    EXPECT_EQ(defaults[0].institution, QStringLiteral("TOLV Institute of Technology, Orlev"));
    EXPECT_EQ(defaults[1].code, QStringLiteral("DARAVUVED"));
    EXPECT_EQ(defaults[1].name, QStringLiteral("Daravuved"));
    EXPECT_EQ(defaults[1].institution, QStringLiteral("Orlev Kelandi Institute of Technology, Daravuved"));

    // A centre given no order comes last; one placed between the two stands between them; two
    // of one order stand by name.
    exec("insert into mascentre(fcentrecode, fcentrename) values ('ZED', 'Zedmoor')");
    exec("insert into mascentre(fcentrecode, fcentrename, forder) values ('KEL', 'Kelmora', 1)");
    QStringList names;
    for (const Centre& centre : centres(connection))
        names.append(centre.name);
    EXPECT_EQ(names, (QStringList{"Kelmora", "Orlev", "Daravuved", "Zedmoor"}));
}

TEST_F(CentresTest, CentreNamesAreFoundWithoutRegardToCaseAndUntrimmed)
{
    const std::vector<Centre> list = centres(connection);
    struct Case {
        const char* name;
        int index;
    };
    const std::vector<Case> cases = {
        {"Orlev", 0}, {"ORLEV", 0}, {"daravuved", 1}, {"Daravuved ", -1}, {"", -1}, {"Kelmora", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centreIndex(list, QLatin1String(c.name)), c.index);
    }
}

// A third centre added to the master appears wherever the centres are offered, in its place.
TEST_F(CentresTest, AnAddedCentreIsOfferedEverywhere)
{
    addKelmora();
    struct Place {
        const char* name;
        std::function<QStringList()> offered;
        QStringList expected;
    };
    const auto reportCentres = [](auto makeForm) {
        return [makeForm] {
            std::unique_ptr<ReportFilterForm> form(makeForm());
            return items(form->combo(0));
        };
    };
    const QStringList reportItems{"All", "Orlev", "Daravuved", "Kelmora"};
    const std::vector<Place> places = {
        {"terminal registration list",
         [this] {
             frmclientreg registration(formContext());
             registration.show();
             const QStringList offered = items(registration.findChild<QComboBox*>(QStringLiteral("cmb(0)")));
             registration.hide();
             return offered;
         },
         {"Daravuved", "Kelmora", "Orlev"}},
        {"seat allotment list filter", reportCentres([this] { return new repallotlist(formContext()); }), reportItems},
        {"candidate list filter", reportCentres([this] { return new repcandlist(formContext()); }), reportItems},
        {"cancelled list filter", reportCentres([this] { return new repseatcancel(formContext()); }), reportItems},
        {"payment list filter", reportCentres([this] { return new reppaymentlist(formContext()); }), reportItems},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        test::MessageRecorder messages;
        EXPECT_EQ(place.offered(), place.expected);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    }
}

// The receipt names the college of the terminal's centre, the added one included; a terminal of
// a centre the master does not hold issues for the first centre's college.
TEST_F(CentresTest, TheReceiptNamesTheInstitutionOfTheTerminalsCentre)
{
    addKelmora();
    const std::vector<Centre> list = centres(connection);
    struct Case {
        const char* terminalCentre;
        const char* college;
    };
    const std::vector<Case> cases = {
        {"Orlev", "TOLV Institute of Technology, Orlev"},
        {"DARAVUVED", "Orlev Kelandi Institute of Technology, Daravuved"},
        {"Kelmora", "Kelmora Institute of Technology, Kelmora"},
        {"KELMORA", "Kelmora Institute of Technology, Kelmora"},
        {"Hodrav", "TOLV Institute of Technology, Orlev"},
        {"", "TOLV Institute of Technology, Orlev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminalCentre);
        EXPECT_EQ(feeReceiptCollege(list, QLatin1String(c.terminalCentre)), QLatin1String(c.college));
    }
}

// Each centre keeps its Next-list colour by its place in the order: the two of every hall as
// they always were, an added one a colour of its own, an unknown centre the first one's.
TEST_F(CentresTest, EachCentreHasItsOwnNextListColour)
{
    addKelmora();
    const std::vector<Centre> list = centres(connection);
    const QColor green(0xC0, 0xFF, 0xC0);
    const QColor yellow(0xFF, 0xFF, 0xC0);
    EXPECT_EQ(nextListColour(list, QStringLiteral("Orlev")), green);
    EXPECT_EQ(nextListColour(list, QStringLiteral("daravuved ")), yellow);
    EXPECT_EQ(nextListColour(list, QStringLiteral("Hodrav")), green);
    const QColor kelmora = nextListColour(list, QStringLiteral("KELMORA"));
    EXPECT_NE(kelmora, green);
    EXPECT_NE(kelmora, yellow);

    // However many centres a round has, two neighbours in the order never share a colour.
    for (int i = 4; i <= 8; ++i)
        exec("insert into mascentre(fcentrecode, fcentrename, forder) values (?, ?, ?)",
             {QStringLiteral("C%1").arg(i), QStringLiteral("Centre %1").arg(i), i});
    const std::vector<Centre> many = centres(connection);
    for (size_t i = 1; i < many.size(); ++i)
        EXPECT_NE(nextListColour(many, many[i].name), nextListColour(many, many[i - 1].name)) << i;
}

} // namespace
} // namespace counsel
