#include "fees/erpservice.h"
#include "fees/feestore.h"
#include "fees/frmpayment.h"

#include "common/busystep.h"
#include "common/http.h"
#include "common/instrumentgrid.h"
#include "common/messages.h"
#include "common/openconnection.h"
#include "support/httpsstandin.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"
#include "support/testrelay.h"
#include "support/waituntil.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace counsel {
namespace {

using Items = QList<QPair<QString, QString>>;

// A reply of the ERP: the SAN in part 2, the receipt numbers in parts 5, 6 and 7.
QByteArray erpReply(const char* sanKey, const char* san, const char* receipt)
{
    // The SAN key is a parameter so that cases can send a wrong marker such as "sano", or the
    // "Newsan" key of a college change; the one receipt value fills all three receipt fields.
    return QByteArray("{\"status\":\"ok\",\"msg\":\"saved\",\"") + sanKey + "\":\"" + san
           + "\",\"a\":\"1\",\"b\":\"2\",\"colrecno\":\"" + receipt + "\",\"univrecno\":\"" + receipt
           + "\",\"degrecno\":\"" + receipt + "\"}";
}

// Builds the inputs shared by every CallErpService case; only the counselling type and the old
// institution vary. The name holds '&', a blank and '+', so the reserved-character checks of the
// first test have something to catch.
ErpInputs inputs(const char* counType, const char* oldInstitution = "")
{
    ErpInputs in;
    in.testId = QStringLiteral("K1");
    in.name = QStringLiteral("ANU & RAO+SONS");
    in.today = QStringLiteral("2026-07-01");
    in.dob = QStringLiteral("2008-02-03");
    in.fatherName = QStringLiteral("RAO");
    in.gender = QStringLiteral("M");
    in.year = QStringLiteral("2026");
    in.institution = QStringLiteral("INST5001");
    in.programme = QStringLiteral("CO0147");
    in.branch = QStringLiteral("BR0037");
    // Two instrument rows in the ERP's list form, fields joined by "||" and rows by '^'.
    in.instruments = QStringLiteral("SBI||123||100000||DD^CAN||7||20000||CH");
    in.counType = QLatin1String(counType);
    in.oldInstitution = QLatin1String(oldInstitution);
    in.oldBranch = QStringLiteral("BR0011");
    in.oldSan = QStringLiteral("S000000001");
    return in;
}

class ErpTest : public test::TerminalSuite {
protected:
    // Runs once for the suite: creates a temporary folder, makes a self-signed certificate named
    // "erp" in it, and adds that certificate to the ones Http trusts. s_ready turns false if
    // either step fails; it is asserted in SetUp rather than here, so each test reports the cause.
    static void SetUpTestSuite()
    {
        TerminalSuite::SetUpTestSuite();
        s_folder = std::make_unique<QTemporaryDir>();
        s_credentials = test::makeSelfSigned(s_folder->path(), QStringLiteral("erp"));
        s_ready = s_credentials && Http::addTrustedCertificates(s_credentials->certificate);
    }
    static void TearDownTestSuite()
    {
        // Removing the folder deletes the certificate files once every test of the suite has run.
        s_folder.reset();
        TerminalSuite::TearDownTestSuite();
    }
    // A round of the "049" university: its masters, and the seat 5001/CS that candidates hold.
    void seedRound()
    {
        // The university code "049" is what makes Submit ask for the SAN; the course fee of 120000
        // matches the draft amount the form tests enter in the grid.
        terminal.univCode = QStringLiteral("049");
        terminal.year = QStringLiteral("2026");
        exec("insert into control(fsubcode, fcountype, frecno) values ('BTECH', 'GEN', 0)");
        exec("insert into mascategory(fcategory, fdescpn, forder) values ('GM', 'General Merit', 1)");
        exec("insert into college(fcollcode, fcollname, funivcollcode) values ('5001', 'First College', 'INST5001')");
        exec("insert into subject(fmainsub, fsubcode, fsubname, funivsubcode) values ('BTECH', 'CS', 'CS', 'BR0028')");
        exec("insert into coursefee(fcollcode, fmainsub, fsubcode, fcatcode, ffee) values ('5001', 'BTECH', 'CS', 'GM',"
             " 120000)");
        exec("insert into masbank(fbankcode, fbankname) values ('SBI', 'State Bank')");
    }
    // A candidate of rank 1 allotted the seat 5001/CS with allotment number `allotNo`.
    static void seedAllotted(const QString& appNo, const QString& testId, const QString& name, int allotNo)
    {
        // Gender "Female" is expected to reach the ERP as "F", and college 5001 with subject CS,
        // whose university code is BR0028, as sbrn BR0028. The allotment date comes from the
        // database server's clock, not the local one.
        test::seedCandidate(db(), {appNo, testId, test::Stage::Verified, 1, QStringLiteral("BTECH"), QStringLiteral("GM"),
                                   QStringLiteral("Female"), QStringLiteral("GEN"), QStringLiteral("Orlev"),
                                   {{QStringLiteral("fname"), name},
                                    {QStringLiteral("ffatname"), QStringLiteral("RAO")},
                                    {QStringLiteral("fcollcode"), QStringLiteral("5001")},
                                    {QStringLiteral("fph"), QStringLiteral("No")},
                                    {QStringLiteral("flowincome"), QStringLiteral("No")},
                                    {QStringLiteral("fdob"), QStringLiteral("2008-02-03")}},
                                   {{QStringLiteral("fcollcode"), QStringLiteral("5001")},
                                    {QStringLiteral("fsubcode"), QStringLiteral("CS")},
                                    {QStringLiteral("fcatcode"), QStringLiteral("GM")},
                                    {QStringLiteral("fallotno"), allotNo},
                                    {QStringLiteral("fallotdate"), db().queryOne(QStringLiteral("select now()")).at(0)}}});
    }

