// Whole-file reads and writes on Windows, through the wide APIs.
//
// Reads: the attributes first, so a folder or a device is refused without
// being opened; then the opened handle must be a disk file.
//
// Writes: a read-only file is refused, and the file is opened for writing
// without truncating it, which makes the other checks a truncating open
// makes (access, a file another program holds without sharing). Then:
// - a new file is written under a temporary name in its folder and moved
//   to its name when complete and durable: a failure leaves nothing, nor
//   does a kill, since the temporary is marked for deletion until just
//   before it moves; what a kill in between leaves, the next write of the
//   file removes;
// - a plain file (one name, not a link) is replaced the same way, by
//   ReplaceFileW, which keeps what the file carries besides its bytes
//   (attributes, security, creation time, alternate streams);
// - a link, a file with other names, and a disk too full for a second copy
//   are written in place, after the file has been lengthened to its new
//   size: no space is met before any old byte is overwritten.

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/temp_name.h"

namespace quarvel::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Error os_error(DWORD code) { return Error{system_error_text(static_cast<int>(code))}; }
Error last_os_error() { return os_error(GetLastError()); }

bool has_nul(const std::wstring& name) { return name.find(L'\0') != std::wstring::npos; }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

// Opening a folder as a file is refused by the system with "access denied";
// the same answer for a folder named here.
constexpr DWORD kFolderError = ERROR_ACCESS_DENIED;

// The refusal of a link named where a file is wanted, and the flag that
// keeps an open from following one put there meanwhile.
constexpr DWORD kLinkError = ERROR_CANT_RESOLVE_FILENAME;
DWORD no_follow(FinalLink link) { return link == FinalLink::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0; }

// What the path names, without opening it (nor following a link it names).
enum class Kind { Missing, Link, Folder, Device, File };
Kind kind_of(const std::wstring& name, DWORD& error, DWORD& attributes, FinalLink link = FinalLink::Follow) {
  attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = GetLastError();
    return Kind::Missing;
  }
  if (link == FinalLink::Refuse && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return Kind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return Kind::Device;
  return Kind::File;
}

// All the memory and page file there is: a file larger than that can never be held.
std::uint64_t holdable_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  return status.ullTotalPhys + status.ullTotalPageFile;
}

Result<void> resize(std::string& bytes, std::uint64_t size) {
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return os_error(ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::length_error&) {
    return os_error(ERROR_NOT_ENOUGH_MEMORY);
  }
  return {};
}

// 0, or the system's code of the first failed write.
DWORD write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, bytes.data(), chunk, &done, nullptr)) return GetLastError();
    if (done == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(done);
  }
  return 0;
}

DWORD set_size(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return GetLastError();
  return 0;
}

bool mark_for_deletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Whether the file's owner is the caller (its user, or the owner it gives
// to what it makes: an administrator's files may be the group's).
bool owned_by_caller(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool ours = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
      alignas(TOKEN_USER) BYTE buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
      DWORD size = 0;
      if (!GetTokenInformation(token, kind, buffer, sizeof buffer, &size)) continue;
      PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                                   : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
      ours = ours || EqualSid(owner, sid);
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return ours;
}

