#pragma once
// The camera device's frame source on a host camera, through Qt Multimedia.
// Everything it does with the camera runs on the thread it lives on (the GUI
// thread), reached with queued calls: begin chooses a camera, reports the
// attached cameras, starts a QCamera with a viewfinder setting of the
// capture size and takes a still picture into a buffer at the capture rate
// (a QTimer); each picture goes to the device's sink.

#include "cam/CamFrameSource.h"

#include <QObject>
#include <QSize>

#include <atomic>
#include <memory>

class QCamera;
class QCameraImageCapture;
class QCameraInfo;
class QTimer;
class QVideoFrame;

class CamQtSource : public QObject, public CamFrameSource {
    Q_OBJECT
public:
    // Create on the GUI thread; camQtSourceCreate gives one that may be
    // released from any thread.
    explicit CamQtSource(QObject* parent = nullptr);
    ~CamQtSource() override;

    bool hasCamera() override;
    uint32_t maxWidth() override;
    void begin(const CamCaptureSettings& settings, CamFrameSink& sink) override;
    void end() override;

    // The largest viewfinder resolution of a camera (the first of the
    // greatest width); 0 x 0 when it has none.
    static QSize maxResolution(const QCameraInfo& camera);

private:
    // GUI thread.
    void startStep(const CamCaptureSettings& settings, CamFrameSink* sink);
    void endStep();
    bool supportsResolution(const QCameraInfo& camera, uint32_t width, uint32_t height);
    int startCamera(uint32_t width, uint32_t height, uint32_t rate);
    void onImageAvailable(int id, const QVideoFrame& frame);
    void stopCamera();
    void release();

    // GUI thread only.
    QCamera* mCamera = nullptr;
    QCameraImageCapture* mCapture = nullptr;
    QTimer* mTimer = nullptr;
    CamFrameSink* mSink = nullptr;
    bool mStreaming = false;
    int mPixelFormat = 0;
    QList<QSize> mResolutions; // of the chosen camera, from the last check

    std::atomic<uint32_t> mMaxWidth { 0 }; // written on the GUI thread, read anywhere
};

// A source whose release from any thread deletes it on its own thread.
std::shared_ptr<CamQtSource> camQtSourceCreate();
