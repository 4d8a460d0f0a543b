#include "trace/trace_blocks.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace trace {
namespace {

constexpr std::uint64_t kUniqueKey = std::uint64_t{1} << 63;
constexpr std::size_t kDataLineDigits = 128;

// How line i of a block of k lines goes on over `times` times; `lines(j)` is line j of the
// block's first time, `value(n)` the n-th value of the block, time after time. `rule` is the
// step, or the bits that differ from the line above.
template <typename Lines, typename Value>
BlockValue classify(unsigned k, unsigned i, std::uint64_t times, Lines lines, Value value,
                    std::uint32_t& rule) {
  rule = 0;
  const TraceLine& line = lines(i);
  if (!line.is_port() || times < 2) return BlockValue::same;
  const std::uint32_t mask = width_mask(line);
  const std::uint32_t step = (value(k + i) - value(i)) & mask;
  bool steady = true;
  for (std::uint64_t r = 2; r < times && steady; ++r)
    steady = ((value(r * k + i) - value((r - 1) * k + i)) & mask) == step;
  if (steady) {
    rule = step;
    return step == 0 ? BlockValue::same : BlockValue::step;
  }
  if (i > 0 && lines(i - 1).is_port()) {
    const std::uint32_t flip = (value(i) ^ value(i - 1)) & mask;
    bool follows = true;
    for (std::uint64_t r = 1; r < times && follows; ++r)
      follows = ((value(r * k + i) ^ value(r * k + i - 1)) & mask) == flip;
    if (follows) {
      rule = flip;
      return BlockValue::flip;
    }
  }
  return BlockValue::listed;
}

char* put_text(char* out, std::string_view text) {
  std::copy(text.begin(), text.end(), out);
  return out + text.size();
}

char* put_decimal(char* out, std::uint64_t value) {
  return std::to_chars(out, out + 20, value).ptr;
}

}  // namespace

TraceBlocks::TraceBlocks(TraceBuffer& out) : out_(out) {}

// Lines that may stand for each other in two times of a block: the same kind, width, port and
// count (a pause: the same iterations). A BIOS call never does.
std::uint64_t TraceBlocks::key_of(const TraceLine& line) {
  switch (line.kind) {
    case TraceLine::Kind::in:
    case TraceLine::Kind::out:
      if (line.count >= (std::uint64_t{1} << 38)) break;
      return line.count << 24 | std::uint64_t{line.port} << 8 | std::uint64_t(line.kind) << 6 |
             line.width;
    case TraceLine::Kind::pause:
      return std::uint64_t{line.value} << 24 | std::uint64_t(line.kind) << 6;
    case TraceLine::Kind::bios: break;
  }
  return kUniqueKey | unique_key_++;
}

void TraceBlocks::add(const TraceLine& line) {
  if (in_block_ && queue_size_ == 0 && extends_block(line)) return;  // the common case, at once
  queue_[(queue_head_ + queue_size_) % kQueue] = line;
  ++queue_size_;
  while (queue_size_ > 0) {
    const TraceLine next = queue_[queue_head_];
    queue_head_ = (queue_head_ + 1) % kQueue;
    --queue_size_;
    process(next);
  }
}

void TraceBlocks::process(const TraceLine& line) {
  if (in_block_) {
    if (extends_block(line)) return;
    // The line goes back to the front of the queue, behind the unfinished time of the block.
    queue_head_ = (queue_head_ + kQueue - 1) % kQueue;
    queue_[queue_head_] = line;
    ++queue_size_;
    close_block();
    return;
  }
  search(line);
}

