// Pictures from memory: the provider reports every image, bound items
// repaint, and the item draws into the size it is given.
#include "UiTestSupport.h"

#include "ui/UiLiveImage.h"

#include <QSignalSpy>

#include <atomic>
#include <cmath>

namespace {

// Counts its paints (on the render thread).
class CountingLiveImage : public UiLiveImage {
public:
    void paint(QPainter* painter) override
    {
        paints++;
        UiLiveImage::paint(painter);
    }
    static inline std::atomic<int> paints { 0 };
};

QImage solid(const QColor& color)
{
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

using UiLiveImageTest = UiTest;

TEST_F(UiLiveImageTest, EverySetReachesTheBoundItems)
{
    qmlRegisterType<CountingLiveImage>("UiLiveImageCounting", 1, 0, "CountingLiveImage");
    UiImageProvider provider;
    uiSetContextProperty(QStringLiteral("LiveImageProvider"), &provider);
    QObject* o = make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import UiLiveImageCounting 1.0
Window {
    width: 200
    height: 200
    CountingLiveImage { anchors.fill: parent; image: LiveImageProvider.image; width: 100; height: 100 }
})");
    auto* w = qobject_cast<QQuickWindow*>(o);
    ASSERT_TRUE(w && showAndDraw(w));
    QSignalSpy changed(&provider, &UiImageProvider::imageChanged);
    const QImage image = solid(Qt::red);
    for (int i = 1; i <= 2; i++) {
        const int before = CountingLiveImage::paints;
        provider.setImage(image);
        EXPECT_EQ(changed.count(), i);
        EXPECT_TRUE(uiTestWaitFor([&] { return CountingLiveImage::paints > before; })) << "set " << i;
    }
    // The provider, the binding and the item share one pixel buffer.
    EXPECT_EQ(provider.image().constBits(), image.constBits());
    objects_.clear();
    uiSetContextProperty(QStringLiteral("LiveImageProvider"), nullptr);
}

TEST_F(UiLiveImageTest, ThePictureFillsTheGivenSizeFromTheTopLeft)
{
    QObject* o = make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import UiLiveImage 1.0
Window {
    width: 800
    height: 600
    color: "black"
    UiLiveImage { objectName: "live"; anchors.fill: parent }
})");
    auto* w = qobject_cast<QQuickWindow*>(o);
    ASSERT_NE(w, nullptr);
    auto* live = child<UiLiveImage>(w, "live");
    ASSERT_NE(live, nullptr);
    live->setImage(solid(Qt::red));
    ASSERT_TRUE(showAndDraw(w));
    // Width and height never set: nothing is drawn.
    QImage shot = w->grabWindow();
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(Qt::black));

    live->setDrawWidth(400);
    live->setDrawHeight(300);
    shot = w->grabWindow();
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(398, 298), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(402, 150), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(150, 302), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(600, 450), QColor(Qt::black));
    EXPECT_EQ(QSizeF(live->implicitWidth(), live->implicitHeight()), QSizeF(400, 300));

    // A size below zero or NaN gives the item no implicit size, never a negative one.
    live->setDrawWidth(std::nan(""));
    live->setDrawHeight(-5);
    EXPECT_EQ(QSizeF(live->implicitWidth(), live->implicitHeight()), QSizeF(0, 0));
}

TEST_F(UiLiveImageTest, AWindowDrawsTheProvidersPictureAtTheSizeItsQmlGives)
{
    // As a window uses it: the picture bound to the provider, the drawn size
    // written in QML, the item's own size from its layout.
    UiImageProvider provider;
    uiSetContextProperty(QStringLiteral("LiveImageProvider"), &provider);
    QObject* o = make(R"(
import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import UiLiveImage 1.0
Window {
    width: 400
    height: 300
    color: "black"
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        UiLiveImage {
            Layout.fillWidth: true
            Layout.fillHeight: true
            image: LiveImageProvider.image
            width: 200
            height: 100
        }
    }
})");
    auto* w = qobject_cast<QQuickWindow*>(o);
    ASSERT_TRUE(w && showAndDraw(w));
    EXPECT_EQ(w->grabWindow().pixelColor(50, 50), QColor(Qt::black)); // no picture yet

    provider.setImage(solid(Qt::red));
    QImage shot = w->grabWindow();
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(198, 98), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(202, 50), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(50, 102), QColor(Qt::black));

    // A new picture replaces it.
    provider.setImage(solid(Qt::blue));
    shot = w->grabWindow();
    EXPECT_EQ(shot.pixelColor(100, 50), QColor(Qt::blue));
    objects_.clear();
    uiSetContextProperty(QStringLiteral("LiveImageProvider"), nullptr);
}

// Placed by its position alone (no anchors, no layout) the item is as large
// as the size it draws at: the picture shows there, whole, and only there.
TEST_F(UiLiveImageTest, AnItemNothingLaysOutIsAsLargeAsThePictureItDraws)
{
    QObject* o = make(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import UiLiveImage 1.0
Window {
    width: 400
    height: 300
    color: "black"
    UiLiveImage { objectName: "live"; x: 40; y: 30; width: 200; height: 100 }
})");
    auto* w = qobject_cast<QQuickWindow*>(o);
    ASSERT_NE(w, nullptr);
    auto* live = child<UiLiveImage>(w, "live");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(QSizeF(live->QQuickItem::width(), live->QQuickItem::height()), QSizeF(200, 100));
    live->setImage(solid(Qt::red));
    ASSERT_TRUE(showAndDraw(w));
    const QImage shot = w->grabWindow();
    EXPECT_EQ(shot.pixelColor(42, 32), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(238, 128), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(38, 80), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(242, 80), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(140, 132), QColor(Qt::black));
}

} // namespace
