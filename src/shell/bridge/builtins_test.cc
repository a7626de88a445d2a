// The built-in groups' operations that need no display: what is allowed,
// what is refused, and the file-system group on real files.

#include "shell/bridge/builtins.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/system.h"

namespace quarvel::shell::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const AppInfo kApp{"Quarvel", "1.0.0"};
// The closing `.+` wants one more character after `\w+`. "tel:12" matches because `\w+` gives back
// the 2, while "tel:1" has nothing left to give.
constexpr const char* kOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Without arguments the call carries an empty object, which is enough for operations that read
// none.
BuiltinOutcome run(const std::string& group, const std::string& op, const json& args = json::object()) {
  return run_builtin(kApp, kOpenPattern, group, op, args);
}

TEST(Builtins, AllowedAndRefusedOperations) {
  struct Case {
    std::string group, op;
    bool ok;
    json value;
  } cases[] = {
      {"app", "getName", true, "Quarvel"},
      {"app", "getVersion", true, "1.0.0"},
      {"app", "getShellVersion", true, kShellVersion},
      {"app", "show", false, "app.show not allowed"},
      {"app", "hide", false, "app.hide not allowed"},
      {"notification", "isPermissionGranted", true, false},
      {"notification", "requestPermission", true, "denied"},
      {"notification", "sendNotification", false, "notification.sendNotification not allowed"},
      {"window", "close", false, "window.close not allowed"},
      {"window", "setFocus", false, "window.setFocus not allowed"},
      {"window", "create", false, "window.create not allowed"},
      {"window", "setTitle", false, "window.setTitle not allowed"},
      {"dialog", "message", false, "dialog.message not allowed"},
      {"dialog", "ask", false, "dialog.ask not allowed"},
      {"dialog", "confirm", false, "dialog.confirm not allowed"},
      {"shell", "execute", false, "shell.execute not allowed"},
      {"shell", "spawn", false, "shell.spawn not allowed"},
      {"shell", "kill", false, "shell.kill not allowed"},
      {"http", "fetch", false, "http.fetch not allowed"},
      {"clipboard", "readText", false, "clipboard.readText not allowed"},
      {"os", "platform", false, "os.platform not allowed"},
      {"process", "exit", false, "process.exit not allowed"},
  };
  for (const auto& c : cases) {
    auto outcome = run(c.group, c.op);
    auto* answer = std::get_if<BuiltinAnswer>(&outcome);
    ASSERT_NE(answer, nullptr) << c.group << "." << c.op;
    EXPECT_EQ(answer->ok, c.ok) << c.group << "." << c.op;
    EXPECT_EQ(answer->value, c.value) << c.group << "." << c.op;
  }
  EXPECT_EQ(run_fs("chmod", json::object()).value, "fs.chmod not allowed");
}

TEST(Builtins, OpeningGoesToTheDesktopOnlyForTextsThePatternAllows) {
  struct Case {
    json args;
    bool opened;
  } cases[] = {
      {{{"text", "mailto:lab@example.org"}}, true},
      {{{"text", "https://example.org/manual"}}, true},
      {{{"text", "tel:12"}}, true},
      {{{"text", "tel:1"}}, false},
      {{{"text", "/usr/bin/xterm"}}, false},
      {{{"text", std::string("https://a\0b", 11)}}, false},
      {{{"text", 5}}, false},
      {json::object(), false},
      {{{"text", "https://e" + std::string(9000, 'x')}}, false},
  };
  for (const auto& c : cases) {
    auto outcome = run("shell", "open", c.args);
    // An accepted text must come back unchanged as an OpenRequest; a refused one must be a plain
    // answer, so that nothing reaches the desktop.
    if (c.opened) {
      auto* open = std::get_if<OpenRequest>(&outcome);
      ASSERT_NE(open, nullptr) << c.args.dump();
      EXPECT_EQ(open->text, c.args["text"]);
    } else {
      auto* answer = std::get_if<BuiltinAnswer>(&outcome);
      ASSERT_NE(answer, nullptr) << c.args.dump();
      EXPECT_EQ(answer->value, "shell.open not allowed");
    }
  }
}

