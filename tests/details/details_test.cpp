/*
 * Tests the student details look-up against a seeded database, both through
 * StudentDetailsStore::lookUp and through the frmstuddet form. DetailsTest seeds the category and
 * user masters, and stamp() writes each stage's date and user into the candidate's single
 * seatallot record. history() builds the rows the form is expected to show for a given number of
 * stamped stages. Each case that needs a fresh database calls SetUp() again before seeding it, and
 * then compares the look-up's stage history, or the form's widgets, against those expected rows.
 */
#include "common/spreadgrid.h"
#include "details/detailsstore.h"
#include "details/frmstuddet.h"
#include "support/keystrokes.h"
#include "support/messagerecorder.h"
#include "support/shownform.h"
#include "support/testdatabase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QCoreApplication>
#include <QThread>
#include <QTextLayout>
#include <QTextOption>
#include <QStyle>

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace counsel::test {
namespace {

using History = std::vector<std::vector<QString>>;

// Seeds the users REG, ALT, FEE and ADM but no VER, so the expected verification signature "VER -
// " carries an empty name.
class DetailsTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        exec("insert into mascategory(fcategory, fdescpn, forder, faltcat) values"
             " ('GM','General Merit',1,'GM'), ('SC','Scheduled Caste',2,'SC'), ('OBC','Other Backward',3,'OBC')");
        exec("insert into masuser(fusername, fname) values ('REG','Reg Clerk'), ('ALT','Allot Clerk'),"
             " ('FEE','Fee Clerk'), ('ADM','Admin Head')");
    }

    // The candidate's only record, stamped through the stages up to `stages`.
    static void stamp(int stages)
    {
        // Stages are cumulative: stamp(4) runs all four updates in order, and stamp(0) leaves the
        // record untouched.
        if (stages >= 1)
            exec("update seatallot set fregdate = '2026-07-20 09:00:00' where fappno = 'A1'");
        if (stages >= 2)
            exec("update seatallot set fverifydate = '2026-07-20 10:30:00' where fappno = 'A1'");
        if (stages >= 3) {
            // The allotment stage alone gives the record a college and branch; these are what the
            // "Seat Allotted 5001 CS" row shows when history() is asked for the seat.
            exec("update seatallot set fallotdate = '2026-07-21 14:05:00', fallotuser = 'ALT', fcollcode = '5001',"
                 " fsubcode = 'CS' where fappno = 'A1'");
            // The student row gets the same college, so the candidate counts as seated and not
            // only the seatallot record.
            exec("update student set fcollcode = '5001' where app_no = 'A1'");
        }
        if (stages >= 4)
            exec("update seatallot set frecdate = '2026-07-21 15:00:00', frecuser = 'FEE' where fappno = 'A1'");
    }
};

// The history as the form shows it after stamp(stages) at `place`: each stage up to `stages` dated
// and signed by its user, the later ones "-", the seat only when `seatShown`, then `after`.
History history(const char* place, int stages, bool seatShown = false, const History& after = {})
{
    // The expected texts turn the stored 24-hour times into dd/MM/yyyy with a 12-hour clock:
    // '2026-07-21 14:05:00' becomes "21/07/2026 02:05:00 PM". The Admission Order stage is never
    // stamped.
    const History stamps{{"Registration", "20/07/2026 09:00:00 AM", "REG - Reg Clerk"},
                         {"Verification", "20/07/2026 10:30:00 AM", "VER - "},
                         {"Seat Allotment", "21/07/2026 02:05:00 PM", "ALT - Allot Clerk"},
                         {"Fee Payment", "21/07/2026 03:00:00 PM", "FEE - Fee Clerk"},
                         {"Admission Order", "-", "-"}};
    // The first row names the registration place and leaves its third column empty, with "" when
    // nothing is registered.
    History shown{{"Registration Place", place, ""}};
    for (int i = 0; i < int(stamps.size()); ++i)
        shown.push_back(i < stages ? stamps[size_t(i)] : std::vector<QString>{stamps[size_t(i)][0], "-", "-"});
    shown.push_back(seatShown ? std::vector<QString>{"Seat Allotted", "5001", "CS"}
                              : std::vector<QString>{"Seat Allotted", "-", "-"});
    // Rows such as a cancellation or surrender come after the Seat Allotted row.
    shown.insert(shown.end(), after.begin(), after.end());
    return shown;
}

