#include "app/splash_frame.h"

#include <algorithm>
#include <charconv>

namespace quarvel::app {
namespace {

// Reads the page's values; the first missing or unreadable one is kept as
// the error, and later reads are then ignored.
class Values {
 public:
  explicit Values(const pages::PageFacts& page) : page_(page) {}

  std::string text(const std::string& name) {
    auto found = page_.properties.find(name);
    if (found != page_.properties.end()) return found->second;
    fail("the splash page has no " + name);
    return {};
  }

  std::string element(const std::string& cls) {
    auto found = page_.texts.find(cls);
    if (found != page_.texts.end()) return found->second;
    fail("the splash page has no text of class " + cls);
    return {};
  }

  // A number, with or without a px or deg unit.
  double number(const std::string& name) {
    std::string value = text(name);
    for (std::string_view unit : {"px", "deg"}) {
      if (value.ends_with(unit)) value.resize(value.size() - unit.size());
    }
    double result = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
      fail("the splash page's " + name + " is not a number");
    }
    return result;
  }

  Result<shell::FirstFrame> result(shell::FirstFrame frame) const {
    if (!error_.empty()) return Error{"Cannot draw the splash window: " + error_};
    return frame;
  }

 private:
  void fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }

  const pages::PageFacts& page_;
  std::string error_;
};

}  // namespace

Result<shell::FirstFrame> splash_first_frame(const pages::PageFacts& page) {
  Values v(page);
  std::string family = v.text("--font");
  double panel_edge = v.number("--panel-border") + v.number("--panel-padding");

  shell::FirstFrame frame;
  frame.background = {v.number("--background-angle"),
                      {{v.text("--background-start"), 0},
                       {v.text("--background-middle"), 0.5},
                       {v.text("--background-end"), 1}}};

  // The panel, centred: the product name, the subtitle, the progress bar
  // and the status line, inside its border and padding.
  shell::FrameRow logo;
  logo.space_above = panel_edge;
  logo.font = {family, v.number("--logo-size"), static_cast<int>(v.number("--logo-weight"))};
  logo.text = v.element("logo");
  logo.letter_spacing = v.number("--logo-spacing");
  logo.fill = {v.number("--logo-angle"), {{v.text("--logo-start"), 0}, {v.text("--logo-end"), 1}}};

  shell::FrameRow subtitle;
  subtitle.space_above = v.number("--subtitle-gap");
  subtitle.font = {family, v.number("--subtitle-size")};

  // Between siblings, a bottom and a top margin collapse into the larger.
  shell::FrameRow status;
  status.space_above = std::max(v.number("--logo-gap"), v.number("--progress-above")) +
                       v.number("--progress-height") +
                       std::max(v.number("--progress-below"), v.number("--status-gap"));
  status.font = {family, v.number("--status-size")};
  status.min_height = v.number("--status-height");
  status.space_below = panel_edge;
  frame.column = {logo, subtitle, status};

  shell::FrameRow version;
  version.font = {family, v.number("--version-size")};
  version.text = v.element("version");
  version.letter_spacing = v.number("--version-spacing");
  version.fill = {180, {{v.text("--version-colour"), 0}}};
  version.space_below = v.number("--version-bottom");
  frame.footer = {version};
  return v.result(std::move(frame));
}

}  // namespace quarvel::app
