// kestro.exe as a Windows user meets it, run under wine from this native
// test: file names with drive letters and backslashes, the input under other
// spellings, Cyrillic names, devices, a read-only target, a short name and a
// second drive letter; the console's line ends; the DLLs the program needs.
//
// Wine shows the root of the POSIX file system as drive Z:, so a scratch
// directory /tmp/kestro-test-x is Z:\tmp\kestro-test-x to kestro.exe, and
// the drive's current directory is the one the run starts in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pt3_builder.h"
#include "tests/support/run_binary.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

#define REQUIRE_WINDOWS_BUILD()                                                                        \
  if (!testing_windows_build()) GTEST_SKIP() << "KESTRO_TEST_PROGRAM names no Windows kestro.exe"

const std::string pt3_is_it = "Error: pt3-file=it-file!\n\n";

std::string cant_open(const std::string& path, const std::string& mode) {
  return "\nCan't open file \"" + path + "\" for " + mode + "!\n\n";
}

// The name kestro.exe sees for a POSIX path: drive Z: and backslashes.
std::string windows_name(const fs::path& path) {
  std::string name = "Z:" + path.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// The wine prefix the launcher starts kestro.exe in.
fs::path wine_prefix() {
  for (const std::string& word : program_under_test().launcher) {
    if (word.rfind("WINEPREFIX=", 0) == 0) return word.substr(11);
  }
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr) return prefix;
  const char* home = std::getenv("HOME");
  return home != nullptr ? fs::path(home) / ".wine" : fs::path();
}

// Another program in the same wine prefix: wine's own cmd, say.
RunResult run_in_wine(const std::string& binary, const std::vector<std::string>& arguments, const fs::path& dir) {
  Program program = program_under_test();
  program.binary = binary;
  return run_program(program, arguments, dir);
}

Bytes song_module() {
  return Pt3Builder().title("AB").tempo(3).positions({0}).pattern(0, "D2 CC 5D 00", "D0 00", "D0 00").build();
}

const std::string cyrillic_name = "\u041c\u0435\u043b\u043e\u0434\u0438\u044f.pt3";          // Мелодия.pt3
const std::string cyrillic_capitals = "\u041c\u0415\u041b\u041e\u0414\u0418\u042f.PT3";      // МЕЛОДИЯ.PT3
const std::string cyrillic_missing = "\u041f\u0435\u0441\u043d\u044f.pt3";                   // Песня.pt3

using DirStep = std::function<void(const fs::path&)>;

struct WindowsCase {
  const char* name;
  std::vector<std::string> args;  // with the words of with_dir below
  std::string output;             // after the banner
  int exit_code;
  DirStep prepare = {};
  DirStep check = {};
};

// In the arguments and the output: {win} is the scratch directory as
// kestro.exe names it (Z:\tmp\kestro-test-x), {win_lower} the same with a
// small drive letter, {rooted} the same without the drive (\tmp\kestro-test-x),
// {name} the directory's own name.
std::string with_dir(std::string text, const fs::path& dir) {
  const std::string win = windows_name(dir);
  const std::pair<std::string, std::string> words[] = {
      {"{win}", win}, {"{win_lower}", "z" + win.substr(1)}, {"{rooted}", win.substr(2)},
      {"{name}", dir.filename().string()}};
  for (const auto& [word, value] : words) {
    for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), value);
  }
  return text;
}

// Every case starts from a scratch directory holding song.pt3, sub\song.pt3
// and Мелодия.pt3, and checks that they come out unchanged.
void run_case(const WindowsCase& c) {
  SCOPED_TRACE(c.name);
  ScratchDir dir;
  const Bytes module = song_module();
  fs::create_directory(dir / "sub");
  for (const char* name : {"song.pt3", "sub/song.pt3"}) write_file(dir / name, module);
  write_file(dir.path() / cyrillic_name, module);
  if (c.prepare) c.prepare(dir.path());
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(with_dir(arg, dir.path()));

  const RunResult result = run_kestro(args, dir.path());
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.after_banner(), with_dir(c.output, dir.path()));
  for (const std::string& name : {std::string("song.pt3"), std::string("sub/song.pt3"), cyrillic_name}) {
    EXPECT_EQ(read_file(dir.path() / name), module) << name << " was changed";
  }
  if (c.check) c.check(dir.path());
}

