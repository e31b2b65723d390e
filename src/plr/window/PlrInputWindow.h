#pragma once
// The render window: the native child of the main window that covers the
// Android display. It presents the renderer's frames itself and is the
// window whose touch, pen and mouse input goes to the guest.
//
// Frames: the renderer tells the window of each new frame through its frame
// listener (on a renderer thread); the window then queues one repaint, in
// which it copies the latest frame out of the renderer's latest-frame slot
// and draws it scaled into its area (plrPlaceFrame). Frames that arrive while a
// repaint is queued are not queued again: the repaint shows the latest of
// them (latest wins, at most one repaint for each new frame).

#include <QBackingStore>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWindow>

#include <atomic>
#include <cstdint>
#include <vector>

struct GrApi;
struct GrFrameInfo;

// Where a frame of size frame is drawn in an area of size area: as large as
// fits with the frame's shape, centred; the rest of the area shows black.
// Bars thinner than a pixel are none: the frame fills the area (a render
// area whose side was rounded, or taken a pixel short of the screen).
QRect plrLetterbox(QSize area, QSize frame);

// How a frame is shown in the render area of a display in orientation 0..3.
// At a quarter turn (1 or 3) a frame that lies on its side, the display's
// unturned picture in an area of the other shape, is turned upright the way
// the input-mapping engine turns the touches (1: a quarter turn
// anticlockwise, 3: clockwise), so that every point of the picture shows
// where a touch on it lands; a frame the guest drew upright stays as it is.
struct PlrFramePlacement {
    QRect rect; // where the picture goes, turned (plrLetterbox of its shown shape)
    int clockwiseTurns = 0; // 0, 1 or 3 quarter turns
    bool operator==(const PlrFramePlacement&) const = default;
};
PlrFramePlacement plrPlaceFrame(QSize area, QSize frame, int orientation);

class PlrInputWindow : public QWindow {
    Q_OBJECT

public:
    explicit PlrInputWindow(QWindow* parent);
    ~PlrInputWindow() override;

    // Presents api's frames from now on (its frame listener is this window);
    // null stops (the listener is cleared, and no call of it runs once this
    // returns). GUI thread.
    void attachRenderer(GrApi* api);

    // The index of the frame on screen (0: none yet) and how many repaints
    // put a new frame there.
    // A copy of the frame shown last, upright as it is shown (null before
    // the first).
    QImage frameImage() const;
    uint64_t presentedFrame() const { return mPresented; }
    uint64_t presentedCount() const { return mPresentations; }

    // The guest edits text: the window takes the keyboard's focus and
    // input-method text (on), or no input method at all (off). GUI thread.
    void setTextEditMode(bool on);
    bool textEditMode() const { return mTextEdit; }
    // Where the input method's candidates go (logical pixels of the window).
    void setImeCandidatePoint(QPoint point);

signals:
    // A repaint put frame `index` on screen.
    void framePresented(quint64 index);
    // The window's size changed (physical pixels): the render window's
    // child, which the engine tracks, follows it.
    void renderSizeChanged(int width, int height);

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The window's touch points and pen go to the guest through the macros.
    void touchEvent(QTouchEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    // In text-edit mode: typed text to the guest, and a click gives the
    // window the keyboard's focus.
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The window's size in physical pixels, as the screen has it.
    QSize physicalSize() const;
    // The renderer's frame listener: queues one repaint unless one is queued.
    static void onFrame(void* context, uint64_t frameIndex);
    // Copies the latest frame (when it is new, or force) and draws it.
    void present(bool force);
    void paint();
    // Copies the latest frame (info: its facts) into mFrame; false when none came.
    bool takeFrame(GrFrameInfo info);
    // A frame turned as the window shows it (plrPlaceFrame).
    QImage upright(const QImage& frame) const;
    // A frame of the window's size: copied straight into the backing store,
    // converted there and shown; false when it cannot go that way.
    bool presentInStore(const GrFrameInfo& info);

    QBackingStore mStore;
    GrApi* mApi = nullptr;
    std::atomic<bool> mRepaintQueued { false };
    // The frame on screen, RGBA as the renderer gives it, unless it went
    // straight into the backing store (mFrameInStore).
    std::vector<uint8_t> mFrame;
    bool mFrameInStore = false;
    int mFrameWidth = 0;
    int mFrameHeight = 0;
    uint64_t mPresented = 0;
    uint64_t mPresentations = 0;
    bool mTextEdit = false;
    QPoint mImePoint;
};
