/*
 * Exercises the candidate registration desk against a test database, both through the shown
 * frmregister form and directly through RegistrationStore. The areas covered are instrument cell
 * acceptance, candidate look-up and its refusals, the registration write to student, seatallot and
 * studfee, missing-document flags, and cancellation. It also covers locking between terminals and
 * commits whose answer is lost. The fixture seeds the control, category and bank masters, and its
 * helpers seed candidates, earlier records and instruments. Each case drives the form or the
 * store, then compares the recorded message texts, widget state and table rows. Most tests are
 * table-driven, and SCOPED_TRACE names the failing case.
 */
#include "registration/frmregister.h"

#include "common/datebox.h"
#include "common/dateformat.h"
#include "common/db.h"
#include "common/errorbox.h"
#include "common/instrumentgrid.h"
#include "common/refusals.h"
#include "registration/registrationstore.h"
#include "support/keystrokes.h"
#include "support/messagerecorder.h"
#include "support/keyevents.h"
#include "support/printers.h"
#include "support/registrationinput.h"
#include "support/rowcolumns.h"
#include "support/shownform.h"
#include "support/terminalthread.h"
#include "support/testdatabase.h"
#include "support/unconfirmedcommit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace counsel::test {
namespace {

// An apostrophe, a backslash and accented letters, so the name must reach fname unchanged through
// the registration write; the register test compares fname with it.
const QString kName = QStringLiteral("Rávi O'Brien \\ Ñandú");
// Holds a backtick and an apostrophe; the register test expects ffatname to equal it exactly.
const QString kFather = QStringLiteral("Jo`seph D'Souza");

// acceptCell is called as a plain function per column, with no form or database. It returns either
// the text the cell keeps, which may be reshaped, or nullopt for a refusal. For example, "0500" in
// the amount column is kept as "500", and "12082026" in the date column is kept as "12/08/2026".
TEST(InstrumentCells, EachColumnTakesOnlyWhatItsKindAllows)
{
    struct Case {
        const char* name;
        int col;
        QString typed;
        // An empty optional means the cell refuses what was typed; a value is what the cell
        // stores, such as "D" for a typed "d".
        std::optional<QString> held;
    };
    // Boundaries traced by the cases: dates run from 01/01/1990 to the end of 2100, day first;
    // amounts are whole numbers from 0 to 999999; numbers take at most six digits; a date of eight
    // digits is read as ddMMyyyy, while seven digits are refused.
    const std::array cases = {
        Case{"type upper-cased", InstrumentGrid::TypeCol, QStringLiteral("d"), QStringLiteral("D")},
        Case{"type of two letters", InstrumentGrid::TypeCol, QStringLiteral("DQ"), std::nullopt},
        Case{"type left empty", InstrumentGrid::TypeCol, QString(), QString()},
        Case{"number of six digits", InstrumentGrid::NumberCol, QStringLiteral("012345"), QStringLiteral("012345")},
        Case{"number of seven digits", InstrumentGrid::NumberCol, QStringLiteral("1234567"), std::nullopt},
        Case{"number with a letter", InstrumentGrid::NumberCol, QStringLiteral("12A4"), std::nullopt},
        Case{"date", InstrumentGrid::DateCol, QStringLiteral("01/06/2024"), QStringLiteral("01/06/2024")},
        Case{"date 31 February", InstrumentGrid::DateCol, QStringLiteral("31/02/2024"), std::nullopt},
        Case{"date month first", InstrumentGrid::DateCol, QStringLiteral("06/13/2024"), std::nullopt},
        Case{"date before 1990", InstrumentGrid::DateCol, QStringLiteral("31/12/1989"), std::nullopt},
        Case{"date first day allowed", InstrumentGrid::DateCol, QStringLiteral("01/01/1990"), QStringLiteral("01/01/1990")},
        Case{"date after 2100", InstrumentGrid::DateCol, QStringLiteral("01/01/2101"), std::nullopt},
        Case{"date two-digit year", InstrumentGrid::DateCol, QStringLiteral("01/06/24"), std::nullopt},
        Case{"date as eight digits", InstrumentGrid::DateCol, QStringLiteral("12082026"), QStringLiteral("12/08/2026")},
        Case{"date as eight digits, 31 February", InstrumentGrid::DateCol, QStringLiteral("31022026"), std::nullopt},
        Case{"date as seven digits", InstrumentGrid::DateCol, QStringLiteral("1282026"), std::nullopt},
        Case{"amount", InstrumentGrid::AmountCol, QStringLiteral("140000"), QStringLiteral("140000")},
        Case{"amount leading zeros", InstrumentGrid::AmountCol, QStringLiteral("0500"), QStringLiteral("500")},
        Case{"amount zero", InstrumentGrid::AmountCol, QStringLiteral("0"), QStringLiteral("0")},
        Case{"amount at most the cell holds", InstrumentGrid::AmountCol, QStringLiteral("999999"),
             QStringLiteral("999999")},
        Case{"amount negative", InstrumentGrid::AmountCol, QStringLiteral("-5"), std::nullopt},
        Case{"amount with an exponent", InstrumentGrid::AmountCol, QStringLiteral("2e4"), std::nullopt},
        Case{"amount of seven digits", InstrumentGrid::AmountCol, QStringLiteral("1000000"), std::nullopt},
        Case{"amount with decimals", InstrumentGrid::AmountCol, QStringLiteral("12.50"), std::nullopt},
        Case{"amount with a letter", InstrumentGrid::AmountCol, QStringLiteral("12O"), std::nullopt},
        Case{"bank with apostrophe", InstrumentGrid::BankCol, QStringLiteral("SB'I - St. Mary's"),
             QStringLiteral("SB'I - St. Mary's")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // std::optional equality also compares whether a value is present, so a refusal case fails
        // if the cell accepts anything at all.
        EXPECT_EQ(InstrumentGrid::acceptCell(c.col, c.typed), c.held);
    }
    // The code is the trimmed text before the first " - ": a leading space and a second dash still
    // give "SBI". Text without the dash gives an empty code, which the form later refuses as
    // "Invalid Code".
    EXPECT_EQ(InstrumentGrid::bankCodeOf(QStringLiteral(" SBI - State Bank - Main")), QStringLiteral("SBI"));
    EXPECT_EQ(InstrumentGrid::bankCodeOf(QStringLiteral("SBI")), QString());
}

// Fixture adding the master rows every case needs, plus small helpers that seed and read the
// candidate, record and instrument tables.
class RegistrationTest : public TerminalSuite {
protected:
    void SetUp() override
    {
        TerminalSuite::SetUp();
        // BTECH under GEN gets the rank window 1 to 1500. A rank of 1500 passes the look-up, while
        // 1501 is refused as an invalid number.
        exec("insert into control(fsubcode, fcountype, ffromrank, ftorank) values ('BTECH', 'GEN', 1, 1500)");
        // Three categories with descriptions. Category ZZ, which the cases use, has no row here
        // and so draws kCategoryMissing. chooseOtherBackwardNonIt finds OBC by its description.
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1), "
             "('OBC', 'Other Backward', 2), ('SC', 'Scholarship', 3)");
        // The only bank codes an instrument may carry. Any other code is refused as "Invalid Code"
        // by the form and as UnknownBank by the store.
        exec("insert into masbank(fbankcode, fbankname) values ('SBI', 'State Bank of India'), ('UPI', 'UPI')");
    }

    // Returns the first column of the single row the query gives, as text; count converts that
    // text to int, so it expects a one-value count query.
    static QString value(const char* sql, const QVariantList& params = {})
    {
        return db().queryOne(QLatin1String(sql), params).at(0);
    }
    static int count(const char* sql, const QVariantList& params = {}) { return value(sql, params).toInt(); }

    // Seeds one candidate, by default in BTECH and category GM. A null QVariant rank models a
    // candidate who has no rank.
    static void addStudent(const QString& appNo, const QString& testId, const QVariant& rank,
                           const QString& programme = QStringLiteral("BTECH"),
                           const QString& category = QStringLiteral("GM"))
    {
        seedCandidate(db(), {.appNo = appNo,
                                            .testId = testId,
                                            .rank = rank,
                                            .programme = programme,
                                            .category = category,
                                            .gender = QStringLiteral("male")});
    }
    // The column name is spliced into the SQL text, and the value and application number are bound
    // as parameters.
    static void setStudent(const QString& appNo, const QString& column, const QVariant& v)
    {
        db().exec(QStringLiteral("update student set %1 = ? where app_no = ?").arg(column), {v, appNo});
    }
    // Reads one student column as text. The cases read an empty fregister as "not registered".
    static QString student(const QString& appNo, const char* column)
    {
        return db().queryOne(QStringLiteral("select %1 from student where app_no = ?").arg(QLatin1String(column)),
                             {appNo})
            .at(0);
    }
    // A counselling record as an earlier stage left it.
    static void addRecord(const QString& appNo, const QString& testId, const QString& place,
                          const QString& counType = QStringLiteral("GEN"), const QVariant& regCode = {})
    {
        // Rank 10 and category GM are fixed, and fregdate is now(). regCode defaults to null
        // unless a case gives a queue number such as 7 or 5 for later registrations to count from.
        exec("insert into seatallot(fregcode, fappno, fexamregno, frank, fmainsub, fcountype, fregdate, fregplace, "
             "fcatcode) values (?, ?, ?, 10, 'BTECH', ?, now(), ?, 'GM')",
             {regCode, appNo, testId, counType, place});
    }
    static void addInstrument(qulonglong regCode, const QString& appNo, const QString& testId, const QString& number,
                              const QVariant& paid = QStringLiteral("T"))
    {
        // A draft of 9000 at SBI dated 2023-06-01. paid defaults to "T"; a null QVariant models an
        // unpaid instrument, which a later registration replaces unless a receipt holds it.
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, fddbankcode, "
             "famount, fpaid) values (?, ?, ?, 'D', ?, '2023-06-01', 'SBI - State Bank of India', 'SBI', 9000, ?)",
             {regCode, appNo, testId, number, paid});
    }

    // Empties what a registration writes, for a case that starts again from its own candidate.
    static void clearRegistrations()
    {
        // Clears all three tables, so a case table can restart each case from the seeded masters
        // without running SetUp again.
        for (const char* table : {"student", "seatallot", "studfee"})
            db().exec(QStringLiteral("delete from %1").arg(QLatin1String(table)));
    }
    // A1 alone, unregistered, and the registration the desk would send for him: each case of a
    // store table starts again from it.
    static Registration freshEntryForA1()
    {
        // Clears first so the earlier case's rows cannot make A1 look already registered or his
        // instruments held.
        clearRegistrations();
        addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
        return entryFor(QStringLiteral("A1"), QStringLiteral("K1"));
    }
    // Nothing of a registration reached the database: no flag, no record, no instrument.
    static void expectNothingRegistered()
    {
        // Checks all three writes, since the store either writes all of them together or none of
        // them.
        EXPECT_TRUE(student(QStringLiteral("A1"), "fregister").isEmpty());
        EXPECT_EQ(count("select count(*) from seatallot"), 0);
        EXPECT_EQ(count("select count(*) from studfee"), 0);
    }
    // The cancel of the candidate's BTECH general registration asked at COUNTER 2 by ADM of `section`.
    static RegistrationCancel cancelBy(const QString& appNo, const QString& section)
    {
        // The stamp is user ADM at COUNTER 2, which the cancel test finds again in fcanceluser and
        // fcancelterm. The section decides whether the cancel is permitted.
        return {appNo, QStringLiteral("K1"), QStringLiteral("BTECH"), QStringLiteral("GEN"),
                {QStringLiteral("ADM"), QStringLiteral("COUNTER 2"), QStringLiteral("Orlev")}, section};
    }

    // The registration the desk would send. Its rank and window match the seeded rows, so the
    // store's re-check passes. Its category OBC differs from the seeded GM, so fcatcode shows
    // whether the entry was written.
    static Registration entryFor(const QString& appNo, const QString& testId)
    {
        Registration e;
        e.appNo = appNo;
        e.testId = testId;
        e.rank = QStringLiteral("10");
        e.programme = QStringLiteral("BTECH");
        e.window = {QStringLiteral("1"), QStringLiteral("1500")};
        e.subCode = QStringLiteral("BTECH");
        e.counType = QStringLiteral("GEN");
        e.stamp = {QStringLiteral("OPER"), QStringLiteral("COUNTER 1"), QStringLiteral("Orlev")};
        e.name = kName;
        e.dob = QDate(2005, 3, 12);
        e.gender = QStringLiteral("Male");
        e.categoryCode = QStringLiteral("OBC");
        e.fatherName = kFather;
        e.motherName = QStringLiteral("Méra");
        e.fatherEmail = QStringLiteral("f@example.org");
        e.studentEmail = QStringLiteral("s@example.org");
        e.fatherMobile = QStringLiteral("9000000001");
        e.studentMobile = QStringLiteral("9000000002");
        // Two instruments: a draft of 140000 and a UPI payment numbered 000000 of 500. Cases index
        // them as instruments 1 and 2 in results and as [0] and [1] in code.
        e.instruments = {
            Instrument{QStringLiteral("D"), QStringLiteral("123456"), QDate(2024, 6, 1),
                       QStringLiteral("SBI - State Bank of India"), QStringLiteral("SBI"), 140000},
            Instrument{QStringLiteral("U"), QStringLiteral("000000"), QDate(2024, 6, 2), QStringLiteral("UPI - UPI"),
                       QStringLiteral("UPI"), 500},
        };
        return e;
    }

    // A shown frmregister, with steps that type into its boxes and grid as an operator would.
    struct Form : ShownForm<frmregister> {
        using ShownForm::ShownForm;
        InstrumentGrid* grid() { return instrumentGrid(form); }
        void lookUp(const QString& appNo, const QString& testId = {}) { lookUpCandidate(form, appNo, testId); }
        // Box indexes, as the refusal cases confirm: text(2) is the name, text(4) the father,
        // text(9) and text(10) the father's email and mobile, and text(12) and text(13) the
        // student's. The gender is chosen by its shown text.
        void fillDetails()
        {
            text(2)->setText(kName);
            dob()->setText(QStringLiteral("12/03/2005"));
            combo(1)->setCurrentIndex(combo(1)->findText(QStringLiteral("Male")));
            text(4)->setText(kFather);
            text(9)->setText(QStringLiteral("f@example.org"));
            text(10)->setText(QStringLiteral("9000000001"));
            text(12)->setText(QStringLiteral("s@example.org"));
            text(13)->setText(QStringLiteral("9000000002"));
        }
        void instrumentRow(int row, const char* type, const char* number, const char* bank, const char* amount)
        {
            typeInstrumentRow(grid(), row, type, number, bank, amount);
        }
        // Other Backward and non-IT: one instrument is then enough.
        void chooseOtherBackwardNonIt()
        {
            // MatchStartsWith finds the entry by its description, as the combo lists descriptions.
            // chk(2) is the box that registration stores as fnonit "T".
            combo(0)->setCurrentIndex(combo(0)->findText(QStringLiteral("Other Backward"), Qt::MatchStartsWith));
            chk(2)->setChecked(true);
        }
        // The candidate looked up, his details filled and a draft and a cheque typed: all that
        // Register needs.
        void readyToRegister(const QString& appNo)
        {
            lookUp(appNo);
            fillDetails();
            instrumentRow(1, "D", "123456", "SBI - State Bank of India", "140000");
            instrumentRow(2, "Q", "654321", "SBI - State Bank of India", "5000");
        }
    };

};

