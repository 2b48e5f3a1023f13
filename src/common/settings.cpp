/*
 * Builds the installation's settings from three sources in turn: an environment variable when it
 * is set, else the INI file's key, else a built-in or member default. Text values go through pick
 * and whole numbers through pickNumber, which checks a range and throws SettingsError naming the
 * key and where the value came from. load also throws when the file cannot be read, when the
 * server list is empty, and when the idle-transaction time-out exceeds the general one.
 * SettingsError::message turns each case into the operator's text, and passwordFileExposed reopens
 * the same path to check its permissions.
 */
#include "settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace counsel {

namespace {

// The password the installation's database account has until the settings name another.
constexpr auto kDefaultDatabasePassword = "Tervoxal#5928";
// The passwords every saved document has carried, until the settings name others.
constexpr auto kDefaultDocumentOpenPassword = "pavundr@863";
constexpr auto kDefaultDocumentWritePassword = "velmotira@570";
// The keyword of the options-entry seat allotment, until the settings name another.
constexpr auto kDefaultBulkAllotmentKeyword = "BRISK7482";

// The environment wins whenever its variable is set, even to an empty string, which then overrides
// the file; the fallback is used only when the key is absent from the file too.
QString pick(const QSettings& ini, const char* key, const char* environment, const QString& fallback)
{
    if (qEnvironmentVariableIsSet(environment))
        return qEnvironmentVariable(environment);
    return ini.value(QLatin1String(key), fallback).toString();
}

// A whole number within [lowest, highest], from the environment or the file; anything else
// (letters, a fraction, a sign where none fits, a value out of range) stops the start-up,
// naming where the value came from.
int pickNumber(const QSettings& ini, const char* key, const char* environment, int fallback, int lowest, int highest)
{
    QString text;
    QString source;
    // The environment is checked first, so a variable holding text that is not a number throws
    // even when the file holds a good value.
    const bool fromEnvironment = qEnvironmentVariableIsSet(environment);
    if (fromEnvironment) {
        text = qEnvironmentVariable(environment);
        source = QLatin1String(environment);
    } else if (ini.contains(QLatin1String(key))) {
        // A list (the file's value held a comma) becomes "?", which fails to parse below and so
        // throws.
        const QVariant value = ini.value(QLatin1String(key));
        // A value holding a comma comes back as a list.
        text = value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("?");
        source = ini.fileName();
    } else {
        // An absent key returns the fallback unchecked: the range applies only to values given in
        // the environment or the file.
        return fallback;
    }
    bool ok = false;
    // Parsed as a 64-bit number after trimming spaces, so a value past the int range is caught by
    // the range check instead of wrapping: " 3306 " gives 3306, "3306.5" and "" fail to parse, and
    // "-5" parses but is below the port's lowest value of 1.
    const qlonglong number = text.trimmed().toLongLong(&ok, 10);
    if (!ok || number < lowest || number > highest)
        throw SettingsError(QLatin1String(key), source, fromEnvironment);
    return int(number);
}

// The longest time-out the server takes for its idle-transaction settings (a year).
constexpr int kLongestSeconds = 31536000;

} // namespace

// what() carries only a generic text; message() builds the operator's wording from the stored
// fields.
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
    // A reason comes first, e.g. key "database/idleTransactionTimeout" from the file
    // "/etc/counsel.ini" gives "The setting database/idleTransactionTimeout in /etc/counsel.ini is
    // 900 s, longer than ...".
    if (!m_why.isEmpty()) {
        const QString where = m_fromEnvironment ? QStringLiteral("(environment variable %1)").arg(m_source)
                                                : QStringLiteral("in %1").arg(m_source);
        return QStringLiteral("The setting %1 %2 %3, and start again.").arg(m_key, where, m_why);
    }
    // An empty key is what load throws when the file as a whole cannot be read.
    if (m_key.isEmpty())
        return QStringLiteral("The settings file %1 cannot be read. Correct it and start again.").arg(m_source);
    if (m_fromEnvironment)
        return QStringLiteral("The setting %1 (environment variable %2) cannot be read. Correct it and start again.")
            .arg(m_key, m_source);
    return QStringLiteral("The setting %1 in %2 cannot be read. Correct it and start again.").arg(m_key, m_source);
}

