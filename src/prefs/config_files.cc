#include "prefs/config_files.h"

#include <cstdint>
#include <fstream>
#include <system_error>

#include "platform/error.h"
#include "platform/temp_name.h"

namespace quarvel::prefs {
namespace fs = std::filesystem;
namespace {

// The code of a failed stream operation; streams do not carry one, so it is
// taken from the system, with a generic I/O error if the system kept none.
int stream_error() {
  int code = platform::last_error();
  return code != 0 ? code : std::make_error_code(std::errc::io_error).value();
}


// A link to a regular file keeps pointing at it: the new bytes go where it points.
fs::path write_target(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  fs::path resolved = fs::canonical(path, error);
  if (error || !fs::is_regular_file(resolved, error)) return path;
  return resolved;
}

}  // namespace

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return bytes;
}

int replace_file(const fs::path& path, std::string_view bytes) {
  fs::path target = write_target(path);
  fs::path temporary = platform::temporary_sibling(target);
  std::error_code ignored;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return stream_error();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      int code = stream_error();
      out.close();
      fs::remove(temporary, ignored);
      return code;
    }
    out.close();
    if (!out) {
      int code = stream_error();
      fs::remove(temporary, ignored);
      return code;
    }
  }
  // Keep the mode of the file being replaced.
  fs::file_status previous = fs::status(target, ignored);
  if (fs::is_regular_file(previous)) fs::permissions(temporary, previous.permissions(), ignored);

  std::error_code error;
  fs::rename(temporary, target, error);
  if (error) {
    fs::remove(temporary, ignored);
    return error.value();
  }
  return 0;
}

}  // namespace quarvel::prefs