DirStep written(const std::string& name) {
  return [name](const fs::path& dir) { EXPECT_TRUE(fs::exists(dir / name)) << name; };
}
DirStep absent(const std::string& name) {
  return [name](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / name)) << name; };
}

TEST(WindowsNames, DriveLettersBackslashesAndCyrillic) {
  REQUIRE_WINDOWS_BUILD();
  const WindowsCase cases[] = {
      {"drive_letter_path", {"{win}\\song.pt3", "song.it"}, converting("{win}\\song.pt3") + "OK\n\n", 0, {},
       written("song.it")},
      {"backslash_relative", {"sub\\song.pt3", "sub\\song.it"}, converting("sub\\song.pt3") + "OK\n\n", 0, {},
       written("sub/song.it")},
      {"forward_slash_after_the_drive", {"{win}/sub/song.pt3", "{win}\\SUB\\out.it"},
       converting("{win}/sub/song.pt3") + "OK\n\n", 0, {}, written("sub/out.it")},
      {"cyrillic_input", {cyrillic_name, "song.it"}, converting(cyrillic_name) + "OK\n\n", 0, {}, written("song.it")},
      {"cyrillic_output", {"song.pt3", "\u041c\u0435\u043b\u043e\u0434\u0438\u044f.it",
                           "\u041c\u0435\u043b\u043e\u0434\u0438\u044f.txt"},
       converting("song.pt3") + "OK\n\n", 0, {}, written("\u041c\u0435\u043b\u043e\u0434\u0438\u044f.txt")},
      {"cyrillic_missing", {cyrillic_missing, "song.it"},
       converting(cyrillic_missing) + cant_open(cyrillic_missing, "read"), 1, {}, absent("song.it")},
      {"cyrillic_capitals_are_the_input", {cyrillic_name, cyrillic_capitals}, pt3_is_it, 1},
  };
  for (const WindowsCase& c : cases) run_case(c);
}

// The pt3-file under another spelling as the it-file or the text-file.
TEST(WindowsNames, InputUnderOtherSpellingsIsRefused) {
  REQUIRE_WINDOWS_BUILD();
  const WindowsCase cases[] = {
      {"other_case", {"song.pt3", "SONG.PT3"}, pt3_is_it, 1},
      {"drive_letter_and_case", {"song.pt3", "{win}\\Song.Pt3"}, pt3_is_it, 1},
      {"lower_case_drive_letter", {"{win}\\song.pt3", "{win_lower}\\song.pt3"}, pt3_is_it, 1},
      {"rooted_without_drive", {"song.pt3", "{rooted}\\song.pt3"}, pt3_is_it, 1},
      {"dot_backslash", {"song.pt3", ".\\song.pt3"}, pt3_is_it, 1},
      {"dot_dot_backslash", {"sub\\song.pt3", "..\\{name}\\sub\\song.pt3"}, pt3_is_it, 1},
      {"forward_slash", {"sub\\song.pt3", "sub/song.pt3"}, pt3_is_it, 1},
      {"drive_relative", {"song.pt3", "Z:song.pt3"}, pt3_is_it, 1},
      {"long_name_prefix", {"song.pt3", "\\\\?\\{win}\\song.pt3"}, pt3_is_it, 1},
      {"trailing_dot", {"song.pt3", "song.pt3."}, pt3_is_it, 1},
      {"text_file_is_the_input", {"song.pt3", "song.it", "{win}\\.\\SONG.pt3"}, "Error: pt3-file=txt-file!\n\n", 1,
       {}, absent("song.it")},
      {"text_file_is_the_it_file", {"song.pt3", "song.it", ".\\SONG.IT"}, "Error: it-file=txt-file!\n\n", 1, {},
       absent("song.it")},
  };
  for (const WindowsCase& c : cases) run_case(c);
}

// Devices are never read: CON would wait for the keyboard.
TEST(WindowsNames, DevicesAreNotRead) {
  REQUIRE_WINDOWS_BUILD();
  for (const std::string device : {"CON", "NUL", "AUX", "COM1", "PRN", "LPT1", "\\\\.\\NUL", "\\\\.\\CON", "nul"}) {
    run_case({"device", {device, "song.it"}, converting(device) + cant_open(device, "read"), 1, {}, absent("song.it")});
  }
}

