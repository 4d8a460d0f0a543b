// The link between a port bus and a recorder of its accesses that keeps identical accesses in a
// row as one record (the trace writer): the recorder shows the run it holds open, and the bus,
// which can tell a repeat from the key alone, counts repeats into it and hands over the rest.
#pragma once

#include <cstdint>

#include "pcbus/access_key.hpp"

namespace pcbus {

// The run of identical accesses a recorder holds open: the key of its access (kNoAccessKey while
// none is open) and how many it holds.
struct AccessRun {
  std::uint64_t key = kNoAccessKey;
  std::uint64_t count = 0;
};

class RunRecorder {
 public:
  // The recorder's open run. It stays at one place for the recorder's life; adding one to its
  // count records one more access with its key, the same as take_access with it.
  virtual AccessRun& open_run() = 0;
  // An access whose key is not the open run's, at time_us: the recorder closes its run and opens
  // one with this access.
  virtual void take_access(std::uint64_t time_us, std::uint64_t key) = 0;

 protected:
  ~RunRecorder() = default;
};

}  // namespace pcbus
