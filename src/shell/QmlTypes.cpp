/*
 * Registers six native classes with QML, each under its own module name at version 1.0, so QML can
 * create them by importing that module; this must run before any QML that imports them is loaded.
 */
#include "QmlTypes.h"

#include "AudioVideoSync.h"
#include "AutoStartManager.h"
#include "CacheManager.h"
#include "HIDControl.h"
#include "PanelPluginLoader.h"
#include "SystemTrayIcon.h"

#include <QtQml>

void registerQmlTypes()
{
    qmlRegisterType<HIDControl>("Quorilan.UsbHid", 1, 0, "HIDControl");
    qmlRegisterType<SystemTrayIcon>("Quorilan.Tray", 1, 0, "SystemTrayIcon");
    qmlRegisterType<CacheManager>("Quorilan.Cache", 1, 0, "CacheManager");
    qmlRegisterType<PanelPluginLoader>("Quorilan.Panel", 1, 0, "PanelPluginLoader");
    qmlRegisterType<AudioVideoSync>("Quorilan.Sync", 1, 0, "AudioVideoSync");
    qmlRegisterType<AutoStartManager>("Quorilan.AutoStart", 1, 0, "AutoStartManager");
}