// Each case looks up one seeded candidate in a new form and compares the messages, the status
// line, whether Register (cmd(0)) is enabled, and the test id shown in text(1).
TEST_F(RegistrationTest, LookUpRefusesOrShowsTheCandidateByStage)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    addStudent(QStringLiteral("A2"), QStringLiteral("K2"), QVariant());
    addStudent(QStringLiteral("A3"), QStringLiteral("K3"), 1501);
    addStudent(QStringLiteral("A4"), QStringLiteral("K4"), 11, QStringLiteral("MCA"));
    addStudent(QStringLiteral("A5"), QStringLiteral("K5"), 12, QStringLiteral("BTECH"), QStringLiteral("ZZ"));
    // A candidate without a test id is refused with the no-rank text, as the "empty test id" case
    // expects.
    addStudent(QStringLiteral("A6"), QString(), 13);
    addStudent(QStringLiteral("A7"), QStringLiteral("K7"), 14);
    setStudent(QStringLiteral("A7"), QStringLiteral("fsuspend"), QStringLiteral("T"));
    addStudent(QStringLiteral("A8"), QStringLiteral("K8"), 15);
    setStudent(QStringLiteral("A8"), QStringLiteral("fregister"), QStringLiteral("T"));
    // The place is stored in upper case. The status line shows it with only its first letter
    // capital.
    addRecord(QStringLiteral("A8"), QStringLiteral("K8"), QStringLiteral("ORLEV"));
    addStudent(QStringLiteral("A9"), QStringLiteral("K9"), 16);
    setStudent(QStringLiteral("A9"), QStringLiteral("fcollcode"), QStringLiteral("5001"));
    setStudent(QStringLiteral("A9"), QStringLiteral("ffeepaid"), QStringLiteral("T"));
    // fcollcode with ffeepaid gives the allotted-and-paid status naming the college code and
    // category.
    addRecord(QStringLiteral("A9"), QStringLiteral("K9"), QStringLiteral("DARAVUVED"));
    addStudent(QStringLiteral("B1"), QStringLiteral("L1"), 17);
    setStudent(QStringLiteral("B1"), QStringLiteral("fflag4"), QStringLiteral("T"));

    struct Case {
        const char* name;
        QString appNo;
        QString testId;
        QStringList messages;
        QString status;
        bool registerEnabled;
        QString shownTestId;
    };
    // Compared as literal text here; the two other refusals come from the refusals constants, so
    // their wording is set in one place.
    const QString invalid = QStringLiteral("Invalid Application / Register number.");
    const QString noRank = QLatin1String(refusals::kNoRank.text);
    const QString noCategory = QLatin1String(refusals::kCategoryMissing.text);
    // "pair of two candidates" types A1's number with A7's test id: both keys must name the same
    // row. Registered and allotted candidates are shown with a status line and Register disabled;
    // B1's noted missing documents do not stop the look-up.
    const std::array cases = {
        Case{"pending, by application number", "A1", {}, {}, {}, true, "K1"},
        Case{"pending, by test id", {}, "K1", {}, {}, true, "K1"},
        Case{"unknown id", "ZZ9", {}, {invalid}, {}, true, {}},
        Case{"pair of two candidates", "A1", "K7", {invalid}, {}, true, {}},
        Case{"no rank", "A2", {}, {noRank}, {}, true, {}},
        Case{"rank above the window", "A3", {}, {invalid}, {}, true, {}},
        Case{"other programme", "A4", {}, {invalid}, {}, true, {}},
        Case{"category without a master row", "A5", {}, {noCategory}, {}, true, {}},
        Case{"empty test id", "A6", {}, {noRank}, {}, true, {}},
        Case{"suspended", "A7", {}, {"Seat selection is suspended for the candidate!!"}, {}, true, {}},
        Case{"already registered", "A8", {}, {}, "Registration already done\nCenter : Orlev", false, "K8"},
        Case{"allotted and paid", "A9", {}, {}, "Seat allotted at 5001 under GM. Fee Paid\nCenter : Daravuved", false,
             "K9"},
        Case{"missing documents noted", "B1", {}, {}, {}, true, "L1"},
        Case{"both boxes empty", {}, {}, {"Application / KESTO Id. should be entered"}, {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp(c.appNo, c.testId);
        EXPECT_EQ(messages.texts(), c.messages);
        // Only the invalid-number refusal carries the title "Caution"; other refusals are not
        // checked for a title here.
        if (c.messages.value(0) == invalid) {
            EXPECT_EQ(messages.requests().front().title, QStringLiteral("Caution"));
        }
        EXPECT_EQ(f.status(), c.status);
        EXPECT_EQ(f.cmd(0)->isEnabled(), c.registerEnabled);
        // text(1) is filled from the candidate found, so a look-up by application number alone
        // still shows K1.
        EXPECT_EQ(f.text(1)->text(), c.shownTestId);
    }
    // B1 once more, to check what the look-up fills: fflag4 ticks chk(4), "male" in the table
    // selects "Male", and the date of birth appears as dd/MM/yyyy.
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("B1"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_TRUE(f.chk(4)->isChecked()) << "fflag4 is the Appl. Form box";
    EXPECT_FALSE(f.chk(0)->isChecked());
    EXPECT_EQ(f.combo(1)->currentText(), QStringLiteral("Male")) << "gender compared without regard to case";
    EXPECT_EQ(f.dob()->text(), QStringLiteral("12/03/2005"));
}

// A candidate the look-up cannot take is told why, the form forgets whoever it showed, and a
// Register pressed after it, even with the refused keys typed again, registers nobody.
TEST_F(RegistrationTest, ALookUpThatFindsNobodyNamesWhyAndRegisterActsOnNobody)
{
    // The candidate A2 is seeded with the test id, rank, programme and category given; the keys
    // typed follow.
    struct Case {
        const char* name;
        const char* testId;
        QVariant rank;
        const char* programme;
        const char* category;
        const char* typedAppNo;
        const char* typedTestId;
        QString message;
    };
    const QString invalid = QStringLiteral("Invalid Application / Register number.");
    const QString noRank = QLatin1String(refusals::kNoRank.text);
    const QString noCategory = QLatin1String(refusals::kCategoryMissing.text);
    // Order of checks, traced by the cases: a rank outside the window or another programme gives
    // "invalid" before the category is checked. No rank wins over a missing category, and rank
    // 1500 passes on to the category check.
    const std::array cases = {
        Case{"nobody under the number", "K2", 20, "BTECH", "GM", "Z9", "", invalid},
        Case{"keys of two candidates", "K2", 20, "BTECH", "ZZ", "A1", "K2", invalid},
        Case{"no rank", "K2", QVariant(), "BTECH", "GM", "A2", "", noRank},
        Case{"no KESTO Id.", "", 20, "BTECH", "GM", "A2", "", noRank},
        Case{"no rank said before a missing category", "K2", QVariant(), "BTECH", "ZZ", "A2", "", noRank},
        Case{"category missing from its master", "K2", 20, "BTECH", "ZZ", "A2", "K2", noCategory},
        Case{"category missing, by KESTO Id. alone", "K2", 20, "BTECH", "ZZ", "", "K2", noCategory},
        Case{"category missing, highest rank of the window", "K2", 1500, "BTECH", "ZZ", "A2", "", noCategory},
        Case{"rank just above the window", "K2", 1501, "BTECH", "ZZ", "A2", "", invalid},
        Case{"another programme", "K2", 20, "MCA", "ZZ", "A2", "", invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs SetUp again and then seeds A1 and A2 with its own values, so no case sees
        // another's candidate rows.
        SetUp();
        addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
        addStudent(QStringLiteral("A2"), QLatin1String(c.testId), c.rank, QLatin1String(c.programme),
                   QLatin1String(c.category));
        MessageRecorder messages;
        Form f{formContext()};
        // First a good look-up, so the form shows a candidate; the refused look-up that follows
        // must empty the name in text(2) and the rank in text(8).
        f.lookUp(QStringLiteral("A1"));
        ASSERT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
        f.lookUp(QLatin1String(c.typedAppNo), QLatin1String(c.typedTestId));
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        ASSERT_FALSE(messages.requests().empty());
        EXPECT_EQ(messages.requests().front().title, c.message == invalid ? QStringLiteral("Caution") : QString());
        EXPECT_TRUE(f.text(2)->text().isEmpty()) << "the candidate shown before is forgotten";
        EXPECT_TRUE(f.text(8)->text().isEmpty());

        // The refused keys are typed back and the details refilled, then Register is clicked. The
        // three counts show that nothing was written for anyone.
        messages.clear();
        f.text(0)->setText(QLatin1String(c.typedAppNo));
        f.text(1)->setText(QLatin1String(c.typedTestId));
        f.fillDetails();
        f.instrumentRow(1, "D", "123456", "SBI - State Bank of India", "140000");
        f.cmd(0)->click();
        EXPECT_EQ(count("select count(*) from student where fregister = 'T'"), 0);
        EXPECT_EQ(count("select count(*) from seatallot"), 0);
        EXPECT_EQ(count("select count(*) from studfee"), 0);
    }
}

// Both instruments of A1 are under record 1; row 2 shows the second number and its 9000.
TEST_F(RegistrationTest, LookUpShowsOnlyTheCandidatesOwnInstruments)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    addStudent(QStringLiteral("A2"), QStringLiteral("K2"), 11);
    addInstrument(1, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("111111"));
    addInstrument(1, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("222222"));
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    EXPECT_EQ(f.grid()->text(2, InstrumentGrid::NumberCol), QStringLiteral("222222"));
    EXPECT_EQ(f.grid()->text(2, InstrumentGrid::AmountCol), QStringLiteral("9000"));
    // A2 has no instruments, so A1's rows must be cleared: all kRows rows empty and nothing left
    // to file.
    f.lookUp(QStringLiteral("A2"));
    EXPECT_EQ(f.grid()->rowCount(), InstrumentGrid::kRows);
    for (int row = 1; row <= InstrumentGrid::kRows; ++row)
        EXPECT_TRUE(f.grid()->text(row, InstrumentGrid::NumberCol).isEmpty()) << row;
    EXPECT_TRUE(f.grid()->instrumentsToFile().empty());
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

TEST_F(RegistrationTest, HandOffBringsItsOwnRankWindow)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 1600);
    MessageRecorder messages;
    frmregister form(formContext());
    // The tag carries the test id, the application number and a rank window of 1501 to 2000, used
    // in place of the control window of 1 to 1500. That is why rank 1600 is accepted without a
    // message.
    form.setTag(QStringLiteral("K1,A1,1501,2000"));
    form.formActivate();
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->text(), QStringLiteral("A1"));
    EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("text(8)"))->text(), QStringLiteral("1600"));
    EXPECT_EQ(form.rankWindow().highest, QStringLiteral("2000"));
    EXPECT_FALSE(form.findChild<QComboBox*>(QStringLiteral("cmb(0)"))->isEnabled());
    EXPECT_FALSE(form.findChild<QPushButton*>(QStringLiteral("cmd(3)"))->isEnabled()) << "Reset is ADMIN's";
}

