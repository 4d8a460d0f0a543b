/*
 * Forks the test process, puts files from the scratch folder on the child's descriptors 0 to 2,
 * runs the body there and returns its exit status with the text of both output files. The parent
 * reads those files only after waitpid, when the child has written its last byte.
 */
#include "support/child_run.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>

namespace testing_support {

std::string whole_file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ChildRun run_in_child(const std::function<int()>& body, const std::filesystem::path& cwd,
                      const std::string& keys, const std::filesystem::path& scratch) {
  static int serial = 0;
  const std::string tag = std::to_string(serial++);
  const std::filesystem::path in = scratch / ("keys" + tag), out = scratch / ("out" + tag),
                              err = scratch / ("err" + tag);
  std::ofstream(in, std::ios::binary) << keys;
  // Text still buffered here would be copied by the fork and flushed a second time by the child,
  // into its own output file.
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child == 0) {
    // Opened before chdir, so a relative scratch path still resolves against the parent's folder.
    const int fds[] = {::open(in.c_str(), O_RDONLY),
                       ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                       ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    for (int fd = 0; fd < 3; ++fd) ::dup2(fds[fd], fd);
    if (::chdir(cwd.c_str()) != 0) ::_exit(98);
    ::alarm(60);
    int status = 2;
    try {
      status = body();
    } catch (const std::exception& error) {
      std::cerr << error.what() << "\n";
    }
    // _exit does not flush C++ streams, so unflushed text would be lost.
    std::cout.flush();
    std::cerr.flush();
    ::_exit(status);
  }
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  return ChildRun{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, whole_file_text(out),
                  whole_file_text(err)};
}

}  // namespace testing_support
