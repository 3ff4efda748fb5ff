// How often each byte value turns up in typical text: English-like prose,
// source code and UTF-8 in other scripts. Only the rough ranking matters: it
// decides which bytes are rare enough to scan for.
#pragma once

#include <cstdint>

namespace zv::aho_corasick {

// Expected occurrences of `byte` per million bytes of typical text.
uint32_t typical_byte_frequency(uint8_t byte);

}  // namespace zv::aho_corasick
