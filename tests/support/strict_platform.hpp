// A platform on which every operation fails the test unless a test's subclass overrides it: for
// operations that must touch nothing but what they are meant to.
#pragma once

#include <gtest/gtest.h>

#include <ios>
#include <string>

#include "src/platform/platform.hpp"

namespace testing_support {

// ADD_FAILURE records the failure without leaving the function, so the code under test runs on and
// methods with a result must still return one. allocate_image is not overridden here and keeps its
// inherited behavior.
class StrictPlatform : public romwrite::Platform {
 public:
  // unexpected returns a single byte, so the wider reads get it zero-extended: 0x00FF from
  // port_in16 and 0x000000FF from port_in32.
  std::uint8_t port_in8(std::uint16_t port) override { return unexpected("in8", port); }
  std::uint16_t port_in16(std::uint16_t port) override { return unexpected("in16", port); }
  std::uint32_t port_in32(std::uint16_t port) override { return unexpected("in32", port); }
  void port_out8(std::uint16_t port, std::uint8_t) override { unexpected("out8", port); }
  void port_out16(std::uint16_t port, std::uint16_t) override { unexpected("out16", port); }
  void port_out32(std::uint16_t port, std::uint32_t) override { unexpected("out32", port); }
  romwrite::BiosDword bios_pci_read_config(std::uint8_t, std::uint8_t, std::uint16_t) override {
    ADD_FAILURE() << "BIOS service called";
    return {};
  }
  void console_write(std::string_view text) override { ADD_FAILURE() << "printed " << text; }
  int read_key() override {
    ADD_FAILURE() << "waited for a key";
    return 0;
  }
  void clear_screen() override { ADD_FAILURE() << "cleared the screen"; }
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) override {
    ADD_FAILURE() << "opened " << name;
    return nullptr;
  }

 protected:
  // Protected, so that a subclass overriding a port method can pass on the ports it does not
  // expect. The port is printed in hex without a prefix: 0x61 shows as 61.
  static std::uint8_t unexpected(const char* access, std::uint16_t port) {
    ADD_FAILURE() << "unexpected " << access << " at port " << std::hex << port;
    return 0xFF;
  }
};

}  // namespace testing_support
