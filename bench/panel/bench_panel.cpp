// Prints what a cache hit and an unpack of a 20 MB plugin cost, each beside the bare operation it
// cannot beat, measured in the same run. Runs in a throw-away per-user area like the tests.

#include "ArchiveUnpacker.h"
#include "PanelPluginLoader.h"
#include "PanelTestSupport.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace paneltest;

namespace {

// Random bytes of this size are both the installed plugin's library and the content of the
// archive, so the hit and the unpack handle the same 20 MiB; the summary line divides by 1024 *
// 1024 and prints 20.
constexpr qint64 kLibrarySize = 20 * 1024 * 1024;
constexpr int kHitRuns = 30;
constexpr int kUnpackRuns = 10;
const QString kProduct = QStringLiteral("BENCH01");
// Written as last_url into the installed meta file and passed to every downloadPlugin call, so the
// two strings are identical.
const QString kAddress = QStringLiteral("http://127.0.0.1:9/files/bench.zip");

struct Figure
{
    double median;
    double best;
};

// prepare runs untimed before each run.
Figure measure(int runs, const std::function<void()> &work, const std::function<void()> &prepare = {})
{
    // Each run's time is in milliseconds; runs must be at least 1, or at() and first() below read
    // an empty list.
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times << timer.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    // After sorting, index size / 2 is the median: with 30 runs it is index 15, the upper of the
    // two middle values, and with 10 it is index 5; the first entry is the fastest run.
    return {times.at(times.size() / 2), times.first()};
}

void print(const char *what, const Figure &figure, const char *floorWhat, const Figure &floor)
{
    // An empty what, as in the last print call, leaves the label column blank so a second floor
    // lines up under the previous figure.
    std::printf("%-46s %9.2f ms (best %8.2f)   floor, %s: %9.2f ms (best %8.2f)\n", what, figure.median,
                figure.best, floorWhat, floor.median, floor.best);
}

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, and random content leaves zip little to
    // compress, so the archive stays near 20 MB.
    QRandomGenerator generator(1780);
    // Fills size / 4 whole words; 20 MiB is a multiple of 4, so every byte is written.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / sizeof(quint32));
    return bytes;
}

// SHA-256 of a file through one reused 8 MiB buffer: the least a fingerprint can cost.
QString bareHash(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(8 * 1024 * 1024, Qt::Uninitialized);
    qint64 read;
    // read() returns 0 at the end and -1 on error, and either ends the loop.
    while ((read = file.read(buffer.data(), buffer.size())) > 0)
        hash.addData(QByteArrayView(buffer.constData(), read));
    return QString::fromLatin1(hash.result().toHex());
}

