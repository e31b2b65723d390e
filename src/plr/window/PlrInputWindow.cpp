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
#include <QTransform>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Tries of a copy that a larger frame overtakes between the size query and
// the copy.
constexpr int kCopyTries = 3;

// Converts count renderer pixels (R, G, B, A bytes) to the backing store's
// 32-bit words (0xAARRGGBB), opaque: the guest's display has no
// transparency. src and dst may be the same pixels (a conversion in place).
void rgbaToArgb(const uint8_t* src, uint32_t* dst, size_t count)
{
    size_t x = 0;
#if defined(__SSE2__)
    // Four pixels at a time: each word 0xAABBGGRR becomes 0xFFRRGGBB.
    const __m128i green = _mm_set1_epi32(0x0000FF00), low = _mm_set1_epi32(0x000000FF),
                  opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= count; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        const __m128i r = _mm_slli_epi32(_mm_and_si128(p, low), 16);
        const __m128i b = _mm_and_si128(_mm_srli_epi32(p, 16), low);
        const __m128i out = _mm_or_si128(_mm_or_si128(_mm_and_si128(p, green), opaque), _mm_or_si128(r, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), out);
    }
#endif
    for (; x < count; ++x) {
        const uint8_t* p = src + 4 * x;
        dst[x] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
    }
}

// The backing store's image when it takes frames of width x height as they
// come: 32-bit words of that size in rows of exactly width x 4 bytes.
QImage* wordImage(QPaintDevice* device, int width, int height)
{
    auto* image = device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    const bool words = image
        && (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32
            || image->format() == QImage::Format_ARGB32_Premultiplied);
    return words && image->width() == width && image->height() == height
            && image->bytesPerLine() == qsizetype(width) * 4
        ? image
        : nullptr;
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
    if (info.width <= 0 || info.height <= 0 || info.format != GR_FRAME_RGBA8888) {
        XLOGW(XLOG_MOD_PLR, "{}: frame {} of {}x{} format {} not shown", __func__, info.frameIndex,
            info.width, info.height, info.format);
        return;
    }
    // The usual case, the frame at the window's own size: copied straight
    // into the backing store and converted there.
    if (!presentInStore(info)) {
        if (!takeFrame(info))
            return;
        paint();
    }
    ++mPresentations;
    emit framePresented(mPresented);
}

bool PlrInputWindow::takeFrame(GrFrameInfo info)
{
    int rc = XERR_FBIG;
    for (int i = 0; i < kCopyTries && rc == XERR_FBIG; ++i) {
        if (info.width <= 0 || info.height <= 0 || info.format != GR_FRAME_RGBA8888) {
            XLOGW(XLOG_MOD_PLR, "{}: frame {} of {}x{} format {} not shown", __func__, info.frameIndex,
                info.width, info.height, info.format);
            return false;
        }
        const size_t bytes = size_t(info.width) * size_t(info.height) * 4;
        if (mFrame.size() < bytes)
            mFrame.resize(bytes);
        rc = mApi->copyLatestFrame(mFrame.data(), static_cast<int64_t>(mFrame.size()), &info);
    }
    if (rc != 0) {
        XLOGD(XLOG_MOD_PLR, "{}: no frame copied: err {}", __func__, rc);
        return false;
    }
    // info describes what was copied; the buffer holds at least that much.
    mFrameWidth = info.width;
    mFrameHeight = info.height;
    mPresented = info.frameIndex;
    mFrameInStore = false;
    return true;
}

bool PlrInputWindow::presentInStore(const GrFrameInfo& info)
{
    if (!isExposed())
        return false;
    const QRect area(QPoint(0, 0), size());
    const qreal dpr = devicePixelRatio();
    if (qRound(area.width() * dpr) != info.width || qRound(area.height() * dpr) != info.height)
        return false;
    mStore.resize(area.size());
    mStore.beginPaint(area);
    QImage* image = wordImage(mStore.paintDevice(), info.width, info.height);
    GrFrameInfo copied;
    const int rc = image
        ? mApi->copyLatestFrame(image->bits(), static_cast<int64_t>(image->sizeInBytes()), &copied)
        : XERR_INVAL;
    // A frame of another size may have come between the two calls: it goes
    // the other way, copied anew.
    if (rc != 0 || copied.width != info.width || copied.height != info.height
        || copied.format != GR_FRAME_RGBA8888) {
        mStore.endPaint();
        if (mFrameInStore) { // the store no longer holds the frame on screen
            mFrameInStore = false;
            mFrameWidth = mFrameHeight = 0;
        }
        return false;
    }
    rgbaToArgb(image->constBits(), reinterpret_cast<uint32_t*>(image->bits()),
        size_t(info.width) * size_t(info.height));
    mStore.endPaint();
    mStore.flush(area);
    mFrameWidth = copied.width;
    mFrameHeight = copied.height;
    mPresented = copied.frameIndex;
    mFrameInStore = true;
    return true;
}

