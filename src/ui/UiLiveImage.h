#pragma once
// Pictures made in memory reach QML without files: UiImageProvider holds the
// current picture and announces changes; UiLiveImage paints a picture into a
// rectangle of the size it is given.

#include <QImage>
#include <QObject>
#include <QQuickPaintedItem>

class UiImageProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

public:
    explicit UiImageProvider(QObject* parent = nullptr);

    // A copy sharing the pixel data.
    QImage image() const { return image_; }
    // Stores the image and emits imageChanged, also for the same image.
    void setImage(const QImage& image);

signals:
    void imageChanged();

private:
    QImage image_;
};

class UiLiveImage : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage)
    // The drawn size; for QML these replace the item's geometry properties of
    // the same names, so QML never sets the item's real size by them: it
    // comes from the item's anchors or layout, and an item that neither
    // places is as large as the size it draws (its implicit size), never
    // 0 x 0 while it draws something.
    Q_PROPERTY(double width READ drawWidth WRITE setDrawWidth)
    Q_PROPERTY(double height READ drawHeight WRITE setDrawHeight)

public:
    explicit UiLiveImage(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    double drawWidth() const { return width_; }
    double drawHeight() const { return height_; }
    // Each store asks for a repaint of the whole item; the drawn size is
    // also the item's implicit size.
    void setImage(const QImage& image);
    void setDrawWidth(double width);
    void setDrawHeight(double height);

    // The image scaled to (0, 0, width, height); nothing for a null image or
    // a size of 0 or less.
    void paint(QPainter* painter) override;

private:
    QImage image_;
    double width_ = 0;
    double height_ = 0;
};
