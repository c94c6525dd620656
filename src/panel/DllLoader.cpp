/*
 * Loads the libraries of one directory into the process and keeps a QLibrary for each one that
 * loads, reporting every success or failure by signal. Files whose lower-cased name starts with qt
 * or lib, and 32-bit images, are not loaded. Clearing the handles, on request or on destruction,
 * deletes the objects but leaves the libraries loaded.
 */
#include "DllLoader.h"

#include "BinaryType.h"
#include "LibrarySuffix.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

DllLoader::DllLoader(QObject *parent) : QObject(parent) {}

DllLoader::~DllLoader()
{
    qDebug() << "[DllLoader] Unloading" << m_libraries.size() << "preloaded DLLs";
    dropHandles();
}

void DllLoader::preloadDir(const QString &dirPath)
{
    const QDir dir(dirPath);
    if (!dir.exists()) {
        emit dllLoadFailed(dirPath, QStringLiteral("Directory not exists"));
        qDebug() << "[DllLoader] dir not exist:" << dirPath;
        return;
    }

    // Only files that match the platform's library name filter are taken. With NoSort, libraries
    // load in whatever order the directory listing returns them.
    const QFileInfoList files =
        dir.entryInfoList({QString::fromLatin1(platform::kLibraryNameFilter)}, QDir::Files, QDir::NoSort);
    for (const QFileInfo &file : files) {
        const QString path = file.absoluteFilePath();
        const QString name = file.fileName().toLower();
        // Qt's own and third-party libraries come with the host; a plugin's libraries carry neither prefix.
        if ((name.startsWith(QLatin1String("qt")) || name.startsWith(QLatin1String("lib"))) &&
            QLibrary::isLibrary(path))
            continue;

        if (platform::binaryType(path) == platform::BinaryType::Image32) {
            emit dllLoadFailed(path, QStringLiteral("32-bit DLL in 64-bit process"));
            qDebug() << "[DllLoader] skip 32-bit DLL:" << path;
            continue;
        }

        // ResolveAllSymbolsHint binds all symbols at load time, so a missing dependency fails here
        // rather than later. ExportExternalSymbolsHint makes the library's symbols visible to
        // libraries loaded after it.
        auto *library = new QLibrary(path, this);
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::ExportExternalSymbolsHint |
                              QLibrary::LoadArchiveMemberHint);
        if (!library->load()) {
            const QString error = library->errorString();
            emit dllLoadFailed(path, error);
            qDebug() << "[DllLoader] load failed:" << path << error;
            // A library that failed to load is not kept, so m_libraries holds only loaded handles.
            delete library;
            continue;
        }
        m_libraries.append(library);
        emit dllLoaded(path);
        qDebug() << "[DllLoader] load OK:" << path;
    }
    qDebug() << "[DllLoader] preload finished, total loaded:" << m_libraries.size();
}

void DllLoader::clearPreloadedDlls()
{
    qDebug() << "[DllLoader] Force unloading" << m_libraries.size() << "preloaded DLLs (clearPreloadedDlls)";
    dropHandles();
}

// Deleting a QLibrary object leaves its library loaded; nothing here ever calls unload().
void DllLoader::dropHandles()
{
    // The list is emptied before the deletes, so a second call, for example the destructor after
    // clearPreloadedDlls, finds nothing left to delete.
    const QList<QLibrary *> libraries = std::exchange(m_libraries, {});
    for (QLibrary *library : libraries)
        delete library;
}
