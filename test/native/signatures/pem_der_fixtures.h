// Key fixtures for the PEM and DER reader tests: real keys made at test time
// by openssl and node:crypto, and the public keys of the Wycheproof vectors.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zv::signatures::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes from_hex(std::string_view hex) {
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
  };
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

inline std::string to_hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Runs a shell command and returns its standard output, or nothing when it
// exits with a failure status.
inline std::optional<std::string> command_output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One generated key pair in its encodings.
struct GeneratedKey {
  std::string name;
  Bytes spki_der;
  std::string spki_pem;
  Bytes pkcs8_der;
  std::string pkcs8_pem;
};

// `openssl genpkey` options per key type (Debian's OpenSSL 3.0).
inline std::optional<GeneratedKey> openssl_key(const std::string& name, const std::string& genpkey_options,
                                               const std::filesystem::path& dir) {
  std::filesystem::path key = dir / (name + ".pem");
  // (Built by appending: g++ 12 warns falsely on "literal" + temporary string.)
  std::string quoted = "'";
  quoted.append(key.string()).append("'");
  if (!command_output("openssl genpkey " + genpkey_options + " -out " + quoted + " 2>/dev/null")) return std::nullopt;
  auto spki_der = command_output("openssl pkey -in " + quoted + " -pubout -outform DER 2>/dev/null");
  auto spki_pem = command_output("openssl pkey -in " + quoted + " -pubout -outform PEM 2>/dev/null");
  auto pkcs8_der = command_output("openssl pkcs8 -topk8 -nocrypt -in " + quoted + " -outform DER 2>/dev/null");
  if (!spki_der || !spki_pem || !pkcs8_der) return std::nullopt;
  return GeneratedKey{name, bytes_of(*spki_der), *spki_pem, bytes_of(*pkcs8_der), read_text_file(key)};
}

// The Node that runs the test suite (on PATH under npm test); the project's
// cached Node 24 when the native tests are run on their own.
inline std::filesystem::path node_binary() {
  if (auto found = command_output("command -v node 2>/dev/null"); found && !found->empty()) {
    std::string path = *found;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (std::filesystem::exists(path)) return path;
  }
  return std::filesystem::path(ZARVIK_SOURCE_DIR) / ".cache/node/v24/bin/node";
}

// Keys made by node:crypto; one line per key: name, SPKI DER, PKCS#8 DER (hex),
// SPKI PEM and PKCS#8 PEM (hex of the text, to keep the line endings intact).
inline std::vector<GeneratedKey> node_keys() {
  static const char* script =
      "const c = require('crypto');"
      "const kinds = [['ed25519', {}], ['x25519', {}], ['rsa', {modulusLength: 2048}],"
      " ['ec', {namedCurve: 'P-256'}], ['ec', {namedCurve: 'P-384'}], ['rsa-pss', {modulusLength: 2048, hashAlgorithm: "
      "'sha256'}],"
      " ['ml-dsa-44', {}], ['ml-dsa-65', {}], ['ml-dsa-87', {}]];"
      "for (const [kind, options] of kinds) {"
      "  let pair; try { pair = c.generateKeyPairSync(kind, options); } catch { continue; }"
      "  const {publicKey, privateKey} = pair;"
      "  const hex = (b) => Buffer.from(b).toString('hex');"
      "  console.log([kind + (options.namedCurve ? '-' + options.namedCurve : ''),"
      "    hex(publicKey.export({type: 'spki', format: 'der'})),"
      "    hex(privateKey.export({type: 'pkcs8', format: 'der'})),"
      "    hex(publicKey.export({type: 'spki', format: 'pem'})),"
      "    hex(privateKey.export({type: 'pkcs8', format: 'pem'}))].join(' '));"
      "}";
  std::vector<GeneratedKey> keys;
  std::string command = "'";
  command.append(node_binary().string()).append("' -e \"").append(script).append("\"");
  auto out = command_output(command);
  if (!out) return keys;
  std::istringstream lines(*out);
  std::string name, spki, pkcs8, spki_pem, pkcs8_pem;
  while (lines >> name >> spki >> pkcs8 >> spki_pem >> pkcs8_pem) {
    Bytes spki_pem_bytes = from_hex(spki_pem), pkcs8_pem_bytes = from_hex(pkcs8_pem);
    keys.push_back(GeneratedKey{"node-" + name, from_hex(spki),
                                std::string(spki_pem_bytes.begin(), spki_pem_bytes.end()), from_hex(pkcs8),
                                std::string(pkcs8_pem_bytes.begin(), pkcs8_pem_bytes.end())});
  }
  return keys;
}

// The string value of every `"field": "..."` in a JSON text, JSON escapes
// undone (only those the vector files use: \n, \r, \t, \/, \\, \").
inline std::vector<std::string> json_string_fields(const std::string& json, const std::string& field) {
  std::vector<std::string> values;
  std::string key = "\"" + field + "\"";
  for (size_t pos = json.find(key); pos != std::string::npos; pos = json.find(key, pos + 1)) {
    size_t open = json.find('"', json.find(':', pos + key.size()));
    if (open == std::string::npos) break;
    std::string value;
    size_t i = open + 1;
    for (; i < json.size() && json[i] != '"'; ++i) {
      if (json[i] == '\\' && i + 1 < json.size()) {
        char escaped = json[++i];
        value += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
      } else {
        value += json[i];
      }
    }
    values.push_back(value);
    pos = i;
  }
  return values;
}

inline std::vector<std::filesystem::path> wycheproof_files() {
  std::vector<std::filesystem::path> files;
  std::filesystem::path dir = std::filesystem::path(ZARVIK_FIXTURES_DIR) / "wycheproof";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  return files;
}

}  // namespace zv::signatures::testing
