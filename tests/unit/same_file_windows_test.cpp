// The same-file test on Windows (run under wine): the textual rules with drive
// letters and backslashes, the full names Windows makes of relative ones, and
// the identity of existing files reached by other names.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "driver/same_file.h"
#include "tests/support/scratch_dir.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;

// Zeroed first and copied one byte short of the end, so the text stays terminated whatever its
// length.
StartDirectory start_at(const char* text) {
  StartDirectory start{};
  std::strncpy(start.text, text, sizeof start.text - 1);
  return start;
}

// UTF-8 text of a wide name, as the run holds names.
std::string utf8(const std::wstring& wide) {
  // The buffer takes the terminating null as well. A name that does not fit gives an empty string,
  // not a shortened one.
  char text[4096];
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text, sizeof text, nullptr, nullptr);
  return length > 0 ? std::string(text) : std::string();
}

// The inverse of utf8, for calls that take wide names. The size is counted in characters, not
// bytes, and a text that does not fit gives an empty string.
std::wstring wide(const std::string& text) {
  wchar_t name[4096];
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, name, 4096);
  return length > 0 ? std::wstring(name) : std::wstring();
}

// Takes the first two characters, so it relies on the current directory starting with a drive
// letter and not with a network name.
std::string current_drive() {
  wchar_t directory[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, directory);
  return utf8(std::wstring(directory, 2));  // "Z:"
}

// The two names are std::string and not plain pointers because one of them is put together at run
// time from the current drive.
struct PathCase {
  const char* name;
  const char* start;
  std::string p, q;
  bool same;
};

// C:\MUSIC is not the test's current directory, so a relative name matches
// a C:\MUSIC path only by the text; two relative names also match when
// Windows makes one full name of both.
TEST(SameFileWindows, TextAndFullNames) {
  // The dot, dot-dot and trailing-dot pairs differ as text and match only once Windows has made
  // full names of them. With Z: as the current drive, "Z:song.pt3" has no backslash after the
  // colon and so means song.pt3 in that drive's current directory. The Cyrillic pair needs a
  // comparison that ignores case beyond the English letters.
  const PathCase cases[] = {
      {"case_ignored", "C:\\MUSIC", "SONG.PT3", "song.pt3", true},
      {"relative_read_from_start", "C:\\MUSIC", "song.pt3", "c:\\music\\SONG.PT3", true},
      {"either_order", "C:\\MUSIC", "C:\\MUSIC\\song.pt3", "song.pt3", true},
      {"deeper_directory", "C:\\MUSIC", "song.pt3", "C:\\MUSIC\\SUB\\SONG.PT3", false},
      {"same_length_other_directory", "C:\\MUSIC", "song.pt3", "C:\\MUSIX\\SONG.PT3", false},
      {"root_start_is_its_own_separator", "C:\\", "song.pt3", "C:\\SONG.PT3", true},
      {"other_drive", "C:\\MUSIC", "C:\\A\\B.PT3", "D:\\A\\B.PT3", false},
      {"forward_slashes", "C:\\MUSIC", "song.pt3", "C:/MUSIC/song.pt3", true},
      {"mixed_separators", "C:\\MUSIC", "SUB/song.pt3", "sub\\SONG.PT3", true},
      {"dot_backslash", "C:\\MUSIC", ".\\song.pt3", "song.pt3", true},
      {"dot_dot", "C:\\MUSIC", "sub\\..\\song.pt3", "song.pt3", true},
      {"trailing_dot_dropped_by_windows", "C:\\MUSIC", "song.pt3.", "song.pt3", true},
      {"drive_relative_on_the_current_drive", "C:\\MUSIC", current_drive() + "song.pt3", "song.pt3", true},
      {"cyrillic_case_as_windows_compares", "C:\\MUSIC", "\u043c\u0435\u043b\u043e\u0434\u0438\u044f.pt3",
       "\u041c\u0415\u041b\u041e\u0414\u0418\u042f.PT3", true},
      {"other_names", "C:\\MUSIC", "a.it", "b.it", false},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(same_file(c.p.c_str(), c.q.c_str(), start_at(c.start)), c.same) << c.name;
  }
}

// A drive letter no volume has.
char free_drive_letter() {
  // Each drive has one bit, starting with A at bit 0, so the search begins at bit 16 for Q. A
  // result of 0 means that Q to Y are all taken.
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Q'; letter <= 'Y'; ++letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) return letter;
  }
  return 0;
}

// Each test reaches song.pt3 by some other name and expects a match. The file other.pt3 has the
// same bytes, so only identity can tell the two apart.
class SameFileIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir / "song.pt3", {1, 2, 3});
    testing::write_file(dir / "other.pt3", {1, 2, 3});
    song = utf8(dir.path().wstring() + L"\\song.pt3");
  }
  // The start directory plays no part here, since the names passed in are all full ones; it only
  // fills the parameter.
  bool same(const std::string& q) const { return same_file(song.c_str(), q.c_str(), start_at("C:\\MUSIC")); }
  std::string in_dir(const wchar_t* name) const { return utf8(dir.path().wstring() + L"\\" + name); }

  testing::ScratchDir dir;
  std::string song;
};

