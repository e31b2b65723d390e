#include "ui/Ui.h"

#include "xpl/Xlog.h"

#include <QQmlEngine>
#include <QtGlobal>

namespace {

QQmlEngine* gEngine = nullptr;

// Qt's warnings (QML errors among them) go to the log under "UI".
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const std::string text = message.toStdString();
    switch (type) {
    case QtDebugMsg:
        XLOGD(XLOG_MOD_UI, "{}", text);
        break;
    case QtInfoMsg:
        XLOGI(XLOG_MOD_UI, "{}", text);
        break;
    case QtWarningMsg:
        XLOGW(XLOG_MOD_UI, "{}", text);
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        XLOGE(XLOG_MOD_UI, "{}", text);
        break;
    }
}

} // namespace

void uiInitQml()
{
    if (gEngine)
        return;
    qInstallMessageHandler(messageHandler);
    gEngine = new QQmlEngine;
    XLOGI(XLOG_MOD_UI, "QML engine created, import paths: {}",
        gEngine->importPathList().join(QLatin1Char(';')).toStdString());
}

QQmlEngine* uiGetQmlEngine() { return gEngine; }

void uiFiniQml()
{
    delete gEngine;
    gEngine = nullptr;
}
