#include "shell/automation.h"

#include <algorithm>

namespace quarvel::shell {

bool automation_asked(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kAutomationArgument) != args.end();
}

StartupRecord relaunch_record(const StartupRecord& record) {
  if (!automation_asked(record.args)) return record;
  StartupRecord undriven = record;
  std::erase(undriven.args, kAutomationArgument);
  std::erase_if(undriven.environment, [](const std::string& entry) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    return name == kInspectorAddressVariable || name == kInspectorHttpVariable;
  });
  return undriven;
}

}  // namespace quarvel::shell
