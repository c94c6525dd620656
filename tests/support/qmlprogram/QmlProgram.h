#pragma once

// The QML module in a program of the tests or benchmarks of its own: the settings as the program's
// start-up sets them, and one root object made from QML text.

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSettings>
#include <cstdio>
#include <memory>

// Organisation and application names and INI as the program has them, the per-user settings in `folder`.
inline void useProgramSettings(const QString &folder)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Halvarune"));
    QCoreApplication::setApplicationName(QStringLiteral("Halvarune"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

// The root object of `qml`, named `name` in messages; null, with the errors on standard error, when it
// does not compile.
inline std::unique_ptr<QObject> createFromText(QQmlEngine &engine, const char *qml, const QString &name)
{
    // Qt 6.4 does not yet look below the resource root where the static module keeps its qmldir.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/%1.qml").arg(name)));
    std::unique_ptr<QObject> root(component.create());
    if (!root)
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return root;
}
