// Dialog texts of the shell: the product name goes where a text has its place.

#include "plr/PlrDialog.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gWarnings;

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    gWarnings.push_back(message.toStdString());
}

TEST(PlrDialog, ProductNameFillsOnlyTextsThatHaveItsPlace)
{
    gWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    // Titles such as "Error" have no "%1": no argument may be missing.
    EXPECT_EQ(plrTrProduct("Error"), "Error");
    EXPECT_EQ(plrTrProduct("Failed to launch"), "Failed to launch");
    EXPECT_EQ(plrTrProduct("Cannot start %1"), "Cannot start KestraBox");
    EXPECT_EQ(plrTrProduct("%1 cannot start, %1 says"), "KestraBox cannot start, KestraBox says");
    qInstallMessageHandler(previous);
    EXPECT_TRUE(gWarnings.empty()) << gWarnings.front();
}

} // namespace
