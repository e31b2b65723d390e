#pragma once
// The part of a tracked image that image detection and the input-mapping
// engine share: its name (the engine's tag) and where detection last found
// it, in percent of the display.

#include <string>

struct ImgdImage {
    std::string name;
    double x = 0;
    double y = 0;
};
