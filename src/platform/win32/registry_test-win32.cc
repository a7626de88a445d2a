// The system registry on Windows, in a throw-away key: never the shell's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <random>

#include "platform/registry.h"

namespace quarvel::platform {
namespace {

// The key name ends in a random number, so test runs on the same account are unlikely to share a
// key. GoogleTest builds a new fixture for each test, which therefore starts without the key.
class SystemRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = "Software\\Quarvel-test-" + std::to_string(std::random_device{}());
    // Copying char by char into wide units is right here because the name is pure ASCII.
    wide_key_ = std::wstring(key_.begin(), key_.end());
  }
  // The result is ignored: a test that stopped before creating the key has nothing to delete.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, wide_key_.c_str()); }

  // Sets a value of any type directly, as another program would.
  void set_raw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // This opens the key when it already exists, so repeated calls add values side by side. A
    // failed ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide_key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string key_;
  std::wstring wide_key_;
  std::unique_ptr<UserRegistry> registry_ = open_user_registry();
};

TEST_F(SystemRegistry, WritesAStringThatReadsBackAsTheSameText) {
  // Opening the missing key fails, which reads as no value, just as a missing name does further
  // down.
  EXPECT_EQ(registry_->read(key_, "Language"), std::nullopt);  // no key yet
  ASSERT_TRUE(registry_->write_string(key_, "Language", "en"));
  auto value = registry_->read(key_, "Language");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, reg_type::sz);
  EXPECT_EQ(value->data, registry_sz_data("en"));
  EXPECT_EQ(registry_->read(key_, "Other"), std::nullopt);  // key, but no such value

  // Replaced in place, with text beyond Latin-1, and empty.
  for (const std::string& text : {std::string("日本語 ☕"), std::string(), std::string(5000, 'x')}) {
    // The 5000 letters take 10002 bytes as UTF-16 with the ending NUL. The empty text must come
    // back as an empty string, not as nothing.
    ASSERT_TRUE(registry_->write_string(key_, "Language", text));
    auto again = registry_->read(key_, "Language");
    ASSERT_TRUE(again);
    EXPECT_EQ(registry_text(*again), text);
  }
}

TEST_F(SystemRegistry, ReadsEveryTypeAsStoredAndOnlyStringsAsText) {
  const wchar_t expand[] = L"%TEMP%\\x";
  // Six units, 12 bytes: "en" and "x", each ended by a NUL, then the NUL that closes the list.
  // sizeof passes them all, where a string length would stop after "en".
  const wchar_t multi[] = L"en\0x\0";  // and the array's own NUL
  const DWORD number = 7;
  set_raw(L"Expand", REG_EXPAND_SZ, expand, sizeof expand);
  set_raw(L"Multi", REG_MULTI_SZ, multi, sizeof multi);
  set_raw(L"Number", REG_DWORD, &number, sizeof number);

  auto expand_value = registry_->read(key_, "Expand");
  ASSERT_TRUE(expand_value);
  EXPECT_EQ(registry_text(*expand_value), "%TEMP%\\x");  // not expanded
  auto multi_value = registry_->read(key_, "Multi");
  ASSERT_TRUE(multi_value);
  EXPECT_EQ(registry_text(*multi_value), "en\nx");
  auto number_value = registry_->read(key_, "Number");
  ASSERT_TRUE(number_value);
  EXPECT_EQ(number_value->type, reg_type::dword);
  // A DWORD is stored low byte first, so 7 gives 7, 0, 0, 0.
  EXPECT_EQ(number_value->data, (std::vector<std::uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(registry_text(*number_value), std::nullopt);
}

}  // namespace
}  // namespace quarvel::platform
