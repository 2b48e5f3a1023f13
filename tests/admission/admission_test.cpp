/*
 * Exercises the admission stage of the counselling client against a test database and a test print
 * system: the order and attendance lists, the wording and layout of the admission letter and the
 * undertakings, the stamp that records an order as issued, and what happens to a letter still
 * waiting at a printer when the client ends. Every case seeds candidates through seed and
 * instrument on top of the master rows SetUp writes. It then drives a form, a store or a separate
 * client process. It checks four things: the stamp mark reads back, the messages a recorder
 * caught, the protected copies in the document folder and the jobs the print system reports.
 * TearDown fails any case that leaves a print job unfinished, so a case that makes a letter wait
 * must end that job before it returns.
 */
#include "admission/admissionletters.h"
#include "admission/admissionstore.h"
#include "admission/frmadmlist.h"
#include "admission/frmattendlist.h"
#include "displays/counterboard.h"
#include "displays/hallboard.h"
#include "reports/reportforms.h"
#include "shell/application.h"
#include "shell/clientend.h"
#include "shell/mdimainmenu.h"

#include "common/awaywork.h"
#include "common/db.h"
#include "common/documentbuilder.h"
#include "common/documentoutput.h"
#include "common/errorbox.h"
#include "common/flexgrid.h"
#include "common/messages.h"
#include "common/printjob.h"
#include "common/printjobrecord.h"
#include "common/spreadgrid.h"
#include "support/documentsuite.h"
#include "support/formuses.h"
#include "support/heldlocks.h"
#include "support/instantseconds.h"
#include "support/messagerecorder.h"
#include "support/ownterminal.h"
#include "support/pdffile.h"
#include "support/printers.h"
#include "support/printserver.h"
#include "support/stoppedterminal.h"
#include "support/testdatabase.h"
#include "support/unconfirmedcommit.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPrinter>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QRectF>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <signal.h>
#include <sys/types.h>

namespace counsel {
namespace {

// How far a seeded candidate's record has come, and what else sets it apart.
struct Paid {
    // Cases fill this struct positionally, so the field order is part of every case table below.
    // After rank the values are category, counselling type, centre, allotted, paid, issued,
    // cancelled, held, suspended and gender, and moving a field would shift their meaning
    // everywhere. appNo is also part of the seeded name, the father's name and the receipt number.
    const char* appNo;
    // The second half of the candidate's key. Every store call, form press and file-name check
    // pairs it with appNo, as in the saved name ADM-A1-K1.pdf.
    const char* testId;
    // Seeded as given. The first list test's window runs from 00001 to 00300, so one case's rank
    // of 400 falls outside it, and another case's rank of 4 is inside it but never allotted.
    int rank = 10;
    // A code that is not among the mascategory rows SetUp writes, such as XX or ZZ, keeps the
    // candidate off the order list and the attendance list.
    const char* category = "GM";   // of the candidate and of the seat
    // The fixture's filter lists the GEN round only, so TFW or BRC sets a record apart from the
    // GEN lists and from a GEN terminal's mark.
    const char* counType = "GEN";
    // The filter's centre is Orlev; the cases use Daravuved for the other centre.
    const char* place = "Orlev";
    // False seeds the college, branch, seat category, allotment number and allotment date as null,
    // and leaves the allotment counter untouched.
    bool allotted = true;
    // False seeds the receipt number, receipt date and receipt amount as null.
    bool paid = true;
    // True stamps an earlier order date and the user EARLIER, so the record is read as already
    // issued.
    bool issued = false;
    // True writes a cancel date onto the seat record.
    bool cancelled = false;
    // True writes T into the student's fhold; the attendance list paints such a row in its hold
    // colour.
    bool held = false;
    // True writes T into fsuspend; the attendance test shows this keeps the candidate off the
    // list.
    bool suspended = false;
    // A null pointer seeds a null gender, which the wording test shows printing as Ms. and D/o.
    const char* gender = "Male";
};

// The fixture every case shares. SetUp writes the masters, the static helpers seed candidates and
// read back what the forms wrote, and the instance helpers reach the test's folder and the
// document folder. s_allotNo is static, so it is the one piece of state that carries over from
// case to case.
class AdmissionTest : public test::DocumentSuite {
protected:
    // Calls the document suite's own setup before anything else, so the terminal, settings and
    // database it prepares exist when the lines below change or fill them.
    void SetUp() override
    {
        DocumentSuite::SetUp();
        terminal.univCode = QStringLiteral("001");
        // Letters go to the test queue that prints unless a case picks another. The two-second
        // wait is the figure a stopped queue's message reports as 'after 2 seconds'.
        settings.printDestination = test::kPrintingQueue;
        settings.printWaitSeconds = 2;
        // One control row for BTECH GEN with a null rank window. The form test later sets it to 20
        // and 300 and expects the form's fields to read 00020 and 00300.
        exec("insert into control(fsubcode, fcountype, ffromrank, ftorank) values ('BTECH', 'GEN', null, null)");
        // GM and SC carry the descriptions the letters print, and OB has a null description. The
        // codes XX and ZZ that some cases use are left out, so those candidates fall off the
        // lists.
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1),"
             " ('SC', 'Scholarship', 2), ('OB', null, 3)");
        // The only college and branch, 5001 and CS, to which seed allots every allotted candidate.
        exec("insert into college(fcollcode, fcollname) values ('5001', 'First College')");
        exec("insert into subject(fmainsub, fsubcode, fsubname) values ('BTECH', 'CS', 'Computer Science')");
        // General merit fees from which the concessions are worked out. 150000 less the seeded
        // receipt of 50000 is the 100000 a GEN round prints. The 90000 of coursefee_gen less 50000
        // is the 40000 a TFW round prints.
        exec("insert into coursefee(fcollcode, fmainsub, fsubcode, fcatcode, ffee) values"
             " ('5001', 'BTECH', 'CS', 'GM', 150000)");
        exec("insert into coursefee_gen(fcollcode, fsubcode, fcatcode, ffee) values ('5001', 'CS', 'GM', 90000)");
        // D1 to D3 are the BTECH documents in their print order. M1 belongs to MCA, so the
        // undertaking test can show that a candidate's document of another programme is left out
        // of his table.
        exec("insert into masdoc(fdoccode, fdocdesc, forder, fmainsub) values ('D1', 'Rank Card', 1, 'BTECH'),"
             " ('D2', 'Marks Sheet', 2, 'BTECH'), ('D3', 'Transfer Certificate', 3, 'BTECH'),"
             " ('M1', 'Degree', 1, 'MCA')");
    }
    // Runs its check while the print system and the folders still exist, and only then hands over
    // to the suite's teardown.
    void TearDown() override
    {
        // A letter a case left at a printer must not wait into the next case, nor print there.
        EXPECT_TRUE(test::printJobsEnded());
        DocumentSuite::TearDown();
    }

    // Writes the candidate's student row and seatallot row through test::seedCandidate, always at
    // the Verified stage for BTECH. Verification, allotment, receipt, issue and cancel each get a
    // fixed time. A false flag leaves its columns null instead.
    static void seed(const Paid& p)
    {
        // A null QVariant, the value every skipped column receives.
        const QVariant none;
        // Both lambdas pass the value through only when their flag holds, so one call serves
        // allotted and unallotted, paid and unpaid candidates alike.
        const auto ifAllotted = [&](const QVariant& value) { return p.allotted ? value : none; };
        const auto ifPaid = [&](const QVariant& value) { return p.paid ? value : none; };
        const QString appNo = QLatin1String(p.appNo);
        // The first map fills the student row and the second the seatallot row; fcollcode goes
        // into both when the candidate is allotted. ++s_allotNo is evaluated only for allotted
        // candidates, so each allotted record in the process gets a new, higher allotment number.
        // The verify time 2026-07-01 10:05:09 is what the undertaking footer later prints as
        // 01/07/2026 10:05:09 AM.
        test::seedCandidate(
            db(), {appNo, QLatin1String(p.testId), test::Stage::Verified, p.rank, QStringLiteral("BTECH"),
                   QLatin1String(p.category), QString(), QLatin1String(p.counType), QLatin1String(p.place),
                   {{QStringLiteral("fname"), QStringLiteral("NAME ") + appNo},
                    {QStringLiteral("ffatname"), QStringLiteral("FATHER ") + appNo},
                    {QStringLiteral("fgender"), p.gender ? QVariant(QLatin1String(p.gender)) : none},
                    {QStringLiteral("fdob"), none},
                    {QStringLiteral("fcollcode"), ifAllotted(QStringLiteral("5001"))},
                    {QStringLiteral("fhold"), p.held ? QVariant(QStringLiteral("T")) : none},
                    {QStringLiteral("fsuspend"), p.suspended ? QVariant(QStringLiteral("T")) : none}},
                   {{QStringLiteral("freguser"), none},
                    {QStringLiteral("fregterm"), none},
                    {QStringLiteral("fverifydate"), QStringLiteral("2026-07-01 10:05:09")},
                    {QStringLiteral("fcollcode"), ifAllotted(QStringLiteral("5001"))},
                    {QStringLiteral("fsubcode"), ifAllotted(QStringLiteral("CS"))},
                    {QStringLiteral("fcatcode"), ifAllotted(QLatin1String(p.category))},
                    {QStringLiteral("fallotno"), ifAllotted(p.allotted ? ++s_allotNo : 0)},
                    {QStringLiteral("fallotdate"), ifAllotted(QStringLiteral("2026-07-02 11:00:00"))},
                    {QStringLiteral("frecno"), ifPaid(QStringLiteral("R") + appNo)},
                    {QStringLiteral("frecdate"), ifPaid(QStringLiteral("2026-07-03 12:00:00"))},
                    {QStringLiteral("frecamount"), ifPaid(50000)},
                    {QStringLiteral("fsan"), QStringLiteral("SAN9")},
                    {QStringLiteral("fadmorddate"), p.issued ? QVariant(QStringLiteral("2026-07-04 09:00:00")) : none},
                    {QStringLiteral("fadmorduser"), p.issued ? QVariant(QStringLiteral("EARLIER")) : none},
                    {QStringLiteral("fcanceldate"), p.cancelled ? QVariant(QStringLiteral("2026-07-05 09:00:00")) : none}}});
    }

    // Adds one payment instrument to studfee under fregcode 1, the record number the summary test
    // reads off the seeded seat record. It is dated 2026-06-30, which the undertaking prints as
    // 30/06/2026, and drawn on State Bank. The type is a single letter such as D, Q or U.
    static void instrument(const char* appNo, const char* testId, const char* type, const char* number, double amount)
    {
        // The five placeholders take application number, test id, type, instrument number and
        // amount, in that order.
        exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, famount)"
             " values (1, ?, ?, ?, ?, '2026-06-30', 'State Bank', ?)",
             {QLatin1String(appNo), QLatin1String(testId), QLatin1String(type), QLatin1String(number), amount});
    }

    // Reads the order stamp of the candidate's seat record. The cases treat an empty fadmorddate
    // as not issued, and compare the user and terminal columns to see who stamped it.
    static DbRow mark(const char* appNo)
    {
        return db().queryOne(QStringLiteral("select fadmorddate, fadmorduser, fadmordterm from seatallot where fappno = ?"),
                             {QLatin1String(appNo)});
    }

    // The GEN round at Orlev for BTECH between two five-digit rank bounds. The defaults take in
    // every rank the cases seed.
    static RoundListFilter filter(const char* from = "00000", const char* to = "99999")
    {
        return {QStringLiteral("GEN"), QStringLiteral("Orlev"), QStringLiteral("BTECH"), QLatin1String(from),
                QLatin1String(to)};
    }

    // Reads only the first block of the order list, the rows after no key up to
    // BlockList::kBlockRows, and keeps their application numbers. A candidate beyond the first
    // block would not appear in the result.
    static QStringList listed(OrderStatus status, const RoundListFilter& f = filter())
    {
        QStringList apps;
        for (const ListedCandidate& c :
             AdmissionListStore(db()).orderBlock(f, status, BlockSide::After, std::nullopt, BlockList::kBlockRows))
            apps.append(c.appNo);
        return apps;
    }

    // Reads the candidate's letter records and expects exactly one. If there are none it returns
    // an empty record, so the case fails on the expectation instead of reading from an empty
    // vector.
    static LetterRecord record(const char* appNo, const char* testId)
    {
        const auto records = AdmissionLetterStore(db()).letterRecords(QLatin1String(appNo), QLatin1String(testId));
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? LetterRecord{} : records.front();
    }

    // A file in the test's own folder m_folder, where the PDF printers write. The saved copies are
    // read from settings.documentFolder instead.
    QString pdfPath(const char* name) const { return m_folder.filePath(QLatin1String(name)); }

    // The saved documents of the folder, by name.
    QStringList savedFiles() const { return QDir(settings.documentFolder).entryList(QDir::Files, QDir::Name); }

    // Whether the print system still holds the letter's job as not done, at the stopped printer.
    static bool letterWaiting(const QString& stem)
    {
        // Looks for the name the letter's job takes, its stem plus ' Candidate Copy', followed by
        // ' at ' and the stopped queue's name, among the jobs the print system still waits on. The
        // same letter waiting at any other queue does not count.
        return test::jobsStillWaiting().contains(stem + QStringLiteral(" Candidate Copy at ") + test::kStoppedQueue);
    }

    // After a letter whose job never reached the paper: its order is not recorded, and the next
    // print, at a printer that prints, is the original (the copy that never printed gave it its
    // name) and records the order.
    void expectTheNextPrintIsTheOriginal(const Paid& candidate);

    test::InstantSeconds m_instantSeconds;
    // Shared by every case in the process and never reset, so allotment numbers keep rising from
    // one case to the next.
    static inline int s_allotNo = 0;
};

// ---- The lists ----

TEST_F(AdmissionTest, TheOrderListShowsThePaidCandidatesOfTheCentreByTheirOrderState)
{
    // One candidate, the list he must appear in, and a reason that SCOPED_TRACE prints when a
    // check fails.
    struct Case {
        Paid candidate;
        const char* listedUnder; // "P", "I" or "" for nowhere
        const char* why;
    };
    // Each case differs from the pending one in a single respect: issued, unpaid, cancelled, at
    // the other centre, of the unknown category XX, of counselling type TFW, of rank 400 outside
    // the window, or never allotted despite a rank of 4 inside it.
    const Case cases[] = {
        {{"A1", "K1", 5}, "P", "allotted and paid, order pending"},
        {{"A2", "K2", 6, "GM", "GEN", "Orlev", true, true, true}, "I", "order issued"},
        {{"A3", "K3", 7, "GM", "GEN", "Orlev", true, false}, "", "not paid"},
        {{"A4", "K4", 8, "GM", "GEN", "Orlev", true, true, false, true}, "", "record cancelled"},
        {{"A5", "K5", 9, "GM", "GEN", "Daravuved"}, "", "registered at the other centre"},
        {{"A6", "K6", 11, "XX"}, "", "category unknown to the master"},
        {{"A7", "K7", 12, "GM", "TFW"}, "", "another counselling type"},
        {{"A8", "K8", 400}, "", "rank beyond the window"},
        {{"A9", "K9", 4, "GM", "GEN", "Orlev", false, false}, "", "not allotted"},
    };
    // Every candidate is seeded before either list is read, so each list has to pick its rows out
    // of the whole mixture.
    for (const Case& c : cases)
        seed(c.candidate);
    // Ranks 1 to 300, wide enough for every case's rank except the 400 meant to fall outside.
    const RoundListFilter window = filter("00001", "00300");
    const QStringList pending = listed(OrderStatus::Pending, window);
    const QStringList issued = listed(OrderStatus::Issued, window);
    // A candidate in both lists, or in the wrong one, fails one of the two checks; an empty
    // listedUnder demands that he is absent from both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const QString app = QLatin1String(c.candidate.appNo);
        EXPECT_EQ(pending.contains(app), QLatin1String(c.listedUnder) == QLatin1String("P"));
        EXPECT_EQ(issued.contains(app), QLatin1String(c.listedUnder) == QLatin1String("I"));
    }
}

