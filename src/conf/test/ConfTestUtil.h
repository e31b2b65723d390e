#pragma once
// Shared fixture of the conf tests: a captured log and a store on a file in
// the test's private root.

#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// Every log line of the process, as "LEVEL message" ("E open failed for ...").
std::vector<std::string> confTestLogLines();
void confTestClearLog();
// Whether some captured line contains text.
bool confTestLogHas(const std::string& text);

std::string confTestReadFile(const std::filesystem::path& path);
void confTestWriteFile(const std::filesystem::path& path, const std::string& data);

class ConfTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes the file and runs confInit on it; the result of confInit.
    int initWith(const std::string& content);

    std::filesystem::path dir_;
    std::string path_;
};
