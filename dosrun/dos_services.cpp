// int 21h: DOS's services the program uses. Files are those of the current folder, found by
// their DOS names, opened for reading only; handles 0 to 2 are the console.
#include <string>
#include <variant>
#include <vector>

#include "dosrun/dos_names.hpp"
#include "dosrun/dos_session.hpp"
#include "dosrun/fault.hpp"

namespace dosrun {
namespace {

// DOS's error codes.
constexpr std::uint16_t kTooManyOpenFiles = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kInvalidHandle = 6;
constexpr std::uint16_t kInvalidAccess = 0x0C;

constexpr std::uint16_t kFirstFileHandle = 5;
constexpr std::uint16_t kHandleLimit = 20;  // DOS's handles per process with FILES=20
constexpr std::uint32_t kLongestPath = 128;

}  // namespace

void DosSession::dos_call() {
  const std::uint8_t function = high(Reg::eax);
  switch (function) {
    case 0x25: {  // set vector AL to DS:DX
      const std::uint8_t vector[4] = {low(Reg::edx),
                                      static_cast<std::uint8_t>(get16(Reg::edx) >> 8), low(Reg::ds),
                                      static_cast<std::uint8_t>(get16(Reg::ds) >> 8)};
      cpu_.write(std::uint32_t{low(Reg::eax)} * 4, vector);
      return;
    }
    case 0x35: {  // get vector AL into ES:BX
      std::uint8_t vector[4];
      cpu_.read(std::uint32_t{low(Reg::eax)} * 4, vector);
      set16(Reg::ebx, static_cast<std::uint16_t>(vector[0] | vector[1] << 8));
      cpu_.set(Reg::es, static_cast<std::uint16_t>(vector[2] | vector[3] << 8));
      return;
    }
    case 0x3D: {  // open DS:DX (ASCIIZ) with access mode AL; AX the handle
      std::string name;
      for (std::uint32_t i = 0;; ++i) {
        if (i == kLongestPath)
          return fail_with(static_cast<std::uint16_t>(DosNameError::path_not_found));
        std::uint8_t c = 0;
        cpu_.read(program_bytes(Reg::ds, get16(Reg::edx) + i, 1, call_name(0x21) + "'s file name"),
                  std::span(&c, 1));
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
      }
      if ((low(Reg::eax) & 0x07) != 0) return fail_with(kInvalidAccess);
      const std::variant<std::string, DosNameError> dos = dos_name(name);
      if (const DosNameError* error = std::get_if<DosNameError>(&dos))
        return fail_with(static_cast<std::uint16_t>(*error));
      const std::filesystem::path file = find_dos_file(folder_, std::get<std::string>(dos));
      if (file.empty()) return fail_with(static_cast<std::uint16_t>(DosNameError::file_not_found));
      std::uint16_t handle = kFirstFileHandle;
      while (files_.count(handle) != 0) ++handle;
      if (handle >= kHandleLimit) return fail_with(kTooManyOpenFiles);
      std::unique_ptr<romwrite::InputFile> opened = platform_.open_file_rb(file.string());
      if (!opened) return fail_with(kAccessDenied);
      files_[handle] = std::move(opened);
      set16(Reg::eax, handle);
      return succeed();
    }
    case 0x3E:  // close BX
      if (files_.erase(get16(Reg::ebx)) == 0) return fail_with(kInvalidHandle);
      return succeed();
    case 0x3F: {  // read CX bytes from BX into DS:DX; AX the bytes read
      const auto found = files_.find(get16(Reg::ebx));
      if (found == files_.end()) return fail_with(kInvalidHandle);
      const std::uint16_t count = get16(Reg::ecx);
      const std::uint32_t at =
          program_bytes(Reg::ds, get16(Reg::edx), count, call_name(0x21) + "'s buffer");
      std::vector<std::uint8_t> bytes;
      bytes.reserve(count);
      while (bytes.size() < count) {
        const int byte = found->second->read_byte();
        if (byte < 0) break;
        bytes.push_back(static_cast<std::uint8_t>(byte));
      }
      cpu_.write(at, bytes);
      set16(Reg::eax, static_cast<std::uint16_t>(bytes.size()));
      return succeed();
    }
    case 0x40: {  // write CX bytes from DS:DX to BX; AX the bytes written
      const std::uint16_t handle = get16(Reg::ebx);
      if (handle > 2) return fail_with(files_.count(handle) != 0 ? kAccessDenied : kInvalidHandle);
      const std::uint16_t count = get16(Reg::ecx);
      std::string bytes(count, '\0');
      cpu_.read(program_bytes(Reg::ds, get16(Reg::edx), count, call_name(0x21) + "'s text"),
                std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
      console_.write_bytes(bytes);
      set16(Reg::eax, count);
      return succeed();
    }
    case 0x4C:  // end with status AL
      return end_program(low(Reg::eax));
    default:
      throw ProgramFault("the program called " + call_name(0x21) + " at " + where() +
                         ", which no service answers here");
  }
}

}  // namespace dosrun
