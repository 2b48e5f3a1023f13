/*
 * Holds the start-up steps that run before the main window works: loading the settings, reading
 * the control row and this terminal's mascomp row through StartupStore, and choosing the photo
 * folder. The store methods return false when the query brings back no row. Otherwise they fill
 * the caller's struct field by field, so fields not set keep their earlier values only when false
 * is returned.
 */
#include "startup.h"

#include <cstdio>

#include "common/db.h"
#include "common/folderpath.h"
#include "common/messages.h"
#include "common/settings.h"

namespace counsel {

namespace {
constexpr auto kControlRow = "select *, sysdate() as fserverdate from control";
constexpr auto kTerminal = "select * from mascomp where fclientid = ?";
} // namespace

bool loadStartupSettings(Settings& settings, StartupAudience audience)
{
    try {
        settings = Settings::load();
    } catch (const SettingsError& error) {
        Messages::critical(nullptr, error.message());
        return false;
    }
    // Start-up continues whether or not the file is exposed; only the wording changes, depending
    // on whether it is a system file.
    if (const auto exposed = Settings::exposedPasswordFile()) {
        const QString warning = exposed->systemFile
            ? QStringLiteral("The settings file %1 holds %2 and every user can read it. Make it "
                             "readable by its owner and the operators' group only.")
                  .arg(exposed->path, exposed->secrets)
            : QStringLiteral("The settings file %1 holds %2 and other users can read it. Make "
                             "it readable by its owner only.")
                  .arg(exposed->path, exposed->secrets);
        // Unattended, nothing may wait for a click, so the warning is written as a line to the
        // standard error.
        if (audience == StartupAudience::Unattended)
            std::fprintf(stderr, "%s\n", warning.toLocal8Bit().constData());
        else
            Messages::warning(nullptr, warning);
    }
    return true;
}

bool StartupStore::readControl(ControlRow& row)
{
    const auto found = m_db.queryRow(QLatin1String(kControlRow));
    if (!found)
        return false;
    const DbRow& r = *found;
    // Codes, year and type fields are trimmed; the sub code and both address lines keep their
    // spacing.
    row.univCode = r.value(QStringLiteral("FUnivCode")).trimmed();
    row.subCode = r.value(QStringLiteral("fsubcode"));
    row.year = r.value(QStringLiteral("fyear")).trimmed();
    row.univAdd1 = r.value(QStringLiteral("FUnivAdd1"));
    row.univAdd2 = r.value(QStringLiteral("FUnivAdd2"));
    row.counType = r.value(QStringLiteral("fcountype")).trimmed();
    row.counDesc = r.value(QStringLiteral("fcoundesc")).trimmed();
    // The date comes from the server's clock through the query. Only its first ten characters are
    // parsed, dropping any time part, and a value that does not parse gives an invalid QDate.
    row.serverDate = QDate::fromString(r.value(QStringLiteral("fserverdate")).left(10), QStringLiteral("yyyy-MM-dd"));
    return true;
}

bool StartupStore::findTerminal(const QString& clientId, TerminalRow& row)
{
    const auto r = m_db.queryRow(QLatin1String(kTerminal), {clientId});
    if (!r)
        return false;
    row.compName = r->value(QStringLiteral("fcompname"));
    row.compPlace = r->value(QStringLiteral("fcompplace"));
    row.suspend = r->value(QStringLiteral("fsuspend"));
    return true;
}

bool SetShortDateFormat()
{
    return true;
}

QString photoRootFor(const Settings& settings, const QString& programFolder)
{
    if (!settings.photoRoot.isEmpty())
        return settings.photoRoot;
    if (const QString installed = InstalledDataFolder(programFolder); !installed.isEmpty())
        return installed;
    // For example, a folder "C:\app\bin" of ten characters gives "C:\app"; a folder under four
    // characters has nothing to cut.
    if (programFolder.size() < 4)
        return {};
    return programFolder.left(programFolder.size() - 4);
}

} // namespace counsel
