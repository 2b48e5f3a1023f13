/*
 * Tests the terminal list form (frmmcfregcl) and the bank pick list (frmHelp) against the test
 * database. Each test seeds rows in mascomp, masbank or masuser through the fixture helpers and
 * builds a form on the suite's connection. It then drives the form by calling its methods, editing
 * the SpreadGrid or sending keys, and checks the grid, the stored rows and the messages a
 * MessageRecorder captured. The fixture signs in with ADMIN as both user and section unless a test
 * overrides them. SpreadGrid's text accessors count rows and columns from 1, while item() and
 * model indexes count from 0.
 */
#include "common/frmhelp.h"
#include "shell/frmmcfregcl.h"
#include "shell/loginstore.h"

#include "common/messages.h"
#include "common/spreadgrid.h"
#include "support/connectionkiller.h"
#include "support/keystrokes.h"
#include "support/messagerecorder.h"
#include "support/keyevents.h"
#include "support/printers.h"
#include "support/testdatabase.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace counsel::test {
namespace {

// The refusal Save shows without rights; tests compare the whole text.
const QString kNoRights = QStringLiteral("You have no permissions to use the Software, Contact Admin.");

// Sends each character as its own key event, with key code 0 and the character as the text, so the
// search box reacts once per character as if it were typed.
void type(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        sendKey(widget, 0, QString(c));
}

class TerminalsTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        // An ADMIN section is enough to save on its own (see the permission test); tests that
        // check rights overwrite both values.
        terminal.user = terminal.userSection = QStringLiteral("ADMIN");
    }

    // suspend and deleted are stored as given: a null QVariant becomes SQL NULL and an empty
    // string stays empty, so tests can tell the two apart after a save. The place column is fixed,
    // so a test can check that Save leaves it alone.
    static void addTerminal(const QString& id, const QString& host, const QString& name, const QVariant& suspend,
                            const QVariant& deleted = {})
    {
        db().exec(QStringLiteral("insert into mascomp(fclientid, fhostname, fcompname, fcompplace, fsuspend, "
                                 "fdeleted) values (?, ?, ?, 'Orlev', ?, ?)"),
                  {id, host, name, suspend, deleted});
    }
    static DbRow terminalRow(const QString& id)
    {
        // Returns the whole row, so tests can also check the columns a save must not touch.
        return db().queryOne(QStringLiteral("select * from mascomp where fclientid = ?"), {id});
    }
    static void addBank(const QString& code, const QString& name)
    {
        db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values (?, ?)"), {code, name});
    }

    // Looks the grid up by its object name, so this returns null if the form names it otherwise.
    static SpreadGrid* grid(frmmcfregcl& form) { return form.findChild<SpreadGrid*>(QStringLiteral("spread")); }
    static bool ticked(SpreadGrid* spread, int row)
    {
        // item() counts from 0 in both directions, so item(row - 1, 3) is the fourth column, the
        // suspend tick, while text(row, 3) is the name.
        return spread->item(row - 1, 3)->checkState() == Qt::Checked;
    }
    static int rowOf(SpreadGrid* spread, const QString& id)
    {
        // Walks the 1-based rows comparing the id column; 0 means not listed, which callers assert
        // against.
        for (int row = 1; row <= spread->rowCount(); ++row) {
            if (spread->text(row, 1) == id)
                return row;
        }
        return 0;
    }

    // A pick list shown for the bank look-up, after its activation has run.
    std::unique_ptr<frmHelp> openBankLookup()
    {
        // The fields string must be exactly the bank code and name; the refusal test shows that
        // anything else is rejected.
        auto form = std::make_unique<frmHelp>(connection, QStringLiteral("masbank"), QStringLiteral("fbankcode, fbankname"));
        form->show();
        // Lets the activation run before the form is returned. That activation fills the list and
        // reopens the connection, so callers see a loaded list.
        QCoreApplication::processEvents();
        return form;
    }
    // Both controls are found by their object names "text(0)" and "List1"; a rename makes these
    // return null.
    static QLineEdit* searchBox(frmHelp& form) { return form.findChild<QLineEdit*>(QStringLiteral("text(0)")); }
    static QListWidget* list(frmHelp& form) { return form.findChild<QListWidget*>(QStringLiteral("List1")); }
    // What the pick list hands back: the chosen code and name, empty without a choice.
    static QString chosenCode(const frmHelp& form) { return form.choice() ? form.choice()->code : QString(); }
    static QString chosenName(const frmHelp& form) { return form.choice() ? form.choice()->name : QString(); }
    static QStringList names(frmHelp& form)
    {
        QStringList result;
        for (int i = 0; i < list(form)->count(); ++i)
            result.append(list(form)->item(i)->text().left(frmHelp::kNameLength).trimmed());
        return result;
    }
    void seedBanks()
    {
        // Nine banks. Two start with "STA" in different case, and the others carry %, _, !, an
        // apostrophe or a backslash, so matching can be checked as case-blind but literal.
        addBank(QStringLiteral("SBI01"), QStringLiteral("STATE BANK OF INDIA"));
        addBank(QStringLiteral("SBT02"), QStringLiteral("State Bank of Travancore"));
        addBank(QStringLiteral("CAN03"), QStringLiteral("CANARA BANK"));
        addBank(QStringLiteral("PCT04"), QStringLiteral("%PERCENT BANK"));
        addBank(QStringLiteral("UND05"), QStringLiteral("ST_ANDREWS BANK"));
        addBank(QStringLiteral("APO06"), QStringLiteral("O'BRIEN BANK"));
        addBank(QStringLiteral("BSL07"), QStringLiteral("BACK\\SLASH BANK"));
        addBank(QStringLiteral("EXC08"), QStringLiteral("!EXCLAIM BANK"));
        // longName() is 5 + 95 = 100 characters and the code is 10, exactly the widths the choice
        // test expects to come back whole.
        addBank(QStringLiteral("LONGCODE10"), longName());
    }
    static QString longName() { return QStringLiteral("LONG ") + QString(95, u'N'); }

};

