// The harmless forms in which a message may show a value the caller passed.
// A caller who puts a key, a password or a token in the wrong argument must
// not find it copied into an error message, which logs keep: a message shows
// a string only while it is short, and otherwise its length, and an object
// only while its JSON text is short and holds nothing long or binary, and
// otherwise its kind and shape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// The longest string, in UTF-16 code units as JavaScript counts them, that a
// message shows as it is.
inline constexpr size_t kShownTextLimit = 32;
// The longest object description, "Object " and its JSON text together, that
// a message shows as it is.
inline constexpr size_t kShownDescriptionLimit = 64;

// The number of UTF-16 code units that the UTF-8 text stands for (the
// host's rendering: an unpaired surrogate has become one U+FFFD).
size_t utf16_length(std::string_view utf8);

// True when a message may show the text as it is.
inline bool is_shown_text(std::string_view utf8) { return utf16_length(utf8) <= kShownTextLimit; }

// The text as a double-quoted literal with quotes, backslashes and control
// characters escaped.
std::string quoted_literal(std::string_view text);

// "of N characters": how a message names a text it does not show.
std::string length_words(size_t units);

// The description of an object from the text its JSON.stringify returned:
// "Object " and that text while it is harmless, otherwise the kind and shape
// of the JSON value ("Object {1 key: "key"}", "Object [2 items]",
// "Object string of 1704 characters"), which name no value.
std::string object_description(std::string_view json);

}  // namespace zv