TEST_F(RegistrationTest, RegisterThroughTheFormWritesCandidateRecordAndInstruments)
{
    // Keys with an apostrophe and a backslash, which the writes must bind and store unchanged.
    addStudent(QStringLiteral("A'1"), QStringLiteral("K\\1"), 10);
    // An earlier, cancelled record of the same candidate keeps its lower number.
    addRecord(QStringLiteral("A'1"), QStringLiteral("K\\1"), QStringLiteral("Orlev"), QStringLiteral("GEN"), 7);
    // Cancelling the earlier record keeps the look-up from treating A'1 as already registered.
    exec("update seatallot set fcanceldate = now()");
    // An unpaid instrument under the cancelled record 7; registration removes it, which is why
    // only two instruments remain below.
    addInstrument(7, QStringLiteral("A'1"), QStringLiteral("K\\1"), QStringLiteral("999999"), QVariant());
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A'1"));
    f.fillDetails();
    f.chooseOtherBackwardNonIt();
    f.instrumentRow(1, "D", "123456", "SBI - State Bank of India", "140000");
    // A UPI row left at amount 0 is still filed.
    f.instrumentRow(2, "U", "000000", "UPI - UPI", "0");
    // A row without a number is skipped, not refused.
    f.instrumentRow(3, "Q", "", "SBI - State Bank of India", "10");
    f.cmd(0)->click();
    ASSERT_EQ(messages.texts(), QStringList{"Registration Completed!!. Proceed to Documents Verification"});

    const qulonglong queue = f.form.lastQueueNumber();
    // 8 is one above the earlier record's queue number 7.
    EXPECT_EQ(queue, 8u);
    const DbRow record = db().queryOne(
        QStringLiteral("select * from seatallot where fregcode = ?"), {queue});
    expectColumns(record, {{"fappno", "A'1"}, {"fexamregno", "K\\1"}, {"frank", "10"}, {"fmainsub", "BTECH"},
                           {"fcountype", "GEN"}, {"fregplace", "Orlev"}, {"freguser", "OPER"},
                           {"fregterm", "COUNTER 1"}});
    EXPECT_FALSE(record.isNull("fregdate"));
    // Two records: the cancelled one and the new one.
    EXPECT_EQ(count("select count(*) from seatallot"), 2);

    expectColumns(db().queryOne(QStringLiteral("select * from student where app_no = ?"), {QStringLiteral("A'1")}),
                  {{"fname", kName},
                   {"ffatname", kFather},
                   {"fdob", "2005-03-12"},
                   {"fcatcode", "OBC"},
                   {"fregister", "T"},
                   {"fnonit", "T"}});

    const DbRows fees = db().query(
        QStringLiteral("select fregcode, fddtype, fddno, fdddate, fddbankcode, famount from studfee order by fddtype"));
    ASSERT_EQ(fees.size(), 2u) << "the earlier record's unpaid instrument is replaced and row 3 has no number";
    EXPECT_EQ(fees[0].value("fregcode"), QString::number(queue));
    EXPECT_EQ(fees[0].value("fddbankcode"), QStringLiteral("SBI"));
    EXPECT_EQ(fees[0].value("fdddate"), QStringLiteral("2024-06-01"));
    EXPECT_EQ(fees[1].value("fddtype"), QStringLiteral("U"));
    EXPECT_EQ(fees[1].value("famount").toDouble(), 0.0) << "a UPI row left at 0 is filed";
}

// Each case starts from a form ready to register, changes one thing and calls registerCandidate.
// It expects exactly one warning, the focus on the box at fault (found by object name) and no
// write at all.
TEST_F(RegistrationTest, FieldAndInstrumentChecksStopBeforeAnyWrite)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    struct Case {
        const char* name;
        std::function<void(Form&)> change;
        QString message;
        QString focus;
    };
    const std::array cases = {
        Case{"no identifiers", [](Form& f) { f.text(0)->clear(); f.text(1)->clear(); },
             "Enter candidates Application / KESTO Id. for registration", "text(0)"},
        Case{"blank name", [](Form& f) { f.text(2)->setText("  "); }, "Student name should be entered!!", "text(2)"},
        Case{"untouched date box", [](Form& f) { f.dob()->clear(); }, "Invalid DOB!!", "mskdt(0)"},
        Case{"31 February", [](Form& f) { f.dob()->setText("31/02/2005"); }, "Invalid DOB!!", "mskdt(0)"},
        Case{"no gender", [](Form& f) { f.combo(1)->setCurrentIndex(-1); }, "Student Gender should be selected!!",
             "cmb(1)"},
        Case{"no father", [](Form& f) { f.text(4)->clear(); }, "Father name should be entered!!", "text(4)"},
        Case{"no father email", [](Form& f) { f.text(9)->clear(); }, "Father Email should be entered!!", "text(9)"},
        Case{"no father mobile", [](Form& f) { f.text(10)->clear(); }, "Father Mobile should be entered!!", "text(10)"},
        Case{"no student email", [](Form& f) { f.text(12)->clear(); }, "Student Email should be entered!!",
             "text(12)"},
        Case{"no student mobile", [](Form& f) { f.text(13)->clear(); }, "Student Mobile should be entered!!",
             "text(13)"},
        Case{"first instrument amount 0", [](Form& f) { f.grid()->setText(1, InstrumentGrid::AmountCol, "0"); },
             "Instrument details are mandatory!!", "spread"},
        Case{"one instrument under GEN", [](Form& f) { f.grid()->setText(2, InstrumentGrid::TypeCol, ""); },
             "DD / Cheque / UPU details are mandatory!!", "spread"},
        Case{"bank text without a code", [](Form& f) { f.grid()->setText(2, InstrumentGrid::BankCol, "SBI"); },
             "Invalid Code", "spread"},
    };
    // The focus name follows the widget's object name, so "spread" is the instrument grid and
    // "mskdt(0)" the date-of-birth box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f{formContext()};
        f.readyToRegister(QStringLiteral("A1"));
        c.change(f);
        f.form.registerCandidate();
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_EQ(messages.requests().value(0).icon, Messages::Icon::Warning);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.focus);
        expectNothingRegistered();
    }
    // Outside GEN one instrument is enough: under TFW the single 12000 draft registers.
    terminal.counType = QStringLiteral("TFW");
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    f.fillDetails();
    f.instrumentRow(1, "D", "123456", "SBI - State Bank of India", "12000");
    f.form.registerCandidate();
    EXPECT_EQ(messages.texts(), QStringList{"Registration Completed!!. Proceed to Documents Verification"})
        << "one instrument is enough outside GEN";
}

// With a missing-document box ticked, Register notes the flags with no message and does not
// register.
TEST_F(RegistrationTest, MissingDocumentsAreNotedWithoutRegistering)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    f.fillDetails();
    f.chk(0)->setChecked(true);
    f.chk(4)->setChecked(true);
    f.form.registerCandidate();
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    const DbRow row = db().queryOne(QStringLiteral("select * from student where app_no = 'A1'"));
    // chk(0) maps to fflag and chk(4) to fflag4; unticked flags stay empty. The place and user of
    // the stamp are recorded with them.
    expectColumns(row, {{"fflag", "T"},
                        {"fflag2", ""},
                        {"fflag3", ""},
                        {"fflag4", "T"},
                        {"fflag5", ""},
                        {"fflag6", ""},
                        {"fflagplace", "Orlev"},
                        {"fflaguser", "OPER"},
                        {"fregister", ""}});
    EXPECT_FALSE(row.isNull("fflagdate"));
    // "LOADED NAME" is the name the seeded candidate starts with; fillDetails typed another name
    // that must not be written.
    EXPECT_EQ(row.value("fname"), QStringLiteral("LOADED NAME")) << "details are written only by registration";
    EXPECT_EQ(count("select count(*) from seatallot"), 0);
}