// Checks query plans, not results. MySQL's EXPLAIN reports the type ALL for a full table scan, and
// none of the three list statements may use one on the tables they alias s and a.
TEST_F(AdmissionTest, TheListsAreReadThroughTheirIndexes)
{
    // Enough records of another centre and round that a scan would show in the plan.
    for (int i = 0; i < 300; ++i)
        exec("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregplace, fregdate) values"
             " (?, ?, ?, 'BTECH', 'JEE', 'Daravuved', now())",
             {QStringLiteral("B%1").arg(i), QStringLiteral("KB%1").arg(i), i});
    // Each extra seat record gets a student row with the same keys and the GM category, so the
    // join has matching rows to plan for.
    for (int i = 0; i < 300; ++i)
        exec("insert into student(app_no, fexamregno, frank, fcatcode) values (?, ?, ?, 'GM')",
             {QStringLiteral("B%1").arg(i), QStringLiteral("KB%1").arg(i), i});
    // Refreshes the table statistics so the planner sees the 600 added rows; on a table it
    // believed small, a scan could be chosen whatever indexes exist.
    exec("analyze table student, seatallot");
    // Pending after no key, issued before a four-part key, and the attendance list after no key,
    // each capped at 100 rows. The statements are only built here and are never run as queries.
    const ListStatement statements[] = {
        AdmissionListStore::orderStatement(filter(), OrderStatus::Pending, BlockSide::After, std::nullopt, 100),
        AdmissionListStore::orderStatement(filter(), OrderStatus::Issued, BlockSide::Before,
                                           ListKey{QStringLiteral("10"), QStringLiteral("A1"), QStringLiteral("K1"),
                                                   QStringLiteral("5")},
                                           100),
        AdmissionListStore::attendanceStatement(filter(), BlockSide::After, std::nullopt, 100),
    };
    for (const ListStatement& statement : statements) {
        SCOPED_TRACE(statement.sql.toStdString());
        // EXPLAIN runs with the statement's own parameters, so the plan is the one the list would
        // get.
        for (const DbRow& step : db().query(QStringLiteral("explain ") + statement.sql, statement.params)) {
            const QString table = step[QStringLiteral("table")];
            // Only the two aliased tables are checked; any other table in the plan may still be
            // scanned.
            if (table == QLatin1String("s") || table == QLatin1String("a")) {
                EXPECT_NE(step[QStringLiteral("type")], QStringLiteral("ALL")) << table.toStdString();
            }
        }
    }
}

TEST_F(AdmissionTest, TheFormListsPendingThenIssuedAndTellsWhenNoneIsFound)
{
    // Rank 25 pending and rank 26 issued, both inside the window set next.
    seed({"A1", "K1", 25});
    seed({"A2", "K2", 26, "GM", "GEN", "Orlev", true, true, true});
    // The form takes its rank window from the control row; 20 and 300 come back padded to five
    // digits.
    exec("update control set ffromrank = 20, ftorank = 300");
    test::MessageRecorder messages;
    frmadmlist form(formContext());
    form.show();
    // Activation loads the pending list at once, which is why the grid holds A1 before any button
    // is pressed.
    form.formActivate();
    auto* spread = form.findChild<SpreadGrid*>(QStringLiteral("spread"));
    auto* from = form.findChild<QLineEdit*>(QStringLiteral("text(0)"));
    auto* to = form.findChild<QLineEdit*>(QStringLiteral("text(1)"));
    auto* status = form.findChild<QComboBox*>(QStringLiteral("CMB(0)"));
    // The controls are looked up by their object names; a renamed control stops the case here
    // rather than crashing further on.
    ASSERT_TRUE(spread && from && to && status);
    EXPECT_EQ(from->text(), QStringLiteral("00020"));
    EXPECT_EQ(to->text(), QStringLiteral("00300"));
    ASSERT_EQ(spread->rowCount(), 1);
    // Grid rows count from 1. Column 2 holds the application number and column 6 the caption of
    // the order button.
    EXPECT_EQ(spread->text(1, 2), QStringLiteral("A1"));
    EXPECT_EQ(spread->text(1, 6), QStringLiteral("Adm. Order"));
    // The selector offers exactly two states, pending and issued.
    EXPECT_EQ(status->count(), 2);

    // The second state, issued, lists A2 alone.
    status->setCurrentIndex(1);
    form.loadList();
    ASSERT_EQ(spread->rowCount(), 1);
    EXPECT_EQ(spread->text(1, 2), QStringLiteral("A2"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();

    // The rank boundary: 25 is inside a window that starts at it, outside one that starts above it.
    for (const auto& [lower, expected] : {std::pair{"24", 1}, std::pair{"25", 1}, std::pair{"26", 0}}) {
        SCOPED_TRACE(lower);
        messages.clear();
        status->setCurrentIndex(0);
        from->setText(QLatin1String(lower));
        // Bounds are typed unpadded, 24 rather than 00024, with 300 as the upper bound each time.
        to->setText(QStringLiteral("300"));
        form.loadList();
        if (expected == 1) {
            EXPECT_EQ(spread->text(1, 2), QStringLiteral("A1"));
            EXPECT_TRUE(messages.texts().isEmpty());
        } else {
            // This message must be the only one shown for that bound.
            EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("No candidates found for the given range")});
            EXPECT_EQ(from->text(), QStringLiteral("00000"));
            EXPECT_EQ(to->text(), QStringLiteral("99999"));
            EXPECT_EQ(spread->text(1, 2), QString());
        }
    }
}

TEST_F(AdmissionTest, TheAttendanceListShowsWhoStillWaitsWithHeldRowsPainted)
{
    // One candidate and whether the attendance list shows him.
    struct Case {
        Paid candidate;
        bool listed;
        const char* why;
    };
    // The first two wait, and the second also carries a hold. Each of the rest differs from a
    // waiting candidate in one way: allotted, cancelled, suspended, or at the other centre.
    const Case cases[] = {
        {{"W1", "KW1", 3, "GM", "GEN", "Orlev", false, false}, true, "verified, waiting"},
        {{"W2", "KW2", 2, "GM", "GEN", "Orlev", false, false, false, false, true}, true, "held, waiting"},
        {{"W3", "KW3", 4}, false, "allotted"},
        {{"W4", "KW4", 5, "GM", "GEN", "Orlev", false, false, false, true}, false, "cancelled"},
        {{"W5", "KW5", 6, "GM", "GEN", "Orlev", false, false, false, false, false, true}, false, "suspended"},
        {{"W6", "KW6", 7, "GM", "GEN", "Daravuved", false, false}, false, "other centre"},
    };
    for (const Case& c : cases)
        seed(c.candidate);
    // Registered, not verified: not listed.
    seed({"W7", "KW7", 8, "GM", "GEN", "Orlev", false, false});
    // Removing the verification date turns W7 back into a registered but unverified candidate.
    exec("update seatallot set fverifydate = null where fappno = 'W7'");
    // Whom the queue steps over is not called to the hall either: seated by another round (his
    // record of this one still open), no rank, a rank beyond the window, a category the master lacks.
    struct Odd {
        Paid candidate;
        const char* change;
    };
    // Each odd candidate is seeded as waiting and then changed in one way. The changes are a
    // college on his student row, a null rank, a rank of a million, or the category ZZ, which
    // needs no change at all.
    const Odd odd[] = {
        {{"W8", "KW8", 9, "GM", "GEN", "Orlev", false, false},
         "update student set fcollcode = '5001' where app_no = 'W8'"},
        {{"W9", "KW9", 11, "GM", "GEN", "Orlev", false, false}, "update student set frank = null where app_no = 'W9'"},
        {{"W10", "KW10", 12, "GM", "GEN", "Orlev", false, false},
         "update student set frank = 1000000 where app_no = 'W10'"},
        {{"W11", "KW11", 13, "ZZ", "GEN", "Orlev", false, false}, ""},
    };
    for (const Odd& o : odd) {
        seed(o.candidate);
        // An empty change string means the seeding alone already makes the candidate odd.
        if (*o.change)
            exec(o.change);
    }

    frmattendlist form(formContext());
    // Sizing the form to its hint gives the grid room to paint both rows for the grab below.
    form.resize(form.sizeHint());
    form.show();
    form.refresh();
    auto* spread = form.findChild<SpreadGrid*>(QStringLiteral("spread"));
    ASSERT_TRUE(spread);
    QStringList shown;
    for (int row = 1; row <= spread->rowCount(); ++row)
        shown.append(spread->text(row, 2));
    // Listed by rank: W2, of rank 2, comes before W1, of rank 3, though W1 was seeded first.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("W2"), QStringLiteral("W1")}));
    // The held row's cell in column 3 carries the hold colour, while the other row's stays white.
    EXPECT_EQ(spread->cellBackground(1, 3), frmattendlist::kHoldColour);
    EXPECT_EQ(spread->cellBackground(2, 3), QColor(Qt::white));
    // As the operator sees them: the pixels of each row's first cell, beside its text.
    const QImage shot = spread->viewport()->grab().toImage();
    // The model's rows count from 0 and the grid's from 1, so row 0 here is grid row 1. The pixel
    // read is three in from the cell's right edge, halfway down.
    const auto pixel = [&](int row) {
        const QRect cell = spread->visualRect(spread->model()->index(row, 0));
        return shot.pixelColor(cell.right() - 3, cell.center().y()).name();
    };
    EXPECT_EQ(pixel(0), frmattendlist::kHoldColour.name());
    EXPECT_EQ(pixel(1), QColor(Qt::white).name());

    // Lifted, the row is white at the next refresh.
    exec("update student set fhold = null where app_no = 'W2'");
    form.refresh();
    EXPECT_EQ(spread->cellBackground(1, 3), QColor(Qt::white));
}

// Sends the key press and its release straight to the widget with sendEvent, which delivers them
// before returning. A case can therefore check visibility on the next line without running the
// event loop.
void pressEsc(QWidget* target)
{
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

TEST_F(AdmissionTest, EscClosesTheListsExceptFromTheSelectorAndTheAttendanceGrid)
{
    struct Case {
        const char* form;
        const char* control;
        bool closes;
    };
    // On Esc, only the order list's status selector and the attendance grid keep the form open.
    // The order list's bound field, grid and Go button, and the attendance list's button, all
    // close it.
    const Case cases[] = {
        {"frmadmlist", "CMB(0)", false}, {"frmadmlist", "text(0)", true},  {"frmadmlist", "spread", true},
        {"frmadmlist", "cmd(0)", true},  {"frmattendlist", "spread", false}, {"frmattendlist", "cmd(0)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + c.control);
        // Held through the ChildForm base so one loop drives both forms. Each form is made anew
        // and destroyed when its iteration ends.
        std::unique_ptr<ChildForm> form;
        if (QLatin1String(c.form) == QLatin1String("frmadmlist"))
            form = std::make_unique<frmadmlist>(formContext());
        else
            form = std::make_unique<frmattendlist>(formContext());
        form->show();
        auto* control = form->findChild<QWidget*>(QLatin1String(c.control));
        ASSERT_TRUE(control);
        // Escape goes to the named control rather than the form, so what is tested is how each
        // control handles it.
        pressEsc(control);
        EXPECT_EQ(form->isVisible(), !c.closes);
    }
}

// ---- The provisional admission letter ----

QString bodyText(const DocumentContent& content, int copy)
{
    // The builder lays out one table per copy, with the wording in row 1, column 0 of that copy's
    // table, its lines joined by newlines. A missing table or cell gives an empty string, so the
    // comparison fails instead of the indexing.
    const QList<Table> tables = content.tables();
    if (tables.size() <= copy)
        return {};
    const TableCell* cell = tables[copy].cellAt(1, 0);
    return cell ? cell->lines.join(u'\n') : QString();
}

TEST_F(AdmissionTest, TheLetterWordingFollowsTheCase)
{
    // One letter's inputs and the fragments its wording must and must not contain.
    struct Case {
        const char* name;
        const char* gender;
        const char* counType;
        const char* subCode;
        bool branchFound;
        const char* refund;
        const char* summary;
        const char* category;
        const char* year;
        QStringList expected;
        QStringList absent;
    };
    // Rank 7 prints as 00007, and the academic year prints the next year without leading zeros:
    // 2008 gives 2008-9 and 2099 gives 2099-100. An empty gender reads Ms. and D/o. A refund of
    // -2000 replaces the instrument summary with a sum of 48000, the receipt of 50000 with -2000
    // added. An unknown branch leaves out the programme name, hence 'admission to the for'.
    const Case cases[] = {
        {"male, general, BTECH", "Male", "GEN", "BTECH", true, "0", "A Demand Draft of Rs. 40000 and UPI of Rs. 10000",
         "General Merit", "2026",
         {"Mr. NAME A1 S/o FATHER A1, KESTO Application No. K1, KESTO Rank No. 00007 has been provisionally selected "
          "for admission to the 4 Year B.Tech Program in Computer Science for the academic year 2026-27 under General "
          "Merit category at First College a constituent college",
          "within the stipulated time.A Demand Draft of Rs. 40000 and UPI of Rs. 10000 has/have been received",
          " I, Mr. NAME A1, hereby declare", " Place: Orlev"},
         {"Ms."}},
        {"female, fee waiver round", "Female", "TFW", "BTECH", true, "0", "", "General Merit", "2008",
         {"Ms. NAME A1 D/o FATHER A1", "academic year 2008-9 under OrlevDU Freeship - Tuition Fee Waiver category at "
                                        "First College a constituent",
          "within the stipulated time. has/have been received"},
         {"General Merit category"}},
        {"no gender, MCA, an advance", nullptr, "GEN", "MCA", true, "-2000", "UPI of Rs. 52000", "", "2099",
         {"Ms. NAME A1 D/o", "admission to the 2 Year Computer Science for the academic year 2099-100 under  category at",
          "within the stipulated time. sum of Rs. 48000 has/have"},
         {"UPI of Rs. 52000", "Program in"}},
        {"unknown branch, other programme", "Male", "GEN", "BBA", false, "0", "", "General Merit", "2026",
         {"provisionally selected for admission to the for the academic year 2026-27"},
         {"Program in"}},
    };
    // Every case builds the same record and changes only the fields its Case names.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdmissionLetter letter;
        letter.record.appNo = QStringLiteral("A1");
        letter.record.testId = QStringLiteral("K1");
        letter.record.name = QStringLiteral("NAME A1");
        letter.record.fatherName = QStringLiteral("FATHER A1");
        letter.record.gender = c.gender ? QLatin1String(c.gender) : QString();
        letter.record.rank = QStringLiteral("7");
        letter.record.collegeName = QStringLiteral("First College");
        letter.record.categoryDescription = QLatin1String(c.category);
        letter.record.allotDate = QStringLiteral("2026-07-02 11:00:00");
        letter.record.receiptAmount = QStringLiteral("50000");
        letter.record.receiptAmountNull = false;
        letter.record.refundAmount = QLatin1String(c.refund);
        letter.record.place = QStringLiteral("Orlev");
        letter.instrumentSummary = QLatin1String(c.summary);
        letter.branchName = QStringLiteral("Computer Science");
        letter.branchFound = c.branchFound;
        letter.subCode = QLatin1String(c.subCode);
        letter.counType = QLatin1String(c.counType);
        letter.year = QLatin1String(c.year);
        // A fixed date, so the printed Date line is known: 09/07/2026.
        letter.today = QDate(2026, 7, 9);
        // Laid out only and never printed; the checks read the builder's content.
        DocumentBuilder builder(admissionLetterMargins(), documentSetup(terminal, settings, m_folder.path()));
        layAdmissionLetter(builder, letter);
        const DocumentContent content = builder.content();
        const QString first = bodyText(content, 0);
        // Copy 0 is the candidate's and copy 1 the university's. Both must carry the same wording,
        // so the fragment checks run on the first copy alone.
        EXPECT_EQ(first, bodyText(content, 1)) << "both copies carry the same wording";
        for (const QString& part : c.expected)
            EXPECT_TRUE(first.contains(part)) << part.toStdString() << "\n---\n" << first.toStdString();
        for (const QString& part : c.absent)
            EXPECT_FALSE(first.contains(part)) << part.toStdString();
        // The date line and the counselling line come from today and allotDate, which no case
        // varies, so they must appear in all four cases.
        EXPECT_TRUE(first.contains(QStringLiteral(" Date: 09/07/2026")));
        EXPECT_TRUE(first.contains(QStringLiteral("In-person Counselling held on 02/07/2026.")));
        // Two pages, one for each copy.
        EXPECT_EQ(builder.pageCount(), 2);
    }
}

TEST_F(AdmissionTest, TheInstrumentSummaryTotalsEachTypeInTypeOrder)
{
    // Rank 10 by default; only the record's key matters here.
    seed({"A1", "K1"});
    // U 10000, D 30000 and 10000.5, Q 5000, and X 0. The summary sums the D instruments to
    // 40000.5, lists the types in the order D, Q, U, and shows nothing for X.
    instrument("A1", "K1", "U", "u1", 10000);
    instrument("A1", "K1", "D", "d1", 30000);
    instrument("A1", "K1", "D", "d2", 10000.5);
    instrument("A1", "K1", "Q", "q1", 5000);
    instrument("A1", "K1", "X", "x1", 0);
    // Another candidate's instruments are not his.
    instrument("A2", "K2", "Q", "q9", 7000);
    // Nor are those of another of his records: their receipt counted them, and the fee counter
    // files again under this record whatever it counts here.
    exec("insert into studfee(fregcode, fappno, fexamregno, fddtype, fddno, fdddate, fddbank, famount)"
         " values (2, 'A1', 'K1', 'D', 'd9', '2026-06-30', 'State Bank', 121000)");
    // The seeded record's fregcode, 1, decides which instruments count, so the 121000 filed under
    // record 2 must not join the Demand Draft total.
    const QString record = db().queryOne(QStringLiteral("select fregcode from seatallot where fappno = 'A1'")).at(0);
    ASSERT_EQ(record, QStringLiteral("1"));
    EXPECT_EQ(AdmissionLetterStore(db()).instrumentSummary(QStringLiteral("A1"), QStringLiteral("K1"), record),
              QStringLiteral("A Demand Draft of Rs. 40000.5 and a cheque of Rs. 5000 and UPI of Rs. 10000"));
    // A candidate with no instruments gets an empty summary.
    EXPECT_EQ(AdmissionLetterStore(db()).instrumentSummary(QStringLiteral("A3"), QStringLiteral("K3"), record),
              QString());
}

// One load gives a letter all it prints of each record, and nothing another letter prints.
TEST_F(AdmissionTest, EachLetterLoadsWhatItPrintsOfEveryRecord)
{
    // One document and one instrument, so a load that includes them must show exactly one of each.
    seed({"A1", "K1", 7});
    exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus) values ('A1', 'K1', 'D1', 'Y')");
    instrument("A1", "K1", "D", "d1", 30000);
    // The record as letterRecords reads it is the yardstick every load must match.
    const LetterRecord expected = record("A1", "K1");
    const std::optional<QString> branch = AdmissionLetterStore(db()).branchName(expected.branchCode);
    ASSERT_TRUE(branch.has_value());
    struct Case {
        const char* name;
        LetterKind kind;
        QString counType;
        bool summary;
        bool documentsAndInstruments;
        size_t letters;
    };
    // The admission letter loads only the summary, and the undertaking loads the documents and
    // instruments. A concession letter loads neither, and yields no letter at all when its
    // counselling type is not the record's.
    const std::array cases{
        Case{"admission letter", LetterKind::Admission, QString(), true, false, 1},
        Case{"undertaking", LetterKind::Undertaking, QString(), false, true, 1},
        Case{"scholarship undertaking of the record's type", LetterKind::Concession, QStringLiteral("GEN"), false,
             false, 1},
        Case{"waiver undertaking of another type", LetterKind::Concession, QStringLiteral("TFW"), false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<LetterSource> sources = AdmissionLetterStore(db()).loadLetters(
            c.kind, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("BTECH"), c.counType);
        // The size is checked first: a concession of another type must give no letter, not an
        // empty one.
        ASSERT_EQ(sources.size(), c.letters);
        if (sources.empty())
            continue;
        const LetterSource& s = sources.front();
        EXPECT_EQ(s.record.record, expected.record);
        EXPECT_EQ(s.branchName, branch);
        EXPECT_EQ(s.instrumentSummary.isEmpty(), !c.summary) << s.instrumentSummary.toStdString();
        EXPECT_EQ(s.documents.size(), c.documentsAndInstruments ? 1u : 0u);
        EXPECT_EQ(s.instruments.size(), c.documentsAndInstruments ? 1u : 0u);
    }
    // A candidate who was never seeded yields no letter sources.
    EXPECT_TRUE(AdmissionLetterStore(db())
                    .loadLetters(LetterKind::Admission, QStringLiteral("A9"), QStringLiteral("K9"), QStringLiteral("BTECH"))
                    .empty());
}

// A PDF printer whose file is written to the test's folder.
struct PdfPrinter {
    // High-resolution PDF output to the given file. The preview case relies on the file staying
    // absent when nothing is printed through it.
    explicit PdfPrinter(const QString& path)
        : printer(QPrinter::HighResolution)
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
    }
    QPrinter printer;
};

