// A child program for the Windows tests of process creation, in place of
// the POSIX tests' shell scripts. What it does comes from the variable
// QUARVEL_TEST_CHILD, since a server is started without arguments:
//   report:<file>  writes its folder, argument count, console and whole
//                  environment to <file>, and a line to each standard stream
//   args:<file>    writes its folder, QUARVEL_RELAUNCH_PROBE, console and
//                  each argument as CommandLineToArgvW reads it
//   message:<file> writes the message it inherited ("-" for none), whether
//                  a second take found it again, and whether the variable
//                  naming it is left
//   sleep:<ms>     sleeps
//   spawn:<file>   starts two copies of itself that sleep, the second with
//                  no console and in a process group of its own, writes
//                  their ids to <file>, then sleeps
//   write:<file>   writes 256 MiB to <file> through the file layer
// Without it, it acts by its own file name: a name ending in "-sleeps"
// sleeps for a minute, one ending in "-exits" exits at once.
// Files are UTF-8, one item a line, ending with "done".
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/detached.h"
#include "platform/files.h"

namespace {

std::string utf8(const wchar_t* text, int length = -1) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length == -1 && !out.empty()) out.pop_back();  // the NUL
  return out;
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return std::wstring(value, length < 32768 ? length : 0);
}

void say(DWORD stream, const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

}  // namespace

int main() {
  std::wstring what = variable(L"QUARVEL_TEST_CHILD");
  if (what.empty()) {
    wchar_t self[MAX_PATH];
    std::wstring name(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    if (name.ends_with(L"-sleeps.exe")) what = L"sleep:60000";
    if (name.ends_with(L"-exits.exe")) return 0;
  }
  std::size_t colon = what.find(L':');
  if (colon == std::wstring::npos) return 3;
  std::wstring mode = what.substr(0, colon), argument = what.substr(colon + 1);

  if (mode == L"message") {
    auto message = quarvel::platform::take_inherited_message();
    bool again = quarvel::platform::take_inherited_message().has_value();
    std::ofstream out(argument.c_str(), std::ios::binary);
    out << (message ? *message : "-") << "\n"
        << (again ? "again" : "once") << "\n"
        << "variable " << (variable(L"QUARVEL_INHERITED_FD").empty() && !std::getenv("QUARVEL_INHERITED_FD") ? "unset" : "set")
        << "\ndone\n";
    return 0;
  }
  if (mode == L"write") {
    return quarvel::platform::write_file(argument, std::string(256 << 20, 'N')) ? 0 : 1;
  }
  if (mode == L"sleep") {
    Sleep(static_cast<DWORD>(std::stoul(argument)));
    return 0;
  }
  if (mode == L"spawn") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SetEnvironmentVariableW(L"QUARVEL_TEST_CHILD", L"sleep:60000");
    std::ofstream out(argument.c_str(), std::ios::binary);
    for (DWORD flags : {DWORD{0}, DWORD{DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP}}) {
      STARTUPINFOW start{};
      start.cb = sizeof start;
      PROCESS_INFORMATION child{};
      std::wstring line = L"child";
      if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &start, &child)) {
        return 4;
      }
      out << child.dwProcessId << "\n";
      CloseHandle(child.hThread);
      CloseHandle(child.hProcess);
    }
    out << "done\n";
    out.close();
    Sleep(60000);
    return 0;
  }

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  std::ofstream out(argument.c_str(), std::ios::binary);
  out << utf8(folder) << "\n";
  out << "console=" << (GetConsoleWindow() != nullptr ? "yes" : "no") << "\n";
  if (mode == L"report") {
    out << "args=" << argc - 1 << "\n";
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      out << utf8(entry) << "\n";
    }
    FreeEnvironmentStringsW(block);
    say(STD_OUTPUT_HANDLE, "to-our-stdout\n");
    say(STD_ERROR_HANDLE, "to-our-stderr\n");
  } else if (mode == L"args") {
    out << utf8(variable(L"QUARVEL_RELAUNCH_PROBE").c_str()) << "\n";
    for (int i = 1; i < argc; ++i) out << utf8(argv[i]) << "\n";
  } else {
    return 3;
  }
  out << "done\n";
  return 0;
}
