// The framework's control gallery. Without arguments it shows the gallery
// window; with --screenshot FILE it waits until everything has drawn (the
// tool-tip included), writes one PNG of the gallery with its pop-up windows
// composed at their places, and exits.

#include "ui/Ui.h"
#include "xpl/Xlog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QHoverEvent>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

namespace {

constexpr char kGalleryUrl[] = "qrc:/gallery/Gallery.qml";
// How long the screenshot waits for the gallery to report itself ready.
constexpr int kReadyTimeoutMs = 60000;

// Items named "hover" are shown in their hovered state.
void hoverMarkedItems(QQuickItem* item)
{
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == QLatin1String("hover")) {
            QHoverEvent enter(QEvent::HoverEnter, QPointF(2, 2), QPointF(-1, -1));
            QCoreApplication::sendEvent(child, &enter);
        }
        hoverMarkedItems(child);
    }
}

// The gallery window with every other visible window of the process drawn
// over it at its place, as a compositing desktop shows them.
QImage compose(QQuickWindow* main)
{
    QImage image = main->grabWindow().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    const QPoint origin = main->geometry().topLeft();
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(w);
        if (!quick || quick == main || !quick->isVisible())
            continue;
        painter.drawImage(quick->geometry().topLeft() - origin, quick->grabWindow());
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    xlogLibInit(nullptr, "");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ui-gallery"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
        QStringLiteral("Write a PNG of the gallery to FILE and exit."), QStringLiteral("FILE"));
    const QCommandLineOption renderer(QStringLiteral("renderer"),
        QStringLiteral("Qt Quick renderer (Auto, Software, OpenGL, ...)."), QStringLiteral("NAME"));
    const QCommandLineOption qml(QStringLiteral("qml"),
        QStringLiteral("Show this QML file (a window) in place of the gallery."), QStringLiteral("FILE"));
    parser.addOption(screenshot);
    parser.addOption(renderer);
    parser.addOption(qml);
    parser.process(app);

    uiInitQml();
    if (parser.isSet(renderer))
        uiSetQtRenderer(parser.value(renderer).toStdString());
    QQmlEngine* engine = uiGetQmlEngine();
    const QUrl url = parser.isSet(qml) ? QUrl::fromUserInput(parser.value(qml), QDir::currentPath())
                                       : QUrl(QString::fromLatin1(kGalleryUrl));
    QQmlComponent component(engine, url);
    QObject* root = component.create(engine->rootContext());
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        std::fprintf(
            stderr, "ui-gallery: cannot load the gallery: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    window->show();
    hoverMarkedItems(window->contentItem());

    if (!parser.isSet(screenshot)) {
        const int rc = QApplication::exec();
        delete root;
        uiFiniQml();
        return rc;
    }

    const QString file = parser.value(screenshot);
    int rc = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!root->property("pReady").toBool())
            return;
        poll.stop();
        // Two more frames, so that everything shown last has been drawn.
        QTimer::singleShot(300, [&] {
            rc = compose(window).save(file) ? 0 : 1;
            if (rc != 0)
                std::fprintf(stderr, "ui-gallery: cannot write %s\n", qPrintable(file));
            QApplication::quit();
        });
    });
    poll.start(50);
    QTimer::singleShot(kReadyTimeoutMs, [&] {
        std::fprintf(stderr, "ui-gallery: the gallery did not get ready\n");
        QApplication::quit();
    });
    QApplication::exec();
    delete root;
    uiFiniQml();
    return rc;
}
