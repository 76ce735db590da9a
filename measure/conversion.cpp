/*
 * Runs the converter as a child process and reports only how it ended, and ties a scratch
 * directory to an object's lifetime.
 */
#include "measure/conversion.h"

#include <stdlib.h>  // mkdtemp

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "system/processes.h"

namespace kestro::measure {

int run_converter(const std::string& kestro, const std::vector<std::string>& arguments) {
  system::ChildSetup setup;
  setup.output = system::Output::discarded;
  setup.errors = system::Output::discarded;
  const system::Finished finished = system::run_to_end(kestro, arguments, setup);
  return finished.started && finished.signal == 0 ? finished.exit_code : -1;
}

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp replaces the six X's in place, so pattern holds the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-measure-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // With an error code, remove_all reports a failed removal here instead of throwing from the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kestro::measure
