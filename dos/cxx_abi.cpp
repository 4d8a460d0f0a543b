// What the C++ language's library and ABI ask of the program's runtime where there is no
// libstdc++: the throw helpers its headers call (the build has no exceptions, so each ends the
// process), the pure virtual call and abort. (No static of the program has a destructor, so the
// link asks for no destructor registry; a static that had one would fail it.)
#include <cstdlib>
#include <new>

#include "dos/fatal.hpp"

extern "C" {

void __cxa_pure_virtual() { dos::fatal("pure virtual function called"); }

void abort() { dos::fatal("aborted"); }

}  // extern "C"

namespace std {

const nothrow_t nothrow{};

void __throw_bad_alloc() { dos::fatal("out of memory"); }
void __throw_bad_array_new_length() { dos::fatal("out of memory"); }
void __throw_length_error(const char*) { dos::fatal("length error"); }
void __throw_logic_error(const char*) { dos::fatal("logic error"); }
void __throw_out_of_range(const char*) { dos::fatal("out of range"); }
void __throw_out_of_range_fmt(const char*, ...) { dos::fatal("out of range"); }
void __throw_invalid_argument(const char*) { dos::fatal("invalid argument"); }

}  // namespace std
