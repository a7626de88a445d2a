#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quarvel {

// A semantic version (semver.org 2.0.0): MAJOR.MINOR.PATCH, then optionally
// "-" and a pre-release, then optionally "+" and build metadata.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string_view pre_release;  // without its "-"
  std::string_view build;        // without its "+"
};

namespace semver_detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// A decimal number without leading zeros that fits 64 bits.
constexpr std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; in a pre-release a
// purely numeric identifier has no leading zero.
constexpr bool identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  while (true) {
    std::string_view::size_type dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
      numeric = numeric && is_digit(c);
    }
    if (numeric_without_leading_zero && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace semver_detail

// The version `text` spells, or nothing when it is not exactly a semantic
// version (no surrounding spaces, no "v" prefix). Usable at compile time.
constexpr std::optional<SemVer> parse_semver(std::string_view text) {
  using namespace semver_detail;
  SemVer version;
  std::string_view::size_type plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    if (!identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view::size_type dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = text.substr(dash + 1);
    if (!identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    std::string_view::size_type dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    std::optional<std::uint64_t> value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return version;
}

}  // namespace quarvel