TEST_F(DetailsTest, HistoryAtEachStage)
{
    struct Case {
        const char* name;
        std::function<void()> seed;
        History history;
    };
    const History cancellation{{"Cancellation", "22/07/2026 11:00:00 AM", "ADM - Admin Head"}};
    const Case cases[] = {
        {"loaded, no record", [] { seedCandidate(db(), {"A1", "T1", Stage::Loaded}); }, history("", 0)},
        {"registered",
         [] {
             seedCandidate(db(), {"A1", "T1", Stage::Registered});
             stamp(1);
         },
         history("Orlev", 1)},
        {"verified by a user missing from the users",
         [] {
             seedCandidate(db(), {"A1", "T1", Stage::Verified});
             stamp(2);
         },
         history("Orlev", 2)},
        {"allotted and paid",
         [] {
             seedCandidate(db(), {"A1", "T1", Stage::Verified});
             stamp(4);
         },
         history("Orlev", 4, true)},
        {"registration cancelled before verification",
         [] {
             seedCandidate(db(), {"A1", "T1", Stage::Registered});
             stamp(1);
             // The update has no where clause and relies on the candidate having a single
             // seatallot record; the cancellation row follows the unstamped stages.
             exec("update seatallot set fcanceldate = '2026-07-22 11:00:00', fcanceluser = 'ADM'");
         },
         history("Orlev", 1, false, cancellation)},
        {"seat cancelled: the seat that went",
         [] {
             seedCandidate(db(), {"A1", "T1", Stage::Verified});
             stamp(4);
             exec("update seatallot set fcanceldate = '2026-07-22 11:00:00', fcanceluser = 'ADM'");
             // Clearing the student's college makes Seat Allotted show "-", while the extra row
             // still names the 5001 / CS seat that the cancelled record held.
             exec("update student set fcollcode = null, fregister = null, fverify = null, fsuspend = 'T'");
         },
         history("Orlev", 4, false, {cancellation[0], {"Seat Cancelled: 5001 / CS", "22/07/2026 11:00:00 AM", "ADM - Admin Head"}})},
        {"verified claim surrendered without a seat",
         [] {
             seedCandidate(db(), {"A1", "T1", Stage::Verified});
             stamp(2);
             exec("update seatallot set fcanceldate = '2026-07-22 11:00:00', fcanceluser = 'ADM'");
             // Cancelled after verification without a seat, the extra row reads "Surrender"
             // instead of a seat cancellation.
             exec("update student set fregister = null, fverify = null, fsuspend = 'T'");
         },
         history("Orlev", 2, false, {{"Surrender", "22/07/2026 11:00:00 AM", "ADM - Admin Head"}})},
        {"cancelled and registered again: the current record",
         [] {
             seedCandidate(db(), {"A1", "T1", Stage::Registered});
             stamp(1);
             // The cancelled record of the same type keeps the higher key, so that neither the
             // type nor the newest key alone picks the current record: only its cancellation does.
             exec("update seatallot set fcanceldate = '2026-07-22 11:00:00', fcanceluser = 'ADM', fregcode = 3000");
             // The current record has key 1000, is not cancelled and was registered at Daravuved;
             // the expected history shows only this record, with no cancellation rows.
             exec("insert into seatallot(fregcode, fappno, fexamregno, frank, fmainsub, fcountype, fregdate,"
                  " freguser, fregplace) values (1000, 'A1', 'T1', 10, 'BTECH', 'GEN', '2026-07-23 08:15:00', 'REG',"
                  " 'Daravuved')");
             // A second cancelled record of another counselling type, TFW, with key 2000, which
             // the look-up must also pass over.
             exec("insert into seatallot(fregcode, fappno, fexamregno, frank, fmainsub, fcountype, fregdate,"
                  " freguser, fregplace, fcanceldate, fcanceluser) values (2000, 'A1', 'T1', 10, 'BTECH', 'TFW',"
                  " '2026-07-24 08:15:00', 'REG', 'Orlev', '2026-07-24 09:00:00', 'ADM')");
         },
         {{"Registration Place", "Daravuved", ""},
          {"Registration", "23/07/2026 08:15:00 AM", "REG - Reg Clerk"},
          {"Verification", "-", "-"},
          {"Seat Allotment", "-", "-"},
          {"Fee Payment", "-", "-"},
          {"Admission Order", "-", "-"},
          {"Seat Allotted", "-", "-"}}},
    };
    // The store is made once, and its connection is used across every case's SetUp().
    StudentDetailsStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.seed();
        // Each case is looked up by application number alone, by test id alone and by both, and
        // all three must give the same candidate and history.
        for (const auto& [appNo, testId] : {std::pair{"A1", ""}, std::pair{"", "T1"}, std::pair{"A1", "T1"}}) {
            const std::optional<StudentDetails> d =
                store.lookUp(QString::fromLatin1(appNo), QString::fromLatin1(testId), QStringLiteral("GEN"));
            ASSERT_TRUE(d.has_value());
            EXPECT_EQ(d->appNo, "A1");
            EXPECT_EQ(d->testId, "T1");
            EXPECT_EQ(d->dateOfBirth, "12/03/2005");
            History shown;
            for (const StageHistoryRow& r : d->history)
                shown.push_back({r.stage, r.date, r.user});
            EXPECT_EQ(shown, c.history);
        }
    }
}