TEST_F(TerminalsTest, ListIsOrderedByHostNameWithTheSuspendedMark)
{
    // Rows are inserted out of host order and with every kind of suspend value: "T", NULL and
    // empty.
    addTerminal(QStringLiteral("AA:03"), QStringLiteral("HOST-C"), QStringLiteral("COUNTER 3"), QStringLiteral("T"));
    addTerminal(QStringLiteral("AA:01"), QStringLiteral("HOST-A"), QStringLiteral("COUNTER 1"), QVariant());
    addTerminal(QStringLiteral("AA:04"), QStringLiteral("HOST-D"), QString(), QStringLiteral("T"));
    addTerminal(QStringLiteral("AA:02"), QStringLiteral("HOST-B"), QStringLiteral("COUNTER 2"), QStringLiteral(""));

    struct Row {
        QString id;
        QString host;
        QString name;
        bool mark;
    };
    // Expected in host-name order; only the two "T" rows carry the mark, and the empty name of
    // AA:04 shows as empty.
    const std::array expected = {
        Row{QStringLiteral("AA:01"), QStringLiteral("HOST-A"), QStringLiteral("COUNTER 1"), false},
        Row{QStringLiteral("AA:02"), QStringLiteral("HOST-B"), QStringLiteral("COUNTER 2"), false},
        Row{QStringLiteral("AA:03"), QStringLiteral("HOST-C"), QStringLiteral("COUNTER 3"), true},
        Row{QStringLiteral("AA:04"), QStringLiteral("HOST-D"), QString(), true},
    };
    MessageRecorder messages;
    frmmcfregcl form(formContext());
    form.LoadClients();
    SpreadGrid* spread = grid(form);
    // Asserted so the loop below never reads past the grid.
    ASSERT_EQ(spread->rowCount(), int(expected.size()));
    for (int row = 1; row <= int(expected.size()); ++row) {
        SCOPED_TRACE(row);
        const Row& r = expected[size_t(row - 1)];
        EXPECT_EQ(spread->text(row, 1), r.id);
        EXPECT_EQ(spread->text(row, 2), r.host);
        EXPECT_EQ(spread->text(row, 3), r.name);
        EXPECT_EQ(ticked(spread, row), r.mark);
    }
    // After a load the cursor rests on row 1, column 3, the first name cell.
    EXPECT_EQ(spread->activeRow(), 1);
    EXPECT_EQ(spread->activeCol(), 3);

    // Reloading with two rows fewer must shrink the grid, not leave rows 3 and 4 from the first
    // load.
    db().exec(QStringLiteral("delete from mascomp where fclientid in ('AA:01', 'AA:02')"));
    form.LoadClients();
    EXPECT_EQ(spread->rowCount(), 2) << "rows of the earlier load beyond the new count go";
    EXPECT_EQ(spread->text(1, 1), QStringLiteral("AA:03"));
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(TerminalsTest, SaveWritesNamesAndMarksOfEveryRowAtOnce)
{
    struct Case {
        const char* name;
        QString id;
        QVariant suspendBefore;
        QString typed;
        bool tick;
        QString storedName;
        QString mark;
    };
    // Each case sets one row. A tick stores "T" in both fsuspend and fdeleted, and an untick
    // stores an empty string, not NULL. Surrounding blanks are trimmed, so "   " is stored as an
    // empty, non-null name.
    const std::array cases = {
        Case{"blanks trimmed, ticked", QStringLiteral("AA:01"), QVariant(), QStringLiteral("  COUNTER 1  "), true,
             QStringLiteral("COUNTER 1"), QStringLiteral("T")},
        Case{"apostrophe, unticked", QStringLiteral("AA:02"), QStringLiteral("T"), QStringLiteral("D'SOUZA DESK"),
             false, QStringLiteral("D'SOUZA DESK"), QString()},
        Case{"backslashes", QStringLiteral("AA:03"), QStringLiteral(""), QStringLiteral("LAB\\2\\\\X"), true,
             QStringLiteral("LAB\\2\\\\X"), QStringLiteral("T")},
        Case{"non-ASCII letters", QStringLiteral("AA:04"), QStringLiteral("T"), QStringLiteral("Zoë ಕನ್ನಡ काउंटर"),
             true, QStringLiteral("Zoë ಕನ್ನಡ काउंटर"), QStringLiteral("T")},
        Case{"emptied name", QStringLiteral("AA:05"), QVariant(), QStringLiteral("   "), false, QString(), QString()},
    };
    // Hosts are HOST-1 to HOST-5 in case order. fdeleted starts as "T" only where suspend was
    // NULL, so every stored mark differs from some value it replaced.
    int host = 0;
    for (const Case& c : cases) {
        addTerminal(c.id, QStringLiteral("HOST-%1").arg(++host), QStringLiteral("OLD"), c.suspendBefore,
                    c.suspendBefore.isNull() ? QVariant(QStringLiteral("T")) : QVariant());
    }

    MessageRecorder messages;
    frmmcfregcl form(formContext());
    form.LoadClients();
    SpreadGrid* spread = grid(form);
    ASSERT_EQ(spread->rowCount(), int(cases.size()));
    // Registered after the list was loaded: not listed, so not written.
    addTerminal(QStringLiteral("ZZ:99"), QStringLiteral("UNLISTED"), QStringLiteral("KEEP"), QStringLiteral("T"));
    for (const Case& c : cases) {
        // Rows are found by id because the grid is in host order, not insert order.
        const int row = rowOf(spread, c.id);
        ASSERT_NE(row, 0) << c.name;
        spread->setText(row, 3, c.typed);
        spread->item(row - 1, 3)->setCheckState(c.tick ? Qt::Checked : Qt::Unchecked);
    }
    // cmd(0) is the Save button, so this goes through the button's handler.
    form.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click();

    // A successful save shows exactly one Information message.
    EXPECT_EQ(messages.texts(), QStringList{"Updated!!"});
    EXPECT_EQ(messages.requests().front().icon, Messages::Icon::Information);
    host = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DbRow row = terminalRow(c.id);
        EXPECT_EQ(row.value(QStringLiteral("fcompname")), c.storedName);
        EXPECT_FALSE(row.isNull(QStringLiteral("fcompname")));
        EXPECT_EQ(row.value(QStringLiteral("fsuspend")), c.mark);
        EXPECT_EQ(row.value(QStringLiteral("fdeleted")), c.mark);
        EXPECT_FALSE(row.isNull(QStringLiteral("fdeleted")));
        // Host and place are not in the grid and must come through the save unchanged.
        EXPECT_EQ(row.value(QStringLiteral("fhostname")), QStringLiteral("HOST-%1").arg(++host));
        EXPECT_EQ(row.value(QStringLiteral("fcompplace")), QStringLiteral("Orlev"));
    }
    const DbRow unlisted = terminalRow(QStringLiteral("ZZ:99"));
    EXPECT_EQ(unlisted.value(QStringLiteral("fcompname")), QStringLiteral("KEEP"));
    EXPECT_EQ(unlisted.value(QStringLiteral("fsuspend")), QStringLiteral("T"));
    // After a save the grid keeps one blank row rather than the saved rows.
    EXPECT_EQ(spread->rowCount(), 1) << "the grid is emptied after a save";
    EXPECT_EQ(spread->text(1, 1), QString());
}

