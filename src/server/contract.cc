/*
 * Supplies the server's current and older file names for the build target. Off Windows
 * QUARVEL_TARGET_TRIPLE must be a string literal, as it is joined at compile time; the static
 * strings keep returned references valid.
 */
#include "server/contract.h"

namespace quarvel::server {

#if defined(_WIN32)
const std::string& server_executable_name() {
  static const std::string name = "quarvel_backend-x86_64-pc-windows-msvc.exe";
  return name;
}
const std::string& legacy_server_executable_name() {
  static const std::string name = "quarvel_backend.exe";
  return name;
}
#else
const std::string& server_executable_name() {
  static const std::string name = "quarvel_backend-" QUARVEL_TARGET_TRIPLE;
  return name;
}
const std::string& legacy_server_executable_name() {
  static const std::string name = "quarvel_backend";
  return name;
}
#endif

}  // namespace quarvel::server
