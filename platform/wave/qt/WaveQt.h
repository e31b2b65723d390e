#pragma once
// The host's sound devices through Qt Multimedia, as a back end of the wave
// layer. Qt's audio objects live on one thread of the driver's own with an
// event loop; the streams' threads hand it their blocks and pace themselves
// by the room the sound system has, so a block counts as done once the sound
// system holds it.
//
// The player calls waveUseHostDevices() (wave/WaveHost.h) once at start;
// where the host has no usable output device (no sound server, no Qt audio
// plugin) the simulated device of the wave layer stays.

#include "wave/WaveDriver.h"
#include "wave/WaveHost.h"

#include <memory>

// The driver over Qt Multimedia's devices, or null when the host has no usable
// output device or the process has no Qt application object yet.
std::shared_ptr<WaveDriver> waveQtCreateDriver();
