/*
 * Exercises the shell's sign-in and main menu against a test database: password encoding and
 * hashing, the permission check that enables menu items, login refusals, first-password
 * replacement, centre choice, terminal registration, keep-alive with reconnection, and forms that
 * must use the context handed to them. LoginTest builds a fresh MdiMainMenu and FrmSignUp for each
 * attempt, types user and password, and calls login() directly. A MessageRecorder or handler
 * records every message box and supplies scripted answers. Users are inserted into masuser with
 * hashed or older encoded passwords, and tests read fpasswd back to see whether sign-in rehashed
 * it. OwnContextTest hands forms a context of its own to show they read only through it.
 */
#include "shell/frmsignup.h"
#include "common/frmhelp.h"
#include "common/spreadgrid.h"
#include "shell/frmclientreg.h"
#include "shell/frmmcfregcl.h"
#include "shell/frmpasswd.h"
#include "shell/frmusers.h"

#include "common/childform.h"
#include "common/errorbox.h"
#include "common/passwordhash.h"
#include "shell/loginstore.h"
#include "shell/application.h"
#include "shell/mdimainmenu.h"
#include "shell/permissions.h"
#include "support/messagerecorder.h"
#include "support/printers.h"
#include "support/testdatabase.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProcess>

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <stdexcept>