// Removes what a writer killed between unmarking its temporary and moving
// it left beside `target`: files of a name temporary_sibling gives for it,
// of one name, the caller's own, and open nowhere else. Anything else is
// left alone, and a failure here leaves the write to go on.
void remove_leftovers(const std::filesystem::path& target) {
  const std::wstring file = target.filename().native();
  const std::filesystem::path folder = target.parent_path();
  const std::wstring pattern = (folder / (L"." + file + L".*.tmp")).native();
  WIN32_FIND_DATAW found{};
  HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!temporary_sibling_name(found.cFileName, file)) continue;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // Opened sharing nothing: a temporary another writer is still making stays.
    Handle leftover(CreateFileW((folder / found.cFileName).c_str(),
                                DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (leftover.get() == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(leftover.get(), &info) || info.nNumberOfLinks != 1 ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !owned_by_caller(leftover.get())) {
      continue;
    }
    mark_for_deletion(leftover.get(), true);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// A new file in `target`'s folder holding `bytes`, made durable, under a
// temporary name; its name, or the error (the file is gone again then).
// While it is written it is marked for deletion, so that the system takes
// it away if the writer is killed; the mark goes just before it moves in.
Result<std::wstring> write_temporary(const std::filesystem::path& target, std::string_view bytes,
                                     DWORD& code) {
  std::wstring name = temporary_sibling(target).native();
  Handle file(CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    code = GetLastError();
    return os_error(code);
  }
  const bool marked = mark_for_deletion(file.get(), true);
  code = write_all(file.get(), bytes);
  if (code == 0 && !FlushFileBuffers(file.get())) code = GetLastError();
  if (code == 0 && marked && !mark_for_deletion(file.get(), false)) code = GetLastError();
  file.reset();
  if (code != 0) {
    if (!marked) DeleteFileW(name.c_str());
    return os_error(code);
  }
  return name;
}

Result<void> create(const std::filesystem::path& path, std::string_view bytes) {
  DWORD code = 0;
  Result<std::wstring> temporary = write_temporary(path, bytes, code);
  if (!temporary) return Error{temporary.error()};
  // Made by another writer meanwhile: the last one wins, as with a truncating open.
  if (!MoveFileExW(temporary->c_str(), path.c_str(), 0) &&
      (GetLastError() != ERROR_ALREADY_EXISTS ||
       !MoveFileExW(temporary->c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))) {
    Error error = last_os_error();
    DeleteFileW(temporary->c_str());
    return error;
  }
  return {};
}

Result<void> write_in_place(HANDLE file, std::uint64_t old_size, std::string_view bytes) {
  const std::uint64_t new_size = bytes.size();
  if (new_size > old_size) {
    if (DWORD code = set_size(file, new_size)) {
      (void)set_size(file, old_size);
      return os_error(code);
    }
  }
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return last_os_error();
  if (DWORD code = write_all(file, bytes)) return os_error(code);
  if (new_size < old_size) {
    if (DWORD code = set_size(file, new_size)) return os_error(code);
  }
  return {};
}

// A SID's bytes, to compare.
std::vector<unsigned char> sid_bytes(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return {};
  auto* bytes = static_cast<unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

// The owner of what `handle` is open on.
std::vector<unsigned char> owner_of(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  auto bytes = sid_bytes(owner);
  LocalFree(descriptor);
  return bytes;
}

// Whether `owner` is the current user, or the Administrators group when
// the user is one of them (an elevated run of the user's makes its files
// the group's).
bool owned_by_us(const std::vector<unsigned char>& owner) {
  if (owner.empty()) return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  Handle held(token);
  auto information = [token](TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) buffer.clear();
    return buffer;
  };
  auto user = information(TokenUser);
  if (!user.empty() && sid_bytes(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) == owner) return true;
  unsigned char admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) || sid_bytes(admins) != owner) {
    return false;
  }
  auto groups = information(TokenGroups);
  if (groups.empty()) return false;
  const auto* list = reinterpret_cast<TOKEN_GROUPS*>(groups.data());
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    if (sid_bytes(list->Groups[i].Sid) == owner) return true;
  }
  return false;
}