TEST(Builtins, FileDialogOptionsAreReadLeniently) {
  // The filters mix a proper entry, a bare string and an object whose extensions are a string
  // instead of a list.
  auto outcome = run("dialog", "open",
                     {{"title", "Import"},
                      {"defaultPath", "/home/ana/runs"},
                      {"multiple", true},
                      {"filters", {{{"name", "CSV"}, {"extensions", {"csv", 7, "txt"}}}, "junk",
                                   {{"extensions", "csv"}}}}});
  auto* open = std::get_if<FileDialogRequest>(&outcome);
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(open->save);
  EXPECT_FALSE(open->folders);
  EXPECT_TRUE(open->multiple);
  EXPECT_EQ(open->title, "Import");
  EXPECT_EQ(open->default_path, "/home/ana/runs");
  // "junk" is dropped because it is no object, so two of the three entries remain.
  ASSERT_EQ(open->filters.size(), 2u);
  EXPECT_EQ(open->filters[0].name, "CSV");
  // The number 7 is left out without losing its neighbours.
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"csv", "txt"}));
  // "csv" outside a list is not taken as an extension, yet its filter stays.
  EXPECT_TRUE(open->filters[1].extensions.empty());

  // A save dialog picks one path; folders take no filters; wrong types count as absent.
  outcome = run("dialog", "save", {{"multiple", true}, {"directory", true}, {"title", 3}});
  // The pointer looks into `outcome`, so it is fetched again after each assignment instead of
  // reusing the one from the previous request.
  auto* save = std::get_if<FileDialogRequest>(&outcome);
  ASSERT_NE(save, nullptr);
  EXPECT_TRUE(save->save);
  EXPECT_FALSE(save->multiple);
  // `directory` was true in the request: saving overrides it.
  EXPECT_FALSE(save->folders);
  EXPECT_EQ(save->title, "");
  outcome = run("dialog", "open", {{"directory", true}, {"filters", {{{"name", "x"}}}}});
  auto* folder = std::get_if<FileDialogRequest>(&outcome);
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->folders);
  // The filter in the request was well formed, so it is the folder choice that leaves the list
  // empty.
  EXPECT_TRUE(folder->filters.empty());
}

// gtest builds a new fixture for each test, so every test works in its own folder and none sees
// another's files.
class FsGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform::testing::fresh_temp_folder("quarvel-fs-");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  // Reads the file without going through run_fs, so a write is checked independently of the
  // group's own read. Binary mode keeps Windows from translating line ends.
  static std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  fs::path dir_;
};

TEST_F(FsGroup, ReadAndWriteTextAndBytes) {
  // C3 A9 is one accented letter in UTF-8, so a change of encoding on the way would show in the
  // bytes.
  auto written = run_fs("writeTextFile", {{"path", at("a.txt")}, {"text", "caf\xC3\xA9\n"}});
  EXPECT_TRUE(written.ok);
  EXPECT_EQ(bytes_of(dir_ / "a.txt"), "caf\xC3\xA9\n");
  auto text = run_fs("readTextFile", {{"path", at("a.txt")}});
  EXPECT_TRUE(text.ok);
  EXPECT_EQ(text.value, "caf\xC3\xA9\n");

  // Bytes as base64: "\x00\xFF\xFEhi" -> "AP/+aGk="
  auto bytes = run_fs("writeFile", {{"path", at("b.bin")}, {"data", "AP/+aGk="}});
  EXPECT_TRUE(bytes.ok);
  // The length is given because the text starts with a NUL and would otherwise be empty.
  EXPECT_EQ(bytes_of(dir_ / "b.bin"), std::string("\x00\xFF\xFEhi", 5));
  auto read = run_fs("readFile", {{"path", at("b.bin")}});
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.value, "AP/+aGk=");
  // The system's wording differs between platforms, so the expected text comes from a helper.
  auto empty = run_fs("readFile", {{"path", at("none.bin")}});
  EXPECT_EQ(empty.value, "Failed to read file: " + platform::testing::missing_file_text());

  // b.bin holds FF, a byte that never occurs in UTF-8; the text read fails instead of replacing
  // it.
  EXPECT_EQ(run_fs("readTextFile", {{"path", at("b.bin")}}).value,
            "Failed to read file: stream did not contain valid UTF-8");
  EXPECT_EQ(run_fs("writeFile", {{"path", at("c.bin")}, {"data", "not base64!"}}).value,
            "invalid argument `data`: expected base64 bytes");
  // The refused write must not leave even an empty file behind.
  EXPECT_FALSE(fs::exists(dir_ / "c.bin"));
  // Writing does not create missing parent folders; a page has to call mkdir first.
  EXPECT_EQ(run_fs("writeTextFile", {{"path", at("x/y.txt")}, {"text", ""}}).value,
            "Failed to write file: " + platform::testing::missing_folder_text());
  EXPECT_EQ(run_fs("readTextFile", {{"path", 5}}).value, "invalid argument `path`: expected a string");
  // Arguments that are no object at all count as having no `path`.
  EXPECT_EQ(run_fs("readTextFile", json::array()).value, "invalid argument `path`: expected a string");
  EXPECT_EQ(run_fs("readTextFile", {{"path", at("a.txt") + std::string(1, '\0')}}).value,
            "invalid argument `path`: contains a NUL byte");
}