// The admission order list finding its logo in `programFolder`; given a file, it prints to a PDF
// printer that writes that file in place of the terminal's printer.
struct LetterList : frmadmlist {
    // The base form is built first and the pdf member next, so the body can hand the form the
    // member's printer, which lives exactly as long as the form. With no file given, the form
    // keeps the printer it already had, which the print-system cases reach through
    // settings.printDestination.
    LetterList(const FormContext& context, const QString& programFolder, const QString& printed = {})
        : frmadmlist(context)
        , pdf(printed)
    {
        setProgramFolder(programFolder);
        if (!printed.isEmpty())
            setPrinter(&pdf.printer);
    }
    PdfPrinter pdf;
};

// Prints the candidate's admission letter once through a fresh form at the printing queue. It
// expects one job under the original's name, the order stamped, stem.pdf saved with no -D1 beside
// it, and no [Duplicate] in that copy's text.
void AdmissionTest::expectTheNextPrintIsTheOriginal(const Paid& candidate)
{
    const QString appNo = QLatin1String(candidate.appNo);
    const QString testId = QLatin1String(candidate.testId);
    // The stem is the same for the saved file name and the job name: ADM-, appNo, a hyphen, then
    // testId.
    const QString stem = QStringLiteral("ADM-") + appNo + QLatin1Char('-') + testId;
    EXPECT_TRUE(mark(candidate.appNo)[QStringLiteral("fadmorddate")].isEmpty()) << "nothing was issued";
    // The case's destination is kept here and restored after the print, so the calling case
    // continues with its own printer.
    const QString destination = settings.printDestination;
    settings.printDestination = test::kPrintingQueue;
    {
        // The inner scope destroys the form only after its job has ended and before the checks
        // run.
        LetterList again(formContext(), m_folder.path());
        again.Gen_Report_Data(appNo, testId, QStringLiteral("print"));
        // The job runs on after the call returns, so the event loop turns until the form is no
        // longer busy.
        ASSERT_TRUE(test::processEventsUntil([&] { return !again.busy(); }));
    }
    settings.printDestination = destination;
    EXPECT_EQ(test::printedJobs(stem + QStringLiteral(" Candidate Copy")).size(), 1) << "the original";
    EXPECT_FALSE(mark(candidate.appNo)[QStringLiteral("fadmorddate")].isEmpty()) << "its order is recorded";
    EXPECT_TRUE(savedFiles().contains(stem + QStringLiteral(".pdf")));
    EXPECT_FALSE(savedFiles().contains(stem + QStringLiteral("-D1.pdf"))) << "no duplicate was printed";
    // The saved copy is protected and opens with the open password.
    const auto pdf = test::openPdf(QDir(settings.documentFolder).filePath(stem + QStringLiteral(".pdf")),
                                   QLatin1String(kOpenPassword));
    ASSERT_TRUE(pdf);
    EXPECT_FALSE(pdf->text().contains(QStringLiteral("[Duplicate]")));
}

TEST_F(AdmissionTest, APrintedLetterIsRecordedAsIssuedAndAReprintIsADuplicate)
{
    // One Demand Draft of 50000, the same amount as the seeded receipt.
    seed({"A1", "K1", 7});
    instrument("A1", "K1", "D", "d1", 50000);
    test::MessageRecorder messages;
    // The letter goes to first.pdf instead of the print system. The stamp is checked as soon as
    // the call returns, with no event loop in between.
    LetterList form(formContext(), m_folder.path(), pdfPath("first.pdf"));
    form.Gen_Report_Data(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("print"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    DbRow stamp = mark("A1");
    EXPECT_FALSE(stamp[QStringLiteral("fadmorddate")].isEmpty());
    // The user and terminal come from the suite's terminal, OPER at COUNTER 1.
    EXPECT_EQ(stamp[QStringLiteral("fadmorduser")], QStringLiteral("OPER"));
    EXPECT_EQ(stamp[QStringLiteral("fadmordterm")], QStringLiteral("COUNTER 1"));
    std::optional<test::PdfFile> pdf = test::openPdf(pdfPath("first.pdf"));
    ASSERT_TRUE(pdf);
    // The paper gets the candidate's page alone; the university copy appears only in the saved
    // copy, as the saved-letter test checks.
    EXPECT_EQ(pdf->pageCount, 1) << "the Candidate Copy alone is printed";
    EXPECT_TRUE(pdf->text().contains(QStringLiteral("Candidate Copy")));
    EXPECT_FALSE(pdf->text().contains(QStringLiteral("[Duplicate]")));
    EXPECT_FALSE(pdf->text().contains(QStringLiteral("University Copy")));

    // The second print is a duplicate and replaces the stamp.
    exec("update seatallot set fadmorduser = 'SOMEONE' where fappno = 'A1'");
    // Changing both the stored user and the terminal's user shows that the reprint writes its
    // stamp from the terminal, not from what was stored.
    terminal.user = QStringLiteral("OPER2");
    PdfPrinter second(pdfPath("second.pdf"));
    // The same form prints the reprint, this time to a second file.
    form.setPrinter(&second.printer);
    form.Gen_Report_Data(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("print"));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    EXPECT_EQ(mark("A1")[QStringLiteral("fadmorduser")], QStringLiteral("OPER2"));
    pdf = test::openPdf(pdfPath("second.pdf"));
    ASSERT_TRUE(pdf);
    // The reprint reads the record as issued and labels its copy a duplicate.
    EXPECT_TRUE(pdf->text().contains(QStringLiteral("Candidate Copy [Duplicate]")));
}

// The list worked by keyboard alone: Enter on Go lists, Tab enters the grid on the first row's
// "Adm. Order", Enter there presses it and the letter prints (to a PDF printer in place of the
// terminal's) and is recorded, and Shift+Tab leaves the grid again.
TEST_F(AdmissionTest, TheKeyboardAloneReachesTheAdmissionOrder)
{
    seed({"A1", "K1", 25});
    instrument("A1", "K1", "D", "d1", 50000);
    test::MessageRecorder messages;
    LetterList form(formContext(), m_folder.path(), pdfPath("walked.pdf"));
    form.show();
    // Key clicks reach the focus widget only while its window is active.
    QApplication::setActiveWindow(&form);
    // Activation fills the grid; Go is then focused by hand so that Enter presses it.
    form.formActivate();
    auto* spread = form.findChild<SpreadGrid*>(QStringLiteral("spread"));
    auto* go = form.findChild<QWidget*>(QStringLiteral("cmd(0)"));
    ASSERT_TRUE(spread && go);
    go->setFocus(Qt::OtherFocusReason);
    // Each key goes to whatever holds focus at that moment, as a real key would; a null focus
    // widget stops the case.
    auto key = [](int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(code), modifiers);
    };
    key(Qt::Key_Return);
    ASSERT_EQ(spread->text(1, 2), QStringLiteral("A1"));
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), spread);
    EXPECT_EQ(spread->activeRow(), 1);
    // Answers are queued in order: Yes prints the admission order, then No declines the
    // verification sheet and any further question.
    messages.answerNext(Messages::Answer::Yes);
    for (int i = 0; i < 3; ++i)
        messages.answerNext(Messages::Answer::No);
    key(Qt::Key_Return);
    EXPECT_EQ(messages.texts().value(0), QStringLiteral("Print Admission Order?"));
    EXPECT_EQ(messages.texts().value(1), QStringLiteral("Print Verification Sheet?"));
    // Enter on the grid runs the print to walked.pdf, and the order is already stamped when the
    // key returns.
    EXPECT_FALSE(mark("A1")[QStringLiteral("fadmorddate")].isEmpty()) << "the printed order is recorded";
    ASSERT_TRUE(test::openPdf(pdfPath("walked.pdf")));
    // Backtab is sent with Shift, as a real Shift+Tab arrives.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), go);
}

TEST_F(AdmissionTest, AFailedPrintOrAPreviewRecordsNothing)
{
    seed({"A1", "K1", 7});
    test::MessageRecorder messages;
    // A printer that cannot take the job: its file's folder does not exist.
    LetterList form(formContext(), m_folder.path(), m_folder.filePath(QStringLiteral("missing/folder/out.pdf")));
    // The print is attempted with no event loop turned; the failure is reported before the call
    // returns.
    form.Gen_Report_Data(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("print"));
    ASSERT_EQ(messages.texts().size(), 1);
    // A single message, starting with '482, ', while the stamp stays empty.
    EXPECT_TRUE(messages.texts().front().startsWith(QStringLiteral("482, "))) << messages.texts().front().toStdString();
    EXPECT_TRUE(mark("A1")[QStringLiteral("fadmorddate")].isEmpty());

    messages.clear();
    // A fresh printer whose file the preview must never create.
    PdfPrinter unused(pdfPath("preview.pdf"));
    form.setPrinter(&unused.printer);
    form.Gen_Report_Data(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("preview"));
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_TRUE(mark("A1")[QStringLiteral("fadmorddate")].isEmpty());
    EXPECT_FALSE(QFile::exists(pdfPath("preview.pdf"))) << "a preview never prints";
    // The preview leaves its dialog open; closing it here keeps it from lasting into later cases.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->inherits("QPrintPreviewDialog"))
            window->close();
}

// Each letter of a press, the candidate it is for and the words only it holds.
struct SavedLetter {
    // Shown through SCOPED_TRACE when a check of this letter fails.
    const char* name;
    Paid candidate;
    // The form's member that makes this letter, called with the application number, the test id,
    // and 'print' or 'preview'.
    void (frmadmlist::*build)(const QString&, const QString&, const QString&);
    // The name of the saved copy: a prefix for the kind of letter, then appNo and testId.
    const char* savedName;
    QStringList words;  // in the saved copy
    bool marks;         // the print records the admission order as issued
    const char* before = nullptr; // run once the candidate is seeded
};

// The undertaking needs at least one document, so its case inserts D1 as submitted and D3 with a
// null status. The scholarship seat is SC and the fee waiver record is TFW, both under the GEN
// terminal. Both print 100000, the general merit fee of 150000 less the receipt of 50000.
const SavedLetter kSavedLetters[] = {
    {"admission letter", {"A1", "K1", 7}, &frmadmlist::Gen_Report_Data, "ADM-A1-K1.pdf",
     {"Candidate Copy", "University Copy", "has been provisionally selected"}, true},
    {"admission undertaking", {"A2", "K2", 8}, &frmadmlist::Gen_Report_Data_Ver, "UND-A2-K2.pdf",
     {"The Registrar", "Transfer Certificate"}, false,
     "insert into studdoc(fappno, fexamregno, fdoccode, fstatus) values ('A2', 'K2', 'D1', 'Y'), ('A2', 'K2', 'D3', null)"},
    {"scholarship undertaking", {"S1", "KS1", 9, "SC"}, &frmadmlist::Gen_Report_Data_SC_Under, "SCH-S1-KS1.pdf",
     {"under Scholarship category", "Rs. 100000/-"}, false},
    {"fee waiver undertaking", {"S3", "KS3", 10, "GM", "TFW"}, &frmadmlist::Gen_Report_Data_TFW_Under,
     "TFW-S3-KS3.pdf", {"Tuition Fee Waiver", "Rs. 100000/-"}, false},
};

TEST_F(AdmissionTest, APrintedLetterIsSavedProtectedUnderItsOwnPrefixFirst)
{
    // All four letters' candidates accumulate in one database across the iterations; each letter
    // names its own candidate, so they do not collide.
    for (const SavedLetter& c : kSavedLetters) {
        SCOPED_TRACE(c.name);
        seed(c.candidate);
        if (c.before)
            exec(c.before);
        // The document folder is emptied for each letter, so savedFiles shows this letter's copy
        // alone.
        QDir(settings.documentFolder).removeRecursively();
        test::MessageRecorder messages;
        // Yes answers the print question a concession letter asks.
        messages.answerNext(Messages::Answer::Yes);
        const QString printed = pdfPath("printed.pdf");
        // A file left by the previous letter would pass the printed check without this letter
        // printing anything.
        QFile::remove(printed);
        LetterList form(formContext(), m_folder.path(), printed);
        (form.*c.build)(QLatin1String(c.candidate.appNo), QLatin1String(c.candidate.testId), QStringLiteral("print"));

        // Exactly one saved copy, under its own prefix. If this fails, the messages shown are
        // printed beside it.
        ASSERT_EQ(savedFiles(), QStringList{QLatin1String(c.savedName)}) << messages.texts().join(u'|').toStdString();
        const QString saved = QDir(settings.documentFolder).filePath(QLatin1String(c.savedName));
        EXPECT_EQ(test::requiresPasswordExit(saved), 0) << "the saved copy asks for its password";
        // No password and a wrong one must both fail to open the copy, while the open password and
        // the write password must both open it.
        const struct {
            const char* password;
            bool opens;
        } passwords[] = {{"", false}, {"wrong", false}, {kOpenPassword, true}, {kWritePassword, true}};
        for (const auto& p : passwords) {
            const auto pdf = test::openPdf(saved, QLatin1String(p.password));
            ASSERT_EQ(pdf.has_value(), p.opens) << p.password;
            if (!pdf)
                continue;
            EXPECT_FALSE(pdf->mayModify) << "only the write password changes the copy";
            for (const QString& word : c.words)
                EXPECT_TRUE(pdf->text().simplified().contains(word)) << word.toStdString();
        }
        // The printed file holds a single page.
        const auto paper = test::openPdf(printed);
        ASSERT_TRUE(paper) << "the letter was printed as well";
        EXPECT_EQ(paper->pageCount, 1);
        // Only the admission letter stamps the order.
        EXPECT_EQ(mark(c.candidate.appNo)[QStringLiteral("fadmorddate")].isEmpty(), !c.marks);
    }
}

