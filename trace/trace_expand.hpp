// Reading a trace back: either form (plain, or the block form of trace_blocks.hpp) in, the plain
// form out, byte for byte as the plain writer would have written it.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "trace/trace_output.hpp"

namespace trace {

// Reads a trace in either form and writes the plain form. Lines a front end writes beside a
// trace on standard error (empty, or beginning "romsim: " or "romwrite: ") pass through where
// they stand, also between a block's data lines. False at the first line that is
// neither (`error_line` is its number, counted from 1) or when `target` fails (`error_line` 0).
bool expand_trace(std::istream& in, TraceTarget& target, std::uint64_t& error_line,
                  std::string& error);

}  // namespace trace
