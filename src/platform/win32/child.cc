/*
 * Starts Windows processes with an exact command line, environment and set of inherited handles.
 * append_argument, environment_block and own_standard_handles prepare what a caller puts into
 * ChildStart, and create_child turns that into one CreateProcessW call. The handle copies it makes
 * live until it returns; the process and thread handles in its result are the caller's to close.
 */
#include "platform/win32/child.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/win32/wide.h"

namespace quarvel::platform::win32 {

void append_argument(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) line += L' ';
  // An empty argument needs the quotes too, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  // Backslashes are literal except before a quote, where they come in pairs.
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the run is doubled and one more escapes the quote: one backslash and a quote
    // become three and a quote. Before other characters the run stays as it is.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so a trailing run is doubled: one backslash at the end of a quoted
  // folder becomes two.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring environment_block(const Environment& environment) {
  std::vector<std::wstring> entries;
  entries.reserve(environment.size());
  for (const std::string& entry : environment) entries.push_back(wide(entry));
  // The name ends at the first '=' after the first character: the hidden
  // per-drive entries ("=C:=C:\\work") start with one.
  auto name = [](const std::wstring& entry) {
    // Without a further '=' this is npos, and the whole entry serves as the name.
    std::size_t equals = entry.find(L'=', 1);
    return std::wstring_view(entry).substr(0, equals);
  };
  // Stable, so entries whose names are equal but for case keep their given order.
  std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    std::wstring_view x = name(a), y = name(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    // A=1 and B=2 give A=1, NUL, B=2, NUL and then the final NUL.
    block += L'\0';
  }
  // An empty environment still needs its two terminating NULs.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

void own_standard_handles(HANDLE (&standard)[3]) {
  standard[0] = GetStdHandle(STD_INPUT_HANDLE);
  standard[1] = GetStdHandle(STD_OUTPUT_HANDLE);
  standard[2] = GetStdHandle(STD_ERROR_HANDLE);
}

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

struct AttributeListFree {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const { DeleteProcThreadAttributeList(list); }
};

}  // namespace

Result<PROCESS_INFORMATION> create_child(const ChildStart& start) {
  // Inheritable copies of the standard handles, listed as the only handles
  // the child inherits: a handle another thread made inheritable meanwhile
  // stays ours.
  std::vector<OwnedHandle> copies;
  // The attribute list keeps a pointer into this vector, so it must outlive the list and not grow
  // once it is registered there.
  std::vector<HANDLE> inherited;
  HANDLE standard[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    HANDLE source = start.standard[i];
    if (source == nullptr || source == INVALID_HANDLE_VALUE) continue;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      continue;  // not a handle we can pass on: the child goes without it
    }
    copies.emplace_back(copy);
    standard[i] = copy;
    inherited.push_back(copy);
  }
  // Passed without a copy: it must already be inheritable, and it stays the caller's.
  if (start.inherited != nullptr) inherited.push_back(start.inherited);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = standard[0];
  info.StartupInfo.hStdOutput = standard[1];
  info.StartupInfo.hStdError = standard[2];

  // Declared before `list`, so the memory is still there when the deleter runs on it.
  std::vector<unsigned char> list_memory;
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListFree> list;
  DWORD flags = start.flags | CREATE_UNICODE_ENVIRONMENT;
  if (!inherited.empty()) {
    SIZE_T size = 0;
    // Expected to fail: it only reports the size needed for one attribute.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    list_memory.resize(size);
    auto* raw = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!InitializeProcThreadAttributeList(raw, 1, 0, &size)) {
      return Error{system_error_text(last_error())};
    }
    list.reset(raw);
    if (!UpdateProcThreadAttribute(raw, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return Error{system_error_text(last_error())};
    }
    info.lpAttributeList = raw;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  // CreateProcessW may write into the command line.
  std::wstring command_line = start.command_line;
  PROCESS_INFORMATION process{};
  // Inheritance must be on for the handle list to work; with nothing to pass it is off altogether.
  if (!CreateProcessW(start.program.c_str(), command_line.data(), nullptr, nullptr,
                      inherited.empty() ? FALSE : TRUE, flags,
                      const_cast<wchar_t*>(start.environment), start.folder,
                      &info.StartupInfo, &process)) {
    return Error{system_error_text(last_error())};
  }
  return process;
}

}  // namespace quarvel::platform::win32