// The store re-reads the candidate before writing. A row that changed after the look-up gives the
// outcome listed and leaves the name and both tables untouched.
TEST_F(RegistrationTest, RecheckRefusalsWriteNothing)
{
    struct Case {
        const char* name;
        const char* column;
        QVariant value;
        RegisterOutcome outcome;
    };
    const std::array cases = {
        Case{"suspended", "fsuspend", "T", RegisterOutcome::Suspended},
        Case{"registered", "fregister", "T", RegisterOutcome::AlreadyRegistered},
        Case{"verified", "fverify", "T", RegisterOutcome::Verified},
        Case{"allotted", "fcollcode", "5001", RegisterOutcome::Allotted},
        Case{"rank left the window", "frank", 1501, RegisterOutcome::NotFound},
        Case{"category no longer a master", "fcatcode", "ZZ", RegisterOutcome::NotFound},
    };
    RegistrationStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRegistrations();
        addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
        setStudent(QStringLiteral("A1"), QLatin1String(c.column), c.value);
        EXPECT_EQ(store.registerCandidate(entryFor(QStringLiteral("A1"), QStringLiteral("K1"))).outcome, c.outcome);
        EXPECT_EQ(student("A1", "fname"), QStringLiteral("LOADED NAME"));
        EXPECT_EQ(count("select count(*) from seatallot"), 0);
        EXPECT_EQ(count("select count(*) from studfee"), 0);
    }
    clearRegistrations();
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    // An entry with the right application number but no test id is NotFound: the re-check matches
    // both keys.
    EXPECT_EQ(store.registerCandidate(entryFor(QStringLiteral("A1"), QString())).outcome, RegisterOutcome::NotFound)
        << "both identifiers must match";
}

// A draft, cheque or UPI payment on record for another candidate is refused at registration,
// naming him, and nothing is written; the same number at another bank is another draft.
TEST_F(RegistrationTest, AnInstrumentAnotherCandidateHoldsIsRefused)
{
    struct Case {
        const char* name;
        const char* type;
        const char* bankCode;
        const char* holder; // nullptr: registered
    };
    // An instrument is held when its type, number and bank code all match an existing row. A
    // cheque with the draft's number, or the same draft number at UPI, is a different instrument
    // and registers.
    const std::array cases = {
        Case{"the same draft", "D", "SBI", "B7"},
        Case{"the same number as a cheque", "Q", "SBI", nullptr},
        Case{"the same number at another bank", "D", "UPI", nullptr},
    };
    RegistrationStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRegistrations();
        addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fddbank, fddbankcode, famount) values"
             " (900, 'B7', 'K7', ?, '123456', 'SBI - State Bank of India', ?, 140000)",
             {QLatin1String(c.type), QLatin1String(c.bankCode)});
        const RegisterResult r = store.registerCandidate(entryFor(QStringLiteral("A1"), QStringLiteral("K1")));
        if (c.holder) {
            EXPECT_EQ(r.outcome, RegisterOutcome::InstrumentHeld);
            EXPECT_EQ(r.heldBy, QLatin1String(c.holder));
            // instrument is 1-based: the held one is the entry's first instrument.
            EXPECT_EQ(r.instrument, 1);
            EXPECT_TRUE(student("A1", "fregister").isEmpty());
            EXPECT_EQ(count("select count(*) from seatallot"), 0);
            // The one row left is B7's own instrument.
            EXPECT_EQ(count("select count(*) from studfee"), 1);
        } else {
            EXPECT_EQ(r.outcome, RegisterOutcome::Registered);
        }
    }

    // Through the form the refusal names the holder and returns to the number.
    clearRegistrations();
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fddbank, fddbankcode, famount) values"
         " (900, 'B7', 'K7', 'D', '123456', 'SBI - State Bank of India', 'SBI', 140000)");
    MessageRecorder messages;
    Form f{formContext()};
    f.readyToRegister(QStringLiteral("A1"));
    f.form.registerCandidate();
    EXPECT_EQ(messages.texts(), QStringList{"This instrument is already recorded for Application No. B7!!"});
    EXPECT_TRUE(student("A1", "fregister").isEmpty());
}

// A duplicated instrument makes the insert fail on the unique key. The exception propagates as
// DbError, and the earlier student update and record are rolled back with it.
TEST_F(RegistrationTest, FailingStatementRollsTheWholeRegistrationBack)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    addInstrument(3, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("777777"));
    Registration e = entryFor(QStringLiteral("A1"), QStringLiteral("K1"));
    // Copying the first instrument gives a second row with the same type, number and bank.
    e.instruments.push_back(e.instruments.front());
    RegistrationStore store(connection);
    EXPECT_THROW(store.registerCandidate(e), DbError) << "the same instrument twice breaks the unique key";
    EXPECT_TRUE(student("A1", "fregister").isEmpty());
    EXPECT_EQ(student("A1", "fname"), QStringLiteral("LOADED NAME"));
    EXPECT_EQ(count("select count(*) from seatallot"), 0);
    // The candidate's older instrument must still be there: its replacement was rolled back too.
    EXPECT_EQ(value("select fddno from studfee"), QStringLiteral("777777")) << "the old instruments stay";

    // The trigger refuses every seatallot insert. The form shows the server's message, and the
    // student update made in the same transaction is undone.
    exec("create trigger refuse_record before insert on seatallot for each row "
         "signal sqlstate '45000' set message_text = 'records closed'");
    MessageRecorder messages;
    Form f{formContext()};
    f.readyToRegister(QStringLiteral("A1"));
    f.form.registerCandidate();
    // Dropped right after the call, so the trigger cannot affect the checks or later tests.
    exec("drop trigger refuse_record");
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts().front().contains(QStringLiteral("records closed"))) << messages.texts().front().toStdString();
    EXPECT_TRUE(student("A1", "fregister").isEmpty()) << "the candidate update went back with the insert";
    EXPECT_EQ(count("select count(*) from studfee"), 1);
}

// Under counselling type BRC the earlier instrument is kept and the entry's two instruments are
// not filed: group_concat finds only 777777.
TEST_F(RegistrationTest, CasualRoundKeepsTheCandidatesInstruments)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    addInstrument(3, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("777777"));
    Registration e = entryFor(QStringLiteral("A1"), QStringLiteral("K1"));
    e.counType = QStringLiteral("BRC");
    RegistrationStore store(connection);
    const auto result = store.registerCandidate(e);
    EXPECT_EQ(result.outcome, RegisterOutcome::Registered);
    EXPECT_EQ(value("select fcountype from seatallot where fregcode = ?", {result.queueNumber}), QStringLiteral("BRC"));
    EXPECT_EQ(value("select group_concat(fddno) from studfee"), QStringLiteral("777777"));
}

// Two terminals register the same candidate at once. The holder's row lock lets both pass their
// re-check and then wait on the student update. Once the lock is released, one registers and the
// other must see the change and report ChangedMeanwhile, with no second record.
TEST_F(RegistrationTest, TwoTerminalsRegisteringOneCandidateMakeOneRecord)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    Db holder;
    holder.open(database().settings());
    // Holding the candidate row lets both terminals pass their re-check before either writes.
    holder.begin();
    holder.query(QStringLiteral("select app_no from student where app_no = 'A1' for update"));

    std::array<RegisterOutcome, 2> outcomes{};
    std::array<qulonglong, 2> queues{};
    std::array<QString, 2> failures;
    // Each thread opens its own connection. Exceptions are caught into failures, so the main
    // thread reports them instead of the thread ending the program.
    auto terminal = [&](int i) {
        try {
            Db connection;
            connection.open(database().settings());
            RegistrationStore store(connection);
            Registration e = entryFor(QStringLiteral("A1"), QStringLiteral("K1"));
            e.stamp.terminal = QStringLiteral("COUNTER %1").arg(i);
            // Distinct draft numbers, 100000 and 100001, so the loser cannot fail on the
            // instrument unique key instead of on the re-check.
            e.instruments.front().number = QStringLiteral("10000%1").arg(i);
            const auto result = store.registerCandidate(e);
            outcomes[size_t(i)] = result.outcome;
            queues[size_t(i)] = result.queueNumber;
        } catch (const std::exception& error) {
            failures[size_t(i)] = QString::fromUtf8(error.what());
        }
    };
    std::thread first(terminal, 0);
    std::thread second(terminal, 1);
    // Both passed their re-check once both wait for the candidate row to write it.
    const bool bothWaiting = waitForSessionsRunning(db(), QStringLiteral("update student set fname"), 2);
    holder.rollback();
    first.join();
    second.join();

    EXPECT_TRUE(bothWaiting);
    EXPECT_EQ(failures[0] + failures[1], QString());
    // Which thread wins is not fixed, so the winner is read from the outcomes.
    const int winner = outcomes[0] == RegisterOutcome::Registered ? 0 : 1;
    EXPECT_EQ(outcomes[size_t(winner)], RegisterOutcome::Registered);
    EXPECT_EQ(outcomes[size_t(1 - winner)], RegisterOutcome::ChangedMeanwhile);
    EXPECT_EQ(count("select count(*) from seatallot"), 1);
    EXPECT_EQ(value("select fregcode from seatallot"), QString::number(queues[size_t(winner)]));
    EXPECT_EQ(value("select fregterm from seatallot"), QStringLiteral("COUNTER %1").arg(winner));
    // Only the winner's two instruments exist, all under its queue number.
    EXPECT_EQ(count("select count(*) from studfee where fregcode = ?", {queues[size_t(winner)]}), 2);
    EXPECT_EQ(count("select count(*) from studfee"), 2);
}

// Another store registers A1 between the form's look-up and its Register. The form must refuse,
// clear the application number and file none of its own instruments, such as cheque 654321.
TEST_F(RegistrationTest, RegistrationElsewhereAfterTheLookUpIsRefused)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    MessageRecorder messages;
    Form f{formContext()};
    f.readyToRegister(QStringLiteral("A1"));
    RegistrationStore otherTerminal(db());
    ASSERT_EQ(otherTerminal.registerCandidate(entryFor(QStringLiteral("A1"), QStringLiteral("K1"))).outcome,
              RegisterOutcome::Registered);
    f.form.registerCandidate();
    EXPECT_EQ(messages.texts(), QStringList{"Registration already done for this candidate!!"});
    EXPECT_TRUE(f.text(0)->text().isEmpty());
    EXPECT_EQ(count("select count(*) from seatallot"), 1);
    EXPECT_EQ(count("select count(*) from studfee where fddno = '654321'"), 0);
}

TEST_F(RegistrationTest, RegistrationCancelWritesBothOrNeither)
{
    struct Case {
        const char* name;
        QString section;
        QString recordType;
        const char* studentColumn;
        QVariant studentValue;
        CancelOutcome outcome;
    };
    // Only the exact section "ADMIN" may cancel. The record must be of the cancel's type, GEN.
    // fverify blocks only when it is "T", and an allotted college blocks too. A candidate whose
    // flag was already cleared has nothing to cancel.
    const std::array cases = {
        Case{"registered in this round", "ADMIN", "GEN", nullptr, {}, CancelOutcome::Cancelled},
        Case{"operator section", "A", "GEN", nullptr, {}, CancelOutcome::NotPermitted},
        Case{"admin in lower case", "admin", "GEN", nullptr, {}, CancelOutcome::NotPermitted},
        Case{"record of another round", "ADMIN", "TFW", nullptr, {}, CancelOutcome::NothingToCancel},
        Case{"candidate verified", "ADMIN", "GEN", "fverify", "T", CancelOutcome::AlreadyVerified},
        Case{"candidate holds a seat", "ADMIN", "GEN", "fcollcode", "C001", CancelOutcome::AlreadyAllotted},
        Case{"candidate's verify flag of another value", "ADMIN", "GEN", "fverify", "F", CancelOutcome::Cancelled},
        Case{"candidate flag cleared elsewhere", "ADMIN", "GEN", "fregister", QVariant(),
             CancelOutcome::NothingToCancel},
    };
    RegistrationStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRegistrations();
        addStudent(QStringLiteral("A'1"), QStringLiteral("K1"), 10);
        setStudent(QStringLiteral("A'1"), QStringLiteral("fregister"), QStringLiteral("T"));
        if (c.studentColumn)
            setStudent(QStringLiteral("A'1"), QLatin1String(c.studentColumn), c.studentValue);
        addRecord(QStringLiteral("A'1"), QStringLiteral("K1"), QStringLiteral("Orlev"), c.recordType);
        const QString flagBefore = student("A'1", "fregister");

        // Both writes or neither: a cancelled record carries the cancel stamp and the remark, and
        // the candidate's flag is cleared. Any refusal leaves both unchanged.
        EXPECT_EQ(store.cancelRegistration(cancelBy(QStringLiteral("A'1"), c.section)), c.outcome);
        const DbRow record = db().queryOne(QStringLiteral("select * from seatallot"));
        if (c.outcome == CancelOutcome::Cancelled) {
            EXPECT_FALSE(record.isNull("fcanceldate"));
            EXPECT_EQ(record.value("fcanceluser"), QStringLiteral("ADM"));
            EXPECT_EQ(record.value("fcancelterm"), QStringLiteral("COUNTER 2"));
            EXPECT_EQ(record.value("fcancelremarks"), QStringLiteral("Registration Cancel"));
            EXPECT_TRUE(student("A'1", "fregister").isEmpty());
        } else {
            EXPECT_TRUE(record.isNull("fcanceldate"));
            EXPECT_EQ(student("A'1", "fregister"), flagBefore);
        }
    }
}

