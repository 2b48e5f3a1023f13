#include "settings.h"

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

QString pick(const QSettings& ini, const char* key, const char* environment, const QString& fallback)
{
    if (qEnvironmentVariableIsSet(environment))
        return qEnvironmentVariable(environment);
    return ini.value(QLatin1String(key), fallback).toString();
}

} // namespace

QString Settings::filePath()
{
    if (qEnvironmentVariableIsSet("COUNSEL_SETTINGS"))
        return qEnvironmentVariable("COUNSEL_SETTINGS");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/counsel/counsel.ini");
}

Settings Settings::load()
{
    const QSettings ini(filePath(), QSettings::IniFormat);
    Settings s;
    ConnectionSettings& c = s.connection;
    c.driver = pick(ini, "database/driver", "COUNSEL_DB_DRIVER", c.driver);
    c.server = pick(ini, "database/server", "COUNSEL_DB_SERVER", c.server);
    c.port = pick(ini, "database/port", "COUNSEL_DB_PORT", QString::number(c.port)).toInt();
    c.database = pick(ini, "database/name", "COUNSEL_DB_NAME", c.database);
    c.user = pick(ini, "database/user", "COUNSEL_DB_USER", c.user);
    c.password = pick(ini, "database/password", "COUNSEL_DB_PASSWORD", QLatin1String(kDefaultDatabasePassword));
    c.connectTimeoutSeconds = pick(ini, "database/connectTimeout", "COUNSEL_DB_CONNECT_TIMEOUT",
                                   QString::number(c.connectTimeoutSeconds)).toInt();
    c.readTimeoutSeconds = pick(ini, "database/readTimeout", "COUNSEL_DB_READ_TIMEOUT",
                                QString::number(c.readTimeoutSeconds)).toInt();
    c.writeTimeoutSeconds = c.readTimeoutSeconds;
    c.lockWaitTimeoutSeconds = pick(ini, "database/lockWaitTimeout", "COUNSEL_DB_LOCK_WAIT_TIMEOUT",
                                    QString::number(c.lockWaitTimeoutSeconds)).toInt();
    c.longStatementTimeoutSeconds = pick(ini, "database/longStatementTimeout", "COUNSEL_DB_LONG_STATEMENT_TIMEOUT",
                                         QString::number(c.longStatementTimeoutSeconds)).toInt();
    c.idleTransactionTimeoutSeconds = pick(ini, "database/idleTransactionTimeout",
                                           "COUNSEL_DB_IDLE_TRANSACTION_TIMEOUT",
                                           QString::number(c.idleTransactionTimeoutSeconds)).toInt();

    s.institutionName = pick(ini, "institution/name", "COUNSEL_INSTITUTION", QStringLiteral("Orlev University"));
    for (int i = 0; i < 4; ++i) {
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
    s.documentsDueDate = pick(ini, "admission/documentsDueDate", "COUNSEL_DOCUMENTS_DUE_DATE", s.documentsDueDate);
    s.documentsDueDateMca =
        pick(ini, "admission/documentsDueDateMca", "COUNSEL_DOCUMENTS_DUE_DATE_MCA", s.documentsDueDateMca);
    s.postalLine = pick(ini, "institution/postalLine", "COUNSEL_INSTITUTION_POSTAL_LINE", s.postalLine);
    return s;
}

} // namespace counsel
