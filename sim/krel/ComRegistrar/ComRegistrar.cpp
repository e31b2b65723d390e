// Stand-in of the runtime's COM registrar "QV-ComRegistrar.exe": registers
// ("-reg") or removes ("-unreg") the runtime client's class, which the
// client start of libVBoxCAPI.so looks for.
//
// Test control: KBO_TEST_COMREGISTRAR_EXIT=N ends the program with exit
// code N without doing anything. Every run is appended to
// $KBO_ROOT/run/QV-ComRegistrar-calls.log.

#include "krel/KrelCapi.h"
#include "xpl/Xreg.h"
#include "xpl/Xroot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(i > 1 ? " " : "") + argv[i];
    if (const fs::path run = xplRunDir(); !run.empty())
        std::ofstream(run / "QV-ComRegistrar-calls.log", std::ios::app) << args << '\n';

    if (const char* code = std::getenv("KBO_TEST_COMREGISTRAR_EXIT"); code && *code)
        return std::atoi(code);
    if (argc != 2 || (std::strcmp(argv[1], "-reg") != 0 && std::strcmp(argv[1], "-unreg") != 0)) {
        std::fprintf(stderr, "usage: QV-ComRegistrar -reg | -unreg\n");
        return 2;
    }
    if (std::strcmp(argv[1], "-unreg") == 0) {
        xregDeleteValue(XREG_HKEY_CLASSES_ROOT, KREL_CLIENT_CLASS_KEY, KREL_CLIENT_CLASS_VALUE);
        return 0;
    }
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    const std::string server = ec ? std::string(argv[0]) : self.parent_path().string();
    if (!xregWriteString(XREG_HKEY_CLASSES_ROOT, KREL_CLIENT_CLASS_KEY, KREL_CLIENT_CLASS_VALUE, server)) {
        std::fprintf(stderr, "QV-ComRegistrar: cannot write the class registration\n");
        return 1;
    }
    return 0;
}
