// PEM textual encoding of keys (RFC 7468), read strictly.
//
// The key factories accept PKCS#8 and SubjectPublicKeyInfo keys as PEM text
// and hand the DER bytes it carries to their DER readers. The reader accepts
// exactly this grammar ("EOL" is LF, CR or CR LF, and may differ line by line):
//
//   pem      = [preamble LF] begin body end [EOL]
//   preamble = any bytes without NUL (only when the text does not start
//              with the BEGIN line; the BEGIN line must follow a line feed)
//   begin    = "-----BEGIN " label "-----" EOL
//   label    = *( labelchar / blank )  ; never two blanks in a row
//   labelchar= %x21-2C / %x2E-7E       ; printable ASCII except '-'
//   blank    = SP / HTAB
//   body     = *( 64base64char EOL ) 1*64base64char EOL
//   end      = "-----END " label "-----"   ; the same label, byte for byte
//
// The label is compared between the two boundaries and then dropped: the
// caller names the key type, so no particular label is required. This is
// RFC 7468's "strict" parser (section 3) with deliberate differences: no
// whitespace is tolerated outside the label, a label ends at its first '-'
// (RFC 7468 lets '-' appear inside a label; no key label uses one), and a
// single blank is let through at either end of the label, where RFC 7468 has
// none; the END line must repeat it anyway, so it cannot hide anything.
// Header lines ("Proc-Type: ...", RFC 1421) are refused, as RFC 7468 section 2
// requires; they are recognised only after the fact, by a colon anywhere in a
// text whose body failed to decode.
//
// Base64 is RFC 4648 section 4: the standard alphabet, '=' padding required,
// the padding bits of the last group zero (section 3.5), no other characters.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "result.h"

namespace zv::signatures {

// Why a Base64 body did not decode.
enum class Base64Fault {
  InvalidEncoding,  // a character outside the alphabet, a bad line or bad padding
  InvalidLength,    // an empty body, or not a whole number of 4-character groups
};

class PemFault {
 public:
  enum class Kind {
    Preamble,           // empty text, no BEGIN line, or a NUL byte before it
    TypeLabel,          // the BEGIN line is malformed
    PostBoundary,       // the END line is missing, malformed or has another label
    Base64,             // the body is not valid Base64 (see base64_fault())
    HeadersDisallowed,  // the body failed to decode and the text holds a colon
  };

  static PemFault preamble() { return PemFault(Kind::Preamble); }
  static PemFault type_label() { return PemFault(Kind::TypeLabel); }
  static PemFault post_boundary() { return PemFault(Kind::PostBoundary); }
  static PemFault base64(Base64Fault fault) { return PemFault(Kind::Base64, fault); }
  static PemFault headers_disallowed() { return PemFault(Kind::HeadersDisallowed); }

  Kind kind() const { return kind_; }
  // Meaningful only when kind() is Kind::Base64.
  Base64Fault base64_fault() const { return base64_fault_; }
  // The fault's description, which reaches JavaScript as an error's reason.
  std::string_view text() const;

 private:
  explicit PemFault(Kind kind, Base64Fault base64_fault = Base64Fault::InvalidEncoding)
      : kind_(kind), base64_fault_(base64_fault) {}
  Kind kind_;
  Base64Fault base64_fault_;
};

// Returns the bytes carried by the PEM text (the UTF-8 bytes of a JavaScript
// string). Pure: reads only `text`.
Result<std::vector<uint8_t>, PemFault> decodePem(std::string_view text);

}  // namespace zv::signatures
