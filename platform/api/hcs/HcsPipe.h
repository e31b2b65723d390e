#pragma once
// Named pipes of the compute service on Linux.
//
// A compute system's serial port is a Windows named pipe, "\\.\pipe\NAME".
// Here it is a FIFO of that NAME in $KBO_ROOT/run/pipes/: the compute service
// (sim/hcs) creates it and writes the guest's serial output into it; the
// back end's serial reader opens it for reading.

#include <string>
#include <string_view>

// The FIFO path of a pipe name "\\.\pipe\NAME" (either slash, prefix in any
// case). Empty when the text is not such a name, when NAME is not one plain
// file name (empty, ".", "..", a slash or a zero byte), or when the pipes
// folder cannot be made.
std::string hcsPipePath(std::string_view pipeName);