// Reset (cmd(3)) is hidden and disabled for a non-ADMIN. Calling cancelRegistration directly is
// still refused with a message. An ADMIN click cancels without a message and empties text(0).
TEST_F(RegistrationTest, ResetIsForAdminOnlyAndRegistrationAgainGetsANewNumber)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    RegistrationStore store(connection);
    const auto first = store.registerCandidate(entryFor(QStringLiteral("A1"), QStringLiteral("K1")));
    ASSERT_EQ(first.outcome, RegisterOutcome::Registered);
    {
        MessageRecorder messages;
        Form f{formContext()};
        EXPECT_TRUE(f.cmd(3)->isHidden());
        EXPECT_FALSE(f.cmd(3)->isEnabled());
        f.lookUp(QStringLiteral("A1"));
        f.form.cancelRegistration();
        EXPECT_EQ(messages.texts(), QStringList{"Registration cancel is allowed for ADMIN only!!"});
        EXPECT_EQ(student("A1", "fregister"), QStringLiteral("T"));
    }
    terminal.userSection = QStringLiteral("ADMIN");
    MessageRecorder messages;
    Form f{formContext()};
    EXPECT_TRUE(f.cmd(3)->isEnabled());
    f.lookUp(QStringLiteral("A1"));
    f.cmd(3)->click();
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_TRUE(f.text(0)->text().isEmpty());
    EXPECT_TRUE(student("A1", "fregister").isEmpty());

    const auto second = store.registerCandidate(entryFor(QStringLiteral("A1"), QStringLiteral("K1")));
    ASSERT_EQ(second.outcome, RegisterOutcome::Registered);
    // Registering again after a cancel gets a new, higher queue number.
    EXPECT_GT(second.queueNumber, first.queueNumber);
    EXPECT_EQ(count("select count(*) from studfee where fregcode = ?", {second.queueNumber}), 2);
    // Two instruments in all: those of the first registration do not remain beside the new ones.
    EXPECT_EQ(count("select count(*) from studfee"), 2);
}

// Leaving a grid cell checks it and may fill others. A refusal shows a message and keeps the
// active cell where it was.
TEST_F(RegistrationTest, GridCellChecksOnLeavingACell)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    MessageRecorder messages;
    Form f{formContext()};
    // A candidate without instruments leaves the operator in the grid.
    InstrumentGrid* grid = f.grid();
    // F1 must never open the modal pick list here.
    grid->setBankPicker([](QWidget*) { return std::optional<Bank>({QStringLiteral("SBI"), QStringLiteral("State Bank")}); });
    f.lookUp(QStringLiteral("A1"));
    ASSERT_EQ(QApplication::focusWidget(), grid);
    struct Case {
        const char* name;
        QString counType;
        int row;
        int col;
        QString typed;
        int newRow;
        int newCol;
        QStringList messages;
        int filledCol;
        QString filled;
        QString firstNumber = QStringLiteral("123456");
    };
    const QString today = QDate::currentDate().toString(kDateFormat);
    const QString badType = QStringLiteral("Invalid Instr. Type!!. Enter D for DD, Q for Cheque, U for UPI");
    // Moving out of the type cell fills the row by type: U gives number 000000, today's date, "UPI
    // - UPI" and amount 0; D gives 140000 under GEN and 12000 under TFW; Q gives 0. An unknown
    // type is refused when moving right, but not when moving up a row.
    const std::array cases = {
        Case{"UPI number", "GEN", 1, 1, "U", 1, 2, {}, 2, "000000"},
        Case{"UPI date", "GEN", 1, 1, "U", 1, 2, {}, 3, today},
        Case{"UPI bank", "GEN", 1, 1, "U", 1, 2, {}, 4, "UPI - UPI"},
        Case{"UPI amount", "GEN", 1, 1, "U", 2, 1, {}, 5, "0"},
        Case{"draft under GEN", "GEN", 1, 1, "D", 1, 2, {}, 5, "140000"},
        Case{"draft under TFW", "TFW", 1, 1, "D", 1, 2, {}, 5, "12000"},
        Case{"cheque", "GEN", 1, 1, "Q", 1, 2, {}, 5, "0"},
        Case{"unknown type", "GEN", 1, 1, "X", 1, 2, {badType}, 5, ""},
        Case{"unknown type left upwards", "GEN", 2, 1, "X", 1, 1, {}, 5, ""},
        Case{"repeated number", "GEN", 2, 2, "123456", 2, 3, {"This DD no. already exist!!"}, 2, "123456"},
        Case{"second UPI row", "GEN", 2, 2, "000000", 3, 2, {"This DD no. already exist!!"}, 2, "000000", "000000"},
        Case{"bank without dash moving down", "GEN", 1, 4, "SBI", 2, 4, {"Invalid Code"}, 4, "SBI"},
        Case{"bank without dash moving right", "GEN", 1, 4, "SBI", 1, 5, {}, 4, "SBI"},
        Case{"known code with dash", "GEN", 1, 4, "sbi-", 2, 4, {}, 4, "SBI - State Bank of India"},
        Case{"unknown code", "GEN", 1, 4, "XYZ - Nowhere", 2, 4, {"Invalid Code"}, 4, "XYZ - Nowhere"},
        Case{"bank left empty", "GEN", 1, 4, "", 2, 4, {"Select Bank. Press F1"}, 4, ""},
        Case{"dash without code", "GEN", 1, 4, " - State", 2, 4, {"Select Bank. Press F1 for list"}, 4, " - State"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal.counType = c.counType;
        // prepareRows empties the grid. Row 1 gets a draft and its number first, so the
        // repeated-number cases have a row to collide with.
        grid->prepareRows();
        grid->setText(1, InstrumentGrid::TypeCol, QStringLiteral("D"));
        grid->setText(1, InstrumentGrid::NumberCol, c.firstNumber);
        if (c.row == 2)
            grid->setText(2, InstrumentGrid::TypeCol, QStringLiteral("D"));
        grid->setText(c.row, c.col, c.typed);
        grid->activate(c.row, c.col);
        messages.clear();
        // Moving the active cell is what runs the leave checks of the cell activated above.
        grid->setActiveCell(c.newRow, c.newCol);
        EXPECT_EQ(messages.texts(), c.messages);
        EXPECT_EQ(grid->text(c.row, c.filledCol), c.filled);
        if (!c.messages.isEmpty()) {
            EXPECT_EQ(grid->activeRow(), c.row);
            EXPECT_EQ(grid->activeCol(), c.col);
        }
    }

    grid->prepareRows();
    grid->activate(1, InstrumentGrid::BankCol);
    // F1 in the bank column stores the picker's code and name joined by " - ".
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(grid, &f1);
    EXPECT_EQ(grid->text(1, InstrumentGrid::BankCol), QStringLiteral("SBI - State Bank"));
    // The same F1 with the number column active must leave the emptied bank cell empty.
    grid->activate(1, InstrumentGrid::NumberCol);
    grid->setText(1, InstrumentGrid::BankCol, QString());
    QApplication::sendEvent(grid, &f1);
    EXPECT_TRUE(grid->text(1, InstrumentGrid::BankCol).isEmpty()) << "F1 outside the bank column does nothing";
}

// A character typed with the key it comes from.
void typeChar(QWidget* target, QChar c)
{
    // Letters map to Qt::Key_A plus their index in the alphabet, upper-cased, so "s" sends Key_S
    // with text "s". Other characters use their code point, which matches Qt's key codes for
    // digits, "/" and ".".
    sendKey(target, c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - u'A') : int(c.unicode()), QString(c));
}

void typeInto(QWidget* target, const QString& text)
{
    for (const QChar c : text)
        typeChar(target, c);
}

QWidget* cellEditor(InstrumentGrid* grid, int row, int col)
{
    // The grid's rows and columns count from 1 and the model's from 0, hence the -1. indexWidget
    // gives the editor open on that cell, or null.
    return grid->indexWidget(grid->model()->index(row - 1, col - 1));
}

// The editor of the cell of row 1, opened by typing `typed` into the cell, or by the edit key
// when nothing is typed; null when none opened.
QWidget* typeIntoCell(InstrumentGrid* grid, int col, const QString& typed)
{
    // The first character goes to the grid itself, which opens the cell's editor; the rest are
    // typed into that editor. Empty text opens the editor with edit() instead.
    grid->activate(1, col);
    if (typed.isEmpty())
        grid->edit(grid->model()->index(0, col - 1));
    else
        typeChar(grid, typed.at(0));
    QWidget* editor = cellEditor(grid, 1, col);
    if (editor)
        typeInto(editor, typed.mid(1));
    return editor;
}

// A bank picked with F1 while the cell's editor is open must end up in the cell. The editor
// closes, so its older text cannot overwrite the pick when Enter or a move commits it.
TEST_F(RegistrationTest, BankPickedWhileTheCellIsBeingEditedStaysInTheCell)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    MessageRecorder messages;
    Form f{formContext()};
    InstrumentGrid* grid = f.grid();
    f.lookUp(QStringLiteral("A1"));
    const QString picked = QStringLiteral("SBI - State Bank of India");
    const auto choose = [] { return std::optional<Bank>({QStringLiteral("SBI"), QStringLiteral("State Bank of India")}); };
    // A picker that is a window of its own takes the focus from the editor while it is open.
    const auto chooseInDialog = [&](QWidget* parent) {
        QDialog list(parent);
        // Queued, the accept runs only once exec() has started its loop, so the dialog closes
        // itself without any input.
        QMetaObject::invokeMethod(&list, &QDialog::accept, Qt::QueuedConnection);
        list.exec();
        return choose();
    };
    struct Case {
        const char* name;
        bool modal;
        QString typed; // empty: the editor is opened without a key
    };
    const std::array cases = {
        Case{"editor opened without typing", false, {}},
        Case{"editor opened by typing", false, QStringLiteral("Sta")},
        Case{"modal pick list", true, {}},
        Case{"modal pick list after typing", true, QStringLiteral("Sta")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.modal)
            grid->setBankPicker(chooseInDialog);
        else
            grid->setBankPicker([&](QWidget*) { return choose(); });
        grid->prepareRows();
        // An empty bank text leaves the cell to the pick.
        f.instrumentRow(1, "D", "123456", "", "140000");
        QWidget* editor = typeIntoCell(grid, InstrumentGrid::BankCol, c.typed);
        ASSERT_NE(editor, nullptr);

        sendKey(editor, Qt::Key_F1);
        QCoreApplication::processEvents();

        EXPECT_EQ(grid->text(1, InstrumentGrid::BankCol), picked);
        EXPECT_EQ(cellEditor(grid, 1, InstrumentGrid::BankCol), nullptr) << "no editor hides the picked bank";
        messages.clear();
        // Enter goes where the focus is: to the editor if one were still open.
        QWidget* stillOpen = cellEditor(grid, 1, InstrumentGrid::BankCol);
        // Enter must move on to the amount column and keep the picked bank.
        sendKey(stillOpen ? stillOpen : grid, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(grid->activeCol(), InstrumentGrid::AmountCol);
        EXPECT_EQ(grid->text(1, InstrumentGrid::BankCol), picked);
        // Leaving row 1's bank cell for row 2 runs the bank check again; it must pass silently.
        grid->activate(1, InstrumentGrid::BankCol);
        grid->setActiveCell(2, InstrumentGrid::BankCol);
        QCoreApplication::processEvents();
        EXPECT_EQ(messages.texts(), QStringList());
        EXPECT_EQ(grid->activeRow(), 2);
        EXPECT_EQ(grid->text(1, InstrumentGrid::BankCol), picked);
    }
}

