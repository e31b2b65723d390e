#pragma once
// The wave layer's choice of back end: the host's sound devices (Qt
// Multimedia, platform/wave/qt) or the simulated device it starts with.

// Installs the host's sound devices as the wave layer's back end when the
// host has a usable output device; true when it did. Decided on the first
// call, answered the same afterwards. The environment variable
// KBO_WAVE_DRIVER=simulated keeps the simulated device (tests of the whole
// player on a machine that has sound). Call it once the Qt application
// object exists.
bool waveUseHostDevices();