TEST(WindowsNames, OutputsThatCannotBeWritten) {
  REQUIRE_WINDOWS_BUILD();
  const Bytes old_bytes = {1, 2, 3};
  const DirStep read_only = [old_bytes](const fs::path& dir) {
    write_file(dir / "old.it", old_bytes);
    chmod((dir / "old.it").c_str(), 0444);  // wine shows the file as read-only
  };
  const DirStep unchanged = [old_bytes](const fs::path& dir) { EXPECT_EQ(read_file(dir / "old.it"), old_bytes); };
  const WindowsCase cases[] = {
      {"read_only_it_file", {"song.pt3", "old.it"}, converting("song.pt3") + cant_open("old.it", "write"), 1,
       read_only, unchanged},
      {"read_only_text_file", {"song.pt3", "song.it", "old.it"}, converting("song.pt3") + cant_open("old.it", "write"),
       1, read_only, unchanged},
      // The IT module of an earlier run stays too: the new one was never put in place.
      {"read_only_text_file_after_an_old_it_file", {"song.pt3", "song.it", "old.it"},
       converting("song.pt3") + cant_open("old.it", "write"), 1,
       [=](const fs::path& dir) {
         read_only(dir);
         write_file(dir / "song.it", old_bytes);
       },
       [=](const fs::path& dir) {
         unchanged(dir);
         EXPECT_EQ(read_file(dir / "song.it"), old_bytes);
       }},
      {"drive_that_does_not_exist", {"song.pt3", "Q:\\song.it"},
       converting("song.pt3") + cant_open("Q:\\song.it", "write"), 1},
      {"directory", {"song.pt3", "sub"}, converting("song.pt3") + cant_open("sub", "write"), 1},
      {"directory_with_backslash", {"song.pt3", "{win}\\sub\\"}, converting("song.pt3") + cant_open("{win}\\sub\\", "write"),
       1},
  };
  for (const WindowsCase& c : cases) run_case(c);
}

// Writing takes disk files only: a name Windows reads as a device, with any
// extension, is refused before anything is written; the bare name NUL
// discards the bytes as /dev/null does.
TEST(WindowsNames, DevicesAreNotWritten) {
  REQUIRE_WINDOWS_BUILD();
  const DirStep nothing_new = [](const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"song.pt3", "sub", cyrillic_name}));
  };
  for (const std::string device : {"nul.it", "CON", "COM1.txt", "AUX", "\\\\.\\COM1", "lpt1.it", "Con .it", "{win}\\prn.txt"}) {
    run_case({"it_file", {"song.pt3", device}, converting("song.pt3") + cant_open(device, "write"), 1, {}, nothing_new});
    run_case({"text_file", {"song.pt3", "song.it", device}, converting("song.pt3") + cant_open(device, "write"), 1, {},
              nothing_new});
  }
  run_case({"bare_nul", {"song.pt3", "NUL"}, converting("song.pt3") + "OK\n\n", 0, {}, nothing_new});
  run_case({"bare_nul_for_the_report", {"song.pt3", "song.it", "nul"}, converting("song.pt3") + "OK\n\n", 0, {},
            written("song.it")});
}

// The short name Windows gives a long one (here of the file and its folder),
// as cmd reports it.
TEST(WindowsNames, InputByItsShortName) {
  REQUIRE_WINDOWS_BUILD();
  ScratchDir dir;
  const std::string long_name = "Alongsongfilename.pt3";
  write_file(dir / long_name, song_module());
  write_file(dir / "short.bat", [&] {
    const std::string text = "@for %%I in (\"" + long_name + "\") do @echo %%~sI\r\n";
    return Bytes(text.begin(), text.end());
  }());
  const RunResult named = run_in_wine("cmd", {"/c", "short.bat"}, dir.path());
  const std::string short_name = named.output.substr(0, named.output.find_first_of("\r\n"));
  if (named.exit_code != 0 || short_name.empty() || short_name == windows_name(dir / long_name)) {
    GTEST_SKIP() << "no short name from cmd: " << named.output;
  }
  const RunResult result = run_kestro({long_name, short_name}, dir.path());
  EXPECT_EQ(result.exit_code, 1) << short_name;
  EXPECT_EQ(result.after_banner(), pt3_is_it) << short_name;
  EXPECT_EQ(read_file(dir / long_name), song_module());
  std::printf("short name: %s\n", short_name.c_str());
}

