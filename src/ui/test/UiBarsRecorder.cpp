#include "UiBarsRecorder.h"
