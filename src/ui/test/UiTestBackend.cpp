#include "UiTestBackend.h"
