// The signature core on its own: the parts digest list, keys and their
// faults, signing and verification, and the per-thread RSA key copies.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "pem_der_fixtures.h"
#include "scratch_dir.h"
#include "signatures/keys.h"
#include "signatures/message.h"
#include "signatures/operations.h"

namespace zv::signatures {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::from_hex;

// A function that returns a value cannot use ASSERT, so a failed list is recorded by EXPECT and
// returned as empty. The lambda takes the part by reference because the span must point at the
// caller's bytes, not at a copy that ends with the call.
Bytes digest_list(const std::vector<Bytes>& parts) {
  auto list = parts_digest_list(parts, [](const Bytes& part) { return std::span<const uint8_t>(part); });
  EXPECT_TRUE(list.ok());
  return list.ok() ? std::move(list).value() : Bytes{};
}

TEST(PartsDigestList, ConcatenatesEachPartsDigestAndNothingElse) {
  const Bytes sha_abc = from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const Bytes sha_empty = from_hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // No parts give an empty list, not the digest of empty input.
  EXPECT_TRUE(digest_list({}).empty());
  EXPECT_EQ(digest_list({bytes_of("abc")}), sha_abc);
  Bytes both = sha_abc;
  both.insert(both.end(), sha_empty.begin(), sha_empty.end());
  // An empty part still adds its full 32-byte digest, so the list is 64 bytes long and the number
  // of parts can be read from its size.
  EXPECT_EQ(digest_list({bytes_of("abc"), Bytes{}}), both);
}

class KeysAndOperations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::command_output("openssl version")) return;
    const test_support::ScratchDir dir("zarvik-operations-test");
    ed25519_ = testing::openssl_key("ed25519", "-algorithm ed25519", dir.path());
    rsa2048_ = testing::openssl_key("rsa2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", dir.path());
    rsa1024_ = testing::openssl_key("rsa1024", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", dir.path());
  }
  void SetUp() override {
    if (!ed25519_ || !rsa2048_ || !rsa1024_) GTEST_SKIP() << "openssl not available";
  }

  static inline std::optional<testing::GeneratedKey> ed25519_, rsa2048_, rsa1024_;
};

TEST_F(KeysAndOperations, SignsAndVerifiesEachAlgorithm) {
  const std::pair<SignatureAlgorithmIdentifier, const testing::GeneratedKey*> cases[] = {
      {SignatureAlgorithmIdentifier::Eddsa, &*ed25519_},
      {SignatureAlgorithmIdentifier::Rsa2048_8192, &*rsa2048_},
  };
  const Bytes message = bytes_of("the message");
  for (const auto& [algorithm, generated] : cases) {
    auto signer = parsePkcs8(algorithm, generated->pkcs8_der);
    ASSERT_TRUE(signer.ok()) << generated->name << ": " << signer.error().reason();
    auto verifier = parseSpki(algorithm, generated->spki_der);
    ASSERT_TRUE(verifier.ok()) << generated->name;
    auto signature = sign_message(*signer.value(), message);
    ASSERT_TRUE(signature.ok()) << generated->name;
    // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes.
    EXPECT_EQ(signature.value().size(),
              algorithm == SignatureAlgorithmIdentifier::Eddsa ? kEd25519SignatureBytes : 256u);
    EXPECT_TRUE(verify_message(*verifier.value(), signature.value(), message)) << generated->name;
    Bytes tampered = signature.value();
    // One flipped bit is enough: the signature keeps its length, so the refusal has to come from
    // the verification itself.
    tampered[0] ^= 1;
    EXPECT_FALSE(verify_message(*verifier.value(), tampered, message)) << generated->name;
    EXPECT_FALSE(verify_message(*verifier.value(), signature.value(), bytes_of("another message"))) << generated->name;
  }
}

TEST_F(KeysAndOperations, RefusedKeysCarryTheirFixedReason) {
  struct Case {
    SignatureAlgorithmIdentifier algorithm;
    Bytes der;
    const char* reason;
    KeyFault::Refusal refusal;
  };
  const Case cases[] = {
      {SignatureAlgorithmIdentifier::Eddsa, rsa2048_->pkcs8_der, "WrongAlgorithm", KeyFault::Refusal::WrongAlgorithm},
      {SignatureAlgorithmIdentifier::Rsa2048_8192, ed25519_->pkcs8_der, "WrongAlgorithm",
       KeyFault::Refusal::WrongAlgorithm},
      {SignatureAlgorithmIdentifier::Rsa2048_8192, rsa1024_->pkcs8_der, "Unspecified", KeyFault::Refusal::Unspecified},
      {SignatureAlgorithmIdentifier::Eddsa, bytes_of("not a key"), "InvalidEncoding",
       KeyFault::Refusal::InvalidEncoding},
  };
  for (const Case& c : cases) {
    auto key = parsePkcs8(c.algorithm, c.der);
    ASSERT_FALSE(key.ok()) << c.reason;
    EXPECT_EQ(key.error().reason(), c.reason);
    EXPECT_EQ(key.error().refusal, c.refusal) << c.reason;
    EXPECT_EQ(key.error().kind, KeyFault::Kind::InvalidKey);
  }
  auto spki = parseSpki(SignatureAlgorithmIdentifier::Eddsa, bytes_of("not a key"));
  ASSERT_FALSE(spki.ok());
  EXPECT_EQ(spki.error().reason().rfind("ASN.1 error: ", 0), 0u) << spki.error().reason();
  EXPECT_EQ(spki.error().refusal, KeyFault::Refusal::SpkiEncoding);
  EXPECT_EQ(spki.error().kind, KeyFault::Kind::InvalidKey);
}

TEST_F(KeysAndOperations, RsaSignaturesAgreeAcrossThreadsKeyCopies) {
  // PKCS#1 v1.5 is deterministic: every thread's copy of the key must give
  // the bytes the first thread gave, for each of more keys than one thread
  // keeps.
  const Bytes message = bytes_of("the same message");
  std::vector<std::shared_ptr<const SigningKey>> keys;
  for (int i = 0; i < 6; ++i) {
    // Parsing the same bytes each time gives six separate key objects with equal contents, so one
    // expected signature serves for all of them.
    auto key = parsePkcs8(SignatureAlgorithmIdentifier::Rsa2048_8192, rsa2048_->pkcs8_der);
    ASSERT_TRUE(key.ok());
    keys.push_back(std::move(key).value());
  }
  auto expected = sign_message(*keys[0], message);
  ASSERT_TRUE(expected.ok());
  // The outer vector gets its full size before any thread starts, and each thread appends only to
  // its own element, so no lock is needed.
  std::vector<std::vector<Bytes>> seen(4);
  std::vector<std::thread> threads;
  for (auto& out : seen) {
    // The captured name is itself a reference into seen, so it stays valid after the loop moves on
    // to the next thread.
    threads.emplace_back([&] {
      // The second round returns to the first key after the other five have been used on the same
      // thread.
      for (int round = 0; round < 2; ++round) {
        for (const auto& key : keys) {
          auto signature = sign_message(*key, message);
          // A failed signing is stored as empty bytes, which cannot equal the expected signature,
          // so it shows up in the comparison after the join.
          out.push_back(signature.ok() ? std::move(signature).value() : Bytes{});
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& out : seen) {
    // This covers 4 threads * 2 rounds * 6 keys = 48 signatures, read only after every thread has
    // been joined.
    for (const Bytes& signature : out) EXPECT_EQ(signature, expected.value());
  }
}

}  // namespace
}  // namespace zv::signatures
