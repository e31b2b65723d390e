#pragma once
// UUIDs: new random ones, their text form and its parse. Logs under "UTL";
// any thread.

#include "utl/UtlGuid.h"

#include <string>

// A new random (version 4) UUID in out; returns out. A failing random source
// is a fatal stop.
UtlGuid& utlGenerateUuid(UtlGuid& out);

// The 36-character text form.
std::string utlUuidToString(const UtlGuid& guid);

// Parses the text form (hex digits of either case) into out; returns out. A
// malformed text is a fatal stop: use utlTryStringToUuid for outside input.
UtlGuid& utlStringToUuid(UtlGuid& out, const std::string& text);

// The same parse without the stop: false (out untouched) for a malformed text.
bool utlTryStringToUuid(const std::string& text, UtlGuid& out);