// Enter commits the typed text of each cell and closes its editor. The date is reshaped, so
// "1/8/2026" is kept as "01/08/2026". A date the cell cannot read is kept as typed for Register to
// refuse later.
TEST_F(RegistrationTest, TypedInstrumentCellsAreCommittedByEnter)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    MessageRecorder messages;
    Form f{formContext()};
    InstrumentGrid* grid = f.grid();
    f.lookUp(QStringLiteral("A1"));
    grid->prepareRows();
    grid->setText(1, InstrumentGrid::TypeCol, QStringLiteral("D"));
    struct Case {
        const char* name;
        int col;
        QString typed;
        QString held;
    };
    const std::array cases = {
        Case{"number", InstrumentGrid::NumberCol, QStringLiteral("123456"), QStringLiteral("123456")},
        Case{"date", InstrumentGrid::DateCol, QStringLiteral("10/12/2026"), QStringLiteral("10/12/2026")},
        Case{"date as eight digits", InstrumentGrid::DateCol, QStringLiteral("12082026"), QStringLiteral("12/08/2026")},
        Case{"date without leading zeros", InstrumentGrid::DateCol, QStringLiteral("1/8/2026"),
             QStringLiteral("01/08/2026")},
        Case{"date the cell cannot read stays for Register to refuse", InstrumentGrid::DateCol,
             QStringLiteral("99999999"), QStringLiteral("99999999")},
        Case{"bank", InstrumentGrid::BankCol, QStringLiteral("SBI - Main"), QStringLiteral("SBI - Main")},
        Case{"amount", InstrumentGrid::AmountCol, QStringLiteral("500"), QStringLiteral("500")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* editor = typeIntoCell(grid, c.col, c.typed);
        ASSERT_NE(editor, nullptr);
        sendKey(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(grid->text(1, c.col), c.held);
        EXPECT_EQ(cellEditor(grid, 1, c.col), nullptr);
    }
    EXPECT_EQ(messages.texts(), QStringList());
}

// Register's key pressed while an instrument cell is still being typed in files what the cell
// shows, and an amount the cell cannot hold whole is refused by name before anything is filed.
TEST_F(RegistrationTest, RegistersKeyInsideACellFilesWhatTheCellShows)
{
    struct Case {
        const char* name;
        const char* typed;
        QStringList messages;
        const char* filed; // the draft's amount on record, or nullptr when nothing is filed
    };
    const std::array cases = {
        Case{"amount corrected", "140001", {"Registration Completed!!. Proceed to Documents Verification"}, "140001"},
        Case{"amount with a decimal", "53999.5",
             {"Invalid Amount!! The Amount of row 1, \"53999.5\", is not a whole number of rupees from 0 to 999999."},
             nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case re-runs SetUp and reseeds A1, so the first case's registration does not stop
        // the second.
        SetUp();
        addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
        MessageRecorder messages;
        Form f{formContext()};
        f.readyToRegister(QStringLiteral("A1"));
        InstrumentGrid* grid = f.grid();
        auto* editor = qobject_cast<QLineEdit*>(typeIntoCell(grid, InstrumentGrid::AmountCol, {}));
        ASSERT_NE(editor, nullptr);
        // selectAll makes the typed keys replace the amount readyToRegister put in row 1.
        editor->setFocus(Qt::OtherFocusReason);
        editor->selectAll();
        typeKeys(editor, QLatin1String(c.typed));
        ASSERT_EQ(editor->text(), QLatin1String(c.typed));
        pressKey(editor, Qt::Key_R, Qt::AltModifier);
        // Register may run after the key event returns, so the case polls until a message appears.
        ASSERT_TRUE(waitFor([&] { return !messages.texts().isEmpty(); })) << "Register never ran";
        EXPECT_EQ(messages.texts(), c.messages);
        if (c.filed) {
            EXPECT_EQ(value("select cast(famount as signed) from studfee where fddno = '123456'"),
                      QLatin1String(c.filed));
        } else {
            expectNothingRegistered();
            // The refused amount stays in the cell as typed.
            EXPECT_EQ(grid->text(1, InstrumentGrid::AmountCol), QLatin1String(c.typed));
        }
    }
}

// An amount typed key by key into its cell keeps every key until the cell is left; what is not
// a whole amount the cell can hold is refused then and again at Register by its row and value,
// and nothing is filed.
TEST_F(RegistrationTest, AnAmountTheCellCannotHoldIsRefusedByRowAndValue)
{
    struct Case {
        const char* typed;
        int row; // row 2 follows a first row that pays the fee exactly
    };
    // "2e4" sits on row 2, after a first row that pays the fee exactly. Each of these is a text
    // the amount cell must refuse on leaving and that Register must refuse again.
    const std::array cases = {Case{"2e4", 2}, Case{"1e5", 1}, Case{"abc", 1}, Case{"-5", 1}, Case{"53999.5", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SetUp();
        addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
        MessageRecorder messages;
        Form f{formContext()};
        f.readyToRegister(QStringLiteral("A1"));
        InstrumentGrid* grid = f.grid();
        // Emptied first, so the typed keys are the cell's whole text.
        grid->setText(c.row, InstrumentGrid::AmountCol, QString());
        grid->activate(c.row, InstrumentGrid::AmountCol);
        // The first key opens the cell's editor, which takes the rest.
        typeAtFocus(c.typed);
        auto* editor = qobject_cast<QLineEdit*>(cellEditor(grid, c.row, InstrumentGrid::AmountCol));
        ASSERT_NE(editor, nullptr) << "typing opened no editor";
        EXPECT_EQ(editor->text(), QLatin1String(c.typed)) << "a key was dropped while typing";
        const QString refusal = QStringLiteral("Invalid Amount!! The Amount of row %1, \"%2\", is not a whole number of "
                                               "rupees from 0 to 999999.")
                                    .arg(c.row)
                                    .arg(QLatin1String(c.typed));
        // Tab leaves the cell, which runs its check; the refusal names the row and the text as
        // typed.
        keyAtFocus(Qt::Key_Tab);
        EXPECT_EQ(messages.texts(), QStringList{refusal});
        EXPECT_EQ(grid->text(c.row, InstrumentGrid::AmountCol), QLatin1String(c.typed));
        // The refused cell's editor is reopened, possibly after the Tab returns, so the case waits
        // for it.
        ASSERT_TRUE(waitFor([&] { return cellEditor(grid, c.row, InstrumentGrid::AmountCol) != nullptr; }))
            << "the refused cell is not open again";

        messages.clear();
        // Register checks every row again, so the same refusal appears even though the cell was
        // not fixed.
        f.form.registerCandidate();
        EXPECT_EQ(messages.texts(), QStringList{refusal});
        expectNothingRegistered();
    }
}

// An older instrument survives a new registration when it is marked paid or when its record has a
// receipt number. Only one that is unpaid under a record without a receipt is replaced. The
// entry's own two instruments are always filed under the new queue number.
TEST_F(RegistrationTest, InstrumentsHeldByAReceiptSurviveRegistration)
{
    struct Case {
        const char* name;
        QVariant paid;       // the instrument's fpaid
        QVariant receipt;    // the earlier record's frecno
        bool kept;
    };
    const std::array cases = {
        Case{"marked paid under a receipted record", "T", "00001", true},
        Case{"under a receipted record, not marked paid", QVariant(), "00002", true},
        Case{"marked paid, record without a receipt number", "T", QVariant(), true},
        Case{"unpaid under a cancelled record", QVariant(), QVariant(), false},
    };
    RegistrationStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRegistrations();
        addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
        addRecord(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("Orlev"), QStringLiteral("TFW"), 5);
        // Sets the receipt number, which may be null, and cancels the record so the candidate can
        // register again.
        exec("update seatallot set frecno = ?, fcanceldate = now()", {c.receipt});
        addInstrument(5, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("555555"), c.paid);

        const auto result = store.registerCandidate(entryFor(QStringLiteral("A1"), QStringLiteral("K1")));
        ASSERT_EQ(result.outcome, RegisterOutcome::Registered);
        EXPECT_EQ(count("select count(*) from studfee where fddno = '555555' and fregcode = 5"), c.kept ? 1 : 0);
        EXPECT_EQ(count("select count(*) from studfee where fregcode = ?", {result.queueNumber}), 2);
    }

    // The look-up shows a held instrument in the grid, so it comes back with the new ones; it
    // stays under its receipt's record and is not filed a second time.
    clearRegistrations();
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    addRecord(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("Orlev"), QStringLiteral("TFW"), 5);
    exec("update seatallot set frecno = '00003', fcanceldate = now()");
    addInstrument(5, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("555555"));
    Registration e = entryFor(QStringLiteral("A1"), QStringLiteral("K1"));
    e.instruments.insert(e.instruments.begin(),
                         Instrument{QStringLiteral("D"), QStringLiteral("555555"), QDate(2023, 6, 1),
                                    QStringLiteral("SBI - State Bank of India"), QStringLiteral("SBI"), 9000});
    const auto result = store.registerCandidate(e);
    ASSERT_EQ(result.outcome, RegisterOutcome::Registered);
    EXPECT_EQ(count("select count(*) from studfee where fddno = '555555'"), 1);
    EXPECT_EQ(value("select fregcode from studfee where fddno = '555555'"), QStringLiteral("5"));
    EXPECT_EQ(count("select count(*) from studfee where fregcode = ?", {result.queueNumber}), 2);
}

// Each value longer than its column is refused with ValueTooLong, naming the field, the width and,
// for instruments, the 1-based row; nothing is written. Width counts characters: 199 letters and
// one character outside the basic plane make 200 and are stored whole.
TEST_F(RegistrationTest, ValueLongerThanItsColumnIsRefusedBeforeAnyWrite)
{
    // A text of length letters "N".
    const auto text = [](int length) { return QString(length, QLatin1Char('N')); };
    struct Case {
        std::string name;
        std::function<void(Registration&)> change;
        RegisterOutcome outcome;
        RegistrationField field = RegistrationField::None;
        int width = 0;
        int instrument = 0;
    };
    // The bank column is 150 wide: "UPI - " is 6 characters, so 144 more just fit and 145 make
    // 151, refused on instrument 2.
    std::vector<Case> cases = {
        Case{"father name of 300", [&](Registration& e) { e.fatherName = text(300); }, RegisterOutcome::ValueTooLong,
             RegistrationField::FatherName, 200},
        Case{"name at its width with a character outside the basic plane",
             [&](Registration& e) { e.name = text(199) + QString::fromUtf8("\U0001F600"); }, RegisterOutcome::Registered},
        Case{"bank text at its width",
             [&](Registration& e) { e.instruments[1].bank = QStringLiteral("UPI - ") + text(144); },
             RegisterOutcome::Registered},
        Case{"bank text one above",
             [&](Registration& e) { e.instruments[1].bank = QStringLiteral("UPI - ") + text(145); },
             RegisterOutcome::ValueTooLong, RegistrationField::InstrumentBank, 150, 2},
        Case{"instrument number one above", [&](Registration& e) { e.instruments[0].number = text(31); },
             RegisterOutcome::ValueTooLong, RegistrationField::InstrumentNumber, 30, 1},
    };
    // Each detail of the candidate at its column's width is stored; one character more is refused.
    struct Column {
        const char* name;
        QString Registration::*member;
        RegistrationField field;
        int width;
    };
    const std::array columns = {
        Column{"name", &Registration::name, RegistrationField::Name, 200},
        Column{"father name", &Registration::fatherName, RegistrationField::FatherName, 200},
        Column{"mother name", &Registration::motherName, RegistrationField::MotherName, 200},
        Column{"father email", &Registration::fatherEmail, RegistrationField::FatherEmail, 100},
        Column{"student email", &Registration::studentEmail, RegistrationField::StudentEmail, 100},
        Column{"father mobile", &Registration::fatherMobile, RegistrationField::FatherMobile, 15},
        Column{"student mobile", &Registration::studentMobile, RegistrationField::StudentMobile, 15},
    };
    // Each column is tried at its width, which must register, and one above, which must be
    // refused.
    for (const Column& column : columns) {
        cases.push_back({std::string(column.name) + " at its width",
                         [text, column](Registration& e) { e.*column.member = text(column.width); },
                         RegisterOutcome::Registered});
        cases.push_back({std::string(column.name) + " one above",
                         [text, column](Registration& e) { e.*column.member = text(column.width + 1); },
                         RegisterOutcome::ValueTooLong, column.field, column.width});
    }
    RegistrationStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // freshEntryForA1 clears all three tables, so each case registers an unregistered A1 anew.
        Registration e = freshEntryForA1();
        c.change(e);
        const auto result = store.registerCandidate(e);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.field, c.field);
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.instrument, c.instrument);
        const bool registered = c.outcome == RegisterOutcome::Registered;
        EXPECT_EQ(student("A1", "fregister"), registered ? QStringLiteral("T") : QString());
        EXPECT_EQ(count("select count(*) from seatallot"), registered ? 1 : 0);
        if (registered) {
            // The expected concatenation pairs femail with the father's email and fmobiles with
            // the student's mobile; equality shows no value was cut short.
            EXPECT_EQ(value("select concat(fname, ffatname, femail, fmobiles) from student"),
                      e.name + e.fatherName + e.fatherEmail + e.studentMobile)
                << "stored whole";
        }
    }
}

