#pragma once
// Base of the program's own exceptions: a runtime error carrying a message.

#include <stdexcept>
#include <string>

class Xexception : public std::runtime_error {
public:
    explicit Xexception(const std::string& what) : std::runtime_error(what) {}
    explicit Xexception(const char* what) : std::runtime_error(what) {}
};
