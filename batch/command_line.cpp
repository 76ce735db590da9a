#include <cstdlib>

#include "batch/batch.h"
#include "driver/chip_option.h"
#include "driver/volume_option.h"

namespace kestro::batch {

const char usage_text[] =
    "Usage: kestro-batch [options] [kestro options] SOURCE TARGET\n"
    "\n"
    "Converts every PT3 module (*.pt3, any case) in the folder tree SOURCE into\n"
    "an IT module at the same relative path under TARGET, by running kestro on\n"
    "each. Nothing is written into SOURCE. A log of every module, tab-separated,\n"
    "goes to TARGET/kestro-batch.log, a line as each module ends.\n"
    "\n"
    "Options:\n"
    "  -j, --jobs N   convert N modules at a time (default: one a processor)\n"
    "  -r, --report   also write each module's report beside it (NAME.txt)\n"
    "  -h, --help     show this text and end\n"
    "      --version  show the version and end\n"
    "  --             end of options (for a SOURCE that begins with -)\n"
    "\n"
    "kestro options (/vN1,...,N15, /s), each at most once and before SOURCE, are\n"
    "checked and handed to kestro as they are.\n"
    "\n"
    "Exit code: 0 when every module converted, 1 when any was refused or not\n"
    "converted, 2 for a usage error.\n";

namespace {

bool read_jobs(const std::string& text, int& jobs) {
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
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      rest.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
    } else if (argument == "-h" || argument == "--help") {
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
      if (!read_jobs(arguments[++i], options.jobs)) {
        error = "the number of jobs must be from 1 to 1024, not \"" + arguments[i] + "\"";
        return false;
      }
    } else if (argument.rfind("--jobs=", 0) == 0 || (argument.rfind("-j", 0) == 0 && argument[1] == 'j')) {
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
  // kestro's options first, each in a form kestro takes and at most once,
  // so that a mistake is one usage error here and not the same refusal for
  // every module; then SOURCE and TARGET, and nothing else.
  std::size_t names = 0;
  bool volume_seen = false, chip_seen = false;
  for (; names < rest.size(); ++names) {
    const std::string& option = rest[names];
    VolumeTable table;
    if (is_volume_option(option.c_str())) {
      if (volume_seen) {
        error = "kestro option \"" + option + "\" given twice (one volume table)";
        return false;
      }
      if (!read_volume_option(option.c_str(), table)) {
        error = "incorrect volume table \"" + option + "\" (/vN1,N2,...,N15, each from 0 to 64)";
        return false;
      }
      volume_seen = true;
    } else if (is_chip_option(option.c_str())) {
      if (chip_seen) {
        error = "kestro option \"" + option + "\" given twice";
        return false;
      }
      chip_seen = true;
    } else {
      break;
    }
    options.kestro_options.push_back(option);
  }
  for (std::size_t i = names; i < rest.size(); ++i) {
    if (is_volume_option(rest[i].c_str()) || is_chip_option(rest[i].c_str())) {
      error = "unexpected argument \"" + rest[i] + "\" (kestro options go before SOURCE)";
      return false;
    }
  }
  const std::size_t name_count = rest.size() - names;
  if (name_count < 2) {
    error = name_count == 0 ? "SOURCE and TARGET are missing" : "TARGET is missing";
    return false;
  }
  if (name_count > 2) {
    // A rooted name such as "/music/in" is a name, never a kestro option.
    error = "unexpected argument \"" + rest[names] + "\" (only SOURCE and TARGET follow the options)";
    return false;
  }
  options.source = rest[names];
  options.target = rest[names + 1];
  if (options.source.empty() || options.target.empty()) {
    error = "SOURCE and TARGET must not be empty";
    return false;
  }
  return true;
}

}  // namespace kestro::batch
