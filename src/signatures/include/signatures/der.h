// A strict DER reader and the SubjectPublicKeyInfo decoder built on it.
//
// Public keys arrive from callers as SubjectPublicKeyInfo (RFC 5280 section
// 4.1.2.7) in DER, ITU-T X.690's distinguished encoding:
//
//   SubjectPublicKeyInfo ::= SEQUENCE {
//     algorithm         AlgorithmIdentifier,
//     subjectPublicKey  BIT STRING }
//   AlgorithmIdentifier ::= SEQUENCE {
//     algorithm   OBJECT IDENTIFIER,
//     parameters  ANY DEFINED BY algorithm OPTIONAL }
//
// DER gives every value exactly one encoding, and this reader accepts only
// that one, so a key has one byte form and nothing can be smuggled in
// alongside it:
//   - identifier octets: universal types in their single-octet form and only
//     in the form (primitive or constructed) that DER requires of them; other
//     classes also in the multi-octet form of X.690 8.1.2.4, with the tag
//     number in shortest form and at least 31 (8.1.2.3), fitting in 32 bits;
//   - length octets: definite form only (X.690 10.1), shortest form (10.1,
//     8.1.3.5), at most four length octets (so every length fits in 32 bits);
//   - nothing after the outer SEQUENCE, nothing extra inside either SEQUENCE;
//   - OBJECT IDENTIFIER (X.690 8.19): 1 to 39 content octets, the first at
//     most 0x77 (first two arcs 0.0 to 2.39, one octet), every later arc in
//     shortest form and at most 32 bits;
//   - BIT STRING (X.690 8.6.2): an unused-bits octet of 0 to 7, and 0 when no
//     octets follow.
// Deliberately not checked: the padding bits of a BIT STRING with unused bits
// (X.690 11.2.1), since the key readers reject such keys or keep the whole
// input on their own terms; and the contents of the parameters, whose grammar
// belongs to the algorithm, which this layer does not interpret (their own
// tag and length are checked like every other value's).
//
// Inputs of 2^32 bytes or more are refused before any byte is read: every
// offset and length then fits in 32 bits, and offset + length is computed
// with an overflow check (the "integer overflow" fault).
//
// Offsets in faults count from the start of the DER input. Every fault met
// while reading carries the offset of the first octet (the tag octet) of the
// value at fault; trailing data carries the offset where the extra bytes
// begin. Only the refusal of an oversized input, decided before reading,
// carries none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "byte_reader.h"
#include "result.h"

namespace zv::signatures {

enum class DerTagClass : uint8_t { Universal = 0, Application = 1, ContextSpecific = 2, Private = 3 };

struct DerTag {
  DerTagClass tag_class = DerTagClass::Universal;
  bool constructed = false;
  uint32_t number = 0;

  // "SEQUENCE", "CONTEXT-SPECIFIC [0] (constructed)", ...
  std::string name() const;
  bool operator==(const DerTag&) const = default;
};

namespace der_tag {
inline constexpr DerTag kBitString{DerTagClass::Universal, false, 3};
inline constexpr DerTag kNull{DerTagClass::Universal, false, 5};
inline constexpr DerTag kObjectIdentifier{DerTagClass::Universal, false, 6};
inline constexpr DerTag kSequence{DerTagClass::Universal, true, 16};
}  // namespace der_tag

class DerFault {
 public:
  enum class Kind {
    Incomplete,        // the bytes available end inside a value
    UnexpectedTag,     // a value of another type than the grammar wants there
    UnknownTag,        // a universal tag octet that names no supported type
    InvalidTagNumber,  // a multi-octet tag number not in shortest form or too large
    IncorrectLength,   // a length the value's type cannot have
    IndefiniteLength,  // the indefinite length form, which DER forbids
    NonCanonical,      // a length not in its shortest form
    MalformedValue,    // contents that break their type's rules
    MalformedOid,      // an OBJECT IDENTIFIER that breaks the OID rules
    TooLong,           // a length or an input larger than the reader takes
    IntegerOverflow,   // offset + length does not fit in 32 bits
    TrailingData,      // bytes after the outer value
  };