// A second drive letter for the scratch directory, as subst makes one; under
// wine a drive is a link in the prefix's dosdevices folder.
TEST(WindowsNames, InputThroughAnotherDriveLetter) {
  REQUIRE_WINDOWS_BUILD();
  const fs::path devices = wine_prefix() / "dosdevices";
  if (!fs::is_directory(devices)) GTEST_SKIP() << "no wine prefix at " << wine_prefix();
  ScratchDir dir;
  write_file(dir / "song.pt3", song_module());
  std::string drive;
  for (char letter = 'r'; letter <= 'y' && drive.empty(); ++letter) {
    std::error_code error;
    fs::create_directory_symlink(dir.path(), devices / (std::string(1, letter) + ":"), error);
    if (!error) drive = std::string(1, letter);
  }
  ASSERT_FALSE(drive.empty()) << "no free drive letter in " << devices;
  const std::string upper = std::string(1, static_cast<char>(drive[0] - 'a' + 'A'));
  const RunResult refused = run_kestro({"song.pt3", upper + ":\\song.pt3"}, dir.path());
  const RunResult converted = run_kestro({upper + ":\\song.pt3", "song.it"}, dir.path());
  fs::remove(devices / (drive + ":"));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.after_banner(), pt3_is_it);
  EXPECT_EQ(converted.exit_code, 0);
  EXPECT_EQ(converted.after_banner(), converting(upper + ":\\song.pt3") + "OK\n\n");
  EXPECT_EQ(read_file(dir / "song.pt3"), song_module());
}

// The console text as it comes, before the tests' CR LF to LF: UTF-8 box
// drawing and CR LF line ends, here redirected into a pipe.
TEST(WindowsConsole, Utf8TextWithCrLfLineEnds) {
  REQUIRE_WINDOWS_BUILD();
  Program raw = program_under_test();
  raw.windows = false;  // the output as it came
  ScratchDir dir;
  write_file(dir / "song.pt3", song_module());
  const RunResult result = run_program(raw, {"song.pt3", "song.it"}, dir.path());
  ASSERT_EQ(result.exit_code, 0);
  std::string expected = expected_banner() + converting("song.pt3") + "OK\n\n";
  for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2) expected.insert(at, "\r");
  EXPECT_EQ(result.output, expected);
}

// A console, as wine makes one for a program on a terminal: the program
// runs under script(1), on a pseudo-terminal, and wine's console draws what
// it is given with terminal controls, which terminal_text reads back into
// plain text.
std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

RunResult run_on_a_terminal(const std::string& binary, const std::vector<std::string>& arguments,
                            const fs::path& dir) {
  std::string command;
  for (const std::string& word : program_under_test().launcher) command += shell_quoted(word) + " ";
  command += shell_quoted(binary);
  for (const std::string& argument : arguments) command += " " + shell_quoted(argument);
  return run_program(Program{{}, "script", false}, {"-qec", command, "/dev/null"}, dir);
}

// Cursor shown and hidden, line erased: dropped; cursor forward n: n spaces; CR: dropped.
std::string terminal_text(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') continue;
    if (raw[i] != '\x1b' || i + 1 >= raw.size() || raw[i + 1] != '[') {
      text += raw[i];
      continue;
    }
    std::size_t end = i + 2;
    while (end < raw.size() && (std::isdigit(static_cast<unsigned char>(raw[end])) || raw[end] == '?' || raw[end] == ';')) ++end;
    if (end < raw.size() && raw[end] == 'C') text += std::string(std::max(1, std::atoi(raw.c_str() + i + 2)), ' ');
    i = end;
  }
  return text;
}

bool have_script() { return std::system("script -V >/dev/null 2>&1") == 0; }

TEST(WindowsConsole, OnAConsoleTheBoxAndCyrillicShow) {
  REQUIRE_WINDOWS_BUILD();
  if (!have_script()) GTEST_SKIP() << "no script(1) to give wine a terminal";
  ScratchDir dir;
  write_file(dir.path() / cyrillic_name, song_module());
  const RunResult shown = run_on_a_terminal(program_under_test().binary, {cyrillic_name, "song.it"}, dir.path());
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(terminal_text(shown.output), expected_banner() + converting(cyrillic_name) + "OK\n\n");
  const RunResult missing = run_on_a_terminal(program_under_test().binary, {cyrillic_missing, "song.it"}, dir.path());
  EXPECT_EQ(terminal_text(missing.output),
            expected_banner() + converting(cyrillic_missing) + cant_open(cyrillic_missing, "read"));
}