// The link breaks at the commit of the terminal list's save or of a terminal's registration,
// after the server kept it (its answer lost) or before the commit reached it: Save says
// "Updated!!" and the rows hold what was written, never a lost-connection box.
TEST_F(TerminalsTest, ACommitWhoseAnswerWasLostReportsWhatTheServerKept)
{
    // Runs twice: once the server commits and its answer is lost, once the link drops before the
    // commit arrives. Both must end with the same stored row and the same message.
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        // Each pass starts with empty tables and a freshly opened connection, so the first pass's
        // break leaves nothing behind.
        database().truncateAll();
        connection.open(database().settings());
        addTerminal(QStringLiteral("AA:01"), QStringLiteral("HOST-1"), QStringLiteral("OLD"), QVariant());
        MessageRecorder messages;
        frmmcfregcl form(formContext());
        form.LoadClients();
        SpreadGrid* spread = grid(form);
        spread->setText(1, 3, QStringLiteral("D'SOUZA DESK"));
        spread->item(0, 3)->setCheckState(Qt::Checked);
        // Arms the chosen break for the next commit only, so it is called again before each commit
        // below.
        const auto breakCommit = [this, kept] {
            if (kept)
                connection.loseNextCommitAnswer();
            else
                connection.cutLinkBeforeNextCommit();
        };
        breakCommit();
        form.findChild<QPushButton*>(QStringLiteral("cmd(0)"))->click();
        EXPECT_EQ(messages.texts(), QStringList{"Updated!!"});
        DbRow row = terminalRow(QStringLiteral("AA:01"));
        EXPECT_EQ(row.value(QStringLiteral("fcompname")), QStringLiteral("D'SOUZA DESK"));
        EXPECT_EQ(row.value(QStringLiteral("fsuspend")), QStringLiteral("T"));
        EXPECT_EQ(row.value(QStringLiteral("fdeleted")), QStringLiteral("T"));

        // AA:01 already exists and BB:02 does not, so registration is checked both as an update
        // and as an insert under a broken commit.
        for (const QString& id : {QStringLiteral("AA:01"), QStringLiteral("BB:02")}) {
            SCOPED_TRACE(id.toStdString());
            breakCommit();
            LoginStore(connection)
                .registerTerminal(id, QStringLiteral("HOST-2"), QStringLiteral("COUNTER 2"), QStringLiteral("Daravuved"));
            row = terminalRow(id);
            EXPECT_EQ(row.value(QStringLiteral("fcompname")), QStringLiteral("COUNTER 2"));
            EXPECT_EQ(row.value(QStringLiteral("fcompplace")), QStringLiteral("Daravuved"));
        }
        // Two rows: registering AA:01 again changed it in place, and BB:02 was added only once.
        EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) from mascomp")).at(0), QStringLiteral("2"));
    }
}

