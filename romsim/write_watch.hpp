// The simulated machine's ports for a watched write: the machine counts the reads of the
// adapters' data ports (a busy chip's steady answers where they are given) and the watch takes
// the count before each out and at the end, so it is not on the path of any read.
#pragma once

#include "harness/watched_platform.hpp"
#include "sim/machine_platform.hpp"

namespace romsim {

class CountingMachinePlatform : public sim::MachinePlatform {
 public:
  using MachinePlatform::MachinePlatform;

  bool counted_reads_pending() { return machine().data_reads_pending(); }
  harness::CountedReads take_counted_reads() {
    const sim::DataReads reads = machine().take_data_reads();
    return harness::CountedReads{reads.port, reads.last, reads.count};
  }
};

}  // namespace romsim
