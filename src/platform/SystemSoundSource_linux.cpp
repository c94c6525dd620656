#include "SystemSoundSource.h"

// Only the pulse backend: the other Linux backends (ALSA, JACK, OSS, null) have no monitor of the output,
// and falling back to one of them would capture a microphone or silence and report success.
#define MA_ENABLE_ONLY_SPECIFIC_BACKENDS
#define MA_ENABLE_PULSEAUDIO
#define MA_NO_DECODING
#define MA_NO_ENCODING
#define MA_NO_GENERATION
#define MA_NO_RESOURCE_MANAGER
#define MA_NO_NODE_GRAPH
#define MA_NO_ENGINE
#define MINIAUDIO_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <miniaudio.h>
#pragma GCC diagnostic pop

#include <cstring>

namespace {

ma_device_id deviceNamed(const char *name)
{
    ma_device_id id;
    std::memset(&id, 0, sizeof id);
    std::strncpy(id.pulse, name, sizeof id.pulse - 1);
    return id;
}

} // namespace

void SystemSoundSource::initDeviceConfig(ma_device_config *config)
{
    // The device's name outlives the call as ma_device_init needs it; one per thread, as captures may
    // start on several threads at once.
    thread_local ma_device_id device;
    // The sound server resolves this name to the monitor source of whichever output is the default.
    device = deviceNamed("@DEFAULT_MONITOR@");
    // PipeWire's pulse server (0.3.65, Debian 12) resolves it when asked about the source, but a capture
    // stream connected to it by that name fails. The source's own name works with both servers; without a
    // server the capture's own start reports the failure.
    ma_context context;
    const ma_backend pulse = ma_backend_pulseaudio;
    if (ma_context_init(&pulse, 1, nullptr, &context) == MA_SUCCESS) {
        ma_device_info info;
        if (ma_context_get_device_info(&context, ma_device_type_capture, &device, &info) == MA_SUCCESS)
            device = info.id;
        ma_context_uninit(&context);
    }
    *config = ma_device_config_init(ma_device_type_capture);
    config->capture.pDeviceID = &device;
}
