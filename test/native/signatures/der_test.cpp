// decodeSpki and the DER reader under it: every fault text with its offset,
// the DER length and tag rules, the OID and BIT STRING rules, and real keys
// from openssl, node:crypto and Wycheproof, each re-encoded as a control.
#include "signatures/der.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "pem_der_fixtures.h"
#include "scratch_dir.h"

namespace zv::signatures {
namespace {

using testing::Bytes;
using testing::from_hex;
using testing::to_hex;

// An empty part adds nothing, which is what lets ParametersAbsentNullOrAnyValue pass absent
// parameters as an empty Bytes and still use the same call.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Shortest-form DER length octets (X.690 10.1).
Bytes der_length(size_t length) {
  // Lengths up to 127 are their own single octet; from 128 on, the top bit marks the long form.
  if (length < 0x80) return {static_cast<uint8_t>(length)};
  Bytes octets;
  // Putting each low octet in front leaves the highest octet first, and stopping at zero means no
  // leading zero octet. For 300 the loop inserts 0x2c, then 0x01, giving 01 2c; the count octet
  // then makes it 82 01 2c.
  for (size_t n = length; n > 0; n >>= 8) octets.insert(octets.begin(), static_cast<uint8_t>(n));
  octets.insert(octets.begin(), static_cast<uint8_t>(0x80 | octets.size()));
  return octets;
}

// The length is taken from the contents, so a value built here is never too short or too long for
// its header. Cases that need a wrong length, or a tag of several octets, spell out the bytes by
// hand instead.
Bytes tlv(uint8_t tag, const Bytes& contents) { return cat({{tag}, der_length(contents.size()), contents}); }
Bytes seq(std::initializer_list<Bytes> parts) { return tlv(0x30, cat(parts)); }

// These constants are initialized in the order they are written, so each one has to stay below
// those it is built from. This one is 06 03 2b 65 70, five bytes.
const Bytes kEd25519Oid = tlv(0x06, from_hex("2b6570"));
const Bytes kEd25519Algorithm = seq({kEd25519Oid});  // 7 bytes, at offset 2
const Bytes kKey32(32, 0x11);
// The leading 0x00 is the unused-bits octet, so the contents are 33 bytes and the header is 03 21.
// The offset 9 is the outer header of 2 plus the 7 bytes of the AlgorithmIdentifier.
const Bytes kEd25519Key = tlv(0x03, cat({{0x00}, kKey32}));        // 35 bytes, at offset 9
const Bytes kEd25519Spki = seq({kEd25519Algorithm, kEd25519Key});  // 44 bytes

// An SPKI whose AlgorithmIdentifier holds `algorithm_contents` (the OID sits
// at offset 4 when the whole thing stays under 128 bytes).
Bytes spki_with_algorithm(const Bytes& algorithm_contents) { return seq({tlv(0x30, algorithm_contents), kEd25519Key}); }
// The key after the OID stays valid, so a fault can only come from the OID contents. Even with 40
// content octets the whole value is 81 bytes, which keeps the outer header at 2 bytes and the OID
// at offset 4.
Bytes spki_with_oid(const Bytes& oid_contents) { return spki_with_algorithm(tlv(0x06, oid_contents)); }
// Takes a whole BIT STRING value, header included, so that a test can also put another tag or a
// bad length in its place. It starts at offset 9 as long as the outer contents stay under 128
// bytes.
Bytes spki_with_key(const Bytes& bit_string) { return seq({kEd25519Algorithm, bit_string}); }

// One bad input with the complete text it must produce, offset included; the name only labels a
// failure.
struct FaultCase {
  const char* name;
  Bytes der;
  std::string text;
};

// The ASSERT returns from this helper, so the first input that decodes by mistake ends the whole
// list, while a wrong text is recorded and the next case still runs.
void expect_faults(std::initializer_list<FaultCase> cases) {
  for (const auto& c : cases) {
    auto result = decodeSpki(c.der);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().text(), c.text) << c.name;
  }
}

TEST(DecodeSpki, IncompleteInput) {
  // The outer header still announces 42 content bytes, so the reader must ask for 2 + 42 = 44 and
  // find 43.
  Bytes truncated(kEd25519Spki.begin(), kEd25519Spki.end() - 1);
  // Both numbers are positions counted from the start of the input, not from the faulty value. A
  // nested header at offset 2 announcing 16 bytes therefore expects 2 + 2 + 16 = 20. For the empty
  // AlgorithmIdentifier the actual count is 4, its own end, although the key's bytes follow: a
  // nested read may not run past its container.
  expect_faults({
      {"empty input", {}, "ASN.1 DER message is incomplete: expected 1, actual 0 at DER byte 0"},
      {"tag octet only", {0x30}, "ASN.1 DER message is incomplete: expected 2, actual 1 at DER byte 0"},
      {"long length cut short",
       {0x30, 0x82, 0x01},
       "ASN.1 DER message is incomplete: expected 4, actual 3 at DER byte 0"},
      {"contents cut short", {0x30, 0x05, 0x01}, "ASN.1 DER message is incomplete: expected 7, actual 3 at DER byte 0"},
      {"real key missing its last byte", truncated,
       "ASN.1 DER message is incomplete: expected 44, actual 43 at DER byte 0"},
      {"long-form tag cut short", {0x9F, 0x81}, "ASN.1 DER message is incomplete: expected 3, actual 2 at DER byte 0"},
      {"huge length, little input",
       {0x30, 0x84, 0x01, 0x00, 0x00, 0x00},
       "ASN.1 DER message is incomplete: expected 16777222, actual 6 at DER byte 0"},
      // Inside a SEQUENCE, the SEQUENCE's end is where the bytes run out.
      {"AlgorithmIdentifier longer than the SPKI",
       {0x30, 0x07, 0x30, 0x10, 0x06, 0x03, 0x2b, 0x65, 0x70},
       "ASN.1 DER message is incomplete: expected 20, actual 9 at DER byte 2"},
      {"empty SPKI SEQUENCE", {0x30, 0x00}, "ASN.1 DER message is incomplete: expected 3, actual 2 at DER byte 2"},
      {"no BIT STRING", seq({kEd25519Algorithm}),
       "ASN.1 DER message is incomplete: expected 10, actual 9 at DER byte 9"},
      {"empty AlgorithmIdentifier", spki_with_algorithm({}),
       "ASN.1 DER message is incomplete: expected 5, actual 4 at DER byte 4"},
  });
}

TEST(DecodeSpki, UnexpectedTags) {
  // Long-form numbers are built from seven bits per octet: 81 00 is 1 * 128 + 0 = 128, and 8f ff
  // ff ff 7f is 2^32-1, the largest number accepted. In the case with two parameters, the OID
  // fills bytes 4 to 8 and the first NULL bytes 9 and 10, so the extra one is reported at 11.
  // After the BIT STRING the next value starts at 2 + 7 + 35 = 44.
  expect_faults({
      {"outer INTEGER", {0x02, 0x01, 0x00}, "unexpected ASN.1 DER tag: expected SEQUENCE, got INTEGER at DER byte 0"},
      {"outer SET", {0x31, 0x00}, "unexpected ASN.1 DER tag: expected SEQUENCE, got SET at DER byte 0"},
      {"outer OCTET STRING around a key", tlv(0x04, kEd25519Spki),
       "unexpected ASN.1 DER tag: expected SEQUENCE, got OCTET STRING at DER byte 0"},
      {"outer [0] constructed",
       {0xA0, 0x00},
       "unexpected ASN.1 DER tag: expected SEQUENCE, got CONTEXT-SPECIFIC [0] (constructed) at DER byte 0"},
      {"outer [APPLICATION 1] primitive",
       {0x41, 0x00},
       "unexpected ASN.1 DER tag: expected SEQUENCE, got APPLICATION [1] (primitive) at DER byte 0"},
      {"outer [PRIVATE 5] constructed",
       {0xE5, 0x00},
       "unexpected ASN.1 DER tag: expected SEQUENCE, got PRIVATE [5] (constructed) at DER byte 0"},
      {"outer long-form [31]",
       {0x9F, 0x1F, 0x00},
       "unexpected ASN.1 DER tag: expected SEQUENCE, got CONTEXT-SPECIFIC [31] (primitive) at DER byte 0"},
      {"outer long-form [APPLICATION 128]",
       {0x7F, 0x81, 0x00, 0x00},
       "unexpected ASN.1 DER tag: expected SEQUENCE, got APPLICATION [128] (constructed) at DER byte 0"},
      {"outer long-form [PRIVATE 2^32-1]",
       {0xDF, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
       "unexpected ASN.1 DER tag: expected SEQUENCE, got PRIVATE [4294967295] (primitive) at DER byte 0"},
      {"BIT STRING where the AlgorithmIdentifier belongs", seq({kEd25519Key, kEd25519Algorithm}),
       "unexpected ASN.1 DER tag: expected SEQUENCE, got BIT STRING at DER byte 2"},
      {"NULL where the OID belongs", spki_with_algorithm(from_hex("0500")),
       "unexpected ASN.1 DER tag: expected OBJECT IDENTIFIER, got NULL at DER byte 4"},
      {"RELATIVE OID where the OID belongs", spki_with_algorithm(from_hex("0d022b06")),
       "unexpected ASN.1 DER tag: expected OBJECT IDENTIFIER, got RELATIVE OID at DER byte 4"},
      {"OCTET STRING where the key belongs", spki_with_key(tlv(0x04, kKey32)),
       "unexpected ASN.1 DER tag: expected BIT STRING, got OCTET STRING at DER byte 9"},
      // Extra values: no single tag was expected there, only the end.
      {"two parameters", spki_with_algorithm(cat({kEd25519Oid, from_hex("0500"), from_hex("0500")})),
       "unexpected ASN.1 DER tag: got NULL at DER byte 11"},
      {"value after the BIT STRING", seq({kEd25519Algorithm, kEd25519Key, from_hex("0500")}),
       "unexpected ASN.1 DER tag: got NULL at DER byte 44"},
      {"[0] after the BIT STRING", seq({kEd25519Algorithm, kEd25519Key, from_hex("a000")}),
       "unexpected ASN.1 DER tag: got CONTEXT-SPECIFIC [0] (constructed) at DER byte 44"},
      {"unknown tag after the BIT STRING", seq({kEd25519Algorithm, kEd25519Key, from_hex("0000")}),
       "unknown/unsupported ASN.1 DER tag: 0x00 at DER byte 44"},
  });
}

TEST(DecodeSpki, TagOctetsOfNoSupportedType) {
  // An identifier octet that maps to no supported type is reported as the raw octet, without
  // naming the SEQUENCE or OID that was expected there. For the universal long form that is only
  // the first octet, so the number that follows does not appear in the text.
  expect_faults({
      {"end-of-contents octet", {0x00, 0x00}, "unknown/unsupported ASN.1 DER tag: 0x00 at DER byte 0"},
      {"ObjectDescriptor", {0x07, 0x00}, "unknown/unsupported ASN.1 DER tag: 0x07 at DER byte 0"},
      {"UniversalString", {0x1C, 0x00}, "unknown/unsupported ASN.1 DER tag: 0x1c at DER byte 0"},
      // X.690 8.9.1: a SEQUENCE is always constructed.
      {"primitive SEQUENCE", {0x10, 0x00}, "unknown/unsupported ASN.1 DER tag: 0x10 at DER byte 0"},
      // X.690 10.2: DER never uses the constructed form of a string.
      {"constructed BIT STRING", {0x23, 0x00}, "unknown/unsupported ASN.1 DER tag: 0x23 at DER byte 0"},
      // Universal types come in the single-octet form only.
      {"universal long-form tag", {0x1F, 0x10, 0x00}, "unknown/unsupported ASN.1 DER tag: 0x1f at DER byte 0"},
      {"universal long-form tag, constructed",
       {0x3F, 0x10, 0x00},
       "unknown/unsupported ASN.1 DER tag: 0x3f at DER byte 0"},
      {"inside the AlgorithmIdentifier", spki_with_algorithm(from_hex("1900")),
       "unknown/unsupported ASN.1 DER tag: 0x19 at DER byte 4"},
  });
}

TEST(DecodeSpki, TagNumbersInInvalidForm) {
  // The number above 32 bits has the digits 16, 0, 0, 0, 0, which is 16 * 2^28 = 2^32, one more
  // than the largest accepted. The parameters case shows that the same rules hold for a value
  // whose type is otherwise left open; it starts at 9, just after the OID.
  expect_faults({
      // X.690 8.1.2.3: numbers up to 30 use the single-octet form.
      {"number 30 in long form", {0x9F, 0x1E, 0x00}, "invalid tag number at DER byte 0"},
      {"number 0 in long form", {0xBF, 0x00, 0x00}, "invalid tag number at DER byte 0"},
      // X.690 8.1.2.4.2 c: no leading zero digit.
      {"leading zero digit", {0x9F, 0x80, 0x20, 0x00}, "invalid tag number at DER byte 0"},
      {"number above 32 bits", {0x9F, 0x90, 0x80, 0x80, 0x80, 0x00, 0x00}, "invalid tag number at DER byte 0"},
      {"as parameters", spki_with_algorithm(cat({kEd25519Oid, from_hex("9f801f00")})),
       "invalid tag number at DER byte 9"},
  });
}

TEST(DecodeSpki, LengthForms) {
  Bytes contents = cat({kEd25519Algorithm, kEd25519Key});
  // The header is judged before the contents are looked for: a length of 2^32-1 with nothing
  // behind it is an overflow, not an incomplete message. The count of length octets is judged
  // before their value, so 85 00 00 00 00 2c is too long rather than not canonical. In the nested
  // overflow the contents would start at 8, and 8 + 2^32-1 no longer fits in 32 bits.
  expect_faults({
      // X.690 10.1: definite form only.
      {"indefinite length", cat({{0x30, 0x80}, contents, {0x00, 0x00}}),
       "indefinite length disallowed/malformed at DER byte 0"},
      {"indefinite length inside", cat({{0x30, 0x2c, 0x30, 0x80}, kEd25519Oid, {0x00, 0x00}, kEd25519Key}),
       "indefinite length disallowed/malformed at DER byte 2"},
      // X.690 10.1: shortest form.
      {"long form for a short length", cat({{0x30, 0x81, 0x2c}, contents}),
       "ASN.1 SEQUENCE not canonically encoded as DER at DER byte 0"},
      {"leading zero length octet", cat({{0x30, 0x82, 0x00, 0x2c}, contents}),
       "ASN.1 SEQUENCE not canonically encoded as DER at DER byte 0"},
      {"leading zero octet of a long length", cat({{0x30, 0x83, 0x00, 0x00, 0x80}, Bytes(128, 0)}),
       "ASN.1 SEQUENCE not canonically encoded as DER at DER byte 0"},
      {"OID with a long-form length", cat({{0x30, 0x2b, 0x30, 0x06, 0x06, 0x81, 0x03, 0x2b, 0x65, 0x70}, kEd25519Key}),
       "ASN.1 OBJECT IDENTIFIER not canonically encoded as DER at DER byte 4"},
      {"BIT STRING with a long-form length", cat({{0x30, 0x2b}, kEd25519Algorithm, {0x03, 0x81, 0x21, 0x00}, kKey32}),
       "ASN.1 BIT STRING not canonically encoded as DER at DER byte 9"},
      // At most four length octets.
      {"five length octets", cat({{0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x2c}, contents}),
       "ASN.1 DER message is too long at DER byte 0"},
      {"five length octets, no zero",
       {0x30, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00},
       "ASN.1 DER message is too long at DER byte 0"},
      {"reserved length octet 0xFF", {0x30, 0xFF}, "ASN.1 DER message is too long at DER byte 0"},
      // offset + length beyond 32 bits.
      {"length 2^32-1 after a header", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, "integer overflow at DER byte 0"},
      {"length 2^32-1 inside", {0x30, 0x06, 0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, "integer overflow at DER byte 2"},
  });
}

TEST(DecodeSpki, TrailingData) {
  // The offset is the first byte after the decoded value, and the remaining count is the input
  // size less that offset: two keys are 88 bytes, so 88 - 44 = 44. A second valid key is refused
  // just like a stray byte, as the input must hold exactly one value.
  expect_faults({
      {"one extra byte", cat({kEd25519Spki, {0x00}}),
       "trailing data at end of DER message: decoded 44 bytes, 1 bytes remaining at DER byte 44"},
      {"a second key", cat({kEd25519Spki, kEd25519Spki}),
       "trailing data at end of DER message: decoded 44 bytes, 44 bytes remaining at DER byte 44"},
      // A fault inside the value comes first: it lies earlier in the input.
      {"bad value and trailing data", cat({spki_with_oid({}), {0x00}}), "malformed OID at DER byte 4"},
  });
}

TEST(DecodeSpki, ObjectIdentifierRules) {
  // Each 0x01 is a complete arc of one octet, so the two OIDs differ only in their total size: 39
  // content octets is the most the reader takes, and 40 is refused.
  Bytes oid_39 = cat({from_hex("2b"), Bytes(38, 0x01)});
  Bytes oid_40 = cat({from_hex("2b"), Bytes(39, 0x01)});
  // Every fault points at the start of the OID, not at the octet that breaks the rule. The first
  // octet combines two arcs as 40 * first + second, where this reader stops at 2 * 40 + 39 = 119 =
  // 0x77, so 0x78 fails. In 2b9080808000 the last arc is 16 * 2^28 = 2^32, one past the 32-bit
  // limit.
  expect_faults({
      {"empty OID", spki_with_oid({}), "malformed OID at DER byte 4"},
      {"40 content octets", spki_with_oid(oid_40), "malformed OID at DER byte 4"},
      {"first octet 0x78", spki_with_oid(from_hex("78")), "malformed OID at DER byte 4"},
      {"first subidentifier in two octets", spki_with_oid(from_hex("8100")), "malformed OID at DER byte 4"},
      {"leading 0x80 in an arc", spki_with_oid(from_hex("2b8001")), "malformed OID at DER byte 4"},
      {"lone 0x80 arc", spki_with_oid(from_hex("2b80")), "malformed OID at DER byte 4"},
      {"unterminated last arc", spki_with_oid(from_hex("2b6581")), "malformed OID at DER byte 4"},
      {"arc of 2^32", spki_with_oid(from_hex("2b9080808000")), "malformed OID at DER byte 4"},
      {"arc of 2^35-1", spki_with_oid(from_hex("2bffffffff7f")), "malformed OID at DER byte 4"},
  });
  // The accepted side of the same limits: 39 octets in all, 0x77 as the first octet, a last arc of
  // 2^32-1 (8fffffff7f), and 7f as the largest arc in one octet. An OID of just the first octet is
  // also valid.
  for (const Bytes& oid :
       {oid_39, from_hex("77"), from_hex("00"), from_hex("2a"), from_hex("2b8fffffff7f"), from_hex("2b7f")}) {
    // The decoded view points into the input, so the bytes need a name that outlives the result;
    // passing the temporary straight to decodeSpki would leave the view dangling.
    Bytes der = spki_with_oid(oid);
    auto result = decodeSpki(der);
    ASSERT_TRUE(result.ok()) << to_hex(oid) << ": " << result.error().text();
    EXPECT_EQ(to_hex(result->algorithm_oid), to_hex(oid));
  }
}

TEST(DecodeSpki, BitStringRules) {
  // Empty contents get the length fault, while an unused-bits octet that is present but impossible
  // gets the malformed-value fault. The count may be 0 to 7, and it must be 0 when no octets
  // follow, since there would be no bits to leave unused.
  expect_faults({
      // X.690 8.6.2.1: the unused-bits octet is always there.
      {"empty BIT STRING", spki_with_key(from_hex("0300")), "incorrect length for BIT STRING at DER byte 9"},
      // X.690 8.6.2.2 and 8.6.2.3.
      {"8 unused bits", spki_with_key(from_hex("03020800")), "malformed ASN.1 DER value for BIT STRING at DER byte 9"},
      {"255 unused bits", spki_with_key(from_hex("0302ff00")),
       "malformed ASN.1 DER value for BIT STRING at DER byte 9"},
      {"unused bits but no octets", spki_with_key(from_hex("030101")),
       "malformed ASN.1 DER value for BIT STRING at DER byte 9"},
  });
  struct Accepted {
    const char* bit_string;
    uint8_t unused_bits;
    const char* octets;
  };
  // 03020780 is the upper limit of the count: 7 unused bits leave a single used bit, the top one
  // of 0x80. The unused-bits octet is reported apart and is not part of public_key, so 0303000102
  // yields just 0102.
  for (const auto& a : {Accepted{"030100", 0, ""}, Accepted{"03020780", 7, "80"},
                        // Padding bits are left to the key readers (der.h says why).
                        Accepted{"030201ff", 1, "ff"}, Accepted{"0303000102", 0, "0102"}}) {
    Bytes der = spki_with_key(from_hex(a.bit_string));
    auto result = decodeSpki(der);
    ASSERT_TRUE(result.ok()) << a.bit_string << ": " << result.error().text();
    EXPECT_EQ(result->unused_bits, a.unused_bits) << a.bit_string;
    EXPECT_EQ(to_hex(result->public_key), a.octets) << a.bit_string;
  }
}

TEST(DecodeSpki, ParametersAbsentNullOrAnyValue) {
  struct Case {
    const char* name;
    Bytes parameters;
  };
  // The bytes after the OID are taken as one value of whatever type, and only its header is
  // checked. The last case also pushes the lengths around it into long form: 4 + 300 bytes of
  // parameters and 5 of OID make an AlgorithmIdentifier of 309, written 82 01 35.
  const Case cases[] = {
      {"absent", {}},
      {"NULL", from_hex("0500")},
      {"named curve OID", from_hex("06082a8648ce3d030107")},
      {"SEQUENCE", from_hex("300602010102010a")},
      {"[0] constructed", from_hex("a003020105")},
      {"long-form [31] tag", from_hex("9f1f00")},
      {"BOOLEAN", from_hex("0101ff")},
      // The parameters' contents belong to the algorithm, not to this reader.
      {"NULL with contents", from_hex("050100")},
      {"long parameters", tlv(0x04, Bytes(300, 0x5a))},
  };
  for (const auto& c : cases) {
    Bytes der = spki_with_algorithm(cat({kEd25519Oid, c.parameters}));
    auto result = decodeSpki(der);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().text();
    EXPECT_EQ(to_hex(result->algorithm_oid), "2b6570") << c.name;
    EXPECT_EQ(to_hex(result->public_key), to_hex(kKey32)) << c.name;
    // Absent parameters must stay distinguishable from an explicit NULL: the first gives an empty
    // optional, the second a value whose contents are empty.
    if (c.parameters.empty()) {
      EXPECT_FALSE(result->parameters) << c.name;
      continue;
    }
    ASSERT_TRUE(result->parameters) << c.name;
    // The encoded view covers tag, length and contents, which is what lets reencode copy the
    // parameters back unchanged.
    EXPECT_EQ(to_hex(result->parameters->encoded), to_hex(c.parameters)) << c.name;
    // Comparing end addresses rather than bytes proves that contents is the tail of encoded in the
    // same buffer. It also holds for NULL, where contents is empty and must still point at the end
    // of the value.
    EXPECT_EQ(result->parameters->contents.data() + result->parameters->contents.size(),
              result->parameters->encoded.data() + result->parameters->encoded.size())
        << c.name;
  }
  Bytes null_der = spki_with_algorithm(cat({kEd25519Oid, from_hex("0500")}));
  auto with_null = decodeSpki(null_der);
  ASSERT_TRUE(with_null.ok());
  EXPECT_EQ(with_null->parameters->tag, der_tag::kNull);
  EXPECT_TRUE(with_null->parameters->contents.empty());
}

TEST(DecodeSpki, ShortestLongFormLengthsAccepted) {
  // The BIT STRING holds one octet more than the key, so the sizes sit around each change of
  // length form: 126 gives 127 (7f), 127 gives 128 (81 80), 255 gives 256 (82 01 00) and 65535
  // gives 65536 (83 01 00 00). The outer SEQUENCE is already in long form at the smallest size, as
  // 7 + 2 + 127 = 136.
  for (size_t key_length : {126, 127, 128, 254, 255, 256, 65534, 65535, 65536, 70000}) {
    Bytes key(key_length, 0x42);
    Bytes der = spki_with_key(tlv(0x03, cat({{0x00}, key})));
    auto result = decodeSpki(der);
    ASSERT_TRUE(result.ok()) << key_length << ": " << result.error().text();
    EXPECT_EQ(result->public_key.size(), key_length);
    // The key is the last field, so its end must be the end of the input. Equal addresses also
    // show that nothing was copied, whatever the size.
    EXPECT_EQ(result->public_key.data() + key_length, der.data() + der.size()) << "view points into the input";
  }
}

TEST(DecodeSpki, RefusesFourGibibytesBeforeReading) {
  // 2^32 bytes of address space that faults on any access: the refusal must
  // come before the first read.
  const size_t size = size_t{1} << 32;
  // With PROT_NONE a read would not fail an expectation but kill the process with a signal. No
  // memory is committed for the region, so its size costs address space only.
  void* region = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space";
  auto result = decodeSpki(std::span<const uint8_t>(static_cast<const uint8_t*>(region), size));
  // The region can go before the checks because they look only at the fault, and an ASSERT that
  // returns early then leaves nothing mapped.
  munmap(region, size);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), DerFault::Kind::TooLong);
  // The size of the whole input is at fault, not a byte in it, so there is no offset and the text
  // ends without one. The same kind of text for five length octets does carry an offset, since
  // there a header is to blame.
  EXPECT_FALSE(result.error().offset());
  EXPECT_EQ(result.error().text(), "ASN.1 DER message is too long");
}

TEST(DerFault, DescriptionAndOffset) {
  // The input is a temporary that is gone after this statement, so the fault has to carry its own
  // numbers and must not refer back to the bytes.
  auto result = decodeSpki(cat({kEd25519Spki, {0x00}}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), DerFault::Kind::TrailingData);
  EXPECT_EQ(result.error().offset(), 44u);
  // The description is the text without its position; text() adds " at DER byte 44" to it when an
  // offset is present.
  EXPECT_EQ(result.error().description(), "trailing data at end of DER message: decoded 44 bytes, 1 bytes remaining");
}

TEST(DerTag, Names) {
  EXPECT_EQ(der_tag::kSequence.name(), "SEQUENCE");
  EXPECT_EQ(der_tag::kBitString.name(), "BIT STRING");
  // The extra parentheses keep the commas inside the braces from being read as separators between
  // macro arguments.
  EXPECT_EQ((DerTag{DerTagClass::Universal, false, 30}.name()), "BMPString");
  EXPECT_EQ((DerTag{DerTagClass::Universal, true, 17}.name()), "SET");
  // Outside the universal class a number has no fixed type, so the name is put together from the
  // class, the number and the form. The form has to be shown because both are possible there.
  EXPECT_EQ((DerTag{DerTagClass::ContextSpecific, false, 3}.name()), "CONTEXT-SPECIFIC [3] (primitive)");
  EXPECT_EQ((DerTag{DerTagClass::Application, true, 1000}.name()), "APPLICATION [1000] (constructed)");
  EXPECT_EQ((DerTag{DerTagClass::Private, false, 0}.name()), "PRIVATE [0] (primitive)");
}

// Every tag name of the universal table, as the reader reports it when the
// outer value is of that type.
TEST(DerTag, EveryUniversalNameThroughTheReader) {
  // SEQUENCE is left out because it is the tag expected at this place and would not give this
  // fault. SET is listed as 0x31, number 17 with the constructed bit 0x20, since its primitive
  // octet 0x11 is not a valid SET.
  const std::pair<uint8_t, const char*> names[] = {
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
      {0x31, "SET"},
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
  };
  for (const auto& [octet, name] : names) {
    // The zero length makes each value complete, so the tag is all that is wrong. An empty BIT
    // STRING or OID would break its own contents rules too, but the tag fault shows that those are
    // not applied to a value of the wrong type.
    auto result = decodeSpki(Bytes{octet, 0x00});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(),
              std::string("unexpected ASN.1 DER tag: expected SEQUENCE, got ") + name + " at DER byte 0");
  }
}

