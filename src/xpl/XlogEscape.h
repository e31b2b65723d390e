#pragma once
// Text from outside the process (another process's message, the guest) as a
// log line shows it. Such a text may hold any bytes; written as it is, a line
// feed in it would start a forged log line and an escape sequence would move a
// terminal's cursor. Escaped, one field never starts a new line:
//
//   XLOGI(XLOG_MOD_CSM, "instance = {}", xlogEscape(name));
//
// Written as "\x" and two hex digits: the C0 controls (0x00-0x1f), DEL, and
// the bytes of the C1 controls (U+0080-U+009F) and of the line and paragraph
// separators (U+2028, U+2029) in UTF-8. A backslash is doubled, so that an
// escape in the log is never text the sender wrote. Every other byte, UTF-8
// text included, stays as it is.

#include <string>
#include <string_view>

// Appends the escaped text to out; quote (when not 0) is escaped as "\" and
// the quote, for a text shown between quotes.
void xlogEscapeAppend(std::string& out, std::string_view text, char quote = 0);

std::string xlogEscape(std::string_view text);
