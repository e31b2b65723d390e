// The scene-graph backend choice: the name table both ways, "Auto", the log
// line, and the backends that would kill the first window on this platform
// (run in a child process, which must show a window and end cleanly).
#include "UiTestSupport.h"

#include "testkit/KboTest.h"

#include <QProcess>

#include <cstdlib>

namespace {

constexpr char kChildRendererEnv[] = "KBO_UI_TEST_RENDERER";

TEST(UiRenderer, NamesMapBothWays)
{
    const char* names[] = { "Software", "OpenGL", "Direct3D12", "OpenVG", "OpenGLRhi", "Direct3D11Rhi",
        "VulkanRhi", "MetalRhi" };
    for (int value = 1; value <= 8; value++) {
        EXPECT_EQ(uiQtRendererFromName(names[value - 1]), value);
        EXPECT_STREQ(uiQtRendererName(value), names[value - 1]);
    }
    // Case-sensitive and in full; anything else is Unknown (0).
    for (const char* other : { "", "auto", "software", "OpenGL ", "Vulkan", "Unknown" })
        EXPECT_EQ(uiQtRendererFromName(other), 0) << other;
    for (int value : { 0, 9, -1 })
        EXPECT_STREQ(uiQtRendererName(value), "Unknown");
}

TEST(UiRenderer, AutoFollowsTheHardwareCheck)
{
    uiSetHardwareCheck([] { return true; });
    EXPECT_EQ(uiQtRendererFromName("Auto"), UI_QT_RENDERER_OPENGL);
    uiSetHardwareCheck([] { return false; });
    EXPECT_EQ(uiQtRendererFromName("Auto"), UI_QT_RENDERER_SOFTWARE);
    uiSetHardwareCheck(nullptr);
}

TEST(UiRenderer, SettingLogsWhatWasApplied)
{
    // Qt takes a backend only until its scene graph starts, once a process;
    // other tests of this binary show windows first, so the table runs in a
    // fresh child of its own (its failures print there and fail its exit).
    if (!xplTestIsChild()) {
        EXPECT_TRUE(uiTestPassesInChild());
        return;
    }
    XplTestLog log;
    uiSetHardwareCheck([] { return false; });
    const struct {
        const char* name;
        const char* applied;
    } cases[] = {
        { "", "Unknown" },
        { "auto", "Unknown" },
        { "Auto", "Software" },
        { "OpenGL", "OpenGL" },
        { "Direct3D12", "Direct3D12" },
        { "OpenVG", "OpenVG" },
        { "OpenGLRhi", "OpenGLRhi" },
        { "Software", "Software" },
    };
    for (const auto& c : cases) {
        XplTestLog::clear();
        uiSetQtRenderer(c.name);
        EXPECT_EQ(XplTestLog::formatted(),
            std::vector<std::string> { std::string("UI I: Setting qt renderer: ") + c.applied })
            << c.name;
    }
    EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
    uiSetHardwareCheck(nullptr);
}

TEST(UiRenderer, TheDefaultCheckSeesXvfbsSoftwareRasteriser)
{
    ASSERT_NE(kboTestGuiApp(), nullptr);
    XplTestLog log;
    EXPECT_FALSE(uiHasHardwareOpenGl());
    EXPECT_EQ(uiQtRendererFromName("Auto"), UI_QT_RENDERER_SOFTWARE);
    EXPECT_TRUE(XplTestLog::contains("(software)")) << uiTestJoin(XplTestLog::formatted());
}

// Direct3D 11 and Metal abort and Vulkan crashes at the first window on
// this platform: they are logged at W and Software runs instead.
TEST(UiRenderer, BackendsThatKillTheFirstWindowFallBackToSoftware)
{
    for (const char* name : { "Direct3D11Rhi", "MetalRhi", "VulkanRhi" }) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KBO_TEST_CHILD"), QStringLiteral("1"));
        env.insert(QString::fromLatin1(kChildRendererEnv), QString::fromLatin1(name));
        child.setProcessEnvironment(env);
        child.start(QString::fromStdString(kboTestSelfPath()),
            { QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=UiRendererChild.DISABLED_ShowsAWindow") });
        ASSERT_TRUE(child.waitForFinished(60000)) << name;
        const std::string err = child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << name << "\n" << err;
        EXPECT_EQ(child.exitCode(), 0) << name << "\n" << err;
        EXPECT_NE(err.find(std::string("UI W: Qt renderer ") + name
                      + " cannot run on this platform, using Software"),
            std::string::npos)
            << err;
        EXPECT_NE(err.find("UI I: Setting qt renderer: Software"), std::string::npos) << err;
    }
}

// Child of the test above: applies the renderer named in the environment and
// shows a window until it has drawn.
TEST(UiRendererChild, DISABLED_ShowsAWindow)
{
    const char* name = std::getenv(kChildRendererEnv);
    ASSERT_NE(name, nullptr);
    XplTestLog log(XplTestLogEcho::all);
    uiSetQtRenderer(name);
    ASSERT_NE(kboTestGuiApp(), nullptr);
    QQuickWindow window;
    window.setColor(Qt::darkBlue);
    window.resize(200, 120);
    bool drawn = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
    window.show();
    ASSERT_TRUE(uiTestWaitFor([&] { return drawn; }));
    EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
}

} // namespace
