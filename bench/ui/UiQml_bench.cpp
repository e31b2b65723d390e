// The UI framework's start and its first message dialog, on the display
// given or else a private Xvfb, with the default scene graph (Mesa's
// software OpenGL here).
//
// - UiInitQml: uiInitQml as the player runs it once (message handler, fonts,
//   type registration, the engine, the message dialog and theme components
//   compiled from the resources, the theme object), then uiFiniQml.
//   Raw mechanism: BareEngine, a QQmlApplicationEngine made and destroyed.
// - FirstMessageDialog: uiShowMessageDialog (Simple, title, text, two
//   buttons) shown until its first frame is on screen, on a freshly started
//   framework. Raw mechanism: BareWindow, a plain QML Window of the same
//   size made in a bare engine and shown until its first frame.
//
// The ratios UiInitQml / BareEngine and FirstMessageDialog / BareWindow are
// the framework's cost.

#include "UiBenchApp.h"
#include "testkit/KboXvfb.h"
#include "ui/Ui.h"
#include "ui/UiDialogButtonModel.h"
#include "ui/UiQuickWindow.h"
#include "xpl/Xlog.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTest>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kFrameTimeoutMs = 10000;

bool app() { return uiBenchApp(); }

bool showUntilDrawn(QQuickWindow* w)
{
    bool drawn = false;
    QObject::connect(w, &QQuickWindow::frameSwapped, w, [&] { drawn = true; });
    w->show();
    return QTest::qWaitFor([&] { return drawn; }, kFrameTimeoutMs);
}

void BM_BareEngine(benchmark::State& state)
{
    if (!app())
        return state.SkipWithError("no display");
    for (auto _ : state) {
        auto* engine = new QQmlApplicationEngine;
        benchmark::DoNotOptimize(engine->rootContext());
        delete engine;
    }
}
BENCHMARK(BM_BareEngine)->Unit(benchmark::kMillisecond);

void BM_UiInitQml(benchmark::State& state)
{
    if (!app())
        return state.SkipWithError("no display");
    for (auto _ : state) {
        uiInitQml();
        benchmark::DoNotOptimize(uiGetTheme());
        state.PauseTiming();
        uiFiniQml();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UiInitQml)->Unit(benchmark::kMillisecond);

void BM_BareWindow(benchmark::State& state)
{
    if (!app())
        return state.SkipWithError("no display");
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<QQmlApplicationEngine>();
        state.ResumeTiming();
        QQmlComponent component(engine.get());
        component.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                          "Window { width: 390; height: 190; color: \"#1B2044\" }\n",
            QUrl(QStringLiteral("qrc:/BareWindow.qml")));
        std::unique_ptr<QObject> window(component.create());
        if (!showUntilDrawn(qobject_cast<QQuickWindow*>(window.get())))
            return state.SkipWithError("no frame");
        state.PauseTiming();
        window.reset();
        engine.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareWindow)->Unit(benchmark::kMillisecond);

void BM_FirstMessageDialog(benchmark::State& state)
{
    if (!app())
        return state.SkipWithError("no display");
    for (auto _ : state) {
        state.PauseTiming();
        uiInitQml();
        UiDialogButtonModelList list;
        UiDialogButtonModel okay, cancel;
        okay.setText(QStringLiteral("Okay"));
        cancel.setText(QStringLiteral("Cancel"));
        list.append(&okay);
        list.append(&cancel);
        state.ResumeTiming();
        std::unique_ptr<UiDialogWindow> dialog(uiShowMessageDialog(UiDialogWindow::Simple, "Restart required",
            "", "Info", "Restart the instance to apply the new display size.", "", nullptr, ""));
        if (!dialog)
            return state.SkipWithError("no dialog");
        dialog->setButtonsList(&list);
        if (!showUntilDrawn(dialog.get()))
            return state.SkipWithError("no frame");
        state.PauseTiming();
        dialog.reset();
        uiFiniQml();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstMessageDialog)->Unit(benchmark::kMillisecond);

} // namespace
