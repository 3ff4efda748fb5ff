// Turning stored name and comment bytes into UTF-8 text.
//
// APPNOTE appendix D: names are IBM code page 437 unless general purpose bit
// 11 says UTF-8. Both decoders are total: every byte string decodes, invalid
// UTF-8 becoming U+FFFD, so a damaged name never makes the directory unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::zip {

// Decodes UTF-8, replacing each maximal subpart of an ill-formed sequence by
// one U+FFFD (Unicode chapter 3, "U+FFFD substitution of maximal subparts",
// which is also what the WHATWG decoder does).
std::string decode_utf8_lossy(std::string_view bytes);

// True when bytes are well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Bytes below 0x80 stand for themselves; 0x80 to 0xFF go through code page 437.
std::string decode_cp437(std::string_view bytes);

// The name/comment decoding rule of a central header. Without the UTF-8 flag
// the bytes are code page 437 — except for entries made on Unix whose bytes
// are well-formed UTF-8: Info-ZIP on Unix stores names in the system's own
// encoding, today UTF-8, without setting the flag, and unzip, 7-Zip and
// bsdtar all write them back unchanged. Reading those through code page 437
// would turn every non-ASCII name of such an archive into mojibake.
inline constexpr uint8_t kUnixCreator = 3;
std::string decode_entry_text(std::string_view bytes, bool utf8_flag, uint8_t creator_system);

}  // namespace zv::zip