TEST_F(SameFileIdentity, HardLinkAndLongNameForms) {
  // The new name comes first and the existing file second. Both lie in one directory because a
  // hard link cannot cross volumes.
  ASSERT_NE(CreateHardLinkW((dir.path().wstring() + L"\\hard.it").c_str(), wide(song).c_str(), nullptr), 0);
  EXPECT_TRUE(same(in_dir(L"hard.it")));
  // This prefix tells Windows to take the rest of the name literally, so the text differs from
  // song while the file is the same.
  EXPECT_TRUE(same("\\\\?\\" + song)) << "a \\\\?\\ name";
  EXPECT_FALSE(same(in_dir(L"other.pt3"))) << "same bytes, another file";
  EXPECT_FALSE(same(in_dir(L"missing.pt3")));
}

TEST_F(SameFileIdentity, ShortName) {
  // Spaces and more than eight characters before the dot keep this name from being a valid 8.3
  // name itself, so any short form must differ from it.
  testing::write_file(dir / "A long song file name.pt3", {4, 5, 6});
  const std::wstring long_name = dir.path().wstring() + L"\\A long song file name.pt3";
  wchar_t short_name[MAX_PATH];
  const DWORD length = GetShortPathNameW(long_name.c_str(), short_name, MAX_PATH);
  // Skips when the call failed, when the buffer was too small, or when the volume keeps no short
  // name and returns the long one.
  if (length == 0 || length >= MAX_PATH || long_name == short_name) {
    GTEST_SKIP() << "this file system gives no 8.3 short name";
  }
  EXPECT_TRUE(same_file(utf8(long_name).c_str(), utf8(short_name).c_str(), start_at("C:\\MUSIC")))
      << utf8(short_name);
}

// What the subst command does: a drive letter for a directory.
TEST_F(SameFileIdentity, AnotherDriveLetterForTheDirectory) {
  const char letter = free_drive_letter();
  ASSERT_NE(letter, 0) << "no free drive letter";
  // DefineDosDeviceW wants the letter and colon without a trailing backslash, for example "Q:".
  const std::wstring drive = {static_cast<wchar_t>(letter), L':'};
  // The new drive letter is not tied to this process and would remain after it ends, so each way
  // out of the test from here on has to remove it.
  if (DefineDosDeviceW(0, drive.c_str(), dir.path().wstring().c_str()) == 0) {
    GTEST_SKIP() << "DefineDosDeviceW cannot make drive " << letter << ": here";
  }
  const std::string through_drive = std::string(1, letter) + ":\\song.pt3";
  // Checks that the file can really be reached through the new drive, so that a mapping without
  // effect leads to a skip and not to a false failure.
  if (GetFileAttributesW(wide(through_drive).c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Must come before the skip, which returns from the test at once.
    DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr);
    GTEST_SKIP() << "DefineDosDeviceW reported drive " << letter
                 << ": made, but no file is reached through it (wine 8's does that; the tests that run "
                    "kestro.exe under wine make a drive letter in the wine prefix instead)";
  }
  const bool found = same(through_drive);
  // The other file through the same drive must not match; otherwise a comparison that looked only
  // at the directory would pass.
  const bool other = same(std::string(1, letter) + ":\\other.pt3");
  // Both answers are already stored, because the drive has to exist during the comparison but must
  // be gone before the checks report.
  DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr);
  EXPECT_TRUE(found) << through_drive;
  EXPECT_FALSE(other);
}

TEST_F(SameFileIdentity, SymbolicLink) {
  const std::wstring link = dir.path().wstring() + L"\\link.it";
  if (CreateSymbolicLinkW(link.c_str(), wide(song).c_str(), 0x2 /* unprivileged create */) == 0) {
    GTEST_SKIP() << "no symbolic link could be made here (error " << GetLastError()
                 << "; Windows needs developer mode or the right to create them)";
  }
  // This call reads the attributes of the link itself, not of its target, so it tells whether the
  // link was made at all.
  if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "CreateSymbolicLinkW reported a link made, but there is none (wine 8's does that; the "
                    "tests that run kestro.exe under wine reach the input through a POSIX symbolic link)";
  }
  EXPECT_TRUE(same(utf8(link)));
}

// A UNC name for a local file: the administrative share of its drive.
TEST_F(SameFileIdentity, UncNameOfALocalShare) {
  // For a song named C:\tmp\song.pt3 this gives \\localhost\C$\tmp\song.pt3: the letter, a dollar
  // sign, and the rest after the colon. It needs the scratch directory to lie on a drive with a
  // letter.
  const std::string unc = std::string("\\\\localhost\\") + song[0] + "$" + song.substr(2);
  if (GetFileAttributesW(wide(unc).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no administrative share reaches " << unc << " here (wine has no SMB server)";
  }
  EXPECT_TRUE(same(unc));
}

}  // namespace
}  // namespace kestro
