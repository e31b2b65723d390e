#pragma once
// Where the camera device's pictures come from. The device core knows no
// camera API: it begins and ends captures on a CamFrameSource and receives
// pictures, and what the source learnt on the way, through CamFrameSink.
// CamQtSource (Qt Multimedia) is the source of the player; tests inject
// pictures through a source of their own.

#include <cstddef>
#include <cstdint>
#include <string>

// Pixel formats by their Qt video-frame format number.
inline constexpr int CAM_FORMAT_ARGB32 = 1; // bytes B, G, R, A
inline constexpr int CAM_FORMAT_RGB32 = 3; // bytes B, G, R, 0xFF
inline constexpr int CAM_FORMAT_BGR24 = 11; // a viewfinder that delivers bottom-up pictures
inline constexpr int CAM_FORMAT_YUV420P = 18;

// One picture as the camera delivered it, valid during the sink call.
struct CamFrame {
    const uint8_t* bits = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerLine = 0;
    size_t byteCount = 0; // readable bytes at bits
    int format = 0; // CAM_FORMAT_*
};

struct CamCaptureSettings {
    std::string deviceName; // the configured host camera; empty: the default one
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rate = 0; // pictures a second
};

// Implemented by the device; called by the source on its own thread.
class CamFrameSink {
public:
    virtual ~CamFrameSink() = default;
    // The camera of a starting capture was chosen: its description, the
    // number of cameras attached and the comma-separated largest viewfinder
    // heights of the attached cameras.
    virtual void camCamerasReport(const std::string& description, int count, const std::string& heights) = 0;
    // The capture runs; pixelFormat is the chosen viewfinder setting's format.
    virtual void camCaptureStarted(int pixelFormat) = 0;
    // One picture. False: the source must stop taking pictures (the format
    // cannot be used) until the capture is ended and begun again.
    virtual bool camFrame(const CamFrame& frame) = 0;
};

class CamFrameSource {
public:
    virtual ~CamFrameSource() = default;
    // Whether the host has a camera. Any thread.
    virtual bool hasCamera() = 0;
    // The largest viewfinder width of the host's default camera, 0 without
    // one. Any thread; never blocks on the camera.
    virtual uint32_t maxWidth() = 0;
    // Starts a capture of settings.rate pictures a second and returns at once;
    // the sink is called until end. Called with the device's lock held.
    virtual void begin(const CamCaptureSettings& settings, CamFrameSink& sink) = 0;
    // Ends the capture and returns at once. Called with the device's lock held.
    virtual void end() = 0;
};
