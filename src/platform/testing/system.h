#pragma once

// What tests need of the system beside the platform layer itself, on every
// system: environment changes, a program to start, a process to watch.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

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

// A new empty folder in the system's temporary folder, its name `prefix`
// and random letters: test runs side by side never share one.
std::filesystem::path fresh_temp_folder(const std::string& prefix);

// The Windows tests' child program (tests/windows/test_child.cc), built
// beside the test programs.
std::filesystem::path test_child_program();

// A program in `folder` for start_process: one that runs for a minute and
// ignores polite requests to end, or one that exits at once. A shell script
// here, a copy of the child program on Windows.
enum class TestProgram { Sleeps, Exits };
std::filesystem::path write_test_program(const std::filesystem::path& folder, TestProgram kind);

// The system's error code for starting a folder as a program.
int folder_as_program_error();

// How the file layer words the refusals whose codes differ between systems.
std::string missing_file_text();    // the file is not there
std::string missing_folder_text();  // a folder on the way is not there
std::string folder_as_file_text();  // a folder named where a file is wanted

// A device that reads without end: /dev/zero here, NUL on Windows.
std::string endless_device();

// Watches a child process without taking it over.
class ProcessWatch {
 public:
  explicit ProcessWatch(const Process& process);
  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  bool running() const;
  // Waits until it has ended; here it is then collected, as by its owner.
  void wait_until_ended() const;
  // Ended, and collected where the system keeps ended children.
  bool gone() const;

 private:
  int pid_;
  void* handle_ = nullptr;
};

}  // namespace quarvel::platform::testing
