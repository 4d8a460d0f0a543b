#include "dos/break_hold.hpp"

#include "dos/dos_calls.hpp"

namespace dos {
namespace {

constexpr std::uint8_t kCtrlCVector = 0x23;
constexpr std::uint8_t kCtrlBreakVector = 0x1B;

bool g_held = false;
Vector g_saved_ctrl_c;
Vector g_saved_ctrl_break;

}  // namespace

void hold_breaks() {
  if (g_held) return;
  g_saved_ctrl_c = get_vector(kCtrlCVector);
  g_saved_ctrl_break = get_vector(kCtrlBreakVector);
  set_vector(kCtrlCVector, break_ignore_vector());
  set_vector(kCtrlBreakVector, break_ignore_vector());
  g_held = true;
}

void release_breaks() {
  if (!g_held) return;
  set_vector(kCtrlBreakVector, g_saved_ctrl_break);
  set_vector(kCtrlCVector, g_saved_ctrl_c);
  g_held = false;
}

}  // namespace dos
