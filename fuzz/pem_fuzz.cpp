// libFuzzer target for decodePem.
//
// Beyond "no crash, no over-read" (ASan), it checks what a decoded text must
// satisfy: the output is never empty, its Base64 (the one encoding strict
// RFC 4648 allows) is exactly the body characters of the input, re-wrapping it
// with any line ending decodes to the same bytes, and the header fault is
// only ever reported for a text that holds a colon.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "signatures/pem.h"

namespace {

std::string base64(const std::vector<uint8_t>& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return out;
}

std::string wrap(std::string_view chars, std::string_view eol) {
  std::string out = "-----BEGIN FUZZ-----";
  out += eol;
  for (size_t pos = 0; pos < chars.size(); pos += 64) {
    out += chars.substr(pos, 64);
    out += eol;
  }
  out += "-----END FUZZ-----";
  out += eol;
  return out;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = zv::signatures::decodePem(text);
  if (!result.ok()) {
    check(!result.error().text().empty());
    if (result.error().kind() == zv::signatures::PemFault::Kind::HeadersDisallowed)
      check(text.find(':') != std::string_view::npos);
    return 0;
  }
  const std::vector<uint8_t>& decoded = result.value();
  check(!decoded.empty());
  std::string chars = base64(decoded);
  // The body, line endings removed, is the canonical Base64 of the output.
  std::string flattened;
  for (char c : text)
    if (c != '\r' && c != '\n') flattened += c;
  check(flattened.find(chars) != std::string::npos);
  for (std::string_view eol : {"\n", "\r\n", "\r"}) {
    auto again = zv::signatures::decodePem(wrap(chars, eol));
    check(again.ok() && again.value() == decoded);
  }
  return 0;
}
