#pragma once
// Shared fixture of the conf tests: a store on a file in the test's private
// root. XplTestLog captures the whole process's log (errors echoed to stderr
// for the death tests).

#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
