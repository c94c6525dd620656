#pragma once

struct ma_device_config;

// Where the sound that the computer plays can be captured with the audio library. The one source file of
// the platform also holds the audio library's implementation, built with only the backends that can
// reach that sound: a capture that cannot get it fails rather than recording something else.
namespace SystemSoundSource {

// Starts `config` for the system sound: the audio library's device type and the device to capture.
// The rest (format, channels, rate, callback) is the caller's. Here that is a capture device on the
// monitor of the default output, as the sound server (PulseAudio or PipeWire's pulse server) names it when
// asked here; the config is for the calling thread's next device start.
void initDeviceConfig(ma_device_config *config);

} // namespace SystemSoundSource
