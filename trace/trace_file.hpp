// A run's trace file and its writer, as both front ends open it: a file, or standard error for
// "-"; nothing when no trace was asked for. The file is opened by host::open_trace_target's
// rules (never through a link, never a FIFO or a device, never one of `keep` or at the place of
// `keep_names`, only an empty file or an earlier trace replaced); a refusal is a
// host::TargetRefused. The writer ends the trace when a stop signal comes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/descriptor.hpp"
#include "host/output_target.hpp"
#include "trace/trace_output.hpp"
#include "trace/trace_writer.hpp"

namespace trace {

class TraceFile {
 public:
  TraceFile(const std::string& name, TraceForm form, const std::vector<host::FileIdentity>& keep,
            const std::vector<std::string>& keep_names);
  // Nothing when no trace was asked for.
  TraceWriter* writer() { return writer_.get(); }
  // Writes what is held back and closes the file; false when it could not take all of it.
  bool close();
  const std::string& name() const { return name_; }
  // Once close() said the file could not take the trace: why, the file removed if the run made it.
  std::string failure() const;

 private:
  std::string name_;
  std::optional<host::FileIdentity> made_;  // the file, when the run made it
  int error_ = 0;
  host::Descriptor fd_;
  std::unique_ptr<FdTraceTarget> target_;
  std::unique_ptr<TraceWriter> writer_;
};

}  // namespace trace
