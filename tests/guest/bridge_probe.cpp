// Run in the guest only. First, how the guest machine's host bridge answers the accesses in which
// bridges differ (the latch's reserved bits, narrow accesses near it, empty slots), for the log.
// Then the real-port road of --pci direct that the program's own detection cannot take on such a
// bridge: the program's mechanism-1 configuration reads through the real PC's platform in direct
// access, over the scan range, as "BB:DD.0 VVVV:DDDD" lines for the host to compare with the
// kernel's view.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "hw/pc_platform.hpp"
#include "hw/x86_ports.hpp"
#include "src/pci/adapter_scan.hpp"
#include "src/pci/pci_config.hpp"

namespace {

void show(const char* what, std::uint32_t value) {
  std::printf("%-58s %08X\n", what, static_cast<unsigned>(value));
}

void probe_bridge(hw::PortBackend& ports) {
  ports.out32(0xCF8, 0xFF000000);
  show("latch after out32 CF8 FF000000", ports.in32(0xCF8));
  ports.out32(0xCF8, 0x80000003);
  show("latch after out32 CF8 80000003", ports.in32(0xCF8));
  ports.out32(0xCF8, 0x80000000);
  ports.out8(0xCFB, 0x00);
  show("latch after out32 CF8 80000000, out8 CFB 00", ports.in32(0xCF8));
  ports.out8(0xCF8, 0x00);
  show("latch after out8 CF8 00", ports.in32(0xCF8));
  ports.out16(0xCFA, 0x0000);
  show("latch after out16 CFA 0000", ports.in32(0xCF8));
  show("in8 CF8", ports.in8(0xCF8));
  show("in16 CFA", ports.in16(0xCFA));
  ports.out32(0xCF8, 0x80000000);
  show("bus 0 dev 0 reg 0: in32 CFC", ports.in32(0xCFC));
  show("bus 0 dev 0 reg 0: in8 CFD", ports.in8(0xCFD));
  show("bus 0 dev 0 reg 0: in16 CFE", ports.in16(0xCFE));
  show("bus 0 dev 0 reg 0: in16 CFF (across the dword)", ports.in16(0xCFF));
  ports.out32(0xCF8, 0x8000F000);
  show("empty slot bus 0 dev 30: in32 CFC", ports.in32(0xCFC));
  ports.out32(0xCF8, 0x80050000);
  show("absent bus 5 dev 0: in32 CFC", ports.in32(0xCFC));
  ports.out32(0xCF8, 0x00000000);
  show("enable bit clear: in32 CFC", ports.in32(0xCFC));
  ports.out32(0xCF8, 0x80000100);
  show("bus 0 dev 0 function 1: in32 CFC", ports.in32(0xCFC));
  ports.out32(0xCF8, 0);
  show("mechanism-2 window C000 with key clear: in32", ports.in32(0xC000));
}

class Quiet final : public hw::PcPlatform {
 public:
  using hw::PcPlatform::PcPlatform;
  void console_write(std::string_view) override {}
  int read_key() override { end_process(1); }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string&) override { return nullptr; }
};

// The kernel's half of the fence: with 0CF8h-0CFFh granted, a read there is made and a read of
// port 80h (outside the grant) kills the process that tries it.
int probe_fence(hw::PortBackend& ports) {
  ports.out32(0xCF8, 0x80000000);
  std::printf("fence: in32 CFC inside the grant %08X\n", static_cast<unsigned>(ports.in32(0xCFC)));
  ports.out32(0xCF8, 0);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    static_cast<void>(ports.in8(0x80));
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 1;
  if (WIFSIGNALED(status))
    std::printf("fence: in8 0080 outside the grant: killed by signal %d\n", WTERMSIG(status));
  else
    std::printf("fence: in8 0080 outside the grant: made, exit %d\n", WEXITSTATUS(status));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  hw::PortSet grant;
  grant.add(hw::PortRange{0xCF8, 0xCFF});
  if (mode.empty()) grant.add(hw::PortRange{0xC000, 0xC003});
  std::string why;
  const std::unique_ptr<hw::PortBackend> ports = hw::open_x86_ports(grant, why);
  if (!ports) {
    std::fprintf(stderr, "bridge_probe: %s\n", why.c_str());
    return 1;
  }
  if (mode == "--fence") return probe_fence(*ports);
  if (mode == "--direct-list") {
    hw::PcLimits limits;
    limits.ports = grant;
    Quiet platform(*ports, hw::PciAccess::direct, hw::SysfsConfig(hw::kSysfsPciDevices), limits);
    const romwrite::PciMechanism mechanism1 = 1;
    for (std::uint16_t bus = 0; bus <= romwrite::kScanLastBus; ++bus) {
      for (std::uint16_t device = 0; device <= romwrite::kScanLastDevice; ++device) {
        const std::uint32_t id = romwrite::pci_config_read(platform, mechanism1, bus, device, 0x00);
        if (id == 0xFFFFFFFF) continue;
        std::printf("%02x:%02x.0 %04X:%04X\n", static_cast<unsigned>(bus),
                    static_cast<unsigned>(device), static_cast<unsigned>(id & 0xFFFF),
                    static_cast<unsigned>(id >> 16));
      }
    }
    return 0;
  }
  probe_bridge(*ports);
  return 0;
}
