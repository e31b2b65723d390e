/*
 * Delivers a host camera's pictures by taking a still on each timer tick and handing its mapped
 * buffer to the sink. begin and end only post work, so startStep, endStep and onImageAvailable run
 * one after another on the object's thread and share the camera, capture and timer pointers
 * without a lock. startStep sets mSink and mStreaming last, which lets pictures through; release
 * undoes however much was built and runs before a start, on a failed one and at the end. maxWidth
 * reads an atomic from other threads.
 */
#include "cam/CamQtSource.h"

#include "xpl/Xlog.h"

#include <QCamera>
#include <QCameraImageCapture>
#include <QCameraInfo>
#include <QCameraViewfinderSettings>
#include <QImage>
#include <QTimer>
#include <QVideoFrame>

#include <algorithm>

CamQtSource::CamQtSource(QObject* parent)
    : QObject(parent)
{
    // Asking a camera its sizes means loading it, so that is done here and maxWidth later returns
    // the stored value; without a default camera it stays 0.
    const QCameraInfo def = QCameraInfo::defaultCamera();
    if (!def.isNull())
        mMaxWidth = static_cast<uint32_t>(maxResolution(def).width());
}

CamQtSource::~CamQtSource() { release(); }

bool CamQtSource::hasCamera() { return !QCameraInfo::availableCameras().isEmpty(); }

uint32_t CamQtSource::maxWidth() { return mMaxWidth.load(); }

void CamQtSource::begin(const CamCaptureSettings& settings, CamFrameSink& sink)
{
    // The settings are copied because the caller's may be gone when the step runs; the sink
    // travels as a pointer and must outlive the posted end. Queued even on the same thread, so no
    // sink call happens inside begin, whose caller holds the device's lock.
    QMetaObject::invokeMethod(
        this, [this, settings, s = &sink] { startStep(settings, s); }, Qt::QueuedConnection);
}

void CamQtSource::end()
{
    // Runs after a begin posted earlier, so starts and ends keep their order. Until the step runs,
    // pictures can still reach the sink.
    QMetaObject::invokeMethod(
        this, [this] { endStep(); }, Qt::QueuedConnection);
}

QSize CamQtSource::maxResolution(const QCameraInfo& camera)
{
    QCamera cam(camera);
    cam.load();
    QSize best(0, 0);
    for (const QSize& s : cam.supportedViewfinderResolutions()) {
        // The strict comparison keeps the first of equal widths: 640x480, 1280x960, 1280x720 gives
        // 1280x960, and 960 is then the height reported.
        if (s.width() > best.width())
            best = s;
    }
    XLOGD(XLOG_MOD_CAM, "get camera max width {} and height = {}", best.width(), best.height());
    cam.unload();
    return best;
}

// Looks for the exact size among the still-picture sizes, not the viewfinder ones that
// maxResolution lists.
bool CamQtSource::supportsResolution(const QCameraInfo& camera, uint32_t width, uint32_t height)
{
    QCamera cam(camera);
    QCameraImageCapture capture(&cam);
    cam.load();
    const QList<QSize> list = capture.supportedResolutions();
    if (list != mResolutions)
        mResolutions = list;
    cam.unload();
    return list.contains(QSize(static_cast<int>(width), static_cast<int>(height)));
}

