// A pseudo-terminal pair for tests that need a real terminal: the master side is what the
// technician's terminal window would be, the other side is what the program reads and writes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testing_support {

class PseudoTerminal {
 public:
  PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    name_ = ::ptsname(master_);
    terminal_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0 && terminal_ >= 0; }
  int master() const { return master_; }
  // The program's side, opened without making it anyone's controlling terminal.
  int terminal() const { return terminal_; }
  const std::string& name() const { return name_; }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::string name_;
};

}  // namespace testing_support
