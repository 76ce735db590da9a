// The Windows side of the platform (run under wine): the start directory,
// what opens for reading and writing, the console's code page, and whole
// runs against files that another handle holds or that Windows names in
// other ways. The runs are made in this process, the run's code as kestro.exe
// runs it, so that the test itself can hold a file open without sharing
// while the run tries to write it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/checked_file.h"
#include "driver/run.h"
#include "system/console.h"
#include "system/names.h"
#include "tests/support/in_memory_run.h"
#include "tests/support/pt3_builder.h"
#include "tests/support/scratch_dir.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// The length -1 makes the call convert up to and including the terminating null, so text can be
// read as a C string. A name that needs more than 4096 bytes makes the call return 0, and the
// result is then an empty string.
std::string utf8(const std::wstring& wide) {
  char text[4096];
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text, sizeof text, nullptr, nullptr);
  return length > 0 ? std::string(text) : std::string();
}

// The whole message is compared, line ends included. The leading newline matters in a run, where
// the message follows a "Converting: ..." line that has not been ended yet.
std::string cant_open(const std::string& path, const char* mode) {
  return "\nCan't open file \"" + path + "\" for " + mode + "!\n\n";
}

// checked_open in a captured run: the console text, empty when it opened.
std::string open_message(const std::string& path, const char* mode) {
  // The opened file goes straight to fclose, so no handle is left to disturb the next check. This
  // needs checked_open never to return null: a refusal has to leave the lambda some other way.
  const testing::CapturedRun run = testing::capture_run([&] { std::fclose(checked_open(path.c_str(), mode)); });
  return run.console;
}

// Puts the current directory back at the end of a test that moves it.
class CurrentDirectoryKept {
 public:
  CurrentDirectoryKept() { GetCurrentDirectoryW(MAX_PATH, saved_); }
  // A destructor does this because a failed ASSERT returns from the test body at once, and a plain
  // call at the end would then be passed over.
  ~CurrentDirectoryKept() { SetCurrentDirectoryW(saved_); }

 private:
  wchar_t saved_[MAX_PATH];
};

TEST(PlatformWindows, StartDirectoryAsWindowsGivesIt) {
  CurrentDirectoryKept kept;
  char text[system::path_bytes];
  // A drive's root keeps its trailing backslash. The check after the next move covers the opposite
  // case, a directory below the root, whose name must not end in one.
  ASSERT_NE(SetCurrentDirectoryW(L"C:\\"), 0);
  ASSERT_TRUE(system::current_directory(text));
  EXPECT_STREQ(text, "C:\\");
  // The drive letter is given in lower case on purpose. Only the first three characters are
  // compared afterwards, so the spelling of the rest of the name is left open.
  ASSERT_NE(SetCurrentDirectoryW(L"c:\\windows"), 0);
  ASSERT_TRUE(system::current_directory(text));
  EXPECT_EQ(std::string(text, 3), "C:\\") << "the drive letter in capitals: " << text;
  EXPECT_NE(text[std::strlen(text) - 1], '\\') << text;
}

// Devices, pipes and directories never open for reading: CON would wait for
// the keyboard and a pipe for its writer.
TEST(PlatformWindows, ReadingTakesDiskFilesOnly) {
  testing::ScratchDir dir;
  testing::write_file(dir / "song.pt3", {1, 2, 3});
  // The process id in the name keeps two runs of the test at the same time from meeting on one
  // pipe.
  const std::wstring pipe_name = L"\\\\.\\pipe\\kestro-test-" + std::to_wstring(GetCurrentProcessId());
  // The pipe exists but nobody writes to it, so a read that got through would wait. It stays open
  // until the loop is over, as its name must exist while it is tried.
  const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string directory = utf8(dir.path().wstring());
  for (const std::string& path : {std::string("CON"), std::string("NUL"), std::string("AUX"), std::string("COM1"),
                                  std::string("PRN"), std::string("\\\\.\\NUL"), std::string("\\\\.\\CON"),
                                  utf8(pipe_name), directory, directory + "\\"}) {
    EXPECT_EQ(open_message(path, "rb"), cant_open(path, "read")) << path;
  }
  CloseHandle(pipe);
  // An ordinary file in the same directory must still open, which shows that the refusals above do
  // not come from refusing everything.
  EXPECT_EQ(open_message(utf8(dir.path().wstring() + L"\\song.pt3"), "rb"), "");
}