// cmd's chcp before and after: the console's code page, UTF-8 only while the run lasts.
TEST(WindowsConsole, CodePageIsPutBack) {
  REQUIRE_WINDOWS_BUILD();
  if (!have_script()) GTEST_SKIP() << "no script(1) to give wine a terminal";
  ScratchDir dir;
  write_file(dir / "song.pt3", song_module());
  const std::string batch = "@chcp\r\n@\"" + windows_name(program_under_test().binary) + "\" song.pt3 song.it\r\n@chcp\r\n";
  write_file(dir / "run.bat", Bytes(batch.begin(), batch.end()));
  const std::string text = terminal_text(run_on_a_terminal("cmd", {"/c", "run.bat"}, dir.path()).output);
  const std::size_t first = text.find("Active code page: "), last = text.rfind("Active code page: ");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(first, last) << text;
  const std::string before = text.substr(first, text.find('\n', first) - first);
  const std::string after = text.substr(last, text.find('\n', last) - last);
  EXPECT_EQ(after, before);
  EXPECT_NE(before, "Active code page: 65001") << "the test needs a console that starts in another code page";
  EXPECT_NE(text.find(converting("song.pt3") + "OK"), std::string::npos) << text;
  std::printf("console code page before and after the run: %s\n", before.c_str() + 18);
}

// The volume option from a cmd batch file, as a user types it, with and
// without quotes: one argument either way, the same table as the native build's.
TEST(WindowsCmd, VolumeOptionWithAndWithoutQuotes) {
  REQUIRE_WINDOWS_BUILD();
  const std::string table = "/v1,2,4,6,8,11,14,18,22,27,32,38,45,54,64";
  ScratchDir dir;
  write_file(dir / "song.pt3", song_module());
  const std::string exe = "\"" + windows_name(program_under_test().binary) + "\"";
  const std::string batch = "@" + exe + " " + table + " song.pt3 plain.it\r\n@echo exit %errorlevel%\r\n" +
                            "@" + exe + " \"" + table + "\" song.pt3 quoted.it\r\n@echo exit %errorlevel%\r\n";
  write_file(dir / "run.bat", Bytes(batch.begin(), batch.end()));
  const RunResult run = run_in_wine("cmd", {"/c", "run.bat"}, dir.path());
  EXPECT_EQ(run.exit_code, 0);
  const std::string converted = converting("song.pt3") + "OK\n\nexit 0\n";
  const std::size_t first = run.output.find(converted);
  EXPECT_NE(first, std::string::npos) << run.output;
  EXPECT_NE(run.output.find(converted, first + 1), std::string::npos) << run.output;
  ASSERT_EQ(run_program(native_program(), {table, "song.pt3", "native.it"}, dir.path()).exit_code, 0);
  EXPECT_EQ(read_file(dir / "plain.it"), read_file(dir / "native.it"));
  EXPECT_EQ(read_file(dir / "quoted.it"), read_file(dir / "native.it"));
}

TEST(WindowsBuild, ImportsOnlyWindowsSystemDlls) {
  REQUIRE_WINDOWS_BUILD();
  const std::string command = std::string(KESTRO_MINGW_OBJDUMP) + " -p '" + program_under_test().binary + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> dlls;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text = line;
    const std::size_t at = text.find("DLL Name: ");
    if (at == std::string::npos) continue;
    std::string dll = text.substr(at + 10);
    dll.erase(dll.find_last_not_of("\r\n ") + 1);
    std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
    dlls.insert(dll);
  }
  ASSERT_EQ(pclose(pipe), 0);
  // What every Windows has: no C++ runtime, libgcc or winpthread DLL.
  const std::set<std::string> system = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll", "advapi32.dll"};
  EXPECT_FALSE(dlls.empty());
  for (const std::string& dll : dlls) EXPECT_EQ(system.count(dll), 1u) << dll << " is not a Windows system DLL";
  std::printf("kestro.exe: %ju bytes, imports", static_cast<std::uintmax_t>(fs::file_size(program_under_test().binary)));
  for (const std::string& dll : dlls) std::printf(" %s", dll.c_str());
  std::printf("\n");
}

}  // namespace
}  // namespace kestro::testing
