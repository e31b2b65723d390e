#pragma once
// The program's own exceptions. Each carries one message text; the JSON
// helpers (xpl/Xjson.h) always throw theirs with the default message and log
// the detail first. Kept free of any JSON header so that code which only
// catches these need not pull the JSON library in.

#include <stdexcept>
#include <string>

// Base of the program's own exceptions: a runtime error carrying a message.
class Xexception : public std::runtime_error {
public:
    explicit Xexception(const std::string& what)
        : std::runtime_error(what)
    {
    }
    explicit Xexception(const char* what)
        : std::runtime_error(what)
    {
    }
};

// Base under which callers catch every error of the JSON helpers.
class XjsonException : public Xexception {
public:
    using Xexception::Xexception;
};

// Text that is not valid JSON, or a member of the wrong type.
class XjsonParseError : public XjsonException {
public:
    XjsonParseError()
        : XjsonException("XjsonParseError")
    {
    }
    using XjsonException::XjsonException;
};

// A JSON file that cannot be opened for reading.
class XjsonFileError : public XjsonException {
public:
    XjsonFileError()
        : XjsonException("XjsonFileError")
    {
    }
    using XjsonException::XjsonException;
};
