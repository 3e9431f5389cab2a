// The GL functions a Linux module imports, read from its ELF file: undefined
// dynamic symbols named gl..., and GLEW pointer variables (__glewName), named
// as the functions they stand for. bench compares them with what its counter
// covers, so a count that misses some says so.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace oruhost {

// Sorted and unique; nullopt when the file is no readable ELF64 module.
std::optional<std::vector<std::string>> glImports(const std::string& path);

}  // namespace oruhost
