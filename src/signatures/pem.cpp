// PEM reading: boundary search, label, END line, line structure, Base64.
// The accepted grammar and its reasons are in pem.h.
#include "signatures/pem.h"

#include <array>
#include <cstddef>
#include <string>

namespace zv::signatures {

std::string_view PemFault::text() const {
  switch (kind_) {
    case Kind::Preamble: return "PEM preamble contains invalid data (NUL byte)";
    case Kind::TypeLabel: return "PEM type label invalid";
    case Kind::PostBoundary: return "PEM error in post-encapsulation boundary";
    case Kind::Base64:
      return base64_fault_ == Base64Fault::InvalidLength ? "PEM Base64 error: invalid Base64 length"
                                                         : "PEM Base64 error: invalid Base64 encoding";
    case Kind::HeadersDisallowed: return "PEM headers disallowed by RFC7468";
  }
  return "PEM error";
}

namespace {

constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";
constexpr std::string_view kBoundarySuffix = "-----";
// RFC 7468 section 2: generators wrap Base64 at exactly 64 characters, and the
// strict parser of section 3 accepts only that.
constexpr size_t kBodyLineLength = 64;

template <typename T>
using PemResult = Result<T, PemFault>;

// Length of the line ending (LF, CR or CR LF) that starts at `pos`, or 0.
size_t line_ending_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  if (text[pos] == '\n') return 1;
  if (text[pos] != '\r') return 0;
  return (pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
}

// Length of the line ending (LF, CR or CR LF) that ends `text`, or 0. A final
// CR LF counts as one line ending, never as a CR line followed by an LF one.
size_t line_ending_before_end(std::string_view text) {
  if (text.ends_with("\r\n")) return 2;
  if (text.ends_with('\n') || text.ends_with('\r')) return 1;
  return 0;
}

// RFC 7468 section 3, "labelchar": printable ASCII other than '-'.
bool is_label_char(char c) { return c >= 0x21 && c <= 0x7E && c != '-'; }
bool is_label_blank(char c) { return c == ' ' || c == '\t'; }

// Returns the offset of "-----BEGIN ": at the start of the text, or right
// after the first line feed that is followed by it. Whatever comes before is
// preamble (RFC 7468 section 5.2 lets explanatory text precede a key), but a
// NUL byte there means the input is binary, not text, and ends the search.
PemResult<size_t> find_begin_boundary(std::string_view text) {
  if (text.starts_with(kBeginPrefix)) return size_t{0};
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if (text[pos] == '\0') break;
    if (text[pos] == '\n' && text.substr(pos + 1).starts_with(kBeginPrefix)) return pos + 1;
  }
  return fail(PemFault::preamble());
}

// Reads `label "-----" EOL` at the start of `line` (what follows "-----BEGIN ").
// On success `label` is set and `consumed` counts the bytes up to and
// including the line ending.
struct BeginLine {
  std::string_view label;
  size_t consumed = 0;
};

PemResult<BeginLine> read_begin_line(std::string_view line) {
  size_t pos = 0;
  bool previous_was_blank = false;
  while (pos < line.size() && line[pos] != '-') {
    char c = line[pos];
    if (is_label_blank(c)) {
      if (previous_was_blank) return fail(PemFault::type_label());
      previous_was_blank = true;
    } else if (is_label_char(c)) {
      previous_was_blank = false;
    } else {
      return fail(PemFault::type_label());
    }
    ++pos;
  }
  BeginLine begin;
  begin.label = line.substr(0, pos);
  if (!line.substr(pos).starts_with(kBoundarySuffix)) return fail(PemFault::type_label());
  pos += kBoundarySuffix.size();
  size_t eol = line_ending_at(line, pos);
  if (eol == 0) return fail(PemFault::type_label());
  begin.consumed = pos + eol;
  return begin;
}

// Splits `rest` (everything after the BEGIN line) into the Base64 body: it
// must end in an END line with the same label, optionally followed by one line
// ending, and that END line must start a line of its own.
PemResult<std::string_view> body_before_end_line(std::string_view rest, std::string_view label) {
  rest.remove_suffix(line_ending_before_end(rest));
  std::string end_line;
  end_line.reserve(kEndPrefix.size() + label.size() + kBoundarySuffix.size());
  end_line.append(kEndPrefix).append(label).append(kBoundarySuffix);
  if (!rest.ends_with(end_line)) return fail(PemFault::post_boundary());
  rest.remove_suffix(end_line.size());
  // The BEGIN line's own line ending has already been consumed, so an END
  // line right after the BEGIN line has no line ending before it here.
  size_t eol = line_ending_before_end(rest);
  if (eol == 0) return fail(PemFault::post_boundary());
  rest.remove_suffix(eol);
  return rest;
}

// Joins the body's lines into one run of Base64 characters. Every line but
// the last holds exactly 64 characters; the last holds 1 to 64.
Result<std::string, Base64Fault> join_body_lines(std::string_view body) {
  std::string joined;
  joined.reserve(body.size());
  size_t pos = 0;
  while (true) {
    size_t line_start = pos;
    while (pos < body.size() && body[pos] != '\n' && body[pos] != '\r') ++pos;
    size_t line_length = pos - line_start;
    joined.append(body.substr(line_start, line_length));
    if (pos == body.size()) {
      if (line_length == 0 || line_length > kBodyLineLength) return fail(Base64Fault::InvalidEncoding);
      return joined;
    }
    if (line_length != kBodyLineLength) return fail(Base64Fault::InvalidEncoding);
    pos += line_ending_at(body, pos);
  }
}

// RFC 4648 section 4 alphabet; -1 marks characters outside it ('=' included,
// which is handled on its own).
constexpr std::array<int8_t, 256> make_base64_values() {
  std::array<int8_t, 256> values{};
  for (auto& v : values) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) values[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr std::array<int8_t, 256> kBase64Values = make_base64_values();

// Strict RFC 4648 decoding of `chars` (no line endings). Padding may only end
// the last group ("xx==" or "xxx="), and the bits it leaves unused must be zero
// (section 3.5), so every byte string has exactly one accepted encoding.
Result<std::vector<uint8_t>, Base64Fault> decode_base64(std::string_view chars) {
  for (char c : chars) {
    if (c != '=' && kBase64Values[static_cast<uint8_t>(c)] < 0) return fail(Base64Fault::InvalidEncoding);
  }
  if (chars.empty() || chars.size() % 4 != 0) return fail(Base64Fault::InvalidLength);

  size_t padding = chars.ends_with("==") ? 2 : chars.ends_with('=') ? 1 : 0;
  std::string_view data = chars.substr(0, chars.size() - padding);
  if (data.find('=') != std::string_view::npos) return fail(Base64Fault::InvalidEncoding);

  std::vector<uint8_t> out;
  out.reserve(chars.size() / 4 * 3);
  uint32_t accumulator = 0;
  int bits = 0;
  for (char c : data) {
    accumulator = (accumulator << 6) | static_cast<uint32_t>(kBase64Values[static_cast<uint8_t>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(accumulator >> bits));
      accumulator &= (1u << bits) - 1;
    }
  }
  // With padding, 2 or 4 bits are left over; they must be zero. (Without
  // padding the groups divide evenly and nothing is left.)
  if (accumulator != 0) return fail(Base64Fault::InvalidEncoding);
  return out;
}

}  // namespace

Result<std::vector<uint8_t>, PemFault> decodePem(std::string_view text) {
  ZV_ASSIGN_OR_RETURN(size_t begin_offset, find_begin_boundary(text));
  std::string_view after_prefix = text.substr(begin_offset + kBeginPrefix.size());
  ZV_ASSIGN_OR_RETURN(BeginLine begin, read_begin_line(after_prefix));
  ZV_ASSIGN_OR_RETURN(std::string_view body, body_before_end_line(after_prefix.substr(begin.consumed), begin.label));

  // An empty body is a length fault, not a malformed line: there is no line.
  if (body.empty()) return fail(PemFault::base64(Base64Fault::InvalidLength));

  auto decoded = [&]() -> Result<std::vector<uint8_t>, Base64Fault> {
    ZV_ASSIGN_OR_RETURN(std::string joined, join_body_lines(body));
    return decode_base64(joined);
  }();
  if (!decoded.ok()) {
    // A header line ("Proc-Type: 4,ENCRYPTED") shows up as a line the Base64
    // reader cannot take; name the real cause when the text has one.
    if (decoded.error() == Base64Fault::InvalidEncoding && text.find(':') != std::string_view::npos)
      return fail(PemFault::headers_disallowed());
    return fail(PemFault::base64(decoded.error()));
  }
  return std::move(decoded).value();
}

}  // namespace zv::signatures