bool TraceBlocks::extends_block(const TraceLine& line) {
  const std::size_t index = value_index_;
  if (index >= kMaxValues) return false;
  const unsigned position = at();
  const TraceLine& model = block_[position];
  if (key_of(line) != block_keys_[position] || line.time_us != model.time_us + pass_time_)
    return false;
  // A value that breaks the rule it kept so far is listed from now on; one that kept its rule for
  // many times ends the block instead (the poll it repeated is over).
  BlockValue& kind = block_kinds_[position];
  const std::uint32_t expected =
      kind == BlockValue::flip
          ? values_[index - 1] ^ block_steps_[position]
          : model.value + static_cast<std::uint32_t>(repeats_) * block_steps_[position];
  if (kind != BlockValue::listed && ((line.value ^ expected) & width_mask(model)) != 0) {
    if (repeats_ >= kSettledTimes) return false;
    kind = BlockValue::listed;
    follow_->kind = BlockValue::listed;
  }
  values_[index] = line.value;
  value_index_ = index + 1;
  if (++follow_ == follow_end_) next_pass();
  return true;
}

// For every block length k at once: does the new line continue a run of lines that each match
// the line k before, at one steady distance in time? Such a run, with the k lines before it, is
// a block. A block is taken once its run has come kMinTimes times, when a run of that many ends,
// or when a run covers the oldest line held: the true length of a block that keeps coming but
// whose shorter near-copies break off early (the refresh bit's runs of 15 and 16 reads). Of the
// shortest runs going on, the one that leaves the fewest values to list per line is taken.
void TraceBlocks::search(const TraceLine& line) {
  struct Candidate {
    unsigned lines;
    std::uint64_t start;
  };
  const std::uint64_t at = next_;
  const std::uint64_t key = key_of(line);
  const unsigned reach =
      static_cast<unsigned>(std::min<std::uint64_t>(kMaxBlockLines, at - first_));
  const bool full = at - first_ + 1 > 2 * kMaxBlockLines;
  unsigned ended = 0;  // the best run that ends before this line
  std::uint64_t ended_matched = 0;
  std::uint64_t alive_from = ~std::uint64_t{0};  // the earliest start of a block whose run goes on
  bool ready = false;                            // a run going on has come often enough
  std::array<Candidate, kCandidates>
      alive{};  // the shortest runs going on that are nearly long enough
  unsigned alive_count = 0;
  std::array<Candidate, kCandidates> covering{};  // the shortest runs that cover the oldest line
  unsigned covering_count = 0;
  // The arrays and fields the loop reads, held in locals: its stores cannot change them.
  const std::uint64_t first = first_;
  const std::uint64_t time = line.time_us;
  const std::uint64_t* const keys = keys_.get();
  const std::uint64_t* const times = times_ring_.get();
  std::uint32_t* const matched_of = matched_.get();
  std::uint64_t* const period_of = period_.get();
  std::size_t before = at % kRing;  // the line k before, in the ring
  for (unsigned k = 1; k <= reach; ++k) {
    before = (before + kRing - 1) % kRing;
    const std::uint32_t matched = matched_of[k];
    const bool same = keys[before] == key;
    if (!same && matched == 0) continue;  // nothing to follow or to begin
    const std::uint64_t distance = time - times[before];
    if (same && matched != 0 && period_of[k] == distance) {
      matched_of[k] = matched + 1;
      // Lines older than first_ are written already: the block can begin no earlier.
      const std::uint64_t start = std::max(at - matched - k, first);
      const std::uint64_t usable = at - start + 1 - k;
      if (usable >= std::max(k, kMinMatchedLines)) {
        alive_from = std::min(alive_from, start);
        ready = ready || usable + k >= std::uint64_t{kMinTimes} * k;
      }
      // Runs nearly as long as one that is ready are weighed against it.
      if (usable >= std::max(k, kMinMatchedLines / 2) && alive_count < kCandidates)
        alive[alive_count++] = {k, start};
      if (full && start == first && covering_count < kCandidates)
        covering[covering_count++] = {k, start};
      continue;
    }
    if (matched != 0) {
      const std::uint64_t usable = std::min<std::uint64_t>(matched, at - first - k);
      if (usable >= std::max(k, kMinMatchedLines) && usable + k >= std::uint64_t{kMinTimes} * k &&
          usable + k > ended_matched + ended) {
        ended = k;
        ended_matched = usable;
      }
    }
    if (same) {
      period_of[k] = distance;
      matched_of[k] = 1;
    } else {
      matched_of[k] = 0;
    }
  }
  if (ended != 0 && alive_from > at - ended_matched - ended) {
    start_block(ended, at - 1, ended_matched);
    process(line);  // ends the block at once; the line goes back to the queue
    return;
  }
  ring_[at % kRing] = line;
  keys_[at % kRing] = key;
  times_ring_[at % kRing] = line.time_us;
  ++next_;
  const Candidate* candidates = nullptr;
  unsigned count = 0;
  if (full && covering_count != 0) {
    candidates = covering.data();
    count = covering_count;
  } else if (ready) {
    candidates = alive.data();
    count = alive_count;
  }
  if (count != 0) {
    // Of these, the one that writes the lines from the earliest start to here in the fewest bytes:
    // lines before its start in full, its first time in full, then its listed values.
    constexpr std::uint64_t kLineBytes = 20;
    std::uint64_t earliest = candidates[0].start;
    for (unsigned c = 1; c < count; ++c) earliest = std::min(earliest, candidates[c].start);
    Candidate best = candidates[0];
    std::uint64_t best_bytes = 0;
    for (unsigned c = 0; c < count; ++c) {
      const Candidate& candidate = candidates[c];
      const std::uint64_t digits =
          value_kinds(candidate.lines, candidate.start, at, block_kinds_.get(), block_steps_.get());
      const std::uint64_t times = (at - candidate.start + 1) / candidate.lines;
      const std::uint64_t bytes =
          kLineBytes * (candidate.start - earliest + candidate.lines) + digits * (times - 1);
      if (c == 0 || bytes < best_bytes) {
        best = candidate;
        best_bytes = bytes;
      }
    }
    start_block(best.lines, at, at - best.start + 1 - best.lines);
    return;
  }
  if (full) emit(ring_[first_++ % kRing]);  // a line this old can no longer begin a block
}