// Save's key pressed while a name is still being typed saves the name as it shows.
TEST_F(TerminalsTest, SavesKeyInsideANameCellSavesWhatTheCellShows)
{
    addTerminal(QStringLiteral("AA:01"), QStringLiteral("HOST-1"), QStringLiteral("OLD"), QVariant(), QVariant());
    MessageRecorder messages;
    frmmcfregcl form(formContext());
    // Shown and made active so that the Alt+S shortcut reaches the form.
    form.show();
    // The activation the platform reports later is delivered here, not while the name is typed.
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(&form);
    QCoreApplication::processEvents();
    form.LoadClients();
    SpreadGrid* spread = grid(form);
    const int row = rowOf(spread, QStringLiteral("AA:01"));
    ASSERT_NE(row, 0);
    spread->setFocus(Qt::OtherFocusReason);
    spread->setActiveCell(row, 3);
    // Model column 2 is the 0-based name column, the same cell as text(row, 3), so the editor
    // opens on the name.
    spread->edit(spread->model()->index(row - 1, 2));
    QWidget* editor = spread->indexWidget(spread->model()->index(row - 1, 2));
    ASSERT_NE(editor, nullptr);
    editor->setFocus(Qt::OtherFocusReason);
    typeKeys(editor, QStringLiteral("NEW DESK"));
    // Alt+S is pressed while the editor still holds the typed text; the stored name proves Save
    // took what the cell showed.
    pressKey(editor, Qt::Key_S, Qt::AltModifier);
    // Save can run from a later event, so this waits for its message instead of checking at once.
    ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); })) << "Save never ran";
    EXPECT_EQ(messages.texts(), QStringList{"Updated!!"});
    EXPECT_EQ(terminalRow(QStringLiteral("AA:01")).value(QStringLiteral("fcompname")), QStringLiteral("NEW DESK"));
}

