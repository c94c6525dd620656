// Frame scanner throughput and builder rate, each beside the bare operation it cannot beat, plus the
// number of heap allocations made while scanning (none per received byte).

#include "DeviceProtocol.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

// glibc's own allocator entry points; the replacements below forward to them, since calling malloc
// from inside malloc would recurse.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_calloc(size_t, size_t);

namespace {
// Counts calls, not bytes; relaxed order is enough because only totals are read between scans.
std::atomic<long> g_allocations{0};
}

// Replacing these symbols counts every malloc, realloc and calloc made in the process, Qt's
// included; free is not counted.
extern "C" void *malloc(size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void *realloc(void *p, size_t n)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
extern "C" void *calloc(size_t a, size_t b)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(a, b);
}

namespace {

using Clock = std::chrono::steady_clock;

// Best of several runs, in seconds per call of `body`.
double timeBest(const std::function<void()> &body, int runs = 7)
{
    // Starts at 1e9 s, so the first run always replaces it.
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

QByteArray frame(uchar command, const QByteArray &data)
{
    QByteArray f;
    // Layout: a zero byte, 0x55 0xAA, 0x03, the command, then the data length as two bytes high
    // first; 10 data bytes give 00 0A.
    f.append(char(0)).append(char(0x55)).append(char(0xAA)).append(char(0x03)).append(char(command));
    f.append(char(data.size() >> 8)).append(char(data.size() & 0xFF)).append(data);
    // The checksum covers every byte before it, leading zero included; with 10 data bytes the
    // frame is 7 + 10 + 1 = 18 bytes.
    f.append(char(
        DeviceProtocol::get_check_sum(reinterpret_cast<const uchar *>(f.constData()), quint32(f.size()))));
    return f;
}

// What a device sends: data-point reports and product answers in zero-padded 64-byte reports,
// with some line noise between them.
QByteArray realisticInput(int bytes, bool withFrames)
{
    // The fixed seed makes the counted input and the timed input identical.
    QRandomGenerator rng(42);
    QByteArray out;
    out.reserve(bytes + 2048);
    while (out.size() < bytes) {
        if (withFrames) {
            QByteArray f;
            // bounded(0, 4) yields 0 to 3, so the four kinds come with equal chance.
            switch (rng.bounded(0, 4)) {
            case 0:
                f = frame(0x01, R"({"uuid":"6c1f9a20b4","pid":"lm2x9q","mcu_ver":"1.0.7","sub_ver":"3"})");
                break;
            case 1:
                f = frame(0x07, QByteArray::fromHex("14010001011501000100"));
                break;
            case 2:
                f = frame(0x07, QByteArray::fromHex("0a00001c") + QByteArray(28, char(0x7F)));
                break;
            default:
                f = frame(0x07, QByteArray::fromHex("0b000080") + QByteArray(128, char(0x33)));
                break;
            }
            // Rounds up to a whole 64-byte report with zeros: an 18-byte frame becomes 64 bytes,
            // one of 140 bytes becomes 192.
            f.resize(((f.size() + 63) / 64) * 64, 0);
            out.append(f);
        }
        // The 0 to 31 noise bytes shift the next frame off the 64-byte read boundaries in feedAll,
        // so frames straddle reads; without frames the input is 4096-byte blocks of noise.
        const int noise = withFrames ? int(rng.bounded(0, 32)) : 4096;
        for (int i = 0; i < noise; ++i)
            out.append(char(rng.bounded(0, 256)));
    }
    // Cuts the last frame or block so the input is exactly the requested size.
    out.truncate(bytes);
    return out;
}

struct Scanner : DeviceProtocol
{
    // Each Scanner is its own DeviceProtocol, so buffered bytes from one pass never reach another
    // instance.
    Scanner() { protocol_init(1200, 512, 1200); }
    void feedAll(const QByteArray &input)
    {
        const auto *p = reinterpret_cast<const uchar *>(input.constData());
        for (int at = 0; at < input.size(); at += 64) {
            // The last chunk is shorter only when the size is not a multiple of 64;
            // protocol_service runs after each chunk, as if each report arrived alone.
            protocol_receive_buff_input(p + at, quint32(qMin(64, input.size() - at)));
            protocol_service();
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    qSetMessagePattern("");
    // Every message is discarded, so logging from the scanner never adds to the timings.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    // 16 << 20 is 16,777,216 bytes; divided by 1e6 that is 16.78 MB, printed as 17.
    const int size = 16 << 20;
    const QByteArray mixed = realisticInput(size, true);
    const QByteArray noise = realisticInput(size, false);
    const double mb = size / 1e6;

    long frames = 0;
    Scanner counter;
    QObject::connect(&counter, &DeviceProtocol::product_info_handle, [&](const QByteArray &) { ++frames; });
    QObject::connect(&counter, &DeviceProtocol::dp_download_handle,
                     [&](uchar, DeviceProtocol::DPType, const QByteArray &) { ++frames; });
    // One untimed pass counts the product answers and data-point reports dispatched from the mixed
    // input; the allocation ratio below divides by this count.
    counter.feedAll(mixed);

    Scanner scanner;
    // The same scanner is reused across runs and inputs, so any state left by one pass carries
    // into the next.
    const double tMixed = timeBest([&] { scanner.feedAll(mixed); });
    const double tNoise = timeBest([&] { scanner.feedAll(noise); });
    // Writing into a volatile value keeps the compiler from dropping the floor loops.
    volatile uchar sink = 0;
    const double tFloor = timeBest([&] {
        const auto *p = reinterpret_cast<const uchar *>(mixed.constData());
        for (int at = 0; at < mixed.size(); at += 64)
            sink = uchar(sink + DeviceProtocol::get_check_sum(p + at, quint32(qMin(64, mixed.size() - at))));
    });
    QByteArray copy(size, 0);
    const double tCopy = timeBest([&] {
        for (int at = 0; at < mixed.size(); at += 64)
            std::memcpy(copy.data() + at, mixed.constData() + at, size_t(qMin(64, mixed.size() - at)));
    });

    std::printf("scanner, 64-byte reads of frames and noise (%ld units/answers in %.0f MB):\n", frames, mb);
    std::printf("  scanner (frames + noise)   %8.1f MB/s\n", mb / tMixed);
    std::printf("  scanner (noise only)       %8.1f MB/s\n", mb / tNoise);
    std::printf("  floor: one read pass (sum) %8.1f MB/s\n", mb / tFloor);
    std::printf("  floor: memcpy of the reads %8.1f MB/s\n", mb / tCopy);

    // Allocations: scanning pure noise must allocate nothing; frames cost one copy per signal.
    Scanner quiet;
    // The scanners are built before the count is read, so their setup allocations stay out of both
    // figures.
    long before = g_allocations.load();
    quiet.feedAll(noise);
    const long noiseAllocations = g_allocations.load() - before;
    Scanner busy;
    before = g_allocations.load();
    busy.feedAll(mixed);
    const long mixedAllocations = g_allocations.load() - before;
    std::printf("allocations: %ld while scanning %.0f MB of noise; %ld for %ld dispatched units/answers "
                "(%.2f each)\n",
                noiseAllocations, mb, mixedAllocations, frames,
                frames ? double(mixedAllocations) / frames : 0.0);

    // Builders: one 13-byte switch frame per call; the floor is returning 13 bytes as a QByteArray.
    Scanner builder;
    const int calls = 2000000;
    const double tBuild = timeBest(
        [&] {
            for (int i = 0; i < calls; ++i)
                sink = uchar(sink + builder.protocol_dp_bool_update(20, uchar(i & 1)).at(12));
        },
        5);
    const uchar bytes[13] = {0x00, 0x55, 0xAA, 0x00, 0x06, 0x00, 0x05, 0x14, 0x01, 0x00, 0x01, 0x01, 0x21};
    const double tBare = timeBest(
        [&] {
            for (int i = 0; i < calls; ++i)
                sink = uchar(sink + QByteArray(reinterpret_cast<const char *>(bytes), 13).at(12 - (i & 1)));
        },
        5);
    // 1208 is the 1196 data bytes plus 12, the same 12 bytes the 13-byte bool frame adds to its
    // single value byte.
    const QByteArray big(1208, 'r'); // the floor copies a whole frame's worth
    const int bigCalls = 200000;
    const double tBuildBig = timeBest(
        [&] {
            for (int i = 0; i < bigCalls; ++i)
                sink = uchar(
                    sink +
                    builder.protocol_dp_raw_update(10, reinterpret_cast<const uchar *>(big.constData()), 1196)
                        .at(5));
        },
        5);
    const double tBareBig = timeBest(
        [&] {
            for (int i = 0; i < bigCalls; ++i)
                sink = uchar(sink + QByteArray(big.constData(), 1208).at(5));
        },
        5);
    std::printf("builders:\n");
    std::printf("  13-byte bool frame         %8.2f M frames/s   floor (13-byte QByteArray) %8.2f M/s\n",
                calls / tBuild / 1e6, calls / tBare / 1e6);
    std::printf("  1208-byte raw frame        %8.2f M frames/s   floor (1208-byte QByteArray) %6.2f M/s\n",
                bigCalls / tBuildBig / 1e6, bigCalls / tBareBig / 1e6);
    // Makes the final sink value decide the exit status, so the timed loops have an observable
    // result; almost every run exits with 0.
    return sink == 255 ? 1 : 0;
}