// The block of `lines` lines whose run of `matched` lines ends at `last`.
void TraceBlocks::start_block(unsigned lines, std::uint64_t last, std::uint64_t matched) {
  const std::uint64_t start = last - matched - lines + 1;
  while (first_ < start) emit(ring_[first_++ % kRing]);
  block_lines_ = lines;
  block_period_ = period_[lines];
  for (unsigned i = 0; i < lines; ++i) {
    block_[i] = ring_[(start + i) % kRing];
    block_keys_[i] = keys_[(start + i) % kRing];
  }
  for (std::uint64_t at = start; at <= last; ++at) values_[at - start] = ring_[at % kRing].value;
  value_kinds(lines, start, last, block_kinds_.get(), block_steps_.get());
  for (unsigned i = 0; i < lines; ++i) {
    const TraceLine& line = block_[i];
    FollowedLine& followed = followed_[i];
    followed.time_us = line.time_us;
    followed.count = line.count;
    // No access has these bits set, and neither has the writer's key of no run.
    followed.access = line.is_port() && line.count < (std::uint64_t{1} << 38)
                          ? std::uint32_t{line.port} | std::uint32_t{line.width} << 16 |
                                std::uint32_t{line.kind == TraceLine::Kind::out} << 24
                          : ~std::uint32_t{1};
    followed.mask = width_mask(line);
    followed.value = line.value;
    followed.step = block_steps_[i];
    followed.kind = block_kinds_[i];
    followed.rule_kept = true;
  }
  repeats_ = (last - start + 1) / lines;
  const auto position = static_cast<unsigned>((last - start + 1) % lines);
  follow_ = followed_.get() + position;
  follow_end_ = followed_.get() + lines;
  // The rules were found from the whole times: the values of the unfinished one are checked here.
  for (unsigned i = 0; i < position; ++i) {
    FollowedLine& followed = followed_[i];
    const std::size_t index = repeats_ * lines + i;
    const std::uint32_t expected =
        followed.kind == BlockValue::flip
            ? values_[index - 1] ^ followed.step
            : followed.value + static_cast<std::uint32_t>(repeats_) * followed.step;
    followed.rule_kept = ((values_[index] ^ expected) & followed.mask) == 0;
  }
  value_index_ = last - start + 1;
  pass_time_ = repeats_ * block_period_;
  in_block_ = true;
  value_end_ = kMaxValues;
  // Lines after the block's run go back to the queue when it closes; none are held here.
  first_ = next_ = last + 1;
  std::fill(matched_.get(), matched_.get() + kMaxBlockLines + 1, 0u);
}

