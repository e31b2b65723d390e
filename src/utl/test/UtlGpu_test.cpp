/*
 * Builds small directory trees shaped like Linux's /sys/class/drm and checks which card is chosen
 * as the primary GPU and what the full list reports. The functions under test take the root as an
 * argument, so the real cards of the machine play no part.
 */
#include "utl/UtlGpu.h"

#include "UtlTestSupport.h"
#include "testkit/KboTest.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// A null vendor makes a card without PCI ids, which is then described by its driver name alone.
// With a vendor given, device must not be null either, as a std::string is built from both.
void addCard(
    const fs::path& drm, const std::string& name, const char* vendor, const char* device, const char* driver)
{
    const fs::path dev = drm / name / "device";
    fs::create_directories(dev);
    if (vendor) {
        utlTestWriteFile(dev / "vendor", std::string(vendor) + "\n");
        utlTestWriteFile(dev / "device", std::string(device) + "\n");
    }
    utlTestWriteFile(dev / "uevent", std::string("DRIVER=") + driver + "\nPCI_CLASS=30000\n");
}

TEST(UtlGpu, PrimaryGpuSkipsTheBasicDisplayAdapter)
{
    const fs::path drm = kboTestMakeDir("drm");
    EXPECT_EQ(utlGetPrimaryGpuFrom(drm), "");
    addCard(drm, "card0", "0x1414", "0x008c", "hyperv_drm");
    // Connectors and render nodes sit beside the cards and must not be taken for one.
    fs::create_directories(drm / "card0-Virtual-1");
    fs::create_directories(drm / "renderD128");
    EXPECT_EQ(utlGetPrimaryGpuFrom(drm), ""); // only the basic adapter

    // Made first, and first in text order too, so only comparing the numbers puts card2 ahead.
    addCard(drm, "card10", "0x10de", "0x2484", "nvidia");
    addCard(drm, "card2", "0x8086", "0x3e92", "i915");
    EXPECT_EQ(utlGetPrimaryGpuFrom(drm), "i915 (8086:3e92)"); // card2 comes before card10

    const fs::path virt = kboTestMakeDir("drm-virt");
    addCard(virt, "card0", nullptr, nullptr, "vkms");
    EXPECT_EQ(utlGetPrimaryGpuFrom(virt), "vkms");
    EXPECT_EQ(utlGetPrimaryGpuFrom(kboTestRoot() / "no-such-dir"), "");
}

TEST(UtlGpu, ListHasEveryCardWithItsDriverVersion)
{
    const fs::path drm = kboTestMakeDir("drm-list");
    addCard(drm, "card1", "0x10de", "0x2484", "nvidia");
    utlTestWriteFile(drm / "card1" / "device" / "driver" / "module" / "version", "535.104.05\n");
    addCard(drm, "card0", "0x1414", "0x008c", "hyperv_drm");
    fs::create_directories(drm / "card1-DP-1");

    const std::vector<UtlGpuAdapter> list = utlListGpusFrom(drm);
    // Asserted, since the checks below index both entries.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].card, "card0");
    EXPECT_TRUE(utlIsBasicDisplayAdapter(list[0]));
    EXPECT_EQ(list[0].driverVersion, ""); // built with the kernel
    EXPECT_EQ(list[1].description, "nvidia (10de:2484)");
    EXPECT_FALSE(utlIsBasicDisplayAdapter(list[1]));
    EXPECT_EQ(list[1].driverVersion, "535.104.05");
    EXPECT_TRUE(utlListGpusFrom(kboTestRoot() / "no-such-dir").empty());
}

} // namespace
