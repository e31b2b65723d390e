#pragma once
// The product's crash-report module: registering it as this process's
// handler module. Any thread.

#include <filesystem>

// Registers the product's crash-report module "QV-WerHandler" (the library
// libQV-WerHandler.so of the install directory) as the process's handler
// module; 0, or -1 when the module is missing.
int utlRegisterWerHandler();

// The module registered last; empty before a registration succeeded.
std::filesystem::path utlRegisteredWerHandler();