// Through the file layer: what no page could be answered, and what would
// never end or would wait forever, is refused at once.
TEST_F(FsGroup, ReadsRefuseWhatCannotBeAnswered) {
  std::ofstream(dir_ / "huge.bin").close();
  // 4 << 30 is 4294967296 bytes, above both caps. The wide type matters, as the shift would
  // overflow a 32-bit int.
  fs::resize_file(dir_ / "huge.bin", std::uintmax_t{4} << 30);  // sparse; past both caps, within any disk's free space
  struct Case {
    const char* op;
    std::string path, error;
  } cases[] = {
      {"readFile", at("huge.bin"), "file too large to read: more than 1610612733 bytes"},
      {"readTextFile", at("huge.bin"), "file too large to read: more than 2147483647 bytes"},
      {"readTextFile", platform::testing::endless_device(), "not a regular file"},
      {"writeTextFile", platform::testing::endless_device(), "not a regular file"},
#ifndef _WIN32
      {"readFile", at("pipe"), "not a regular file"},
      {"writeTextFile", at("pipe"), "not a regular file"},
#endif
  };
#ifndef _WIN32
  // Made after the table, which only names the path, but before the loop uses it. Nobody opens the
  // other end, so an ordinary open for reading would wait forever.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
#endif
  for (const auto& c : cases) {
    // One argument object serves all rows: the reads do not look at `text`.
    auto answer = run_fs(c.op, {{"path", c.path}, {"text", "x"}});
    EXPECT_FALSE(answer.ok);
    // The first letter of the operation, 'r' for read, chooses the expected prefix.
    EXPECT_EQ(answer.value, (c.op[0] == 'r' ? "Failed to read file: " : "Failed to write file: ") + c.error)
        << c.op << " " << c.path;
  }
}

// One story told in order: each step relies on the folders and files the earlier ones left, so
// steps cannot be moved or dropped alone.
TEST_F(FsGroup, FoldersCopyRenameRemoveExists) {
  EXPECT_TRUE(run_fs("mkdir", {{"path", at("one")}}).ok);
  // The plain form insists on creating the folder, so the second call fails.
  EXPECT_EQ(run_fs("mkdir", {{"path", at("one")}}).value,
            "Failed to create folder: File exists (os error 17)");
  // `two` does not exist yet, and without `recursive` it is not made on the way.
  EXPECT_EQ(run_fs("mkdir", {{"path", at("two/three")}}).value,
            "Failed to create folder: No such file or directory (os error 2)");
  EXPECT_TRUE(run_fs("mkdir", {{"path", at("two/three")}, {"recursive", true}}).ok);
  // Repeating the recursive form succeeds, unlike the plain one above.
  EXPECT_TRUE(run_fs("mkdir", {{"path", at("two/three")}, {"recursive", true}}).ok);

  run_fs("writeTextFile", {{"path", at("one/f.txt")}, {"text", "x"}});
  EXPECT_TRUE(run_fs("copyFile", {{"from", at("one/f.txt")}, {"to", at("two/g.txt")}}).ok);
  EXPECT_EQ(bytes_of(dir_ / "two/g.txt"), "x");
  EXPECT_TRUE(run_fs("rename", {{"from", at("two/g.txt")}, {"to", at("two/h.txt")}}).ok);
  // The rename took g.txt away, so the source is what is missing here.
  EXPECT_EQ(run_fs("copyFile", {{"from", at("two/g.txt")}, {"to", at("z")}}).value,
            "Failed to copy file: No such file or directory (os error 2)");

  auto listing = run_fs("readDir", {{"path", at("two")}});
  ASSERT_TRUE(listing.ok);
  // "h.txt" sorts before "three", so the comparison can rely on the order.
  EXPECT_EQ(listing.value, json::parse(R"([
    {"name": "h.txt", "isDirectory": false, "isFile": true, "isSymlink": false},
    {"name": "three", "isDirectory": true, "isFile": false, "isSymlink": false}])"));
  EXPECT_EQ(run_fs("readDir", {{"path", at("one/f.txt")}}).value,
            "Failed to read folder: Not a directory (os error 20)");

  EXPECT_EQ(run_fs("exists", {{"path", at("two/h.txt")}}).value, true);
  // The old name must be gone, which tells a rename from a copy.
  EXPECT_EQ(run_fs("exists", {{"path", at("two/g.txt")}}).value, false);
  // Windows answers ERROR_DIR_NOT_EMPTY and wine "access denied": either
  // way the folder stays.
  auto not_empty = run_fs("remove", {{"path", at("two")}});
  EXPECT_FALSE(not_empty.ok);
#ifndef _WIN32
  EXPECT_EQ(not_empty.value, "Failed to remove: Directory not empty (os error 39)");
#endif
  // A refused removal must not have deleted part of the contents.
  EXPECT_TRUE(fs::exists(dir_ / "two" / "h.txt"));
  EXPECT_TRUE(run_fs("remove", {{"path", at("two")}, {"recursive", true}}).ok);
  EXPECT_FALSE(fs::exists(dir_ / "two"));
  EXPECT_TRUE(run_fs("remove", {{"path", at("one/f.txt")}}).ok);
  // The first removal succeeded, so the same call now meets a missing path, which is an error and
  // not a silent success.
  EXPECT_EQ(run_fs("remove", {{"path", at("one/f.txt")}}).value,
            "Failed to remove: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quarvel::shell::bridge