// Each text box limits typing to its column's width. The mobile boxes take 10, under the 15 the
// store allows.
TEST_F(RegistrationTest, EveryBoxTakesNoMoreThanItsColumn)
{
    struct Case {
        const char* box;
        int maxLength;
    };
    const std::array cases = {
        Case{"text(0)", 6},   Case{"text(1)", 15},  Case{"text(2)", 200}, Case{"text(4)", 200},
        Case{"text(3)", 200}, Case{"text(9)", 100}, Case{"text(10)", 10}, Case{"text(12)", 100},
        Case{"text(13)", 10},
    };
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    MessageRecorder messages;
    Form f{formContext()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        EXPECT_EQ(f.form.findChild<QLineEdit*>(QLatin1String(c.box))->maxLength(), c.maxLength);
    }
    f.lookUp(QStringLiteral("A1"));
    f.fillDetails();
    // setText is cut at the box's maxLength, so 300 letters become the 200 that are stored.
    f.text(4)->setText(QString(300, QLatin1Char('F')));
    f.instrumentRow(1, "D", "123456", "SBI - State Bank of India", "140000");
    f.instrumentRow(2, "Q", "654321", "SBI - State Bank of India", "5000");
    f.form.registerCandidate();
    EXPECT_EQ(messages.texts(), QStringList{"Registration Completed!!. Proceed to Documents Verification"});
    EXPECT_EQ(student("A1", "ffatname"), QString(200, QLatin1Char('F')));
}

// Register checks every instrument row again, however its cells were left. A refusal puts the
// focus on the grid at the cell at fault, keeps its text and writes nothing.
TEST_F(RegistrationTest, RegisterRechecksEveryInstrumentRowHoweverItsCellsWereLeft)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    struct Case {
        const char* name;
        int col;         // the cell of row 2 that is changed
        QString typed;
        QString message;
    };
    const QString badType = QStringLiteral("Invalid Instr. Type!!. Enter D for DD, Q for Cheque, U for UPI");
    const std::array cases = {
        Case{"bank missing from the master", InstrumentGrid::BankCol, "ZZZ - Fake Bank", "Invalid Code"},
        Case{"bank code without a dash", InstrumentGrid::BankCol, "SBI", "Invalid Code"},
        Case{"bank name without a code", InstrumentGrid::BankCol, " - State Bank", "Select Bank. Press F1 for list"},
        Case{"type that is no instrument", InstrumentGrid::TypeCol, "X", badType},
        Case{"number of the first row", InstrumentGrid::NumberCol, "123456", "This DD no. already exist!!"},
        Case{"date that is none", InstrumentGrid::DateCol, "31/02/2024",
             "Invalid Instr. Date!!. Enter the date as dd/mm/yyyy"},
        Case{"date the cell could not read", InstrumentGrid::DateCol, "99999999",
             "Invalid Instr. Date!!. Enter the date as dd/mm/yyyy"},
        Case{"amount with a letter", InstrumentGrid::AmountCol, "12O",
             "Invalid Amount!! The Amount of row 2, \"12O\", is not a whole number of rupees from 0 to 999999."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecorder messages;
        Form f{formContext()};
        f.readyToRegister(QStringLiteral("A1"));
        // setText changes the cell without the leave check, so only Register's check can catch it.
        f.grid()->setText(2, c.col, c.typed);
        f.form.registerCandidate();
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_EQ(QApplication::focusWidget(), f.grid());
        EXPECT_EQ(f.grid()->activeRow(), 2);
        EXPECT_EQ(f.grid()->activeCol(), c.col);
        EXPECT_EQ(f.grid()->text(2, c.col), c.typed) << "a refused cell keeps what the operator typed";
        expectNothingRegistered();
    }

    // A known code typed with a dash is filed as the master's bank text, and a date the cell
    // reads is filed as it reads it.
    MessageRecorder messages;
    Form f{formContext()};
    f.lookUp(QStringLiteral("A1"));
    f.fillDetails();
    f.instrumentRow(1, "D", "123456", "SBI - State Bank of India", "140000");
    // A code typed with a dash is filed as the master's bank text and code. The date typed without
    // leading zeros is filed as 2026-08-01.
    f.instrumentRow(2, "Q", "654321", "sbi-", "5000");
    f.grid()->setText(2, InstrumentGrid::DateCol, QStringLiteral("1/8/2026"));
    f.form.registerCandidate();
    EXPECT_EQ(messages.texts(), QStringList{"Registration Completed!!. Proceed to Documents Verification"});
    EXPECT_EQ(value("select fddbank from studfee where fddno = '654321'"), QStringLiteral("SBI - State Bank of India"));
    EXPECT_EQ(value("select fddbankcode from studfee where fddno = '654321'"), QStringLiteral("SBI"));
    EXPECT_EQ(value("select fdddate from studfee where fddno = '654321'"), QStringLiteral("2026-08-01"));
}

// An empty or blank category in the entry leaves the stored GM; a shown OBC replaces it.
TEST_F(RegistrationTest, RegistrationWithoutACategoryShownKeepsTheStoredOne)
{
    struct Case {
        const char* name;
        QString shown;
        QString stored;
    };
    const std::array cases = {
        Case{"category shown", QStringLiteral("OBC"), QStringLiteral("OBC")},
        Case{"no category shown", QString(), QStringLiteral("GM")},
        Case{"blank category shown", QStringLiteral("  "), QStringLiteral("GM")},
    };
    RegistrationStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registration e = freshEntryForA1();
        e.categoryCode = c.shown;
        ASSERT_EQ(store.registerCandidate(e).outcome, RegisterOutcome::Registered);
        EXPECT_EQ(student("A1", "fcatcode"), c.stored);
    }
}

// The store checks each instrument itself, even when the form's checks passed earlier. A bank code
// missing from the master gives UnknownBank; a type that is no instrument, or a null date, gives
// InvalidInstrument; instrument is 2 and nothing is written.
TEST_F(RegistrationTest, StoreNeverFilesAnInstrumentTheChecksWouldRefuse)
{
    struct Case {
        const char* name;
        std::function<void(Instrument&)> change;
        RegisterOutcome outcome;
    };
    const std::array cases = {
        Case{"bank removed from the master after the desk's check",
             [](Instrument& i) { i.bank = QStringLiteral("ZZZ - Fake Bank"); i.bankCode = QStringLiteral("ZZZ"); },
             RegisterOutcome::UnknownBank},
        Case{"type that is no instrument", [](Instrument& i) { i.type = QStringLiteral("X"); },
             RegisterOutcome::InvalidInstrument},
        Case{"no date", [](Instrument& i) { i.date = QDate(); }, RegisterOutcome::InvalidInstrument},
    };
    RegistrationStore store(connection);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registration e = freshEntryForA1();
        c.change(e.instruments[1]);
        const auto result = store.registerCandidate(e);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.instrument, 2);
        expectNothingRegistered();
    }
}

// A cancel takes the candidate's row before the record's. While the cancel waits for the record
// held by holder, another session cannot lock the candidate.
TEST_F(RegistrationTest, RegistrationCancelTakesTheCandidateBeforeItsRecord)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    setStudent(QStringLiteral("A1"), QStringLiteral("fregister"), QStringLiteral("T"));
    addRecord(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("Orlev"));
    Db holder;
    holder.open(database().settings());
    holder.begin();
    holder.query(QStringLiteral("select fregcode from seatallot where fappno = 'A1' for update"));

    TerminalThread<CancelOutcome> admin([&] {
        Db connection;
        connection.open(database().settings());
        return RegistrationStore(connection).cancelRegistration(cancelBy(QStringLiteral("A1"), QStringLiteral("ADMIN")));
    });
    Db probe;
    probe.open(database().settings());
    // The cancel is waiting once its seatallot update is seen running.
    const bool waiting = waitForSessionsRunning(probe, QStringLiteral("update seatallot"));
    // While the cancel waits for the record, it already holds the candidate.
    bool candidateHeld = false;
    try {
        // nowait fails at once instead of waiting, so the DbError shows that another session holds
        // the candidate row.
        probe.query(QStringLiteral("select app_no from student where app_no = 'A1' for update nowait"));
    } catch (const DbError&) {
        candidateHeld = true;
    }
    // Released only after the probe, so the cancel then goes on to finish as Cancelled.
    holder.rollback();
    admin.join();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(candidateHeld);
    EXPECT_EQ(admin.failure(), QString());
    EXPECT_EQ(admin.outcome(), CancelOutcome::Cancelled);
}