// A drive letter no volume has.
char free_drive_letter() {
  // Bit 0 of the mask stands for A, so Q is bit 16 and Y is bit 24. When all nine letters tried
  // are in use the result is 0, which callers must check before building a path from it.
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Q'; letter <= 'Y'; ++letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) return letter;
  }
  return 0;
}

// The four paths fail for different reasons: a read-only attribute, a handle that shares nothing,
// a directory, and a drive that is not there. Each must give the same message.
TEST(PlatformWindows, WritingRefusedWithTheFileLeftAlone) {
  testing::ScratchDir dir;
  const Bytes old_bytes = {9, 9, 9};
  testing::write_file(dir / "readonly.it", old_bytes);
  testing::write_file(dir / "held.it", old_bytes);
  const std::wstring readonly = dir.path().wstring() + L"\\readonly.it", held = dir.path().wstring() + L"\\held.it";
  ASSERT_NE(SetFileAttributesW(readonly.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  // A share mode of 0 makes Windows refuse every further open of the file for reading or writing
  // while this handle lives, even from the same process.
  const HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const char letter = free_drive_letter();
  ASSERT_NE(letter, 0);

  for (const std::string& path : {utf8(readonly), utf8(held), utf8(dir.path().wstring()),
                                  std::string(1, letter) + ":\\song.it"}) {
    EXPECT_EQ(open_message(path, "wb"), cant_open(path, "write")) << path;
  }
  // The holder has to go before the file is read back, since it would refuse that open too. The
  // three old bytes then show that the failed open did not truncate the file.
  CloseHandle(holder);
  EXPECT_EQ(testing::read_file(dir / "held.it"), old_bytes);
  // Windows does not delete a file that has the read-only attribute, so the attribute is taken off
  // before the scratch directory goes away.
  SetFileAttributesW(readonly.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(testing::read_file(dir / "readonly.it"), old_bytes);
}

TEST(PlatformWindows, ConsoleShowsUtf8ForTheRunThenGetsItsCodePageBack) {
  // True only when the process had no console and this call gave it one, so that FreeConsole at
  // the end never detaches a console the test was started with.
  const bool allocated = GetConsoleOutputCP() == 0 && AllocConsole() != 0;
  const UINT before = GetConsoleOutputCP();
  if (before == 0) GTEST_SKIP() << "no console to set a code page on (wine without a display gives none)";
  // A code page other than UTF-8 is set first. On a console already showing UTF-8, the check
  // inside the block would pass even if the session changed nothing.
  ASSERT_NE(SetConsoleOutputCP(437), 0);
  {
    // The inner block ends the session's life before the next check, which expects 437 again and
    // not the code page found at the start.
    const system::ConsoleSession session;
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  }
  EXPECT_EQ(GetConsoleOutputCP(), 437u);
  SetConsoleOutputCP(before);
  if (allocated) FreeConsole();
}

// Whole runs in this process, as kestro.exe makes them.
struct RunOutcome {
  int exit_code;
  std::string console;
};
// The arguments hold no program name; the first one is the input file. The pointers refer to the
// caller's strings, which outlive the call. The exit code starts at -1, so a run that never
// returns a value cannot pass for 0 or 1.
RunOutcome run_in_process(const std::vector<std::string>& arguments) {
  std::vector<const char*> values;
  for (const std::string& argument : arguments) values.push_back(argument.c_str());
  RunOutcome outcome{-1, {}};
  outcome.console = testing::capture_run([&] {
                      outcome.exit_code = run_kestro(static_cast<int>(values.size()), values.data());
                    }).console;
  const std::string banner_end = "\xe2\x95\x9d\n\n";  // the box's last corner, a line end and the empty line
  // Everything up to and including the banner's end is cut off, so tests compare only what the run
  // says about its files. Without a banner the text stays whole.
  const std::size_t at = outcome.console.find(banner_end);
  if (at != std::string::npos) outcome.console.erase(0, at + banner_end.size());
  return outcome;
}

// One position that plays pattern 0 is enough for a real conversion. The bytes are the same on
// each call, so a test can compare the input file with them after a run.
Bytes song_module() {
  return testing::Pt3Builder().title("AB").positions({0}).pattern(0, "D2 CC 5D 00", "D0 00", "D0 00").build();
}

// GoogleTest makes a new fixture object for each test, so each one has its own directory with a
// fresh song.pt3. The module is kept as a member for checking that a run left its input alone.
class WindowsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir / "song.pt3", module);
    song = utf8(dir.path().wstring() + L"\\song.pt3");
  }
  // Only builds the name; no file is made, so it serves for outputs that do not exist yet.
  std::string in_dir(const wchar_t* name) const { return utf8(dir.path().wstring() + L"\\" + name); }

  testing::ScratchDir dir;
  const Bytes module = song_module();
  std::string song;
};

