#include "sim/port_bus.hpp"

namespace sim {

// A block that more than one device decodes parts of: each access goes to the first device that
// decodes it.
class PortBus::SharedBlock final : public PortHandler {
 public:
  void add(PortHandler* handler) { handlers_.push_back(handler); }

  PortRead port_in(std::uint16_t port, unsigned width, std::uint64_t now_us) override {
    for (PortHandler* handler : handlers_)
      if (const PortRead value = handler->port_in(port, width, now_us); value != kNotDecoded)
        return value;
    return kNotDecoded;
  }

  bool port_out(std::uint16_t port, unsigned width, std::uint32_t value,
                std::uint64_t now_us) override {
    for (PortHandler* handler : handlers_)
      if (handler->port_out(port, width, value, now_us)) return true;
    return false;
  }

 private:
  std::vector<PortHandler*> handlers_;
};

namespace {

class NoDevice final : public PortHandler {
 public:
  PortRead port_in(std::uint16_t, unsigned, std::uint64_t) override { return kNotDecoded; }
  bool port_out(std::uint16_t, unsigned, std::uint32_t, std::uint64_t) override { return false; }
};

}  // namespace

PortHandler& PortBus::no_device() {
  static NoDevice none;
  return none;
}

PortBus::PortBus() { handlers_.fill(&no_device()); }
PortBus::~PortBus() = default;

void PortBus::attach(std::uint8_t block, PortHandler* handler) {
  if (handlers_[block] == &no_device()) {
    handlers_[block] = handler;
    return;
  }
  // A second device: the block is shared, and every access asks the devices in order.
  if (shared_[block] == nullptr) {
    owned_.push_back(std::make_unique<SharedBlock>());
    shared_[block] = owned_.back().get();
    shared_[block]->add(handlers_[block]);
    handlers_[block] = shared_[block];
  }
  shared_[block]->add(handler);
}

}  // namespace sim
