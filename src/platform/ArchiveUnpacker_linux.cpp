#include "ArchiveUnpacker.h"
#include "TerminationSignals.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// unzip expands wildcards in the archive name itself, and the name comes from a download address,
// so unzip only ever sees this fixed name: a link to the real archive inside the fresh folder.
const QString kArchiveLink = QStringLiteral("archive.zip");
const QString kUnpackFolder = QStringLiteral("out");
// Characters of unzip's words kept in a failure text.
constexpr qsizetype kMaxWords = 1000;

struct Run
{
    bool ended = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runUnzip(const QStringList &arguments, const QString &workDir, const QDeadlineTimer &deadline)
{
    Run run;
    QProcess process;
    process.setWorkingDirectory(workDir);
    // It would inherit the quit signals as this program holds them back.
    process.setChildProcessModifier(TerminationSignals::releaseHeld);
    process.start(QStringLiteral("unzip"), arguments, QIODevice::ReadWrite);
    // Nothing is ever typed into it: a closed input makes any question end the run instead.
    process.closeWriteChannel();
    const qint64 left = deadline.remainingTime();
    if (left <= 0 || !process.waitForFinished(int(qMin<qint64>(left, INT_MAX)))) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
        return run;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        run.exitCode = -1;
    else
        run.exitCode = process.exitCode();
    run.ended = true;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// An entry name that is absolute or climbs with "..": unzip would quietly strip those parts and put
// the file somewhere the archive did not say. Backslashes count as separators too, because unzip
// converts them for archives made on DOS-like systems.
bool leavesDestination(const QByteArray &name)
{
    if (name.startsWith('/') || name.startsWith('\\'))
        return true;
    QByteArray normalised = name;
    normalised.replace('\\', '/');
    const QList<QByteArray> parts = normalised.split('/');
    return parts.contains(QByteArrayLiteral(".."));
}

bool inside(const QString &path, const QString &root)
{
    const QString clean = QDir::cleanPath(path);
    return clean.startsWith(root + QLatin1Char('/'));
}

UnpackResult failed(const QString &error)
{
    return {UnpackResult::Failed, error};
}

// unzip wraps its messages at fixed columns and pads them with blanks; the names it quotes may hold
// any character, so only ASCII white space is folded.
QString oneLine(const QByteArray &output)
{
    static const QRegularExpression blanks(QStringLiteral("[\\t\\n\\v\\f\\r ]+"));
    QString line = QString::fromLocal8Bit(output).replace(blanks, QStringLiteral(" "));
    if (line.startsWith(QLatin1Char(' ')))
        line.remove(0, 1);
    if (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line;
}

// What a failed run said, on one line for the error signal and the log: its error output, else what
// it wrote on its standard output (some failures are reported there), else its exit code. A damaged
// archive can make unzip complain about every entry, hence the bound.
UnpackResult failedRun(const Run &run)
{
    QString words = oneLine(run.err);
    if (words.isEmpty())
        words = oneLine(run.out);
    if (words.isEmpty())
        words = run.exitCode < 0 ? QStringLiteral("unzip crashed")
                                 : QStringLiteral("unzip exit code %1").arg(run.exitCode);
    if (words.size() > kMaxWords) {
        qsizetype cut = kMaxWords;
        if (words.at(cut - 1).isHighSurrogate())
            --cut;
        words = words.left(cut) + QChar(0x2026);
    }
    return failed(words);
}

} // namespace

UnpackResult unpackArchive(const QString &archivePath, const QString &destination, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QString target = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    QDir().mkpath(target);

    QTemporaryDir fresh(QFileInfo(target).absolutePath() + QStringLiteral("/.unpack-XXXXXX"));
    if (!fresh.isValid())
        return failed(
            QStringLiteral("cannot create a folder beside %1: %2").arg(target, fresh.errorString()));
    const QString work = QDir::cleanPath(fresh.path());
    if (!QFile::link(QFileInfo(archivePath).absoluteFilePath(), work + QLatin1Char('/') + kArchiveLink))
        return failed(QStringLiteral("cannot reach the archive %1").arg(archivePath));

    const Run listing = runUnzip({QStringLiteral("-Z1"), kArchiveLink}, work, deadline);
    if (!listing.ended)
        return {UnpackResult::TimedOut, {}};
    // An archive without entries expands to nothing, which is no failure; unzip only warns about it
    // (exit code 1), and on its standard output, so a failure would carry no words at all.
    if (listing.exitCode == 1 && listing.out.trimmed() == "Empty zipfile.")
        return {UnpackResult::Ok, {}};
    if (listing.exitCode != 0)
        return failedRun(listing);
    for (const QByteArray &name : listing.out.split('\n')) {
        if (leavesDestination(name))
            return failed(
                QStringLiteral("entry outside the destination: %1").arg(QString::fromLocal8Bit(name)));
    }

    const Run unpack = runUnzip(
        {QStringLiteral("-q"), QStringLiteral("-o"), kArchiveLink, QStringLiteral("-d"), kUnpackFolder}, work,
        deadline);
    if (!unpack.ended)
        return {UnpackResult::TimedOut, {}};
    if (unpack.exitCode != 0)
        return failedRun(unpack);

    const QString out = work + QLatin1Char('/') + kUnpackFolder;
    QStringList entries;
    QDirIterator it(out, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // A link may stay only if it points at something the archive itself placed.
        if (info.isSymLink() && !inside(info.symLinkTarget(), out))
            return failed(QStringLiteral("entry outside the destination: %1").arg(path.mid(out.size() + 1)));
        entries << path.mid(out.size() + 1);
    }
    entries.sort();

    for (const QString &entry : std::as_const(entries)) {
        const QString from = out + QLatin1Char('/') + entry;
        const QString to = target + QLatin1Char('/') + entry;
        const QFileInfo info(from);
        if (info.isDir() && !info.isSymLink()) {
            if (!QDir().mkpath(to))
                return failed(QStringLiteral("cannot create %1").arg(to));
            continue;
        }
        QDir().mkpath(QFileInfo(to).absolutePath());
        // rename() gives the name a new file; a file already mapped by the process stays intact.
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            return failed(QStringLiteral("cannot put %1 in place: %2")
                              .arg(to, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return {UnpackResult::Ok, {}};
}

} // namespace platform
