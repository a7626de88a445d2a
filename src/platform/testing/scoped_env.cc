/*
 * Changes an environment variable for the lifetime of an object: the constructors save the present
 * value and then set the new one, and the destructor puts the saved value back or removes the
 * variable if none was saved.
 */
#include "platform/testing/scoped_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

#include "base/utf8.h"
#include "platform/env.h"
#include "platform/exe.h"

namespace quarvel::platform::testing {
namespace {

#ifdef _WIN32
std::wstring wide(const std::string& text) {
  std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}
#endif

void set(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // A null value removes the variable, unlike an empty string.
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

}  // namespace

// `previous_` is looked up through `name_`, so `name_` must be initialised first.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(get_env(name_)) {
  set(name_, value);
}

ScopedEnv::ScopedEnv(std::string name, NotUnicode) : name_(std::move(name)), previous_(get_env(name_)) {
#ifdef _WIN32
  SetEnvironmentVariableW(wide(name_).c_str(), L"\xD800-not-unicode");
#else
  // The byte 0xFF never occurs in UTF-8.
  setenv(name_.c_str(), "/bad\xFF", 1);
#endif
}

// Returned without a temporary, so the variable is restored only when the caller's object ends.
ScopedEnv ScopedEnv::not_unicode(std::string name) { return ScopedEnv(std::move(name), NotUnicode{}); }

ScopedEnv::~ScopedEnv() { set(name_, previous_); }

std::filesystem::path test_child_program() {
  return current_exe().value_or(std::filesystem::path()).parent_path() / "quarvel_test_child.exe";
}

}  // namespace quarvel::platform::testing
