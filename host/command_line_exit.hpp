// A command line that ends a front end before anything runs: help or the version (status 0), or
// words it does not take (status 2), with what goes to standard output and to standard error.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace host {

class CommandLineExit : public std::exception {
 public:
  CommandLineExit(int status, std::string out, std::string err)
      : status(status), out(std::move(out)), err(std::move(err)) {}
  const char* what() const noexcept override { return err.c_str(); }
  int status;
  std::string out;
  std::string err;
};

}  // namespace host
