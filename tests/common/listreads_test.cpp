#include "admission/admissionstore.h"
#include "allotment/allotliststore.h"
#include "common/blocklist.h"
#include "common/db.h"
#include "fees/paymentliststore.h"

#include "support/testdatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace counsel {
namespace {

// The rows a statement makes the server step through (index walks and whole-table reads), as
// the session's handler counters tell them.
long long rowsStepped(Db& db)
{
    long long total = 0;
    for (const DbRow& row :
         db.query(QStringLiteral("select variable_value from information_schema.session_status where variable_name"
                                 " in ('HANDLER_READ_NEXT', 'HANDLER_READ_PREV', 'HANDLER_READ_RND_NEXT')")))
        total += row.at(0).toLongLong();
    return total;
}

// Where a seeded record stands: a registration cancelled before verification, a paid seat
// cancelled, or one cancelled with its candidate still suspended.
enum class Stage { Registered, Verified, Allotted, Paid, RegistrationCancelled, Cancelled, Suspended };

// The pending-allotment, fee-pending, attendance and suspension reset lists read what they
// show, however many records of the centre are at another stage: a short list and the end of a
// long one step through about as many rows as they return.
class ListReadsTest : public test::DatabaseSuite {
protected:
    void SetUp() override
    {
        database().truncateAll();
        db().exec(QStringLiteral("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)"));
    }

    // `count` candidates with one record each at `stage`, numbered from `first`. The records of
    // other stages are scattered over ranks 1 to 2000, before, among and after the listed ones.
    static void seed(int first, int count, Stage stage, const QString& place = QStringLiteral("Orlev"),
                     const char* rank = "mod(seq * 37, 2000) + 1")
    {
        const bool verified = stage != Stage::Registered && stage != Stage::RegistrationCancelled;
        const bool cancelled =
            stage == Stage::RegistrationCancelled || stage == Stage::Cancelled || stage == Stage::Suspended;
        const bool paid = stage == Stage::Paid || stage == Stage::Cancelled || stage == Stage::Suspended;
        const bool allotted = stage == Stage::Allotted || paid;
        const bool suspended = stage == Stage::Suspended;
        // One row a number: %1 to %2 are the numbers, %3 the rank each takes.
        const auto insertNumbered = [&](const QString& sql, const QVariantList& params) {
            db().exec(sql.arg(first).arg(first + count - 1).arg(QLatin1String(rank)), params);
        };
        insertNumbered(QStringLiteral("insert into student(app_no, fexamregno, frank, fsubcode, fname, fcatcode, fregister,"
                                      " fverify, fsuspend) select lpad(seq, 5, '0'), concat('T', lpad(seq, 5, '0')), %3,"
                                      " 'BTECH', concat('NAME ', seq), 'GM', 'T', if(?, 'T', null), if(?, 'T', null)"
                                      " from seq_%1_to_%2"),
                       {verified ? 1 : 0, suspended ? 1 : 0});
        insertNumbered(QStringLiteral("insert into seatallot(fappno, fexamregno, frank, fmainsub, fcountype, fregdate,"
                                      " fregplace, fverifydate, fallotdate, frecdate, fcanceldate)"
                                      " select lpad(seq, 5, '0'), concat('T', lpad(seq, 5, '0')), %3, 'BTECH',"
                                      " 'GEN', '2025-06-01 09:00:00', ?, if(?, '2025-06-01 10:00:00', null),"
                                      " if(?, '2025-06-01 11:00:00', null), if(?, '2025-06-01 12:00:00', null),"
                                      " if(?, '2025-06-01 13:00:00', null) from seq_%1_to_%2"),
                       {place, verified ? 1 : 0, allotted ? 1 : 0, paid ? 1 : 0, cancelled ? 1 : 0});
    }

