// Precompiled once for every test binary (kbo_test_pch in KboModule.cmake):
// the headers nearly every test file parses. Kept a system header so that its
// inlined library code warns no more than it does included the usual way.
#pragma GCC system_header
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
