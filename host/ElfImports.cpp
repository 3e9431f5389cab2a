/*
 * Finds the GL functions a 64-bit ELF file expects from elsewhere by parsing its dynamic symbol
 * table, without loading the module. Ranges are checked against the file's size before they are
 * read, and one that doesn't fit gives nullopt. A well-formed file without GL imports gives an
 * empty list, and platforms other than Linux give nullopt.
 */
#include "ElfImports.h"

#include "HostFiles.h"

#if defined(__linux__)
#include <elf.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace oruhost {

#if defined(__linux__)
std::optional<std::vector<std::string>> glImports(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readFile(path, bytes, error)) return std::nullopt;
    // Written as a subtraction because offset + size could wrap around. In a 100-byte file, offset
    // 90 with size 20 fails, as only 10 bytes are left.
    auto fits = [&](uint64_t offset, uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
    if (!fits(0, sizeof(Elf64_Ehdr)) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof(eh));
    // Covers the whole section table at once, so section() needs no check of its own for an index
    // below e_shnum.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || !fits(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr)))
        return std::nullopt;
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        // Copied out because the file may place the header at an address not aligned for the
        // struct.
        std::memcpy(&sh, bytes.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(sh));
        return sh;
    };
    std::vector<std::string> names;
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        // For a symbol table, sh_link is the index of the section holding its names.
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= eh.e_shnum) continue;
        const Elf64_Shdr strings = section(symbols.sh_link);
        if (!fits(symbols.sh_offset, symbols.sh_size) || !fits(strings.sh_offset, strings.sh_size)) return std::nullopt;
        const char* text = reinterpret_cast<const char*>(bytes.data() + strings.sh_offset);
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, bytes.data() + symbols.sh_offset + at, sizeof(sym));
            // An undefined section index marks an import; symbols the module defines itself are
            // skipped.
            if (sym.st_shndx != SHN_UNDEF || sym.st_name >= strings.sh_size) continue;
            const std::string name(text + sym.st_name, strnlen(text + sym.st_name, strings.sh_size - sym.st_name));
            // "__glewUseProgram" becomes "glUseProgram". The capital letter required after the
            // prefix keeps out names such as "glob".
            if (name.rfind("__glew", 0) == 0 && name.size() > 6 && std::isupper(static_cast<unsigned char>(name[6])))
                names.push_back("gl" + name.substr(6));
            else if (name.size() > 2 && name.rfind("gl", 0) == 0 && std::isupper(static_cast<unsigned char>(name[2])))
                names.push_back(name);
        }
    }
    // Sorted first, since unique only removes neighbours that are equal.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}
#else
std::optional<std::vector<std::string>> glImports(const std::string&) { return std::nullopt; }
#endif

}  // namespace oruhost
