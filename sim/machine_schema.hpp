// The machine file's schema: the tables of machine.toml and the key names in each, as romsim's
// reader checks them and the backup's writer spells them. A key added here is one both know.
#pragma once

#include <span>
#include <string_view>

namespace sim::machine_keys {

// Tables.
inline constexpr std::string_view kBridge = "bridge";
inline constexpr std::string_view kCpu = "cpu";
inline constexpr std::string_view kDevice = "device";
inline constexpr std::string_view kAdapter = "adapter";
inline constexpr std::string_view kFaults = "faults";
inline constexpr std::string_view kStuck = "stuck";

// [bridge] and [cpu].
inline constexpr std::string_view kMechanism = "mechanism";
inline constexpr std::string_view kBios = "bios";
inline constexpr std::string_view kPauseNsPerPass = "pause_ns_per_pass";

// [[device]] and [[adapter]].
inline constexpr std::string_view kBus = "bus";
inline constexpr std::string_view kSlot = "slot";
inline constexpr std::string_view kVendor = "vendor";
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kIoBase = "io_base";
inline constexpr std::string_view kChip = "chip";
inline constexpr std::string_view kRom = "rom";
inline constexpr std::string_view kManufacturer = "manufacturer";
inline constexpr std::string_view kDeviceCode = "device_code";

// [adapter.faults] and its "stuck" entries.
inline constexpr std::string_view kDropPrograms = "drop_programs";
inline constexpr std::string_view kNeverReady = "never_ready";
inline constexpr std::string_view kSlow = "slow";
inline constexpr std::string_view kAddress = "address";
inline constexpr std::string_view kAnd = "and";
inline constexpr std::string_view kOr = "or";

inline constexpr std::string_view kTopKeys[] = {kBridge, kCpu, kDevice, kAdapter};
inline constexpr std::string_view kBridgeKeys[] = {kMechanism, kBios};
inline constexpr std::string_view kCpuKeys[] = {kPauseNsPerPass};
inline constexpr std::string_view kDeviceKeys[] = {kBus, kSlot, kVendor, kId};
inline constexpr std::string_view kAdapterKeys[] = {
    kBus, kSlot, kVendor, kId, kIoBase, kChip, kRom, kManufacturer, kDeviceCode, kFaults};
inline constexpr std::string_view kFaultKeys[] = {kStuck, kDropPrograms, kNeverReady, kSlow};
inline constexpr std::string_view kStuckKeys[] = {kAddress, kAnd, kOr};

// The tables of a machine file and the keys each takes: the one list the reader checks every
// key against. `name` is how messages and the manual name the table ("" for the top level).
struct KeyTable {
  std::string_view name;
  std::span<const std::string_view> keys;
};

inline constexpr KeyTable kKeyTables[] = {
    {"", kTopKeys},
    {"[bridge]", kBridgeKeys},
    {"[cpu]", kCpuKeys},
    {"[[device]]", kDeviceKeys},
    {"[[adapter]]", kAdapterKeys},
    {"[adapter.faults]", kFaultKeys},
    {"stuck", kStuckKeys},
};

}  // namespace sim::machine_keys