namespace counsel::test {
namespace {

// Each expectation follows from shifting the trimmed text by the length as typed. "abc" has length
// 3, so a becomes d. " abc" has length 4, so the trimmed abc becomes efg. "a&" has length 2, so &
// (0x26) becomes ( (0x28).
TEST(EncodePassword, ShiftsEachTrimmedCharacterByTheTypedLength)
{
    struct Case {
        const char* name;
        QString password;
        QString encoded;
    };
    // The last two cases work in Windows-1252 codes: ~ is 0x7E and becomes 0x7F, and the euro sign
    // is 0x80 in that code page, so it becomes 0x81, returned as QChar(0x0081).
    const std::array cases = {
        Case{"three letters", QStringLiteral("abc"), QStringLiteral("def")},
        Case{"leading blank counts in the length", QStringLiteral(" abc"), QStringLiteral("efg")},
        Case{"ampersand like any character", QStringLiteral("a&"), QStringLiteral("c(")},
        Case{"into the Windows-1252 range", QStringLiteral("~"), QString(QChar(0x7F))},
        Case{"Windows-1252 special codes", QStringLiteral("\u20AC"), QString(QChar(0x0081))},
    };
    for (const Case& c : cases) {
        // All cases share one assertion line, so the trace labels a failure with the case's name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodePassword(c.password), c.encoded);
    }
    // ÿ is 255 in Windows-1252, and adding the length 1 gives 256, so the call is expected to
    // throw instead of producing a character.
    EXPECT_THROW(EncodePassword(QStringLiteral("\u00FF")), std::invalid_argument) << "255 + 1 has no single byte";
    // A character with no Windows-1252 code also throws std::invalid_argument, so any caller of
    // EncodePassword must be ready for that exception.
    EXPECT_THROW(EncodePassword(QStringLiteral("\u0C95")), std::invalid_argument) << "no Windows-1252 code";
}

// Pins down by example isPermitted(control, permission string, user[, fourth argument]) and
// isPermissionExempt, the two checks that decide which menu items a user may reach.
TEST(Permissions, SubstringTestAndExemptions)
{
    struct Case {
        const char* control;
        bool operatorGets;
    };
    // Only N2 and N21 are found in "N2*N21*". N22, N2C, N1, N3, N31 and NB1 do not occur in it, so
    // an operator with that string is refused them.
    const std::array cases = {
        Case{"N2", true},  Case{"N21", true},  Case{"N22", false}, Case{"N2C", false},
        Case{"N3", false}, Case{"N31", false}, Case{"N1", false},  Case{"NB1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Each control is checked twice: once for OPER with the permission string, and once for
        // ADMIN with an empty string, which is expected to pass for every control.
        EXPECT_EQ(isPermitted(QLatin1String(c.control), QStringLiteral("N2*N21*"), QStringLiteral("OPER")),
                  c.operatorGets);
        EXPECT_TRUE(isPermitted(QLatin1String(c.control), QString(), QStringLiteral("ADMIN")));
    }
    // Lower-case "n21*" does not grant N21, so stored permission strings must keep the control
    // names' letter case.
    EXPECT_FALSE(isPermitted(QStringLiteral("N21"), QStringLiteral("n21*"), QStringLiteral("OPER")))
        << "the test is case-sensitive";
    // With a fourth argument "M", OPER reaches NB1 with no permission string, and on the next line
    // ADMIN is kept out of N21 although the string names it. These two outcomes are all the cases
    // fix about that argument.
    EXPECT_TRUE(isPermitted(QStringLiteral("NB1"), QString(), QStringLiteral("OPER"), QStringLiteral("M")));
    EXPECT_FALSE(isPermitted(QStringLiteral("N21"), QStringLiteral("N21*"), QStringLiteral("ADMIN"), QStringLiteral("M")));
    // Exemption goes by name, not by the mnu prefix. mnuFile and mnuFilemain are exempt while
    // mnuconnect and mnuhlpsearch are governed, and NWindow is exempt while NB is not.
    for (const char* exempt : {"mnuFilemain", "mnuAlt", "mnuFile", "NWindow", "MnuExit"})
        EXPECT_TRUE(isPermissionExempt(QLatin1String(exempt))) << exempt;
    for (const char* governed : {"N2", "mnuconnect", "mnuhlpsearch", "NB"})
        EXPECT_FALSE(isPermissionExempt(QLatin1String(governed))) << governed;
}

// Fixture for sign-in. Each test starts with ADMIN (section ADMIN, empty permission string) and
// OPER (null section, "N2*N21*") in masuser, and a terminal whose name and centre are set.
class LoginTest : public TerminalSuite {
protected:
    // Not his user name: an administrator who changed his first password goes straight in.
    static inline const QString kAdminPassword = QStringLiteral("Admin#Pass1");

    void SetUp() override
    {
        TerminalSuite::SetUp();
        // Who signs in is the login's to fill.
        terminal.user.clear();
        // The section is cleared as well, so a test sees only the section the login derives, such
        // as A for OPER's null one.
        terminal.userSection.clear();
        terminal.compName = QStringLiteral("COUNTER 1");
        // A non-empty compPlace lets sign-in go on; UnregisteredTerminalEndsTheClient clears it to
        // take the other path.
        terminal.compPlace = QStringLiteral("Orlev");
        // ADMIN's permission string is empty; its full menu in AdministratorChoosesTheCentre comes
        // from the user, not from the string.
        addUser(QStringLiteral("ADMIN"), HashPassword(kAdminPassword), QStringLiteral("ADMIN"), {});
        // A null QVariant stores fsection as SQL NULL, which the login is expected to read as
        // section A.
        addUser(QStringLiteral("OPER"), HashPassword(QStringLiteral("Secret1")), QVariant(),
                QStringLiteral("N2*N21*"));
    }

    // Inserts one masuser row with bound parameters, so names and passwords with apostrophes or
    // backslashes go in unchanged. Every user gets the role 'Operator' and the display name "Name
    // of " + name, which the status panels show after sign-in. The stored value goes into fpasswd
    // as given, hashed or older-encoded by the caller.
    static void addUser(const QString& name, const QString& stored, const QVariant& section, const QString& permission)
    {
        db().exec(QStringLiteral("insert into masuser(fusername, fpasswd, fname, frole, fsection, fpermission) "
                                        "values (?, ?, ?, 'Operator', ?, ?)"),
                         {name, stored, QStringLiteral("Name of ") + name, section, permission});
    }
    // Reads fpasswd for the named user, so a test can tell whether a sign-in rehashed the stored
    // value or left it alone.
    static QString storedPassword(const QString& name)
    {
        return db().queryOne(QStringLiteral("select fpasswd from masuser where fusername = ?"), {name})
            .value(QStringLiteral("fpasswd"));
    }
    // Types the pair into a fresh login and presses OK.
    struct Attempt {
        explicit Attempt(LoginTest& test)
            : window(std::make_unique<MdiMainMenu>(test.terminal, test.settings, test.connection,
                                                   QStringLiteral("/nonexistent")))
        {
        }
        // window is declared before form, so it is built first and form can take window.get() as
        // its parent. Members are destroyed in reverse order, so the form goes before its window.
        std::unique_ptr<MdiMainMenu> window;
        std::unique_ptr<FrmSignUp> form = std::make_unique<FrmSignUp>(window.get());
        // A new QDialog's result() starts at 0 (Rejected), so this reads Accepted only when
        // login() accepted the dialog.
        bool accepted() const { return form->result() == QDialog::Accepted; }
        // The name must belong to an existing menu action, because the looked-up pointer is used
        // without a check.
        bool enabled(const char* control) const { return window->control(QLatin1String(control))->isEnabled(); }
        // Reads the password box back, so tests can see whether a refusal cleared it.
        QString password() const { return form->findChild<QLineEdit*>(QStringLiteral("Txtpass"))->text(); }
    };
    // Builds a fresh window and form each time, so nothing carries over from an earlier attempt
    // except what sign-in wrote to the database and to the fixture's terminal. Calling login()
    // directly, without showing the dialog, sends any boxes it raises to the active
    // MessageRecorder or handler.
    std::unique_ptr<Attempt> signIn(const QString& user, const QString& password)
    {
        auto attempt = std::make_unique<Attempt>(*this);
        attempt->form->findChild<QLineEdit*>(QStringLiteral("txtuser"))->setText(user);
        attempt->form->findChild<QLineEdit*>(QStringLiteral("Txtpass"))->setText(password);
        attempt->form->login();
        return attempt;
    }
};

// OPER gets more than N2 and N21: N4, N42, N44 and mnuconnect are also expected on. The rest of
// the N2 and N4 groups, N1, N3, the help search and the NB items stay off.
TEST_F(LoginTest, OperatorGetsExactlyThePermittedItems)
{
    MessageRecorder messages;
    auto attempt = signIn(QStringLiteral("OPER"), QStringLiteral("Secret1"));
    // The recorded texts are printed on failure, so the reason for a refusal shows in the output.
    ASSERT_TRUE(attempt->accepted()) << messages.texts().join('|').toStdString();
    EXPECT_TRUE(messages.texts().isEmpty());
    for (const char* on : {"N2", "N21", "N4", "N42", "N44", "mnuconnect"})
        EXPECT_TRUE(attempt->enabled(on)) << on;
    for (const char* off : {"N1", "N2C", "N22", "N23", "N3", "N31", "N41", "N43", "mnuhlpsearch", "NB", "NB1"})
        EXPECT_FALSE(attempt->enabled(off)) << off;
    // MnuExit is exempt from permissions, so it stays enabled although OPER's string does not name
    // it.
    EXPECT_TRUE(attempt->enabled("MnuExit"));
    EXPECT_EQ(terminal.user, QStringLiteral("OPER"));
    EXPECT_EQ(terminal.userSection, QStringLiteral("A")) << "a null section reads as A";
    EXPECT_EQ(attempt->window->panel(4)->text(), QStringLiteral("OPER \\ Name of OPER"));
    EXPECT_EQ(attempt->window->panel(6)->text(), QStringLiteral("Operator"));
}

// Every refusal is expected to leave the dialog neither accepted nor ending the client, and to
// raise exactly one box.
TEST_F(LoginTest, RefusalsKeepTheFormOpen)
{
    struct Case {
        const char* name;
        QString user;
        QString password;
        QString message;
    };
    // An unknown user gets the same "Invalid Password" as a wrong password. A password of
    // characters EncodePassword cannot take is refused the same way instead of its
    // std::invalid_argument escaping login(). Blanks alone count as no password.
    const std::array cases = {
        Case{"empty user", QString(), QStringLiteral("x"), QStringLiteral("Enter User name")},
        Case{"blank password", QStringLiteral("OPER"), QStringLiteral("   "), QStringLiteral("Enter Password")},
        Case{"wrong password", QStringLiteral("OPER"), QStringLiteral("wrong"), QStringLiteral("Invalid Password")},
        Case{"wrong letter case", QStringLiteral("OPER"), QStringLiteral("SECRET1"), QStringLiteral("Invalid Password")},
        Case{"unknown user", QStringLiteral("NOBODY"), QStringLiteral("Secret1"), QStringLiteral("Invalid Password")},
        Case{"password the older form cannot hold", QStringLiteral("OPER"), QStringLiteral("\u0C95\u0C95"),
             QStringLiteral("Invalid Password")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder per case, so each case's texts start empty.
        MessageRecorder messages;
        auto attempt = signIn(c.user, c.password);
        EXPECT_FALSE(attempt->accepted());
        EXPECT_FALSE(attempt->form->endsClient());
        ASSERT_EQ(messages.texts(), QStringList{c.message});
        // Only the password refusals are checked for the Caution title and for a cleared password
        // box.
        if (c.message == QLatin1String("Invalid Password")) {
            EXPECT_EQ(messages.requests().front().title, QStringLiteral("Caution"));
            EXPECT_TRUE(attempt->password().isEmpty());
        }
    }
}

// LEGACY's fpasswd holds the older shifted encoding, not a hash, so the test can show that the
// first correct sign-in converts it.
TEST_F(LoginTest, OlderEncodedPasswordIsAcceptedOnceAndRehashed)
{
    // EncodePassword("Pass'1") shifts each of the six characters by 6, so P becomes V and the
    // apostrophe (0x27) becomes - (0x2D).
    addUser(QStringLiteral("LEGACY"), EncodePassword(QStringLiteral("Pass'1")).remove(QLatin1Char('\'')), QVariant(),
            QStringLiteral("N2*"));
    MessageRecorder messages;
    // Wrong letter case is refused, and the stored value is expected to stay in the older form, so
    // only a correct password triggers rehashing.
    EXPECT_FALSE(signIn(QStringLiteral("LEGACY"), QStringLiteral("pass'1"))->accepted());
    EXPECT_FALSE(IsPasswordHash(storedPassword(QStringLiteral("LEGACY"))));

    // The correct password is accepted, and fpasswd is replaced with a hash that verifies against
    // it.
    EXPECT_TRUE(signIn(QStringLiteral("LEGACY"), QStringLiteral("Pass'1"))->accepted());
    const QString stored = storedPassword(QStringLiteral("LEGACY"));
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_TRUE(VerifyPasswordHash(stored, QStringLiteral("Pass'1")));
    EXPECT_TRUE(signIn(QStringLiteral("LEGACY"), QStringLiteral("Pass'1"))->accepted()) << "the hash now signs in";
}

TEST_F(LoginTest, UserNamesWithApostrophesAreMatchedExactly)
{
    // The name holds an apostrophe and the password both a backslash and an apostrophe; both must
    // reach the database intact for the lookup and the hash to match.
    addUser(QStringLiteral("O'NEIL"), HashPassword(QStringLiteral("x\\y'z")), QVariant(), QStringLiteral("N3*"));
    MessageRecorder messages;
    auto attempt = signIn(QStringLiteral("O'NEIL"), QStringLiteral("x\\y'z"));
    EXPECT_TRUE(attempt->accepted()) << messages.texts().join('|').toStdString();
    EXPECT_TRUE(attempt->enabled("N3"));
    // ONEIL without the apostrophe is refused, so the lookup neither strips nor ignores it.
    EXPECT_FALSE(signIn(QStringLiteral("ONEIL"), QStringLiteral("x\\y'z"))->accepted());
}

// ADMIN is asked once, in a box that takes typed text, which centre to use; each case scripts the
// answer to that box.
TEST_F(LoginTest, AdministratorChoosesTheCentre)
{
    struct Case {
        const char* name;
        Messages::Answer answer;
        QString typed;
        QString place;
    };
    // 1 and 2 pick the two centres the prompt names. Any other choice, here 3 or Cancel, leaves
    // compPlace as the terminal had it.
    const std::array cases = {
        Case{"1 is Orlev", Messages::Answer::Ok, QStringLiteral("1"), QStringLiteral("Orlev")},
        Case{"2 is Daravuved", Messages::Answer::Ok, QStringLiteral("2"), QStringLiteral("Daravuved")},
        Case{"3 keeps the terminal's centre", Messages::Answer::Ok, QStringLiteral("3"), QStringLiteral("Orlev")},
        Case{"cancel keeps the terminal's centre", Messages::Answer::Cancel, QString(), QStringLiteral("Orlev")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset each round, because an earlier case may have moved compPlace to Daravuved.
        terminal.compPlace = QStringLiteral("Orlev");
        MessageRecorder messages;
        messages.answerNext(c.answer, c.typed);
        auto attempt = signIn(QStringLiteral("ADMIN"), kAdminPassword);
        ASSERT_TRUE(attempt->accepted());
        EXPECT_EQ(messages.texts(), QStringList{"Enter 1 for Orlev, 2 for Daravuved"});
        EXPECT_EQ(terminal.compPlace, c.place);
        // Panel 5 shows the chosen centre, then " / ", then the terminal name set in SetUp.
        EXPECT_EQ(attempt->window->panel(5)->text(), c.place + QStringLiteral(" / COUNTER 1"));
        // Every menu action except separators and the mnuFile container is expected enabled for
        // ADMIN, although its permission string is empty.
        for (QAction* control : attempt->window->menuControls()) {
            if (!control->isSeparator() && control->objectName() != QLatin1String("mnuFile")) {
                EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
            }
        }
    }
}

// A centre the office adds to the centres master is offered at the prompt in its place.
TEST_F(LoginTest, AdministratorMayChooseACentreAddedToTheMaster)
{
    // The new row has forder 3, and the prompt is expected to offer Kelmora as choice 3, after the
    // two centres it already names.
    db().exec(QStringLiteral("insert into mascentre(fcentrecode, fcentrename, forder, finstitute)"
                             " values ('KELMORA', 'Kelmora', 3, 'Kelmora Institute of Technology, Kelmora')"));
    struct Case {
        const char* name;
        QString typed;
        QString place;
    };
    // With three centres offered, 4 matches none of them and keeps the terminal's centre.
    const std::array cases = {
        Case{"3 is the added centre", QStringLiteral("3"), QStringLiteral("Kelmora")},
        Case{"1 is still Orlev", QStringLiteral("1"), QStringLiteral("Orlev")},
        Case{"4 keeps the terminal's centre", QStringLiteral("4"), QStringLiteral("Daravuved")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The terminal starts at Daravuved, so choosing 1 shows a real change and choosing 4 shows
        // the kept value.
        terminal.compPlace = QStringLiteral("Daravuved");
        MessageRecorder messages;
        messages.answerNext(Messages::Answer::Ok, c.typed);
        auto attempt = signIn(QStringLiteral("ADMIN"), kAdminPassword);
        ASSERT_TRUE(attempt->accepted());
        EXPECT_EQ(messages.texts(), QStringList{"Enter 1 for Orlev, 2 for Daravuved, 3 for Kelmora"});
        EXPECT_EQ(terminal.compPlace, c.place);
        EXPECT_EQ(attempt->window->panel(5)->text(), c.place + QStringLiteral(" / COUNTER 1"));
    }
}

// A user whose stored password is their own user name must choose a new one, typed twice, before
// the main window accepts; each case scripts the answers to those two boxes.
TEST_F(LoginTest, FirstPasswordIsReplacedBeforeTheMainWindow)
{
    const QString prompt = QStringLiteral("Your password is still your user name. Enter a new password before you start:");
    const QString confirm = QStringLiteral("Enter the new password again:");
    const QString fresh = QStringLiteral("Fresh#Pass1");
    // The three ends: accepted with the new password saved, the form staying open with the first
    // password kept, or the client ending.
    enum class End { Accepted, FormStays, ClientEnds };
    struct Case {
        const char* name;
        bool olderForm; // the first password stored in the older encoded form
        QList<std::pair<Messages::Answer, QString>> answers;
        End end;
        QStringList messages;
    };
    // ok and cancel build the (answer, typed text) pairs that are queued with answerNext in order.
    const auto ok = [](const QString& typed) { return std::pair(Messages::Answer::Ok, typed); };
    const auto cancel = std::pair(Messages::Answer::Cancel, QString());
    // The refused cases show the rules. The user name is refused in any letter case and with a
    // trailing blank, a differing confirmation is refused, and blanks count as no password. Cancel
    // at either box ends the client.
    const std::array cases = {
        Case{"new password typed twice", false, {ok(fresh), ok(fresh)}, End::Accepted,
             {prompt, confirm, "Password has been changed Successfully"}},
        Case{"older encoded first password", true, {ok(fresh), ok(fresh)}, End::Accepted,
             {prompt, confirm, "Password has been changed Successfully"}},
        Case{"cancel at the new password", false, {cancel}, End::ClientEnds, {prompt, "Application Terminated"}},
        Case{"cancel at the confirmation", false, {ok(fresh), cancel}, End::ClientEnds,
             {prompt, confirm, "Application Terminated"}},
        Case{"the user name again", false, {ok("NEWUSER"), ok("NEWUSER")}, End::FormStays,
             {prompt, confirm, "The new password must not be your user name."}},
        Case{"the user name in small letters", false, {ok("newuser "), ok("newuser ")}, End::FormStays,
             {prompt, confirm, "The new password must not be your user name."}},
        Case{"confirmation differs", false, {ok(fresh), ok(QStringLiteral("Fresh#Pass2"))}, End::FormStays,
             {prompt, confirm, "Mismatch - Confirm New Password"}},
        Case{"blank password", false, {ok("   "), ok("   ")}, End::FormStays, {prompt, confirm, "Enter Password"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting NEWUSER first lets the same name be inserted fresh in every case, whatever the
        // previous case stored.
        db().exec(QStringLiteral("delete from masuser where fusername = 'NEWUSER'"));
        const QString first = QStringLiteral("NEWUSER");
        // For the older form the stored value is EncodePassword("NEWUSER"): each letter is shifted
        // by 7, the length of the name.
        addUser(first, c.olderForm ? EncodePassword(first) : HashPassword(first), QVariant(),
                QStringLiteral("N2*"));
        std::unique_ptr<Attempt> attempt;
        {
            // The recorder is scoped, so its queued answers end with this attempt and the second
            // recorder below starts clean.
            MessageRecorder messages;
            for (const auto& [answer, typed] : c.answers)
                messages.answerNext(answer, typed);
            attempt = signIn(first, first);
            EXPECT_EQ(messages.texts(), c.messages);
            // At least the new-password box and one more box are raised in every case, and the
            // first one is a secret entry.
            ASSERT_GE(messages.requests().size(), 2);
            EXPECT_TRUE(messages.requests().front().secret) << "the new password is not shown as typed";
        }
        // Accepted and ending the client exclude each other; in the form-stays cases both are
        // false.
        EXPECT_EQ(attempt->accepted(), c.end == End::Accepted);
        EXPECT_EQ(attempt->form->endsClient(), c.end == End::ClientEnds);
        if (c.end == End::ClientEnds) {
            // Cancelling ends the client with the normal exit code.
            EXPECT_EQ(attempt->form->exitCode(), kExitNormal);
        }
        if (c.end == End::FormStays) {
            // A refused new password clears the password box, as a wrong password does.
            EXPECT_TRUE(attempt->password().isEmpty());
        }
        const QString stored = storedPassword(first);
        // fpasswd ends as a hash in every case. It verifies the new password only when accepted,
        // and the user name otherwise.
        EXPECT_TRUE(IsPasswordHash(stored));
        EXPECT_EQ(VerifyPasswordHash(stored, fresh), c.end == End::Accepted);
        EXPECT_EQ(VerifyPasswordHash(stored, first), c.end != End::Accepted);

        MessageRecorder again; // answers Ok with nothing typed, should a box come
        // After a change, the fresh password signs in with no box at all, and the first password
        // now gets the plain Invalid Password refusal.
        if (c.end == End::Accepted) {
            // Changed: the new password goes straight in, the first one no longer does.
            EXPECT_TRUE(attempt->enabled("N2"));
            EXPECT_TRUE(signIn(first, fresh)->accepted());
            EXPECT_TRUE(again.texts().isEmpty()) << again.texts().join('|').toStdString();
            EXPECT_FALSE(signIn(first, first)->accepted());
            EXPECT_EQ(again.texts(), QStringList{"Invalid Password"});
        } else {
            // Not changed: the first password still asks for a new one at the next sign-in.
            EXPECT_FALSE(signIn(first, first)->accepted());
            // Only the first text is checked: the prompt comes back, and the rest of that sign-in,
            // answered Ok with nothing typed, is not asserted.
            EXPECT_EQ(again.texts().value(0), prompt);
        }
    }
}

// Saving the new password must not overwrite a value another terminal wrote between the prompt and
// the confirmation.
TEST_F(LoginTest, FirstPasswordChangedMeanwhileAtAnotherTerminalIsNotOverwritten)
{
    const QString first = QStringLiteral("NEWUSER");
    addUser(first, HashPassword(first), QVariant(), QStringLiteral("N2*"));
    // The other terminal's new hash; fpasswd must still equal this exact string at the end.
    const QString elsewhere = HashPassword(QStringLiteral("Other#Pass9"));
    QStringList texts;
    // The other terminal's change lands while this one waits in the confirmation box.
    Messages::setHandler([&](QWidget*, const Messages::Request& request) {
        texts.append(request.text);
        if (request.text == QLatin1String("Enter the new password again:"))
            db().exec(QStringLiteral("update masuser set fpasswd = ? where fusername = ?"), {elsewhere, first});
        return Messages::Reply{Messages::Answer::Ok, QStringLiteral("Fresh#Pass1")};
    });
    auto attempt = signIn(first, first);
    // The handler captures locals by reference, so it is cleared before they go out of scope.
    Messages::setHandler({});
    EXPECT_FALSE(attempt->accepted());
    EXPECT_FALSE(attempt->form->endsClient());
    // Three boxes: the prompt, the confirmation, then the refusal that names the concurrent
    // change.
    ASSERT_EQ(texts.size(), 3);
    EXPECT_TRUE(texts.back().startsWith(QLatin1String("The password was changed meanwhile at another terminal")));
    // The other terminal's hash is kept unchanged.
    EXPECT_EQ(storedPassword(first), elsewhere);
}

// With compPlace empty the terminal counts as unregistered. An operator is stopped outright, while
// ADMIN is offered registration.
TEST_F(LoginTest, UnregisteredTerminalEndsTheClient)
{
    terminal.compPlace.clear();
    {
        MessageRecorder messages;
        auto attempt = signIn(QStringLiteral("OPER"), QStringLiteral("Secret1"));
        EXPECT_TRUE(attempt->form->endsClient());
        EXPECT_EQ(messages.texts(), QStringList{"Client not Registered!!. Contact Administrator"});
        EXPECT_EQ(messages.requests().front().icon, Messages::Icon::Critical);
    }
    {
        MessageRecorder messages; // answers No to the registration question
        auto attempt = signIn(QStringLiteral("ADMIN"), kAdminPassword);
        // Declining registration also ends the client, without accepting the login.
        EXPECT_TRUE(attempt->form->endsClient());
        EXPECT_FALSE(attempt->accepted());
        EXPECT_EQ(messages.texts(), QStringList{"Client not Registered!!. Do you want to register?"});
    }
}

// registerTerminal is keyed by the client id: a second call with the same id updates the one
// mascomp row instead of adding another.
TEST_F(LoginTest, TerminalRegistrationInsertsThenMoves)
{
    LoginStore store(connection);
    const QString id = QStringLiteral("00:1A:2B:3C:4D:5E");
    store.registerTerminal(id, QStringLiteral("host"), QStringLiteral("D'SOUZA DESK"), QStringLiteral("Orlev"));
    store.registerTerminal(id, QStringLiteral("other"), QStringLiteral("DESK 2"), QStringLiteral("Daravuved"));
    const auto rows = db().query(QStringLiteral("select fhostname, fcompname, fcompplace from mascomp"));
    ASSERT_EQ(rows.size(), 1u);
    // fhostname keeps the first call's "host", while the name and the centre take the second
    // call's values.
    EXPECT_EQ(rows[0].value(QStringLiteral("fhostname")), QStringLiteral("host"));
    EXPECT_EQ(rows[0].value(QStringLiteral("fcompname")), QStringLiteral("DESK 2"));
    EXPECT_EQ(rows[0].value(QStringLiteral("fcompplace")), QStringLiteral("Daravuved"));
}

// The action list, in menuControls order with separators and the mnuFile container left out, must
// match name=text exactly, & mnemonics included.
TEST_F(LoginTest, MenuHoldsEveryItemInOrder)
{
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    QStringList names;
    for (QAction* control : window.menuControls()) {
        if (!control->isSeparator() && control->objectName() != QLatin1String("mnuFile"))
            names.append(control->objectName() + QLatin1Char('=') + control->text());
    }
    const QStringList expected = {
        "N1=&Masters", "N2=&Transactions", "N2C=&Registration Pending", "N21=&Registration",
        "N27=&Verification Pending", "N22=&Verification", "N28=&Allotment Pending", "N23=&Seat Allotment",
        "N2F=&Search for Seats", "N29=&Fee Pending", "N25=&Payment Collection", "N2A=&Admission Order",
        "N2I=&Attendance List", "N24=&Surrendar Seat / Seat Cancellation", "N2B=&Reset Suspension",
        "N2G=Display - 4 (Collegewise)", "N2M=Display (1 College)", "N2H=Display (2 colleges)",
        "N2J=&Display Allotted", "N2K=Counselling Status", "N2L=Student Details", "N3=&Reports",
        "N31=Candidate List", "N32=Seat Matrix", "N33=Seat Allotment List", "N34=Cancelled / Surrendered List",
        "N35=Payment List", "N36=Options Entry Seat Allotment", "N4=&Utilities", "N41=&Control", "N42=&Password",
        "N43=&Security", "N44=&Download Updates", "NWindow=&Window", "mnuFilemain=&Help", "mnuAlt=Alternate Keys",
        "mnuhlpsearch=Help Search", "mnuconnect=Re-Co&nnect", "NB=MC&F", "NB1=&Register Clients", "MnuExit=E&xit"};
    EXPECT_EQ(names, expected);
    // Two items carry shortcuts: Ctrl+F for N2F and Ctrl+R for Re-Connect.
    EXPECT_EQ(window.control(QStringLiteral("N2F"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(window.control(QStringLiteral("mnuconnect"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
}

// N24 and N2B act only for the ADMIN section; for section A a trigger opens nothing and shows
// nothing.
TEST_F(LoginTest, AdministratorItemsDoNothingForOtherSections)
{
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    for (const char* item : {"N24", "N2B"}) {
        SCOPED_TRACE(item);
        MessageRecorder messages;
        terminal.userSection = QStringLiteral("A");
        window.control(QLatin1String(item))->trigger();
        EXPECT_TRUE(messages.texts().isEmpty());
        EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty());
        // The administrators' section opens the item's form.
        terminal.userSection = QStringLiteral("ADMIN");
        window.control(QLatin1String(item))->trigger();
        EXPECT_TRUE(messages.texts().isEmpty());
        EXPECT_FALSE(window.mdiArea()->subWindowList().isEmpty());
        // The opened forms are deleted, so the next item again starts with no sub-windows.
        for (QMdiSubWindow* child : window.mdiArea()->subWindowList())
            delete child;
    }
}

// N41 and mnuhlpsearch have no form. Triggering them must raise no box, add no sub-window and add
// no top-level window.
TEST_F(LoginTest, ItemsWithoutAFormDoNothing)
{
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    terminal.userSection = QStringLiteral("ADMIN");
    for (const char* item : {"N41", "mnuhlpsearch"}) {
        SCOPED_TRACE(item);
        MessageRecorder messages;
        QAction* action = window.control(QLatin1String(item));
        ASSERT_NE(action, nullptr);
        // Enabled by hand, because trigger() on a disabled QAction emits nothing, and the test
        // would then pass without reaching the handler.
        action->setEnabled(true);
        // Top-level widgets are counted before and after, which catches a window shown outside the
        // MDI area.
        const int windowsBefore = int(QApplication::topLevelWidgets().size());
        action->trigger();
        // Lets queued events run, so a window opened after trigger() returns is still counted.
        QApplication::processEvents();
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty());
        EXPECT_EQ(int(QApplication::topLevelWidgets().size()), windowsBefore);
    }
}

// handOff(name, tag) opens the form registered for a menu item and passes it the tag. It refuses
// when the item's action is disabled.
TEST_F(LoginTest, HandOffSetsTheTagOnlyWhenPermitted)
{
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    window.show();
    QPointer<ChildForm> probe;
    int created = 0;
    // The factory counts its calls and keeps a guarded pointer, so the test can tell a second form
    // from the same one and sees null if the form is deleted.
    window.setForm(QStringLiteral("N22"), [&](MdiMainMenu*) {
        ++created;
        probe = new ChildForm(window.formContext());
        probe->setObjectName(QStringLiteral("probe"));
        return probe.data();
    });
    MessageRecorder messages;
    window.control(QStringLiteral("N22"))->setEnabled(false);
    // With N22 disabled, the hand-off is refused with the permissions message and the factory is
    // never called.
    EXPECT_FALSE(window.handOff(QStringLiteral("N22"), QStringLiteral("K1,A1")));
    EXPECT_EQ(messages.texts(), QStringList{"You have no permissions to use the Software, Contact Admin."});
    EXPECT_EQ(created, 0);

    window.control(QStringLiteral("N22"))->setEnabled(true);
    // With N22 enabled, the factory builds the form and the tag "K1,A1" reaches it.
    ASSERT_TRUE(window.handOff(QStringLiteral("N22"), QStringLiteral("K1,A1")));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->tag(), QStringLiteral("K1,A1"));
    // A second hand-off with a new tag reuses the open form and replaces its tag.
    EXPECT_TRUE(window.handOff(QStringLiteral("N22"), QStringLiteral("K2,A2")));
    EXPECT_EQ(created, 1) << "the open form is brought forward, not opened twice";
    EXPECT_EQ(probe->tag(), QStringLiteral("K2,A2"));
}

// Runs scripts/dbserver for a server of the test's own, so that restarting it disturbs no
// other suite. Like the suite's server it takes TLS clients only, with its own authority in
// dir/tls, kept across its restarts.
bool ownServer(const QString& action, const QString& dir, int port)
{
    QProcess script;
    script.start(QStringLiteral(COUNSEL_SOURCE_DIR "/scripts/dbserver"),
                 {action, dir, QString::number(port), QStringLiteral("tls")});
    // Waits up to 120000 ms, two minutes; a timeout and a nonzero exit code both count as failure.
    return script.waitForFinished(120000) && script.exitCode() == 0;
}

TEST_F(LoginTest, KeepAliveSurvivesAServerRestartThroughReconnect)
{
    // 1000 above the suite's port, so the private server does not clash with the shared one.
    const int port = testServerSettings().port + 1000;
    // The data directory gets a "-restart" suffix, so this server's files stay apart from the
    // suite's.
    const QString dir = qEnvironmentVariable("COUNSEL_TEST_DB_DIR", QStringLiteral("/tmp/counsel-testdb")) + QStringLiteral("-restart");
    ASSERT_TRUE(ownServer(QStringLiteral("start"), dir, port));
    auto server = testServerSettings();
    server.port = port;
    // The client trusts the authority kept under dir/tls, which survives the restarts.
    server.ca = dir + QStringLiteral("/tls/ca.pem");
    settings.connection = server;
    connection.open(server);

    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    MessageRecorder messages;
    ASSERT_TRUE(ownServer(QStringLiteral("stop"), dir, port));
    // Two keep-alives against a stopped server: neither may show a box, and the connection is left
    // closed.
    window.keepAlive();
    window.keepAlive();
    EXPECT_TRUE(messages.texts().isEmpty()) << "keep-alive failures are silent";
    EXPECT_FALSE(connection.isOpen());
    // A Re-Connect while nothing listens is told in the words of the network, not the connector's.
    window.reconnect();
    EXPECT_EQ(messages.texts(), QStringList{kNetworkMessage});
    EXPECT_FALSE(connection.isOpen());
    // Cleared, so the next check sees only the second reconnect's message.
    messages.clear();

    // Once the server is back, reconnect opens a working connection and reports Connected!!.
    ASSERT_TRUE(ownServer(QStringLiteral("start"), dir, port));
    window.reconnect();
    EXPECT_EQ(messages.texts(), QStringList{"Connected!!"});
    EXPECT_NO_THROW(connection.query(QStringLiteral("select 1")));
    // The connection is closed before the server stops, so it is not left open at the end of the
    // test.
    connection.close();
    EXPECT_TRUE(ownServer(QStringLiteral("stop"), dir, port));
}

// The server stays up, but the window's own session is killed from the suite's separate
// connection, db().
TEST_F(LoginTest, KeepAliveSurvivesALostConnectionThroughReconnect)
{
    MdiMainMenu window(terminal, settings, connection, QStringLiteral("/nonexistent"));
    MessageRecorder messages;
    // connection_id() reports the session id of the window's connection.
    const QString id = connection.queryOne(QStringLiteral("select connection_id() as id")).value(QStringLiteral("id"));
    // The id passes through toLongLong, so only a number is joined into the kill statement.
    db().exec(QStringLiteral("kill connection ") + QString::number(id.toLongLong()));
    window.keepAlive();
    window.keepAlive();
    EXPECT_TRUE(messages.texts().isEmpty()) << "keep-alive failures are silent";
    window.reconnect();
    EXPECT_EQ(messages.texts(), QStringList{"Connected!!"});
    EXPECT_NO_THROW(connection.query(QStringLiteral("select 1")));
}

// Each form of the shell works for the terminal it is handed and on the connection it is handed:
// the process's own context is left empty and its connection closed, so a form that still read
// them would find no user, no terminal and no rows.
class OwnContextTest : public DatabaseSuite {
protected:
    // Starts from empty tables and fills m_terminal by hand, so every value a form shows can only
    // have come from here.
    void SetUp() override
    {
        startFromEmptyTables();
        m_terminal.user = QStringLiteral("OPER");
        m_terminal.userName = QStringLiteral("Operator");
        m_terminal.userSection = QStringLiteral("ADMIN");
        m_terminal.clientId = QStringLiteral("0A:1B:2C:3D:4E:5F");
        m_terminal.hostName = QStringLiteral("HOST-OWN");
        m_terminal.compName = QStringLiteral("COUNTER 9");
        m_terminal.compPlace = QStringLiteral("Orlev");
        m_settings.connection = database().settings();
        // A connection of the fixture's own, opened with the suite database's settings.
        m_connection.open(database().settings());
        // OPER's stored password is a hash of Secret1, which the password-change case below types
        // as the old password.
        db().exec(QStringLiteral("insert into masuser(fusername, fpasswd, fname, frole, fsection, fpermission) "
                                 "values ('OPER', ?, 'Operator', 'Operator', 'ADMIN', 'N2*N21*')"),
                  {HashPassword(QStringLiteral("Secret1"))});
        // One mascomp row with client id AA:01, the row the terminal list is expected to show. Its
        // id differs from m_terminal.clientId.
        db().exec(QStringLiteral("insert into mascomp(fclientid, fhostname, fcompname, fcompplace) "
                                 "values ('AA:01', 'HOST-A', 'DESK 1', 'Orlev')"));
        db().exec(QStringLiteral("insert into masbank(fbankcode, fbankname) values ('SBI01', 'STATE BANK OF INDIA')"));
    }
    // Closes only the fixture's own connection.
    void TearDown() override { m_connection.close(); }

public:
    // Bundles this fixture's terminal, settings and connection for forms that take a context.
    FormContext context() { return {m_terminal, m_settings, m_connection}; }

    TerminalContext m_terminal;
    Settings m_settings;
    Db m_connection;
};

TEST_F(OwnContextTest, EveryShellFormWorksWithTheContextItIsHanded)
{
    MdiMainMenu window(m_terminal, m_settings, m_connection, QStringLiteral("/nonexistent"));
    window.resize(1200, 900);
    window.show();
    QApplication::setActiveWindow(&window);
    // The window's context must refer to these very members, not to copies, for the checks below
    // to mean anything.
    ASSERT_EQ(&window.formContext().terminal, &m_terminal);
    ASSERT_EQ(&window.formContext().db, &m_connection);
    struct Case {
        const char* name;
        // Opens the form with the context, works it and says what it found; `expected` is
        // found only through this context's connection, terminal or user.
        std::function<QString(OwnContextTest&, MdiMainMenu&)> work;
        QString expected;
    };
    // Case order matters: the password-change case sets OPER's password to Fresh#9, which the
    // login case then signs in with.
    const std::array cases = {
        Case{"terminal list reads through its connection",
             [](OwnContextTest& test, MdiMainMenu&) {
                 frmmcfregcl form(test.context());
                 form.LoadClients();
                 // Grid cell (1, 1) is expected to hold AA:01, the client id inserted in SetUp.
                 return form.findChild<SpreadGrid*>(QStringLiteral("spread"))->text(1, 1);
             },
             QStringLiteral("AA:01")},
        Case{"users list reads through its connection",
             [](OwnContextTest& test, MdiMainMenu& window) {
                 // The list is filled when the form activates in the main window.
                 auto* form = new frmusers(test.context(), &window);
                 // showIn places the form in the MDI area, and processEvents lets its activation
                 // run, which fills the list.
                 form->showIn(window.mdiArea());
                 QApplication::processEvents();
                 const auto* list = form->findChild<QComboBox*>(QStringLiteral("cmb(0)"));
                 const bool listed = list->findText(QStringLiteral("OPER")) >= 0;
                 form->closeForm();
                 return listed ? QStringLiteral("listed") : QString();
             },
             QStringLiteral("listed")},
        Case{"password change is the signed-in user's",
             [](OwnContextTest& test, MdiMainMenu&) {
                 frmpasswd form(test.context());
                 // Old, new and confirmation go into Text(0), Text(1) and Text(2) in that order.
                 const QString typed[] = {QStringLiteral("Secret1"), QStringLiteral("Fresh#9"), QStringLiteral("Fresh#9")};
                 for (int i = 0; i < 3; ++i)
                     form.findChild<QLineEdit*>(QStringLiteral("Text(%1)").arg(i))->setText(typed[i]);
                 MessageRecorder messages;
                 // Success shows as the single message, which needs the old password to be checked
                 // against OPER, the signed-in user of this context.
                 form.changePassword();
                 return messages.texts().join(u'|');
             },
             QStringLiteral("Password has been changed Successfully")},
        Case{"terminal registration is this terminal's",
             [](OwnContextTest& test, MdiMainMenu&) {
                 frmclientreg form(test.context());
                 form.show();
                 QApplication::processEvents();
                 // Index 1 of cmb(0) is picked and DESK 9 typed before saving. The saved row is
                 // then looked up by this context's client id, and its host name must be HOST-OWN
                 // from m_terminal.
                 form.findChild<QComboBox*>(QStringLiteral("cmb(0)"))->setCurrentIndex(1);
                 form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->setText(QStringLiteral("DESK 9"));
                 MessageRecorder messages;
                 form.save();
                 return db().queryOne(QStringLiteral("select fhostname from mascomp where fclientid = ?"),
                                      {test.m_terminal.clientId})
                     .value(QStringLiteral("fhostname"));
             },
             QStringLiteral("HOST-OWN")},
        Case{"pick list reads through its connection",
             [](OwnContextTest& test, MdiMainMenu&) {
                 // Lists masbank through the fixture's connection. The single row's text is cut to
                 // kNameLength and trimmed to get the bank name.
                 frmHelp form(test.m_connection, QStringLiteral("masbank"),
                                       QStringLiteral("fbankcode, fbankname"));
                 form.show();
                 QApplication::processEvents();
                 const auto* list = form.findChild<QListWidget*>(QStringLiteral("List1"));
                 return list->count() == 1 ? list->item(0)->text().left(frmHelp::kNameLength).trimmed()
                                           : QString();
             },
             QStringLiteral("STATE BANK OF INDIA")},
        Case{"login fills this terminal's user",
             [](OwnContextTest& test, MdiMainMenu& window) {
                 // Cleared first, so a filled user can only come from this login.
                 test.m_terminal.user.clear();
                 FrmSignUp login(&window);
                 login.findChild<QLineEdit*>(QStringLiteral("txtuser"))->setText(QStringLiteral("OPER"));
                 login.findChild<QLineEdit*>(QStringLiteral("Txtpass"))->setText(QStringLiteral("Fresh#9"));
                 MessageRecorder messages;
                 login.login();
                 // Panel 4 shows the user and the fname 'Operator' inserted in SetUp.
                 return test.m_terminal.user + QLatin1Char('/') + window.panel(4)->text();
             },
             QStringLiteral("OPER/OPER \\ Operator")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.work(*this, window), c.expected);
    }
}

} // namespace
} // namespace counsel::test
