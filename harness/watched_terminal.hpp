// A front end's platform on the terminal with its write watched: Base carries out the port
// accesses, the watch follows them from begin_write to end_write. As the write ends, the watch's
// explanation of each failed attempt goes to standard error ("NAME: write attempt 1: ..."),
// before the program prints its verdict and waits for its key; while it runs, the progress line
// is shown when standard error is a terminal.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "harness/watched_platform.hpp"
#include "host/terminal.hpp"

namespace harness {

template <typename Base>
class WatchedOnTerminal : public host::OnTerminal<Watched<Base>> {
 public:
  template <typename... BaseArgs>
  explicit WatchedOnTerminal(std::string program_name, BaseArgs&&... base_args)
      : host::OnTerminal<Watched<Base>>(std::move(program_name),
                                        std::forward<BaseArgs>(base_args)...) {
    if (this->terminal().notes_on_terminal()) this->follow_progress();
  }

 protected:
  void on_write_explained(const std::vector<std::string>& failed_attempts) override {
    for (const std::string& line : failed_attempts) this->terminal().note("write " + line);
  }
  void on_write_progress(const WriteProgress& progress) override {
    this->terminal().show_progress(progress_forms(progress));
  }
};

}  // namespace harness
