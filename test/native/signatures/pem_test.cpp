// decodePem: the boundary search, label and END-line rules, the 64-character
// line structure, strict Base64, the colon rule, and real keys from openssl
// and node:crypto as controls.
#include "signatures/pem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pem_der_fixtures.h"
#include "scratch_dir.h"

namespace zv::signatures {
namespace {

using testing::Bytes;

constexpr std::string_view kPreamble = "PEM preamble contains invalid data (NUL byte)";
constexpr std::string_view kLabel = "PEM type label invalid";
constexpr std::string_view kEnd = "PEM error in post-encapsulation boundary";
constexpr std::string_view kEncoding = "PEM Base64 error: invalid Base64 encoding";
constexpr std::string_view kLength = "PEM Base64 error: invalid Base64 length";
constexpr std::string_view kHeaders = "PEM headers disallowed by RFC7468";

// Independent of the reader under test: plain RFC 4648 encoding.
std::string base64(const Bytes& bytes) {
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

Bytes counting_bytes(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  return out;
}

// Base64 of `bytes` cut into lines of `line_length`, the k-th line ending in
// eols[k % eols.size()] (the last one too).
std::string wrapped_body(const Bytes& bytes, const std::vector<std::string>& eols, size_t line_length = 64) {
  std::string chars = base64(bytes), out;
  for (size_t pos = 0, line = 0; pos < chars.size(); pos += line_length, ++line)
    out += chars.substr(pos, line_length) + eols[line % eols.size()];
  return out;
}

std::string pem(std::string_view label, std::string_view body_with_eols, std::string_view final_eol = "\n") {
  return "-----BEGIN " + std::string(label) + "-----\n" + std::string(body_with_eols) + "-----END " +
         std::string(label) + "-----" + std::string(final_eol);
}

const std::string kLine64 = base64(counting_bytes(48));  // exactly 64 characters
const std::string kLine63 = kLine64.substr(0, 63);
const std::string kLine65 = kLine64 + "A";

struct FaultCase {
  const char* name;
  std::string text;
  std::string_view fault;
};

TEST(DecodePem, FaultsAndTheirTexts) {
  const FaultCase cases[] = {
      // Preamble and boundary search.
      {"empty text", "", kPreamble},
      {"no BEGIN line at all", "just some text\n", kPreamble},
      {"BEGIN not at a line start", "x" + pem("X", "QUJD\n"), kPreamble},
      {"BEGIN after a lone CR", "x\r" + pem("X", "QUJD\n"), kPreamble},
      {"NUL byte in the preamble", std::string("bin\0ary\n", 8) + pem("X", "QUJD\n"), kPreamble},
      {"BEGIN prefix without its blank", "-----BEGINX-----\nQUJD\n-----END X-----\n", kPreamble},
      // BEGIN line.
      {"two blanks in a row", pem("A  B", "QUJD\n"), kLabel},
      {"blank then tab", pem("A \tB", "QUJD\n"), kLabel},
      {"DEL in the label", pem("A\x7f", "QUJD\n"), kLabel},
      {"non-ASCII byte in the label", pem("A\xc3\xa9", "QUJD\n"), kLabel},
      {"CR inside the label", pem("A\rB", "QUJD\n"), kLabel},
      {"hyphen inside the label", pem("X-Y", "QUJD\n"), kLabel},
      {"four dashes after the label", "-----BEGIN X----\nQUJD\n-----END X----\n", kLabel},
      {"no line ending after the dashes", "-----BEGIN X-----QUJD\n-----END X-----\n", kLabel},
      {"text ends after the dashes", "-----BEGIN X-----", kLabel},
      {"blank after the dashes", "-----BEGIN X----- \nQUJD\n-----END X-----\n", kLabel},
      // END line.
      {"labels differ", "-----BEGIN A-----\nQUJD\n-----END B-----\n", kEnd},
      {"labels differ in case", "-----BEGIN key-----\nQUJD\n-----END KEY-----\n", kEnd},
      {"no END line", "-----BEGIN X-----\nQUJD\n", kEnd},
      {"END right after the BEGIN line", "-----BEGIN X-----\n-----END X-----\n", kEnd},
      {"END right after a CR LF BEGIN line", "-----BEGIN X-----\r\n-----END X-----\r\n", kEnd},
      {"two line endings after END", pem("X", "QUJD\n", "\n\n"), kEnd},
      {"text after END", pem("X", "QUJD\n", "\ntrailer"), kEnd},
      {"blank after END", pem("X", "QUJD\n", " "), kEnd},
      {"END not at a line start", "-----BEGIN X-----\nQUJD-----END X-----\n", kEnd},
      {"four dashes closing END", "-----BEGIN X-----\nQUJD\n-----END X----\n", kEnd},
      // Body lines.
      {"empty body", pem("X", "\n"), kLength},
      {"empty body, CR LF", "-----BEGIN X-----\r\n\r\n-----END X-----\r\n", kLength},
      {"63-character line before the last", pem("X", kLine63 + "\nQUJD\n"), kEncoding},
      {"65-character line before the last", pem("X", kLine65 + "\nQUJD\n"), kEncoding},
      {"65-character last line", pem("X", kLine65 + "\n"), kEncoding},
      {"empty line inside the body", pem("X", kLine64 + "\n\nQUJD\n"), kEncoding},
      {"empty line before END", pem("X", "QUJD\n\n"), kEncoding},
      {"trailing blank on a line", pem("X", "QUJD \n"), kEncoding},
      {"NUL in the body", pem("X", std::string("QU\0D\n", 5)), kEncoding},
      // Base64.
      {"character outside the alphabet", pem("X", "QU*D\n"), kEncoding},
      {"URL-safe alphabet", pem("X", "QU-_\n"), kEncoding},
      {"three characters", pem("X", "QUJ\n"), kLength},
      {"five characters", pem("X", "QUJDR\n"), kLength},
      {"padding inside the last group", pem("X", "QQ=A\n"), kEncoding},
      {"three padding characters", pem("X", "Q===\n"), kEncoding},
      {"padding only", pem("X", "====\n"), kEncoding},
      {"padding before the last group", pem("X", "QQ==QUJD\n"), kEncoding},
      {"padding at the end of a full line", pem("X", kLine64.substr(0, 62) + "==\nQUJD\n"), kEncoding},
      {"non-zero bits under two padding chars", pem("X", "QR==\n"), kEncoding},
      {"non-zero bits under one padding char", pem("X", "QUJ=\n"), kEncoding},
      // The colon rule: an encoding fault in a text that holds a colon anywhere.
      {"header lines",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\nQUJD\n"
       "-----END RSA PRIVATE KEY-----\n",
       kHeaders},
      {"65-character line, colon in the preamble", "Key: below\n" + pem("X", kLine65 + "\nQUJD\n"), kHeaders},
      {"63-character line, colon in the label", pem("A:B", kLine63 + "\nQUJD\n"), kHeaders},
      {"colon after END: the END fault comes first", pem("X", "QU*D\n", "\nx:y"), kEnd},
      {"length fault keeps its text despite a colon", "a:b\n" + pem("X", "QUJ\n"), kLength},
      {"empty body keeps its text despite a colon", pem("A:B", "\n"), kLength},
  };
  for (const auto& c : cases) {
    auto result = decodePem(c.text);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().text(), c.fault) << c.name;
  }
}

TEST(DecodePem, FaultKinds) {
  auto length = decodePem(pem("X", "\n"));
  ASSERT_FALSE(length.ok());
  EXPECT_EQ(length.error().kind(), PemFault::Kind::Base64);
  EXPECT_EQ(length.error().base64_fault(), Base64Fault::InvalidLength);
  auto encoding = decodePem(pem("X", "QU*D\n"));
  ASSERT_FALSE(encoding.ok());
  EXPECT_EQ(encoding.error().base64_fault(), Base64Fault::InvalidEncoding);
  auto headers = decodePem("note: x\n" + pem("X", "QU*D\n"));
  ASSERT_FALSE(headers.ok());
  EXPECT_EQ(headers.error().kind(), PemFault::Kind::HeadersDisallowed);
}

struct AcceptCase {
  const char* name;
  std::string text;
  Bytes expected;
};

TEST(DecodePem, AcceptedForms) {
  const Bytes abc = testing::bytes_of("ABC");
  const Bytes bytes_100 = counting_bytes(100);  // lines of 64, 64 and 8 characters
  const Bytes bytes_96 = counting_bytes(96);    // exactly two full lines
  const AcceptCase cases[] = {
      {"LF everywhere", pem("X", "QUJD\n"), abc},
      {"no final line ending", pem("X", "QUJD\n", ""), abc},
      {"final CR", pem("X", "QUJD\n", "\r"), abc},
      {"final CR LF", pem("X", "QUJD\n", "\r\n"), abc},
      {"CR LF throughout", "-----BEGIN X-----\r\n" + wrapped_body(bytes_100, {"\r\n"}) + "-----END X-----\r\n",
       bytes_100},
      {"CR throughout", "-----BEGIN X-----\r" + wrapped_body(bytes_100, {"\r"}) + "-----END X-----\r", bytes_100},
      {"LF, CR, CR LF mixed by line",
       "-----BEGIN X-----\r" + wrapped_body(bytes_100, {"\n", "\r", "\r\n"}) + "-----END X-----", bytes_100},
      {"CR LF, LF, CR mixed by line",
       "-----BEGIN X-----\n" + wrapped_body(bytes_100, {"\r\n", "\n", "\r"}) + "-----END X-----\r\n", bytes_100},
      {"last line of 64 characters", pem("X", wrapped_body(bytes_96, {"\n"})), bytes_96},
      {"one padding character", pem("X", "QUI=\n"), testing::bytes_of("AB")},
      {"two padding characters", pem("X", "QQ==\n"), testing::bytes_of("A")},
      {"preamble skipped", "Subject: test key\r\nIssuer: nobody\n" + pem("X", "QUJD\n"), abc},
      {"preamble holding a BEGIN prefix mid-line", "see -----BEGIN X-----\n-----BEGIN Y-----\nQUJD\n-----END Y-----\n",
       abc},
      {"empty label", pem("", "QUJD\n"), abc},
      {"label with single blanks and tabs", pem("ENCRYPTED PRIVATE\tKEY", "QUJD\n"), abc},
      {"label with punctuation", pem("!\"#$%&'()*+,./:;<=>?@[\\]^_`{|}~", "QUJD\n"), abc},
      {"single blank at either end of the label", pem(" KEY ", "QUJD\n"), abc},
      {"public-key label", pem("PUBLIC KEY", "QUJD\n"), abc},
  };
  for (const auto& c : cases) {
    auto result = decodePem(c.text);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().text();
    EXPECT_EQ(result.value(), c.expected) << c.name;
  }
}

TEST(DecodePem, RoundTripsEveryLengthWithMixedLineEndings) {
  std::mt19937 random(7468);
  for (size_t n = 1; n <= 300; ++n) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    std::vector<std::string> eols = {"\n", "\r\n", "\r"};
    std::rotate(eols.begin(), eols.begin() + static_cast<long>(n % 3), eols.end());
    std::string text = "-----BEGIN DATA-----" + eols[1] + wrapped_body(bytes, eols) + "-----END DATA-----";
    auto result = decodePem(text);
    ASSERT_TRUE(result.ok()) << n << ": " << result.error().text();
    EXPECT_EQ(result.value(), bytes) << n;
  }
}

// openssl and node:crypto write PEM that must decode to the DER they write.
void expect_pem_matches_der(const testing::GeneratedKey& key) {
  auto spki = decodePem(key.spki_pem);
  ASSERT_TRUE(spki.ok()) << key.name << ": " << spki.error().text();
  EXPECT_EQ(testing::to_hex(spki.value()), testing::to_hex(key.spki_der)) << key.name;
  auto pkcs8 = decodePem(key.pkcs8_pem);
  ASSERT_TRUE(pkcs8.ok()) << key.name << ": " << pkcs8.error().text();
  EXPECT_EQ(testing::to_hex(pkcs8.value()), testing::to_hex(key.pkcs8_der)) << key.name;
}

TEST(DecodePem, OpensslKeys) {
  if (!testing::command_output("openssl version")) GTEST_SKIP() << "openssl not available";
  const test_support::ScratchDir dir("zarvik-pem-test");
  const std::pair<const char*, const char*> kinds[] = {
      {"ed25519", "-algorithm ed25519"},
      {"x25519", "-algorithm x25519"},
      {"rsa2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
      {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
  };
  for (const auto& [name, options] : kinds) {
    auto key = testing::openssl_key(name, options, dir.path());
    ASSERT_TRUE(key) << name;
    expect_pem_matches_der(*key);
  }
}

TEST(DecodePem, NodeKeys) {
  if (!std::filesystem::exists(testing::node_binary())) GTEST_SKIP() << "node not available";
  auto keys = testing::node_keys();
  ASSERT_FALSE(keys.empty());
  for (const auto& key : keys) expect_pem_matches_der(key);
}

TEST(DecodePem, WycheproofPublicKeyPem) {
  size_t checked = 0;
  for (const auto& file : testing::wycheproof_files()) {
    std::string json = testing::read_text_file(file);
    auto pems = testing::json_string_fields(json, "publicKeyPem");
    auto ders = testing::json_string_fields(json, "publicKeyDer");
    if (pems.size() != ders.size()) continue;  // not paired in this file
    for (size_t i = 0; i < pems.size(); ++i) {
      auto result = decodePem(pems[i]);
      ASSERT_TRUE(result.ok()) << file << " #" << i << ": " << result.error().text();
      EXPECT_EQ(testing::to_hex(result.value()), ders[i]) << file << " #" << i;
      ++checked;
    }
  }
  if (checked == 0) GTEST_FAIL() << "no Wycheproof PEM keys found";
}

}  // namespace
}  // namespace zv::signatures
