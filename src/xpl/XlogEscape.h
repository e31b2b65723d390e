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
// separators (U+2028, U+2029) in UTF-8, and every byte that is no part of a
// well-formed UTF-8 character, so that an escaped field is always UTF-8. A
// backslash is doubled, so that an escape in the log is never text the
// sender wrote. Every other byte, UTF-8 text included, stays as it is.
//
// The logger applies the same escapes, but for the tab, to every line it
// writes (Xlog.h), so that a field nobody escaped cannot start a line either;
// it leaves backslashes as they are, and only a field escaped here reads back
// unambiguously.

#include <cstddef>
#include <string>
#include <string_view>

// How much of a text from outside a log line shows: its first this many
// characters; the rest is left out and counted ("... (4000 characters)").
// The one rule for every field an outsider fills (a peer's message, a web
// page's console): a line shows what the text was like, not a copy of it.
inline constexpr size_t XLOG_TEXT_LENGTH = 512;

// Appends the escaped text to out; quote (when not 0) is escaped as "\" and
// the quote, for a text shown between quotes.
void xlogEscapeAppend(std::string& out, std::string_view text, char quote = 0);

std::string xlogEscape(std::string_view text);

// The text escaped and, past maxChars characters, cut:
//   xlogEscapeCut(path)  ->  "/tmp/aaaa...aaa... (4000 characters)"
// A character is a UTF-8 sequence (never split) or a byte that starts none.
std::string xlogEscapeCut(std::string_view text, size_t maxChars = XLOG_TEXT_LENGTH);
// As xlogEscapeAppend, of the text's first maxChars characters; the number of
// characters of the whole text when it was cut, 0 when it was whole.
size_t xlogEscapeCutAppend(
    std::string& out, std::string_view text, char quote = 0, size_t maxChars = XLOG_TEXT_LENGTH);
// What follows a cut text: "... (N characters)".
std::string xlogCutNote(size_t characters);

// The bytes from text[p] on that make one character to escape: 1 for a
// single control byte, 2 or 3 for a UTF-8 C1 control or separator, 0 for a
// byte to keep (a sequence cut at the end of text is kept). keepTab: a tab is
// a byte to keep (the logger's rule for a whole line).
size_t xlogControlLength(std::string_view text, size_t p, bool keepTab = false);

// Index of the first byte for which xlogControlLength is not 0, text.size()
// when there is none. Sixteen bytes at a time where the processor allows:
// for text without controls it costs about what a memchr over it costs.
size_t xlogFindControl(std::string_view text, bool keepTab = false);

// The four characters of the escape of byte b ("\x" and two hex digits) at out.
void xlogEscapeByte(char* out, unsigned char b);
