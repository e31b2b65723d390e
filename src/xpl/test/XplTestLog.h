#pragma once
// The capturing logger lives in the shared test kit; this name stays for
// tests that still include it from here.
#include "testkit/XplTestLog.h"