// Each look-up must return nothing: a mismatched number pair, a candidate without a rank, one
// whose category is missing from the master, two empty keys, and an application number holding
// quotes, which must match as a literal value.
TEST_F(DetailsTest, LookUpsThatFindNoOne)
{
    seedCandidate(db(), {"A1", "T1", Stage::Registered});
    seedCandidate(db(), {"A2", "T2", Stage::Loaded, QVariant()});             // no rank
    seedCandidate(db(), {"A3", "T3", Stage::Loaded, 5, "BTECH", "ZZ"});        // unknown category
    StudentDetailsStore store(connection);
    struct Case {
        const char* appNo;
        const char* testId;
    };
    for (const Case& c : {Case{"A1", "T2"}, Case{"A2", ""}, Case{"A3", ""}, Case{"", ""}, Case{"A1' or '1'='1", ""}}) {
        SCOPED_TRACE(c.appNo);
        EXPECT_FALSE(store.lookUp(QString::fromUtf8(c.appNo), QString::fromUtf8(c.testId), QStringLiteral("GEN")));
    }
}

TEST_F(DetailsTest, ViewerFillsTheFormAndForgetsWhatItCannotFind)
{
    seedCandidate(db(), {"A1", "T1", Stage::Verified, 10, "BTECH", "OBC", "Female"});
    // fph 'Yes' is what checks the Scholarship box; the lower-case 'yes' seeded beside it must not
    // check check(0), since that box takes only an exact "Yes".
    exec("update student set fph = 'Yes', flowincome = 'yes', fnonit = 'T', fmotname = 'MOTHER' where app_no = 'A1'");
    MessageRecorder messages;
    frmstuddet form(formContext());
    form.show();
    // The connection id is kept so that the look-up can be shown to reuse the session and not open
    // a new one.
    const qulonglong session = connection.connectionId();

    // The activation fills the lists; no category list item carries SC.
    form.formActivate();
    EXPECT_EQ(form.list(1)->count(), 3);
    EXPECT_EQ(form.list(0)->count(), 2);

    form.text(0)->setText(QStringLiteral("A1"));
    form.lookUp(0);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(form.text(1)->text(), "T1");
    EXPECT_EQ(form.text(2)->text(), "LOADED NAME");
    EXPECT_EQ(form.text(3)->text(), "MOTHER");
    EXPECT_EQ(form.list(1)->currentText(), "Female");
    EXPECT_TRUE(form.list(0)->currentText().endsWith(QStringLiteral("OBC")));
    EXPECT_TRUE(form.check(1)->isChecked()) << "Scholarship: fph Yes";
    EXPECT_FALSE(form.check(0)->isChecked()) << "Staff Category: only an exact Yes";
    EXPECT_TRUE(form.check(5)->isChecked());
    // Seven rows match the history: the place, five stages and the seat. Grid rows count from 1,
    // so row 3 is Verification, after the place (1) and Registration (2).
    EXPECT_EQ(form.grid()->rowCount(), 7);
    EXPECT_EQ(form.grid()->text(3, 2), "Verification");
    EXPECT_EQ(connection.connectionId(), session) << "the look-up reuses the connection";

    // A second look-up that finds no one clears the candidate shown before.
    form.text(0)->setText(QStringLiteral("ZZ"));
    form.text(1)->clear();
    form.lookUp(0);
    // The recorder holds exactly one message, so the earlier successful look-up raised none.
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Details not found")});
    EXPECT_TRUE(form.text(2)->text().isEmpty());
    // After a failed look-up the grid shrinks back to a single empty row, and the old candidate's
    // history is gone.
    EXPECT_EQ(form.grid()->rowCount(), 1);
    EXPECT_TRUE(form.grid()->text(1, 2).isEmpty());
}

