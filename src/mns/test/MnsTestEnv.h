#pragma once
// A product data folder of the test's own, where the macro folder lives.

#include "conf/Conf.h"
#include "mns/MnsStore.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestData.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

// Registers a fresh data folder with a configuration file of confText.
inline std::filesystem::path mnsTestDataDir(const std::string& confText = "")
{
    return kboTestDataFolder("data", confText);
}

inline void mnsTestWrite(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string mnsTestRead(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Unless done is set within 10 s, opens the FIFO at path for writing again
// and again (which ends each blocked open of it for reading) until it is;
// true when it had to: a reader that blocks on a FIFO fails its test instead
// of hanging it.
inline std::future<bool> mnsTestRescueFifo(const std::filesystem::path& path, std::atomic<bool>& done)
{
    return std::async(std::launch::async, [path, &done] {
        for (int k = 0; k < 1000 && !done; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done)
            return false;
        for (; !done; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        return true;
    });
}