void CamQtSource::startStep(const CamCaptureSettings& settings, CamFrameSink* sink)
{
    // A begin without an end in between replaces the running capture, and mCamera no longer holds
    // a camera while the probes below load them.
    release();
    const QList<QCameraInfo> cameras = QCameraInfo::availableCameras();
    if (cameras.isEmpty()) {
        XLOGE(XLOG_MOD_CAM, "No camera to start");
        return;
    }

    // 1. The configured camera when attached, else the default one; one that
    // cannot take pictures of the capture size gives way to the first that can.
    QCameraInfo chosen = QCameraInfo::defaultCamera();
    for (const QCameraInfo& c : cameras) {
        if (c.deviceName().toStdString() == settings.deviceName)
            chosen = c;
    }
    if (chosen.isNull())
        chosen = cameras.front();
    if (!supportsResolution(chosen, settings.width, settings.height)) {
        for (const QCameraInfo& c : cameras) {
            // If no other camera has the size either, chosen stays and startCamera settles whether
            // it can be used.
            if (c != chosen && supportsResolution(c, settings.width, settings.height)) {
                chosen = c;
                break;
            }
        }
    }

    // 2. Report the attached cameras.
    std::string heights;
    for (const QCameraInfo& c : cameras) {
        const QSize max = maxResolution(c);
        if (c == QCameraInfo::defaultCamera())
            mMaxWidth = static_cast<uint32_t>(max.width());
        // Such a camera adds no height but is still counted: heights 720, 0 and 1080 are reported
        // as 720,1080 with a count of 3.
        if (max.height() == 0)
            continue;
        if (!heights.empty())
            heights += ",";
        heights += std::to_string(max.height());
    }
    XLOGD(XLOG_MOD_CAM, "All camera max supportedResolutions = {}", heights);
    sink->camCamerasReport(chosen.description().toStdString(), static_cast<int>(cameras.size()), heights);

    // 3. The camera.
    mCamera = new QCamera(chosen, this);
    connect(mCamera, &QCamera::errorOccurred, this,
        [this] { XLOGE(XLOG_MOD_CAM, "Camera error {}", mCamera->errorString().toStdString()); });

    // 4. Still pictures into a buffer, at the capture rate.
    if (!mCamera->isCaptureModeSupported(QCamera::CaptureStillImage)) {
        XLOGE(XLOG_MOD_CAM, "Capture mode is not supported!");
        release();
        return;
    }
    mCamera->setCaptureMode(QCamera::CaptureStillImage);
    mCapture = new QCameraImageCapture(mCamera, this);
    if (!mCapture->isCaptureDestinationSupported(QCameraImageCapture::CaptureToBuffer)) {
        XLOGE(XLOG_MOD_CAM, "Camera captureToBuffer is not supported!");
        release();
        return;
    }
    mCapture->setCaptureDestination(QCameraImageCapture::CaptureToBuffer);
    QImageEncoderSettings encoding;
    encoding.setResolution(static_cast<int>(settings.width), static_cast<int>(settings.height));
    mCapture->setEncodingSettings(encoding);
    connect(mCapture, &QCameraImageCapture::imageAvailable, this, &CamQtSource::onImageAvailable);
    connect(mCapture,
        QOverload<int, QCameraImageCapture::Error, const QString&>::of(&QCameraImageCapture::error), this,
        [](int, QCameraImageCapture::Error, const QString& text) {
            XLOGE(XLOG_MOD_CAM, "Image capture failed error {}", text.toStdString());
        });
    if (startCamera(settings.width, settings.height, settings.rate) != 0) {
        release();
        return;
    }
    mTimer = new QTimer(this);
    connect(mTimer, &QTimer::timeout, this, [this] {
        mCapture->setBufferFormat(QVideoFrame::Format_YUYV);
        mCapture->capture();
    });
    // Whole milliseconds: 30 pictures a second give 33 ms. The lower bound of 1 keeps a rate of 0
    // from dividing by zero.
    mTimer->start(static_cast<int>(1000 / std::max<uint32_t>(settings.rate, 1)));
    // From here endStep has something to release. The timer fires only once control is back in the
    // event loop, so the sink hears of the start before the first picture.
    mSink = sink;
    mStreaming = true;
    sink->camCaptureStarted(mPixelFormat);
}

int CamQtSource::startCamera(uint32_t width, uint32_t height, uint32_t rate)
{
    mCamera->start();
    QCameraViewfinderSettings wanted;
    wanted.setResolution(static_cast<int>(width), static_cast<int>(height));
    QList<QCameraViewfinderSettings> list = mCamera->supportedViewfinderSettings(wanted);
    int fastFormat = 0;
    int lastRate = 0;
    for (const QCameraViewfinderSettings& s : list) {
        XLOGI(XLOG_MOD_CAM, "This cammera device Max frame rate: {}, Min frame rate: {}, Pixel format: {}",
            static_cast<int>(s.maximumFrameRate()), static_cast<int>(s.minimumFrameRate()),
            static_cast<int>(s.pixelFormat()));
        if (static_cast<int>(s.maximumFrameRate()) >= static_cast<int>(rate))
            fastFormat = s.pixelFormat();
        lastRate = static_cast<int>(s.maximumFrameRate());
    }
    // Ties the pixel format down only when the first setting is too slow and the last is fast
    // enough, which makes fastFormat the last one's. For rate 30 and two formats with maxima 10
    // and 30, the next query lists just the second. With maxima 30 and 10 the first setting
    // already serves and no format is asked for.
    if (!list.isEmpty() && lastRate >= static_cast<int>(rate)
        && static_cast<int>(list.front().maximumFrameRate()) < static_cast<int>(rate)) {
        XLOGI(XLOG_MOD_CAM, "Set Pixel Format {}", fastFormat);
        wanted.setPixelFormat(static_cast<QVideoFrame::PixelFormat>(fastFormat));
    }
    list = mCamera->supportedViewfinderSettings(wanted);
    if (list.isEmpty()) {
        XLOGE(XLOG_MOD_CAM, "No supported camera settings available for fps {}, resolution {} x {}", rate,
            width, height);
        QCameraViewfinderSettings bySize;
        bySize.setResolution(static_cast<int>(width), static_cast<int>(height));
        const QList<QCameraViewfinderSettings> any = mCamera->supportedViewfinderSettings(bySize);
        if (any.isEmpty()) {
            XLOGE(XLOG_MOD_CAM, "No camera viewfinder supports resolution of 640*480!");
        } else {
            XLOGI(XLOG_MOD_CAM, "Supported view finder settings with resolution of 640*480 ->");
            for (const QCameraViewfinderSettings& s : any)
                XLOGI(XLOG_MOD_CAM, "Max frame rate: {}, Min frame rate: {}, Pixel format: {}",
                    static_cast<int>(s.maximumFrameRate()), static_cast<int>(s.minimumFrameRate()),
                    static_cast<int>(s.pixelFormat()));
        }
        return -1;
    }
    const QCameraViewfinderSettings& first = list.front();
    XLOGI(XLOG_MOD_CAM, "Selected camera Setting: Max frame rate {}, Min frame rate {}, Pixel format {}",
        static_cast<int>(first.maximumFrameRate()), static_cast<int>(first.minimumFrameRate()),
        static_cast<int>(first.pixelFormat()));
    mPixelFormat = first.pixelFormat();
    mCamera->setViewfinderSettings(first);
    return 0;
}