// DER has one encoding per value: what decodes must re-encode to the input.
Bytes reencode(const SpkiView& view) {
  // The headers are built anew with the shortest lengths, so a match with the input shows that the
  // OID, the parameters and the key bits were split at the right places and nothing was dropped.
  Bytes algorithm = tlv(0x06, Bytes(view.algorithm_oid.begin(), view.algorithm_oid.end()));
  // The parameters are copied with their original header, so this comparison says nothing about
  // how they are encoded inside.
  if (view.parameters)
    algorithm = cat({algorithm, Bytes(view.parameters->encoded.begin(), view.parameters->encoded.end())});
  // The view keeps the unused-bits count apart from the key octets, so it has to go back in front
  // of them.
  Bytes bits = cat({{view.unused_bits}, Bytes(view.public_key.begin(), view.public_key.end())});
  return seq({tlv(0x30, algorithm), tlv(0x03, bits)});
}

// What a decoded key must look like, chosen by its name in expectation_for and checked in
// expect_real_key.
struct KeyExpectation {
  std::string oid;
  std::string parameters;  // hex of the whole value; "" for absent, "*" for any
  size_t key_length;       // 0 for "not fixed"
};

// Matches on substrings, so the order of the tests counts and a name may carry more than the
// algorithm, as "rsa2048" does.
KeyExpectation expectation_for(const std::string& name) {
  if (name.find("ed25519") != std::string::npos) return {"2b6570", "", 32};
  if (name.find("x25519") != std::string::npos) return {"2b656e", "", 32};
  // This has to come before the plain "rsa" test, which would also match the name and demand the
  // wrong OID.
  if (name.find("rsa-pss") != std::string::npos) return {"2a864886f70d01010a", "*", 0};
  if (name.find("rsa") != std::string::npos) return {"2a864886f70d010101", "0500", 0};
  // The key is an uncompressed point: one form octet and two coordinates, 1 + 2 * 48 = 97 bytes
  // here and 1 + 2 * 32 = 65 for P-256.
  if (name.find("P-384") != std::string::npos) return {"2a8648ce3d0201", "06052b81040022", 97};
  if (name.find("P-256") != std::string::npos || name.find("p256") != std::string::npos)
    return {"2a8648ce3d0201", "06082a8648ce3d030107", 65};
  if (name.find("ml-dsa-44") != std::string::npos) return {"608648016503040311", "", 1312};
  if (name.find("ml-dsa-65") != std::string::npos) return {"608648016503040312", "", 1952};
  if (name.find("ml-dsa-87") != std::string::npos) return {"608648016503040313", "", 2592};
  // No hex string equals "?", so a key with an unknown name fails the OID comparison instead of
  // passing unchecked.
  return {"?", "?", 0};
}

