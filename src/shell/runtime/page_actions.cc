/*
 * Turns key reports, wheel notches and menu contents into decisions about the page, without
 * touching a window. A report is parsed into a chord, whose key is reduced to one name and matched
 * against the shortcut rules in order. Zoom moves along a fixed list of factors, while wheel
 * notches gather until they make whole steps. Menu items each get a fate first, and separators are
 * settled afterwards from those results. Only the wheel keeps state between calls.
 */
#include "shell/runtime/page_actions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

namespace quarvel::shell::runtime {
namespace {

// The key as the rules below name it: one lower-case character, or the
// key's name ("F5", "ArrowLeft").
std::string base_key(const KeyChord& chord) {
  const std::string& key = chord.key;
  bool one_ascii = key.size() == 1 && static_cast<unsigned char>(key[0]) < 0x80;
  if (one_ascii) return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  // One character that is no ASCII one (UTF-8 of 2 to 4 bytes): the key's place.
  bool one_other = key.size() >= 2 && key.size() <= 4 && (static_cast<unsigned char>(key[0]) & 0xC0) == 0xC0;
  // The lead byte tells such a character from a short name like "F5". With key "à" and code
  // "Digit0" the result is "0"; a place that is neither letter nor digit leaves the key as it
  // came, which no shortcut matches.
  if (one_other) {
    const std::string& code = chord.code;
    if (code.size() == 4 && code.rfind("Key", 0) == 0) return std::string(1, static_cast<char>(std::tolower(code[3])));
    if (code.size() == 6 && code.rfind("Digit", 0) == 0) return code.substr(5);
  }
  return key;
}

}  // namespace

std::optional<KeyChord> read_key_report(std::string_view message) {
  // With exceptions off, bad JSON yields a discarded value, which is no object and so ends at the
  // next check.
  auto report = nlohmann::json::parse(message, nullptr, false);
  if (!report.is_object()) return std::nullopt;
  KeyChord chord;
  for (auto [name, into] : {std::pair{"key", &chord.key}, {"code", &chord.code}}) {
    auto value = report.find(name);
    if (value == report.end() || !value->is_string()) return std::nullopt;
    *into = value->get<std::string>();
  }
  for (auto [name, into] : {std::pair{"ctrl", &chord.ctrl}, {"shift", &chord.shift}, {"alt", &chord.alt},
                            {"meta", &chord.meta}}) {
    auto value = report.find(name);
    if (value == report.end() || !value->is_boolean()) return std::nullopt;
    *into = value->get<bool>();
  }
  return chord;
}

std::optional<PageAction> shortcut(const KeyChord& chord) {
  if (chord.meta) return std::nullopt;
  const std::string key = base_key(chord);
  // These keys need no modifier and must come before the Alt branch, which returns for whatever it
  // is given.
  if (key == "BrowserBack" && !chord.ctrl && !chord.alt) return PageAction::Back;
  if (key == "BrowserForward" && !chord.ctrl && !chord.alt) return PageAction::Forward;
  if (chord.alt) {
    if (chord.ctrl || chord.shift) return std::nullopt;
    if (key == "ArrowLeft") return PageAction::Back;
    if (key == "ArrowRight") return PageAction::Forward;
    return std::nullopt;
  }
  if (key == "F5") return chord.shift || chord.ctrl ? PageAction::ReloadBypassingCache : PageAction::Reload;
  // F5 had to be matched above, as it works without Ctrl; the rules below all need it.
  if (!chord.ctrl) return std::nullopt;
  if (key == "r") return chord.shift ? PageAction::ReloadBypassingCache : PageAction::Reload;
  // Zoom keys are the same with Shift held: "+" is a shifted "=" on many layouts.
  if (key == "+" || key == "=") return PageAction::ZoomIn;
  if (key == "-") return PageAction::ZoomOut;
  if (key == "0") return PageAction::ZoomReset;
  // The zoom keys come before this check because they accept Shift; find and print do not.
  if (chord.shift) return std::nullopt;
  if (key == "f") return PageAction::Find;
  if (key == "p") return PageAction::Print;
  return std::nullopt;
}

double zoom_step(double factor, int steps) {
  // A factor within this of a step counts as that step.
  constexpr double kSame = 1e-6;
  // Each pass moves to the first larger factor, so 1.05 goes to 1.1. At the top none is larger and
  // the factor stays.
  for (; steps > 0; --steps) {
    for (double next : kZoomFactors) {
      if (next > factor + kSame) {
        factor = next;
        break;
      }
    }
  }
  for (; steps < 0; ++steps) {
    for (auto step = std::rbegin(kZoomFactors); step != std::rend(kZoomFactors); ++step) {
      if (*step < factor - kSame) {
        factor = *step;
        break;
      }
    }
  }
  // Catches a start outside the list that no step brought in: 7 with one step up finds nothing
  // larger and becomes 5.
  return std::clamp(factor, kZoomFactors[0], std::end(kZoomFactors)[-1]);
}

int ZoomWheel::turn(double notches) {
  // A turn the other way starts afresh.
  if ((pending > 0 && notches < 0) || (pending < 0 && notches > 0)) pending = 0;
  pending += notches;
  // Truncating towards zero leaves a remainder of the same sign: 1.2 gives one step and keeps 0.2
  // for the next turn.
  double whole = std::trunc(pending);
  pending -= whole;
  return -static_cast<int>(whole);
}

std::vector<MenuFate> context_menu_fates(const std::vector<MenuItem>& items, const MenuFacts& facts) {
  auto fate = [&](MenuItem item) {
    auto keep_if = [](bool keep) { return keep ? MenuFate::Keep : MenuFate::Remove; };
    switch (item) {
      case MenuItem::Back: return keep_if(facts.back);
      case MenuItem::Forward: return keep_if(facts.forward);
      case MenuItem::Stop: return keep_if(facts.stop);
      case MenuItem::Reload: return keep_if(facts.reload);
      case MenuItem::OpenLink:
        if (facts.link == Navigation::OpenOutside) return MenuFate::OpenOutside;
        return keep_if(facts.link == Navigation::Allow);
      case MenuItem::OpenLinkInNewWindow:
        return facts.link == Navigation::OpenOutside ? MenuFate::OpenOutside : MenuFate::Remove;
      case MenuItem::Download: return keep_if(facts.download);
      case MenuItem::OpenInNewWindow: return MenuFate::Remove;  // no window is made
      case MenuItem::Separator:
      case MenuItem::Other: break;
    }
    return MenuFate::Keep;
  };
  std::vector<MenuFate> fates;
  fates.reserve(items.size());
  for (MenuItem item : items) fates.push_back(fate(item));
  // A separator stays after a kept item and before another, and only the
  // first of a run of them.
  bool after_item = false;
  for (size_t i = 0; i < items.size(); ++i) {
    // OpenOutside counts as kept here. The scan ahead reads fates of later items, so they must all
    // be set before this loop.
    if (items[i] != MenuItem::Separator) {
      if (fates[i] != MenuFate::Remove) after_item = true;
      continue;
    }
    bool before_item = false;
    for (size_t j = i + 1; j < items.size() && !before_item; ++j) {
      before_item = items[j] != MenuItem::Separator && fates[j] != MenuFate::Remove;
    }
    fates[i] = after_item && before_item ? MenuFate::Keep : MenuFate::Remove;
    // The rest of a run now finds no item before it and goes, until another item is kept.
    if (fates[i] == MenuFate::Keep) after_item = false;
  }
  return fates;
}

bool permission_denied(std::string_view name) {
  // The whole name is compared by its characters, case included, so "Notifications" is not denied.
  return std::find(std::begin(kDeniedPermissions), std::end(kDeniedPermissions), name) != std::end(kDeniedPermissions);
}

}  // namespace quarvel::shell::runtime
