/*
 * Builds the chosen bridge and attaches it before returning it; the bus receives a plain pointer,
 * so the caller must keep the returned object alive while the bus is used.
 */
#include "sim/host_bridge.hpp"

#include <stdexcept>
#include <string>

namespace sim {

std::unique_ptr<PortHandler> make_host_bridge(int mechanism, PciConfigSpace& space, PortBus& bus) {
  if (mechanism == 1) {
    auto bridge = std::make_unique<HostBridgeMech1>(space);
    bridge->attach(bus);
    return bridge;
  }
  if (mechanism == 2) {
    auto bridge = std::make_unique<HostBridgeMech2>(space);
    bridge->attach(bus);
    return bridge;
  }
  throw std::invalid_argument("configuration mechanism " + std::to_string(mechanism) +
                              " (must be 1 or 2)");
}

}  // namespace sim
