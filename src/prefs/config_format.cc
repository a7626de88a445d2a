#include "prefs/config_format.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace quarvel::prefs {
namespace {

using json = nlohmann::json;

// Follows the parse without building a document, noting only what the store
// needs. The DOM parser would quietly keep one of two "language" members.
class LanguageReader final : public nlohmann::json_sax<json> {
 public:
  bool usable() const {
    return !failed_ && top_is_object_ && language_members_ == 1 && language_.has_value();
  }
  const std::string& language() const { return *language_; }

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }
  bool binary(binary_t&) override { return value(nullptr); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object_ = true;
    value(nullptr);
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  // A top-level array is unusable: the shell only ever writes the object.
  bool start_array(std::size_t) override {
    value(nullptr);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1 && name == "language") {
      ++language_members_;
      awaiting_language_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

 private:
  // Called at the start of every value; `text` is set for strings.
  bool value(const string_t* text) {
    if (depth_ == 1 && awaiting_language_) {
      awaiting_language_ = false;
      if (text != nullptr) {
        language_ = *text;
      } else {
        language_.reset();
      }
    }
    return true;
  }

  int depth_ = 0;
  bool failed_ = false;
  bool top_is_object_ = false;
  bool awaiting_language_ = false;
  int language_members_ = 0;
  std::optional<std::string> language_;
};

}  // namespace

std::optional<AppConfig> parse_config(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the store does not accept one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF" || !valid_utf8(text)) return std::nullopt;
  // The JSON reader takes a NUL byte for the end of the input and would not
  // look at what follows; JSON has no place for one anyway.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  LanguageReader reader;
  try {
    json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                    /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!reader.usable()) return std::nullopt;
  return AppConfig{reader.language()};
}

Result<std::string> format_config(const AppConfig& config) {
  // The registry mirror keeps a code as a NUL-terminated string: one with a
  // NUL would come back cut short, and win over the file at the next load.
  if (config.language.find('\0') != std::string::npos) {
    return Error{"Failed to serialize config: the language code contains a NUL character, which "
                 "the registry mirror cannot keep"};
  }
  try {
    json document = json::object();
    document["language"] = config.language;
    return document.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict);
  } catch (const json::exception& error) {
    return Error{std::string("Failed to serialize config: ") + error.what()};
  }
}

}  // namespace quarvel::prefs