TEST_F(AdmissionTest, AFailedPrintKeepsTheSavedLetterAndAFailedSavePrintsNothing)
{
    // Kept so that each attempt pointing the setting at the blocked path can restore it.
    const QString documents = settings.documentFolder;
    // A folder that cannot be made: a file stands where its parent should be.
    const QString blocked = m_folder.filePath(QStringLiteral("blocked"));
    {
        // An empty file named blocked takes the place where the document folder's parent would
        // have to be.
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    for (const SavedLetter& c : kSavedLetters) {
        SCOPED_TRACE(c.name);
        seed(c.candidate);
        if (c.before)
            exec(c.before);
        // Each letter is tried twice: once with a working folder and a failing printer, once with
        // a folder that cannot be made and a printer that works.
        for (const bool saveFails : {false, true}) {
            SCOPED_TRACE(saveFails ? "the save fails" : "the print fails");
            // blocked/Document cannot be created, because blocked is a file.
            settings.documentFolder = saveFails ? blocked + QStringLiteral("/Document") : documents;
            // The real document folder is emptied before each attempt, so the listing below sees
            // only that attempt's copy.
            QDir(documents).removeRecursively();
            test::MessageRecorder messages;
            messages.answerNext(Messages::Answer::Yes);
            const QString printed = pdfPath("printed.pdf");
            QFile::remove(printed);
            // A working printer when the save is to fail: nothing may reach it.
            LetterList form(formContext(), m_folder.path(),
                            saveFails ? printed : m_folder.filePath(QStringLiteral("missing/folder/out.pdf")));
            (form.*c.build)(QLatin1String(c.candidate.appNo), QLatin1String(c.candidate.testId),
                            QStringLiteral("print"));

            // The concession letters' own print questions are not failures, so they are removed
            // before counting.
            QStringList shown = messages.texts();
            shown.removeAll(QStringLiteral("Print Scholarship Undertaking Letter?"));
            shown.removeAll(QStringLiteral("Print TFW Undertaking Letter?"));
            EXPECT_EQ(shown.size(), 1) << "the failure is told once: " << shown.join(u'|').toStdString();
            // In the failed-print attempt the printer writes elsewhere, so this check has its real
            // weight in the failed-save attempt, where printed.pdf is the working printer's file.
            EXPECT_FALSE(QFile::exists(printed)) << "nothing printed";
            // The setting is restored before listing, so savedFiles reads the real folder.
            settings.documentFolder = documents;
            ASSERT_EQ(savedFiles(), saveFails ? QStringList{} : QStringList{QLatin1String(c.savedName)})
                << "a failed print leaves the saved copy";
            if (!saveFails) {
                const auto pdf = test::openPdf(QDir(documents).filePath(QLatin1String(c.savedName)),
                                               QLatin1String(kOpenPassword));
                ASSERT_TRUE(pdf);
                EXPECT_TRUE(pdf->text().simplified().contains(c.words.front()));
            }
            // No attempt stamps the order, not even for the admission letter.
            EXPECT_TRUE(mark(c.candidate.appNo)[QStringLiteral("fadmorddate")].isEmpty()) << "nothing recorded";
        }
    }
}

TEST_F(AdmissionTest, APreviewSavesNothing)
{
    for (const SavedLetter& c : kSavedLetters) {
        SCOPED_TRACE(c.name);
        seed(c.candidate);
        if (c.before)
            exec(c.before);
        test::MessageRecorder messages;
        messages.answerNext(Messages::Answer::Yes);
        // No file is given, so the form keeps its own printer.
        LetterList form(formContext(), m_folder.path());
        (form.*c.build)(QLatin1String(c.candidate.appNo), QLatin1String(c.candidate.testId),
                        QStringLiteral("preview"));
        EXPECT_EQ(savedFiles(), QStringList{});
        EXPECT_TRUE(mark(c.candidate.appNo)[QStringLiteral("fadmorddate")].isEmpty());
        // Closes the preview dialogs this letter opened before the next letter runs.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->inherits("QPrintPreviewDialog"))
                window->close();
    }
}

TEST_F(AdmissionTest, ClosingOnePreviewLeavesTheOthersOpen)
{
    seed({"A1", "K1", 7});
    seed({"A2", "K2", 8});
    test::MessageRecorder messages;
    LetterList form(formContext(), m_folder.path());
    // Collects the visible preview dialogs among all top-level widgets.
    const auto previews = [] {
        QList<QWidget*> open;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->inherits("QPrintPreviewDialog") && window->isVisible())
                open.append(window);
        return open;
    };
    // Dialogs left over from earlier cases are counted first, so only the two new ones are judged.
    const qsizetype before = previews().size();
    form.Gen_Report_Data(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("preview"));
    form.Gen_Report_Data(QStringLiteral("A2"), QStringLiteral("K2"), QStringLiteral("preview"));
    QList<QWidget*> open = previews();
    ASSERT_EQ(open.size(), before + 2);
    // The last two entries of the list are taken as A1's preview and A2's preview.
    QPointer<QWidget> first = open[open.size() - 2];
    QPointer<QWidget> second = open.last();
    first->close();
    // close() only schedules the deletion; sending the posted DeferredDelete events carries it
    // out, so the QPointer can be checked at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "a closed preview goes";
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    second->close();
    // Previews ask nothing, and neither candidate's order is stamped.
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_TRUE(mark("A1")[QStringLiteral("fadmorddate")].isEmpty());
    EXPECT_TRUE(mark("A2")[QStringLiteral("fadmorddate")].isEmpty());
}

TEST_F(AdmissionTest, AMarkThatMatchesNoRecordIsReported)
{
    struct Case {
        Paid candidate;
        const char* change; // run between the letter's read and its mark, or null
        const char* why;
    };
    // The first record is of type TFW while the terminal runs GEN. The second has its receipt time
    // removed before the print. In both, the stamp finds no record that meets its conditions.
    const Case cases[] = {
        {{"A1", "K1", 7, "GM", "TFW"}, nullptr, "the record belongs to another counselling type"},
        {{"A2", "K2", 7}, "update seatallot set frecdate = null where fappno = 'A2'", "no receipt time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        seed(c.candidate);
        if (c.change)
            exec(c.change);
        test::MessageRecorder messages;
        LetterList form(formContext(), m_folder.path(), pdfPath("letter.pdf"));
        form.Gen_Report_Data(QLatin1String(c.candidate.appNo), QLatin1String(c.candidate.testId),
                             QStringLiteral("print"));
        // Exactly one message, the one about the failed record.
        ASSERT_EQ(messages.texts().size(), 1);
        EXPECT_TRUE(messages.texts().front().contains(QStringLiteral("could not be recorded as issued")));
        EXPECT_TRUE(mark(c.candidate.appNo)[QStringLiteral("fadmorddate")].isEmpty());
    }
    // A cancelled or unknown candidate gets the notice and no letter.
    for (const char* appNo : {"ZZ", ""}) {
        test::MessageRecorder messages;
        frmadmlist form(formContext());
        form.Gen_Report_Data(QLatin1String(appNo), QStringLiteral("K1"), QStringLiteral("print"));
        EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Fee details not found")});
    }
}

// Every condition the mark puts on its record, each broken between the letter's read and its
// mark (another desk cancelled it, moved the seat, took back the fee...): the mark writes nothing
// and says the record changed, so the letter is never recorded for a seat it did not print.
TEST_F(AdmissionTest, AMarkOnARecordChangedSinceTheLetterWasReadWritesNothing)
{
    struct Case {
        const char* why;
        bool reprint;
        const char* change;
    };
    const Case cases[] = {
        {"cancelled meanwhile", false, "update seatallot set fcanceldate = now() where fappno = 'A1'"},
        {"moved to another college", false, "update seatallot set fcollcode = '5002' where fappno = 'A1'"},
        {"allotment taken back", false, "update seatallot set fallotdate = null where fappno = 'A1'"},
        {"receipt time gone", false, "update seatallot set frecdate = null where fappno = 'A1'"},
        {"receipt number gone", false, "update seatallot set frecno = null where fappno = 'A1'"},
        {"of another counselling type", false, "update seatallot set fcountype = 'TFW' where fappno = 'A1'"},
        {"issued meanwhile at another desk", false,
         "update seatallot set fadmorddate = '2026-07-04 09:00:00', fadmorduser = 'OTHER' where fappno = 'A1'"},
        {"a reprint whose issue was cleared meanwhile", true,
         "update seatallot set fadmorddate = null, fadmorduser = null where fappno = 'A1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Both tables are emptied before each case, because seed inserts rows and A1 must be the
        // only record.
        exec("delete from student");
        exec("delete from seatallot");
        Paid paid{"A1", "K1", 7};
        // The reprint case starts from a record that is already stamped, so the letter is read as
        // issued.
        paid.issued = c.reprint;
        seed(paid);
        const LetterRecord letter = record("A1", "K1");
        ASSERT_EQ(letter.issued, c.reprint);
        // The change lands after the read and before the mark, as work at another desk would.
        exec(c.change);
        // The stamp as the change left it; the mark must leave all three columns exactly as they
        // are.
        const DbRow before = mark("A1");
        // The issued-meanwhile case shows the mark needs the stamp as the letter read it, empty
        // for a first issue. The last case shows the same for a reprint, whose stamp vanished.
        EXPECT_EQ(AdmissionLetterStore(db()).markIssued(letter, QStringLiteral("GEN"), QStringLiteral("OPER"),
                                                        QStringLiteral("T1")),
                  IssueOutcome::Changed);
        const DbRow after = mark("A1");
        for (const char* column : {"fadmorddate", "fadmorduser", "fadmordterm"})
            EXPECT_EQ(after[QLatin1String(column)], before[QLatin1String(column)]) << column;
    }
}

// The link breaks at the commit of the order's mark, after the server kept it (its answer lost)
// or before the commit reached it: the mark is reported issued, and stands once, stamped by
// this desk; a reprint's mark is told from the first one, also when the same desk made both.
TEST_F(AdmissionTest, AMarkWhoseCommitAnswerWasLostIsReportedAsTheServerKeptIt)
{
    // Each pass seeds A1 afresh on emptied tables and opens a connection of its own for the mark.
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "rolled back");
        exec("delete from student");
        exec("delete from seatallot");
        seed({"A1", "K1", 7});
        // A separate connection, so the faults injected into its next commit leave the suite's
        // connection alone; mark still reads through the suite's connection.
        Db own;
        own.open(database().settings());
        for (const bool reprint : {false, true}) {
            SCOPED_TRACE(reprint ? "reprint" : "first issue");
            // An old stamp from 2020 turns the second pass into a reprint, and the mark must
            // replace it, hence the check that the date no longer starts with 2020.
            if (reprint)
                exec("update seatallot set fadmorddate = '2020-01-01 10:00:00' where fappno = 'A1'");
            const LetterRecord letter = record("A1", "K1");
            ASSERT_EQ(letter.issued, reprint);
            // When kept is true, only the server's answer to a commit that went through is lost;
            // otherwise the link breaks before the commit arrives.
            if (kept)
                own.loseNextCommitAnswer();
            else
                own.cutLinkBeforeNextCommit();
            EXPECT_EQ(AdmissionLetterStore(own).markIssued(letter, QStringLiteral("GEN"), QStringLiteral("OPER"),
                                                           QStringLiteral("T1")),
                      IssueOutcome::Issued);
            // The stamp must be the new one, by OPER at T1, whichever way the link broke.
            const DbRow stamp = mark("A1");
            EXPECT_FALSE(stamp[QStringLiteral("fadmorddate")].startsWith(QStringLiteral("2020")));
            EXPECT_FALSE(stamp[QStringLiteral("fadmorddate")].isEmpty());
            EXPECT_EQ(stamp[QStringLiteral("fadmorduser")], QStringLiteral("OPER"));
            EXPECT_EQ(stamp[QStringLiteral("fadmordterm")], QStringLiteral("T1"));
        }
    }
}

// The link breaks at the commit of the order's mark and the session that sent it outlives the
// reconnect's wait: the mark is reported neither issued nor not, and the form's error box says
// in words that it is not known whether it was saved.
TEST_F(AdmissionTest, AMarkWhoseSaveIsNotKnownIsSaidInWords)
{
    seed({"A1", "K1", 7});
    const LetterRecord letter = record("A1", "K1");
    Db own;
    own.open(database().settings());
    test::MessageRecorder messages;
    {
        // The guard is held across the mark and destroyed before the checks below.
        const test::UnconfirmedCommit unconfirmed(own);
        // The mark has to throw: a return, issued or not, would report an outcome the connection
        // does not know.
        try {
            AdmissionLetterStore(own).markIssued(letter, QStringLiteral("GEN"), QStringLiteral("OPER"),
                                                 QStringLiteral("T1"));
            ADD_FAILURE() << "a mark not known to be kept was reported";
        } catch (const std::exception& error) {
            // The error box turns the thrown error into the words the recorder catches.
            ErrorBox(nullptr, error);
        }
        // The guard must confirm it cut the link, or the mark's throw would show nothing.
        ASSERT_TRUE(unconfirmed.cut());
    }
    // The message shown is the unconfirmed-save text followed by ' 40002'.
    EXPECT_EQ(messages.texts(), QStringList{kUnconfirmedMessage + QStringLiteral(" 40002")});
    // The row, read through the suite's connection, is still unstamped.
    EXPECT_TRUE(mark("A1")[QStringLiteral("fadmorddate")].isEmpty());
}

TEST_F(AdmissionTest, TwoTerminalsPrintingTheFirstLetterAtOnceRecordItOnce)
{
    seed({"A1", "K1", 7});
    const LetterRecord letter = record("A1", "K1");
    ASSERT_FALSE(letter.issued);
    Db holder;
    // The holder locks A1's seat record with FOR UPDATE, so both marks have to queue behind it.
    test::holdRows(holder, database().settings(),
                   QStringLiteral("select fregcode from seatallot where fappno = 'A1' for update"));
    // Both outcomes start as Changed, so a terminal that never stores its outcome counts as not
    // issued.
    IssueOutcome outcomes[2] = {IssueOutcome::Changed, IssueOutcome::Changed};
    // Two terminals, with i of 0 and 1, each mark the same letter as OPERi at Ti. met reports
    // whether both queued behind the holder and which errors they met.
    const test::TwoTerminals met = test::runQueuedBehind(
        holder, database().settings(), QStringLiteral("update seatallot"), [&](int i, Db& connection) {
            outcomes[i] = AdmissionLetterStore(connection)
                              .markIssued(letter, QStringLiteral("GEN"), QStringLiteral("OPER%1").arg(i),
                                          QStringLiteral("T%1").arg(i));
        });
    ASSERT_TRUE(met.queued) << "both terminals should have queued on the record";
    EXPECT_EQ(met.errors, std::string());
    // Exactly one of the two records the issue; the other must see the record changed.
    EXPECT_EQ(int(outcomes[0] == IssueOutcome::Issued) + int(outcomes[1] == IssueOutcome::Issued), 1);
    // The stamp's user names whichever terminal reported Issued.
    const QString winner = outcomes[0] == IssueOutcome::Issued ? QStringLiteral("OPER0") : QStringLiteral("OPER1");
    EXPECT_EQ(mark("A1")[QStringLiteral("fadmorduser")], winner);
}