// Every text of the history shows whole in its cell: a text wider than its column (the seat a
// cancellation gave back, a long full name) takes more lines on a taller row, never cut off.
TEST_F(DetailsTest, EveryHistoryTextFitsItsCell)
{
    struct Case {
        const char* name;
        const char* branch;
        const char* fullName;
        const char* longest; // the text the case is about, in the history
    };
    const Case cases[] = {
        {"a cancelled seat", "CS", "Admin Head", "Seat Cancelled: 5001 / CS"},
        {"a cancelled seat of a long branch code", "CSE-AIML", "Admin Head", "Seat Cancelled: 5001 / CSE-AIML"},
        {"a long full name", "CS", "Administrator of the Counselling Hall at Orlev University",
         "ADM - Administrator of the Counselling Hall at Orlev University"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The administrator's full name is set per case, so that the cancellation signature "ADM -
        // <name>" can be made long.
        exec("update masuser set fname = ? where fusername = 'ADM'", {QLatin1String(c.fullName)});
        seedCandidate(db(), {"A1", "T1", Stage::Verified});
        stamp(4);
        exec("update seatallot set fsubcode = ?, fcanceldate = '2026-07-22 11:00:00', fcanceluser = 'ADM'",
             {QLatin1String(c.branch)});
        exec("update student set fcollcode = null, fregister = null, fverify = null, fsuspend = 'T'");

        MessageRecorder messages;
        ShownForm<frmstuddet> shown(formContext());
        // Typing and Return drive the look-up the way a user does, in contrast to the direct
        // lookUp(0) call of the viewer test.
        typeKeys(shown.text(0), QStringLiteral("A1"));
        pressKey(shown.text(0), Qt::Key_Return);
        SpreadGrid* g = shown.form.grid();
        ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
        // The test id appearing in the form proves the Return key ran the look-up, before any cell
        // is measured.
        ASSERT_EQ(shown.text(1)->text(), QStringLiteral("T1")) << "the look-up ran";

        bool found = false;
        // The usable width takes the focus-frame margin plus one off each side. For example, a
        // metric of 2 gives a margin of 3, so a 200-pixel column leaves 194 pixels.
        const int margin = g->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, g) + 1;
        for (int r = 1; r <= g->rowCount(); ++r) {
            for (int col = 1; col <= g->columnCount(); ++col) {
                const QString text = g->text(r, col);
                found = found || text == QLatin1String(c.longest);
                // The grid's text() counts from 1 but the model counts from 0, hence r - 1 and col
                // - 1; a cell without its own font uses the grid's.
                const QVariant cellFont = g->model()->index(r - 1, col - 1).data(Qt::FontRole);
                const int width = g->columnWidth(col - 1) - 2 * margin;
                // Laid out in lines as the grid lays a cell's text out.
                QTextLayout layout(text, cellFont.isValid() ? cellFont.value<QFont>() : g->font());
                QTextOption wrapping;
                // Without word wrap, the layout keeps a long text on one line, which is then wider
                // than the column and fails the first check.
                wrapping.setWrapMode(g->wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
                layout.setTextOption(wrapping);
                layout.beginLayout();
                qreal height = 0;
                qreal widest = 0;
                // Every line gets the cell width; the lines' heights are summed to compare with
                // the row height, and the widest natural width is compared to the column.
                for (QTextLine shown = layout.createLine(); shown.isValid(); shown = layout.createLine()) {
                    shown.setLineWidth(width);
                    height += shown.height();
                    widest = std::max(widest, shown.naturalTextWidth());
                }
                layout.endLayout();
                const std::string cell = "row " + std::to_string(r) + " column " + std::to_string(col) + ": "
                    + text.toStdString();
                EXPECT_LE(widest, width) << cell;
                EXPECT_LE(height, g->rowHeight(r - 1)) << cell;
            }
        }
        // Without this check, a history that never showed the long text would pass every cell
        // check without testing it.
        EXPECT_TRUE(found) << c.longest;
    }
}

// A candidate who is registered but not verified asks for the verification sheet, and gets only
// the message with no sheet.
TEST_F(DetailsTest, VerificationSheetOfACandidateNotVerified)
{
    seedCandidate(db(), {"A1", "T1", Stage::Registered});
    MessageRecorder messages;
    frmstuddet form(formContext());
    form.text(0)->setText(QStringLiteral("A1"));
    form.text(1)->setText(QStringLiteral("T1"));
    form.sheetButton()->click();
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("No Verified details found")});
}

} // namespace
} // namespace counsel::test