  static DerFault incomplete(uint32_t expected, uint32_t actual, uint32_t offset);
  static DerFault unexpected_tag(std::optional<DerTag> expected, DerTag actual, uint32_t offset);
  static DerFault unknown_tag(uint8_t tag_octet, uint32_t offset);
  static DerFault invalid_tag_number(uint32_t offset);
  static DerFault incorrect_length(DerTag tag, uint32_t offset);
  static DerFault indefinite_length(uint32_t offset);
  static DerFault non_canonical(DerTag tag, uint32_t offset);
  static DerFault malformed_value(DerTag tag, uint32_t offset);
  static DerFault malformed_oid(uint32_t offset);
  static DerFault too_long(std::optional<uint32_t> offset);
  static DerFault integer_overflow(uint32_t offset);
  static DerFault trailing_data(uint32_t decoded, uint32_t remaining);

  Kind kind() const { return kind_; }
  std::optional<uint32_t> offset() const { return offset_; }
  // The description alone, e.g. "malformed OID".
  std::string description() const;
  // The description, then " at DER byte N" when the offset is known.
  std::string text() const;

 private:
  explicit DerFault(Kind kind, std::optional<uint32_t> offset) : kind_(kind), offset_(offset) {}
  Kind kind_;
  std::optional<uint32_t> offset_;
  std::optional<DerTag> expected_tag_;
  DerTag tag_;                 // the tag found (or the tag of the value at fault)
  uint8_t tag_octet_ = 0;      // UnknownTag
  uint32_t first_count_ = 0;   // Incomplete: expected; TrailingData: decoded
  uint32_t second_count_ = 0;  // Incomplete: actual; TrailingData: remaining
};

template <typename T>
using DerResult = Result<T, DerFault>;

struct DerElement;

// A bounds-checked cursor over DER values, in the manner of BoringSSL's CBS:
// each value's contents come back as a reader of their own that cannot see
// past the value's end, and the caller checks it is used up (expect_end).
class DerReader {
 public:
  DerReader() = default;  // an empty reader
  // A reader over a whole DER input; faults count offsets from its start.
  // Refuses inputs of 2^32 bytes or more.
  static DerResult<DerReader> over(std::span<const uint8_t> input);

  bool empty() const { return bytes_.empty(); }
  // Offset of the next octet from the start of the input.
  uint32_t offset() const { return offset_of(bytes_.data()); }
  // Offset just past the last octet this reader may read.
  uint32_t end_offset() const { return offset() + static_cast<uint32_t>(bytes_.size()); }

  // Reads the next value, whatever its tag.
  DerResult<DerElement> read_any();
  // Reads the next value, which must carry `expected`.
  DerResult<DerElement> read(DerTag expected);
  // Succeeds when nothing is left; otherwise names the tag of what is left.
  DerResult<Unit> expect_end() const;

 private:
  DerReader(const uint8_t* origin, ByteReader bytes) : origin_(origin), bytes_(bytes) {}
  uint32_t offset_of(const uint8_t* p) const { return static_cast<uint32_t>(p - origin_); }
  DerResult<DerTag> read_tag(ByteReader& bytes, uint32_t element_offset) const;
  DerResult<uint32_t> read_length(ByteReader& bytes, DerTag tag, uint32_t element_offset) const;
  DerResult<DerElement> read_element(std::optional<DerTag> expected);

  const uint8_t* origin_ = nullptr;  // start of the whole input, for offsets
  ByteReader bytes_;
};

struct DerElement {
  DerTag tag;
  uint32_t offset = 0;                // of the tag octet
  std::span<const uint8_t> encoded;   // identifier, length and contents octets
  std::span<const uint8_t> contents;  // contents octets only
  DerReader reader;                   // over `contents`
};

// A decoded SubjectPublicKeyInfo. Every span points into the input, which
// must outlive the view.
struct SpkiView {
  struct Parameters {
    DerTag tag;
    std::span<const uint8_t> contents;  // contents octets
    std::span<const uint8_t> encoded;   // the whole value: tag, length, contents
  };

  std::span<const uint8_t> algorithm_oid;  // contents octets of the OBJECT IDENTIFIER
  std::optional<Parameters> parameters;    // absent, or one value of any type
  uint8_t unused_bits = 0;                 // subjectPublicKey's unused-bits count
  std::span<const uint8_t> public_key;     // subjectPublicKey octets after that count
};

// Decodes exactly one SubjectPublicKeyInfo filling the whole input. Pure.
DerResult<SpkiView> decodeSpki(std::span<const uint8_t> der);

}  // namespace zv::signatures