void CamQtSource::onImageAvailable(int, const QVideoFrame& picture)
{
    if (!mStreaming || !mSink)
        return;
    QVideoFrame frame(picture);
    if (!frame.map(QAbstractVideoBuffer::ReadOnly)) {
        XLOGD(XLOG_MOD_CAM, "Cannot map a camera picture");
        return;
    }
    CamFrame f;
    f.bits = frame.bits();
    f.width = static_cast<uint32_t>(frame.width());
    f.height = static_cast<uint32_t>(frame.height());
    f.bytesPerLine = static_cast<uint32_t>(frame.bytesPerLine());
    f.byteCount = static_cast<size_t>(frame.mappedBytes());
    f.format = frame.pixelFormat();
    // A backend that honours the YUYV buffer format delivers pictures the
    // device cannot take; Qt converts those it knows to 32-bit BGRA here.
    QImage converted;
    // f.bits may point into converted, which therefore lives until the sink has returned. When Qt
    // cannot convert, f keeps the original bits and format and the sink decides.
    if (f.format != CAM_FORMAT_ARGB32 && f.format != CAM_FORMAT_RGB32) {
        converted = frame.image().convertToFormat(QImage::Format_ARGB32);
        if (!converted.isNull()) {
            f.bits = converted.constBits();
            f.width = static_cast<uint32_t>(converted.width());
            f.height = static_cast<uint32_t>(converted.height());
            f.bytesPerLine = static_cast<uint32_t>(converted.bytesPerLine());
            f.byteCount = static_cast<size_t>(converted.sizeInBytes());
            f.format = CAM_FORMAT_ARGB32;
        }
    }
    const bool goOn = mSink->camFrame(f);
    // Only after the sink call, since f.bits may point into the mapping.
    frame.unmap();
    if (!goOn)
        stopCamera();
}

// Keeps the objects, mSink and mStreaming: it runs inside a signal of mCapture, which must not be
// deleted there, and the later endStep still finds a capture to release.
void CamQtSource::stopCamera()
{
    if (mTimer)
        mTimer->stop();
    if (mCamera)
        mCamera->stop();
}

void CamQtSource::endStep()
{
    // A failed start has already released everything and left mStreaming false.
    if (mStreaming)
        release();
}

// Works at any stage of startStep, since deleting null does nothing. The timer goes first because
// its tick uses mCapture, and the capture object goes before the camera it was built on.
void CamQtSource::release()
{
    delete mTimer;
    mTimer = nullptr;
    delete mCapture;
    mCapture = nullptr;
    if (mCamera)
        mCamera->stop();
    delete mCamera;
    mCamera = nullptr;
    mSink = nullptr;
    mStreaming = false;
}

std::shared_ptr<CamQtSource> camQtSourceCreate()
{
    // deleteLater posts the deletion to the object's thread, so the destructor's release touches
    // the camera there; that thread's event loop must run for it to happen.
    return std::shared_ptr<CamQtSource>(new CamQtSource, [](CamQtSource* s) { s->deleteLater(); });
}
