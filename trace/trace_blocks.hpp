// The trace's block form: the plain lines, except that a block of lines that comes again and
// again is written once, followed by a line that says how often it comes:
//
//   repeat <k> x<n> +<period> <rule_1> ... <rule_k>
//
// The k lines just above (the block's first time) come n times in all, each time <period> us
// after the time before. Each line's kind, port and count are the same every time; its value
// follows its rule:
//   =       the same every time
//   +<hex>  grows by <hex> each time, within the width of the value
//   ^<hex>  differs from the value of the line above, in the same time, in the bits of <hex>
//   *       given for each time after the first in the data lines that follow the repeat line
// The data lines, ": <hex digits>", hold those values time after time, and within one time in
// the order of the block's lines, each in the hex digits of its width, with nothing between
// them; a value never spans two data lines.
//
// Expanding the block form (expand_trace, trace_expand.hpp) gives the plain form byte for byte.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "trace/trace_line.hpp"
#include "trace/trace_output.hpp"

namespace trace {

// The bits of a line's value, and its hex digits, by the line's width.
inline std::uint32_t width_mask(const TraceLine& line) {
  return line.width == 8 ? 0xFFu : line.width == 16 ? 0xFFFFu : 0xFFFFFFFFu;
}
inline unsigned width_digits(const TraceLine& line) { return line.width / 4u; }

// How a line's value goes on from one time of a block to the next.
enum class BlockValue : std::uint8_t { same, step, flip, listed };

class TraceBlocks {
 public:
  static constexpr unsigned kMaxBlockLines = 256;
  // A block must hold this many lines beyond its first time, and a block whose run has ended
  // must have come this many times, before it is taken: a few chance matches would cost more
  // than they save, and would hide a longer block that keeps coming.
  static constexpr unsigned kMinMatchedLines = 32;
  static constexpr unsigned kMinTimes = 8;
  // A value that kept to its rule this many times ends its block when it breaks the rule.
  static constexpr unsigned kSettledTimes = 64;
  static constexpr std::size_t kMaxValues = 1 << 18;  // values held for one block

  explicit TraceBlocks(TraceBuffer& out);
  TraceBlocks(const TraceBlocks&) = delete;
  TraceBlocks& operator=(const TraceBlocks&) = delete;

  void add(const TraceLine& line);
  // The common case of add, for a line of `count` accesses of `access` (direction, width and port
  // in bits 32 to 63 as the writer's access key has them, the value in bits 0 to 31) at
  // `time_us`: the line continues the block being followed as its rule has it, and is taken.
  // False, with nothing changed, for any other line (an `access` of all ones, no access, among
  // them); add then takes it.
  // Between two adds nothing is queued (add works the queue off before it returns).
  bool add_continuing(std::uint64_t time_us, std::uint64_t access, std::uint64_t count) {
    const std::size_t index = value_index_;
    if (index >= value_end_) return false;  // no block followed, or no room for its values
    const FollowedLine& line = *follow_;
    if ((access >> 32) != line.access || count != line.count ||
        time_us != line.time_us + pass_time_)
      return false;
    const auto value = static_cast<std::uint32_t>(access);
    if (line.kind != BlockValue::listed) {
      const std::uint32_t expected =
          line.kind == BlockValue::flip
              ? values_[index - 1] ^ line.step
              : line.value + static_cast<std::uint32_t>(repeats_) * line.step;
      if (((value ^ expected) & line.mask) != 0) return false;
    }
    values_[index] = value;
    value_index_ = index + 1;
    if (++follow_ == follow_end_) next_pass();
    return true;
  }
  // Writes everything held. Uses no allocation, so a signal handler may call it when the
  // writer was not in the middle of an add.
  void finish();

 private:
  static constexpr unsigned kRing = 1024;  // > 2 * kMaxBlockLines + kMinMatchedLines
  static constexpr unsigned kQueue = 2 * kMaxBlockLines;
  static constexpr unsigned kCandidates = 4;  // block lengths weighed against each other