// Both outputs exist beforehand, and each pass holds one of them. The second pass shows that a
// text file that cannot be opened fails the run just as the module does.
TEST_F(WindowsRun, OutputHeldOpenByAnotherHandleWithoutSharing) {
  const Bytes old_bytes = {7, 7, 7};
  testing::write_file(dir / "song.it", old_bytes);
  testing::write_file(dir / "song.txt", old_bytes);
  for (const wchar_t* held : {L"song.it", L"song.txt"}) {
    const HANDLE holder = CreateFileW((dir.path().wstring() + L"\\" + held).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const RunOutcome run = run_in_process({song, in_dir(L"song.it"), in_dir(L"song.txt")});
    // Closed before anything is checked, because read_file could not open the held file otherwise.
    CloseHandle(holder);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, "Converting: " + song + "  " + cant_open(in_dir(held), "write"));
    EXPECT_EQ(testing::read_file(dir.path() / held), old_bytes);
  }
  EXPECT_EQ(testing::read_file(dir / "song.pt3"), module);
}

TEST_F(WindowsRun, InputByItsShortName) {
  testing::write_file(dir / "A long song file name.pt3", module);
  const std::wstring long_name = dir.path().wstring() + L"\\A long song file name.pt3";
  wchar_t short_name[MAX_PATH];
  const DWORD length = GetShortPathNameW(long_name.c_str(), short_name, MAX_PATH);
  // A length of 0 is a failure, MAX_PATH or more means the buffer was too small, and an unchanged
  // name means that there is no separate short name to test with.
  if (length == 0 || length >= MAX_PATH || long_name == short_name) {
    GTEST_SKIP() << "this file system gives no 8.3 short name";
  }
  // The output is the input under another name. The run must refuse before it opens anything for
  // writing, or the song would be lost; the last check compares its bytes.
  const RunOutcome run = run_in_process({utf8(long_name), utf8(short_name)});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.console, "Error: pt3-file=it-file!\n\n") << utf8(short_name);
  EXPECT_EQ(testing::read_file(dir / "A long song file name.pt3"), module);
}

TEST_F(WindowsRun, ConvertsByFullWideNames) {
  // The Cyrillic name reaches the run as UTF-8. Looking the file up by its wide name afterwards
  // proves that it was made under these very letters, not under some misread form of the bytes.
  const std::string it = in_dir(L"\u041c\u0435\u043b\u043e\u0434\u0438\u044f.it");  // Мелодия.it
  const RunOutcome run = run_in_process({song, it});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.console, "Converting: " + song + "  OK\n\n");
  EXPECT_TRUE(fs::exists(dir.path() / L"\u041c\u0435\u043b\u043e\u0434\u0438\u044f.it"));
}

}  // namespace
}  // namespace kestro