    static QStringList expectedIds(int first, int count)
    {
        QStringList ids;
        for (int n = first; n < first + count; ++n)
            ids.append(QStringLiteral("T%1").arg(n, 5, 10, QLatin1Char('0')));
        return ids;
    }
};

struct Read {
    QStringList testIds;
    long long stepped = 0;
};

// Runs a block read and counts the rows it stepped through, less what the count itself costs.
Read measure(Db& db, const std::function<QStringList()>& block)
{
    const long long a = rowsStepped(db);
    const long long b = rowsStepped(db);
    const long long own = b - a;
    Read read;
    read.testIds = block();
    read.stepped = rowsStepped(db) - b - own;
    return read;
}

template <typename Rows>
QStringList idsOf(const Rows& rows)
{
    QStringList ids;
    for (const auto& row : rows)
        ids.append(row.testId);
    return ids;
}

// The records a list shows are numbered from 3000 on; a block read among the centre's records
// of other stages steps through exactly the rows it steps through without them.
TEST_F(ListReadsTest, ShortListAndTheEndOfALongOneStepThroughWhatTheyShow)
{
    constexpr int kEarlier = 600;
    constexpr int kFirstShown = 3000;
    enum class List { Allotment, Fee, Attendance, Reset };
    const auto listedStage = [](List list) {
        switch (list) {
        case List::Fee:
            return Stage::Allotted;
        case List::Reset:
            return Stage::Suspended;
        case List::Allotment:
        case List::Attendance:
            break;
        }
        return Stage::Verified;
    };
    struct Case {
        const char* name;
        List list;
        int rows;     // rows the list holds
        int boundary; // rows shown before the block read (0: the list's first block)
    };
    const std::vector<Case> cases = {
        {"short allotment list", List::Allotment, 7, 0},
        {"end of a long allotment list", List::Allotment, 260, 250},
        {"allotment list one row past a block's end", List::Allotment, BlockList::kBlockRows + 1, BlockList::kBlockRows},
        {"short fee list", List::Fee, 5, 0},
        {"end of a long fee list", List::Fee, 230, 200},
        {"fee list one row past a block's end", List::Fee, BlockList::kBlockRows + 1, BlockList::kBlockRows},
        {"short attendance list", List::Attendance, 6, 0},
        {"end of a long attendance list", List::Attendance, 240, 200},
        {"attendance list one row past a block's end", List::Attendance, BlockList::kBlockRows + 1,
         BlockList::kBlockRows},
        {"short suspension reset list", List::Reset, 8, 0},
        {"end of a long suspension reset list", List::Reset, 250, 240},
        {"suspension reset list one row past a block's end", List::Reset, BlockList::kBlockRows + 1,
         BlockList::kBlockRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The listed records take ranks 1000 and on, one each, in the order of their numbers.
        seed(kFirstShown, c.rows, listedStage(c.list), QStringLiteral("Orlev"), "seq - 2000");
        const QStringList all = expectedIds(kFirstShown, c.rows);
        std::optional<ListKey> boundary;
        if (c.boundary > 0) {
            const QString testId = all.at(c.boundary - 1);
            const DbRow row =
                db().queryOne(QStringLiteral("select frank, fregcode, fappno from seatallot where fexamregno = ?"), {testId});
            boundary = ListKey{row.at(0), row.at(2), testId, row.at(1)};
        }
        // The centre's block after `boundary`, of the whole rank window, as the list's form asks.
        const QString gen = QStringLiteral("GEN");
        const QString orlev = QStringLiteral("Orlev");
        const QString btech = QStringLiteral("BTECH");
        const QString from = QStringLiteral("00000");
        const QString to = QStringLiteral("99999");
        AdmissionListStore admissions(db());
        AllotListStore allotments(db());
        PaymentListStore payments(db());
        const auto block = [&]() -> QStringList {
            switch (c.list) {
            case List::Attendance:
                return idsOf(admissions.attendanceBlock(RoundListFilter{gen, orlev, btech, from, to}, BlockSide::After,
                                                        boundary, BlockList::kBlockRows));
            case List::Reset:
                return idsOf(allotments.suspendedBlock(AllotListFilter{gen, orlev, btech, from, to, true},
                                                       BlockSide::After, boundary, BlockList::kBlockRows));
            case List::Allotment:
                return idsOf(allotments.pendingBlock(AllotListFilter{gen, orlev, btech, from, to, true},
                                                     BlockSide::After, boundary, BlockList::kBlockRows));
            case List::Fee:
                break;
            }
            return idsOf(payments.pendingBlock(PaymentListFilter{gen, orlev, btech, from, to}, BlockSide::After, boundary,
                                               BlockList::kBlockRows));
        };
        const auto readBlock = [&] { return measure(db(), block); };
        const int expected = std::min(c.rows - c.boundary, int(BlockList::kBlockRows));
        // What the block costs when the centre's records are all on the list ...
        const Read alone = readBlock();
        EXPECT_EQ(alone.testIds, all.mid(c.boundary, expected));
        // A block is read from its first rank on, not sorted out of the whole list: each row
        // shown is stepped to once in the index and once more where the server orders a small
        // list through a temporary table, and a few steps begin and end the read.
        EXPECT_LE(alone.stepped, 2 * expected + 3) << "the block stepped through rows before it";

        // ... and among records still to be verified, waiting for a seat, paid, cancelled and of
        // the other centre, before, among and after the listed ones in rank. (A suspension
        // that was reset leaves its cancelled record behind, which the reset list steps over:
        // those are not seeded for it.)
        seed(1, kEarlier, Stage::Registered);
        if (c.list == List::Fee || c.list == List::Reset)
            seed(kEarlier + 1, kEarlier, Stage::Verified);
        seed(3 * kEarlier + 1, 50, Stage::Paid);
        seed(3 * kEarlier + 51, 50, c.list == List::Reset ? Stage::Allotted : Stage::Cancelled);
        seed(3 * kEarlier + 101, 50, listedStage(c.list), QStringLiteral("Daravuved"));
        seed(3 * kEarlier + 151, 50, Stage::RegistrationCancelled);
        const Read among = readBlock();
        EXPECT_EQ(among.testIds, all.mid(c.boundary, expected));
        EXPECT_EQ(among.stepped, alone.stepped) << "the block stepped through records it does not show";
    }
}

} // namespace
} // namespace counsel
