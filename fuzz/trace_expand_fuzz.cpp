// Trace text to the plain form: any bytes either expand or give an error at a line of the input;
// nothing else may happen (no crash, no undefined behaviour, no exception). What expands is the
// plain form, which expands to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "trace/trace_expand.hpp"
#include "trace/trace_output.hpp"

namespace {

// Keeps the first MiB of the expanded text and counts the rest: a repeat line may expand to
// millions of lines.
class BoundedTarget final : public trace::TraceTarget {
 public:
  static constexpr std::size_t kKept = 1 << 20;
  bool put(const char* data, std::size_t size) override {
    total += size;
    if (text.size() < kKept) text.append(data, std::min(size, kKept - text.size()));
    return true;
  }
  std::string text;
  std::size_t total = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  BoundedTarget out;
  std::uint64_t line = 0;
  std::string error;
  if (!trace::expand_trace(in, out, line, error)) {
    // The target never fails, so every refusal names a line of the input, and says why.
    if (line == 0 || error.empty()) std::abort();
    return 0;
  }
  if (out.total > BoundedTarget::kKept) return 0;
  // The plain form expands to itself, byte for byte.
  std::istringstream again(out.text);
  BoundedTarget twice;
  if (!trace::expand_trace(again, twice, line, error) || twice.text != out.text) std::abort();
  return 0;
}