  void process(const TraceLine& line);
  void search(const TraceLine& line);
  void start_block(unsigned lines, std::uint64_t last, std::uint64_t matched);
  bool take_best_run();
  // How each line of a block of `lines` lines held from `start` to `last` goes on; the hex
  // digits its listed values take each time.
  unsigned value_kinds(unsigned lines, std::uint64_t start, std::uint64_t last, BlockValue* kinds,
                       std::uint32_t* steps) const;
  bool extends_block(const TraceLine& line);
  void next_pass() {
    follow_ = followed_.get();
    ++repeats_;
    pass_time_ += block_period_;
  }
  void close_block();  // writes the block; its unfinished last time goes back to the queue
  void emit(const TraceLine& line);
  void emit_repeat();
  std::uint64_t key_of(const TraceLine& line);

  TraceBuffer& out_;

  // Lines not yet written, positions counted since the start.
  std::unique_ptr<TraceLine[]> ring_ = std::make_unique<TraceLine[]>(kRing);
  std::unique_ptr<std::uint64_t[]> keys_ = std::make_unique<std::uint64_t[]>(kRing);
  std::unique_ptr<std::uint64_t[]> times_ring_ = std::make_unique<std::uint64_t[]>(kRing);
  std::uint64_t first_ = 0;  // the oldest line held
  std::uint64_t next_ = 0;   // where the next line goes
  // For each block length k: how many lines in a row have matched the line k before, and the
  // time between them.
  std::unique_ptr<std::uint32_t[]> matched_ = std::make_unique<std::uint32_t[]>(kMaxBlockLines + 1);
  std::unique_ptr<std::uint64_t[]> period_ = std::make_unique<std::uint64_t[]>(kMaxBlockLines + 1);
  std::uint64_t unique_key_ = 0;

  // The block being followed: its first time, its period, the values of every time so far.
  bool in_block_ = false;
  unsigned block_lines_ = 0;
  std::uint64_t block_period_ = 0;
  std::unique_ptr<TraceLine[]> block_ = std::make_unique<TraceLine[]>(kMaxBlockLines);
  std::unique_ptr<std::uint64_t[]> block_keys_ = std::make_unique<std::uint64_t[]>(kMaxBlockLines);
  // What add_continuing asks of each line of the block, side by side: its first time, its count,
  // its access as the writer's key has it in its upper half (none for a line that is no access),
  // the mask of its value's width, its first value and its rule (as block_kinds_ and
  // block_steps_ have it).
  struct FollowedLine {
    std::uint64_t time_us = 0;
    std::uint64_t count = 0;
    std::uint32_t access = 0;
    std::uint32_t mask = 0;
    std::uint32_t value = 0;
    std::uint32_t step = 0;
    BlockValue kind = BlockValue::same;
    // The values of the unfinished time when the block was found kept the rule too (those of its
    // whole times are what the rule was found from; later ones are checked as they come).
    bool rule_kept = true;
  };
  std::unique_ptr<FollowedLine[]> followed_ = std::make_unique<FollowedLine[]>(kMaxBlockLines);
  std::unique_ptr<BlockValue[]> block_kinds_ = std::make_unique<BlockValue[]>(kMaxBlockLines);
  std::unique_ptr<std::uint32_t[]> block_steps_ = std::make_unique<std::uint32_t[]>(kMaxBlockLines);
  std::unique_ptr<std::uint32_t[]> values_ =
      std::make_unique_for_overwrite<std::uint32_t[]>(kMaxValues);
  std::uint64_t repeats_ = 0;  // whole times seen
  // The line the time in progress goes on with (as many lines of it came as it is past the
  // first), and the end of the block's lines.
  FollowedLine* follow_ = followed_.get();
  FollowedLine* follow_end_ = followed_.get();
  unsigned at() const { return static_cast<unsigned>(follow_ - followed_.get()); }
  // Kept in step with the above: where the next value goes (repeats_ * block_lines_ + at()),
  // and the time from the block's first time to the one in progress (repeats_ * block_period_).
  std::size_t value_index_ = 0;
  std::uint64_t pass_time_ = 0;
  std::size_t value_end_ = 0;  // kMaxValues while a block is followed, else 0

  // Lines waiting to be looked at: those of an unfinished time go back here when a block ends.
  std::unique_ptr<TraceLine[]> queue_ = std::make_unique<TraceLine[]>(kQueue);
  unsigned queue_head_ = 0;
  unsigned queue_size_ = 0;
};

}  // namespace trace
