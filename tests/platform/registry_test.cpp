#include "platform/registry.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace songcrate {
namespace {

#ifdef _WIN32
// Values written under a key of the tests' own, as another program records its settings: text is read back
// as UTF-8, anything else reads as no value.
TEST(UserRegistryText, ReadsTextValuesOnly) {
  const wchar_t* key = L"Software\\songcrate-tests";
  const std::wstring folder = L"D:\\Jeux\\BeamNG \u00E9t\u00E9";
  const std::wstring expandable = L"%SystemRoot%\\BeamNG";
  const DWORD number = 7;
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"text", REG_SZ, folder.c_str(),
                              static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"expandable", REG_EXPAND_SZ, expandable.c_str(),
                              static_cast<DWORD>((expandable.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"number", REG_DWORD, &number, sizeof(number)), ERROR_SUCCESS);
  EXPECT_EQ(user_registry_text("Software\\songcrate-tests", "text"), "D:\\Jeux\\BeamNG \xC3\xA9t\xC3\xA9");
  const auto expanded = user_registry_text("Software\\songcrate-tests", "expandable");
  ASSERT_TRUE(expanded.has_value());
  EXPECT_TRUE(expanded->ends_with("\\BeamNG")) << *expanded;
  EXPECT_EQ(expanded->find('%'), std::string::npos) << *expanded;
  EXPECT_EQ(user_registry_text("Software\\songcrate-tests", "number"), std::nullopt);
  EXPECT_EQ(user_registry_text("Software\\songcrate-tests", "missing"), std::nullopt);
  EXPECT_EQ(user_registry_text("Software\\songcrate-tests-missing", "text"), std::nullopt);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
}
#else
// Where there is no registry, every rule that reads one is passed over.
TEST(UserRegistryText, NothingWithoutARegistry) {
  EXPECT_EQ(user_registry_text("SOFTWARE\\BeamNG\\BeamNG.drive", "userpath_override"), std::nullopt);
}
#endif

}  // namespace
}  // namespace songcrate
