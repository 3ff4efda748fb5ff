#include "value_shape.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace zv {

size_t utf16_length(std::string_view utf8) {
  size_t units = 0;
  for (unsigned char byte : utf8) {
    // Each code point counts once at its first byte; one beyond U+FFFF is a
    // surrogate pair.
    if ((byte & 0xC0) != 0x80) ++units;
    if (byte >= 0xF0) ++units;
  }
  return units;
}

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[16];
          static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\u{%x}", c));
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string length_words(size_t units) {
  std::string out = "of ";
  out += std::to_string(units);
  out += units == 1 ? " character" : " characters";
  return out;
}

namespace {

constexpr size_t kNamedKeys = 4;

// A string token of JSON text: its length in UTF-16 code units and, when
// asked for, its decoded text.
struct JsonString {
  size_t units = 0;
  std::string text;
};

void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::optional<uint32_t> hex4(std::string_view json, size_t at) {
  if (at + 4 > json.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = json[i];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The character a one-letter JSON escape stands for; 0 for no such escape.
char simple_escape(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/': return letter;
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// Reads the string token that starts with the quotation mark at `pos` and
// leaves `pos` after its closing mark; nothing when it is not JSON.
std::optional<JsonString> read_string(std::string_view json, size_t& pos, bool decode) {
  JsonString out;
  size_t at = pos + 1;
  while (at < json.size()) {
    auto c = static_cast<unsigned char>(json[at]);
    if (c == '"') {
      pos = at + 1;
      return out;
    }
    if (c < 0x20) return std::nullopt;
    if (c != '\\') {
      if ((c & 0xC0) != 0x80) ++out.units;
      if (c >= 0xF0) ++out.units;
      if (decode) out.text += static_cast<char>(c);
      ++at;
      continue;
    }
    if (at + 1 >= json.size()) return std::nullopt;
    char escape = json[at + 1];
    at += 2;
    ++out.units;
    if (escape != 'u') {
      char decoded = simple_escape(escape);
      if (decoded == 0) return std::nullopt;
      if (decode) out.text += decoded;
      continue;
    }
    auto unit = hex4(json, at);
    if (!unit) return std::nullopt;
    at += 4;
    uint32_t code_point = *unit;
    if (code_point >= 0xD800 && code_point < 0xDC00 && at + 1 < json.size() && json[at] == '\\' &&
        json[at + 1] == 'u') {
      auto low = hex4(json, at + 2);
      if (low && *low >= 0xDC00 && *low < 0xE000) {
        at += 6;
        ++out.units;
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
      }
    }
    // An unpaired surrogate is shown as the host shows one: U+FFFD.
    if (code_point >= 0xD800 && code_point < 0xE000) code_point = 0xFFFD;
    if (decode) append_utf8(out.text, code_point);
  }
  return std::nullopt;
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The length of the number or literal that starts at `pos`; 0 when none does.
size_t scalar_length(std::string_view json, size_t pos) {
  for (std::string_view literal : {"true", "false", "null"}) {
    if (json.substr(pos, literal.size()) == literal) return literal.size();
  }
  size_t end = pos;
  while (end < json.size() && is_number_char(json[end])) ++end;
  return end - pos;
}

// What a message may say about a JSON value: the kind of its top level, how
// many keys or items that level has and its first keys, the longest string
// or number anywhere in it.
struct JsonShape {
  char kind = 0;  // '{', '[', '"', or 0 for a number or literal
  size_t count = 0;
  size_t top_string_units = 0;
  std::vector<JsonString> first_keys;
  size_t longest_token = 0;
};

// Walks the JSON text without recursion (stringify's output may nest deeply);
// nothing when the text is not one JSON value.
std::optional<JsonShape> scan_json(std::string_view json) {
  enum class Expect { Value, ValueOrClose, Key, KeyOrClose, Colon, CommaOrClose, End };
  JsonShape shape;
  std::vector<char> open;
  Expect expect = Expect::Value;
  size_t pos = 0;
  auto after_value = [&] { expect = open.empty() ? Expect::End : Expect::CommaOrClose; };
  auto close = [&](char c) {
    if ((c != '}' && c != ']') || open.empty() || (c == '}' ? '{' : '[') != open.back()) return false;
    open.pop_back();
    ++pos;
    after_value();
    return true;
  };
  while (pos < json.size()) {
    char c = json[pos];
    switch (expect) {
      case Expect::End: return std::nullopt;
      case Expect::Colon:
        if (c != ':') return std::nullopt;
        ++pos;
        expect = Expect::Value;
        break;
      case Expect::CommaOrClose:
        if (c == ',') {
          ++pos;
          expect = open.back() == '{' ? Expect::Key : Expect::Value;
        } else if (!close(c)) {
          return std::nullopt;
        }
        break;
      case Expect::KeyOrClose:
      case Expect::Key: {
        if (c == '}' && expect == Expect::KeyOrClose) {
          if (!close(c)) return std::nullopt;
          break;
        }
        if (c != '"') return std::nullopt;
        bool top_level = open.size() == 1;
        bool named = top_level && shape.first_keys.size() < kNamedKeys;
        auto key = read_string(json, pos, named);
        if (!key) return std::nullopt;
        shape.longest_token = std::max(shape.longest_token, key->units);
        if (top_level) ++shape.count;
        if (named) shape.first_keys.push_back(std::move(*key));
        expect = Expect::Colon;
        break;
      }
      case Expect::ValueOrClose:
        if (c == ']') {
          if (!close(c)) return std::nullopt;
          break;
        }
        [[fallthrough]];
      case Expect::Value: {
        if (open.size() == 1 && open.back() == '[') ++shape.count;
        if (open.empty()) shape.kind = (c == '{' || c == '[' || c == '"') ? c : 0;
        if (c == '{' || c == '[') {
          open.push_back(c);
          ++pos;
          expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
        } else if (c == '"') {
          auto text = read_string(json, pos, false);
          if (!text) return std::nullopt;
          shape.longest_token = std::max(shape.longest_token, text->units);
          if (open.empty()) shape.top_string_units = text->units;
          after_value();
        } else if (size_t length = scalar_length(json, pos); length > 0) {
          pos += length;
          shape.longest_token = std::max(shape.longest_token, length);
          after_value();
        } else {
          return std::nullopt;
        }
        break;
      }
    }
  }
  if (expect != Expect::End) return std::nullopt;
  return shape;
}

// The JSON forms of bytes: a Buffer below the top level (one at the top is
// described as binary before JSON is asked, so there this form is a plain
// object), and the index keys of a typed array that a toJSON returned. In
// JSON text neither can start inside a string.
bool holds_binary_form(std::string_view json) {
  size_t buffer = json.find("{\"type\":\"Buffer\",\"data\":[", 1);
  return buffer != std::string_view::npos || json.find("{\"0\":") != std::string_view::npos;
}

std::string shape_description(const JsonShape& shape, size_t json_units) {
  switch (shape.kind) {
    case '{': {
      std::string out = "Object {";
      out += std::to_string(shape.count);
      out += shape.count == 1 ? " key" : " keys";
      for (size_t index = 0; index < shape.first_keys.size(); ++index) {
        const JsonString& key = shape.first_keys[index];
        out += index == 0 ? ": " : ", ";
        if (key.units <= kShownTextLimit) {
          out += quoted_literal(key.text);
        } else {
          out += '(';
          out += std::to_string(key.units);
          out += " characters)";
        }
      }
      if (shape.count > shape.first_keys.size()) out += ", ...";
      return out + "}";
    }
    case '[': {
      std::string out = "Object [";
      out += std::to_string(shape.count);
      out += shape.count == 1 ? " item]" : " items]";
      return out;
    }
    case '"': return std::string("Object string ") + length_words(shape.top_string_units);
    default: return std::string("Object ") + length_words(json_units);
  }
}

}  // namespace

std::string object_description(std::string_view json) {
  constexpr std::string_view kPrefix = "Object ";
  size_t json_units = utf16_length(json);
  auto shape = scan_json(json);
  // Not JSON at all: a JSON.stringify that script replaced.
  if (!shape) return std::string(kPrefix) + length_words(json_units);
  if (kPrefix.size() + json_units <= kShownDescriptionLimit && shape->longest_token <= kShownTextLimit &&
      !holds_binary_form(json)) {
    return std::string(kPrefix) + std::string(json);
  }
  return shape_description(*shape, json_units);
}

}  // namespace zv