unsigned TraceBlocks::value_kinds(unsigned lines, std::uint64_t start, std::uint64_t last,
                                  BlockValue* kinds, std::uint32_t* steps) const {
  // A block has at least one line (its candidates are counted from 1).
  // NOLINTNEXTLINE(clang-analyzer-core.DivideZero)
  const std::uint64_t times = (last - start + 1) / lines;
  const auto line = [&](std::uint64_t n) -> const TraceLine& { return ring_[(start + n) % kRing]; };
  const auto value = [&](std::uint64_t n) { return line(n).value; };
  unsigned digits = 0;
  for (unsigned i = 0; i < lines; ++i) {
    kinds[i] = classify(lines, i, times, line, value, steps[i]);
    if (kinds[i] == BlockValue::listed) digits += width_digits(line(i));
  }
  return digits;
}

// At the end: the best run among the lines held, if any is worth a block.
bool TraceBlocks::take_best_run() {
  if (next_ == first_) return false;
  const std::uint64_t last = next_ - 1;
  unsigned best = 0;
  std::uint64_t best_matched = 0;
  const unsigned reach =
      static_cast<unsigned>(std::min<std::uint64_t>(kMaxBlockLines, last - first_));
  for (unsigned k = 1; k <= reach; ++k) {
    const std::uint64_t usable = std::min<std::uint64_t>(matched_[k], last - first_ + 1 - k);
    if (usable >= std::max(k, kMinMatchedLines) && usable + k > best_matched + best) {
      best = k;
      best_matched = usable;
    }
  }
  if (best == 0) return false;
  start_block(best, last, best_matched);
  return true;
}

void TraceBlocks::close_block() {
  in_block_ = false;
  value_end_ = 0;
  for (unsigned i = 0; i < block_lines_; ++i) emit(block_[i]);
  if (repeats_ >= 2) emit_repeat();
  // The lines of the unfinished last time are looked at again, ahead of what is queued.
  for (unsigned i = at(); i-- > 0;) {
    TraceLine line = block_[i];
    line.time_us += repeats_ * block_period_;
    line.value = values_[repeats_ * block_lines_ + i];
    queue_head_ = (queue_head_ + kQueue - 1) % kQueue;
    queue_[queue_head_] = line;
    ++queue_size_;
  }
  follow_ = followed_.get();
  repeats_ = 0;
  value_index_ = 0;
  pass_time_ = 0;
}

void TraceBlocks::emit(const TraceLine& line) {
  char* at = out_.room(kMaxTraceLine);
  out_.commit(format_trace_line(at, line));
}

