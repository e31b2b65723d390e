#pragma once
// The bytes of the macro files ("MetaData.json", the events files,
// "MacroLogs.json" and the exported macros) and their values in xpl's JSON
// model (Boost.JSON), in plain C++: no Qt, no file system.
//
// The layout is the one every macro file has had, so that a file read and
// written again comes back byte for byte: four blanks a level, one member or
// element a line, members in the order of their keys (byte order) as
// "key": value, an empty object or array as its brackets on two lines, and a
// new line after the top value. Numbers: an integer as its digits; a double
// that is whole and within 2^53 as an integer, any other in the fewest
// digits that read back the same, in positional form for exponents -4 to 19
// and otherwise as d.ddde+XX / d.ddde-XX (two exponent digits at least);
// infinities and NaN as null. Strings: UTF-8 as it is, with \" \\ \b \f \n
// \r \t and \u00XX for the other control characters.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

// The document's bytes.
std::string mnsFileBytes(const boost::json::value& document);

// The value of a document's bytes: 0, or XERR_INVAL for bytes that are not
// one JSON value (out is then null). It reads what the files have always
// been read with: a leading byte order mark, control characters raw inside
// strings, escaped lone UTF-16 surrogates (each read as '?') and nesting up to
// 1024 levels; numbers beyond the doubles' range (1e400, 1e-400) are refused.
int mnsFileParse(std::string_view bytes, boost::json::value& out);
