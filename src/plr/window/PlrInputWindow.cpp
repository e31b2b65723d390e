#include "plr/window/PlrInputWindow.h"

#include "plr/base/PlrGlobals.h"
#include "plr/window/PlrInput.h"
#include "plr/window/PlrWinnt.h"

#include "gr/Gr.h"
#include "imap/Imap.h"
#include "mns/Mns.h"
#include "ui/input/UiWinnt.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <QEvent>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QTabletEvent>
#include <QTouchEvent>

namespace {

// Tries of a copy that a larger frame overtakes between the size query and
// the copy.
constexpr int kCopyTries = 3;

// Converts one row of renderer pixels (R, G, B, A bytes) to the backing
// store's 32-bit words (0xAARRGGBB), opaque: the guest's display has no
// transparency.
void rgbaRowToArgb(const uint8_t* src, uint32_t* dst, int width)
{
    for (int x = 0; x < width; ++x, src += 4)
        dst[x] = 0xFF000000u | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | uint32_t(src[2]);
}

} // namespace

PlrInputWindow::PlrInputWindow(QWindow* parent)
    : QWindow(parent)
    , mStore(this)
{
    setSurfaceType(QSurface::RasterSurface);
}

PlrInputWindow::~PlrInputWindow() { attachRenderer(nullptr); }

void PlrInputWindow::attachRenderer(GrApi* api)
{
    // The renderer calls its listener under its own lock, so once the
    // listener is cleared no call of it runs any more.
    if (mApi && mApi->setFrameListener)
        mApi->setFrameListener(nullptr, nullptr);
    mApi = api;
    if (!api)
        return;
    if (api->setFrameListener)
        api->setFrameListener(&PlrInputWindow::onFrame, this);
    // A frame that came before the listener.
    onFrame(this, 0);
}

void PlrInputWindow::onFrame(void* context, uint64_t)
{
    auto* self = static_cast<PlrInputWindow*>(context);
    if (self->mRepaintQueued.exchange(true))
        return;
    // Queued on the window: a window destroyed meanwhile drops the call.
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->mRepaintQueued = false;
            self->present(false);
        },
        Qt::QueuedConnection);
}

void PlrInputWindow::present(bool force)
{
    GrFrameInfo info;
    if (!mApi || !mApi->copyLatestFrame) {
        if (force)
            paint();
        return;
    }
    mApi->copyLatestFrame(nullptr, 0, &info); // the facts only
    if (info.frameIndex == 0 || info.frameIndex == mPresented) {
        if (force)
            paint();
        return;
    }
    int rc = XERR_FBIG;
    for (int i = 0; i < kCopyTries && rc == XERR_FBIG; ++i) {
        if (info.width <= 0 || info.height <= 0 || info.format != GR_FRAME_RGBA8888) {
            XLOGW(XLOG_MOD_PLR, "{}: frame {} of {}x{} format {} not shown", __func__, info.frameIndex,
                info.width, info.height, info.format);
            return;
        }
        const size_t bytes = size_t(info.width) * size_t(info.height) * 4;
        if (mFrame.size() < bytes)
            mFrame.resize(bytes);
        rc = mApi->copyLatestFrame(mFrame.data(), static_cast<int64_t>(mFrame.size()), &info);
    }
    if (rc != 0) {
        XLOGD(XLOG_MOD_PLR, "{}: no frame copied: err {}", __func__, rc);
        return;
    }
    // info describes what was copied; the buffer holds at least that much.
    mFrameWidth = info.width;
    mFrameHeight = info.height;
    mPresented = info.frameIndex;
    ++mPresentations;
    paint();
    emit framePresented(mPresented);
}

void PlrInputWindow::paint()
{
    if (!isExposed())
        return;
    const QRect area(QPoint(0, 0), size());
    mStore.resize(area.size());
    mStore.beginPaint(area);
    QPaintDevice* device = mStore.paintDevice();
    auto* image = device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    const bool haveFrame = mFrameWidth > 0 && mFrameHeight > 0;
    const bool sameSize = image && image->width() == mFrameWidth && image->height() == mFrameHeight;
    const bool words = image
        && (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32
            || image->format() == QImage::Format_ARGB32_Premultiplied);
    if (haveFrame && sameSize && words) {
        // The usual case: the display at its own size, converted in one pass.
        for (int y = 0; y < mFrameHeight; ++y)
            rgbaRowToArgb(&mFrame[size_t(y) * size_t(mFrameWidth) * 4],
                reinterpret_cast<uint32_t*>(image->scanLine(y)), mFrameWidth);
    } else {
        QPainter p(device);
        if (haveFrame) {
            // Another size than the window's: scaled to fit, keeping the
            // frame's shape, centred between black bars (a portrait frame in
            // a landscape area, or the frame before a turn). The image covers
            // exactly the frame's bytes.
            const QImage frame(
                mFrame.data(), mFrameWidth, mFrameHeight, mFrameWidth * 4, QImage::Format_RGBX8888);
            const QRect fit = plrLetterbox(area.size(), QSize(mFrameWidth, mFrameHeight));
            const QRegion bars = QRegion(area) - QRegion(fit);
            for (const QRect& bar : bars)
                p.fillRect(bar, Qt::black);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRectF(fit), frame);
        } else {
            p.fillRect(area, Qt::black);
        }
    }
    mStore.endPaint();
    mStore.flush(area);
}

QImage PlrInputWindow::frameImage() const
{
    if (mFrameWidth <= 0 || mFrameHeight <= 0)
        return {};
    return QImage(mFrame.data(), mFrameWidth, mFrameHeight, mFrameWidth * 4, QImage::Format_RGBX8888).copy();
}

