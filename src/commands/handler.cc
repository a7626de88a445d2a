#include "commands/handler.h"

#include "commands/args.h"
#include "commands/text_files.h"

namespace quarvel::commands {

using nlohmann::json;


void handle_command(shell::App& app, shell::Invocation invocation) {
  static const CommandServices services;
  dispatch_command(app, std::move(invocation), services);
}

void dispatch_command(shell::App& app, shell::Invocation invocation,
                      const CommandServices& services) {
  const std::string& name = invocation.command;
  const json& args = invocation.args;
  shell::Responder& answer = invocation.responder;

  if (name == "read_text_file" || name == "write_text_file") {
    auto path = string_arg(args, "path", name);
    if (!path) return answer.reject(path.error());
    std::string content;
    if (name == "write_text_file") {
      auto given = string_arg(args, "content", name);
      if (!given) return answer.reject(given.error());
      // Moved, not copied: the text may be large.
      content = std::move(invocation.args["content"].get_ref<std::string&>());
    }
    // Off the UI thread: a large file or a slow disk must not freeze the windows.
    return base::run_job(services.file_work, [name, path = **path, content = std::move(content), answer]() mutable {
      try {
        if (name == "read_text_file") {
          auto text = read_text_file(path);
          if (!text) return answer.reject(text.error());
          // Moved into the answer: a large file is not copied here.
          return answer.resolve(json(std::move(*text)));
        }
        auto written = write_text_file(path, content);
        if (!written) return answer.reject(written.error());
        answer.resolve(nullptr);
      } catch (const std::exception& error) {
        answer.reject("command " + name + " failed: " + error.what());
      }
    });
  }
  if (name == "set_app_language") {
    auto language = string_arg(args, "language", name);
    if (!language) return answer.reject(language.error());
    auto set = prefs::set_app_language(services.store, **language);
    if (!set) return answer.reject(set.error());
    return answer.resolve(*set);
  }
  if (name == "get_app_language") {
    return answer.resolve(prefs::get_app_language(services.store));
  }
  if (name == "relaunch_app") {
    // Ends the process: the call is never answered.
    return server::relaunch_shell(app, services.relaunch);
  }
  answer.reject(shell::command_not_found(name));
}

}  // namespace quarvel::commands
