// The main window's states on their facts: the mini player's corner of the
// screen.
#include "plr/window/PlrWindowState.h"

#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrWindowState_test {

namespace {

TEST(PlrWindowState, TheMiniPlayerTakesTheLowerRightCornerAboveATaskbarAtTheBottomOrRight)
{
    const QRect screen(0, 0, 1920, 1080);
    const struct {
        const char* what;
        double aspect;
        bool banner;
        double dpr;
        QRect available;
        QRect expected;
    } cases[] = {
        { "landscape at 1.5", 16.0 / 9.0, false, 1.5, screen, QRect(1920 - 293, 1080 - 186, 293, 186) },
        { "landscape, banner", 16.0 / 9.0, true, 1.0, screen, QRect(1920 - 528, 1080 - 280, 528, 280) },
        { "square is portrait", 1.0, false, 1.0, screen, QRect(1920 - 244, 1080 - 464, 244, 464) },
        { "portrait, banner", 0.5, true, 2.0, screen, QRect(1920 - 198, 1080 - 232, 198, 232) },
        { "taskbar at the bottom", 0.5, false, 1.0, QRect(0, 0, 1920, 1040),
            QRect(1920 - 244, 1040 - 464, 244, 464) },
        { "taskbar at the right", 0.5, false, 1.0, QRect(0, 0, 1860, 1080),
            QRect(1860 - 244, 1080 - 464, 244, 464) },
        { "taskbar at the left", 0.5, false, 1.0, QRect(60, 0, 1860, 1080),
            QRect(1920 - 244, 1080 - 464, 244, 464) },
        { "taskbar at the top", 0.5, false, 1.0, QRect(0, 40, 1920, 1040),
            QRect(1920 - 244, 1080 - 464, 244, 464) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrMiniPlayerGeometry(c.aspect, c.banner, c.dpr, screen, c.available), c.expected)
            << c.what;
    // A window whose bars need more than the mini player's size takes its
    // minimum and stays whole in the corner.
    EXPECT_EQ(plrMiniPlayerGeometry(16.0 / 9.0, false, 1.0, screen, QRect(0, 0, 1920, 1040), QSize(506, 319)),
        QRect(1920 - 506, 1040 - 319, 506, 319));
    EXPECT_EQ(plrMiniPlayerGeometry(0.5, false, 1.0, screen, screen, QSize(300, 100)),
        QRect(1920 - 300, 1080 - 464, 300, 464));
    // A second screen to the right keeps its own origin.
    EXPECT_EQ(plrMiniPlayerGeometry(2.0, false, 1.0, QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984)),
        QRect(1920 + 1280 - 440, 984 - 280, 440, 280));
}

} // namespace

} // namespace PlrWindowState_test
