#include "common/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace counsel {

namespace {

// The password the installation's database account has until the settings name another.
constexpr auto kDefaultDatabasePassword = "Tervoxal#5928";
// The passwords every saved document has carried, until the settings name others.
constexpr auto kDefaultDocumentOpenPassword = "pavundr@863";
constexpr auto kDefaultDocumentWritePassword = "velmotira@570";
// The keyword of the options-entry seat allotment, until the settings name another.
constexpr auto kDefaultBulkAllotmentKeyword = "BRISK7482";

// Shown in place of a secret's value: its length or its first letters would already tell.
constexpr auto kHidden = "(hidden, not shown)";
constexpr auto kDefaultOrigin = "default";
constexpr auto kSystemFile = "/etc/counsel/counsel.ini";

// The secrets a settings file may hold, each with the words a warning about the file uses.
struct SecretKey {
    const char* key;
    const char* what;
};
constexpr SecretKey kSecretKeys[] = {
    {"database/password", "the database password"},
    {"board/password", "the database password"},
    {"documents/openPassword", "the document passwords"},
    {"documents/writePassword", "the document passwords"},
    {"allotment/bulkKeyword", "the bulk allotment keyword"},
};

// "the database password and the document passwords": what of kSecretKeys `ini` holds.
QString secretsHeld(const QSettings& ini)
{
    QStringList held;
    for (const SecretKey& secret : kSecretKeys) {
        const QString what = QLatin1String(secret.what);
        if (ini.contains(QLatin1String(secret.key)) && !held.contains(what))
            held.append(what);
    }
    if (held.size() <= 1)
        return held.value(0);
    const QString last = held.takeLast();
    return held.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

struct LayerFile {
    QString path;
    // COUNSEL_SETTINGS named it: it replaces the layers and must be there.
    bool required = false;
};

std::vector<LayerFile> layerFiles()
{
    if (qEnvironmentVariableIsSet("COUNSEL_SETTINGS"))
        return {{qEnvironmentVariable("COUNSEL_SETTINGS"), true}};
    return {{Settings::systemFilePath(), false}, {Settings::filePath(), false}};
}

// A file that exists but that this user cannot open (its mode, or a folder in its place) is
// refused rather than skipped: the values it holds (the server, the account) would silently
// fall back to the defaults, and the operator would be told to mend a connection that is fine.
bool readable(const QString& path)
{
    if (QFileInfo(path).isDir())
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

// The settings files in the order they are read, and the environment above them.
class Layers {
public:
    // `withFiles` false reads the environment alone: no file of the PC can change what it says.
    explicit Layers(std::vector<SettingSource>* sources, bool withFiles = true) : m_sources(sources)
    {
        for (const LayerFile& layer : withFiles ? layerFiles() : std::vector<LayerFile>{}) {
            if (!QFileInfo::exists(layer.path)) {
                if (layer.required)
                    throw SettingsError({}, layer.path, false,
                                        QStringLiteral("that COUNSEL_SETTINGS names does not exist. Create it or "
                                                       "correct COUNSEL_SETTINGS, and start again."));
                continue;
            }
            if (!readable(layer.path))
                throw SettingsError({}, layer.path);
            auto ini = std::make_unique<QSettings>(layer.path, QSettings::IniFormat);
            if (ini->status() != QSettings::NoError)
                throw SettingsError({}, layer.path);
            m_files.push_back(std::move(ini));
        }
    }

    struct Found {
        QVariant value;
        QString source; // the file's path or the variable's name; empty: nowhere
        bool fromEnvironment = false;
    };

    Found find(const char* key, const char* environment) const
    {
        if (environment && qEnvironmentVariableIsSet(environment))
            return {qEnvironmentVariable(environment), QLatin1String(environment), true};
        for (auto file = m_files.rbegin(); file != m_files.rend(); ++file) {
            if ((*file)->contains(QLatin1String(key)))
                return {(*file)->value(QLatin1String(key)), (*file)->fileName(), false};
        }
        return {};
    }

    // Text settings; a value holding a comma comes back from the file as a list and is taken
    // whole again.
    QString text(const char* key, const char* environment, const QString& fallback, bool secret = false)
    {
        const Found found = find(key, environment);
        const QString value = found.source.isEmpty() ? fallback
            : found.value.typeId() == QMetaType::QStringList
            ? found.value.toStringList().join(QStringLiteral(", "))
            : found.value.toString();
        note(key, value, found, secret);
        return value;
    }

    // A whole number within [lowest, highest]; anything else (letters, a fraction, a sign where
    // none fits, a value out of range) stops the start-up, naming where the value came from.
    int number(const char* key, const char* environment, int fallback, int lowest, int highest)
    {
        const Found found = find(key, environment);
        if (found.source.isEmpty()) {
            note(key, QString::number(fallback), found, false);
            return fallback;
        }
        // A value holding a comma comes back as a list.
        const QString text = found.value.typeId() == QMetaType::QString ? found.value.toString() : QStringLiteral("?");
        bool ok = false;
        const qlonglong number = text.trimmed().toLongLong(&ok, 10);
        if (!ok || number < lowest || number > highest)
            throw SettingsError(QLatin1String(key), found.source, found.fromEnvironment);
        note(key, QString::number(number), found, false);
        return int(number);
    }

    // The TLS level of the database link, one of tlsName's words; left out, verify-ca when an
    // authority is named (naming one is asking for it to be used), else off.
    DbTls tls(const char* key, const char* environment, bool authorityNamed)
    {
        const Found found = find(key, environment);
        if (found.source.isEmpty()) {
            const DbTls fallback = authorityNamed ? DbTls::VerifyCa : DbTls::Off;
            note(key, tlsName(fallback), found, false);
            return fallback;
        }
        const QString word = found.value.typeId() == QMetaType::QString ? found.value.toString() : QString();
        const std::optional<DbTls> level = tlsFromName(word);
        if (!level)
            throw SettingsError(QLatin1String(key), found.source, found.fromEnvironment,
                                QStringLiteral("is \"%1\": write off, required, verify-ca or verify-identity").arg(word));
        note(key, tlsName(*level), found, false);
        return *level;
    }

private:
    void note(const char* key, const QString& value, const Found& found, bool secret)
    {
        if (!m_sources)
            return;
        QString shown = secret ? QLatin1String(kHidden) : value;
        // An address may carry an account (https://user:password@host/). Cut by hand, not by a
        // URL parser: a password holding '#' or '/' would be taken for the address's fragment or
        // path and printed. Hiding too much is the safe side.
        const qsizetype scheme = value.indexOf(QLatin1String("://"));
        const qsizetype at = value.lastIndexOf(QLatin1Char('@'));
        if (!secret && scheme >= 0 && at > scheme) {
            const qsizetype colon = value.indexOf(QLatin1Char(':'), scheme + 3);
            const qsizetype hideFrom = colon >= 0 && colon < at ? colon + 1 : scheme + 3;
            shown = value.left(hideFrom) + QStringLiteral("hidden") + value.mid(at);
        }
        const QString origin = found.source.isEmpty() ? QLatin1String(kDefaultOrigin)
            : found.fromEnvironment                   ? QStringLiteral("environment variable %1").arg(found.source)
                                                      : found.source;
        m_sources->push_back({QLatin1String(key), shown, origin});
    }

    std::vector<std::unique_ptr<QSettings>> m_files; // later ones win
    std::vector<SettingSource>* m_sources;
};

// The longest time-out the server takes for its idle-transaction settings (a year).
constexpr int kLongestSeconds = 31536000;

} // namespace

SettingsError::SettingsError(QString key, QString source, bool fromEnvironment)
    : std::runtime_error("a setting cannot be read")
    , m_key(std::move(key))
    , m_source(std::move(source))
    , m_fromEnvironment(fromEnvironment)
{
}

SettingsError::SettingsError(QString key, QString source, bool fromEnvironment, QString why)
    : std::runtime_error("a setting is ruled out by another")
    , m_key(std::move(key))
    , m_source(std::move(source))
    , m_fromEnvironment(fromEnvironment)
    , m_why(std::move(why))
{
}

QString SettingsError::message() const
{
    if (m_key.isEmpty() && !m_why.isEmpty())
        return QStringLiteral("The settings file %1 %2").arg(m_source, m_why);
    if (!m_why.isEmpty()) {
        const QString where = m_fromEnvironment ? QStringLiteral("(environment variable %1)").arg(m_source)
                                                : QStringLiteral("in %1").arg(m_source);
        return QStringLiteral("The setting %1 %2 %3, and start again.").arg(m_key, where, m_why);
    }
    if (m_key.isEmpty())
        return QStringLiteral("The settings file %1 cannot be read. Correct it and start again.").arg(m_source);
    if (m_fromEnvironment)
        return QStringLiteral("The setting %1 (environment variable %2) cannot be read. Correct it and start again.")
            .arg(m_key, m_source);
    return QStringLiteral("The setting %1 in %2 cannot be read. Correct it and start again.").arg(m_key, m_source);
}

std::optional<ExposedSettingsFile> Settings::exposedPasswordFile()
{
    for (const LayerFile& layer : layerFiles()) {
        if (!QFileInfo::exists(layer.path) || !readable(layer.path))
            continue;
        const bool systemFile = !layer.required && layer.path == systemFilePath();
        // The installation's file is meant for the operators' group; anyone else reading it is
        // too many. A user's own file is meant for him alone.
        const QFileDevice::Permissions tooMany = systemFile ? QFileDevice::ReadOther
                                                            : (QFileDevice::ReadGroup | QFileDevice::ReadOther);
        if (!(QFile::permissions(layer.path) & tooMany))
            continue;
        const QSettings ini(layer.path, QSettings::IniFormat);
        const QString held = secretsHeld(ini);
        if (!held.isEmpty())
            return ExposedSettingsFile{layer.path, systemFile, held};
    }
    return std::nullopt;
}

QString Settings::systemFilePath()
{
    if (qEnvironmentVariableIsSet("COUNSEL_SYSTEM_SETTINGS"))
        return qEnvironmentVariable("COUNSEL_SYSTEM_SETTINGS");
    return QLatin1String(kSystemFile);
}

QString Settings::filePath()
{
    if (qEnvironmentVariableIsSet("COUNSEL_SETTINGS"))
        return qEnvironmentVariable("COUNSEL_SETTINGS");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/counsel/counsel.ini");
}

QStringList Settings::filePaths()
{
    QStringList paths;
    for (const LayerFile& layer : layerFiles())
        paths << layer.path;
    return paths;
}

QString Settings::fileValue(const QString& key)
{
    const std::vector<LayerFile> layers = layerFiles();
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        if (!QFileInfo::exists(layer->path) || !readable(layer->path))
            continue;
        const QSettings ini(layer->path, QSettings::IniFormat);
        if (ini.contains(key))
            return ini.value(key).toString();
    }
    return {};
}

Settings Settings::load(std::vector<SettingSource>* sources)
{
    return load(sources, true);
}

ConnectionSettings Settings::environmentConnection()
{
    return load(nullptr, false).connection;
}

Settings Settings::load(std::vector<SettingSource>* sources, bool withFiles)
{
    Layers ini(sources, withFiles);
    Settings s;
    ConnectionSettings& c = s.connection;
    // One server, or the nodes of a cluster as "host:port, host:port, ...": written without
    // quotes the file's reader hands the list back in pieces.
    c.server = ini.text("database/server", "COUNSEL_DB_SERVER", c.server);
    c.port = ini.number("database/port", "COUNSEL_DB_PORT", c.port, 1, 65535);
    if (c.endpoints().isEmpty()) {
        const Layers::Found found = ini.find("database/server", "COUNSEL_DB_SERVER");
        throw SettingsError(QStringLiteral("database/server"), found.source, found.fromEnvironment);
    }
    c.database = ini.text("database/name", "COUNSEL_DB_NAME", c.database);
    c.user = ini.text("database/user", "COUNSEL_DB_USER", c.user);
    c.password = ini.text("database/password", "COUNSEL_DB_PASSWORD", QLatin1String(kDefaultDatabasePassword), true);
    c.ca = ini.text("database/ca", "COUNSEL_DB_CA", {}).trimmed();
    c.tls = ini.tls("database/tls", "COUNSEL_DB_TLS", !c.ca.isEmpty());
    if ((c.tls == DbTls::VerifyCa || c.tls == DbTls::VerifyIdentity) && c.ca.isEmpty()) {
        const Layers::Found found = ini.find("database/tls", "COUNSEL_DB_TLS");
        throw SettingsError(QStringLiteral("database/tls"), found.source, found.fromEnvironment,
                            QStringLiteral("is %1, but database/ca names no certificate authority to verify the "
                                           "server against. Name the authority's certificate file in database/ca")
                                .arg(tlsName(c.tls)));
    }
    // A file the terminal cannot read would only fail at the connection, in the connector's words.
    if (c.tls != DbTls::Off && c.tls != DbTls::Required && !readable(c.ca)) {
        const Layers::Found found = ini.find("database/ca", "COUNSEL_DB_CA");
        throw SettingsError(QStringLiteral("database/ca"), found.source, found.fromEnvironment,
                            QStringLiteral("names %1, which this user cannot read. Put the certificate authority's "
                                           "file there, readable by the operators")
                                .arg(c.ca));
    }
    c.connectTimeoutSeconds = ini.number("database/connectTimeout", "COUNSEL_DB_CONNECT_TIMEOUT",
                                         c.connectTimeoutSeconds, 1, kLongestSeconds);
    c.readTimeoutSeconds = ini.number("database/readTimeout", "COUNSEL_DB_READ_TIMEOUT", c.readTimeoutSeconds, 1,
                                      kLongestSeconds);
    c.writeTimeoutSeconds = c.readTimeoutSeconds;
    c.lockWaitTimeoutSeconds = ini.number("database/lockWaitTimeout", "COUNSEL_DB_LOCK_WAIT_TIMEOUT",
                                          c.lockWaitTimeoutSeconds, 1, kLongestSeconds);
    c.longStatementTimeoutSeconds = ini.number("database/longStatementTimeout", "COUNSEL_DB_LONG_STATEMENT_TIMEOUT",
                                               c.longStatementTimeoutSeconds, 1, kLongestSeconds);
    c.unknownWriteWaitSeconds = ini.number("database/unknownWriteWait", "COUNSEL_DB_UNKNOWN_WRITE_WAIT",
                                           c.unknownWriteWaitSeconds, 1, kLongestSeconds);
    c.noPrimaryWaitSeconds = ini.number("database/noPrimaryWait", "COUNSEL_DB_NO_PRIMARY_WAIT", c.noPrimaryWaitSeconds,
                                        1, kLongestSeconds);
    c.idleAnyTransactionTimeoutSeconds = ini.number("database/idleAnyTransactionTimeout",
                                                    "COUNSEL_DB_IDLE_ANY_TRANSACTION_TIMEOUT",
                                                    c.idleAnyTransactionTimeoutSeconds, 1, kLongestSeconds);
    // Once a transaction has written, the server ends it after the write time-out instead of the
    // general one; the allotment and the fee take the round's running numbers after their first
    // writes. Left out, it follows the general one; set longer, a terminal stopped there would
    // hold every allotment and fee in the hall that long, so the start-up stops on it.
    c.idleTransactionTimeoutSeconds = ini.number("database/idleTransactionTimeout",
                                                 "COUNSEL_DB_IDLE_TRANSACTION_TIMEOUT",
                                                 c.idleAnyTransactionTimeoutSeconds, 1, kLongestSeconds);
    if (c.idleTransactionTimeoutSeconds > c.idleAnyTransactionTimeoutSeconds) {
        const Layers::Found found = ini.find("database/idleTransactionTimeout", "COUNSEL_DB_IDLE_TRANSACTION_TIMEOUT");
        throw SettingsError(
            QStringLiteral("database/idleTransactionTimeout"), found.source, found.fromEnvironment,
            QStringLiteral("is %1 s, longer than database/idleAnyTransactionTimeout (%2 s): a terminal stopped in "
                           "the middle of an allotment or a fee would hold every other one that long. Set it to "
                           "%2 s or less, or leave it out")
                .arg(c.idleTransactionTimeoutSeconds)
                .arg(c.idleAnyTransactionTimeoutSeconds));
    }

    s.institutionName = ini.text("institution/name", "COUNSEL_INSTITUTION", QStringLiteral("Orlev University"));
    for (int i = 0; i < 4; ++i) {
        const QByteArray key = "institution/address" + QByteArray::number(i + 1);
        const QByteArray env = "COUNSEL_INSTITUTION_ADDRESS" + QByteArray::number(i + 1);
        s.institutionAddress[i] = ini.text(key.constData(), env.constData(), {});
    }
    s.photoRoot = ini.text("folders/photoRoot", "COUNSEL_PHOTO_ROOT", {});
    s.documentFolder = ini.text("folders/documents", "COUNSEL_DOCUMENT_FOLDER", {});
    // Read where a workbook is written and shown; listed here so the report names them too.
    ini.text("folders/reports", "COUNSEL_REPORT_FOLDER", {});
    ini.text("programs/opener", "COUNSEL_FILE_OPENER", QStringLiteral("xdg-open"));
    s.documentOpenPassword = ini.text("documents/openPassword", "COUNSEL_DOCUMENT_OPEN_PASSWORD",
                                      QLatin1String(kDefaultDocumentOpenPassword), true);
    s.documentWritePassword = ini.text("documents/writePassword", "COUNSEL_DOCUMENT_WRITE_PASSWORD",
                                       QLatin1String(kDefaultDocumentWritePassword), true);
    s.bulkAllotmentKeyword = ini.text("allotment/bulkKeyword", "COUNSEL_BULK_KEYWORD",
                                      QLatin1String(kDefaultBulkAllotmentKeyword), true);
    s.erpAddress = ini.text("network/erpAddress", "COUNSEL_ERP_ADDRESS", {});
    s.updateAddress = ini.text("network/updateAddress", "COUNSEL_UPDATE_ADDRESS", {});
    s.updateSha256 = ini.text("network/updateSha256", "COUNSEL_UPDATE_SHA256", {});
    s.caCertificates = ini.text("network/caCertificates", "COUNSEL_CA_CERTIFICATES", {});
    s.documentsDueDate = ini.text("admission/documentsDueDate", "COUNSEL_DOCUMENTS_DUE_DATE", s.documentsDueDate);
    s.documentsDueDateMca =
        ini.text("admission/documentsDueDateMca", "COUNSEL_DOCUMENTS_DUE_DATE_MCA", s.documentsDueDateMca);
    s.postalLine = ini.text("institution/postalLine", "COUNSEL_INSTITUTION_POSTAL_LINE", s.postalLine);
    s.printDestination = ini.text("printing/destination", "COUNSEL_PRINTER", {});
    s.printWaitSeconds =
        ini.number("printing/waitSeconds", "COUNSEL_PRINT_WAIT_SECONDS", s.printWaitSeconds, 1, kLongestSeconds);
    s.boardUser = ini.text("board/user", "COUNSEL_BOARD_USER", {});
    s.boardPassword = ini.text("board/password", "COUNSEL_BOARD_PASSWORD", {}, true);
    s.boardCentre = ini.text("board/centre", "COUNSEL_BOARD_CENTRE", {});
    return s;
}

QString Settings::report()
{
    std::vector<SettingSource> sources;
    load(&sources);
    QString text = QStringLiteral("Settings files, each later one winning key by key, then COUNSEL_* variables:\n");
    for (const LayerFile& layer : layerFiles()) {
        const QString state = QFileInfo::exists(layer.path) ? QStringLiteral("read") : QStringLiteral("not present");
        text += QStringLiteral("  %1 (%2)\n").arg(layer.path, state);
    }
    text += QLatin1Char('\n');
    qsizetype width = 0;
    for (const SettingSource& source : sources)
        width = std::max(width, source.key.size());
    for (const SettingSource& source : sources) {
        const QString value = source.value.isEmpty() ? QStringLiteral("(empty)") : source.value;
        text += QStringLiteral("%1 = %2  [%3]\n").arg(source.key.leftJustified(width), value, source.origin);
    }
    if (const auto exposed = exposedPasswordFile())
        text += QStringLiteral("\nWarning: %1 holds %2 and %3 can read it.\n")
                    .arg(exposed->path, exposed->secrets,
                         exposed->systemFile ? QStringLiteral("every user") : QStringLiteral("other users"));
    return text;
}

} // namespace counsel