TEST_F(TerminalsTest, SaveNeedsTheAdministratorSectionOrTheMenuRight)
{
    struct Case {
        const char* name;
        QString section;
        QVariant permission; // null: the user has no row
        bool saves;
    };
    // Only the ADMIN section or a permission string holding "NB1*" in upper case saves. "NB*"
    // alone, lower case or no user row is refused.
    const std::array cases = {
        Case{"administrator section", QStringLiteral("ADMIN"), QVariant(), true},
        Case{"menu right in the permission string", QStringLiteral("A"), QStringLiteral("N2*NB1*"), true},
        Case{"other rights only", QStringLiteral("A"), QStringLiteral("N2*N21*NB*"), false},
        Case{"right in lower case", QStringLiteral("A"), QStringLiteral("nb1*"), false},
        Case{"no user row", QStringLiteral("A"), QVariant(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty tables, so a user row from an earlier case cannot grant the
        // right.
        database().truncateAll();
        addTerminal(QStringLiteral("AA:01"), QStringLiteral("HOST-A"), QStringLiteral("OLD"), QVariant());
        // A user row exists only when the case gives a permission, so the ADMIN case shows that
        // the section alone is enough.
        if (!c.permission.isNull()) {
            db().exec(QStringLiteral("insert into masuser(fusername, fpasswd, fsection, fpermission) "
                                     "values ('CLERK', 'x', ?, ?)"),
                      {c.section, c.permission});
        }
        terminal.user = QStringLiteral("CLERK");
        terminal.userSection = c.section;
        MessageRecorder messages;
        frmmcfregcl form(formContext());
        form.LoadClients();
        grid(form)->setText(1, 3, QStringLiteral("NEW"));
        // Calls save() directly, so the check runs without the button.
        form.save();
        EXPECT_EQ(messages.texts(), QStringList{c.saves ? QStringLiteral("Updated!!") : kNoRights});
        EXPECT_EQ(terminalRow(QStringLiteral("AA:01")).value(QStringLiteral("fcompname")),
                  c.saves ? QStringLiteral("NEW") : QStringLiteral("OLD"));
        if (!c.saves) {
            // A refusal is a Warning carrying kNoRights, and the stored name stays OLD.
            EXPECT_EQ(messages.requests().front().icon, Messages::Icon::Warning);
            EXPECT_EQ(grid(form)->text(1, 3), QStringLiteral("NEW")) << "a refused save keeps the edits";
        }
    }
}

TEST_F(TerminalsTest, EmptyListSavesNothing)
{
    addTerminal(QStringLiteral("AA:01"), QStringLiteral("HOST-A"), QStringLiteral("OLD"), QStringLiteral("T"));
    MessageRecorder messages;
    // No LoadClients here, so the grid is empty when Save runs.
    frmmcfregcl form(formContext());
    form.save();
    // An empty grid gives this Warning and writes nothing, leaving the existing row's name and
    // mark as they were.
    EXPECT_EQ(messages.texts(), QStringList{"No terminals to save"});
    EXPECT_EQ(messages.requests().front().icon, Messages::Icon::Warning);
    const DbRow row = terminalRow(QStringLiteral("AA:01"));
    EXPECT_EQ(row.value(QStringLiteral("fcompname")), QStringLiteral("OLD"));
    EXPECT_EQ(row.value(QStringLiteral("fsuspend")), QStringLiteral("T"));
}

TEST_F(TerminalsTest, LostConnectionDuringLoadRetriesOnceThenGivesUp)
{
    addTerminal(QStringLiteral("AA:01"), QStringLiteral("HOST-A"), QStringLiteral("COUNTER 1"), QVariant());
    // Each case from lostReadCases gives how many times the link is cut while mascomp is read, the
    // messages expected and the first id the grid should show.
    for (const auto& c : lostReadCases(QStringLiteral("AA:01"))) {
        SCOPED_TRACE(c.name);
        // Reopened per case, so a connection cut in the previous case does not carry over.
        connection.open(database().settings());
        const QString before = connectionId(connection);
        MessageRecorder messages;
        frmmcfregcl form(formContext());
        ASSERT_TRUE(ConnectionKiller::cutDuring(database().settings(), QStringLiteral("mascomp"),
                                                               c.losses, [&] { form.LoadClients(); }));
        EXPECT_EQ(messages.texts(), c.messages);
        EXPECT_EQ(grid(form)->text(1, 1), c.firstId);
        // The override cursor is cleared whether the load succeeded or gave up.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy pointer is restored";
        if (c.messages.isEmpty()) {
            // A silent recovery must have run on a new connection, shown by its changed id.
            EXPECT_NE(connectionId(connection), before) << "the load ran on a reopened connection";
        }
    }
}

TEST_F(TerminalsTest, PickListNarrowsByTheTypedTextTakenLiterally)
{
    seedBanks();
    struct Case {
        const char* name;
        QString typed;
        QStringList names;
    };
    // "sta" matches both STA names, so matching ignores case. "%", "_" and "!" match only names
    // that hold that character, so none of them acts as a wildcard or escape. Text with an
    // apostrophe is compared as plain text and matches nothing.
    const std::array cases = {
        Case{"prefix in any case", QStringLiteral("sta"),
             {QStringLiteral("STATE BANK OF INDIA"), QStringLiteral("State Bank of Travancore")}},
        Case{"percent is no wildcard", QStringLiteral("%"), {QStringLiteral("%PERCENT BANK")}},
        Case{"percent inside the text", QStringLiteral("S%"), {}},
        Case{"underscore is no wildcard", QStringLiteral("ST_"), {QStringLiteral("ST_ANDREWS BANK")}},
        Case{"escape character typed", QStringLiteral("!"), {QStringLiteral("!EXCLAIM BANK")}},
        Case{"apostrophe", QStringLiteral("O'B"), {QStringLiteral("O'BRIEN BANK")}},
        Case{"backslash", QStringLiteral("BACK\\S"), {QStringLiteral("BACK\\SLASH BANK")}},
        Case{"apostrophe that matches nothing", QStringLiteral("'; drop table masbank; --"), {}},
        Case{"no such bank", QStringLiteral("ZZZ"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        // Each opening of the pick list must change the connection id, since its activation
        // reopens the connection.
        const QString before = connectionId(connection);
        auto form = openBankLookup();
        EXPECT_NE(connectionId(connection), before) << "the activation reopens the connection";
        // Before anything is typed, all nine banks are listed.
        EXPECT_EQ(list(*form)->count(), 9) << "an empty box lists every bank";
        type(searchBox(*form), c.typed);
        EXPECT_EQ(names(*form), c.names);
        EXPECT_TRUE(messages.texts().isEmpty());
        EXPECT_TRUE(form->isVisible());
    }
    // After every typed text, including the one with SQL words, the bank table still has all nine
    // rows.
    EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) as n from masbank")).value(QStringLiteral("n")),
              QStringLiteral("9"));
}

TEST_F(TerminalsTest, PickListRequeriesOnReleasedKeysButArrowsAndShift)
{
    seedBanks();
    struct Case {
        const char* name;
        int key;
        bool requeries;
    };
    // A released Up, Down or Shift leaves the list as it is; any other released key, such as Left,
    // Home or End, rebuilds it.
    const std::array cases = {
        Case{"Up", Qt::Key_Up, false},     Case{"Down", Qt::Key_Down, false}, Case{"Shift", Qt::Key_Shift, false},
        Case{"Left", Qt::Key_Left, true},  Case{"Home", Qt::Key_Home, true},  Case{"End", Qt::Key_End, true},
    };
    MessageRecorder messages;
    auto form = openBankLookup();
    type(searchBox(*form), QStringLiteral("CAN"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker is not a bank, so it survives only when the key does not requery.
        list(*form)->addItem(QStringLiteral("MARKER"));
        sendKeyUp(searchBox(*form), c.key);
        EXPECT_EQ(names(*form).contains(QStringLiteral("MARKER")), !c.requeries);
        // Releasing End requeries and clears any marker left behind, so each case starts from the
        // real list.
        sendKeyUp(searchBox(*form), Qt::Key_End);
    }
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(TerminalsTest, PickListChoiceReturnsCodeAndName)
{
    seedBanks();
    // 100 A's followed by text that lies beyond the name width.
    const QString overlong = QString(100, u'A') + QStringLiteral("BEYOND");
    struct Case {
        const char* name;
        QString typed;
        QString extraItem; // added to the list and chosen instead of the first row
        bool doubleClick;
        QString code;
        QString bankName;
    };
    // In the last case nothing matches "ZZZ", so the extra item is the only row. Its first 100
    // characters are all A and its last 10 are "ABCDEFGHIJ", giving the name as 100 A's and the
    // code as the final ten characters.
    const std::array cases = {
        Case{"Enter on a bank", QStringLiteral("STATE BANK OF I"), QString(), false, QStringLiteral("SBI01"),
             QStringLiteral("STATE BANK OF INDIA")},
        Case{"double click", QStringLiteral("CAN"), QString(), true, QStringLiteral("CAN03"),
             QStringLiteral("CANARA BANK")},
        Case{"100-character name and 10-character code whole", QStringLiteral("LONG"), QString(), false,
             QStringLiteral("LONGCODE10"), longName()},
        Case{"name cut at 100, code its last 10", QStringLiteral("ZZZ"),
             overlong + QString(100, u' ') + QStringLiteral("XYABCDEFGHIJ"), false, QStringLiteral("ABCDEFGHIJ"),
             QString(100, u'A')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        auto form = openBankLookup();
        type(searchBox(*form), c.typed);
        if (!c.extraItem.isEmpty())
            list(*form)->addItem(c.extraItem);
        // Either the typed text left exactly one bank, or it left none and the extra item is the
        // only row.
        ASSERT_EQ(list(*form)->count(), 1);
        // Down in the search box moves to the list, as a user would before choosing.
        sendKeyDown(searchBox(*form), Qt::Key_Down);
        list(*form)->setCurrentRow(0);
        // Releasing a key on a selected item already records the choice while the list stays open.
        sendKeyUp(list(*form), Qt::Key_Down);
        EXPECT_EQ(chosenCode(*form), c.code) << "a key released on a selected item hands it over";
        EXPECT_TRUE(form->isVisible());
        // A double click or Return confirms the choice, hides the form and accepts it.
        if (c.doubleClick)
            emit list(*form)->itemDoubleClicked(list(*form)->item(0));
        else
            sendKeyDown(list(*form), Qt::Key_Return);
        EXPECT_EQ(chosenCode(*form), c.code);
        EXPECT_EQ(chosenName(*form), c.bankName);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Accepted);
        EXPECT_TRUE(messages.texts().isEmpty());
    }
}

TEST_F(TerminalsTest, PickListTakesASingleMatchWithDownThenEnter)
{
    seedBanks();
    MessageRecorder messages;
    auto form = openBankLookup();
    type(searchBox(*form), QStringLiteral("STATE BANK OF I"));
    ASSERT_EQ(list(*form)->count(), 1);
    // No setCurrentRow call here: Down from the box alone must leave the single match ready for
    // Return.
    sendKeyDown(searchBox(*form), Qt::Key_Down);
    sendKeyDown(list(*form), Qt::Key_Return);
    EXPECT_EQ(chosenCode(*form), QStringLiteral("SBI01"));
    EXPECT_EQ(chosenName(*form), QStringLiteral("STATE BANK OF INDIA"));
    EXPECT_EQ(form->result(), QDialog::Accepted);
}

TEST_F(TerminalsTest, PickListEscapeEmptiesTheValues)
{
    seedBanks();
    for (const bool inList : {false, true}) {
        SCOPED_TRACE(inList ? "Esc in the list" : "Esc in the search box");
        auto form = openBankLookup();
        // A choice is recorded first, so the test can show that Escape clears it.
        list(*form)->setCurrentRow(0);
        sendKeyUp(list(*form), Qt::Key_Down);
        ASSERT_FALSE(chosenCode(*form).isEmpty());
        // Escape from either the list or the search box drops the choice and rejects the form.
        sendKeyDown(inList ? static_cast<QWidget*>(list(*form)) : searchBox(*form), Qt::Key_Escape);
        EXPECT_FALSE(form->choice().has_value());
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Rejected);
    }
}

TEST_F(TerminalsTest, PickListRefusesAnyOtherLookupAndRunsNothing)
{
    seedBanks();
    addTerminal(QStringLiteral("AA:01"), QStringLiteral("HOST-A"), QStringLiteral("COUNTER 1"), QVariant());
    struct Case {
        const char* name;
        QString table;
        QString fields;
        QString code;
    };
    const QString bankFields = QStringLiteral("fbankcode, fbankname");
    // Only table masbank with fields "fbankcode, fbankname" and no extra condition is accepted.
    // Any other table, field list or condition is refused with "Table not found.", with no icon
    // and an empty, hidden form.
    const std::array cases = {
        Case{"no table", QString(), bankFields, QString()},
        Case{"another table", QStringLiteral("mascomp"), QStringLiteral("fclientid, fcompname"), QString()},
        Case{"statement in the table", QStringLiteral("masbank where get_lock('PROBE', 0) or 1"), bankFields,
             QString()},
        Case{"statement in the fields", QStringLiteral("masbank"), QStringLiteral("fbankcode, get_lock('PROBE', 0)"),
             QString()},
        Case{"extra condition", QStringLiteral("masbank"), bankFields, QStringLiteral("get_lock('PROBE', 0)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        // The fifth argument is the extra condition under test; the parent is null.
        frmHelp form(connection, c.table, c.fields, nullptr, c.code);
        form.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(messages.texts(), QStringList{"Table not found."});
        ASSERT_FALSE(messages.requests().isEmpty());
        EXPECT_EQ(messages.requests().front().icon, Messages::Icon::None);
        EXPECT_EQ(list(form)->count(), 0);
        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(form.choice().has_value());
        // is_used_lock returns NULL when no session holds the lock, so none of the text passed in
        // was executed.
        EXPECT_TRUE(db().queryOne(QStringLiteral("select is_used_lock('PROBE') as holder"))
                        .isNull(QStringLiteral("holder")))
            << "nothing the caller passed ran";
    }
}

TEST_F(TerminalsTest, ShowLookupReturnsTheChoiceWhenTheModalListCloses)
{
    seedBanks();
    MessageRecorder messages;
    QTimer driver;
    int ticks = 0;
    // ShowLookup blocks in its modal loop, so this timer drives the dialog from inside that loop
    // every 10 ms.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // There is no modal frmHelp until ShowLookup has opened it, so early ticks do nothing.
        auto* form = qobject_cast<frmHelp*>(QApplication::activeModalWidget());
        if (!form)
            return;
        // After 500 ticks, about five seconds, the dialog is rejected so a broken list cannot hang
        // the test.
        if (++ticks > 500) {
            form->reject();
            return;
        }
        if (list(*form)->count() == 0)
            return;
        // Stopped before acting so the keys are sent only once.
        driver.stop();
        type(searchBox(*form), QStringLiteral("canara"));
        list(*form)->setCurrentRow(0);
        sendKeyDown(list(*form), Qt::Key_Enter);
    });
    driver.start(10);
    // Returns only after the modal list closes, with the code and name chosen in it.
    const auto choice = ShowLookup(connection, QStringLiteral("masbank"), QStringLiteral("fbankcode, fbankname"));
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->code, QStringLiteral("CAN03"));
    EXPECT_EQ(choice->name, QStringLiteral("CANARA BANK"));
    EXPECT_TRUE(messages.texts().isEmpty());
}

} // namespace
} // namespace counsel::test