// Reads only the permission bits and whether the key is present, never its value; a password given
// only through COUNSEL_DB_PASSWORD is not counted.
bool Settings::passwordFileExposed()
{
    const QString path = filePath();
    if (!QFileInfo::exists(path))
        return false;
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    // Neither group nor others may read the file, so it is not exposed whatever it holds.
    if (!(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
        return false;
    const QSettings ini(path, QSettings::IniFormat);
    return ini.contains(QStringLiteral("database/password"));
}

QString Settings::filePath()
{
    // COUNSEL_SETTINGS wins; otherwise the user's generic configuration folder plus
    // "/counsel/counsel.ini", e.g. ~/.config/counsel/counsel.ini on Linux.
    if (qEnvironmentVariableIsSet("COUNSEL_SETTINGS"))
        return qEnvironmentVariable("COUNSEL_SETTINGS");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/counsel/counsel.ini");
}

Settings Settings::load()
{
    const QSettings ini(filePath(), QSettings::IniFormat);
    // A file that fails to parse or cannot be accessed stops the start-up, with an empty key.
    if (ini.status() != QSettings::NoError)
        throw SettingsError({}, ini.fileName());
    Settings s;
    ConnectionSettings& c = s.connection;
    // Each fallback is the member's own initial value, so an absent key keeps the struct's
    // default.
    c.driver = pick(ini, "database/driver", "COUNSEL_DB_DRIVER", c.driver);
    // One server, or the nodes of a cluster as "host:port, host:port, ...": written without
    // quotes the file's reader hands the list back in pieces.
    const QVariant servers = qEnvironmentVariableIsSet("COUNSEL_DB_SERVER")
        ? QVariant(qEnvironmentVariable("COUNSEL_DB_SERVER"))
        : ini.value(QStringLiteral("database/server"), c.server);
    // An unquoted "a:3306, b:3306" comes back as two items and is joined again into "a:3306,
    // b:3306"; the environment's text is used as it stands.
    c.server = servers.typeId() == QMetaType::QStringList ? servers.toStringList().join(QStringLiteral(", "))
                                                          : servers.toString();
    c.port = pickNumber(ini, "database/port", "COUNSEL_DB_PORT", c.port, 1, 65535);
    // An unusable server list throws, naming the variable when it was set and the file otherwise.
    if (c.endpoints().isEmpty()) {
        const bool fromEnvironment = qEnvironmentVariableIsSet("COUNSEL_DB_SERVER");
        throw SettingsError(QStringLiteral("database/server"),
                            fromEnvironment ? QStringLiteral("COUNSEL_DB_SERVER") : ini.fileName(), fromEnvironment);
    }
    c.database = pick(ini, "database/name", "COUNSEL_DB_NAME", c.database);
    c.user = pick(ini, "database/user", "COUNSEL_DB_USER", c.user);
    c.password = pick(ini, "database/password", "COUNSEL_DB_PASSWORD", QLatin1String(kDefaultDatabasePassword));
    // Each time-out must lie between 1 s and a year; 0 or a negative value stops the start-up.
    c.connectTimeoutSeconds = pickNumber(ini, "database/connectTimeout", "COUNSEL_DB_CONNECT_TIMEOUT",
                                         c.connectTimeoutSeconds, 1, kLongestSeconds);
    c.readTimeoutSeconds = pickNumber(ini, "database/readTimeout", "COUNSEL_DB_READ_TIMEOUT", c.readTimeoutSeconds, 1,
                                      kLongestSeconds);
    // The write time-out has no key of its own and always equals the read time-out.
    c.writeTimeoutSeconds = c.readTimeoutSeconds;
    c.lockWaitTimeoutSeconds = pickNumber(ini, "database/lockWaitTimeout", "COUNSEL_DB_LOCK_WAIT_TIMEOUT",
                                          c.lockWaitTimeoutSeconds, 1, kLongestSeconds);
    c.longStatementTimeoutSeconds = pickNumber(ini, "database/longStatementTimeout",
                                               "COUNSEL_DB_LONG_STATEMENT_TIMEOUT", c.longStatementTimeoutSeconds, 1,
                                               kLongestSeconds);
    c.idleAnyTransactionTimeoutSeconds = pickNumber(ini, "database/idleAnyTransactionTimeout",
                                                    "COUNSEL_DB_IDLE_ANY_TRANSACTION_TIMEOUT",
                                                    c.idleAnyTransactionTimeoutSeconds, 1, kLongestSeconds);
    // Once a transaction has written, the server ends it after the write time-out instead of the
    // general one; the allotment and the fee take the round's running numbers after their first
    // writes. Left out, it follows the general one; set longer, a terminal stopped there would
    // hold every allotment and fee in the hall that long, so the start-up stops on it.
    c.idleTransactionTimeoutSeconds = pickNumber(ini, "database/idleTransactionTimeout",
                                                 "COUNSEL_DB_IDLE_TRANSACTION_TIMEOUT",
                                                 c.idleAnyTransactionTimeoutSeconds, 1, kLongestSeconds);
    // Example: with idleAnyTransactionTimeout 600 and idleTransactionTimeout 900 this throws "is
    // 900 s, longer than ... (600 s)"; with the key left out both are 600 and the check passes.
    if (c.idleTransactionTimeoutSeconds > c.idleAnyTransactionTimeoutSeconds) {
        const bool fromEnvironment = qEnvironmentVariableIsSet("COUNSEL_DB_IDLE_TRANSACTION_TIMEOUT");
        throw SettingsError(
            QStringLiteral("database/idleTransactionTimeout"),
            fromEnvironment ? QStringLiteral("COUNSEL_DB_IDLE_TRANSACTION_TIMEOUT") : ini.fileName(), fromEnvironment,
            QStringLiteral("is %1 s, longer than database/idleAnyTransactionTimeout (%2 s): a terminal stopped in "
                           "the middle of an allotment or a fee would hold every other one that long. Set it to "
                           "%2 s or less, or leave it out")
                .arg(c.idleTransactionTimeoutSeconds)
                .arg(c.idleAnyTransactionTimeoutSeconds));
    }

    s.institutionName = pick(ini, "institution/name", "COUNSEL_INSTITUTION", QStringLiteral("Orlev University"));
    // Four address lines, read from keys address1 to address4 and variables
    // COUNSEL_INSTITUTION_ADDRESS1 to 4; an absent one stays empty.
    for (int i = 0; i < 4; ++i) {
        // Built as byte arrays because pick takes C strings; constData stays valid while key and
        // env live, which covers the call.
        const QByteArray key = "institution/address" + QByteArray::number(i + 1);
        const QByteArray env = "COUNSEL_INSTITUTION_ADDRESS" + QByteArray::number(i + 1);
        s.institutionAddress[i] = pick(ini, key.constData(), env.constData(), {});
    }
    s.photoRoot = pick(ini, "folders/photoRoot", "COUNSEL_PHOTO_ROOT", {});
    s.documentFolder = pick(ini, "folders/documents", "COUNSEL_DOCUMENT_FOLDER", {});
    s.documentOpenPassword = pick(ini, "documents/openPassword", "COUNSEL_DOCUMENT_OPEN_PASSWORD",
                                  QLatin1String(kDefaultDocumentOpenPassword));
    s.documentWritePassword = pick(ini, "documents/writePassword", "COUNSEL_DOCUMENT_WRITE_PASSWORD",
                                   QLatin1String(kDefaultDocumentWritePassword));
    s.bulkAllotmentKeyword = pick(ini, "allotment/bulkKeyword", "COUNSEL_BULK_KEYWORD",
                                  QLatin1String(kDefaultBulkAllotmentKeyword));
    s.erpAddress = pick(ini, "network/erpAddress", "COUNSEL_ERP_ADDRESS", {});
    s.updateAddress = pick(ini, "network/updateAddress", "COUNSEL_UPDATE_ADDRESS", {});
    s.updateSha256 = pick(ini, "network/updateSha256", "COUNSEL_UPDATE_SHA256", {});
    s.caCertificates = pick(ini, "network/caCertificates", "COUNSEL_CA_CERTIFICATES", {});
    // The due dates and the postal line fall back to the struct's initial values.
    s.documentsDueDate = pick(ini, "admission/documentsDueDate", "COUNSEL_DOCUMENTS_DUE_DATE", s.documentsDueDate);
    s.documentsDueDateMca =
        pick(ini, "admission/documentsDueDateMca", "COUNSEL_DOCUMENTS_DUE_DATE_MCA", s.documentsDueDateMca);
    s.postalLine = pick(ini, "institution/postalLine", "COUNSEL_INSTITUTION_POSTAL_LINE", s.postalLine);
    s.printDestination = pick(ini, "printing/destination", "COUNSEL_PRINTER", {});
    // At least 1 s and at most a year; the default is the member's 60.
    s.printWaitSeconds =
        pickNumber(ini, "printing/waitSeconds", "COUNSEL_PRINT_WAIT_SECONDS", s.printWaitSeconds, 1, kLongestSeconds);
    return s;
}

} // namespace counsel