void TraceBlocks::emit_repeat() {
  const unsigned k = block_lines_;
  const std::uint64_t times = repeats_;
  std::array<BlockValue, kMaxBlockLines> rules{};
  std::array<std::uint32_t, kMaxBlockLines> steps{};
  bool any_listed = false;
  const auto block_line = [&](std::uint64_t n) -> const TraceLine& { return block_[n]; };
  const auto value = [&](std::uint64_t n) { return values_[n]; };
  for (unsigned i = 0; i < k; ++i) {
    // A value that kept the rule it was found with, every time so far, keeps it over all of them;
    // only the others are looked at again.
    const FollowedLine& followed = followed_[i];
    if (followed.kind != BlockValue::listed && followed.rule_kept) {
      rules[i] = followed.kind;
      steps[i] = followed.step;
      continue;
    }
    rules[i] = classify(k, i, times, block_line, value, steps[i]);
    any_listed = any_listed || rules[i] == BlockValue::listed;
  }

  char* out = out_.room(64 + 10 * std::size_t{k});
  out = put_text(out, "repeat ");
  out = put_decimal(out, k);
  out = put_text(out, " x");
  out = put_decimal(out, times);
  out = put_text(out, " +");
  out = put_decimal(out, block_period_);
  for (unsigned i = 0; i < k; ++i) {
    *out++ = ' ';
    if (rules[i] == BlockValue::same) {
      *out++ = '=';
    } else if (rules[i] == BlockValue::listed) {
      *out++ = '*';
    } else {
      *out++ = rules[i] == BlockValue::flip ? '^' : '+';
      unsigned digits = 1;
      while (digits < 8 && (steps[i] >> (4 * digits)) != 0) ++digits;
      out = put_hex(out, steps[i], digits);
    }
  }
  *out++ = '\n';
  out_.commit(out);
  if (!any_listed) return;

  // The listed lines and their digits, so that each time visits only those.
  std::array<unsigned, kMaxBlockLines> listed{};
  std::array<unsigned, kMaxBlockLines> listed_digits{};
  unsigned listed_count = 0;
  for (unsigned i = 0; i < k; ++i) {
    if (rules[i] != BlockValue::listed) continue;
    listed[listed_count] = i;
    listed_digits[listed_count++] = width_digits(block_[i]);
  }
  bool all_bytes = true;  // each listed value two digits
  for (unsigned j = 0; j < listed_count; ++j) all_bytes = all_bytes && listed_digits[j] == 2;
  constexpr std::size_t kRoom = kDataLineDigits + 4;
  char* line = out_.room(kRoom);
  out = put_text(line, ": ");
  const auto next_line = [&] {
    *out++ = '\n';
    out_.commit(out);
    line = out_.room(kRoom);
    out = put_text(line, ": ");
  };
  if (all_bytes) {
    // The data read back, most often: a data line holds as many bytes as it has room for, of
    // whichever times they are.
    constexpr unsigned kBytesPerLine = kDataLineDigits / 2;
    unsigned on_line = 0;
    for (std::uint64_t r = 1; r < times; ++r) {
      const std::uint32_t* values = &values_[r * k];
      for (unsigned j = 0; j < listed_count; ++j) {
        if (on_line == kBytesPerLine) {
          next_line();
          on_line = 0;
        }
        out = put_hex(out, values[listed[j]], 2);
        ++on_line;
      }
    }
  } else {
    for (std::uint64_t r = 1; r < times; ++r) {
      const std::uint32_t* values = &values_[r * k];
      for (unsigned j = 0; j < listed_count; ++j) {
        const unsigned digits = listed_digits[j];
        if (static_cast<std::size_t>(out - line) - 2 + digits > kDataLineDigits) next_line();
        out = put_hex(out, values[listed[j]], digits);
      }
    }
  }
  *out++ = '\n';
  out_.commit(out);
}

void TraceBlocks::finish() {
  for (;;) {
    if (!in_block_ && !take_best_run()) break;
    close_block();
    while (queue_size_ > 0) {
      const TraceLine next = queue_[queue_head_];
      queue_head_ = (queue_head_ + 1) % kQueue;
      --queue_size_;
      process(next);
    }
  }
  while (first_ < next_) emit(ring_[first_++ % kRing]);
  std::fill(matched_.get(), matched_.get() + kMaxBlockLines + 1, 0u);
}

}  // namespace trace