// Whether an opened file is a link itself (opened without following it).
bool linked(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

Result<void> check_own_folder(const std::filesystem::path& path) {
  const std::wstring& name = path.native();
  if (has_nul(name)) return Error{kNulInPath};
  // The entry itself first (a link, if it is one), then what it leads to.
  for (DWORD follow : {DWORD{FILE_FLAG_OPEN_REPARSE_POINT}, DWORD{0}}) {
    Handle entry(CreateFileW(name.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | follow, nullptr));
    if (entry.get() == INVALID_HANDLE_VALUE) return last_os_error();
    if (!owned_by_us(owner_of(entry.get()))) return os_error(ERROR_ACCESS_DENIED);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(entry.get(), &info)) return last_os_error();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return os_error(ERROR_DIRECTORY);
      return {};
    }
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes, FinalLink link) {
  const std::wstring& name = path.native();
  if (has_nul(name)) return Error{kNulInPath};
  DWORD error = 0, attributes = 0;
  switch (kind_of(name, error, attributes, link)) {
    // Devices have no attributes either (wine: "bad device type"): the
    // open tells, and gives a missing file its own error.
    case Kind::Missing: break;
    case Kind::Link: return os_error(kLinkError);
    case Kind::Folder: return os_error(kFolderError);
    case Kind::Device: return Error{kNotRegularFile};
    case Kind::File: break;
  }
  Handle file(CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN | no_follow(link), nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return last_os_error();
  // A pipe or device put in the file's place in between.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return Error{kNotRegularFile};
  if (link == FinalLink::Refuse && linked(file.get())) return os_error(kLinkError);

  const std::uint64_t holdable = holdable_bytes();
  const std::uint64_t bound = std::min(max_bytes, holdable);
  auto too_large = [&]() -> Error {
    return max_bytes <= holdable ? Error{too_large_text(max_bytes)} : os_error(ERROR_NOT_ENOUGH_MEMORY);
  };
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return last_os_error();
  if (static_cast<std::uint64_t>(size.QuadPart) > bound) return too_large();

  // The size is a hint: one byte more lets the reads meet the end, and a
  // file that grows meanwhile is held to the same bound.
  const std::uint64_t cap = bound == UINT64_MAX ? bound : bound + 1;
  std::string bytes;
  if (auto made = resize(bytes, std::min(cap, static_cast<std::uint64_t>(size.QuadPart) + 1)); !made) {
    return Error{made.error()};
  }
  std::uint64_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > bound) return too_large();
      auto grown = resize(bytes, std::min(cap, std::max<std::uint64_t>(2 * used, 64 * 1024)));
      if (!grown) return Error{grown.error()};
    }
    DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(bytes.size() - used, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + used, chunk, &got, nullptr)) return last_os_error();
    if (got == 0) break;
    used += got;
  }
  if (used > bound) return too_large();
  bytes.resize(static_cast<std::size_t>(used));
  return bytes;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, FinalLink link) {
  const std::wstring& name = path.native();
  if (has_nul(name)) return Error{kNulInPath};
  DWORD error = 0, attributes = 0;
  switch (kind_of(name, error, attributes, link)) {
    case Kind::Missing:
      if (error == ERROR_FILE_NOT_FOUND) {
        remove_leftovers(path);
        return create(path, bytes);
      }
      if (error == ERROR_PATH_NOT_FOUND) return os_error(error);
      break;  // a device, or what the open will tell
    case Kind::Link: return os_error(kLinkError);
    case Kind::Folder: return os_error(kFolderError);
    case Kind::Device: return Error{kNotRegularFile};
    case Kind::File:
      // What a truncating open answers on Windows, whoever asks (wine lets
      // its root user through).
      if (attributes & FILE_ATTRIBUTE_READONLY) return os_error(ERROR_ACCESS_DENIED);
      break;
  }
  Handle file(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | no_follow(link), nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return last_os_error();
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return Error{kNotRegularFile};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return last_os_error();
  if (link == FinalLink::Refuse && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return os_error(kLinkError);
  }
  const std::uint64_t old_size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  remove_leftovers(path);

  const bool plain = info.nNumberOfLinks == 1 && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (plain) {
    DWORD code = 0;
    Result<std::wstring> temporary = write_temporary(path, bytes, code);
    if (temporary) {
      file.reset();
      if (ReplaceFileW(name.c_str(), temporary->c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                       nullptr)) {
        // ReplaceFileW keeps them on Windows; wine's does not.
        if (GetFileAttributesW(name.c_str()) != attributes) {
          SetFileAttributesW(name.c_str(), (attributes & kSettableAttributes) ? attributes & kSettableAttributes
                                                                              : FILE_ATTRIBUTE_NORMAL);
        }
        return {};
      }
      if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        // The old file is gone already and the new content is whole under
        // the temporary name: it can only move in, and is kept if it cannot.
        if (MoveFileExW(temporary->c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
        return last_os_error();
      }
      DeleteFileW(temporary->c_str());
      file.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | no_follow(link), nullptr));
      if (file.get() == INVALID_HANDLE_VALUE) return last_os_error();
    } else if (code != ERROR_DISK_FULL && code != ERROR_HANDLE_DISK_FULL) {
      // A folder we may not add to still lets its files be written in place.
      if (code != ERROR_ACCESS_DENIED) return Error{temporary.error()};
    }
  }
  return write_in_place(file.get(), old_size, bytes);
}

}  // namespace quarvel::platform
