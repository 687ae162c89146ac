// Structured mutations of real libraries, for the ELF check against the dynamic loader: each copy
// changes one to three words or bytes in the tables the loader reads (the ELF and program
// headers, the dynamic section, symbols, names, hashes, versions, relocations, notes,
// initialisers), to values near what they were, to sizes and bounds, and dynamic tags to others.
// Seeded, so that a run is the same anywhere.
//   elf_mutations FOLDER SEED COUNT LIBRARY...

#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Span {
    // A byte offset into the file, not an address in memory. `mutate` draws a position below
    // `size`, so a span needs at least one byte.
    std::uint64_t offset;
    std::uint64_t size;
};

// A file's bytes with the spans that may be changed. The offsets hold for a copy of `bytes` too,
// because `mutate` overwrites in place and never changes the length.
struct Library {
    std::string bytes;
    std::vector<Span> tables;
};

constexpr std::string_view tableNames[] = {".dynamic",
                                           ".gnu.hash",
                                           ".hash",
                                           ".dynsym",
                                           ".dynstr",
                                           ".gnu.version",
                                           ".gnu.version_r",
                                           ".gnu.version_d",
                                           ".rela.dyn",
                                           ".rela.plt",
                                           ".relr.dyn",
                                           ".note.gnu.property",
                                           ".note.gnu.build-id",
                                           ".init_array",
                                           ".fini_array",
                                           ".tdata",
                                           ".tbss"};

// Collects the spans by section name. A file that cannot be opened gives empty `bytes` and so no
// spans, which `main` reports as a library with no tables.
Library read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    Library library{data.str(), {}};
    const std::string& b = library.bytes;
    ElfW(Ehdr) header{};
    if (b.size() < sizeof header) {
        return library;
    }
    std::memcpy(&header, b.data(), sizeof header);
    // The headers themselves.
    library.tables.push_back({0, sizeof header});
    // The program headers are one span of count times entry size: 11 entries of 56 bytes make 616
    // bytes from `e_phoff`.
    library.tables.push_back({header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr))});
    // Without a usable section table only the two header spans are returned. A file with `e_shnum`
    // 0 ends here as well, since any index is >= 0.
    if (header.e_shoff + std::uint64_t{header.e_shnum} * sizeof(ElfW(Shdr)) > b.size() ||
        header.e_shstrndx >= header.e_shnum) {
        return library;
    }
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    // Copied out rather than read through a cast pointer, as `e_shoff` need not be aligned for an
    // `Shdr` in the string's buffer.
    std::memcpy(sections.data(), b.data() + header.e_shoff, sections.size() * sizeof(ElfW(Shdr)));
    const ElfW(Shdr)& names = sections[header.e_shstrndx];
    for (const ElfW(Shdr) & s : sections) {
        // A NOBITS section takes up no bytes in the file, so its offset and size name nothing that
        // could be changed.
        if (names.sh_offset + s.sh_name >= b.size() || s.sh_type == SHT_NOBITS) {
            continue;
        }
        // The view ends at the first null byte. If the file's last name has none, the terminator
        // that std::string keeps after its data ends it.
        const std::string_view name(b.data() + names.sh_offset + s.sh_name);
        for (const std::string_view table : tableNames) {
            // An empty section is left out because `mutate` cannot draw a position in it.
            if (name == table && s.sh_size != 0 && s.sh_offset + s.sh_size <= b.size()) {
                library.tables.push_back({s.sh_offset, s.sh_size});
            }
        }
    }
    return library;
}

// Dynamic tags the loader treats each its own way.
constexpr std::uint64_t tags[] = {
    DT_NULL,       DT_NEEDED,     DT_PLTRELSZ,      DT_HASH,
    DT_STRTAB,     DT_SYMTAB,     DT_RELA,          DT_RELASZ,
    DT_RELAENT,    DT_STRSZ,      DT_SYMENT,        DT_INIT,
    DT_FINI,       DT_SONAME,     DT_RPATH,         DT_SYMBOLIC,
    DT_REL,        DT_RELSZ,      DT_RELENT,        DT_PLTREL,
    DT_DEBUG,      DT_TEXTREL,    DT_JMPREL,        DT_BIND_NOW,
    DT_INIT_ARRAY, DT_FINI_ARRAY, DT_INIT_ARRAYSZ,  DT_FINI_ARRAYSZ,
    DT_RUNPATH,    DT_FLAGS,      DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ,
    DT_RELRSZ,     DT_RELR,       DT_RELRENT,       DT_GNU_HASH,
    DT_VERSYM,     DT_RELACOUNT,  DT_FLAGS_1,       DT_VERDEF,
    DT_VERDEFNUM,  DT_VERNEED,    DT_VERNEEDNUM,    DT_AUXILIARY,
    DT_FILTER};