// A terminal stopped right after its mark has written: the server ends it after the idle
// time-out all the same, and another terminal printing the same letter records the issue then.
TEST_F(AdmissionTest, AnOrderStoppedAfterItsMarkHoldsTheNextPrintNoLongerThanTheIdleTimeOut)
{
    seed({"A1", "K1", 7});
    const LetterRecord letter = record("A1", "K1");
    Db stopped;
    // The server ends this connection after an idle limit of 2.
    test::openEndedWhenIdle(stopped, database().settings(), 2);
    AdmissionLetterStore stoppedStore(stopped);
    // The stop is matched on the opening of the mark's update statement, so it comes at that
    // statement.
    test::StoppedTerminal terminal(
        stopped, QStringLiteral("update seatallot set fadmorddate = now(),fadmorduser = ?,fadmordterm = ?"), [&] {
            stoppedStore.markIssued(letter, QStringLiteral("GEN"), QStringLiteral("STOPPED"), QStringLiteral("T9"));
        });
    ASSERT_TRUE(terminal.waitUntilStopped()) << "the mark never ran";

    Db own;
    // This connection waits at most 6, more than the idle limit, so its mark can succeed once the
    // server has ended the stopped session.
    test::openWaitingAtMost(own, database().settings(), 6);
    EXPECT_EQ(AdmissionLetterStore(own).markIssued(letter, QStringLiteral("GEN"), QStringLiteral("OPER1"),
                                                   QStringLiteral("T1")),
              IssueOutcome::Issued);
    // The stamp belongs to OPER1; the stopped terminal's write does not stand.
    EXPECT_EQ(mark("A1")[QStringLiteral("fadmorduser")], QStringLiteral("OPER1"));
    // Releases the stopped terminal, which must let go cleanly.
    EXPECT_TRUE(terminal.letGo());
}

// Word boxes of a PDF page as pdftotext lays them out, in points from the page's top-left.
QList<QPair<QString, QRectF>> wordBoxes(const QString& pdf, int page)
{
    // Runs pdftotext -bbox on one page and writes its HTML to standard output. A run that has not
    // finished within 30 seconds gives an empty list, which the callers assert against.
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page),
                                                QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")});
    if (!process.waitForFinished(30000))
        return {};
    const QString html = QString::fromUtf8(process.readAllStandardOutput());
    // Captures xMin, yMin, xMax, yMax and the word. The word is kept as the HTML writes it, with
    // entities left undecoded.
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    QList<QPair<QString, QRectF>> boxes;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // The two corners, top-left and bottom-right, form the word's rectangle.
        boxes.append({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return boxes;
}

TEST_F(AdmissionTest, TheCopyLabelNeverCoversTheWordingWithOrWithoutTheLogo)
{
    for (const bool logo : {false, true}) {
        SCOPED_TRACE(logo ? "with the logo" : "without the logo");
        // A blue image, 360 by 100, saved as ms.jpg in the folder given to the document setup;
        // removing it gives the case without the logo.
        QImage image(360, 100, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const QString logoPath = m_folder.filePath(QStringLiteral("ms.jpg"));
        if (logo)
            ASSERT_TRUE(image.save(logoPath, "JPG"));
        else
            QFile::remove(logoPath);
        AdmissionLetter letter;
        // Every field at or near its longest, so the wording fills as much of each page as it can.
        letter.record.name = QStringLiteral("WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW");
        letter.record.fatherName = QStringLiteral("MMMMMMMMMM MMMMMMMMMM MMMMMMMMMM MMMMMMMMMM");
        letter.record.gender = QStringLiteral("Male");
        letter.record.testId = QStringLiteral("K123456789012345");
        letter.record.rank = QStringLiteral("123456");
        letter.record.collegeName = QStringLiteral("CCCCCCCCCC CCCCCCCCCC CCCCCCCCCC CCCCCCCCCC CCCCCCCCCC CCCCCCCCCC");
        letter.record.categoryDescription = QStringLiteral("GGGGGGGGGG GGGGGGGGGG GGGGGGGGGG");
        letter.record.allotDate = QStringLiteral("2026-07-02 11:00:00");
        letter.record.refundAmount = QStringLiteral("0");
        letter.record.place = QStringLiteral("PPPPPPPPPPPPPPPPPPPP");
        // Issued, so both labels carry [Duplicate], the longest label text.
        letter.record.issued = true;
        letter.instrumentSummary = QStringLiteral("A Demand Draft of Rs. 99999999.99 and a cheque of Rs. 99999999.99 "
                                                  "and UPI of Rs. 99999999.99");
        letter.branchName = QStringLiteral("BBBBBBBBBB BBBBBBBBBB BBBBBBBBBB BBBBBBBBBB BBBBBBBBBB");
        letter.branchFound = true;
        letter.subCode = QStringLiteral("BTECH");
        letter.counType = QStringLiteral("GEN");
        letter.year = QStringLiteral("2026");
        letter.today = QDate(2026, 7, 9);
        DocumentBuilder builder(admissionLetterMargins(), documentSetup(terminal, settings, m_folder.path()));
        layAdmissionLetter(builder, letter);
        ASSERT_EQ(builder.pageCount(), 2) << "each copy on a page of its own";
        const DocumentContent content = builder.content();
        // Exactly two labels, one on each page.
        ASSERT_EQ(content.textBoxes.size(), 2);
        EXPECT_EQ(content.textBoxes[0].text, QStringLiteral("Candidate Copy [Duplicate]"));
        EXPECT_EQ(content.textBoxes[0].page, 1);
        EXPECT_EQ(content.textBoxes[1].text, QStringLiteral("University Copy [Duplicate]"));
        EXPECT_EQ(content.textBoxes[1].page, 2);

        const QString path = pdfPath("both.pdf");
        PdfPrinter printer(path);
        // Printed to a PDF so that pdftotext can report where each word landed.
        ASSERT_TRUE(builder.print(printer.printer, 1, false));
        for (int page = 1; page <= 2; ++page) {
            const TextBox& box = content.textBoxes[page - 1];
            // A lower bound, in points, on the label's width.
            EXPECT_GE(box.widthPoints, 126.5);
            // The label's box in points; its position is kept in inches, times 72.
            const QRectF label(box.leftInches * 72, box.topInches * 72, box.widthPoints, box.heightPoints);
            const auto words = wordBoxes(path, page);
            ASSERT_FALSE(words.isEmpty());
            int inside = 0;
            // Inside this loop, box names the word's rectangle, shadowing the label's TextBox of
            // the same name.
            for (const auto& [text, box] : words) {
                // A word lying wholly inside the label is one of its own; every other word must
                // not touch the label at all.
                if (label.contains(box)) {
                    ++inside;
                    continue;
                }
                EXPECT_FALSE(label.intersects(box)) << "page " << page << ": " << text.toStdString();
            }
            // Candidate or University, Copy and [Duplicate] make the three words.
            EXPECT_EQ(inside, 3) << "the label's three words stand inside its box";
        }
    }
}

// ---- The undertakings ----

TEST_F(AdmissionTest, TheDocumentsTableFillsTwoHalves)
{
    // A number of documents, the rows the table must have, and the row and column of each
    // document's number.
    struct Case {
        int documents;
        int rows;
        QList<std::pair<int, int>> placed; // (row, column) of each document's number
    };
    // One header row plus half the documents rounded up: 1 and 2 documents give 2 rows, 5 and 6
    // give 4, and 7 gives 5. The left half, from column 0, takes the first half rounded up; the
    // right half, from column 3, takes the rest. Each half fills downward from row 1.
    const Case cases[] = {
        {1, 2, {{1, 0}}},
        {2, 2, {{1, 0}, {1, 3}}},
        {5, 4, {{1, 0}, {2, 0}, {3, 0}, {1, 3}, {2, 3}}},
        {6, 4, {{1, 0}, {2, 0}, {3, 0}, {1, 3}, {2, 3}, {3, 3}}},
        {7, 5, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {1, 3}, {2, 3}, {3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.documents);
        std::vector<LetterDocument> documents;
        for (int i = 0; i < c.documents; ++i)
            documents.push_back({QStringLiteral("Doc %1").arg(i + 1), false, i % 2 ? QStringLiteral("Y") : QString()});
        const QList<QStringList> rows = documentTableRows(documents);
        ASSERT_EQ(rows.size(), c.rows);
        for (int i = 0; i < c.documents; ++i) {
            const auto [row, column] = c.placed[i];
            // Each document fills three cells: its number counting from 1, its description, then
            // Yes or No.
            EXPECT_EQ(rows[row][column], QString::number(i + 1));
            EXPECT_EQ(rows[row][column + 1], QStringLiteral("Doc %1").arg(i + 1));
            EXPECT_EQ(rows[row][column + 2], i % 2 ? QStringLiteral("Yes") : QStringLiteral("No"));
        }
    }
}

TEST_F(AdmissionTest, TheUndertakingListsDocumentsAndInstruments)
{
    seed({"A1", "K1", 7});
    // D1's 'Y' and D2's 'y' differ only in case, and the first shows Yes while the second shows
    // No. D3 has no status, and M1 is an MCA document the BTECH letter leaves out.
    exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus) values ('A1', 'K1', 'D1', 'Y'),"
         " ('A1', 'K1', 'D2', 'y'), ('A1', 'K1', 'D3', null), ('A1', 'K1', 'M1', 'Y')");
    // U 10000, D 30000 and a Q of 0; the instrument table lists D then U and has no row for the Q.
    instrument("A1", "K1", "U", "u1", 10000);
    instrument("A1", "K1", "D", "d1", 30000);
    instrument("A1", "K1", "Q", "q1", 0);
    const std::vector<LetterSource> sources = AdmissionLetterStore(db()).loadLetters(
        LetterKind::Undertaking, QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("BTECH"));
    ASSERT_EQ(sources.size(), 1u);
    UndertakingLetter letter;
    letter.record = sources.front().record;
    letter.branchName = sources.front().branchName.value_or(QString());
    letter.documents = sources.front().documents;
    letter.instruments = sources.front().instruments;
    letter.subCode = QStringLiteral("BTECH");
    letter.year = QStringLiteral("2026");
    letter.place = QStringLiteral("Orlev");
    letter.univCode = QStringLiteral("001");
    letter.dueDate = settings.documentsDueDate;
    letter.postalLine = settings.postalLine;
    DocumentBuilder builder(undertakingLetterMargins(), documentSetup(terminal, settings, m_folder.path()));
    layUndertakingLetter(builder, letter);
    const DocumentContent content = builder.content();
    const QList<Table> tables = content.tables();
    // The documents table first, then the instruments table.
    ASSERT_EQ(tables.size(), 2);
    const Table& documents = tables[0];
    // A header row and two rows: D1 and D2 on the left, D3 alone on the right.
    ASSERT_EQ(documents.rows, 3);
    EXPECT_EQ(documents.cellAt(1, 1)->text(), QStringLiteral("Rank Card"));
    EXPECT_EQ(documents.cellAt(1, 2)->text(), QStringLiteral("Yes"));
    EXPECT_EQ(documents.cellAt(2, 1)->text(), QStringLiteral("Marks Sheet"));
    EXPECT_EQ(documents.cellAt(2, 2)->text(), QStringLiteral("No"));
    EXPECT_EQ(documents.cellAt(1, 4)->text(), QStringLiteral("Transfer Certificate"));
    // The right half's second row is blank, as there is no fourth document.
    EXPECT_EQ(documents.cellAt(2, 4)->text(), QString());
    double width = 0;
    for (double w : documents.columnWidthsInches)
        width += w;
    // 8.27 inches is the width of A4 and 1.2 the two margins together; the epsilon absorbs
    // rounding in the sum of the widths.
    EXPECT_LE(width, 8.27 - 1.2 + 1e-6) << "the table fits between the margins";
    const Table& instruments = tables[1];
    ASSERT_EQ(instruments.rows, 3);
    EXPECT_EQ(instruments.cellAt(1, 0)->text(), QStringLiteral("D"));
    EXPECT_EQ(instruments.cellAt(2, 0)->text(), QStringLiteral("U"));
    // Dates print day first, so 2026-06-30 appears as 30/06/2026.
    EXPECT_EQ(instruments.cellAt(1, 2)->text(), QStringLiteral("30/06/2026"));
    EXPECT_EQ(instruments.cellAt(1, 4)->text(), QStringLiteral("30000"));
    const QStringList lines = content.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("DD / Cheque / UPI Details")));
    // The pledge sentence, built from the record and the letter's year, place and branch.
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "I, Mr. NAME A1 S/o FATHER A1 KESTO 2026 Application No. : K1, Rank No. : 7 have been granted provisional "
        "admission to the 4 Year B.Tech. (Computer Science) program for the academic year 2026-27 at First College, a "
        "constituent college of Orlev (Deemed to be University), Dastrel in the In-person Counselling held on "
        "02/07/2026.")))
        << lines.join(u'\n').toStdString();
    // The date in this sentence comes from settings.documentsDueDate.
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "c) I am fully aware that if I fail to submit the documents mentioned above by 30th July 2026, my provisional "
        "admission will automatically stand cancelled and I will lose my admission.")));
    // The footer carries the verification stamp; the seeded time of 10:05:09 prints with AM.
    EXPECT_EQ(content.lines(Story::Footer),
              QStringList{QStringLiteral(
                  "Verification Details - Date : 01/07/2026 10:05:09 AM, User : VER, Place : Orlev, Comp. : T2")});
    EXPECT_EQ(builder.pageCount(), 1);
    // On paper: one page whose tables keep every column on it, the footer at its foot.
    PdfPrinter printer(pdfPath("undertaking.pdf"));
    // Printing the one page to a PDF lets the case check what the paper holds, not only the
    // layout.
    ASSERT_TRUE(builder.print(printer.printer, 1, true));
    const auto pdf = test::openPdf(pdfPath("undertaking.pdf"));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->pageCount, 1);
    const QString text = pdf->text().simplified();
    for (const char* part : {"Submitted?", "Transfer Certificate", "Bank Name", "Amount", "State Bank", "30000",
                             "Verification Details - Date : 01/07/2026 10:05:09 AM"})
        EXPECT_TRUE(text.contains(QLatin1String(part))) << part;
    // A4 in points, 595.3 by 841.9; any word box outside it has run off the paper.
    const QRectF paper(0, 0, 595.3, 841.9);
    for (const auto& [word, box] : wordBoxes(pdfPath("undertaking.pdf"), 1))
        EXPECT_TRUE(paper.contains(box)) << word.toStdString() << " runs off the paper";
}