QRect plrLetterbox(QSize area, QSize frame)
{
    if (area.isEmpty() || frame.isEmpty())
        return { QPoint(0, 0), area };
    // 64-bit products: sides up to Qt's largest window times a frame's side.
    const int64_t aw = area.width(), ah = area.height(), fw = frame.width(), fh = frame.height();
    if (aw * fh > ah * fw) { // the area is wider than the frame: bars left and right
        const int w = static_cast<int>((ah * fw + fh / 2) / fh);
        return { static_cast<int>((aw - w) / 2), 0, w, static_cast<int>(ah) };
    }
    const int h = static_cast<int>((aw * fh + fw / 2) / fw);
    return { 0, static_cast<int>((ah - h) / 2), static_cast<int>(aw), h };
}

bool PlrInputWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::UpdateRequest:
        paint();
        return true;
    case QEvent::InputMethodQuery: {
        // The input method works for the window only while the guest edits text.
        auto* query = static_cast<QInputMethodQueryEvent*>(event);
        if (query->queries() & Qt::ImEnabled)
            query->setValue(Qt::ImEnabled, mTextEdit);
        if (query->queries() & Qt::ImCursorRectangle)
            query->setValue(Qt::ImCursorRectangle, QRect(mImePoint, QSize(1, 1)));
        if (query->queries() & Qt::ImHints)
            query->setValue(Qt::ImHints, static_cast<int>(Qt::ImhNone));
        query->accept();
        return true;
    }
    case QEvent::InputMethod:
        plrImeInputMethodEvent(*static_cast<QInputMethodEvent*>(event));
        event->accept();
        return true;
    default:
        return QWindow::event(event);
    }
}

void PlrInputWindow::keyPressEvent(QKeyEvent* event)
{
    if (plrImeKeyPress(*event))
        event->accept();
    else
        QWindow::keyPressEvent(event);
}

void PlrInputWindow::mousePressEvent(QMouseEvent* event)
{
    if (mTextEdit && !isActive())
        requestActivate();
    QWindow::mousePressEvent(event);
}

void PlrInputWindow::exposeEvent(QExposeEvent*)
{
    if (isExposed())
        present(true);
}

void PlrInputWindow::resizeEvent(QResizeEvent* event)
{
    const qreal dpr = devicePixelRatio();
    emit renderSizeChanged(qRound(event->size().width() * dpr), qRound(event->size().height() * dpr));
    if (isExposed())
        requestUpdate();
}

QSize PlrInputWindow::physicalSize() const
{
    const UiWindowRect r = uiGetWindowRect(reinterpret_cast<void*>(winId()));
    if (r.right > r.left && r.bottom > r.top)
        return { r.right - r.left, r.bottom - r.top };
    // A window the X server does not know (offscreen): Qt's own size.
    const qreal dpr = devicePixelRatio();
    return { qRound(width() * dpr), qRound(height() * dpr) };
}

void PlrInputWindow::touchEvent(QTouchEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::TouchBegin && type != QEvent::TouchUpdate && type != QEvent::TouchEnd) {
        QWindow::touchEvent(event);
        return;
    }
    const QSize size = physicalSize();
    const qreal dpr = devicePixelRatio();
    std::vector<ImapTouchEvent> points;
    for (const QTouchEvent::TouchPoint& p : event->touchPoints()) {
        int32_t state = IMAP_TOUCH_STATIONARY;
        switch (p.state()) {
        case Qt::TouchPointPressed:
            state = IMAP_TOUCH_PRESSED;
            break;
        case Qt::TouchPointMoved:
            state = IMAP_TOUCH_MOVED;
            break;
        case Qt::TouchPointReleased:
            state = IMAP_TOUCH_RELEASED;
            break;
        default:
            break;
        }
        const ImapTouchEvent t
            = plrTouchPointFor(p.id(), p.pos().x(), p.pos().y(), dpr, size.width(), size.height(), state);
        XLOGD(XLOG_MOD_PLR, "Touch point -> {} at   X -> {} Y -> {} state-> {}", t.id, t.x, t.y, t.phase);
        points.push_back(t);
    }
    mnsOnTouchEvent(points);
}

void PlrInputWindow::tabletEvent(QTabletEvent* event)
{
    const QEvent::Type type = event->type();
    // A pen that touches down without pressure is no touch.
    if (type == QEvent::TabletPress && event->pressure() == 0.0) {
        event->ignore();
        return;
    }
    int32_t state = IMAP_TOUCH_MOVED;
    if (type == QEvent::TabletPress)
        state = IMAP_TOUCH_PRESSED;
    else if (type == QEvent::TabletRelease)
        state = IMAP_TOUCH_RELEASED;
    if (const QScreen* screen = QGuiApplication::screenAt(event->globalPos())) {
        const QSize size = physicalSize();
        mnsOnTabletEvent(
            plrTouchPointFor(static_cast<int32_t>(event->uniqueId() & 0xFFFFFFFF), event->pos().x(),
                event->pos().y(), screen->devicePixelRatio(), size.width(), size.height(), state));
    }
    event->accept();
}

void PlrInputWindow::setTextEditMode(bool on)
{
    mTextEdit = on;
    if (on && isVisible())
        requestActivate();
    if (!on)
        plrGlobals().imeComposing = false;
    if (QGuiApplication::focusObject() == this)
        QGuiApplication::inputMethod()->update(Qt::ImEnabled | Qt::ImCursorRectangle);
}

void PlrInputWindow::setImeCandidatePoint(QPoint point) { mImePoint = point; }