// Values on both sides of the limits of 1, 2 and 4 bytes, such as 0xff and 0x100, or 0xffffffff
// and 1 << 32. ~7 is the largest multiple of 8, so it passes an alignment test that ~0 fails.
constexpr std::uint64_t values[] = {0,
                                    1,
                                    2,
                                    3,
                                    4,
                                    7,
                                    8,
                                    0x10,
                                    0x18,
                                    0x7f,
                                    0x80,
                                    0xff,
                                    0x100,
                                    0x1000,
                                    0xffff,
                                    0x10000,
                                    0x7fffffff,
                                    0x80000000,
                                    0xffffffff,
                                    ~std::uint64_t{0},
                                    ~std::uint64_t{7},
                                    std::uint64_t{1} << 32};
// There is no 0 here: a step always gives a word other than the one read.
constexpr std::int64_t steps[] = {-0x1000, -24, -16, -8, -1, 1, 8, 16, 24, 0x1000};

// Each choice draws from `random` in a fixed order, so a draw added, removed or moved changes
// every later mutation of the same seed.
void mutate(std::string& b, const std::vector<Span>& tables, std::mt19937_64& random) {
    // Uniform in 0 to n - 1. `n` must not be 0, since n - 1 would wrap to the largest 64-bit
    // number.
    const auto below = [&](std::uint64_t n) {
        return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random);
    };
    const std::uint64_t changes = 1 + below(3);
    for (std::uint64_t c = 0; c < changes; ++c) {
        // The table is drawn first and the position after it, so a short table is hit as often as
        // a long one.
        const Span& t = tables[below(tables.size())];
        std::uint64_t at = t.offset + below(t.size);
        if (below(10) < 7) {
            // Seven times in ten the position is rounded down to a multiple of 8 in the file, to
            // hit whole words: 0x3d5 becomes 0x3d0. In a table that does not start on such a
            // multiple, this can land up to 7 bytes before it.
            at &= ~std::uint64_t{7};
        }
        // Of ten kinds, 0 to 2 set a random byte, 3 to 5 write a listed value, 6 and 7 a dynamic
        // tag, 8 and 9 move the present word by a step.
        const std::uint64_t kind = below(10);
        std::uint64_t word = 0;
        std::size_t width = sizeof word;
        if (kind < 3) {
            b[at] = static_cast<char>(below(256));
            continue;
        }
        if (kind < 6) {
            word = values[below(std::size(values))];
            // A width below 8 keeps only the first bytes of `word`: on a little-endian machine
            // 0x10000 written as 2 bytes is 0.
            width = std::size_t{1} << below(4);  // 1, 2, 4 or 8 bytes
        } else if (kind < 8) {
            word = tags[below(std::size(tags))];
        } else {
            // Near the end of the file fewer than 8 bytes are left; the rest of `word` stays 0.
            std::memcpy(&word, b.data() + at, std::min<std::size_t>(sizeof word, b.size() - at));
            // A negative step becomes its unsigned counterpart and the sum wraps, so 0 with a step
            // of -1 gives all ones.
            word += static_cast<std::uint64_t>(steps[below(std::size(steps))]);
        }
        std::memcpy(b.data() + at, &word, std::min<std::size_t>(width, b.size() - at));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: elf_mutations FOLDER SEED COUNT LIBRARY...\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::mt19937_64 random(std::stoull(argv[2]));
    const unsigned long count = std::stoul(argv[3]);
    std::vector<Library> libraries;
    for (int i = 4; i < argc; ++i) {
        libraries.push_back(read(argv[i]));
        // `read` adds two spans for the headers alone, so fewer than three means that no named
        // table was found. All libraries are checked before the folder is made.
        if (libraries.back().tables.size() < 3) {
            std::fprintf(stderr, "elf_mutations: %s has no tables to change\n", argv[i]);
            return 2;
        }
    }
    std::filesystem::create_directories(folder);
    for (unsigned long i = 0; i < count; ++i) {
        // The libraries take turns: with two of them, mutation-0 and mutation-2 come from the
        // first.
        const Library& library = libraries[i % libraries.size()];
        // A fresh copy each time, so changes do not pile up. The generator does carry on from copy
        // to copy: a larger COUNT adds files and leaves the earlier ones as they were.
        std::string bytes = library.bytes;
        mutate(bytes, library.tables, random);
        std::ofstream(folder / ("mutation-" + std::to_string(i)), std::ios::binary) << bytes;
    }
    return 0;
}
