// A stream that begins every line written to it with a front end's name ("romsim: "), so that the
// notes of a part both front ends use read as that front end's own on standard error.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace host {

class PrefixedLines final : public std::ostream {
 public:
  PrefixedLines(std::ostream& to, std::string prefix)
      : std::ostream(nullptr), buffer_(to, std::move(prefix)) {
    rdbuf(&buffer_);
  }

 private:
  class Buffer final : public std::streambuf {
   public:
    Buffer(std::ostream& to, std::string prefix) : to_(to), prefix_(std::move(prefix)) {}

   protected:
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      if (line_start_) to_ << prefix_;
      to_.put(traits_type::to_char_type(c));
      line_start_ = traits_type::to_char_type(c) == '\n';
      return to_ ? c : traits_type::eof();
    }
    int sync() override { return to_.flush() ? 0 : -1; }

   private:
    std::ostream& to_;
    std::string prefix_;
    bool line_start_ = true;
  };
  Buffer buffer_;
};

}  // namespace host