// An ASSERT here returns only from this function, so a caller's loop still goes on to its next
// key.
void expect_real_key(const testing::GeneratedKey& key) {
  auto result = decodeSpki(key.spki_der);
  ASSERT_TRUE(result.ok()) << key.name << ": " << result.error().text();
  const SpkiView& view = result.value();
  KeyExpectation expected = expectation_for(key.name);
  EXPECT_EQ(to_hex(view.algorithm_oid), expected.oid) << key.name;
  // An empty string demands that parameters are absent, a hex string demands exactly that value,
  // and "*" takes neither branch, so it accepts any parameters or none.
  if (expected.parameters.empty()) {
    EXPECT_FALSE(view.parameters) << key.name;
  } else if (expected.parameters != "*") {
    ASSERT_TRUE(view.parameters) << key.name;
    EXPECT_EQ(to_hex(view.parameters->encoded), expected.parameters) << key.name;
  }
  EXPECT_EQ(view.unused_bits, 0) << key.name;
  if (expected.key_length) {
    EXPECT_EQ(view.public_key.size(), expected.key_length) << key.name;
  }
  EXPECT_EQ(to_hex(reencode(view)), to_hex(key.spki_der)) << key.name;
  // A private key is no SubjectPublicKeyInfo: its first field is an INTEGER.
  auto private_key = decodeSpki(key.pkcs8_der);
  ASSERT_FALSE(private_key.ok()) << key.name;
  // The INTEGER comes right after the outer header, whose size depends on the key. A first length
  // octet below 0x80 means a header of 2 bytes; otherwise its low seven bits count the further
  // length octets, so 30 82 xx xx puts the INTEGER at 2 + 2 = 4.
  EXPECT_EQ(private_key.error().text(), "unexpected ASN.1 DER tag: expected SEQUENCE, got INTEGER at DER byte " +
                                            std::to_string(key.pkcs8_der[1] < 0x80 ? 2 : 2 + (key.pkcs8_der[1] & 0x7f)))
      << key.name;
}

