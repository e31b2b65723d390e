#include "UiSettingsTest.h"