TEST_F(AdmissionTest, TheUndertakingsStayOnOnePageInTheWorstCase)
{
    QImage image(360, 100, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The logo is present, taking its room at the head of the letter.
    ASSERT_TRUE(image.save(m_folder.filePath(QStringLiteral("ms.jpg")), "JPG"));
    LetterRecord r;
    r.name = QStringLiteral("WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW");
    r.fatherName = QStringLiteral("MMMMMMMMMM MMMMMMMMMM MMMMMMMMMM MMMMMMMMMM");
    r.gender = QStringLiteral("Female");
    r.testId = QStringLiteral("K12345678901234");
    r.rank = QStringLiteral("123456");
    r.collegeName = QStringLiteral("CCCCCCCCCC CCCCCCCCCC CCCCCCCCCC CCCCCCCCCC CCCCCCCCCC CCCCCCCCCC");
    r.allotDate = QStringLiteral("2026-07-02 11:00:00");
    r.verifyDate = QStringLiteral("2026-07-01 10:05:09");
    r.verifyUser = QStringLiteral("VERIFIER");
    r.verifyTerm = QStringLiteral("COUNTER 12");
    r.place = QStringLiteral("Daravuved");
    r.san = QStringLiteral("SAN12345678901234567890");
    r.receiptAmount = QStringLiteral("50000");
    r.receiptAmountNull = false;

    UndertakingLetter undertaking;
    undertaking.record = r;
    undertaking.branchName = QStringLiteral("BBBBBBBBBB BBBBBBBBBB BBBBBBBBBB BBBBBBBBBB BBBBBBBBBB");
    // Every document of the programme's master (twelve) with the longest descriptions it holds,
    // and a payment in four instruments.
    for (int i = 0; i < 12; ++i)
        undertaking.documents.push_back({QStringLiteral("Degree Marks Cards (All Semesters) %1").arg(i + 1), false,
                                         QStringLiteral("Y")});
    // Four instruments, with long numbers, a long bank name and the largest amount.
    for (int i = 0; i < 4; ++i)
        undertaking.instruments.push_back({QStringLiteral("D"), QStringLiteral("123456789012"),
                                           QStringLiteral("30/06/2026"),
                                           QStringLiteral("State Bank of India, Main Branch, Orlev"),
                                           QStringLiteral("99999999.99")});
    undertaking.subCode = QStringLiteral("BTECH");
    undertaking.year = QStringLiteral("2026");
    undertaking.place = QStringLiteral("Daravuved");
    undertaking.univCode = QStringLiteral("001");
    undertaking.dueDate = settings.documentsDueDateMca;
    undertaking.postalLine = settings.postalLine;
    // As designed it runs onto a second page; the printed letter is set tighter instead.
    DocumentBuilder designed(undertakingLetterMargins(), documentSetup(terminal, settings, m_folder.path()));
    layUndertakingLetter(designed, undertaking);
    // The designed layout runs to two pages, which shows the case is hard enough to need
    // tightening.
    EXPECT_EQ(designed.pageCount(), 2);
    // buildUndertakingLetter must set the same letter so that it fits on one page.
    EXPECT_EQ(buildUndertakingLetter(undertaking, documentSetup(terminal, settings, m_folder.path()))->pageCount(), 1)
        << "the signatures would not be printed";

    // Both concession letters, with the same worst-case record and the largest amount, must also
    // fit on one page.
    for (const ConcessionKind kind : {ConcessionKind::Scholarship, ConcessionKind::TuitionFeeWaiver}) {
        ConcessionLetter letter;
        letter.kind = kind;
        letter.record = r;
        letter.branchName = undertaking.branchName;
        letter.amount = QStringLiteral("99999999.99");
        letter.year = QStringLiteral("2026");
        letter.place = QStringLiteral("Daravuved");
        letter.postalLine = settings.postalLine;
        letter.today = QDate(2026, 7, 9);
        EXPECT_EQ(buildConcessionLetter(letter, documentSetup(terminal, settings, m_folder.path()))->pageCount(), 1);
    }
    // A letter that fits keeps its designed spacing.
    undertaking.documents.resize(2);
    // Two documents and one instrument fit at the designed spacing.
    undertaking.instruments.resize(1);
    const auto fitting = buildUndertakingLetter(undertaking, documentSetup(terminal, settings, m_folder.path()));
    bool spaced = false;
    // At least one paragraph must keep a line spacing above a single line.
    for (const Paragraph& p : fitting->content().paragraphs())
        spaced = spaced || p.lineSpacingLines > 1.0;
    EXPECT_TRUE(spaced);
}

TEST_F(AdmissionTest, AMasterDocumentWithoutADescriptionPrintsAsEmptyText)
{
    seed({"A1", "K1", 7});
    // D9 has a null description and the order 9, so it comes after D1.
    exec("insert into masdoc(fdoccode, fdocdesc, forder, fmainsub) values ('D9', null, 9, 'BTECH')");
    exec("insert into studdoc(fappno, fexamregno, fdoccode, fstatus) values ('A1', 'K1', 'D1', 'Y'),"
         " ('A1', 'K1', 'D9', 'Y')");
    const auto documents =
        AdmissionLetterStore(db()).documents(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("BTECH"));
    ASSERT_EQ(documents.size(), 2u);
    // The load flags the null description on the document.
    EXPECT_TRUE(documents[1].descriptionNull);
    const QList<QStringList> rows = documentTableRows(documents);
    // D1 is on the left and D9 on the right; the second half's number is 2 and its description is
    // empty.
    EXPECT_EQ(rows[1], (QStringList{QStringLiteral("1"), QStringLiteral("Rank Card"), QStringLiteral("Yes"),
                                    QStringLiteral("2"), QString(), QStringLiteral("Yes")}));
}

TEST_F(AdmissionTest, AnUndertakingWithoutDocumentsStopsWithError)
{
    seed({"A1", "K1", 7});
    test::MessageRecorder messages;
    frmadmlist form(formContext());
    PdfPrinter printer(pdfPath("ver.pdf"));
    form.setPrinter(&printer.printer);
    // No studdoc row exists for A1, so the undertaking stops with Error!! and nothing reaches
    // ver.pdf.
    form.Gen_Report_Data_Ver(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("print"));
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Error!!")});
    EXPECT_FALSE(QFile::exists(pdfPath("ver.pdf")));
}

TEST_F(AdmissionTest, TheConcessionIsWorkedOutOrRefused)
{
    struct Case {
        const char* name;
        GeneralFee fee;
        const char* received; // null: no amount received
        std::optional<QString> amount;
    };
    // The concession is the general merit fee less the receipt. 150000 less 50000 gives 100000,
    // less 49999.5 gives 100000.5, and an equal fee gives 0. A fee just 0.01 below the receipt, a
    // fee that is absent or null, or a null receipt gives no amount at all.
    const Case cases[] = {
        {"fee above the receipt", {true, false, QStringLiteral("150000")}, "50000", QStringLiteral("100000")},
        {"a half rupee", {true, false, QStringLiteral("150000")}, "49999.5", QStringLiteral("100000.5")},
        {"fee equal to the receipt", {true, false, QStringLiteral("50000")}, "50000", QStringLiteral("0")},
        {"fee just below the receipt", {true, false, QStringLiteral("49999.99")}, "50000", std::nullopt},
        {"no general merit fee", {false, false, QString()}, "50000", std::nullopt},
        {"a null fee", {true, true, QString()}, "50000", std::nullopt},
        {"no amount received", {true, false, QStringLiteral("150000")}, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LetterRecord r;
        // A null receipt is flagged apart from its text, which is then empty.
        r.receiptAmountNull = c.received == nullptr;
        r.receiptAmount = c.received ? QLatin1String(c.received) : QString();
        EXPECT_EQ(concessionAmount(c.fee, r), c.amount);
    }
}

TEST_F(AdmissionTest, TheConcessionLettersAreOfferedToTheirCandidatesOnly)
{
    struct Case {
        const char* name;
        Paid candidate;
        const char* running;
        QStringList questions;
        const char* amount; // printed after "Rs. "; null: no letter
        const char* before = nullptr; // run before the letters
    };
    // An SC seat under GEN prints 150000 less 50000, while a GM seat under GEN is offered nothing.
    // A TFW seat under GEN is worked from the same fee, but under TFW it is worked from the 90000
    // general fee, giving 40000. With that fee table emptied, the TFW letter is refused in words.
    const Case cases[] = {
        {"a general SC seat", {"S1", "KS1", 7, "SC"}, "GEN", {"Print Scholarship Undertaking Letter?"}, "100000"},
        {"a general GM seat", {"S2", "KS2", 7, "GM"}, "GEN", {}, nullptr},
        {"a fee waiver seat while GEN runs", {"S3", "KS3", 7, "GM", "TFW"}, "GEN", {"Print TFW Undertaking Letter?"},
         "100000"},
        {"a fee waiver seat while TFW runs", {"S4", "KS4", 7, "SC", "TFW"}, "TFW", {"Print TFW Undertaking Letter?"},
         "40000"},
        {"a fee waiver seat without a general merit fee", {"S5", "KS5", 7, "GM", "TFW"}, "TFW",
         {"Print TFW Undertaking Letter?",
          "The fee concession of this candidate cannot be worked out (no general merit fee for the seat's college and "
          "branch, or no amount received). The undertaking is not printed."},
         nullptr, "delete from coursefee_gen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed(c.candidate);
        if (c.before)
            exec(c.before);
        // The running type is the terminal's, while the seat's own type comes from the seeding.
        terminal.counType = QLatin1String(c.running);
        test::MessageRecorder messages;
        // Yes answers the one question a concession candidate is asked.
        messages.answerNext(Messages::Answer::Yes);
        const QString path = pdfPath("concession.pdf");
        QFile::remove(path);
        LetterList form(formContext(), m_folder.path(), path);
        // Both concession letters are tried on every candidate; a letter not meant for him must
        // ask nothing and print nothing.
        form.Gen_Report_Data_SC_Under(QLatin1String(c.candidate.appNo), QLatin1String(c.candidate.testId),
                                      QStringLiteral("print"));
        form.Gen_Report_Data_TFW_Under(QLatin1String(c.candidate.appNo), QLatin1String(c.candidate.testId),
                                       QStringLiteral("print"));
        EXPECT_EQ(messages.texts(), c.questions);
        // The PDF exists only when a letter was printed.
        ASSERT_EQ(QFile::exists(path), c.amount != nullptr);
        if (c.amount) {
            const auto pdf = test::openPdf(path);
            ASSERT_TRUE(pdf);
            EXPECT_EQ(pdf->pageCount, 1);
            const QString text = pdf->text().simplified();
            EXPECT_TRUE(text.contains(QStringLiteral("Rs. ") + QLatin1String(c.amount) + QStringLiteral("/-")))
                << text.toStdString();
        }
    }
}

// ---- The press ----

TEST_F(AdmissionTest, APressIsForItsOwnRowAndRefusedWhileAnEarlierOneRuns)
{
    seed({"A1", "K1", 7});
    seed({"A2", "K2", 8});
    LetterList form(formContext(), m_folder.path());
    form.formActivate();
    auto* spread = form.findChild<SpreadGrid*>(QStringLiteral("spread"));
    ASSERT_TRUE(spread);
    ASSERT_EQ(spread->rowCount(), 2);

    // While the first press asks its question, a second press on the other row is refused.
    QStringList texts;
    bool pressedAgain = false;
    // The handler answers every box No. On the first admission question it presses row 2 while row
    // 1's press is still inside its question.
    Messages::setHandler([&](QWidget*, const Messages::Request& request) {
        texts.append(request.text);
        if (request.text == QLatin1String("Print Admission Order?") && !pressedAgain) {
            pressedAgain = true;
            form.admissionOrder(2);
        }
        return Messages::Reply{Messages::Answer::No, {}};
    });
    // BRC is the round that asks the admission question alone.
    terminal.counType = QStringLiteral("BRC");
    form.admissionOrder(1);
    // Clears the handler again.
    Messages::setHandler({});
    // The selected candidate is written as testId,appNo; the refused press left row 1's candidate
    // in place.
    EXPECT_EQ(form.selectedCandidate(), QStringLiteral("K1,A1"));
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], QStringLiteral("Print Admission Order?")) << "the BRC round asks only this";
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("The letters of the candidate chosen before")));
    // Nothing is still running once the first press has ended.
    EXPECT_FALSE(form.busy());

    // An empty row does nothing.
    test::MessageRecorder messages;
    // A third row that holds no candidate.
    spread->setRowCount(3);
    form.admissionOrder(3);
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(form.selectedCandidate(), QStringLiteral("K1,A1"));

    // Outside BRC the verification question follows, whatever the first answer.
    terminal.counType = QStringLiteral("GEN");
    // Under GEN the second question follows the No given to the first.
    form.admissionOrder(2);
    EXPECT_EQ(messages.texts(), (QStringList{QStringLiteral("Print Admission Order?"),
                                             QStringLiteral("Print Verification Sheet?")}));
    EXPECT_EQ(form.selectedCandidate(), QStringLiteral("K2,A2"));
}

// ---- The letters through the print system ----

// The order stands for a letter handed over: it is recorded when the print system says the
// letter's job completed, and a job refused, left waiting or without a printer records nothing,
// says what happened, and keeps the saved copy.
TEST_F(AdmissionTest, TheOrderIsRecordedOnlyWhenThePrintSystemSaysTheLetterPrinted)
{
    struct Case {
        const char* name;
        Paid candidate;
        QString queue;
        bool recorded;
        const char* told; // the one message shown; null: none
    };
    // One queue that prints, one that refuses jobs, one stopped and one that does not exist. Only
    // the first records the order, and each of the others tells its own reason once.
    const Case cases[] = {
        {"a queue that prints", {"Q1", "KQ1", 7}, test::kPrintingQueue, true, nullptr},
        {"a queue that refuses jobs", {"Q2", "KQ2", 8}, test::kRefusingQueue, false,
         "\"ADM-Q2-KQ2 Candidate Copy\" was not printed: the printer counsel-refusing is not accepting jobs: the order "
         "is not recorded; print it again when the printer is back. The saved copy is kept."},
        {"a stopped queue", {"Q3", "KQ3", 9}, test::kStoppedQueue, false,
         "\"ADM-Q3-KQ3 Candidate Copy\" was still waiting at the printer counsel-stopped after 2 seconds and was taken "
         "off its queue: the order is not recorded; print it again when the printer is back. The saved copy is kept."},
        {"no such printer", {"Q4", "KQ4", 10}, QStringLiteral("no-such-queue"), false,
         "482, Printer error: the order is not recorded; print it again when the printer is back. The saved copy is "
         "kept."},
    };
    for (const Case& c : cases) {
        // The previous case's jobs must be gone, or they would count against this one.
        ASSERT_TRUE(test::printJobsGone()) << "what the cases before printed";
        SCOPED_TRACE(c.name);
        seed(c.candidate);
        settings.printDestination = c.queue;
        test::MessageRecorder messages;
        LetterList form(formContext(), m_folder.path());
        form.Gen_Report_Data(QLatin1String(c.candidate.appNo), QLatin1String(c.candidate.testId), QStringLiteral("print"));
        // The job ends in the background, so the case turns the event loop until the form is idle.
        ASSERT_TRUE(test::processEventsUntil([&] { return !form.busy(); }));
        EXPECT_EQ(messages.texts(), c.told ? QStringList{QLatin1String(c.told)} : QStringList{});
        EXPECT_EQ(mark(c.candidate.appNo)[QStringLiteral("fadmorddate")].isEmpty(), !c.recorded);
        const QString saved = QStringLiteral("ADM-%1-%2.pdf").arg(QLatin1String(c.candidate.appNo),
                                                                  QLatin1String(c.candidate.testId));
        EXPECT_TRUE(savedFiles().contains(saved)) << "the saved copy stays";
        // The finished jobs named for this candidate's copy.
        const QStringList printed = test::printedJobs(
            QStringLiteral("ADM-%1-%2 Candidate Copy").arg(QLatin1String(c.candidate.appNo), QLatin1String(c.candidate.testId)));
        ASSERT_EQ(printed.size(), c.recorded ? 1 : 0);
        if (c.recorded) {
            // The printed job's file, opened to check that it holds the candidate's page alone.
            const auto paper = test::openPdf(printed.front());
            ASSERT_TRUE(paper);
            EXPECT_EQ(paper->pageCount, 1) << "the Candidate Copy alone";
            EXPECT_TRUE(paper->text().contains(QStringLiteral("Candidate Copy")));
            EXPECT_FALSE(paper->text().contains(QStringLiteral("University Copy")));
        }
    }
}

// A letter is laid out and rendered away from the window's thread: the window's loop keeps
// turning while the letter is made (a timer of the window fires), and the paper and the saved
// copy are the letter as the window's own thread lays it out and renders it, page for page.
TEST_F(AdmissionTest, ALetterIsMadeWhileTheWindowKeepsAnswering)
{
    seed({"L1", "KL1", 7});
    instrument("L1", "KL1", "D", "d1", 50000);
    settings.printDestination = test::kPrintingQueue;

    // The letter as the window's thread makes it, before the print marks the order.
    const std::vector<LetterSource> sources =
        AdmissionLetterStore(db()).loadLetters(LetterKind::Admission, QStringLiteral("L1"), QStringLiteral("KL1"),
                                               terminal.subCode);
    ASSERT_EQ(sources.size(), 1u);
    // Filled from the loaded source and from the terminal's branch, type and year.
    AdmissionLetter letter;
    letter.record = sources.front().record;
    letter.instrumentSummary = sources.front().instrumentSummary;
    letter.branchFound = sources.front().branchName.has_value();
    letter.branchName = sources.front().branchName.value_or(QString());
    letter.subCode = terminal.subCode;
    letter.counType = terminal.counType;
    letter.year = terminal.year;
    // The form dates its letter today, so the reference must use today's date too for the pages to
    // match.
    letter.today = QDate::currentDate();
    DocumentBuilder reference(admissionLetterMargins(), documentSetup(terminal, settings, m_folder.path()));
    layAdmissionLetter(reference, letter);
    // Writes the bytes to a file in the test's folder and returns its path; a failed open or a
    // short write fails the case.
    const auto written = [&](const char* name, const QByteArray& bytes) {
        QFile file(pdfPath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return file.fileName();
    };
    // The paper's PDF and the whole document's PDF as printablePdf gives them: the first for
    // comparing with the printed job, the second with the saved copy.
    const QString referencePaper = written("reference-paper.pdf", reference.printablePdf(true));
    const QString referenceWhole = written("reference-whole.pdf", reference.printablePdf(false));

    test::MessageRecorder messages;
    LetterList form(formContext(), m_folder.path());
    int turnsWhileMade = 0;
    QTimer turn;
    // An interval of 0 fires on every turn of the loop, so every turn taken while
    // AwayWork::running() holds is counted.
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (AwayWork::running())
            ++turnsWhileMade;
    });
    turn.start();
    // The timer can only fire if this call turns the loop while the letter is being made.
    form.Gen_Report_Data(QStringLiteral("L1"), QStringLiteral("KL1"), QStringLiteral("print"));
    turn.stop();
    ASSERT_TRUE(test::processEventsUntil([&] { return !form.busy(); }));
    EXPECT_GT(turnsWhileMade, 0) << "the window's loop stood still while the letter was made";
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    EXPECT_FALSE(mark("L1")[QStringLiteral("fadmorddate")].isEmpty()) << "the order was recorded";

    const QStringList printed = test::printedJobs(QStringLiteral("ADM-L1-KL1 Candidate Copy"));
    ASSERT_EQ(printed.size(), 1);
    const auto saved = test::openPdf(QDir(settings.documentFolder).filePath(QStringLiteral("ADM-L1-KL1.pdf")),
                                     QLatin1String(kOpenPassword));
    ASSERT_TRUE(saved);
    // The saved copy's plain form as openPdf gives it, written out so it can be opened like the
    // other files.
    const QString savedPlain = written("saved-plain.pdf", saved->plain);
    const struct {
        const char* name;
        QString made;
        QString expected;
    } documents[] = {{"the paper", printed.front(), referencePaper}, {"the saved copy", savedPlain, referenceWhole}};
    for (const auto& d : documents) {
        SCOPED_TRACE(d.name);
        const auto made = test::openPdf(d.made);
        const auto expected = test::openPdf(d.expected);
        ASSERT_TRUE(made && expected);
        // Page count, first page size and the drawn page images must all match.
        EXPECT_EQ(made->pages, expected->pages);
        EXPECT_EQ(made->firstPageSize, expected->firstPageSize);
        const QList<QImage> madeImages = test::pageImages(d.made, 1);
        const QList<QImage> expectedImages = test::pageImages(d.expected, 1);
        ASSERT_FALSE(expectedImages.isEmpty());
        EXPECT_TRUE(madeImages == expectedImages) << "the pages differ as drawn";
    }
}