    void SetUp() override
    {
        TerminalSuite::SetUp();
        ASSERT_TRUE(s_ready) << "could not make or trust the test certificate (is the openssl program installed?)";
        m_stub = std::make_unique<test::HttpsStandIn>(*s_credentials);
        ASSERT_TRUE(m_stub->start());
    }

    // Parses the query of the first recorded request into ordered key/value pairs. With no '?',
    // indexOf gives -1 and mid(0) parses the whole target; with no request the target is empty and
    // so is the list. Since QLists are compared, order is checked as well as values, and a
    // percent-encoded name decodes back to "ANU & RAO+SONS".
    Items received() const
    {
        const QByteArray target = m_stub->targets.value(0);
        Items items;
        for (const auto& [key, value] :
             QUrlQuery(QString::fromLatin1(target.mid(target.indexOf('?') + 1))).queryItems(QUrl::FullyDecoded))
            items.append({key, value});
        return items;
    }

    inline static std::unique_ptr<QTemporaryDir> s_folder;
    // Certificate made once for the whole suite; left empty when making it failed.
    inline static std::optional<test::Credentials> s_credentials;
    inline static bool s_ready = false;
    std::unique_ptr<test::HttpsStandIn> m_stub;
};

// GEN and TFW both send saveKESTOLiveDet and differ only in ctgry, CT04 against CT05. BRC sends
// saveKESTOColChange when the old institution differs from the new one and saveKESTODegChange when
// they match. sinst goes lower-cased in the admission requests while the casual-round institutions
// keep their case, and the same-institution request sends the old branch BR0011 as branch and
// BR0037 as newbranch.
TEST_F(ErpTest, TheThreeRequestsCarryTheirExactParameters)
{
    struct Case {
        const char* name;
        const char* counType;
        const char* oldInstitution;
        Items expected;
    };
    const QString name = QStringLiteral("ANU & RAO+SONS");
    const QString list = QStringLiteral("SBI||123||100000||DD^CAN||7||20000||CH");
    const std::array cases = {
        Case{"admission",
             "GEN",
             "",
             {{"db", "tolvit"}, {"a", "saveKESTOLiveDet"}, {"univcode", "049"}, {"sname", name}, {"sdate", "2026-07-01"},
              {"sdob", "2008-02-03"}, {"spnm", "RAO"}, {"sgen", "M"}, {"sadyr", "2026"}, {"sinst", "inst5001"},
              {"scrs", "CO0147"}, {"sbrn", "BR0037"}, {"apno", "K1"}, {"bankcode", list}, {"ctgry", "CT04"}}},
        Case{"tuition fee waiver",
             "TFW",
             "",
             {{"db", "tolvit"}, {"a", "saveKESTOLiveDet"}, {"univcode", "049"}, {"sname", name}, {"sdate", "2026-07-01"},
              {"sdob", "2008-02-03"}, {"spnm", "RAO"}, {"sgen", "M"}, {"sadyr", "2026"}, {"sinst", "inst5001"},
              {"scrs", "CO0147"}, {"sbrn", "BR0037"}, {"apno", "K1"}, {"bankcode", list}, {"ctgry", "CT05"}}},
        Case{"casual round, another institution",
             "BRC",
             "INST5002",
             {{"db", "tolvit"}, {"a", "saveKESTOColChange"}, {"univcode", "049"}, {"oldsan", "S000000001"},
              {"oldinst", "INST5002"}, {"newinst", "INST5001"}, {"newcrsc", "CO0147"}, {"newbranch", "BR0037"},
              {"newcgry", "CT04"}, {"bankcode", list}}},
        Case{"casual round, same institution",
             "BRC",
             "INST5001",
             {{"db", "tolvit"}, {"a", "saveKESTODegChange"}, {"univcode", "049"}, {"san", "S000000001"},
              {"inst", "INST5001"}, {"crsc", "CO0147"}, {"branch", "BR0011"}, {"acayyear", "2026"}, {"newcgry", "CT04"},
              {"bankcode", list}, {"cgry", "CT04"}, {"newbranch", "BR0037"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_stub->targets.clear();
        m_stub->methods.clear();
        m_stub->heads.clear();
        m_stub->reply = {200, "fine"};
        // The base address ends in a slash here, yet the target must still begin with a single
        // "/app.php?".
        const ErpCall call = CallErpService(m_stub->address() + QStringLiteral("/"), inputs(c.counType, c.oldInstitution));
        // The body "fine" is not an ERP reply, yet the call succeeds and hands it back as it came;
        // reading the reply is left to readErpReply.
        EXPECT_TRUE(call.ok) << call.error.toStdString();
        EXPECT_EQ(call.reply, QStringLiteral("fine"));
        ASSERT_EQ(m_stub->targets.size(), 1);
        EXPECT_EQ(m_stub->methods.value(0), QByteArray("POST"));
        // The ERP may check the header its interface names.
        EXPECT_EQ(m_stub->header(0, "Content-Type"), QByteArray("application/json"));
        EXPECT_TRUE(m_stub->targets.value(0).startsWith("/app.php?")) << m_stub->targets.value(0).constData();
        // Reserved characters travel encoded, never as separators or blanks.
        EXPECT_FALSE(m_stub->targets.value(0).contains(' '));
        EXPECT_FALSE(m_stub->targets.value(0).contains('+'));
        EXPECT_EQ(received(), c.expected);
    }
}

// Every case must fail with a non-empty error: a status other than 200 (201 included), a reply
// held past the 1500 ms limit, a plain http address on port 1, and an address that is only a
// blank.
TEST_F(ErpTest, AFailedRequestIsAFailure)
{
    struct Case {
        const char* name;
        test::HttpsStandIn::Reply reply;
        const char* address; // empty: the stub's
    };
    const std::array cases = {
        Case{"server error", {500, erpReply("san", "S123456789", "R1"), false}, ""},
        Case{"created, not 200", {201, erpReply("san", "S123456789", "R1"), false}, ""},
        Case{"no answer in time", {200, {}, true}, ""},
        Case{"plain http", {200, {}, false}, "http://127.0.0.1:1"},
        Case{"no address set", {200, {}, false}, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_stub->reply = c.reply;
        const QString address = *c.address ? QLatin1String(c.address) : m_stub->address();
        const ErpCall call = CallErpService(address, inputs("GEN"), std::chrono::milliseconds(1500));
        EXPECT_FALSE(call.ok);
        EXPECT_FALSE(call.error.isEmpty());
        // The error must not contain the parameter name sname, so the query with the candidate's
        // particulars is not copied into the message.
        EXPECT_FALSE(call.error.contains(QStringLiteral("sname"))) << call.error.toStdString();
    }
}

// readErpReply takes the reply text, the action, the payable fee, the fee already on record and an
// earlier receipt. A status of fail is Refused; a LiveDetails SAN key other than "san", too few
// parts, an empty reply, or a SAN or receipt holding a quote or ';' is Malformed. CollegeChange
// accepts "Newsan". In BranchChange a blank receipt reads "NEW", and when paidBefore reaches
// payable (120000 of 120000) the earlier receipt EARLIER1 replaces D88, while 119999 keeps D88.
TEST(ErpReplyTest, ReadsTheSanAndTheReceiptNumberOrRefusesTheReply)
{
    using Kind = ErpReply::Kind;
    struct Case {
        const char* name;
        QByteArray reply;
        ErpAction action;
        double payable;
        double paidBefore;
        Kind kind;
        const char* san;
        const char* receipt;
    };
    // Because erpReply writes the same receipt into colrecno, univrecno and degrecno, these cases
    // fix the number read but not which field supplies it for each action.
    const std::array cases = {
        Case{"admission", erpReply("san", "S123456789", "R2026000123"), ErpAction::LiveDetails, 120000, 0, Kind::Answer,
             "S123456789", "R2026000123"},
        Case{"refusal marker", "{\"status\":\"fail\",\"res\":[]}", ErpAction::LiveDetails, 120000, 0, Kind::Refused, "",
             ""},
        Case{"no SAN marker", erpReply("sano", "S123456789", "R1"), ErpAction::LiveDetails, 120000, 0, Kind::Malformed,
             "", ""},
        Case{"too few parts", "{\"status\":\"ok\",\"msg\":\"saved\",\"san\":\"S1\"}", ErpAction::LiveDetails, 120000, 0,
             Kind::Malformed, "", ""},
        Case{"empty reply", "", ErpAction::LiveDetails, 120000, 0, Kind::Malformed, "", ""},
        Case{"SAN of the wrong shape", erpReply("san", "S1' or 1=1", "R1"), ErpAction::LiveDetails, 120000, 0,
             Kind::Malformed, "", ""},
        Case{"empty SAN", erpReply("san", "", "R1"), ErpAction::LiveDetails, 120000, 0, Kind::Malformed, "", ""},
        Case{"receipt of the wrong shape", erpReply("san", "S1", "R1;drop"), ErpAction::LiveDetails, 120000, 0,
             Kind::Malformed, "", ""},
        Case{"another institution", erpReply("Newsan", "S22", "C77"), ErpAction::CollegeChange, 120000, 100, Kind::Answer,
             "S22", "C77"},
        Case{"same institution", erpReply("san", "S33", "D88"), ErpAction::BranchChange, 120000, 100, Kind::Answer,
             "S33", "D88"},
        Case{"blank receipt in the casual round", erpReply("san", "S33", ""), ErpAction::BranchChange, 120000, 100,
             Kind::Answer, "S33", "NEW"},
        Case{"fee on record covers the payable fee", erpReply("san", "S33", "D88"), ErpAction::BranchChange, 120000,
             120000, Kind::Answer, "S33", "EARLIER1"},
        Case{"fee on record one short", erpReply("san", "S33", "D88"), ErpAction::BranchChange, 120000, 119999,
             Kind::Answer, "S33", "D88"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ErpReply read =
            readErpReply(QString::fromUtf8(c.reply), c.action, c.payable, c.paidBefore, QStringLiteral("EARLIER1"));
        EXPECT_EQ(read.kind, c.kind);
        // SAN and receipt are compared only for answers; the other kinds need not set them.
        if (c.kind == Kind::Answer) {
            EXPECT_EQ(read.san, QLatin1String(c.san));
            EXPECT_EQ(read.receiptNo, QLatin1String(c.receipt));
        }
    }
}

// erpInstrumentList writes each row as bank||number||amount||code and joins rows with '^'; here
// type D becomes DD and U becomes CH. GEN and 2ND send both rows, BRC leaves out the draft
// matching the "D-123*" argument and keeps only the CAN row, and TFW and JEE send an empty list.
TEST(ErpReplyTest, InstrumentListAndCodes)
{
    Instrument draft{QStringLiteral("D"), QStringLiteral("123"), {}, QStringLiteral("SBI - State Bank"),
                     QStringLiteral("SBI"), 100000};
    Instrument upi{QStringLiteral("U"), QStringLiteral("7"), {}, QStringLiteral("CAN - Canara"), QStringLiteral("CAN"),
                   20000};
    const std::vector<Instrument> rows{draft, upi};
    struct Case {
        const char* counType;
        const char* expected;
    };
    const std::array cases = {
        Case{"GEN", "SBI||123||100000||DD^CAN||7||20000||CH"}, Case{"2ND", "SBI||123||100000||DD^CAN||7||20000||CH"},
        Case{"BRC", "CAN||7||20000||CH"},                      Case{"TFW", ""},
        Case{"JEE", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(erpInstrumentList(rows, QLatin1String(c.counType), QStringLiteral("D-123*")), QLatin1String(c.expected))
            << c.counType;
    // erpBranchCode turns BR0028 into BR0037 for college 5002 and leaves it unchanged for 5001;
    // erpProgrammeCode knows MCA and gives nullopt for MBA.
    EXPECT_EQ(erpBranchCode(QStringLiteral("BR0028"), QStringLiteral("5002")), QStringLiteral("BR0037"));
    EXPECT_EQ(erpBranchCode(QStringLiteral("BR0028"), QStringLiteral("5001")), QStringLiteral("BR0028"));
    EXPECT_EQ(erpProgrammeCode(QStringLiteral("MCA")), QStringLiteral("CO0123"));
    EXPECT_EQ(erpProgrammeCode(QStringLiteral("MBA")), std::nullopt);
}

// Submit with the "049" numbering asks for the SAN; only a good reply is stored.
TEST_F(ErpTest, SubmitStoresTheSanOnlyFromAGoodReply)
{
    struct Case {
        const char* name;
        test::HttpsStandIn::Reply reply;
        const char* stored; // fsan|funivrecno
        bool closingQuestion;
    };
    const std::array cases = {
        Case{"good reply", {200, erpReply("san", "S123456789", "R2026000123"), false}, "S123456789|R2026000123", true},
        Case{"refused", {200, "{\"res\":[]}", false}, "-|-", true},
        Case{"server error", {500, erpReply("san", "S123456789", "R1"), false}, "-|-", false},
        Case{"no marker", {200, erpReply("sano", "S123456789", "R1"), false}, "-|-", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        settings.erpAddress = m_stub->address();
        m_stub->reply = c.reply;
        seedRound();
        seedAllotted(QStringLiteral("A1"), QStringLiteral("K1"), QStringLiteral("ANU"), 1);

        test::MessageRecorder messages;
        frmpayment form(formContext());
        // The receipt's own tests print it; here the print question is only answered.
        form.receiptOutput = [](QWidget*, const QString&, const QString&, bool) {};
        form.show();
        form.formActivate();
        form.findChild<QLineEdit*>(QStringLiteral("text(0)"))->setText(QStringLiteral("A1"));
        form.lookUp();
        auto* grid = form.findChild<InstrumentGrid*>(QStringLiteral("spread"));
        grid->setText(1, InstrumentGrid::TypeCol, QStringLiteral("D"));
        grid->setText(1, InstrumentGrid::NumberCol, QStringLiteral("123"));
        grid->setText(1, InstrumentGrid::BankCol, QStringLiteral("SBI - State Bank"));
        grid->setText(1, InstrumentGrid::AmountCol, QStringLiteral("120000"));
        // Three Yes answers are queued: the SAN question comes first, and after a good or refused
        // reply the print question comes last.
        for (int i = 0; i < 3; ++i)
            messages.answerNext(Messages::Answer::Yes);
        form.submit();

        const QStringList texts = messages.texts();
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_EQ(texts.first(), QStringLiteral("Do you want to get SAN No.?"));
        // The closing question follows a good or a refused reply but not a server error or a
        // malformed reply, whose last message is something else.
        EXPECT_EQ(texts.last().startsWith(QStringLiteral("Fee details updated successfully.")), c.closingQuestion)
            << texts.join(u'|').toStdString();
        // The fee stands whatever the ERP said.
        EXPECT_EQ(db().queryOne(QStringLiteral("select concat(ifnull(fsan,'-'), '|', ifnull(funivrecno,'-'), '|',"
                                               " frecno) from seatallot"))
                      .at(0),
                  QLatin1String(c.stored) + QStringLiteral("|10069"));
        // One request per case, whatever the ERP then answered.
        ASSERT_EQ(m_stub->targets.size(), 1);
        const Items sent = received();
        // The stored particulars reach the ERP converted: branch BR0028 from the subject's
        // university code, gender F from "Female", and the single draft as "SBI||123||120000||DD".
        EXPECT_TRUE(sent.contains({QStringLiteral("sbrn"), QStringLiteral("BR0028")}));
        EXPECT_TRUE(sent.contains({QStringLiteral("sgen"), QStringLiteral("F")}));
        EXPECT_TRUE(sent.contains({QStringLiteral("bankcode"), QStringLiteral("SBI||123||120000||DD")}));
        m_stub->targets.clear();
    }
}

// Two allotted candidates of the "049" numbering, A1 and A2, neither paid.
class ErpFormTest : public ErpTest {
protected:
    void SetUp() override
    {
        ErpTest::SetUp();
        settings.erpAddress = m_stub->address();
        seedRound();
        for (const int key : {1, 2}) {
            const QString appNo = QStringLiteral("A%1").arg(key);
            seedAllotted(appNo, QStringLiteral("K%1").arg(key), QStringLiteral("NAME ") + appNo, key);
        }
    }

    // Wraps a shown and activated frmpayment whose receipt output does nothing; the accessors find
    // widgets by object name, and pay fills grid row 1 with a 120000 draft on SBI.
    struct Form {
        frmpayment form;
        explicit Form(const FormContext& context) : form(context)
        {
            form.receiptOutput = [](QWidget*, const QString&, const QString&, bool) {};
            form.show();
            form.formActivate();
        }
        QLineEdit* text(int i) { return form.findChild<QLineEdit*>(QStringLiteral("text(%1)").arg(i)); }
        QPushButton* cmd(int i) { return form.findChild<QPushButton*>(QStringLiteral("cmd(%1)").arg(i)); }
        InstrumentGrid* grid() { return form.findChild<InstrumentGrid*>(QStringLiteral("spread")); }
        void lookUp(const char* appNo)
        {
            text(0)->setText(QLatin1String(appNo));
            text(1)->clear();
            form.lookUp();
        }
        void pay(const char* number)
        {
            grid()->setText(1, InstrumentGrid::TypeCol, QStringLiteral("D"));
            grid()->setText(1, InstrumentGrid::NumberCol, QLatin1String(number));
            grid()->setText(1, InstrumentGrid::BankCol, QStringLiteral("SBI - State Bank"));
            grid()->setText(1, InstrumentGrid::AmountCol, QStringLiteral("120000"));
        }
    };

    // Runs `during` once, inside the wait, as soon as the stand-in holds the request.
    void whileHeld(std::function<void()> during)
    {
        auto* poll = new QTimer(m_stub.get());
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, during] {
            if (m_stub->held() == 0)
                return;
            poll->stop();
            poll->deleteLater();
            during();
        });
        poll->start();
    }

    // Presses Submit for A1's draft "123" with the ERP's answer held: the form waits for it at
    // most `timeout` (a request still held after it fails the test instead of hanging it), the
    // first `yes` questions are answered Yes, and `during` runs once inside the wait. Whether
    // it ran, that is whether the request reached the stand-in.
    bool submitHeld(Form& f, test::MessageRecorder& messages, std::chrono::milliseconds timeout, int yes,
                    std::function<void()> during)
    {
        f.form.erpTimeout = timeout;
        f.lookUp("A1");
        f.pay("123");
        for (int i = 0; i < yes; ++i)
            messages.answerNext(Messages::Answer::Yes);
        // The flag is shared because the timer's lambda keeps a copy of it and may outlive this
        // call when the request never arrives.
        const auto ran = std::make_shared<bool>(false);
        whileHeld([ran, during] {
            *ran = true;
            during();
        });
        f.form.submit();
        return *ran;
    }

    // Each NULL column reads '-', so an unpaid candidate shows "-|-|-" and a saved fee without a
    // SAN "-|-|10069".
    QString erpColumns(const char* appNo)
    {
        return db().queryOne(QStringLiteral("select concat(ifnull(fsan,'-'), '|', ifnull(funivrecno,'-'), '|',"
                                            " ifnull(frecno,'-')) from seatallot where fappno = ?"),
                             {QLatin1String(appNo)})
            .at(0);
    }
};

// While the ERP takes its time the form belongs to the candidate whose fee was saved: look-up,
// Submit, Delete, Clear and the grid refuse, the wait counts the seconds, and the answer is
// written to that candidate only.
TEST_F(ErpFormTest, WhileTheRequestWaitsTheFormActsOnNoOtherCandidate)
{
    terminal.userSection = QStringLiteral("ADMIN");
    // The third Reply field holds the answer until release(), keeping the form in its wait.
    m_stub->reply = {200, erpReply("san", "S123456789", "R2026000123"), true};
    test::MessageRecorder messages;
    Form f{formContext()};
    const bool ran = submitHeld(f, messages, std::chrono::milliseconds(20000), 3, [&] {
        EXPECT_TRUE(BusyStep::isBusy(&f.form));
        const auto* wait = f.form.findChild<QLabel*>(QStringLiteral("busyWait"));
        ASSERT_NE(wait, nullptr);
        EXPECT_TRUE(wait->isVisible());
        EXPECT_TRUE(wait->text().startsWith(QStringLiteral("Please wait... "))) << wait->text().toStdString();
        EXPECT_TRUE(wait->text().endsWith(QStringLiteral(" s"))) << wait->text().toStdString();
        // All four buttons cmd(0) to cmd(3) must be disabled, as must the application number field
        // and the grid.
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(f.cmd(i)->isEnabled()) << i;
        EXPECT_FALSE(f.text(0)->isEnabled());
        EXPECT_FALSE(f.grid()->isEnabled());
        // Whatever reaches the handlers meanwhile is refused: nothing of A2 is shown, nothing
        // is saved a second time, nothing is cleared or deleted.
        const QStringList before = messages.texts();
        // Calling the slots directly bypasses the disabled widgets, so this checks that the
        // handlers refuse on their own.
        f.text(0)->setText(QStringLiteral("A2"));
        f.form.lookUp();
        f.form.submit();
        f.form.remove();
        f.form.clear();
        f.form.formActivate();
        EXPECT_EQ(f.text(2)->text(), QStringLiteral("NAME A1"));
        EXPECT_EQ(messages.texts(), before);
        // Releasing from inside the wait lets the form take the answer and leave the wait before
        // submit returns.
        m_stub->release();
    });
    EXPECT_TRUE(ran) << "the request never reached the stand-in";
    EXPECT_FALSE(BusyStep::isBusy(&f.form));
    // The wait label is removed once the wait ends, not merely hidden.
    EXPECT_EQ(f.form.findChild<QLabel*>(QStringLiteral("busyWait")), nullptr);
    EXPECT_TRUE(f.cmd(0)->isEnabled());
    EXPECT_TRUE(f.text(0)->isEnabled());
    EXPECT_EQ(erpColumns("A1"), QStringLiteral("S123456789|R2026000123|10069"));
    EXPECT_EQ(erpColumns("A2"), QStringLiteral("-|-|-"));
    // Exactly one row holds a receipt number, so the second Submit made during the wait saved
    // nothing.
    EXPECT_EQ(db().queryOne(QStringLiteral("select count(*) from seatallot where frecno is not null")).at(0),
              QStringLiteral("1"));
    EXPECT_EQ(messages.texts().last(),
              QStringLiteral("Fee details updated successfully. Do you want to print the Receipt?\nS123456789\n"
                             "R2026000123"));
}

// A request that runs out of time leaves the next candidate as he is: unpaid, and paid by his
// own Submit.
TEST_F(ErpFormTest, AfterATimedOutRequestTheNextCandidatePaysAsUsual)
{
    // Held with no body and never released; the 1500 ms limit is what ends the wait.
    m_stub->reply = {200, {}, true};
    test::MessageRecorder messages;
    Form f{formContext()};
    // Only the SAN question is answered Yes; inside the wait A2 is typed and looked up, which the
    // form must refuse.
    const bool ran = submitHeld(f, messages, std::chrono::milliseconds(1500), 1, [&] {
        f.text(0)->setText(QStringLiteral("A2"));
        f.form.lookUp();
    });
    ASSERT_TRUE(ran) << "the request never reached the stand-in";
    ASSERT_FALSE(messages.texts().isEmpty());
    EXPECT_TRUE(messages.texts().last().startsWith(QStringLiteral("The SAN could not be obtained")))
        << messages.texts().join(u'|').toStdString();
    // A1's fee stays saved as receipt 10069 while its SAN and university receipt stay empty.
    EXPECT_EQ(erpColumns("A1"), QStringLiteral("-|-|10069"));

    messages.clear();
    m_stub->reply = {200, erpReply("san", "S222222222", "R2"), false};
    f.lookUp("A2");
    // Looking up A2 after the timeout must raise no message at all.
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join(u'|').toStdString();
    f.pay("456");
    for (int i = 0; i < 2; ++i)
        messages.answerNext(Messages::Answer::Yes);
    f.form.submit();
    // A2 must not be taken for a candidate who has already paid.
    EXPECT_FALSE(messages.texts().contains(QStringLiteral("Fee already received!!")))
        << messages.texts().join(u'|').toStdString();
    // A2 gets the next receipt, 10070, and its own SAN, while A1 keeps what the timed-out request
    // left.
    EXPECT_EQ(erpColumns("A2"), QStringLiteral("S222222222|R2|10070"));
    EXPECT_EQ(erpColumns("A1"), QStringLiteral("-|-|10069"));
}

// Closing the form ends the request: nothing of a late answer is written and no question follows.
TEST_F(ErpFormTest, ClosingTheFormEndsTheRequest)
{
    m_stub->reply = {200, erpReply("san", "S123456789", "R2026000123"), true};
    test::MessageRecorder messages;
    Form f{formContext()};
    const bool ran = submitHeld(f, messages, std::chrono::milliseconds(20000), 3, [&] { f.form.close(); });
    ASSERT_TRUE(ran) << "the request never reached the stand-in";
    // The stand-in answers now; the closed form must not take the answer.
    m_stub->release();
    // Only the SAN question was ever asked; neither an error nor the print question follows the
    // closed form.
    EXPECT_EQ(messages.texts(), QStringList{"Do you want to get SAN No.?"});
    // The fee, saved before the request, keeps its receipt 10069.
    EXPECT_EQ(erpColumns("A1"), QStringLiteral("-|-|10069"));
    EXPECT_FALSE(BusyStep::isBusy(&f.form));
}

// A fee whose COMMIT met a stopped server, its form closed before the Re-Connect that finds it
// saved: the SAN request is still offered, with the particulars the form showed at Submit, and
// its answer is stored and told beside the receipt to print from View.
TEST_F(ErpFormTest, AFeeFoundSavedAfterItsFormClosedIsStillOfferedItsSanRequest)
{
    m_stub->reply = {200, erpReply("san", "S123456789", "R2026000123"), false};
    // The relay sits between the client and the database server so the link can be hung and woken;
    // the one-second read and connect limits keep the hung COMMIT from holding the test long.
    test::TestRelay link(database().settings().port);
    settings.connection = database().settings();
    settings.connection.port = link.port();
    settings.connection.readTimeoutSeconds = 1;
    settings.connection.connectTimeoutSeconds = 1;
    connection.open(settings.connection);
    test::MessageRecorder messages;
    {
        Form f{formContext()};
        f.lookUp("A1");
        f.pay("123");
        // The hang applies to the next COMMIT only, which is the fee save of this Submit.
        connection.beforeNextCommit([&] { link.hang(); });
        f.form.submit();
        // Submit reports the stalled COMMIT in its second message, which ends in the code 40002;
        // the form is destroyed at the end of this block, before the save is known.
        ASSERT_EQ(messages.texts().size(), 2) << messages.texts().join(u'|').toStdString();
        ASSERT_TRUE(messages.texts()[1].endsWith(QStringLiteral(" 40002")));
    }
    // Waking the link lets the server run the COMMIT it held; waitUntil polls until A1 is marked
    // paid with 'T'.
    link.wake();
    ASSERT_TRUE(test::waitUntil([&] {
        return db().queryOne(QStringLiteral("select ffeepaid from student where app_no = 'A1'")).at(0)
            == QLatin1String("T");
    }))
        << "the server never ran the COMMIT it held";
    // The receipt is read back because the save assigned it and the expected messages quote it.
    const QString receipt = db().queryOne(QStringLiteral("select frecno from seatallot where fappno = 'A1'")).at(0);
    messages.clear();
    // Ok answers the notice that the fee was saved, Yes the SAN question.
    messages.answerNext(Messages::Answer::Ok);
    messages.answerNext(Messages::Answer::Yes);
    QWidget window;
    // Reconnecting finds the saved fee with no form open and offers the SAN request itself.
    ASSERT_TRUE(OpenConnection(connection, settings.connection, &window));
    EXPECT_EQ(messages.texts(),
              (QStringList{QStringLiteral("It is known now: the fee of candidate A1 (receipt %1) was saved. Do not do it "
                                          "again!!")
                               .arg(receipt),
                           QStringLiteral("Do you want to get SAN No.?"),
                           foundSavedWithoutFormMessage(QStringLiteral("A1"), receipt)
                               + QStringLiteral("\nS123456789\nR2026000123")}));
    const Items sent = received();
    // The request carries A1's name, birth date and father's name as the form showed them at
    // Submit.
    EXPECT_TRUE(sent.contains({QStringLiteral("sname"), QStringLiteral("NAME A1")}));
    EXPECT_TRUE(sent.contains({QStringLiteral("sdob"), QStringLiteral("2008-02-03")}));
    EXPECT_TRUE(sent.contains({QStringLiteral("spnm"), QStringLiteral("RAO")}));
    EXPECT_EQ(erpColumns("A1"), QStringLiteral("S123456789|R2026000123|") + receipt);
    // The connection opened over the relay is closed before the relay goes out of scope.
    connection.close();
}

} // namespace
} // namespace counsel
