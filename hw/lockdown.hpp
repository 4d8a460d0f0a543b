// The kernel's lockdown (under Secure Boot, or asked for on its command line), which refuses a
// process port access and configuration writes whatever its privileges.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hw {

inline constexpr const char* kLockdownFile = "/sys/kernel/security/lockdown";

// The mode in force when the kernel is locked down ("integrity" or "confidentiality": the word
// in brackets of "none [integrity] confidentiality"); nothing when it is not, or when the file
// is absent or unreadable (no lockdown support, securityfs not mounted).
std::optional<std::string> lockdown_mode(const std::filesystem::path& file);

// The one line a front end prints when port access was refused under lockdown.
std::string lockdown_message(const std::string& mode);

}  // namespace hw
