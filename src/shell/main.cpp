#include "ApplicationFonts.h"
#include "ApplicationObject.h"
#include "Entry.h"
#include "FrameTrace.h"
#include "GraphicalSession.h"
#include "LanguageManager.h"
#include "QmlTypes.h"
#include "SettingsLocation.h"
#include "SingleInstance.h"
#include "StartupTrace.h"
#include "TerminationSignals.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQml>

Q_IMPORT_QML_PLUGIN(QuorilanSyncPlugin)

namespace {

// Lets the devices be switched off while every QML object is still alive.
void invokeTurnOff(QQmlApplicationEngine &engine)
{
    const QList<QObject *> roots = engine.rootObjects();
    for (QObject *root : roots) {
        auto *window = qobject_cast<QQuickWindow *>(root);
        if (!window)
            continue;
        if (QObject *uiManager = window->findChild<QObject *>(QStringLiteral("UIManager"))) {
            QMetaObject::invokeMethod(uiManager, "devTurnOffSignal");
            return;
        }
    }
}

void invokeShowMainWindow(QQmlApplicationEngine &engine)
{
    const QList<QObject *> roots = engine.rootObjects();
    for (QObject *root : roots) {
        if (auto *window = qobject_cast<QQuickWindow *>(root)) {
            QMetaObject::invokeMethod(window, "showMainWindow");
            return;
        }
    }
}

} // namespace

int qMain(int argc, char *argv[])
{
    StartupTrace::mark("qMain");
    // Without a display Qt's start would abort, advising to reinstall; say what is missing instead.
    const QString noSession = GraphicalSession::missing(argc, argv);
    if (!noSession.isEmpty()) {
        qCritical().noquote() << noSession;
        return 1;
    }
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QT_WARNING_POP
    const std::unique_ptr<QGuiApplication> application = ApplicationObject::create(argc, argv);
    QGuiApplication &app = *application;
    StartupTrace::mark("application");
    FrameTrace::install(app);

    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy, QString(), 0));

    QCoreApplication::setOrganizationName(QStringLiteral("Halvarune"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("halvarune.local"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvarune"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.8.5"));

    QSettings::setDefaultFormat(QSettings::IniFormat);
    SettingsLocation::placeInOrganisationFolder();
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QThreadPool::globalInstance()->setMaxThreadCount(200);
    // The texts ask for "OPPO Sans 4.0"; whatever fonts ship beside the program are registered, and
    // without that family the system's sans serif serves.
    registerApplicationFonts(QCoreApplication::applicationDirPath() + QLatin1String("/assets/font"));

    SingleInstance guard;
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    if (guard.isAlreadyRunning()) {
        sendArgumentsToRunningInstance(arguments);
        return 0;
    }
    guard.startListening();
    // The font database (fontconfig's configuration and the list of fonts) is read on first use, the
    // window's first text; read it aside while the engine and the window are made. The pool's threads
    // are waited for when the application object goes.
    QThreadPool::globalInstance()->start([] { QFontDatabase::families(); });
    // Logout, kill and Ctrl+C quit as the window does from now on, so the quit hook below runs for them
    // too; one that comes while the window loads quits as soon as the event loop runs. Until here
    // they ended the program at once.
    TerminationSignals::quitOnTermination();

    QQmlApplicationEngine engine;
    // Qt 6.4 does not yet search the resource folder that compiled modules live in; without it files
    // in the module's subfolders would import QuorilanSync without seeing its types.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    registerQmlTypes();

    LanguageManager language(&engine);
    engine.rootContext()->setContextProperty(QStringLiteral("Language"), &language);
    const QString startMode = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLower() : QString();
    engine.rootContext()->setContextProperty(QStringLiteral("startMinimized"), startMode);
    // QML cannot read the environment: the one place where a replacement cloud address enters.
    engine.rootContext()->setContextProperty(QStringLiteral("serviceHostOverride"),
                                             qEnvironmentVariable("HALVARUNE_SERVICE_HOST"));

    StartupTrace::mark("engine");

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(-1); },
        Qt::QueuedConnection);
    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, &engine, [&engine] { invokeTurnOff(engine); },
        Qt::DirectConnection);
    QObject::connect(
        &guard, &SingleInstance::newInstanceDetected, &engine,
        [&engine] { QTimer::singleShot(0, &engine, [&engine] { invokeShowMainWindow(engine); }); },
        Qt::DirectConnection);

    // Qt 6.4 has no loading by module and type name; the module's Main lies at its resource path.
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/QuorilanSync/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return -1;
    StartupTrace::mark("loaded");
    if (StartupTrace::enabled()) {
        if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst())) {
            // Marked on the render thread the moment the frame is swapped, not a turn later.
            QObject::connect(
                window, &QQuickWindow::frameSwapped, window, [] { StartupTrace::mark("frame"); },
                Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        }
    }
    return app.exec();
}
