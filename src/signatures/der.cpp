// DER reading: identifier and length octets, the OBJECT IDENTIFIER and BIT
// STRING rules, and the SubjectPublicKeyInfo grammar. The accepted grammar and
// its reasons are in der.h; X.690 clause numbers mark each check.
#include "signatures/der.h"

#include <array>
#include <cstdio>
#include <limits>
#include <string_view>

namespace zv::signatures {

namespace {

// X.690 8.1.2.2-8.1.2.3: class in bits 8-7, constructed in bit 6, number in bits 5-1;
// number 31 in bits 5-1 announces the multi-octet form of 8.1.2.4.
constexpr uint8_t kConstructedBit = 0x20;
constexpr uint8_t kTagNumberMask = 0x1F;
constexpr uint8_t kHighTagNumber = 0x1F;
constexpr uint8_t kMoreOctetsBit = 0x80;

// Identifier octets this reader accepts for the universal class: the types it
// can name, each in the one form DER allows (strings primitive by X.690 10.2,
// SEQUENCE and SET constructed by 8.9.1 and 8.11.1).
struct UniversalType {
  uint8_t octet;
  std::string_view name;
};
constexpr std::array<UniversalType, 22> kUniversalTypes = {{
    {0x01, "BOOLEAN"},
    {0x02, "INTEGER"},
    {0x03, "BIT STRING"},
    {0x04, "OCTET STRING"},
    {0x05, "NULL"},
    {0x06, "OBJECT IDENTIFIER"},
    {0x09, "REAL"},
    {0x0A, "ENUMERATED"},
    {0x0C, "UTF8String"},
    {0x0D, "RELATIVE OID"},
    {0x12, "NumericString"},
    {0x13, "PrintableString"},
    {0x14, "TeletexString"},
    {0x15, "VideotexString"},
    {0x16, "IA5String"},
    {0x17, "UTCTime"},
    {0x18, "GeneralizedTime"},
    {0x1A, "VisibleString"},
    {0x1B, "GeneralString"},
    {0x1E, "BMPString"},
    {0x30, "SEQUENCE"},
    {0x31, "SET"},
}};

const UniversalType* find_universal_type(uint8_t octet) {
  for (const auto& type : kUniversalTypes)
    if (type.octet == octet) return &type;
  return nullptr;
}

// Limits of this reader (der.h says why).
constexpr size_t kMaxLengthOctets = 4;
constexpr size_t kMaxOidContentOctets = 39;
constexpr uint8_t kMaxOidFirstOctet = 0x77;  // 2 * 40 + 39: arcs 2.39
constexpr uint8_t kMaxUnusedBits = 7;

// X.690 8.19: OBJECT IDENTIFIER contents.
bool is_valid_oid(std::span<const uint8_t> contents) {
  if (contents.empty() || contents.size() > kMaxOidContentOctets) return false;
  // The first subidentifier combines the first two arcs (8.19.4); one octet of
  // at most 0x77 keeps them within 0.0 to 2.39.
  if (contents[0] > kMaxOidFirstOctet) return false;
  uint32_t arc = 0;
  bool arc_started = false;
  for (size_t i = 1; i < contents.size(); ++i) {
    uint8_t octet = contents[i];
    // 8.19.2: shortest form, so a subidentifier never starts with 0x80.
    if (!arc_started && octet == kMoreOctetsBit) return false;
    if (arc > (std::numeric_limits<uint32_t>::max() >> 7)) return false;  // arc above 32 bits
    arc = (arc << 7) | (octet & 0x7F);
    arc_started = (octet & kMoreOctetsBit) != 0;
    if (!arc_started) arc = 0;
  }
  // 8.19.2: the last octet of every subidentifier has bit 8 clear.
  return !arc_started;
}

std::string decimal(uint32_t value) { return std::to_string(value); }

}  // namespace

std::string DerTag::name() const {
  if (tag_class == DerTagClass::Universal) {
    uint8_t octet = static_cast<uint8_t>(number | (constructed ? kConstructedBit : 0));
    if (number < kHighTagNumber) {
      if (const UniversalType* type = find_universal_type(octet)) return std::string(type->name);
    }
    // Not reachable from decoded input (such octets are refused), but a name
    // must still say something true.
    return "UNIVERSAL [" + decimal(number) + "] (" + (constructed ? "constructed" : "primitive") + ")";
  }
  std::string_view class_name = tag_class == DerTagClass::Application       ? "APPLICATION"
                                : tag_class == DerTagClass::ContextSpecific ? "CONTEXT-SPECIFIC"
                                                                            : "PRIVATE";
  std::string out(class_name);
  out += " [" + decimal(number) + "] (" + (constructed ? "constructed" : "primitive") + ")";
  return out;
}

// --- DerFault ---------------------------------------------------------------

DerFault DerFault::incomplete(uint32_t expected, uint32_t actual, uint32_t offset) {
  DerFault fault(Kind::Incomplete, offset);
  fault.first_count_ = expected;
  fault.second_count_ = actual;
  return fault;
}
DerFault DerFault::unexpected_tag(std::optional<DerTag> expected, DerTag actual, uint32_t offset) {
  DerFault fault(Kind::UnexpectedTag, offset);
  fault.expected_tag_ = expected;
  fault.tag_ = actual;
  return fault;
}
DerFault DerFault::unknown_tag(uint8_t tag_octet, uint32_t offset) {
  DerFault fault(Kind::UnknownTag, offset);
  fault.tag_octet_ = tag_octet;
  return fault;
}
DerFault DerFault::invalid_tag_number(uint32_t offset) { return DerFault(Kind::InvalidTagNumber, offset); }
DerFault DerFault::incorrect_length(DerTag tag, uint32_t offset) {
  DerFault fault(Kind::IncorrectLength, offset);
  fault.tag_ = tag;
  return fault;
}
DerFault DerFault::indefinite_length(uint32_t offset) { return DerFault(Kind::IndefiniteLength, offset); }
DerFault DerFault::non_canonical(DerTag tag, uint32_t offset) {
  DerFault fault(Kind::NonCanonical, offset);
  fault.tag_ = tag;
  return fault;
}
DerFault DerFault::malformed_value(DerTag tag, uint32_t offset) {
  DerFault fault(Kind::MalformedValue, offset);
  fault.tag_ = tag;
  return fault;
}
DerFault DerFault::malformed_oid(uint32_t offset) { return DerFault(Kind::MalformedOid, offset); }
DerFault DerFault::too_long(std::optional<uint32_t> offset) { return DerFault(Kind::TooLong, offset); }
DerFault DerFault::integer_overflow(uint32_t offset) { return DerFault(Kind::IntegerOverflow, offset); }
DerFault DerFault::trailing_data(uint32_t decoded, uint32_t remaining) {
  DerFault fault(Kind::TrailingData, decoded);
  fault.first_count_ = decoded;
  fault.second_count_ = remaining;
  return fault;
}

std::string DerFault::description() const {
  switch (kind_) {
    case Kind::Incomplete:
      return "ASN.1 DER message is incomplete: expected " + decimal(first_count_) + ", actual " +
             decimal(second_count_);
    case Kind::UnexpectedTag:
      if (expected_tag_) return "unexpected ASN.1 DER tag: expected " + expected_tag_->name() + ", got " + tag_.name();
      return "unexpected ASN.1 DER tag: got " + tag_.name();
    case Kind::UnknownTag: {
      char hex[3];
      static_cast<void>(std::snprintf(hex, sizeof hex, "%02x", tag_octet_));
      return std::string("unknown/unsupported ASN.1 DER tag: 0x") + hex;
    }
    case Kind::InvalidTagNumber: return "invalid tag number";
    case Kind::IncorrectLength: return "incorrect length for " + tag_.name();
    case Kind::IndefiniteLength: return "indefinite length disallowed/malformed";
    case Kind::NonCanonical: return "ASN.1 " + tag_.name() + " not canonically encoded as DER";
    case Kind::MalformedValue: return "malformed ASN.1 DER value for " + tag_.name();
    case Kind::MalformedOid: return "malformed OID";
    case Kind::TooLong: return "ASN.1 DER message is too long";
    case Kind::IntegerOverflow: return "integer overflow";
    case Kind::TrailingData:
      return "trailing data at end of DER message: decoded " + decimal(first_count_) + " bytes, " +
             decimal(second_count_) + " bytes remaining";
  }
  return "ASN.1 DER error";
}

std::string DerFault::text() const {
  std::string out = description();
  if (offset_) out += " at DER byte " + decimal(*offset_);
  return out;
}

// --- DerReader --------------------------------------------------------------

DerResult<DerReader> DerReader::over(std::span<const uint8_t> input) {
  // Refused before reading, so that every offset below fits in 32 bits.
  if (input.size() > std::numeric_limits<uint32_t>::max()) return fail(DerFault::too_long(std::nullopt));
  return DerReader(input.data(), ByteReader(input.data(), input.size()));
}

// X.690 8.1.2: identifier octets.
DerResult<DerTag> DerReader::read_tag(ByteReader& bytes, uint32_t element_offset) const {
  uint8_t first = 0;
  if (!bytes.get_u8(&first)) return fail(DerFault::incomplete(element_offset + 1, end_offset(), element_offset));
  DerTag tag;
  tag.tag_class = static_cast<DerTagClass>(first >> 6);
  tag.constructed = (first & kConstructedBit) != 0;
  if (tag.tag_class == DerTagClass::Universal) {
    // Only the single-octet forms of the supported types (table above).
    if (!find_universal_type(first)) return fail(DerFault::unknown_tag(first, element_offset));
    tag.number = first & kTagNumberMask;
    return tag;
  }
  if ((first & kTagNumberMask) != kHighTagNumber) {
    tag.number = first & kTagNumberMask;
    return tag;
  }
  // X.690 8.1.2.4: base-128 digits, bit 8 set on all but the last.
  uint32_t number = 0;
  for (bool first_digit = true;; first_digit = false) {
    uint8_t digit = 0;
    if (!bytes.get_u8(&digit))
      return fail(DerFault::incomplete(offset_of(bytes.data()) + 1, end_offset(), element_offset));
    // 8.1.2.4.2 c: no leading zero digit (shortest form).
    if (first_digit && digit == kMoreOctetsBit) return fail(DerFault::invalid_tag_number(element_offset));
    if (number > (std::numeric_limits<uint32_t>::max() >> 7)) return fail(DerFault::invalid_tag_number(element_offset));
    number = (number << 7) | (digit & 0x7F);
    if ((digit & kMoreOctetsBit) == 0) break;
  }
  // 8.1.2.3: numbers up to 30 have the single-octet form, so DER uses it.
  if (number < kHighTagNumber) return fail(DerFault::invalid_tag_number(element_offset));
  tag.number = number;
  return tag;
}

// X.690 8.1.3 with the DER restrictions of 10.1.
DerResult<uint32_t> DerReader::read_length(ByteReader& bytes, DerTag tag, uint32_t element_offset) const {
  uint8_t first = 0;
  if (!bytes.get_u8(&first))
    return fail(DerFault::incomplete(offset_of(bytes.data()) + 1, end_offset(), element_offset));
  // 8.1.3.4: short form.
  if ((first & 0x80) == 0) return uint32_t{first};
  // 8.1.3.6 / 10.1: the indefinite form is not DER.
  if (first == 0x80) return fail(DerFault::indefinite_length(element_offset));
  // 8.1.3.5: long form; this reader takes up to four length octets (0xFF,
  // reserved by 8.1.3.5 c, is more than four as well).
  size_t num_octets = first & 0x7F;
  if (num_octets > kMaxLengthOctets) return fail(DerFault::too_long(element_offset));
  const uint8_t* octets = nullptr;
  uint32_t octets_offset = offset_of(bytes.data());
  if (!bytes.get_bytes(num_octets, &octets))
    return fail(DerFault::incomplete(octets_offset + static_cast<uint32_t>(num_octets), end_offset(), element_offset));
  // 10.1: shortest form, so no leading zero octet ...
  if (octets[0] == 0) return fail(DerFault::non_canonical(tag, element_offset));
  uint32_t length = 0;
  for (size_t i = 0; i < num_octets; ++i) length = (length << 8) | octets[i];
  // ... and no long form for a length the short form can hold.
  if (length < 0x80) return fail(DerFault::non_canonical(tag, element_offset));
  return length;
}

DerResult<DerElement> DerReader::read_element(std::optional<DerTag> expected) {
  const uint8_t* start = bytes_.data();
  uint32_t element_offset = offset();
  ByteReader cursor = bytes_;  // committed to bytes_ only when the whole value is good
  ZV_ASSIGN_OR_RETURN(DerTag tag, read_tag(cursor, element_offset));
  if (expected && tag != *expected) return fail(DerFault::unexpected_tag(expected, tag, element_offset));
  ZV_ASSIGN_OR_RETURN(uint32_t length, read_length(cursor, tag, element_offset));

  uint32_t contents_offset = offset_of(cursor.data());
  if (length > std::numeric_limits<uint32_t>::max() - contents_offset)
    return fail(DerFault::integer_overflow(element_offset));
  ByteReader contents;
  if (!cursor.take(length, &contents))
    return fail(DerFault::incomplete(contents_offset + length, end_offset(), element_offset));

  bytes_ = cursor;
  DerElement element;
  element.tag = tag;
  element.offset = element_offset;
  element.encoded = std::span<const uint8_t>(start, static_cast<size_t>(cursor.data() - start));
  element.contents = std::span<const uint8_t>(contents.data(), contents.size());
  element.reader = DerReader(origin_, contents);
  return element;
}

DerResult<DerElement> DerReader::read_any() { return read_element(std::nullopt); }

DerResult<DerElement> DerReader::read(DerTag expected) { return read_element(expected); }

DerResult<Unit> DerReader::expect_end() const {
  if (empty()) return Unit{};
  // Name what is there if its tag can be read; otherwise report why not.
  ByteReader cursor = bytes_;
  ZV_ASSIGN_OR_RETURN(DerTag tag, read_tag(cursor, offset()));
  return fail(DerFault::unexpected_tag(std::nullopt, tag, offset()));
}

// --- SubjectPublicKeyInfo -----------------------------------------------------

namespace {

DerResult<std::span<const uint8_t>> read_oid(DerReader& reader) {
  ZV_ASSIGN_OR_RETURN(DerElement oid, reader.read(der_tag::kObjectIdentifier));
  if (!is_valid_oid(oid.contents)) return fail(DerFault::malformed_oid(oid.offset));
  return oid.contents;
}

// X.690 8.6.2: the first contents octet counts the unused bits of the last.
struct BitString {
  uint8_t unused_bits = 0;
  std::span<const uint8_t> octets;
};

DerResult<BitString> read_bit_string(DerReader& reader) {
  ZV_ASSIGN_OR_RETURN(DerElement element, reader.read(der_tag::kBitString));
  // 8.6.2.1: the unused-bits octet is always present.
  if (element.contents.empty()) return fail(DerFault::incorrect_length(element.tag, element.offset));
  BitString bits;
  bits.unused_bits = element.contents[0];
  bits.octets = element.contents.subspan(1);
  // 8.6.2.2: 0 to 7 unused bits; 8.6.2.3: none in an empty bit string.
  if (bits.unused_bits > kMaxUnusedBits || (bits.unused_bits != 0 && bits.octets.empty()))
    return fail(DerFault::malformed_value(element.tag, element.offset));
  return bits;
}

}  // namespace

DerResult<SpkiView> decodeSpki(std::span<const uint8_t> der) {
  ZV_ASSIGN_OR_RETURN(DerReader input, DerReader::over(der));
  ZV_ASSIGN_OR_RETURN(DerElement spki, input.read(der_tag::kSequence));

  SpkiView view;
  ZV_ASSIGN_OR_RETURN(DerElement algorithm, spki.reader.read(der_tag::kSequence));
  ZV_ASSIGN_OR_RETURN(view.algorithm_oid, read_oid(algorithm.reader));
  if (!algorithm.reader.empty()) {
    // RFC 5280 4.1.1.2: "parameters ANY DEFINED BY algorithm OPTIONAL".
    ZV_ASSIGN_OR_RETURN(DerElement parameters, algorithm.reader.read_any());
    view.parameters = SpkiView::Parameters{parameters.tag, parameters.contents, parameters.encoded};
  }
  ZV_TRY(algorithm.reader.expect_end());

  ZV_ASSIGN_OR_RETURN(BitString key, read_bit_string(spki.reader));
  view.unused_bits = key.unused_bits;
  view.public_key = key.octets;
  ZV_TRY(spki.reader.expect_end());

  // Faults inside the value come first: they lie earlier in the input.
  if (!input.empty()) return fail(DerFault::trailing_data(input.offset(), input.end_offset() - input.offset()));
  return view;
}

}  // namespace zv::signatures