// Registrations of different candidates must not block each other. The second terminal,
// registering A2, waits on a row the blocker inserted. The first, registering A1 with a one-second
// lock wait, must still finish, which it could not if it waited on A2's rows or ranges.
TEST_F(RegistrationTest, RegistrationsOfTwoCandidatesDoNotWaitForEachOther)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    addStudent(QStringLiteral("A2"), QStringLiteral("K2"), 11);
    // Each has an unpaid instrument of an earlier record, which its registration replaces.
    addInstrument(3, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("777777"), QVariant());
    addInstrument(4, QStringLiteral("A2"), QStringLiteral("K2"), QStringLiteral("888888"), QVariant());
    // The next counselling record is number 41.
    addRecord(QStringLiteral("ZZ"), QStringLiteral("ZZ"), QStringLiteral("Orlev"), QStringLiteral("GEN"), 40);

    // The second terminal stops in the middle of its registration of A2, after its instruments
    // were taken away and while it files the new ones: this session holds the one it files.
    Db blocker;
    blocker.open(database().settings());
    blocker.begin();
    // The same queue number 41 and draft number 123456 that A2's registration will file, so A2's
    // insert waits on this uncommitted row.
    blocker.exec(QStringLiteral("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, "
                                "fddbankcode, famount) values (41, 'ZZ', 'ZZ', 'D', '123456', '2024-06-01', "
                                "'SBI - State Bank of India', 'SBI', 140000)"));
    const auto rangeLocking = [&](Db& terminal) {
        terminal.open(database().settings());
        // Even where the server still locks ranges, a registration takes rows by their own key.
        terminal.exec(QStringLiteral("set session transaction isolation level repeatable read"));
        terminal.exec(QStringLiteral("set session innodb_lock_wait_timeout = 20"));
    };
    TerminalThread<RegisterOutcome> second([&] {
        Db terminal;
        rangeLocking(terminal);
        Registration e = entryFor(QStringLiteral("A2"), QStringLiteral("K2"));
        // Leaves A2 only the draft 123456, the very row the blocker holds.
        e.instruments.pop_back();
        return RegistrationStore(terminal).registerCandidate(e).outcome;
    });
    Db probe;
    probe.open(database().settings());
    const bool secondWaits = waitForSessionsRunning(probe, QStringLiteral("insert into studfee"));

    Db first;
    rangeLocking(first);
    // One second is short enough that any wait behind A2 would throw inside EXPECT_NO_THROW.
    first.exec(QStringLiteral("set session innodb_lock_wait_timeout = 1"));
    Registration e = entryFor(QStringLiteral("A1"), QStringLiteral("K1"));
    // A number of its own, so A1 does not collide with the draft the blocker holds.
    e.instruments.front().number = QStringLiteral("111111");
    RegisterOutcome firstOutcome = RegisterOutcome::NotFound;
    EXPECT_NO_THROW(firstOutcome = RegistrationStore(first).registerCandidate(e).outcome);
    // Rolling back lets the second terminal file its draft and finish.
    blocker.rollback();
    second.join();

    EXPECT_TRUE(secondWaits);
    EXPECT_EQ(firstOutcome, RegisterOutcome::Registered);
    EXPECT_EQ(second.failure(), QString());
    EXPECT_EQ(second.outcome(), RegisterOutcome::Registered);
    // Both candidates' unpaid instruments from earlier records were replaced.
    EXPECT_EQ(count("select count(*) from studfee where fddno in ('777777', '888888')"), 0);
    EXPECT_EQ(count("select count(*) from studfee where fappno = 'A1'"), 2);
    // A2 got queue number 41 once the blocker's row was gone.
    EXPECT_EQ(count("select count(*) from studfee where fappno = 'A2' and fregcode = 41"), 1);
}

// The link breaks at the commit of each write the stage makes: after the server kept it (its
// answer lost), or before the commit reached it (the server rolled it back). Either way the
// operator is told what the database holds, and the write stands exactly once.
TEST_F(RegistrationTest, ACommitWhoseAnswerWasLostReportsWhatTheServerKept)
{
    // For each write the link breaks at its commit: either the server kept the commit and the
    // answer was lost, or the commit never arrived and was rolled back. In both cases the store
    // must report the outcome the database holds, and the write must stand once, with one record,
    // two instruments and the flag set.
    enum class Write { Register, MissingDocuments, Cancel };
    struct Case {
        const char* name;
        Write write;
        bool kept; // the server committed before the link broke
    };
    const std::array cases = {
        Case{"registration kept", Write::Register, true},
        Case{"registration rolled back", Write::Register, false},
        Case{"missing documents kept", Write::MissingDocuments, true},
        Case{"missing documents rolled back", Write::MissingDocuments, false},
        Case{"cancel kept", Write::Cancel, true},
        Case{"cancel rolled back", Write::Cancel, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRegistrations();
        addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
        if (c.write == Write::Cancel) {
            setStudent(QStringLiteral("A1"), QStringLiteral("fregister"), QStringLiteral("T"));
            // An earlier record of the candidate, cancelled by the same desk: its stamp is not this cancel's.
            addRecord(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("Orlev"));
            // The earlier record is cancelled with the same user and terminal this cancel uses, so
            // a stamp match alone cannot tell the two cancels apart.
            exec("update seatallot set fcanceldate = now(), fcanceluser = 'ADM', fcancelterm = 'COUNTER 2'");
            addRecord(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("Orlev"));
        }
        Db own;
        own.open(database().settings());
        RegistrationStore store(own);
        if (c.kept)
            own.loseNextCommitAnswer();
        else
            own.cutLinkBeforeNextCommit();
        switch (c.write) {
        case Write::Register: {
            const RegisterResult r = store.registerCandidate(entryFor(QStringLiteral("A1"), QStringLiteral("K1")));
            EXPECT_EQ(r.outcome, RegisterOutcome::Registered);
            EXPECT_EQ(QString::number(r.queueNumber), value("select fregcode from seatallot"));
            EXPECT_EQ(count("select count(*) from seatallot"), 1);
            EXPECT_EQ(count("select count(*) from studfee"), 2);
            EXPECT_EQ(student("A1", "fregister"), QStringLiteral("T"));
            break;
        }
        case Write::MissingDocuments: {
            Registration e = entryFor(QStringLiteral("A1"), QStringLiteral("K1"));
            // missing[1] is the second document flag, stored in fflag2.
            e.missing[1] = true;
            EXPECT_EQ(store.registerCandidate(e).outcome, RegisterOutcome::MissingDocumentsSaved);
            EXPECT_EQ(student("A1", "fflag2"), QStringLiteral("T"));
            EXPECT_EQ(student("A1", "fflaguser"), QStringLiteral("OPER"));
            EXPECT_EQ(count("select count(*) from seatallot"), 0);
            break;
        }
        case Write::Cancel:
            EXPECT_EQ(store.cancelRegistration(cancelBy(QStringLiteral("A1"), QStringLiteral("ADMIN"))),
                      CancelOutcome::Cancelled);
            // No open record is left: the current one was cancelled exactly once.
            EXPECT_EQ(count("select count(*) from seatallot where fcanceldate is null"), 0);
            EXPECT_TRUE(student("A1", "fregister").isEmpty());
            break;
        }
    }
}

// Register whose COMMIT was lost while the session that sent it still runs: the operator is told
// in words that it is not known whether the registration was saved, and to look the candidate up
// before registering him again; the form keeps what was typed.
TEST_F(RegistrationTest, ARegistrationWhoseSaveIsNotKnownIsSaidInWords)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    MessageRecorder messages;
    Form f{formContext()};
    f.readyToRegister(QStringLiteral("A1"));
    {
        // UnconfirmedCommit works on the shared connection while the form's Register runs; cut()
        // shows that the link was broken at that commit.
        const UnconfirmedCommit unconfirmed(connection);
        f.form.registerCandidate();
        ASSERT_TRUE(unconfirmed.cut());
    }
    // The message is kUnconfirmedMessage followed by a number, compared as one literal text.
    EXPECT_EQ(messages.texts(), QStringList{kUnconfirmedMessage + QStringLiteral(" 40002")});
    EXPECT_EQ(f.text(2)->text(), kName) << "the form was emptied";
    // The form keeps what was typed, and nothing of the registration is in the tables.
    expectNothingRegistered();
}

// A registration whose COMMIT answer was lost while the session that sent it still ran: the box
// tells the operator to look the candidate up, and that look-up, typed once the session has gone,
// asks after the registration and says what became of it, as a Re-Connect would.
TEST_F(RegistrationTest, LookingTheCandidateUpAfterARegistrationOfUnknownFateSaysWhatBecameOfIt)
{
    addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
    MessageRecorder messages;
    Form f{formContext()};
    f.readyToRegister(QStringLiteral("A1"));
    {
        const UnconfirmedCommit unconfirmed(connection);
        f.form.registerCandidate();
        ASSERT_TRUE(unconfirmed.cut());
    }
    ASSERT_EQ(messages.texts(), QStringList{kUnconfirmedMessage + QStringLiteral(" 40002")});
    // One write of unknown fate is recorded on the connection; the look-up below must settle it.
    ASSERT_EQ(connection.pendingWrites(), 1);
    messages.clear();
    // The form must be the active window for typeAtFocus and keyAtFocus to reach its boxes.
    QApplication::setActiveWindow(&f.form);
    f.text(0)->clear();
    f.text(1)->clear();
    f.text(0)->setFocus(Qt::OtherFocusReason);
    // Typing A1 and pressing Return looks the candidate up as an operator would.
    test::typeAtFocus("A1");
    test::keyAtFocus(Qt::Key_Return);
    ASSERT_EQ(messages.texts().size(), 1) << messages.texts().join(u'|').toStdString();
    EXPECT_TRUE(messages.texts()[0].startsWith(QStringLiteral("It is known now: the registration of candidate A1 (queue number ")))
        << messages.texts()[0].toStdString();
    EXPECT_TRUE(messages.texts()[0].endsWith(QStringLiteral(") was not saved. Do it again!!")))
        << messages.texts()[0].toStdString();
    // The look-up settled the pending write, reported it as not saved and filled the test id K1.
    EXPECT_EQ(connection.pendingWrites(), 0);
    EXPECT_EQ(f.text(1)->text(), QStringLiteral("K1"));
    expectNothingRegistered();
}

// Register pressed while the link breaks at the commit: the operator is told the registration
// completed, as the server kept it (or kept it on the second run), never the lost connection,
// and pressing Register again is not needed.
TEST_F(RegistrationTest, RegisterWhoseCommitAnswerWasLostShowsTheRegistrationCompleted)
{
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        clearRegistrations();
        addStudent(QStringLiteral("A1"), QStringLiteral("K1"), 10);
        MessageRecorder messages;
        Form f{formContext()};
        f.lookUp(QStringLiteral("A1"));
        f.fillDetails();
        f.chooseOtherBackwardNonIt();
        f.instrumentRow(1, "D", "123456", "SBI - State Bank of India", "140000");
        // Exactly one of the two breaks is set up on the form's connection before the click.
        if (kept)
            connection.loseNextCommitAnswer();
        else
            connection.cutLinkBeforeNextCommit();
        f.cmd(0)->click();
        EXPECT_EQ(messages.texts(), QStringList{"Registration Completed!!. Proceed to Documents Verification"});
        EXPECT_EQ(QString::number(f.form.lastQueueNumber()), value("select fregcode from seatallot"));
        EXPECT_EQ(count("select count(*) from seatallot"), 1);
        EXPECT_EQ(count("select count(*) from studfee"), 1);
        EXPECT_EQ(student("A1", "fregister"), QStringLiteral("T"));
    }
}

} // namespace
} // namespace counsel::test
