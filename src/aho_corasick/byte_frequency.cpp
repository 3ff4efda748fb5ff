#include "aho_corasick/byte_frequency.h"

#include <cstring>

namespace zv::aho_corasick {
namespace {
// Letter frequencies of English prose, per million letters, 'a' to 'z'.
constexpr uint32_t kLetters[26] = {81670, 14920, 27820, 42530, 127020, 22280, 20150, 60940, 69660,
                                   1530,  7720,  40250, 24060, 67490,  75070, 19290, 950,   59870,
                                   63270, 90560, 27580, 9780,  23600,  1500,  19740, 740};

struct FrequencyTable {
  uint32_t per_million[256];
  constexpr FrequencyTable() : per_million() {
    for (int b = 0; b < 256; ++b) per_million[b] = 1;  // nothing is impossible
    // Lowercase letters make up ~75% of prose, capitals ~3%, spaces ~16%.
    for (int i = 0; i < 26; ++i) {
      per_million['a' + i] = kLetters[i] * 3 / 4 + 50;
      per_million['A' + i] = kLetters[i] * 3 / 100 + 20;
    }
    per_million[static_cast<unsigned char>(' ')] = 160000;
    per_million[static_cast<unsigned char>('\n')] = 15000;
    per_million[static_cast<unsigned char>('\t')] = 500;
    per_million[static_cast<unsigned char>('\r')] = 200;
    for (int d = '0'; d <= '9'; ++d) per_million[d] = 3000;
    per_million[static_cast<unsigned char>('.')] = 9000;
    per_million[static_cast<unsigned char>(',')] = 9000;
    per_million[static_cast<unsigned char>('-')] = 2000;
    per_million[static_cast<unsigned char>('\'')] = 2000;
    per_million[static_cast<unsigned char>('"')] = 2000;
    per_million[static_cast<unsigned char>('(')] = 600;
    per_million[static_cast<unsigned char>(')')] = 600;
    per_million[static_cast<unsigned char>(':')] = 800;
    per_million[static_cast<unsigned char>(';')] = 500;
    per_million[static_cast<unsigned char>('/')] = 700;
    per_million[static_cast<unsigned char>('_')] = 600;
    per_million[static_cast<unsigned char>('=')] = 500;
    per_million[static_cast<unsigned char>('!')] = 300;
    per_million[static_cast<unsigned char>('?')] = 300;
    // Other ASCII punctuation is uncommon but not rare.
    const char* other = "#$%&*+<>@[\\]^`{|}~";
    for (const char* c = other; *c; ++c) per_million[static_cast<uint8_t>(*c)] = 150;
    // UTF-8 in non-Latin scripts: continuation bytes are everywhere, the lead
    // bytes of Latin-1 accents, Greek, Cyrillic and CJK are common; the bytes
    // that never occur in UTF-8 (C0, C1, F5..FF) stay at the floor.
    for (int b = 0x80; b <= 0xBF; ++b) per_million[b] = 4000;
    for (int b = 0xC2; b <= 0xDF; ++b) per_million[b] = 300;
    per_million[0xC3] = 5000;
    per_million[0xCE] = 4000;
    per_million[0xCF] = 3000;
    per_million[0xD0] = 6000;
    per_million[0xD1] = 5000;
    for (int b = 0xE0; b <= 0xEF; ++b) per_million[b] = 500;
    per_million[0xE2] = 3000;  // punctuation such as dashes and quotes
    per_million[0xE3] = 2500;
    for (int b = 0xE4; b <= 0xE9; ++b) per_million[b] = 2500;
    for (int b = 0xF0; b <= 0xF4; ++b) per_million[b] = 100;
  }
};

constexpr FrequencyTable kTable;
}  // namespace

uint32_t typical_byte_frequency(uint8_t byte) { return kTable.per_million[byte]; }

}  // namespace zv::aho_corasick
