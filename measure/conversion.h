// The real converter run on one module, as a child process.
#pragma once

#include <string>
#include <vector>

namespace kestro::measure {

// Runs `kestro` with `arguments`, its output thrown away; returns its exit
// code, or -1 when it could not be started or ended by a signal.
int run_converter(const std::string& kestro, const std::vector<std::string>& arguments);

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kestro::measure
