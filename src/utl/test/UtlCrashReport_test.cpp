/*
 * Checks that registering the crash handler fails while its library is missing from the install
 * directory, then succeeds and reports the library's path once an empty file stands there.
 */
#include "utl/UtlCrashReport.h"

#include "UtlTestSupport.h"
#include "testkit/KboTest.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

TEST(UtlCrashReport, RegisterWerHandler)
{
    const fs::path install = kboTestMakeDir("install-wer");
    utlTestSetDirs(kboTestMakeDir("data-wer"), install);
    EXPECT_EQ(utlRegisterWerHandler(), -1);
    utlTestWriteFile(install / "libQV-WerHandler.so", "");
    EXPECT_EQ(utlRegisterWerHandler(), 0);
    EXPECT_EQ(utlRegisteredWerHandler(), install / "libQV-WerHandler.so");
}

} // namespace
