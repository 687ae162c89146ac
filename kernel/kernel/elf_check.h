#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the dynamic loader reads of an ELF shared library before any of the library's code runs,
// checked against what the file holds: the file's own structure, for this machine.
namespace elf_check {

// What the check learnt of a library it accepted.
struct Facts {
    std::vector<std::string> needed;  // the libraries it needs, by name
    bool origin = false;  // its search paths or dependencies name its own folder ($ORIGIN)
};

// Why the dynamic loader must not be given the library open on `fd`, a regular file of `size`
// bytes, or empty when it may; fills `facts` as far as it read.
std::string problemOf(int fd, std::uint64_t size, Facts& facts);

}  // namespace elf_check
