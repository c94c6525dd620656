#include "SettingsLocation.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace SettingsLocation {

void placeInOrganisationFolder()
{
    // The user-scope INI file is <path>/<organisation>/<application>.ini; with <path> two levels
    // above the application data folder it lands in the organisation folder (~/.local/share/<org>),
    // not in ~/.config.
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString base = QDir::cleanPath(QDir(appData).absolutePath() + QLatin1String("/../.."));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, base);
}

} // namespace SettingsLocation
