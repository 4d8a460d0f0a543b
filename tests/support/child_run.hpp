// A front end's run in a child of the test process, through its library: standard input from a
// file of keys, standard output and error into files, so that the run's terminal, signals and
// process end are its own and never the test runner's.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace testing_support {

// The whole contents of a file; empty when it cannot be read.
std::string whole_file_text(const std::filesystem::path& file);

struct ChildRun {
  int status = -1;  // the exit status; -1 when the child did not exit by itself
  std::string out, err;
};

// Runs `body` in a child in the folder `cwd` with `keys` on its standard input; the child's exit
// status is what `body` returns (an exception that escapes it: status 2, its text on standard
// error). `scratch` holds the files of the standard streams. The child is ended after 60 s.
ChildRun run_in_child(const std::function<int()>& body, const std::filesystem::path& cwd,
                      const std::string& keys, const std::filesystem::path& scratch);

}  // namespace testing_support
