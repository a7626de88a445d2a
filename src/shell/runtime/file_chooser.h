#pragma once

// A page's dialog.open / dialog.save as a file chooser, and its answer.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge/builtins.h"
#include "shell/runtime/native.h"

namespace quarvel::shell::runtime {

// The chooser for `request`. Its default path picks where the chooser
// starts: a folder is shown; a file's folder is shown (when it is one), and
// the file's name is proposed (Save) or the file selected when it exists
// (Open).
FileChooser file_chooser(const bridge::FileDialogRequest& request);

// What the page is answered: the path, a list of paths with `multiple`, or
// null when cancelled (or nothing was chosen).
nlohmann::json chosen_answer(bool multiple, const std::optional<std::vector<std::string>>& paths);

// An extension as a pattern that matches it in any letter case, for a
// toolkit whose patterns are globs that match letter case exactly:
// "csv" -> "*.[cC][sS][vV]"; glob characters stand for themselves; "*" is
// every file.
std::string any_case_glob(const std::string& extension);

}  // namespace quarvel::shell::runtime
