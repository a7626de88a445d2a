/*
 * Checks, decodes and escapes UTF-8, and converts it to and from UTF-16. decode_utf8 is the shared
 * step: it moves the position only on success, so escape_text and utf8_to_utf16 handle a failure
 * by consuming one byte and trying again at the next. valid_utf8 applies the same rules in a loop
 * of its own with a shortcut for ASCII runs.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace quarvel {

// A high bit set in one of the 32 bytes survives the ORs, so one test covers the block; the last
// 31 bytes at most are tested singly.
bool ascii(std::string_view text) {
  size_t i = 0;
  for (std::uint64_t any = 0; i + 32 <= text.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, text.data() + i, sizeof words);
    any |= words[0] | words[1] | words[2] | words[3];
    if (any & 0x8080808080808080u) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

bool valid_utf8(std::string_view text) {
  // Smallest code each sequence length may carry, indexed by length. C0 AF decodes to 0x2F, below
  // 0x80, and is refused as overlong.
  static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time: most of a text file.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, since `i` need not be aligned for a 64-bit
      // word.
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {  // fast path for ASCII runs
      ++i;
      continue;
    }
    size_t length = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // Keeps the lead byte's payload: 0x1F for length 2, 0x0F for 3, 0x07 for 4. C3 A9 gives 3 << 6
    // | 0x29 = 0xE9.
    unsigned code = c & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < kMin[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Reads the byte at `at` before any bounds check, so `at` must be below text.size().
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  // A single byte is taken whole: the shifted mask would be 0x3F and drop bit 6 of a letter.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  at += length;
  return c;
}

namespace {

void append_hex(std::string& out, std::uint32_t value, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char text[8];
  int used = 0;
  // Digits come out lowest first and are then pushed in reverse: 0x1B yields 'b', '1' and is
  // written "1b". Testing at the end gives zero its one digit.
  do {
    text[used++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (used > 0) out.push_back(text[--used]);
}

}  // namespace

std::string escape_text(std::string_view text, bool (*shown_as_escape)(char32_t), bool quoting) {
  std::string out;
  out.reserve(text.size() + 2);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = at;
    std::optional<char32_t> c = decode_utf8(text, at);
    if (!c) {
      // A byte that starts no character: always 0x80 or above, two digits.
      out += "\\x";
      // The failed decode left `at` on this byte; stepping past it here is what keeps the loop
      // moving.
      append_hex(out, static_cast<unsigned char>(text[at++]), true);
      continue;
    }
    // Each `continue` goes on with the outer loop; leaving the switch instead reaches the copy of
    // the original bytes below. The four controls named here are escaped without asking
    // `shown_as_escape`.
    switch (*c) {
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\':
      case '"':
        if (quoting) {
          out += '\\';
          out += static_cast<char>(*c);
          continue;
        }
        break;
      default:
        if (shown_as_escape(*c)) {
          out += "\\u{";
          append_hex(out, *c, false);
          out += "}";
          continue;
        }
    }
    out.append(text, start, at - start);
  }
  return out;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Does no range check; the callers replace lone surrogates before calling. 0x20AC takes the
// three-byte branch: E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: a sequence of one to three bytes, or a malformed byte, becomes one unit,
  // and four bytes become two.
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::optional<char32_t> decoded = decode_utf8(text, at);
    if (!decoded) ++at;  // one byte that starts no character
    char32_t code = decoded.value_or(kReplacement);
    if (code >= 0x10000) {
      // The reverse split: 0x1F600 leaves 0xF600, whose top bits 0x3D give D83D and low ten bits
      // 0x200 give DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

}  // namespace quarvel