TEST(DecodeSpki, OpensslKeys) {
  if (!testing::command_output("openssl version")) GTEST_SKIP() << "openssl not available";
  const test_support::ScratchDir dir("zarvik-der-test");
  const std::pair<const char*, const char*> kinds[] = {
      {"ed25519", "-algorithm ed25519"},
      {"x25519", "-algorithm x25519"},
      {"rsa2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
      {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
      {"rsa-pss", "-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_pss_keygen_md:sha256"},
  };
  for (const auto& [name, options] : kinds) {
    auto key = testing::openssl_key(name, options, dir.path());
    ASSERT_TRUE(key) << name;
    expect_real_key(*key);
  }
}

TEST(DecodeSpki, NodeKeys) {
  if (!std::filesystem::exists(testing::node_binary())) GTEST_SKIP() << "node not available";
  auto keys = testing::node_keys();
  // Without this check an empty list would pass, as the loop below would have nothing to compare.
  ASSERT_FALSE(keys.empty());
  for (const auto& key : keys) expect_real_key(key);
}

TEST(DecodeSpki, WycheproofPublicKeys) {
  size_t checked = 0;
  for (const auto& file : testing::wycheproof_files()) {
    std::string json = testing::read_text_file(file);
    for (const std::string& hex : testing::json_string_fields(json, "publicKeyDer")) {
      Bytes der = from_hex(hex);
      auto result = decodeSpki(der);
      ASSERT_TRUE(result.ok()) << file << ": " << result.error().text() << "\n" << hex;
      // The comparison is between hex strings, so it relies on the vector files using lower-case
      // digits as to_hex does.
      EXPECT_EQ(to_hex(reencode(result.value())), hex) << file;
      ++checked;
    }
    // ML-DSA groups also give the raw key: it is the BIT STRING's octets.
    if (file.filename().string().starts_with("mldsa") && json.find("publicKeyDer") != std::string::npos) {
      auto raw = testing::json_string_fields(json, "publicKey");
      auto ders = testing::json_string_fields(json, "publicKeyDer");
      // The two lists are paired by index, so a group with only one of the fields would shift the
      // pairs after it; equal sizes guard against that.
      ASSERT_EQ(raw.size(), ders.size());
      for (size_t i = 0; i < raw.size(); ++i) {
        Bytes der = from_hex(ders[i]);
        auto result = decodeSpki(der);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(to_hex(result->public_key), raw[i]) << file << " #" << i;
      }
    }
  }
  // Missing vector files leave the loops empty, which would otherwise count as a pass. Unlike a
  // missing openssl or node, this fails the test instead of skipping it.
  if (checked == 0) GTEST_FAIL() << "no Wycheproof vectors found";
}

}  // namespace
}  // namespace zv::signatures
