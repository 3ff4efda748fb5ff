// Name splitting: prefix removal, then lexical "." and ".." resolution.
//
// The prefix forms recognised, "/" and "\" being interchangeable throughout:
//   X:                      drive (X an ASCII letter)
//   \\?\UNC\server\share    verbatim UNC
//   \\?\X:  \\?\name        verbatim drive or verbatim name
//   \\.\name                device
//   \\server[\share]        UNC (the server name must not be empty)
// Only the prefix is removed; whatever follows it is split like any other
// path, so "C:foo" and "C:\foo" both give ["foo"].
#include "zip/extract/split_name.h"

#include "zip/open/open.h"

#include <cstdint>

namespace zv::zip {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the part of `text` up to (not including) the next separator.
size_t component_length(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && !is_separator(text[n])) ++n;
  return n;
}

// Skips one component and, if present, the separator after it.
std::string_view skip_component(std::string_view text) {
  const size_t n = component_length(text);
  text.remove_prefix(n);
  if (!text.empty()) text.remove_prefix(1);
  return text;
}

bool starts_with_drive(std::string_view text) { return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':'; }

// Returns `text` with its leading Windows prefix (if any) removed.
std::string_view strip_prefix(std::string_view text) {
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    std::string_view rest = text.substr(2);
    if (rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && is_separator(rest[1])) {
      const bool verbatim = rest[0] == '?';
      rest.remove_prefix(2);
      if (!verbatim) return skip_component(rest);  // \\.\name
      if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_separator(rest[3])) {
        rest.remove_prefix(4);
        return skip_component(skip_component(rest));  // \\?\UNC\server\share
      }
      return skip_component(rest);  // \\?\X: or \\?\name
    }
    if (component_length(rest) == 0) return text;  // "//" with no server: not a prefix
    return skip_component(skip_component(rest));   // \\server\share
  }
  if (starts_with_drive(text)) return text.substr(2);
  return text;
}

}  // namespace

bool is_utf8_text(std::string_view text) { return is_valid_utf8(text); }

Result<NameParts, SplitFailure> splitName(std::string_view text) {
  if (!is_utf8_text(text)) return fail(SplitFailure::InvalidUtf8);
  std::string_view rest = strip_prefix(text);
  NameParts parts;
  while (!rest.empty()) {
    const size_t n = component_length(rest);
    const std::string_view part = rest.substr(0, n);
    rest.remove_prefix(n < rest.size() ? n + 1 : n);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return fail(SplitFailure::EscapesRoot);
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

}  // namespace zv::zip