// The print and what follows it belong to the job, not to the form: Esc while the letter prints
// leaves the form open and busy, and a form that goes meanwhile does not keep the order from
// being recorded, nor a failure from being told.
TEST_F(AdmissionTest, ALetterPrintingWhenTheFormGoesIsStillRecordedAndReported)
{
    struct Case {
        const char* name;
        Paid candidate;
        QString queue;
        bool deleteForm; // else Esc is pressed on it
        bool recorded;
        const char* told; // the report, once the job ended
    };
    const Case cases[] = {
        {"Esc while the letter prints", {"E1", "KE1", 7}, test::kPrintingQueue, false, true, nullptr},
        {"the form deleted while the letter prints", {"E2", "KE2", 8}, test::kPrintingQueue, true, true, nullptr},
        {"the form deleted while the letter waits at a stopped printer", {"E3", "KE3", 9}, test::kStoppedQueue, true,
         false, "the order is not recorded; print it again when the printer is back"},
    };
    // BRC asks only the admission question, which Yes answers; each candidate is also seeded under
    // BRC to match.
    terminal.counType = QStringLiteral("BRC");
    for (const Case& c : cases) {
        ASSERT_TRUE(test::printJobsGone()) << "what the cases before printed";
        SCOPED_TRACE(c.name);
        // Earlier cases' records are stamped first, so only this case's candidate is pending and
        // the list holds one row.
        exec("update seatallot set fadmorddate = now() where fadmorddate is null");
        Paid candidate = c.candidate;
        candidate.counType = "BRC";
        seed(candidate);
        settings.printDestination = c.queue;
        test::MessageRecorder messages;
        messages.answerNext(Messages::Answer::Yes);
        // Made on the heap so that one case can delete it during the print; the QPointer tells
        // afterwards whether it still exists.
        auto* form = new frmadmlist(formContext());
        QPointer<frmadmlist> alive(form);
        form->setProgramFolder(m_folder.path());
        form->show();
        form->formActivate();
        auto* spread = form->findChild<SpreadGrid*>(QStringLiteral("spread"));
        ASSERT_TRUE(spread);
        ASSERT_EQ(spread->rowCount(), 1);
        // Pressing row 1 starts the letter's job and returns while the job is under way.
        form->admissionOrder(1);
        ASSERT_TRUE(form->busy()) << "the letter's job is under way";
        if (c.deleteForm) {
            delete form;
        } else {
            pressEsc(form->findChild<QWidget*>(QStringLiteral("cmd(0)")));
            EXPECT_TRUE(form->isVisible()) << "the form does not close under its own print";
            // Esc during the print is refused with this notice, which is the last message shown.
            EXPECT_TRUE(messages.texts().last().startsWith(QStringLiteral("The letters of the candidate chosen before")));
        }
        // While the form lives, the loop runs until it is idle. Once it is deleted, the loop runs
        // until a failure case's second message arrives, or until the stamp appears.
        const bool ended = test::processEventsUntil([&] {
            return alive ? !alive->busy() : (c.told ? messages.texts().size() > 1 : !mark(c.candidate.appNo)[QStringLiteral("fadmorddate")].isEmpty());
        });
        ASSERT_TRUE(ended);
        EXPECT_EQ(mark(c.candidate.appNo)[QStringLiteral("fadmorddate")].isEmpty(), !c.recorded);
        if (c.told) {
            EXPECT_TRUE(messages.texts().last().contains(QLatin1String(c.told)))
                << messages.texts().join(u'|').toStdString();
        }
        // Once idle, the surviving form closes on Esc and is then deleted by hand.
        if (alive) {
            pressEsc(alive->findChild<QWidget*>(QStringLiteral("cmd(0)")));
            EXPECT_FALSE(alive->isVisible()) << "once the print ended, Esc closes the form";
            delete alive.data();
        }
    }
    // Puts the round back to GEN.
    terminal.counType = QStringLiteral("GEN");
}

// Every copy handed out is kept as it was issued: a reprint, a duplicate, never replaces the
// first letter's saved copy, and each duplicate has a number of its own.
TEST_F(AdmissionTest, EveryPrintedCopyOfALetterIsKept)
{
    seed({"A1", "K1", 7});
    test::MessageRecorder messages;
    LetterList form(formContext(), m_folder.path());
    // Three prints in a row, each waited out before the next begins.
    for (int print = 0; print < 3; ++print) {
        form.Gen_Report_Data(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("print"));
        ASSERT_TRUE(test::processEventsUntil([&] { return !form.busy(); }));
    }
    EXPECT_EQ(messages.texts(), QStringList{});
    // Sorted by name, and '-' sorts before '.', so the duplicates -D1 and -D2 come before the
    // original.
    ASSERT_EQ(savedFiles(), (QStringList{QStringLiteral("ADM-A1-K1-D1.pdf"), QStringLiteral("ADM-A1-K1-D2.pdf"),
                                         QStringLiteral("ADM-A1-K1.pdf")}));
    const struct {
        const char* file;
        bool duplicate;
    } copies[] = {{"ADM-A1-K1.pdf", false}, {"ADM-A1-K1-D1.pdf", true}, {"ADM-A1-K1-D2.pdf", true}};
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.file);
        const auto pdf = test::openPdf(QDir(settings.documentFolder).filePath(QLatin1String(copy.file)),
                                       QLatin1String(kOpenPassword));
        ASSERT_TRUE(pdf);
        EXPECT_TRUE(pdf->text().contains(QStringLiteral("Candidate Copy")));
        EXPECT_EQ(pdf->text().contains(QStringLiteral("[Duplicate]")), copy.duplicate);
    }
    // Each job is named for the copy it printed, so that one on a shared printer is told apart.
    EXPECT_EQ(test::printedJobs(QStringLiteral("ADM-A1-K1 Candidate Copy")).size(), 1);
    EXPECT_EQ(test::printedJobs(QStringLiteral("ADM-A1-K1-D1 Candidate Copy [Duplicate]")).size(), 1);
    EXPECT_EQ(test::printedJobs(QStringLiteral("ADM-A1-K1-D2 Candidate Copy [Duplicate]")).size(), 1);
}

// The undertakings follow a recorded order: the verification sheet is offered once the letter's
// job completed and its order is recorded, never after a letter refused, left waiting or
// without a printer.
TEST_F(AdmissionTest, TheVerificationSheetIsOfferedOnlyOnceTheLetterPrinted)
{
    struct Case {
        const char* name;
        Paid candidate;
        QString queue;
        bool offered;
    };
    const Case cases[] = {
        {"a queue that prints", {"V1", "KV1", 7}, test::kPrintingQueue, true},
        {"a queue that refuses jobs", {"V2", "KV2", 8}, test::kRefusingQueue, false},
        {"a stopped queue", {"V3", "KV3", 9}, test::kStoppedQueue, false},
        {"no such printer", {"V4", "KV4", 10}, QStringLiteral("no-such-queue"), false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(test::printJobsGone()) << "what the cases before printed";
        SCOPED_TRACE(c.name);
        seed(c.candidate);
        settings.printDestination = c.queue;
        test::MessageRecorder messages;
        // Only the admission question is answered Yes in advance.
        messages.answerNext(Messages::Answer::Yes);
        LetterList form(formContext(), m_folder.path());
        form.formActivate();
        auto* spread = form.findChild<SpreadGrid*>(QStringLiteral("spread"));
        ASSERT_TRUE(spread);
        // Earlier cases' candidates remain in the list, so the case finds its own row by
        // application number. Rows count from 1, and 0 means not found.
        int row = 0;
        for (int r = 1; r <= spread->rowCount(); ++r)
            row = spread->text(r, 2).trimmed() == QLatin1String(c.candidate.appNo) ? r : row;
        ASSERT_GT(row, 0);
        form.admissionOrder(row);
        ASSERT_TRUE(test::processEventsUntil([&] { return !form.busy(); }));
        EXPECT_EQ(messages.texts().value(0), QStringLiteral("Print Admission Order?"));
        EXPECT_EQ(messages.texts().contains(QStringLiteral("Print Verification Sheet?")), c.offered)
            << messages.texts().join(u'|').toStdString();
        // The order is stamped exactly when the sheet was offered.
        EXPECT_EQ(!mark(c.candidate.appNo)[QStringLiteral("fadmorddate")].isEmpty(), c.offered);
        if (c.offered) {
            EXPECT_EQ(messages.texts().value(1), QStringLiteral("Print Verification Sheet?"))
                << "asked once the order is recorded, nothing between";
        }
    }
}

// The first copy of a letter that really prints is the original: a copy whose print never
// reached the paper gives its name to the next one, which prints as the original, and only a
// reprint after that is a duplicate.
TEST_F(AdmissionTest, AfterARefusedFirstPrintTheFirstLetterThatPrintsIsTheOriginal)
{
    struct Case {
        const char* name;
        Paid candidate;
        QString failingQueue;
        // The client ends while the letter waits at the printer, which takes it off the queue
        // untold; otherwise the job ends by itself and the operator is told.
        bool quitting = false;
    };
    const Case cases[] = {
        {"refused", {"R1", "KR1", 7}, test::kRefusingQueue},
        {"left waiting", {"R2", "KR2", 8}, test::kStoppedQueue},
        {"no such printer", {"R3", "KR3", 9}, QStringLiteral("no-such-queue")},
        {"taken off the queue as the client ends", {"R4", "KR4", 6}, test::kStoppedQueue, true},
    };
    // The fixture's wait, restored after each case.
    const int waitSeconds = settings.printWaitSeconds;
    for (const Case& c : cases) {
        ASSERT_TRUE(test::printJobsGone()) << "what the cases before printed";
        SCOPED_TRACE(c.name);
        seed(c.candidate);
        // Emptied so that the saved files counted afterwards are this case's alone.
        QDir(settings.documentFolder).removeRecursively();
        const QString appNo = QLatin1String(c.candidate.appNo);
        const QString testId = QLatin1String(c.candidate.testId);
        const QString stem = QStringLiteral("ADM-") + appNo + QLatin1Char('-') + testId;
        test::MessageRecorder messages;
        settings.printDestination = c.failingQueue;
        // Long enough that the letter still waits when the client ends.
        settings.printWaitSeconds = c.quitting ? 300 : waitSeconds;
        {
            LetterList form(formContext(), m_folder.path());
            form.Gen_Report_Data(appNo, testId, QStringLiteral("print"));
            if (c.quitting) {
                ASSERT_TRUE(form.busy()) << "the letter waits at the stopped printer";
                // The client's end: the application deletes the jobs it still follows.
                const QList<PrintJob*> jobs = qApp->findChildren<PrintJob*>(Qt::FindDirectChildrenOnly);
                // Exactly one job is being followed: this letter's.
                ASSERT_EQ(jobs.size(), 1);
                delete jobs.front();
            } else {
                ASSERT_TRUE(test::processEventsUntil([&] { return !form.busy(); }));
            }
        }
        settings.printWaitSeconds = waitSeconds;
        // A job deleted at the client's end tells nothing; each of the other failures tells once.
        const int told = c.quitting ? 0 : 1;
        ASSERT_EQ(messages.texts().size(), told) << messages.texts().join(u'|').toStdString();
        EXPECT_EQ(savedFiles(), QStringList{stem + QStringLiteral(".pdf")}) << "the saved copy stays";

        settings.printDestination = test::kPrintingQueue;
        // The first print at the working queue is the original and the second is the duplicate
        // -D1.
        for (int print = 0; print < 2; ++print) {
            LetterList again(formContext(), m_folder.path());
            again.Gen_Report_Data(appNo, testId, QStringLiteral("print"));
            ASSERT_TRUE(test::processEventsUntil([&] { return !again.busy(); }));
        }
        // Neither of the two prints adds a message.
        EXPECT_EQ(messages.texts().size(), told) << messages.texts().join(u'|').toStdString();
        EXPECT_EQ(savedFiles(), (QStringList{stem + QStringLiteral("-D1.pdf"), stem + QStringLiteral(".pdf")}));
        EXPECT_EQ(test::printedJobs(stem + QStringLiteral(" Candidate Copy")).size(), 1) << "the original";
        EXPECT_EQ(test::printedJobs(stem + QStringLiteral("-D1 Candidate Copy [Duplicate]")).size(), 1);
        for (const char* suffix : {".pdf", "-D1.pdf"}) {
            const auto pdf = test::openPdf(QDir(settings.documentFolder).filePath(stem + QLatin1String(suffix)),
                                           QLatin1String(kOpenPassword));
            ASSERT_TRUE(pdf);
            EXPECT_EQ(pdf->text().contains(QStringLiteral("[Duplicate]")), QLatin1String(suffix) == QLatin1String("-D1.pdf"))
                << suffix;
        }
    }
}

// Quitting while a letter still waits at its printer takes the job off the queue: the quit
// question says so first, by the close box and by Exit alike, and No leaves the job waiting.
TEST_F(AdmissionTest, QuittingWhileALetterWaitsAtItsPrinterSaysSoBeforeItAsks)
{
    seed({"W1", "KW1", 7});
    settings.printDestination = test::kStoppedQueue;
    // Longer than the cases take on the busiest machine: the letter still waits when each asks.
    settings.printWaitSeconds = 300;
    struct Case {
        const char* name;
        bool fromMenu;
        const char* question;
    };
    // The close box and the Exit menu each have their own wording and capitalisation of the
    // question, and each is checked exactly as written.
    const Case cases[] = {{"close box", false, "Are You sure about Quiting ?"},
                          {"Exit", true, "Are You Sure About Quiting ?"}};
    test::MessageRecorder messages;
    LetterList form(formContext(), m_folder.path());
    form.Gen_Report_Data(QStringLiteral("W1"), QStringLiteral("KW1"), QStringLiteral("print"));
    ASSERT_TRUE(form.busy()) << "the letter waits at the stopped printer";
    Db unopened;
    // A main window with an unopened database and a folder that does not exist; only its quit path
    // is used.
    MdiMainMenu window(terminal, settings, unopened, QStringLiteral("/nonexistent"));
    std::optional<int> ended;
    // The end callback records the exit code instead of ending the test process.
    window.setEndClient([&](int code) { ended = code; });
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // No declines the quit, so the letter keeps waiting.
        messages.answerNext(Messages::Answer::No);
        if (c.fromMenu)
            window.control(QStringLiteral("MnuExit"))->trigger();
        else
            window.close();
        QApplication::processEvents();
        ASSERT_EQ(messages.texts().size(), 1);
        // One box: the waiting-letter warning, a blank line, then the window's own quit question.
        EXPECT_EQ(messages.texts().front(),
                  QStringLiteral("Still waiting to be printed: \"ADM-W1-KW1 Candidate Copy\" at the printer "
                                 "counsel-stopped. Quitting now takes it off the printer's queue: it will not print, "
                                 "and an admission order waiting for it is not recorded. The saved copy is kept.\n\n")
                      + QLatin1String(c.question));
        EXPECT_FALSE(ended.has_value());
        EXPECT_TRUE(form.busy()) << "No leaves the letter waiting";
    }
    // Someone at the printer cancels the job: it ends as every other, and is told.
    cups_job_t* jobs = nullptr;
    // The active jobs of this user on the stopped queue, as CUPS lists them; the 1 asks for the
    // caller's own jobs only.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, test::kStoppedQueue.toUtf8().constData(), 1,
                                   CUPS_WHICHJOBS_ACTIVE);
    ASSERT_EQ(count, 1) << test::jobsStillWaiting().join(u',').toStdString();
    // Cancels the job at the print system; the form's job then ends like any other.
    ASSERT_EQ(cupsCancelJob2(CUPS_HTTP_DEFAULT, jobs[0].dest, jobs[0].id, 0), IPP_STATUS_OK);
    // Frees the array cupsGetJobs2 allocated.
    cupsFreeJobs(count, jobs);
    ASSERT_TRUE(test::processEventsUntil([&] { return !form.busy(); }));
    messages.clear();
    messages.answerNext(Messages::Answer::No);
    window.close();
    QApplication::processEvents();
    // With nothing waiting, the close box asks its bare question.
    EXPECT_EQ(messages.texts(), QStringList{"Are You sure about Quiting ?"}) << "nothing waits any more";
}

