/*
 * Keeps the start-with-system mode only in the entry stored under the application's name and tells
 * the mode from its command: the quoted executable path, plus --silent for Silent or another
 * argument for Normal.
 */
#include "AutoStartManager.h"

#include "AutoStartEntry.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// Writing and detecting both build the command from this string, so the two must quote alike.
QString quotedExePath()
{
    return QLatin1Char('"') + AutoStartManager::currentExePath() + QLatin1Char('"');
}

} // namespace

AutoStartManager::AutoStartManager(QObject *parent) : QObject(parent) {}

QString AutoStartManager::appRegistryPath()
{
    return AutoStartEntry::location();
}

QString AutoStartManager::currentExePath()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

AutoStartManager::AutoStartMode AutoStartManager::detectCurrentMode() const
{
    const QString value = AutoStartEntry::read(QCoreApplication::applicationName());
    if (value.isEmpty())
        return Disabled;
    const QString quoted = quotedExePath();
    // With path /opt/app, "\"/opt/app\" --silent" is Silent, "\"/opt/app\" --autostart" or the
    // bare quoted path is Normal, and another executable's entry reads as Disabled.
    if (value == quoted + QLatin1String(" --silent"))
        return Silent;
    if (value.startsWith(quoted + QLatin1Char(' ')))
        return Normal;
    if (value == quoted)
        return Normal;
    return Disabled;
}

AutoStartManager::AutoStartMode AutoStartManager::mode() const
{
    return detectCurrentMode();
}

void AutoStartManager::setMode(AutoStartMode newMode)
{
    const QString name = QCoreApplication::applicationName();
    const QString quoted = quotedExePath();
    switch (newMode) {
    case Normal:
        AutoStartEntry::write(name, quoted + QLatin1String(" --autostart"));
        break;
    case Silent:
        AutoStartEntry::write(name, quoted + QLatin1String(" --silent"));
        break;
    case Disabled:
        AutoStartEntry::remove(name);
        break;
    }
    // A write that did not take leaves the signal unsent.
    if (detectCurrentMode() == newMode)
        emit modeChanged();
}
