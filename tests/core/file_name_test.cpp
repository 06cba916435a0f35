// Names from elsewhere (an upload, a held file going into an archive, a
// pet's declared files) as they are written down.
#include "core/file_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovel {
namespace {

TEST(FileNames, NamesFromElsewhereBecomeSafeNames) {
  const std::string long_stem(200 - 5, 'a');
  const std::vector<std::pair<std::string, std::string>> table = {
      {"../../x/photo.jpg", "photo.jpg"},
      {"a\\b:c?.txt", "b_c_.txt"},
      {"  .profile. ", "profile"},
      {"...", "file"},
      {"..", "file"},
      {"", "file"},
      {"con.txt", "_con.txt"},
      {"COM9", "_COM9"},
      {"lpt1.log", "_lpt1.log"},
      {"COM0.txt", "COM0.txt"},
      {std::string("nul\0l.txt", 9), "nul_l.txt"},
      {"tab\there|<>*\".md", "tab_here_____.md"},
      {"archive.tar.gz", "archive.tar.gz"},
      {"notes.thisisaverylongext", "notes.thisisaverylongext"},
      {long_stem + ".jpeg", std::string(115, 'a') + ".jpeg"},
      {std::string(130, 'n') + ".thisisaverylongext", std::string(120, 'n')},
      {"照片 1.heic", "照片 1.heic"},
      // Invisible and bidirectional controls are left out, other controls shown.
      {"photo\u202Egpj.exe", "photogpj.exe"},
      {"\u202E", "file"},
      {"a\u200Bb\u200Dc\uFEFF\u2066d\u2069\u202Ae\u202C\u200F\u061C.txt", "abcde.txt"},
      {"\u2067 report.pdf \u200E", "report.pdf"},
      {"next\u0085line\u009F.txt", "next_line_.txt"},
  };
  for (const auto& [offered, stored] : table) EXPECT_EQ(safe_file_name(offered), stored) << offered;
  // 120 characters, not bytes.
  std::string wide, cut;
  for (int i = 0; i < 130; ++i) wide += "文";
  for (int i = 0; i < 120; ++i) cut += "文";
  EXPECT_EQ(safe_file_name(wide), cut);
}

}  // namespace
}  // namespace tovel
