/*
 * Turns bytes into padded base64 text and standard base64 text back into bytes. The encoding
 * functions share one routine that takes the alphabet as a parameter and writes after whatever the
 * string already holds. Decoding looks characters up in a table built at compile time from the
 * standard alphabet alone, so text with "-" or "_" is refused.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace quarvel {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Written in place after what `text` holds: large answers are encoded as
// they are sent, so this runs at memory speed.
void encode(std::string& text, std::string_view bytes, const char* alphabet) {
  const size_t start = text.size();
  // Rounds up to whole groups: 5 bytes give (5 + 2) / 3 = 2 groups, 8 characters. The resize may
  // move the buffer, so `out` is taken after it.
  text.resize(start + (bytes.size() + 2) / 3 * 4);
  char* out = text.data() + start;
  // Through unsigned char first: a sign-extended byte of 0x80 or more would set bits belonging to
  // its neighbours.
  auto at = [&bytes](size_t n) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[n])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, out += 4) {
    std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out[0] = alphabet[group >> 18];
    out[1] = alphabet[group >> 12 & 63];
    out[2] = alphabet[group >> 6 & 63];
    out[3] = alphabet[group & 63];
  }
  if (size_t left = bytes.size() - i) {
    // Missing bytes count as zero bits: "f" (0x66) gives 0x660000, indexes 25 and 32, so "Zg==".
    std::uint32_t group = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
    out[0] = alphabet[group >> 18];
    out[1] = alphabet[group >> 12 & 63];
    out[2] = left == 2 ? alphabet[group >> 6 & 63] : '=';
    out[3] = '=';
  }
}

constexpr std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> table{};
  // '=' keeps -1 too, which refuses padding anywhere but the end.
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
  return table;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text;
  encode(text, bytes, kStandard);
  return text;
}
std::string base64url_encode(std::string_view bytes) {
  std::string text;
  encode(text, bytes, kUrlSafe);
  return text;
}
void base64_append(std::string& text, std::string_view bytes) { encode(text, bytes, kStandard); }

std::optional<std::string> base64_decode(std::string_view text) {
  static constexpr auto kTable = decoding_table();
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // A non-empty text has at least four characters here, so size() - 2 is in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      bool pad = last && j >= 4 - padding;
      std::int8_t value = pad ? 0 : kTable[static_cast<unsigned char>(text[i + j])];
      if (value < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    bytes += static_cast<char>(group >> 16);
    if (!(last && padding == 2)) bytes += static_cast<char>(group >> 8 & 0xFF);
    if (!(last && padding >= 1)) bytes += static_cast<char>(group & 0xFF);
    // Bits below the last byte must be zero, so each text has one reading.
    if (last && ((padding == 1 && (group & 0xFF)) || (padding == 2 && (group & 0xFFFF)))) {
      return std::nullopt;
    }
  }
  return bytes;
}

}  // namespace quarvel
