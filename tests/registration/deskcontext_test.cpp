// The forms of the registration and verification desks and the student details work for the
// terminal they are handed, through the connection they are handed: nothing of the process's own
// terminal (left empty here, its connection closed) reaches them.

#include "details/frmstuddet.h"
#include "registration/frmregister.h"
#include "registration/frmregister2.h"
#include "registration/frmregisterlist.h"
#include "verification/frmverify.h"
#include "verification/frmverify2.h"
#include "verification/frmverifylist.h"

#include "common/db.h"
#include "common/formcontext.h"
#include "common/settings.h"
#include "common/spreadgrid.h"
#include "common/terminalcontext.h"
#include "support/messagerecorder.h"
#include "support/ownterminal.h"
#include "support/shownform.h"
#include "support/testdatabase.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace counsel {
namespace {

// Each test starts from empty tables and seeds one schedule, the masters the desks read and three
// candidates. The only control row is the BTECH window.
class DeskContextTest : public test::DatabaseSuite {
protected:
    void SetUp() override
    {
        startFromEmptyTables();
        // Ranks 1 to 1500 are scheduled for BTECH under counselling type GEN.
        db().exec(QStringLiteral("insert into control(fsubcode, fcountype, ffromrank, ftorank) values ('BTECH', 'GEN', 1, 1500)"));
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)"));
        // One state board, with its three maximums at 100.
        db().exec(QStringLiteral("insert into masstate(fstatename, forder, fphmax, fchmax, fmtmax) values "
                                 "('State Board', 1, 100, 100, 100)"));
        // One mandatory document for each programme, both under the counselling type pattern
        // 'GEN*', so each round has a document list of its own.
        db().exec(QStringLiteral("insert into masdoc(fdoccode, fdocdesc, forder, fmandat, fmainsub, fcountype) values "
                                 "('D1', '12th Marks Card', 1, 'Y', 'BTECH', 'GEN*'), "
                                 "('M1', 'Degree Marks Card', 1, 'Y', 'MCA', 'GEN*')"));
        // Only the MCA programme has a previous subject, Sem I.
        db().exec(QStringLiteral("insert into masprevsub(fmainsub, fprevsub, forder) values ('MCA', 'Sem I', 1)"));
        // Waiting for registration, for verification, and for verification in the MCA round.
        test::seedCandidate(db(), {.appNo = QStringLiteral("A1"), .testId = QStringLiteral("K1")});
        // A2 and A3 are registered already, with ranks 20 and 30; A3 belongs to MCA and so waits
        // at the MCA round's verification.
        test::seedCandidate(db(), {.appNo = QStringLiteral("A2"),
                                   .testId = QStringLiteral("K2"),
                                   .stage = test::Stage::Registered,
                                   .rank = 20});
        test::seedCandidate(db(), {.appNo = QStringLiteral("A3"),
                                   .testId = QStringLiteral("K3"),
                                   .stage = test::Stage::Registered,
                                   .rank = 30,
                                   .programme = QStringLiteral("MCA")});
    }
};

// What an entry form shows after its look-up by application number.
template <class Form>
QString lookedUp(const FormContext& context, const QString& appNo, const std::function<void(Form&)>& lookUp)
{
    // The form is shown for the handed context and must use the very connection object the context
    // holds, compared by address.
    test::ShownForm<Form> shown(context);
    EXPECT_EQ(&shown.form.db(), &context.db);
    // Box 0 takes the application number and box 1 is cleared, so a test id in box 1 afterwards
    // comes only from the look-up. The result reads, for instance, "K1 LOADED NAME".
    shown.text(0)->setText(appNo);
    shown.text(1)->clear();
    lookUp(shown.form);
    return shown.text(1)->text() + QLatin1Char(' ') + shown.text(2)->text();
}

// Each case hands a form a terminal of its own, with its round, a desk name and a user. It expects
// the seeded candidate of that desk with no message raised.
TEST_F(DeskContextTest, EachFormWorksForTheTerminalAndConnectionItIsHanded)
{
    struct Case {
        const char* name;
        // BTECH for every desk but the MCA previous-degree verification.
        QString subCode; // the round of the terminal the form is handed
        // Opens the form, finds the desk's candidate and says whom it shows.
        std::function<QString(const FormContext&)> find;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"registration", "BTECH",
         [](const FormContext& c) {
             return lookedUp<frmregister>(c, QStringLiteral("A1"),
                                          [](frmregister& f) { f.lookUp(frmregister::LookupFrom::AppNo); });
         },
         "K1 LOADED NAME"},
        {"registration, second edition", "BTECH",
         [](const FormContext& c) {
             return lookedUp<frmregister2>(c, QStringLiteral("A1"),
                                           [](frmregister2& f) { f.lookUp(frmregister::LookupFrom::AppNo); });
         },
         "K1 LOADED NAME"},
        {"pending registrations", "BTECH",
         [](const FormContext& c) {
             frmregisterlist list(c, nullptr);
             EXPECT_EQ(&list.db(), &c.db);
             // The rank window 1 to 100 covers A1's rank; row 1 of the grid is the first pending
             // candidate.
             list.findChild<QLineEdit*>(QStringLiteral("text(0)"))->setText(QStringLiteral("1"));
             list.findChild<QLineEdit*>(QStringLiteral("text(1)"))->setText(QStringLiteral("100"));
             list.loadList();
             return list.findChild<SpreadGrid*>(QStringLiteral("spread"))->text(1, frmregisterlist::kTestIdCol);
         },
         "K1"},
        {"verification", "BTECH",
         [](const FormContext& c) {
             return lookedUp<frmverify>(c, QStringLiteral("A2"), [](frmverify& f) { f.lookUp(0); });
         },
         "K2 LOADED NAME"},
        {"verification, previous degree", "MCA",
         [](const FormContext& c) {
             return lookedUp<frmverify2>(c, QStringLiteral("A3"), [](frmverify2& f) { f.lookUp(0); });
         },
         "K3 LOADED NAME"},
        {"pending verifications", "BTECH",
         [](const FormContext& c) {
             frmverifylist list(c, nullptr);
             EXPECT_EQ(&list.db(), &c.db);
             // The verification list needs no window typed; row 1, column 1 holds the first
             // candidate waiting.
             list.refresh();
             return list.findChild<SpreadGrid*>(QStringLiteral("spread"))->text(1, 1);
         },
         "K2"},
        {"student details", "BTECH",
         [](const FormContext& c) {
             frmstuddet form(c);
             EXPECT_EQ(&form.db(), &c.db);
             // The form is activated before the look-up, as when it opens.
             form.formActivate();
             form.text(0)->setText(QStringLiteral("A2"));
             form.lookUp(0);
             // The place comes from the candidate's record of the terminal's round.
             return form.text(1)->text() + QLatin1Char(' ') + form.grid()->text(1, 3);
         },
         "K2 Orlev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh terminal for each case keeps one case's round from reaching the next.
        test::OwnTerminal own(database().settings());
        own.terminal.subCode = c.subCode;
        own.terminal.compName = QStringLiteral("DESK 9");
        own.terminal.user = QStringLiteral("OWN");
        // Recorded messages must stay empty: any warning or refusal from a form fails the case.
        test::MessageRecorder messages;

        // find runs against the context built from this terminal and the connection handed with
        // it.
        EXPECT_EQ(c.find(own.context()), c.shown);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(QLatin1Char('|')).toStdString();
    }
}

} // namespace
} // namespace counsel
