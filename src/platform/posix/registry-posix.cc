#include "platform/registry.h"

namespace quarvel::platform {
namespace {

// No per-user registry here: the user file alone carries the preference.
class AbsentRegistry final : public UserRegistry {
 public:
  std::optional<RegistryValue> read(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  bool write_string(std::string_view, std::string_view, std::string_view) override {
    return false;
  }
};

}  // namespace

std::unique_ptr<UserRegistry> open_user_registry() { return std::make_unique<AbsentRegistry>(); }

}  // namespace quarvel::platform
