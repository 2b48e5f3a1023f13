/*
 * Tests the HTTPS helper Http, the file download DownloadFile and the update flow DownloadUpdates,
 * plus UpdateEnvironment::installed. The suite makes two self-signed certificates once and trusts
 * only one through Http::addTrustedCertificates. Each test starts a local HTTPS server with the
 * trusted certificate, routes paths to fixed answers and inspects the requests it saw.
 * DownloadUpdates gets an UpdateEnvironment whose startDetached and endClient callbacks only
 * record their calls, so the tests can check which files are left in a temporary program folder,
 * whether the updater would have started and which single message was shown.
 */
#include "shell/updatedownload.h"

#include "common/http.h"
#include "common/messages.h"
#include "common/settings.h"
#include "support/httpsstandin.h"
#include "support/messagerecorder.h"
#include "support/printers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace counsel {
namespace {

// The shared HTTPS stand-in, answering from a table of paths.
using LoopbackServer = test::HttpsStandIn;
using test::Credentials;
using test::makeSelfSigned;

QByteArray readAll(const QString& path)
{
    // A file that cannot be opened reads as empty, so a missing file compares like an empty one.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // True only when every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QString sha256Hex(const QByteArray& content)
{
    // Lower-case hex, the form a published .sha256 file holds; the upper-case variant is made from
    // it.
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

// The server with the trusted certificate; another certificate, never trusted, stands for a
// server the client must refuse.
class UpdateTest : public ::testing::Test {
protected:
    // Runs once for the suite. s_ready is false if either certificate could not be made or
    // trusting the first one failed.
    static void SetUpTestSuite()
    {
        s_certificates = std::make_unique<QTemporaryDir>();
        s_trusted = makeSelfSigned(s_certificates->path(), QStringLiteral("trusted"));
        s_untrusted = makeSelfSigned(s_certificates->path(), QStringLiteral("untrusted"));
        s_ready = s_trusted && s_untrusted && Http::addTrustedCertificates(s_trusted->certificate);
    }
    static void TearDownTestSuite() { s_certificates.reset(); }

    void SetUp() override
    {
        // Stops every test with this message instead of letting it dereference empty optionals.
        ASSERT_TRUE(s_ready) << "could not make or trust the test certificates (is the openssl program installed?)";
        ASSERT_TRUE(m_folder.isValid());
        // A new server per test, so its routes, seen requests and connection count start empty.
        m_server = std::make_unique<LoopbackServer>(s_trusted->certificate, s_trusted->key);
        ASSERT_TRUE(m_server->start());
    }

    // Resolved path, so comparisons with the paths DownloadUpdates builds still match when the
    // temporary folder lies behind a symlink.
    QString folder() const { return QDir(m_folder.path()).canonicalPath(); }
    QString archivePath() const { return folder() + QStringLiteral("/kesto.rar"); }
    // Hidden and system files are listed too, so a leftover temporary file cannot escape the
    // checks.
    QStringList folderEntries() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // Shared by all tests of the suite and freed in TearDownTestSuite.
    inline static std::unique_ptr<QTemporaryDir> s_certificates;
    inline static std::optional<Credentials> s_trusted;
    inline static std::optional<Credentials> s_untrusted;
    inline static bool s_ready = false;

    // A fresh folder per test that serves as the program folder.
    QTemporaryDir m_folder;
    std::unique_ptr<LoopbackServer> m_server;
    test::MessageRecorder m_messages;
};

// --- Http ---------------------------------------------------------------------------------

TEST_F(UpdateTest, QueryValuesReachTheServerAsTyped)
{
    // Values and keys hold &, =, +, %, #, /, ?, a blank and a non-ASCII letter. Each must reach
    // the server and decode back to exactly what was given.
    const QList<QPair<QString, QString>> items = {
        {QStringLiteral("name"), QStringLiteral("a&b=c+d %25 #\u00e9/?")},
        {QStringLiteral("k y"), QStringLiteral("1")},
    };
    m_server->route("/erp", {200, "done"});
    const Http::Result result = Http::get(Http::withQuery(QUrl(m_server->address() + QStringLiteral("/erp?fixed=0")), items));

    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.body, QByteArray("done"));
    ASSERT_EQ(m_server->seen.size(), 1);
    const QByteArray target = m_server->seen.first().target;
    EXPECT_FALSE(target.contains('+')) << target.constData(); // most servers read "+" as a blank
    EXPECT_FALSE(target.contains(' ')) << target.constData();
    // The raw target after '?' is decoded here. The query already in the URL plus the two added
    // items makes three.
    const QUrlQuery received(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
    EXPECT_EQ(received.queryItemValue(QStringLiteral("fixed"), QUrl::FullyDecoded), QStringLiteral("0"));
    for (const auto& [key, value] : items)
        EXPECT_EQ(received.queryItemValue(key, QUrl::FullyDecoded), value) << key.toStdString();
    EXPECT_EQ(received.queryItems().size(), 3);
}

TEST_F(UpdateTest, PostIsSentWithoutBody)
{
    m_server->route("/erp", {200, "posted"});
    const Http::Result result = Http::post(QUrl(m_server->address() + QStringLiteral("/erp?x=1")));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.status, 200);
    ASSERT_EQ(m_server->seen.size(), 1);
    // post() takes only a URL, and the server must see the POST method.
    EXPECT_EQ(m_server->seen.first().method, QByteArray("POST"));
}

TEST_F(UpdateTest, FailuresReportStatusWithoutTheQuery)
{
    struct Case {
        const char* name;
        LoopbackServer::Route route;
        bool trusted;
        int status;
    };
    // ok holds exactly for 2xx statuses, so 204 counts as success. A refused certificate yields
    // status 0 with no body.
    const std::vector<Case> cases = {
        {"server error", {500, "broken"}, true, 500},
        {"not found", {404, "gone"}, true, 404},
        {"no content is still a success status", {204, ""}, true, 204},
        {"untrusted certificate", {200, "never seen"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made in every case, but used only when the case is untrusted.
        LoopbackServer untrusted(s_untrusted->certificate, s_untrusted->key);
        ASSERT_TRUE(untrusted.start());
        LoopbackServer& server = c.trusted ? *m_server : untrusted;
        server.route("/erp", c.route);
        const QUrl url = Http::withQuery(QUrl(server.address() + QStringLiteral("/erp")),
                                         {{QStringLiteral("token"), QStringLiteral("SECRET42")}});

        const Http::Result result = Http::get(url);

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.ok, c.status >= 200 && c.status < 300);
        // An error text is present exactly when the call failed.
        EXPECT_EQ(result.error.isEmpty(), result.ok) << result.error.toStdString();
        // The error text must not contain the query's token value.
        EXPECT_FALSE(result.error.contains(QStringLiteral("SECRET42"))) << result.error.toStdString();
        if (!c.trusted) {
            EXPECT_FALSE(result.body.contains("never seen"));
        }
    }
}

TEST_F(UpdateTest, StalledServerTimesOut)
{
    // This route never answers, so only the timeout can end the request.
    m_server->route("/slow", {200, "", LoopbackServer::Kind::Stall});
    QElapsedTimer clock;
    clock.start();
    const Http::Result result = Http::get(QUrl(m_server->address() + QStringLiteral("/slow")), std::chrono::milliseconds(300));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 0);
    // The 300 ms limit is reported in seconds in the error text.
    EXPECT_TRUE(result.error.contains(QStringLiteral("0.3 seconds"))) << result.error.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(UpdateTest, SecondRequestWhileOneWaitsIsRefused)
{
    m_server->route("/outer", {200, "outer"});
    m_server->route("/inner", {200, "inner"});
    std::optional<Http::Result> inner;
    // Runs while the outer request is waiting, so the inner get is a second call made before the
    // first returns.
    m_server->onRequest = [&] {
        if (!inner)
            inner = Http::get(QUrl(m_server->address() + QStringLiteral("/inner")));
    };
    const Http::Result outer = Http::get(QUrl(m_server->address() + QStringLiteral("/outer")));

    EXPECT_TRUE(outer.ok) << outer.error.toStdString();
    EXPECT_EQ(outer.body, QByteArray("outer"));
    ASSERT_TRUE(inner.has_value());
    EXPECT_FALSE(inner->ok);
    EXPECT_FALSE(inner->error.isEmpty());
    // The refused inner call never reached the server; only the outer request was seen.
    EXPECT_EQ(m_server->seen.size(), 1);
}

// --- DownloadFile -------------------------------------------------------------------------

TEST_F(UpdateTest, DownloadFileWritesOnlyAWholeAnswer)
{
    struct Case {
        const char* name;
        LoopbackServer::Route route;
        bool downloaded;
    };
    // The explicit length keeps the zero byte and everything after it in the body.
    const QByteArray binary("new\0\r\n\xff content", 15);
    const std::vector<Case> cases = {
        {"200 with a binary body", {200, binary}, true},
        {"404", {404, "missing"}, false},
        {"204 is no file", {204, ""}, false},
        {"body cut short", {200, binary, LoopbackServer::Kind::CutShort}, false},
    };
    // Longer than the new body, so a write that did not replace the file whole would leave its
    // tail behind.
    const QByteArray earlier = QByteArray("an earlier, longer file of the same name ").repeated(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = folder() + QStringLiteral("/file.bin");
        ASSERT_TRUE(writeAll(target, earlier));
        m_server->route("/file.bin", c.route);

        EXPECT_EQ(DownloadFile(QUrl(m_server->address() + QStringLiteral("/file.bin")), target), c.downloaded);

        // A failed download leaves the earlier file byte for byte; only a whole 200 answer
        // replaces it.
        EXPECT_EQ(readAll(target), c.downloaded ? c.route.body : earlier);
        EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("file.bin")}); // no temporary file left
    }
}

// --- DownloadUpdates ----------------------------------------------------------------------

enum class ArchiveAfter { None, Downloaded, Earlier };

// One DownloadUpdates scenario. archiveStatus is the archive's HTTP status and updaterStarts is
// what the start callback returns. startCalls, clientEnded, archive, message and icon are the
// expected results.
struct UpdateCase {
    const char* name;
    const char* prefix;     // path of the base address on the server
    int archiveStatus;
    const char* published;  // the .sha256 file; nullptr: 404. {good}/{GOOD}/{bad} become digests
    const char* configured; // the configured checksum, same placeholders; "" none
    bool earlierArchive;    // a longer kesto.rar from an earlier run lies in the program folder
    bool updaterStarts;
    int startCalls;
    bool clientEnded;
    ArchiveAfter archive;
    const char* message;    // "" none
    Messages::Icon icon;
};

// Messages are compared whole against these texts.
const char* const kMismatch =
    "The update does not match its SHA-256 checksum, so it was deleted and the updater was not started.";
const char* const kNoChecksum =
    "No valid SHA-256 checksum of the update was found, so the update was deleted and the updater was not started.";
const char* const kDownloadFailed = "Failed to download the update.";
const char* const kLaunchFailed = "Failed to launch updater. Error code: -1";

constexpr auto kWarning = Messages::Icon::Warning;
constexpr auto kCritical = Messages::Icon::Critical;
constexpr auto kNone = Messages::Icon::None;

// The configured checksum, when given, is used instead of the published one. A published file that
// does not start with a digest counts as no checksum. A mismatch deletes the archive, even one
// from an earlier run. A 404 keeps the earlier archive. A failed start leaves the archive and does
// not end the client.
const std::vector<UpdateCase> kUpdateCases = {
    {"matching published checksum", "", 200, "{good}  kesto.rar\n", "", false, true, 1, true, ArchiveAfter::Downloaded, "", kNone},
    {"earlier longer archive replaced whole", "", 200, "{good}\n", "", true, true, 1, true, ArchiveAfter::Downloaded, "", kNone},
    {"upper-case checksum, base with path and slash", "/counsel/", 200, "{GOOD}", "", false, true, 1, true, ArchiveAfter::Downloaded, "", kNone},
    {"configured checksum, none published", "", 200, nullptr, "{good}", false, true, 1, true, ArchiveAfter::Downloaded, "", kNone},
    {"checksum mismatch", "", 200, "{bad}  kesto.rar\n", "", false, true, 0, false, ArchiveAfter::None, kMismatch, kWarning},
    {"checksum mismatch after an earlier archive", "", 200, "{bad}\n", "", true, true, 0, false, ArchiveAfter::None, kMismatch, kWarning},
    {"configured checksum wins over published", "", 200, "{good}\n", "{bad}", false, true, 0, false, ArchiveAfter::None, kMismatch, kWarning},
    {"checksum not published", "", 200, nullptr, "", false, true, 0, false, ArchiveAfter::None, kNoChecksum, kWarning},
    {"published checksum is not a digest", "", 200, "kesto.rar {good}\n", "", false, true, 0, false, ArchiveAfter::None, kNoChecksum, kWarning},
    {"archive missing", "", 404, "{good}\n", "", false, true, 0, false, ArchiveAfter::None, kDownloadFailed, kWarning},
    {"archive missing keeps the earlier one", "", 404, "{good}\n", "", true, true, 0, false, ArchiveAfter::Earlier, kDownloadFailed, kWarning},
    {"updater refuses to start", "", 200, "{good}\n", "", false, false, 1, false, ArchiveAfter::Downloaded, kLaunchFailed, kCritical},
};

// {bad} becomes the digest of the archive plus "tampered", a well-formed digest that does not
// match. An empty text stays empty, which means no configured checksum.
QString withDigests(const char* text, const QByteArray& archive)
{
    QString result = QString::fromLatin1(text);
    result.replace(QStringLiteral("{good}"), sha256Hex(archive));
    result.replace(QStringLiteral("{GOOD}"), sha256Hex(archive).toUpper());
    result.replace(QStringLiteral("{bad}"), sha256Hex(archive + "tampered"));
    return result;
}

struct StartCall {
    QString program;
    QString workingFolder;
};

TEST_F(UpdateTest, DownloadUpdatesStartsOnlyAVerifiedArchive)
{
    // A short archive whose explicit length keeps its zero byte.
    const QByteArray archive("Rar!\x1a\x07\x00 short new archive", 25);
    // Longer than the new archive, so a partial overwrite would show.
    const QByteArray earlier = QByteArray("a longer archive from an earlier update ").repeated(8);
    for (const UpdateCase& c : kUpdateCases) {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        m_server->seen.clear();
        QFile::remove(archivePath());
        // The updater file must exist in the program folder before a start is attempted.
        ASSERT_TRUE(writeAll(folder() + QStringLiteral("/updater"), "#!/bin/sh\n"));
        if (c.earlierArchive) {
            ASSERT_TRUE(writeAll(archivePath(), earlier));
        }
        // The prefix without its trailing slash, plus "/exes/kesto.rar". "/counsel/" gives
        // "/counsel/exes/kesto.rar" and "" gives "/exes/kesto.rar", so DownloadUpdates must join
        // the base and the path with a single slash.
        const QByteArray path = QByteArray(c.prefix).chopped(QByteArray(c.prefix).endsWith('/') ? 1 : 0) + "/exes/kesto.rar";
        m_server->route(path, {c.archiveStatus, archive});
        // The checksum sits next to the archive with ".sha256" added; a null published text makes
        // that path answer 404.
        m_server->route(path + ".sha256", c.published ? LoopbackServer::Route{200, withDigests(c.published, archive).toLatin1()}
                                                      : LoopbackServer::Route{404, "none"});
        QList<StartCall> starts;
        int ended = 0;
        UpdateEnvironment environment;
        environment.programFolder = m_folder.path();
        environment.baseAddress = m_server->address() + QString::fromLatin1(c.prefix);
        environment.expectedSha256 = withDigests(c.configured, archive);
        // Records the call instead of starting a process; its return value decides whether the
        // launch counts as a success.
        environment.startDetached = [&](const QString& program, const QString& workingFolder) {
            starts.append({program, workingFolder});
            return c.updaterStarts;
        };
        environment.endClient = [&] { ++ended; };

        DownloadUpdates(nullptr, environment);

        ASSERT_EQ(starts.size(), c.startCalls);
        for (const StartCall& call : starts) {
            EXPECT_EQ(call.program, folder() + QStringLiteral("/updater"));
            EXPECT_EQ(call.workingFolder, folder());
        }
        EXPECT_EQ(ended, c.clientEnded ? 1 : 0);
        switch (c.archive) {
        case ArchiveAfter::None: EXPECT_FALSE(QFile::exists(archivePath())); break;
        case ArchiveAfter::Downloaded: EXPECT_EQ(readAll(archivePath()), archive); break;
        case ArchiveAfter::Earlier: EXPECT_EQ(readAll(archivePath()), earlier); break;
        }
        // At most one file with "kesto" in its name may be left, so no partial or temporary copy
        // remains.
        EXPECT_EQ(folderEntries().filter(QStringLiteral("kesto")).size(), c.archive == ArchiveAfter::None ? 0 : 1);
        if (*c.message) {
            ASSERT_EQ(m_messages.requests().size(), 1);
            EXPECT_EQ(m_messages.requests().first().text, QString::fromLatin1(c.message));
            EXPECT_EQ(m_messages.requests().first().icon, c.icon);
        } else {
            EXPECT_EQ(m_messages.texts(), QStringList());
        }
        // The archive is the first request, and the server saw the wait cursor set while it ran.
        ASSERT_FALSE(m_server->seen.isEmpty());
        EXPECT_EQ(m_server->seen.first().target, path);
        EXPECT_EQ(m_server->seen.first().cursorShape, int(Qt::WaitCursor));
        // The override cursor is cleared again on every outcome.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(UpdateTest, DownloadUpdatesRefusesAddressesThatAreNotHttps)
{
    // Plain http, an empty address, another scheme and an https address with a query are all
    // refused.
    const std::vector<std::pair<const char*, QString>> cases = {
        {"plain http", QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort())},
        {"no address set", QString()},
        {"another scheme", QStringLiteral("ftp://127.0.0.1:%1").arg(m_server->serverPort())},
        {"https with a query", m_server->address() + QStringLiteral("?x=1")},
    };
    for (const auto& [name, base] : cases) {
        SCOPED_TRACE(name);
        m_messages.clear();
        int startCalls = 0;
        UpdateEnvironment environment;
        environment.programFolder = m_folder.path();
        environment.baseAddress = base;
        environment.startDetached = [&](const QString&, const QString&) { return ++startCalls, true; };
        environment.endClient = [] {};

        DownloadUpdates(nullptr, environment);

        EXPECT_EQ(startCalls, 0);
        // The refusal comes before any connection is made.
        EXPECT_EQ(m_server->connections, 0);
        EXPECT_FALSE(QFile::exists(archivePath()));
        ASSERT_EQ(m_messages.requests().size(), 1);
        // The Warning names https so the user can see what the address lacks.
        EXPECT_TRUE(m_messages.requests().first().text.contains(QStringLiteral("https"))) << m_messages.texts().first().toStdString();
        EXPECT_EQ(m_messages.requests().first().icon, kWarning);
    }
}

TEST_F(UpdateTest, DownloadUpdatesFailsAgainstAnUntrustedServer)
{
    LoopbackServer untrusted(s_untrusted->certificate, s_untrusted->key);
    ASSERT_TRUE(untrusted.start());
    const QByteArray archive("an archive from an impostor");
    untrusted.route("/exes/kesto.rar", {200, archive});
    // The server offers a matching digest, yet its certificate is not trusted.
    untrusted.route("/exes/kesto.rar.sha256", {200, sha256Hex(archive).toLatin1()});
    int startCalls = 0;
    UpdateEnvironment environment;
    environment.programFolder = m_folder.path();
    environment.baseAddress = untrusted.address();
    environment.startDetached = [&](const QString&, const QString&) { return ++startCalls, true; };
    environment.endClient = [] {};

    DownloadUpdates(nullptr, environment);

    EXPECT_EQ(startCalls, 0);
    // A connection was opened, but no request completed over it, so nothing was downloaded.
    EXPECT_GE(untrusted.connections, 1);
    EXPECT_TRUE(untrusted.seen.isEmpty());
    EXPECT_FALSE(QFile::exists(archivePath()));
    EXPECT_EQ(m_messages.texts(), QStringList{QString::fromLatin1(kDownloadFailed)});
}

TEST_F(UpdateTest, UpdaterLinkedOutsideTheProgramFolderIsNotStarted)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_TRUE(writeAll(elsewhere.filePath(QStringLiteral("updater")), "#!/bin/sh\n"));
    // The updater in the program folder is a symlink to a file in another folder.
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("updater")), folder() + QStringLiteral("/updater")));
    const QByteArray archive("a genuine archive");
    m_server->route("/exes/kesto.rar", {200, archive});
    m_server->route("/exes/kesto.rar.sha256", {200, sha256Hex(archive).toLatin1()});
    int startCalls = 0;
    int ended = 0;
    UpdateEnvironment environment;
    environment.programFolder = m_folder.path();
    environment.baseAddress = m_server->address();
    environment.startDetached = [&](const QString&, const QString&) { return ++startCalls, true; };
    environment.endClient = [&] { ++ended; };

    DownloadUpdates(nullptr, environment);

    // The updater is refused before startDetached is called, the client keeps running, and the
    // user gets the same Critical launch-failed message as a failed start.
    EXPECT_EQ(startCalls, 0);
    EXPECT_EQ(ended, 0);
    ASSERT_EQ(m_messages.requests().size(), 1);
    EXPECT_EQ(m_messages.requests().first().text, QString::fromLatin1(kLaunchFailed));
    EXPECT_EQ(m_messages.requests().first().icon, kCritical);
}

TEST_F(UpdateTest, InstalledEnvironmentUsesProgramFolderAndSettings)
{
    counsel::Settings settings;
    settings.updateAddress = QStringLiteral("https://127.0.0.1:9/updates");
    // Builds the environment from settings and the running application, without starting anything.
    const UpdateEnvironment environment = UpdateEnvironment::installed(settings);

    EXPECT_EQ(environment.baseAddress, QStringLiteral("https://127.0.0.1:9/updates"));
    EXPECT_EQ(environment.programFolder, QCoreApplication::applicationDirPath());
    // The installed environment carries no configured checksum, so only a published one can verify
    // an update.
    EXPECT_TRUE(environment.expectedSha256.isEmpty());
    EXPECT_TRUE(static_cast<bool>(environment.startDetached));
    EXPECT_TRUE(static_cast<bool>(environment.endClient));
}

} // namespace
} // namespace counsel
