// libFuzzer target for decodeSpki.
//
// DER gives every value one encoding, so the differential check is to encode
// the decoded view again, independently of the reader, and demand the input
// byte for byte: any non-canonical form the reader let through, or any byte it
// skipped, shows up as a difference. Faults must carry an offset inside the
// input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "signatures/der.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zv::signatures::DerTag;
using zv::signatures::DerTagClass;

void check(bool condition) {
  if (!condition) std::abort();
}

void append_tag(Bytes& out, const DerTag& tag) {
  uint8_t first = static_cast<uint8_t>(static_cast<uint8_t>(tag.tag_class) << 6 | (tag.constructed ? 0x20 : 0));
  if (tag.number < 31) {
    out.push_back(static_cast<uint8_t>(first | tag.number));
    return;
  }
  out.push_back(static_cast<uint8_t>(first | 0x1F));
  uint8_t digits[5];
  size_t n = 0;
  for (uint32_t v = tag.number; v > 0; v >>= 7) digits[n++] = v & 0x7F;
  while (n > 0) {
    --n;
    out.push_back(static_cast<uint8_t>(digits[n] | (n > 0 ? 0x80 : 0)));
  }
}

void append_length(Bytes& out, size_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t octets[8];
  size_t n = 0;
  for (size_t v = length; v > 0; v >>= 8) octets[n++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n > 0) out.push_back(octets[--n]);
}

Bytes tlv(const DerTag& tag, std::span<const uint8_t> contents) {
  Bytes out;
  append_tag(out, tag);
  append_length(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

bool inside(std::span<const uint8_t> part, const uint8_t* data, size_t size) {
  return part.empty() || (part.data() >= data && part.data() + part.size() <= data + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto result = zv::signatures::decodeSpki(std::span<const uint8_t>(data, size));
  if (!result.ok()) {
    check(!result.error().text().empty());
    check(result.error().offset().has_value() && *result.error().offset() <= size);
    return 0;
  }
  const auto& view = result.value();
  check(inside(view.algorithm_oid, data, size) && inside(view.public_key, data, size));
  check(view.unused_bits <= 7 && (view.unused_bits == 0 || !view.public_key.empty()));

  Bytes algorithm = tlv(zv::signatures::der_tag::kObjectIdentifier, view.algorithm_oid);
  if (view.parameters) {
    check(inside(view.parameters->encoded, data, size));
    Bytes parameters = tlv(view.parameters->tag, view.parameters->contents);
    check(parameters == Bytes(view.parameters->encoded.begin(), view.parameters->encoded.end()));
    algorithm.insert(algorithm.end(), parameters.begin(), parameters.end());
  }
  Bytes bits{view.unused_bits};
  bits.insert(bits.end(), view.public_key.begin(), view.public_key.end());
  Bytes contents = tlv(zv::signatures::der_tag::kSequence, algorithm);
  Bytes key = tlv(zv::signatures::der_tag::kBitString, bits);
  contents.insert(contents.end(), key.begin(), key.end());
  Bytes spki = tlv(zv::signatures::der_tag::kSequence, contents);
  check(spki == Bytes(data, data + size));
  return 0;
}
