/*
 * Turns the argument list into BatchOptions in two passes. The first takes the batch options and
 * sets the rest aside in order; the second takes the last two of those as SOURCE and TARGET and
 * tests whatever stood before them as kestro options. The first mistake ends the reading with its
 * reason in error, so options is complete only after a true result, and with help or version set
 * it holds no folders.
 */
#include <cstdlib>

#include "batch/batch.h"
#include "driver/chip_option.h"
#include "driver/volume_option.h"
#include "system/folders.h"
#include "system/names.h"

namespace kestro::batch {

// The extern declaration in batch.h gives this const array external linkage, so run_batch can
// print it.
const char usage_text[] =
    "Usage: kestro-batch [options] [kestro options] SOURCE TARGET\n"
    "\n"
    "Converts every PT3 module (*.pt3, any case) in the folder tree SOURCE into\n"
    "an IT module at the same relative path under TARGET, by running kestro on\n"
    "each. Nothing is written into SOURCE. A log of every module, tab-separated,\n"
    "goes to TARGET/kestro-batch.log.\n"
    "\n"
    "Options:\n"
    "  -j, --jobs N   convert N modules at a time (default: one a processor)\n"
    "  -r, --report   also write each module's report beside it (NAME.txt)\n"
    "  -h, --help     show this text and end\n"
    "      --version  show the version and end\n"
    "  --             end of options (for a SOURCE that begins with -)\n"
    "\n"
    "kestro options (/vN1,...,N15, /s) are handed to kestro as they are.\n"
    "\n"
    "Exit code: 0 when every module converted, 1 when any was refused or not\n"
    "converted, 2 for a usage error.\n";

namespace {

bool read_jobs(const std::string& text, int& jobs) {
  // With at most four digits atoi cannot overflow: "0016" gives 16, "00016" is refused. jobs is
  // stored before the range test, so after false it may hold a number out of range.
  if (text.empty() || text.size() > 4) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  jobs = std::atoi(text.c_str());
  return jobs >= 1 && jobs <= 1024;
}

}  // namespace

bool read_command_line(const std::vector<std::string>& arguments, BatchOptions& options, std::string& error) {
  std::vector<std::string> rest;  // kestro options, SOURCE, TARGET
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" and everything after "--" count as names.
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      rest.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
    } else if (argument == "-h" || argument == "--help") {
      // Returns at once, so later arguments go unchecked and SOURCE and TARGET may be absent.
      options.help = true;
      return true;
    } else if (argument == "--version") {
      options.version = true;
      return true;
    } else if (argument == "-r" || argument == "--report") {
      options.report = true;
    } else if (argument == "-j" || argument == "--jobs") {
      if (i + 1 == arguments.size()) {
        error = "option " + argument + " needs a number";
        return false;
      }
      // The increment steps over the number, so the loop does not read it as an argument of its
      // own, and the message below finds it at arguments[i].
      if (!read_jobs(arguments[++i], options.jobs)) {
        error = "the number of jobs must be from 1 to 1024, not \"" + arguments[i] + "\"";
        return false;
      }
    } else if (argument.rfind("--jobs=", 0) == 0 || (argument.rfind("-j", 0) == 0 && argument[1] == 'j')) {
      // The second character tells the forms apart: "-j8" drops two characters, "--jobs=8" drops
      // seven, and both leave "8".
      const std::string number = argument[1] == 'j' ? argument.substr(2) : argument.substr(7);
      if (!read_jobs(number, options.jobs)) {
        error = "the number of jobs must be from 1 to 1024, not \"" + number + "\"";
        return false;
      }
    } else {
      error = "unknown option " + argument;
      return false;
    }
  }
  if (rest.size() < 2) {
    error = rest.empty() ? "SOURCE and TARGET are missing" : "TARGET is missing";
    return false;
  }
  options.source = rest[rest.size() - 2];
  options.target = rest[rest.size() - 1];
  std::string resolved;
  // For "/s A B" only index 0 is tested, since A and B are the folders.
  for (std::size_t i = 0; i + 2 < rest.size(); ++i) {
    // kestro's options as kestro knows them, or (for options it learns later)
    // one "/" and a letter or more that name no file; a name such as
    // "/music/in" or "songs" is a stray name, not an option.
    const std::string& option = rest[i];
    const bool known = is_volume_option(option.c_str()) || is_chip_option(option.c_str());
    if (!known && (option.size() < 2 || option[0] != '/' || option.find_first_of("/\\", 1) != std::string::npos ||
                   system::is_folder(option) || system::existing_full_name(option, resolved))) {
      error = "unexpected argument \"" + rest[i] + "\" (only SOURCE and TARGET follow the options)";
      return false;
    }
    options.kestro_options.push_back(rest[i]);
  }
  if (options.source.empty() || options.target.empty()) {
    error = "SOURCE and TARGET must not be empty";
    return false;
  }
  return true;
}

}  // namespace kestro::batch
