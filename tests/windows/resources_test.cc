// The Windows resources of the shell's executable, read back by a program of
// the GUI subsystem that links them, as the system reads them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring own_path() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Clears the buffer when either the size query or the read fails, so a caller needs to test only
// for an empty vector.
std::vector<unsigned char> version_info() {
  std::wstring path = own_path();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<unsigned char> data(size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) data.clear();
  return data;
}

// Reads one text of the version record. The pointer VerQueryValueW yields points into `info`, so
// the text is copied out before returning.
std::wstring version_string(std::vector<unsigned char>& info, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  // The block is named by language and code page in hexadecimal: 0000 is neutral, 04b0 is 1200,
  // UTF-16. It is the pair the Translation entry must hold.
  std::wstring query = L"\\StringFileInfo\\000004b0\\" + name;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return L"<none>";
  // For a text the length counts characters with the closing NUL: "1.0.0" reports 6, and 5 are
  // kept.
  return std::wstring(static_cast<wchar_t*>(value), length - 1);
}

TEST(WindowsResources, VersionRecordIsLanguageNeutralUnicodeWithTheProductsTexts) {
  std::vector<unsigned char> info = version_info();
  ASSERT_FALSE(info.empty());

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // Four bytes are exactly one pair of WORDs, so a second language would fail here.
  ASSERT_EQ(length, 4u);
  auto* translation = static_cast<WORD*>(value);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);

  EXPECT_EQ(version_string(info, L"FileVersion"), L"1.0.0");
  EXPECT_EQ(version_string(info, L"ProductVersion"), L"1.0.0");
  EXPECT_EQ(version_string(info, L"ProductName"), L"Quarvel");
  EXPECT_EQ(version_string(info, L"FileDescription"), L"Quarvel");

  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
  auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
  // Each half packs two 16-bit numbers, the major one on top: 0x00010000 is 1.0, and the zero
  // below makes it 1.0.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
}

#pragma pack(push, 2)
// Two-byte packing keeps this at 14 bytes. Default alignment would pad it to 16, and the copy
// below would read past the group's single entry.
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(WindowsResources, IconGroup32512HoldsTheProductIcon) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  auto* header = static_cast<const WORD*>(LockResource(LoadResource(self, group)));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header[1], 1);  // icons
  ASSERT_EQ(header[2], 1);  // one image
  GroupEntry entry;
  // The entry follows three WORDs, at byte 6, which puts its DWORD at byte 14; copying avoids a
  // misaligned read.
  memcpy(&entry, header + 3, sizeof entry);
  EXPECT_EQ(entry.width, 0);  // 256
  EXPECT_EQ(entry.height, 198);
  EXPECT_EQ(entry.bits, 32);

  // In a resource group the entry ends in the id of the image's own resource, where an icon file
  // has an offset.
  HRSRC image = FindResourceW(self, MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3));  // RT_ICON
  ASSERT_NE(image, nullptr);
  DWORD size = SizeofResource(self, image);
  EXPECT_EQ(size, entry.bytes);
  auto* bytes = static_cast<BYTE*>(LockResource(LoadResource(self, image)));
  BITMAPINFOHEADER bitmap;
  memcpy(&bitmap, bytes, sizeof bitmap);
  EXPECT_EQ(bitmap.biWidth, 256);
  EXPECT_EQ(bitmap.biHeight, 2 * 198);
  EXPECT_EQ(bitmap.biBitCount, 32);

  // The system makes an icon of it, and the corners are transparent (the
  // tile is rounded) while the centre is not.
  HICON icon = CreateIconFromResourceEx(bytes, size, TRUE, 0x00030000, 256, 198, LR_DEFAULTCOLOR);
  ASSERT_NE(icon, nullptr);
  DestroyIcon(icon);
  // A 32-bit image has no palette here, so the pixels start right after the header.
  const BYTE* pixels = bytes + bitmap.biSize;
  // Rows are stored bottom-up and alpha is the last of four bytes: (0, 0) is in the last row, at
  // (197 * 256 + 0) * 4 + 3 = 201731.
  auto alpha = [&](int x, int y) { return pixels[((197 - y) * 256 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(255, 197), 0);
  EXPECT_EQ(alpha(128, 99), 255);
}

TEST(WindowsResources, ManifestAsksForCommonControls6) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  // The length comes from the resource itself, as its bytes need not end in a NUL.
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(self, found))),
                       SizeofResource(self, found));
  for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                           "processorArchitecture=\"*\"", "language=\"*\"", "type=\"win32\""}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

TEST(WindowsResources, ProgramRunsInTheGuiSubsystem) {
  // A module handle is the address the image is mapped at, which begins with the DOS header;
  // e_lfanew is the offset from there to the NT headers.
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(GetModuleHandleW(nullptr));
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const BYTE*>(dos) + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