void PlrInputWindow::paint()
{
    if (!isExposed())
        return;
    const QRect area(QPoint(0, 0), size());
    const uint64_t presented = mPresented;
    if (mFrameInStore) {
        // The frame on screen is in the backing store only: shown again as it
        // is while the window keeps its size, else taken anew (the latest).
        if (mStore.size() == area.size()) {
            mStore.flush(area);
            return;
        }
        mFrameInStore = false;
        GrFrameInfo info;
        if (mApi && mApi->copyLatestFrame)
            mApi->copyLatestFrame(nullptr, 0, &info);
        if (info.frameIndex == 0 || !takeFrame(info))
            mFrameWidth = mFrameHeight = 0; // nothing to show: black
    }
    mStore.resize(area.size());
    mStore.beginPaint(area);
    QPaintDevice* device = mStore.paintDevice();
    const bool haveFrame = mFrameWidth > 0 && mFrameHeight > 0;
    if (QImage* image = haveFrame ? wordImage(device, mFrameWidth, mFrameHeight) : nullptr) {
        // The display at its own size, converted in one pass.
        rgbaToArgb(mFrame.data(), reinterpret_cast<uint32_t*>(image->bits()),
            size_t(mFrameWidth) * size_t(mFrameHeight));
    } else {
        QPainter p(device);
        if (haveFrame) {
            // Another size than the window's: scaled to fit, keeping the
            // frame's shape, centred between black bars (a portrait frame in
            // a landscape area), or turned upright when it lies on its side.
            // The image covers exactly the frame's bytes.
            const QImage frame(
                mFrame.data(), mFrameWidth, mFrameHeight, mFrameWidth * 4, QImage::Format_RGBX8888);
            const PlrFramePlacement place
                = plrPlaceFrame(area.size(), frame.size(), plrGlobals().orientation);
            const QRegion bars = QRegion(area) - QRegion(place.rect);
            for (const QRect& bar : bars)
                p.fillRect(bar, Qt::black);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // Drawn unturned about the rectangle's centre, then turned there.
            const QSizeF drawn
                = place.clockwiseTurns % 2 ? place.rect.size().transposed() : place.rect.size();
            p.translate(QRectF(place.rect).center());
            p.rotate(90.0 * place.clockwiseTurns);
            p.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), frame);
        } else {
            p.fillRect(area, Qt::black);
        }
    }
    mStore.endPaint();
    mStore.flush(area);
    if (mPresented != presented) { // a newer frame, taken anew
        ++mPresentations;
        emit framePresented(mPresented);
    }
}

QImage PlrInputWindow::frameImage() const
{
    if (mFrameWidth <= 0 || mFrameHeight <= 0)
        return {};
    if (mFrameInStore) {
        // Not kept apart from the backing store: the latest frame, which is
        // the one on screen or one about to replace it.
        GrFrameInfo info;
        if (!mApi || !mApi->copyLatestFrame)
            return {};
        mApi->copyLatestFrame(nullptr, 0, &info);
        if (info.width <= 0 || info.height <= 0 || info.format != GR_FRAME_RGBA8888)
            return {};
        QImage latest(info.width, info.height, QImage::Format_RGBX8888);
        const bool copied
            = mApi->copyLatestFrame(latest.bits(), static_cast<int64_t>(latest.sizeInBytes()), &info) == 0;
        return copied && info.width == latest.width() && info.height == latest.height() ? upright(latest)
                                                                                        : QImage();
    }
    return upright(
        QImage(mFrame.data(), mFrameWidth, mFrameHeight, mFrameWidth * 4, QImage::Format_RGBX8888).copy());
}

QImage PlrInputWindow::upright(const QImage& frame) const
{
    const int turns = plrPlaceFrame(size(), frame.size(), plrGlobals().orientation).clockwiseTurns;
    return turns == 0 ? frame : frame.transformed(QTransform().rotate(90.0 * turns));
}

QRect plrLetterbox(QSize area, QSize frame)
{
    if (area.isEmpty() || frame.isEmpty())
        return { QPoint(0, 0), area };
    // 64-bit products: sides up to Qt's largest window times a frame's side.
    const int64_t aw = area.width(), ah = area.height(), fw = frame.width(), fh = frame.height();
    // Bars of less than a pixel on each side (the missing width or height
    // under two pixels) are none.
    if (aw * fh - ah * fw >= 2 * fh) { // the area is wider than the frame: bars left and right
        const int w = static_cast<int>((ah * fw + fh / 2) / fh);
        return { static_cast<int>((aw - w) / 2), 0, w, static_cast<int>(ah) };
    }
    if (ah * fw - aw * fh >= 2 * fw) { // taller: bars above and below
        const int h = static_cast<int>((aw * fh + fw / 2) / fw);
        return { 0, static_cast<int>((ah - h) / 2), static_cast<int>(aw), h };
    }
    return { QPoint(0, 0), area };
}

PlrFramePlacement plrPlaceFrame(QSize area, QSize frame, int orientation)
{
    const bool quarter = orientation == 1 || orientation == 3;
    const auto landscape = [](QSize s) { return s.width() > s.height(); };
    const auto portrait = [](QSize s) { return s.width() < s.height(); };
    // On its side: the frame's shape is the other one of the area's.
    const bool onItsSide
        = quarter && ((landscape(frame) && portrait(area)) || (portrait(frame) && landscape(area)));
    if (!onItsSide)
        return { plrLetterbox(area, frame), 0 };
    return { plrLetterbox(area, frame.transposed()), orientation == 1 ? 3 : 1 };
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