// A terminal with a letter of this suite's database waiting at the stopped printer, as a process
// of its own (tests/admission/letterclient.cpp), started and ended here as a logout, a shutdown
// or a kill would end the client. Its record of the jobs it has under way is kept under `data`
// (its $XDG_DATA_HOME).
class WaitingTerminal {
public:
    // The limit, in milliseconds, on each wait for the process to speak or to end.
    static constexpr int kDeadlineMs = 60000;

    WaitingTerminal(const Settings& settings, const QString& data, const QString& programFolder, const Paid& candidate)
    {
        // The shared environment, plus the stopped queue and a 600-second wait.
        QProcessEnvironment env = environment(settings, data);
        env.insert(QStringLiteral("COUNSEL_PRINTER"), test::kStoppedQueue);
        // Long enough that the letter still waits when the test ends the terminal.
        env.insert(QStringLiteral("COUNSEL_PRINT_WAIT_SECONDS"), QStringLiteral("600"));
        process.setProcessEnvironment(env);
        // COUNSEL_LETTER_CLIENT is the letter client's path, supplied as a macro. It is given the
        // candidate's two keys and the program folder.
        process.start(QStringLiteral(COUNSEL_LETTER_CLIENT),
                      {QLatin1String(candidate.appNo), QLatin1String(candidate.testId), programFolder});
    }
    // A process still running when the case ends is killed, so no terminal outlives the case.
    ~WaitingTerminal()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kDeadlineMs);
        }
    }

    // The environment of a terminal process: this suite's database and document folder, the
    // test's print system and print user, its data under `data`, boxes answered and logged.
    static QProcessEnvironment environment(const Settings& settings, const QString& data)
    {
        // Starts from this process's environment and adds the suite's server, document folder and
        // document passwords.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        test::insertServerEnvironment(env, settings.connection);
        env.insert(QStringLiteral("COUNSEL_DOCUMENT_FOLDER"), settings.documentFolder);
        env.insert(QStringLiteral("COUNSEL_DOCUMENT_OPEN_PASSWORD"), settings.documentOpenPassword);
        env.insert(QStringLiteral("COUNSEL_DOCUMENT_WRITE_PASSWORD"), settings.documentWritePassword);
        // The per-user data folder, which holds the client's record of jobs under way, points at
        // the case's temporary folder.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        // offscreen lets the client run without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Every box the client shows is logged to messages.txt in the data folder; the killed-run
        // case reads that file.
        env.insert(QLatin1String(kMessageLogVariable), QDir(data).filePath(QStringLiteral("messages.txt")));
        return env;
    }

    // Started, and its letter's job waits at the printer.
    ::testing::AssertionResult waiting()
    {
        // Polls in 100 ms steps until a line arrives, and gives up if the process ends or the
        // deadline passes.
        const QDeadlineTimer deadline(kDeadlineMs);
        while (!process.canReadLine()) {
            if (process.state() == QProcess::NotRunning || deadline.hasExpired())
                return ::testing::AssertionFailure()
                    << "the terminal never had its letter waiting: " << process.readAllStandardError().toStdString();
            process.waitForReadyRead(100);
        }
        // The first line must be exactly 'waiting'.
        if (process.readLine().trimmed() != "waiting")
            return ::testing::AssertionFailure() << "the terminal said something else";
        return ::testing::AssertionSuccess();
    }

    // Ends it with `signal` and waits, within the deadline, until it has ended.
    bool endWith(int signal)
    {
        ::kill(pid_t(process.processId()), signal);
        // False if the process has not finished within the deadline.
        return process.waitForFinished(kDeadlineMs);
    }

    // Appends what the process wrote to standard error since the last call, and returns everything
    // gathered so far.
    QString log() { return m_log += QString::fromLocal8Bit(process.readAllStandardError()); }

    // Public, so the cases can kill the process and read its exit status and code directly.
    QProcess process;

private:
    QString m_log;
};

// A client ended by a signal (TERM from a logout or a shutdown, HUP, INT from Ctrl+C) ends as
// Exit does: its letter still waiting at the printer is taken off the queue, its log says so, and
// since that letter never reached the paper the next print of it is the original, which records
// the order.
TEST_F(AdmissionTest, AClientEndedByASignalTakesItsWaitingLetterOffAndSaysSo)
{
    struct Case {
        const char* name;
        int signal;
        const char* signalName;
        Paid candidate;
    };
    // TERM, HUP and INT, each with its own candidate so that one case's letter cannot pass for
    // another's.
    const Case cases[] = {
        {"TERM, a logout or a shutdown", SIGTERM, "TERM", {"S1", "KS1", 7}},
        {"HUP, the terminal window closed", SIGHUP, "HUP", {"S2", "KS2", 8}},
        {"INT, Ctrl+C", SIGINT, "INT", {"S3", "KS3", 9}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(test::printJobsGone()) << "what the cases before printed";
        SCOPED_TRACE(c.name);
        seed(c.candidate);
        const QString stem = QStringLiteral("ADM-%1-%2").arg(QLatin1String(c.candidate.appNo), QLatin1String(c.candidate.testId));
        QTemporaryDir data;
        // A fresh data folder for each case.
        WaitingTerminal terminal(settings, data.path(), m_folder.path(), c.candidate);
        ASSERT_TRUE(terminal.waiting());
        // The job must really be waiting at the stopped queue before the signal is sent.
        ASSERT_TRUE(letterWaiting(stem)) << test::jobsStillWaiting().join(u',').toStdString();

        ASSERT_TRUE(terminal.endWith(c.signal)) << "the terminal did not end";
        // NormalExit means the client caught the signal and ended itself; a process killed by the
        // signal would report CrashExit.
        EXPECT_EQ(terminal.process.exitStatus(), QProcess::NormalExit) << "it ended itself, the signal did not";
        // The exit code is kExitSignalled plus the signal's number.
        EXPECT_EQ(terminal.process.exitCode(), kExitSignalled + c.signal);
        EXPECT_FALSE(letterWaiting(stem)) << "taken off the queue";
        const QString log = terminal.log();
        EXPECT_TRUE(log.contains(QStringLiteral("counsel: ended by the signal %1\n").arg(QLatin1String(c.signalName))))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("counsel: \"%1 Candidate Copy\" was taken off the queue of the printer "
                                                "counsel-stopped as the client ended: it will not print, and its saved "
                                                "copy counts as never printed\n")
                                     .arg(stem)))
            << log.toStdString();
        // The record of jobs under way, counsel/print-jobs under the data folder, must be left
        // empty.
        EXPECT_EQ(QDir(QDir(data.path()).filePath(QStringLiteral("counsel/print-jobs"))).entryList(QDir::Files), QStringList{})
            << "nothing left for the next start";
        // The candidate's next print, made in this process, must be the original.
        expectTheNextPrintIsTheOriginal(c.candidate);
    }
}

// A run that ended without taking its letter off (killed, the power cut) leaves it waiting; the
// next start of the client on the machine takes it off before anything else, and says so. A job
// of a run still going, at the same printer for the same print user, is that run's own and
// stays.
TEST_F(AdmissionTest, ALetterAKilledRunLeftWaitingIsTakenOffByTheNextStartAndNoOtherRunsLetter)
{
    const Paid killedOne{"K1", "KK1", 7};
    const Paid runningOne{"L1", "KL1", 8};
    seed(killedOne);
    seed(runningOne);
    QTemporaryDir data;
    WaitingTerminal killed(settings, data.path(), m_folder.path(), killedOne);
    // Both terminals share one data folder, as two runs on one machine would.
    WaitingTerminal running(settings, data.path(), m_folder.path(), runningOne);
    ASSERT_TRUE(killed.waiting());
    ASSERT_TRUE(running.waiting());
    // QProcess::kill sends SIGKILL, which the client cannot catch, so this run takes nothing off
    // the queue.
    killed.process.kill();
    ASSERT_TRUE(killed.process.waitForFinished(WaitingTerminal::kDeadlineMs));
    ASSERT_TRUE(letterWaiting(QStringLiteral("ADM-K1-KK1"))) << "a killed run takes nothing off";

    // The client itself starts on the machine; its database is away, so it ends after start-up.
    QTcpServer probe;
    // Binds a free local port and closes it again, leaving a port on which nobody listens.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int closedPort = probe.serverPort();
    probe.close();
    QProcessEnvironment env = WaitingTerminal::environment(settings, data.path());
    env.insert(QStringLiteral("COUNSEL_DB_PORT"), QString::number(closedPort));
    // A three-second connect limit keeps the refused start short.
    env.insert(QStringLiteral("COUNSEL_DB_CONNECT_TIMEOUT"), QStringLiteral("3"));
    QProcess client;
    client.setProcessEnvironment(env);
    // COUNSEL_BINARY is the client itself, started with no arguments.
    client.start(QStringLiteral(COUNSEL_BINARY), {});
    ASSERT_TRUE(client.waitForFinished(WaitingTerminal::kDeadlineMs)) << "the client did not end";
    // The client ends with kExitRefused once it cannot reach its database.
    EXPECT_EQ(client.exitCode(), kExitRefused);
    const QString log = QString::fromLocal8Bit(client.readAllStandardError());
    EXPECT_TRUE(log.contains(QStringLiteral(
        "counsel: \"ADM-K1-KK1 Candidate Copy\" was still waiting at the printer counsel-stopped, left by a run of the "
        "client that ended without taking it off; it was taken off the queue: it will not print, and its saved copy "
        "counts as never printed\n")))
        << log.toStdString();
    // Nothing is said about the running terminal's letter.
    EXPECT_FALSE(log.contains(QStringLiteral("ADM-L1"))) << log.toStdString();
    EXPECT_FALSE(letterWaiting(QStringLiteral("ADM-K1-KK1")));
    EXPECT_TRUE(letterWaiting(QStringLiteral("ADM-L1-KL1"))) << "the running terminal's letter stays";
    QFile messages(QDir(data.path()).filePath(QStringLiteral("messages.txt")));
    ASSERT_TRUE(messages.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(messages.readAll()).contains(QStringLiteral("Change the Connection String")))
        << "start-up went on as usual after";
    expectTheNextPrintIsTheOriginal(killedOne);

    // A second start finds nothing more to do: the record went with the job.
    QProcess again;
    // The same environment and the same data folder as the first start.
    again.setProcessEnvironment(env);
    again.start(QStringLiteral(COUNSEL_BINARY), {});
    ASSERT_TRUE(again.waitForFinished(WaitingTerminal::kDeadlineMs));
    EXPECT_FALSE(QString::fromLocal8Bit(again.readAllStandardError()).contains(QStringLiteral("ADM-")));

    // Ends the running terminal with TERM, which takes its own letter off.
    ASSERT_TRUE(running.endWith(SIGTERM));
    EXPECT_FALSE(letterWaiting(QStringLiteral("ADM-L1-KL1")));
}

// The desktop session ending (its manager asks the client to save its work) ends the client as
// Exit does, and takes its waiting letter off at once: the session may end the process without
// another word.
TEST_F(AdmissionTest, TheDesktopSessionEndingTakesAWaitingLetterOffAndEndsTheClient)
{
    const Paid candidate{"D1", "KD1", 7};
    seed(candidate);
    // A stopped queue and a long wait, so the letter is still waiting when the session ends.
    settings.printDestination = test::kStoppedQueue;
    settings.printWaitSeconds = 300;
    test::MessageRecorder messages;
    LetterList form(formContext(), m_folder.path());
    form.Gen_Report_Data(QStringLiteral("D1"), QStringLiteral("KD1"), QStringLiteral("print"));
    ASSERT_TRUE(form.busy());
    ASSERT_TRUE(letterWaiting(QStringLiteral("ADM-D1-KD1")));
    std::optional<int> ended;
    {
        // ClientEnd hands the code it would end with to the callback, and is destroyed as soon as
        // sessionEnds returns.
        ClientEnd end([&ended](int code) { ended = code; });
        end.sessionEnds();
    }
    EXPECT_EQ(ended, kExitNormal);
    EXPECT_FALSE(letterWaiting(QStringLiteral("ADM-D1-KD1")));
    // No print is still under way afterwards.
    EXPECT_EQ(printsUnderWay(), QStringList{});
    EXPECT_EQ(messages.texts(), QStringList{}) << "no box while the session ends";
    expectTheNextPrintIsTheOriginal(candidate);
}

// ---- The terminal a form works for ----

// Every form of the admission, report and board stages works for the terminal and on the
// connection it is handed, and reads nothing of the suite's own: with those emptied and closed,
// each still finds the round's candidates through a context and a connection of its own (the
// boards and the report runs through connections they open from the context's settings).
TEST_F(AdmissionTest, EachFormWorksForTheContextItIsHanded)
{
    seed({"A1", "K1", 25});
    seed({"W3", "KW3", 3, "GM", "GEN", "Orlev", false, false});

    // From here on the suite's connection must stay closed, as the last check confirms.
    leaveSuiteTerminal();
    // A terminal of its own, on a connection opened from the database settings.
    test::OwnTerminal own(database().settings());
    own.terminal.univCode = QStringLiteral("001");
    own.terminal.univName = QStringLiteral("Orlev University");
    own.terminal.counDesc = QStringLiteral("General Counselling");
    own.terminal.year = QStringLiteral("2026");
    own.terminal.compName = QStringLiteral("COUNTER 9");
    own.terminal.user = QStringLiteral("OWN");
    const FormContext context = own.context();

    // The application number in the first grid row, or an empty string when there is no grid or no
    // row.
    const auto firstListed = [](ChildForm& form) {
        auto* spread = form.findChild<SpreadGrid*>(QStringLiteral("spread"));
        return spread && spread->rowCount() > 0 ? spread->text(1, 2) : QString();
    };
    // The round of the filter, and the centres its centre list read (the seat matrix has none).
    const auto reportRound = [](ReportFilterForm& form, bool centreList = true) {
        // The round's fields, then every centre in the combo after its first entry, all joined
        // with a vertical bar.
        const ReportFilter f = form.filter();
        QStringList shown{f.counType, f.counDesc, f.univName};
        for (int i = 1; centreList && i < form.combo(0)->count(); ++i)
            shown << form.combo(0)->itemText(i);
        return shown.join(u'|');
    };
    // GEN with the own terminal's description and university, then both centres.
    const QString reportShown = QStringLiteral("GEN|General Counselling|Orlev University|Orlev|Daravuved");
    const std::vector<test::FormUse> uses = {
        {"admission order list",
         [&] {
             frmadmlist form(context);
             form.formActivate();
             return firstListed(form);
         },
         QStringLiteral("A1")},
        {"attendance list",
         [&] {
             frmattendlist form(context);
             form.refresh();
             return firstListed(form);
         },
         QStringLiteral("W3")},
        {"candidate list filter", [&] { repcandlist form(context); return reportRound(form); }, reportShown},
        {"allotment list filter", [&] { repallotlist form(context); return reportRound(form); }, reportShown},
        {"cancelled list filter", [&] { repseatcancel form(context); return reportRound(form); }, reportShown},
        {"payment list filter", [&] { reppaymentlist form(context); return reportRound(form); }, reportShown},
        {"seat matrix filter", [&] { repseatmatrix form(context); return reportRound(form, false); },
         QStringLiteral("GEN|General Counselling|Orlev University")},
        {"hall board",
         [&] {
             frmdisplay6 board(context);
             board.refreshPanels(true);
             // The text of the field txtallot(5); sections 0 to 1, split on five spaces, keep the
             // rank and the KESTO id.
             const QString next = board.findChild<QLineEdit*>(QStringLiteral("txtallot(5)"))->text();
             return next.section(QStringLiteral("     "), 0, 1);
         },
         QStringLiteral("Rank : 3     KESTO Id. : KW3")},
        {"counter board",
         [&] {
             frmdisplay2 board(context);
             board.Display_Counters();
             // The counter grid's cell at row 2, column 2 must read 3.
             return board.findChild<FlexGrid*>(QStringLiteral("MSF"))->textMatrix(2, 2);
         },
         QStringLiteral("3")},
    };
    // Runs each use and expects it to show its listed text.
    test::expectEachUseShows(uses);
    // The suite's own connection was never reopened.
    EXPECT_FALSE(connection.isOpen());
}

} // namespace
} // namespace counsel