bool runUnzip(const QString &archive, const QString &dest)
{
    QProcess unzip;
    // -o overwrites existing files without asking and -q silences the listing; a timeout of 60 s
    // or a nonzero exit code counts as failure.
    unzip.start(QStringLiteral("unzip"),
                {QStringLiteral("-q"), QStringLiteral("-o"), archive, QStringLiteral("-d"), dest});
    return unzip.waitForFinished(60000) && unzip.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A non-negative status ends this process with that code; only a negative one lets the
    // benchmark continue here.
    if (const int status = runInSandbox(argv); status >= 0)
        return status;
    QCoreApplication app(argc, argv);
    setUpApplication();
    QTemporaryDir work;
    const QByteArray library = randomBytes(kLibrarySize);

    // Cache hit: an installed plugin whose one library is 20 MB and whose fingerprint is recorded.
    const QString dir = pluginRoot() + QLatin1Char('/') + kProduct;
    const QString libraryPath = dir + QStringLiteral("/plugin.so");
    writeFile(dir + QStringLiteral("/qmldir"), "module PanelPlugin\n");
    writeFile(libraryPath, library);
    writeFile(dir + QStringLiteral("/.meta.json"),
              QJsonDocument(QJsonObject{{QStringLiteral("last_url"), kAddress},
                                        {QStringLiteral("last_version"), "1.0"}})
                  .toJson(QJsonDocument::Compact));
    // The recorded fingerprint is the library's SHA-256 followed by a newline.
    writeFile(fingerprintFile(), sha256Of(libraryPath).toUtf8() + "\n");

    PanelPluginLoader loader;
    loader.setPluginSubDir(kProduct);
    int hits = 0;
    QObject::connect(&loader, &PanelPluginLoader::logMessage, [&](const QString &msg) {
        // Only messages that begin with "Cache hit" are counted, so the checks below can tell
        // whether a call reused the installed plugin.
        hits += msg.startsWith(QStringLiteral("Cache hit")) ? 1 : 0;
    });
    loader.downloadPlugin(kAddress, QStringLiteral("1.0")); // the first hit also preloads; later ones do not
    // Exactly one hit is required before timing, so the measured calls start from a loaded plugin.
    if (hits != 1 || !loader.pluginReady()) {
        std::fprintf(stderr, "the installed plugin was not reused\n");
        return 1;
    }
    const Figure hit = measure(kHitRuns, [&] { loader.downloadPlugin(kAddress, QStringLiteral("1.0")); });
    const Figure hash = measure(kHitRuns, [&] { bareHash(libraryPath); });
    // One warm-up hit plus 30 measured ones: any other count means some timed call did something
    // other than a hit.
    if (hits != kHitRuns + 1) {
        std::fprintf(stderr, "not every measured call was a cache hit\n");
        return 1;
    }

    // Unpack: a 20 MB archive of one product folder, into a fresh plugin root each run.
    const QString stage = work.filePath(QStringLiteral("stage"));
    writeFile(stage + QLatin1Char('/') + kProduct + QStringLiteral("/qmldir"), "module PanelPlugin\n");
    writeFile(stage + QLatin1Char('/') + kProduct + QStringLiteral("/plugin.so"), library);
    const QString archive = work.filePath(QStringLiteral("bench.zip"));
    QProcess zip;
    zip.setWorkingDirectory(stage);
    // Running in stage with the relative name kProduct makes every archive entry start at the
    // product folder.
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), archive, kProduct});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0) {
        std::fprintf(stderr, "cannot make the archive: %s\n", zip.readAllStandardError().constData());
        return 1;
    }
    const QString dest = work.filePath(QStringLiteral("root/panel"));
    const auto clearDest = [&] {
        // Removing the whole root and recreating root/panel runs untimed before each unpack and
        // each bare unzip, so every run writes into an empty folder.
        QDir(work.filePath(QStringLiteral("root"))).removeRecursively();
        QDir().mkpath(dest);
    };
    // Combined with &= across all three measurements, so one failed run anywhere makes the check
    // below fail.
    bool unpacked = true;
    const Figure unpack = measure(
        kUnpackRuns,
        [&] {
            unpacked &= platform::unpackArchive(archive, dest, 60000).status == platform::UnpackResult::Ok;
        },
        clearDest);
    const Figure bareUnzip = measure(
        kUnpackRuns, [&] { unpacked &= runUnzip(archive, dest); }, clearDest);
    const QString copy = work.filePath(QStringLiteral("copy.zip"));
    const Figure plainCopy = measure(
        kUnpackRuns, [&] { unpacked &= QFile::copy(archive, copy); }, [&] { QFile::remove(copy); });
    if (!unpacked) {
        std::fprintf(stderr, "unpacking failed\n");
        return 1;
    }

    std::printf(
        "panel plugin store, %lld MB library, median of %d (hit) / %d (unpack) runs, archive %lld bytes\n",
        kLibrarySize / (1024 * 1024), kHitRuns, kUnpackRuns, QFileInfo(archive).size());
    print("cache hit (listing, hash, meta file)", hit, "bare SHA-256 of the same file", hash);
    print("unpack (list, unzip to fresh folder, rename)", unpack, "bare unzip of the same archive",
          bareUnzip);
    print("", unpack, "plain copy of the archive", plainCopy);
    return 0;
}
