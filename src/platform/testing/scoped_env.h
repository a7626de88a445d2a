#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarvel::platform::testing {

// Sets an environment variable of this process (or removes it, with
// nothing) until the end of the scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // A value that is not valid Unicode on this system: a byte that is not
  // UTF-8 here, an unpaired surrogate on Windows.
  static ScopedEnv not_unicode(std::string name);

 private:
  struct NotUnicode {};
  ScopedEnv(std::string name, NotUnicode);

  std::string name_;
  std::optional<std::string> previous_;
};

// The Windows tests' child program (tests/windows/test_child.cc), built
// beside the test programs.
std::filesystem::path test_child_program();

}  // namespace quarvel::platform::testing
