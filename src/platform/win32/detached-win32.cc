#include <windows.h>

#include "platform/detached.h"
#include "platform/win32/child.h"
#include "platform/win32/wide.h"

namespace quarvel::platform {

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            const Environment& environment) {
  win32::ChildStart start;
  start.program = win32::wide(program);
  win32::append_argument(start.command_line, start.program);
  for (const std::string& arg : args) win32::append_argument(start.command_line, win32::wide(arg));
  // No console of ours, and out of our process group: a console event sent
  // to this process (Ctrl+C, closing) spares it. No job ties it to us.
  start.flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  std::wstring block = win32::environment_block(environment);
  start.environment = block.c_str();
  win32::own_standard_handles(start.standard);

  auto created = win32::create_child(start);
  if (!created) return Error{created.error()};
  CloseHandle(created->hThread);
  CloseHandle(created->hProcess);
  return {};
}

}  // namespace quarvel::platform
