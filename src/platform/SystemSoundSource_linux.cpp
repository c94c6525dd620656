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

// The sound server resolves this name to the monitor source of whichever output is the default when the
// capture opens.
ma_device_id defaultMonitorId()
{
    ma_device_id id;
    std::memset(&id, 0, sizeof id);
    std::strncpy(id.pulse, "@DEFAULT_MONITOR@", sizeof id.pulse - 1);
    return id;
}

const ma_device_id g_defaultMonitor = defaultMonitorId();

} // namespace

void SystemSoundSource::initDeviceConfig(ma_device_config *config)
{
    *config = ma_device_config_init(ma_device_type_capture);
    config->capture.pDeviceID = &g_defaultMonitor;
}
