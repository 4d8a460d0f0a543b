/*
 * Stacks a trace writer on a descriptor target on an opened file; close() drains that stack from
 * the top before the descriptor goes.
 */
#include "trace/trace_file.hpp"

#include <cerrno>

namespace trace {

TraceFile::TraceFile(const std::string& name, TraceForm form,
                     const std::vector<host::FileIdentity>& keep,
                     const std::vector<std::string>& keep_names)
    : name_(name) {
  if (name.empty()) return;
  if (name == "-") {
    target_ = std::make_unique<FdTraceTarget>(2, FdTraceTarget::borrowed);
  } else {
    bool made = false;
    fd_ = host::open_trace_target(name, keep, keep_names, &made);
    if (made) made_ = host::identity_of(fd_.get());
    // Borrowed, so that fd_ alone closes the file and close() learns whether that failed.
    target_ = std::make_unique<FdTraceTarget>(fd_.get(), FdTraceTarget::borrowed);
  }
  writer_ = std::make_unique<TraceWriter>(*target_, form);
  // Comes last: from here on a stop signal may run finish() on the writer.
  writer_->end_with_stop_signals();
}

bool TraceFile::close() {
  if (!writer_) return true;
  const bool written = writer_->finish();
  error_ = target_->error();
  const bool closed = fd_.close_now();
  // A failed write keeps its own errno; the reason for a failed close counts only when the writing
  // succeeded.
  if (written && !closed) error_ = errno;
  return closed && written;
}

std::string TraceFile::failure() const { return host::trace_write_failure(name_, error_, made_); }

}  // namespace trace
