// The ELF check: what the dynamic loader reads of a shared library before any of its code runs,
// held against what the file holds. dlopen maps a library's segments as the program headers
// describe them, and then reads the dynamic section and the tables it points at, and applies
// the relocations, with no bounds of its own: a table that lies past the file, a chain without
// end or an index past its table ends the process in the loader, or makes it write elsewhere.

#include "elf_check.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include "orvex/host/KPrintable.h"

namespace elf_check {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
#if __SIZEOF_POINTER__ == 8
constexpr unsigned char nativeClass = ELFCLASS64;
#else
constexpr unsigned char nativeClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char nativeData = ELFDATA2LSB;
#else
constexpr unsigned char nativeData = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
constexpr unsigned nativeMachine = EM_X86_64;
#elif defined(__i386__)
constexpr unsigned nativeMachine = EM_386;
#elif defined(__aarch64__)
constexpr unsigned nativeMachine = EM_AARCH64;
#elif defined(__arm__)
constexpr unsigned nativeMachine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned nativeMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr unsigned nativeMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr unsigned nativeMachine = EM_S390;
#else
#define ORVEX_UNKNOWN_MACHINE  // the platform loader alone tells
#endif
// The relocation type of a relative relocation, which DT_RELACOUNT counts (0: not checked here).
// The kind of the PLT's relocations (DT_PLTREL), which the loader asserts.
// The type of a TLS descriptor's relocation, which writes two words (0: none here). The types of
// the relocations that place a thread-local variable in the static TLS block, which the loader
// sizes by the defining library's TLS segment. The type of a copy relocation, which copies as
// many bytes as the symbol says, and only a program has; the types of the relocations that write
// a symbol's size, which the loader reads of a weak symbol that is missing as well.
#if defined(__x86_64__)
constexpr std::uint64_t relativeType = R_X86_64_RELATIVE;
constexpr std::uint64_t pltKind = DT_RELA;
constexpr std::uint64_t descriptorType = R_X86_64_TLSDESC;
constexpr std::uint64_t placingTypes[] = {R_X86_64_TPOFF64, R_X86_64_TLSDESC};
constexpr std::uint64_t copyType = R_X86_64_COPY;
constexpr std::uint64_t sizeTypes[] = {R_X86_64_SIZE32, R_X86_64_SIZE64};
#elif defined(__i386__)
constexpr std::uint64_t relativeType = R_386_RELATIVE;
constexpr std::uint64_t pltKind = DT_REL;
constexpr std::uint64_t descriptorType = R_386_TLS_DESC;
constexpr std::uint64_t placingTypes[] = {R_386_TLS_TPOFF, R_386_TLS_TPOFF32, R_386_TLS_DESC};
constexpr std::uint64_t copyType = R_386_COPY;
constexpr std::uint64_t sizeTypes[] = {R_386_SIZE32};
#elif defined(__aarch64__)
constexpr std::uint64_t relativeType = R_AARCH64_RELATIVE;
constexpr std::uint64_t pltKind = DT_RELA;
constexpr std::uint64_t descriptorType = R_AARCH64_TLSDESC;
constexpr std::uint64_t placingTypes[] = {R_AARCH64_TLS_TPREL, R_AARCH64_TLSDESC};
constexpr std::uint64_t copyType = R_AARCH64_COPY;
constexpr std::uint64_t sizeTypes[] = {0};
#else
constexpr std::uint64_t relativeType = 0;
constexpr std::uint64_t pltKind = sizeof(ElfW(Addr)) == 8 ? DT_RELA : DT_REL;
constexpr std::uint64_t descriptorType = 0;
constexpr std::uint64_t placingTypes[] = {0};
constexpr std::uint64_t copyType = 0;
constexpr std::uint64_t sizeTypes[] = {0};
#endif

std::string machineName(unsigned machine) {
    switch (machine) {
        case EM_X86_64:
            return "x86-64";
        case EM_386:
            return "x86 (32-bit)";
        case EM_AARCH64:
            return "AArch64";
        case EM_ARM:
            return "ARM";
        case EM_RISCV:
            return "RISC-V";
        case EM_PPC64:
            return "PowerPC 64";
        case EM_PPC:
            return "PowerPC";
        case EM_S390:
            return "S/390";
        case EM_MIPS:
            return "MIPS";
        default:
            return "ELF machine " + std::to_string(machine);
    }
}

bool readAt(int fd, void* buffer, std::size_t size, off_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// `n` rounded up to a multiple of `to`, a power of two.
constexpr std::uint64_t roundUp(std::uint64_t n, std::uint64_t to) noexcept {
    return (n + to - 1) & ~(to - 1);
}

// How far the loader follows hash chains, and version records, before this check gives up.
constexpr std::uint64_t mostChainSteps = 1U << 20;
constexpr int mostRecords = 4096;
// A symbol's version index, without its "hidden" bit.
constexpr unsigned versionIndex = 0x7fff;

using Dyn = ElfW(Dyn);
using Verneed = ElfW(Verneed);
using Vernaux = ElfW(Vernaux);
using Verdef = ElfW(Verdef);
using Verdaux = ElfW(Verdaux);

// A relocation's symbol and type, as ELF64_R_SYM and ELF64_R_TYPE (ELF32_ on 32-bit) give them.
constexpr std::uint64_t relocationSymbol(std::uint64_t info) noexcept {
    return sizeof(ElfW(Addr)) == 8 ? info >> 32 : info >> 8;
}
constexpr std::uint64_t relocationType(std::uint64_t info) noexcept {
    return sizeof(ElfW(Addr)) == 8 ? info & 0xffffffffU : info & 0xffU;
}

// Where the dynamic loader will read: the parts of the address space that the loadable segments
// fill from the file, and the file behind them.
class Image {
public:
    Image(int fd, std::vector<Phdr> loads) : fd_(fd), loads_(std::move(loads)) {}

    // True when [address, address + size) lies in the file-backed part of one segment that is
    // mapped to be read.
    bool covers(std::uint64_t address, std::uint64_t size) const {
        return segmentOf(address, size);
    }

    // True when [address, address + size) lies in the memory of one segment that is written to
    // (the loader writes relocations there; a segment that is only read would fault).
    bool writable(std::uint64_t address, std::uint64_t size) const {
        return inMemory(address, size, PF_W);
    }

    // True when [address, address + size) lies in the memory of one segment.
    bool inSegment(std::uint64_t address, std::uint64_t size) const {
        return inMemory(address, size, 0);
    }

    // Reads `size` bytes at `address`, which covers() must accept.
    bool read(std::uint64_t address, void* out, std::size_t size) const {
        const Phdr* p = segmentOf(address, size);
        return p != nullptr &&
               readAt(fd_, out, size, static_cast<off_t>(p->p_offset + (address - p->p_vaddr)));
    }

private:
    bool inMemory(std::uint64_t address, std::uint64_t size, unsigned flags) const {
        for (const Phdr& p : loads_) {
            if ((p.p_flags & flags) == flags && address >= p.p_vaddr &&
                address - p.p_vaddr <= p.p_memsz && size <= p.p_memsz - (address - p.p_vaddr)) {
                return true;
            }
        }
        return false;
    }

    const Phdr* segmentOf(std::uint64_t address, std::uint64_t size) const {
        for (const Phdr& p : loads_) {
            if ((p.p_flags & PF_R) != 0 && address >= p.p_vaddr &&
                address - p.p_vaddr <= p.p_filesz && size <= p.p_filesz - (address - p.p_vaddr)) {
                return &p;
            }
        }
        return nullptr;
    }

    int fd_;
    std::vector<Phdr> loads_;
};

bool usesOrigin(std::string_view text) {
    return text.find("$ORIGIN") != std::string_view::npos ||
           text.find("${ORIGIN}") != std::string_view::npos;
}

// What the dynamic loader reads through the dynamic section before any of the library's code
// runs: every table it points at must lie in the file-backed part of a loadable segment, and
// every name in the string table.
std::string dynamicProblem(const Image& image, const Phdr& dynamic, bool threadLocal,
                           Facts& facts) {
    if (!image.covers(dynamic.p_vaddr, dynamic.p_filesz)) {
        return "invalid ELF dynamic section: it lies outside the loadable segments";
    }
#if !defined(__riscv) && !defined(__mips__)
    // The loader adds the load address to the section's pointers where they are.
    if (!image.writable(dynamic.p_vaddr, dynamic.p_filesz)) {
        return "invalid ELF dynamic section: it lies in a segment that is not written to";
    }
#endif
    // Read where the loader reads it: at its address, in the segment that maps it.
    std::vector<Dyn> entries(dynamic.p_filesz / sizeof(Dyn));
    if (entries.empty() ||
        !image.read(dynamic.p_vaddr, entries.data(), entries.size() * sizeof(Dyn))) {
        return "invalid ELF dynamic section: it is empty";
    }
    std::uint64_t value[DT_NUM] = {};
    bool present[DT_NUM] = {};
    std::uint64_t gnuHash = 0, verneed = 0, verdef = 0, versym = 0, relaCount = 0;
    bool hasGnuHash = false, hasVerneed = false, hasVerdef = false, hasVersym = false,
         ended = false;
    std::vector<std::uint64_t> names;    // string table offsets
    std::vector<std::uint64_t> needed;   // of the libraries it needs
    std::vector<std::uint64_t> filters;  // of the libraries it filters
    for (const Dyn& d : entries) {
        const auto tag = d.d_tag;
        if (tag == DT_NULL) {
            ended = true;
            break;
        }
        const std::uint64_t v = d.d_un.d_val;
        if (tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH ||
            tag == DT_AUXILIARY || tag == DT_FILTER) {
            names.push_back(v);
            if (tag == DT_NEEDED) {
                needed.push_back(v);
            } else if (tag == DT_AUXILIARY || tag == DT_FILTER) {
                filters.push_back(v);
            }
        } else if (tag >= 0 && tag < DT_NUM) {
            value[tag] = v;
            present[tag] = true;
        } else if (tag == DT_GNU_HASH) {
            gnuHash = v, hasGnuHash = true;
        } else if (tag == DT_VERNEED) {
            verneed = v, hasVerneed = true;
        } else if (tag == DT_RELACOUNT) {
            relaCount = v;
        } else if (tag == DT_VERDEF) {
            verdef = v, hasVerdef = true;
        } else if (tag == DT_VERSYM) {
            versym = v, hasVersym = true;
        }
    }
    if (!ended) {
        // The loader reads on to the entry that ends it, past what the file gives the section.
        return "invalid ELF dynamic section: it has no end (DT_NULL)";
    }
#ifdef DT_RELR
    static_assert(DT_RELR < DT_NUM && DT_RELRSZ < DT_NUM && DT_RELRENT < DT_NUM);
#endif
    // What the loader asserts of the entries' sizes and the PLT's kind, ending the process when
    // one does not hold; for a table of relocations, the size must be there (the loader reads it
    // through a pointer it takes for set).
    const struct {
        int tag;
        std::uint64_t value;
        const char* what;
        int table;  // whose entries these are, or -1 when the size may be missing
    } asserted[] = {
        {DT_SYMENT, sizeof(ElfW(Sym)), "symbol entries", -1},
        {DT_RELAENT, sizeof(ElfW(Rela)), "relocation entries", DT_RELA},
        {DT_RELENT, sizeof(ElfW(Rel)), "relocation entries", DT_REL},
#ifdef DT_RELR
        {DT_RELRENT, sizeof(ElfW(Relr)), "relative relocation entries", DT_RELR},
#endif
    };
    for (const auto& a : asserted) {
        if (present[a.tag] && value[a.tag] != a.value) {
            return std::string("invalid ELF dynamic section: its ") + a.what + " are of " +
                   std::to_string(value[a.tag]) + " bytes, not " + std::to_string(a.value);
        }
    }
    if (present[DT_PLTREL] && value[DT_PLTREL] != pltKind) {
        return "invalid ELF dynamic section: its PLT relocations are of another kind (" +
               std::to_string(value[DT_PLTREL]) + ") than this machine's";
    }
    for (const auto& a : asserted) {
        if (a.table >= 0 && present[a.table] && !present[a.tag]) {
            return std::string("invalid ELF dynamic section: its ") + a.what + " have no size";
        }
    }
    // The loader takes the PLT relocations' table and size for granted once it has their kind.
    if (present[DT_PLTREL] && !present[DT_JMPREL]) {
        return "invalid ELF dynamic section: its PLT relocations have no table";
    }
    const auto outside = [](const char* what) {
        return std::string("invalid ELF dynamic section: its ") + what +
               " lies outside the loadable segments";
    };
    // Tables with a size, and tables read from their address on.
    const struct {
        int address;
        int size;
        const char* what;
    } sized[] = {
        {DT_STRTAB, DT_STRSZ, "string table"},
        {DT_RELA, DT_RELASZ, "relocation table"},
        {DT_REL, DT_RELSZ, "relocation table"},
        {DT_JMPREL, DT_PLTRELSZ, "PLT relocation table"},
        {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "initialiser array"},
        {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "finaliser array"},
        {DT_PREINIT_ARRAY, DT_PREINIT_ARRAYSZ, "pre-initialiser array"},
#ifdef DT_RELR
        {DT_RELR, DT_RELRSZ, "relative relocation table"},
#endif
        {DT_SYMTAB, -1, "symbol table"},
        {DT_HASH, -1, "hash table"},
        {DT_INIT, -1, "initialiser"},
        {DT_FINI, -1, "finaliser"},
    };
    for (const auto& t : sized) {
        // A table with a size is read to the size it is given, which the loader takes for granted.
        if (present[t.address] && t.size >= 0 && !present[t.size]) {
            return std::string("invalid ELF dynamic section: its ") + t.what + " has no size";
        }
        if (present[t.address] &&
            !image.covers(value[t.address], t.size >= 0 ? value[t.size] : 1)) {
            return outside(t.what);
        }
    }
    // One past the highest symbol a lookup may reach through the hash table.
    std::uint64_t hashedSymbols = 0;
    if (hasGnuHash && !image.covers(gnuHash, 16)) {
        return outside("GNU hash table");
    }
    if (hasGnuHash) {
        std::uint32_t header[4];  // buckets, first symbol, Bloom words, Bloom shift
        image.read(gnuHash, header, sizeof header);
        const std::uint64_t tables = std::uint64_t{header[2]} * sizeof(ElfW(Addr)) +
                                     std::uint64_t{header[0]} * sizeof(std::uint32_t);
        if (!image.covers(gnuHash + sizeof header, tables)) {
            return outside("GNU hash table");
        }
        // A lookup takes the hash modulo the buckets and masks it by the Bloom words' count less
        // one: neither may be 0. From a bucket's symbol on, it reads the chain to an entry with
        // its lowest bit set.
        if (header[0] == 0 || header[2] == 0) {
            return "invalid ELF dynamic section: its GNU hash table has no buckets or no Bloom "
                   "filter";
        }
        // The loader asserts that the Bloom filter's words are a power of two.
        if ((header[2] & (header[2] - 1)) != 0) {
            return "invalid ELF dynamic section: its GNU hash table's Bloom filter has " +
                   std::to_string(header[2]) + " words, not a power of two";
        }
        std::vector<std::uint32_t> buckets(header[0]);
        image.read(gnuHash + sizeof header + std::uint64_t{header[2]} * sizeof(ElfW(Addr)),
                   buckets.data(), buckets.size() * sizeof(std::uint32_t));
        const std::uint64_t chains = gnuHash + sizeof header + tables;
        std::uint64_t steps = 0;
        for (const std::uint32_t bucket : buckets) {
            if (bucket == 0) {
                continue;
            }
            if (bucket < header[1]) {
                return "invalid ELF dynamic section: its GNU hash table has a bucket below its "
                       "first symbol";
            }
            for (std::uint64_t i = bucket;; ++i) {
                std::uint32_t entry = 0;
                if (++steps > mostChainSteps ||
                    !image.read(chains + (i - header[1]) * sizeof entry, &entry, sizeof entry)) {
                    return outside("GNU hash table");
                }
                if ((entry & 1) != 0) {
                    hashedSymbols = std::max(hashedSymbols, i + 1);
                    break;
                }
            }
        }
    } else if (present[DT_HASH]) {
        // Without a GNU hash table lookups walk the System V one: from a bucket along the chain
        // to the symbol 0, each index one of the chain's, whose length is the symbols' count.
        std::uint32_t counts[2] = {};  // buckets, symbols
        if (!image.read(value[DT_HASH], counts, sizeof counts) ||
            !image.covers(value[DT_HASH] + sizeof counts,
                          (std::uint64_t{counts[0]} + counts[1]) * sizeof(std::uint32_t))) {
            return outside("hash table");
        }
        std::vector<std::uint32_t> table(std::uint64_t{counts[0]} + counts[1]);
        image.read(value[DT_HASH] + sizeof counts, table.data(),
                   table.size() * sizeof(std::uint32_t));
        std::uint64_t steps = 0;
        for (std::uint32_t b = 0; b < counts[0]; ++b) {
            for (std::uint32_t i = table[b]; i != 0; i = table[counts[0] + i]) {
                if (i >= counts[1] || ++steps > mostChainSteps) {
                    return "invalid ELF dynamic section: its hash table has a chain that leaves "
                           "it or does not end";
                }
            }
        }
        hashedSymbols = counts[1];
    }
    // The loader takes both tables for granted once it relocates or looks a name up.
    if (!present[DT_STRTAB]) {
        return "invalid ELF dynamic section: no string table";
    }
    if (!present[DT_SYMTAB]) {
        return "invalid ELF dynamic section: no symbol table";
    }
    std::string strings(value[DT_STRSZ], '\0');
    if (!image.read(value[DT_STRTAB], strings.data(), strings.size())) {
        return outside("string table");
    }
    const auto name = [&](std::uint64_t offset, std::string_view& out) {
        if (offset >= strings.size()) {
            return false;
        }
        const auto end = strings.find('\0', offset);
        if (end == std::string::npos) {
            return false;
        }
        out = std::string_view(strings).substr(offset, end - offset);
        return true;
    };
    for (const std::uint64_t offset : names) {
        std::string_view text;
        if (!name(offset, text)) {
            return "invalid ELF dynamic section: a name at offset " + std::to_string(offset) +
                   " lies outside its string table of " + std::to_string(strings.size()) + " bytes";
        }
        facts.origin = facts.origin || usesOrigin(text);
    }
    // The loader fails an assertion on a filter that names no library.
    for (const std::uint64_t offset : filters) {
        if (strings[offset] == '\0') {
            return "invalid ELF dynamic section: it filters a library with no name";
        }
    }
    for (const std::uint64_t offset : needed) {
        std::string_view text;
        name(offset, text);  // every name was read above
        facts.needed.emplace_back(text);
    }
    // The versions the library needs and those it defines: chains of records, each with a chain
    // of its own, followed as the loader follows them (each to a next of 0, whatever the counts
    // say). A record of needs names one of the libraries the library needs: the loader takes
    // that for granted. The highest version index bounds the loader's table of versions, which
    // the symbols' versions index with no bounds of their own.
    std::uint64_t highestVersion = 0;
    std::uint64_t at = verneed;
    for (int i = 0; hasVerneed; ++i) {
        Verneed need{};
        std::string_view file;
        if (i == mostRecords || !image.read(at, &need, sizeof need) || !name(need.vn_file, file)) {
            return outside("version needs table");
        }
        if (std::find(facts.needed.begin(), facts.needed.end(), file) == facts.needed.end()) {
            return "invalid ELF dynamic section: its version needs name " +
                   kQuoted(file, kShownText) + ", a library it does not need";
        }
        // The loader finds the library by the name it loaded it as, with $ORIGIN and the like
        // expanded, and asserts that it does.
        if (file.find('$') != std::string_view::npos) {
            return "invalid ELF dynamic section: its version needs name " +
                   kQuoted(file, kShownText) + ", which the loader expands, and then cannot find";
        }
        std::uint64_t aux = at + need.vn_aux;
        for (int j = 0;; ++j) {
            Vernaux entry{};
            std::string_view text;
            if (j == mostRecords || !image.read(aux, &entry, sizeof entry) ||
                !name(entry.vna_name, text)) {
                return outside("version needs table");
            }
            highestVersion =
                std::max<std::uint64_t>(highestVersion, entry.vna_other & versionIndex);
            if (entry.vna_next == 0) {
                break;
            }
            aux += entry.vna_next;
        }
        if (need.vn_next == 0) {
            break;
        }
        at += need.vn_next;
    }
    at = verdef;
    for (int i = 0; hasVerdef; ++i) {
        Verdef definition{};
        Verdaux first{};
        std::string_view text;
        if (i == mostRecords || !image.read(at, &definition, sizeof definition) ||
            !image.read(at + definition.vd_aux, &first, sizeof first) ||
            !name(first.vda_name, text)) {
            return outside("version definitions table");
        }
        highestVersion = std::max<std::uint64_t>(highestVersion, definition.vd_ndx & versionIndex);
        if (definition.vd_next == 0) {
            break;
        }
        at += definition.vd_next;
    }
    // With versions, the loader reads the symbols' versions from their table unchecked.
    if (highestVersion > 0 && !hasVersym) {
        return "invalid ELF dynamic section: it has symbol versions but no table of them "
               "(DT_VERSYM)";
    }
    // Relocations: the loader writes each at its target and reads the symbol it names, with no
    // bounds of its own. A target must lie in a segment written to, or, when the library says its
    // text is relocated (the loader makes its segments writable first), in one of its segments.
    const bool textRelocated =
        present[DT_TEXTREL] || (present[DT_FLAGS] && (value[DT_FLAGS] & DF_TEXTREL));
    const auto writes = [&](std::uint64_t address, std::uint64_t size) {
        return textRelocated ? image.inSegment(address, size) : image.writable(address, size);
    };
    const auto writesOutside = [](const char* what) {
        return std::string("invalid ELF dynamic section: its ") + what +
               " writes outside the segments written to";
    };
    std::uint64_t namedSymbols = 0;  // one past the highest symbol a relocation names
    const char* naming = nullptr;    // the table that names it
    // The symbols of relocations that place thread-local data, and of those that write a
    // symbol's size, with their tables.
    std::vector<std::pair<std::uint64_t, const char*>> placed;
    std::vector<std::pair<std::uint64_t, const char*>> sizing;
    const auto relocationProblem = [&](int address, int size, const char* what) -> std::string {
        if (!present[address] || value[size] == 0) {
            return {};
        }
        std::vector<ElfW(Rela)> relocations(value[size] / sizeof(ElfW(Rela)));
        if (!image.read(value[address], relocations.data(),
                        relocations.size() * sizeof(ElfW(Rela)))) {
            return outside(what);
        }
        // The first DT_RELACOUNT are relative, which the loader asserts.
        const std::uint64_t relative = address == DT_RELA ? relaCount : 0;
        if (relative > relocations.size()) {
            return std::string("invalid ELF dynamic section: its ") + what +
                   " has fewer relocations than it counts as relative";
        }
        for (std::uint64_t i = 0; relativeType != 0 && i < relative; ++i) {
            if (relocationType(relocations[i].r_info) != relativeType) {
                return std::string("invalid ELF dynamic section: its ") + what +
                       " counts a relocation as relative that is not";
            }
        }
        for (const ElfW(Rela) & r : relocations) {
            // The loader reads the version of each one's symbol, even of one that does nothing.
            const std::uint64_t symbol = relocationSymbol(r.r_info);
            if (symbol >= namedSymbols) {
                namedSymbols = symbol + 1;
                naming = what;
            }
            const std::uint64_t type = relocationType(r.r_info);
            if (type == 0 /* R_*_NONE */) {
                continue;
            }
            if (std::find(std::begin(placingTypes), std::end(placingTypes), type) !=
                std::end(placingTypes)) {
                placed.emplace_back(symbol, what);
            }
            // A TLS descriptor is two words.
            const std::uint64_t written = (type == descriptorType ? 2 : 1) * sizeof(ElfW(Addr));
            if (!writes(r.r_offset, written)) {
                return writesOutside(what);
            }
            if (type == copyType) {
                return std::string("invalid ELF dynamic section: its ") + what +
                       " has a copy relocation, which only a program may have";
            }
            if (std::find(std::begin(sizeTypes), std::end(sizeTypes), type) !=
                std::end(sizeTypes)) {
                sizing.emplace_back(symbol, what);
            }
        }
        return {};
    };
    if (std::string problem = relocationProblem(DT_RELA, DT_RELASZ, "relocation table");
        !problem.empty()) {
        return problem;
    }
    if (std::string problem = relocationProblem(DT_JMPREL, DT_PLTRELSZ, "PLT relocation table");
        !problem.empty()) {
        return problem;
    }
#ifdef DT_RELR
    // Relative relocations packed as addresses, each followed by bitmaps of the words after it.
    if (present[DT_RELR] && value[DT_RELRSZ] != 0) {
        using Relr = ElfW(Relr);
        std::vector<Relr> entries(value[DT_RELRSZ] / sizeof(Relr));
        image.read(value[DT_RELR], entries.data(), entries.size() * sizeof(Relr));
        constexpr unsigned bits = 8 * sizeof(Relr) - 1;  // words a bitmap covers
        std::uint64_t next = 0;                          // the word after the last address
        bool addressed = false;  // before an address, the loader's bitmaps write from 0 on
        for (const Relr entry : entries) {
            if ((entry & 1) != 0 && !addressed) {
                return "invalid ELF dynamic section: its relative relocation table begins with "
                       "a bitmap, not an address";
            }
            if ((entry & 1) == 0) {
                addressed = true;
                if (!writes(entry, sizeof(Relr))) {
                    return writesOutside("relative relocation table");
                }
                next = entry + sizeof(Relr);
                continue;
            }
            for (unsigned bit = 1; bit <= bits; ++bit) {
                if (((entry >> bit) & 1) != 0 &&
                    !writes(next + (bit - 1) * sizeof(Relr), sizeof(Relr))) {
                    return writesOutside("relative relocation table");
                }
            }
            next += bits * sizeof(Relr);
        }
    }
#endif
    // The symbols the loader reads: each that a relocation names, and each that a lookup may
    // reach through the hash table, which it compares by name and version. Their names must lie
    // in the string table, and their versions in the loader's table of them.
    const std::uint64_t symbolCount = std::max(namedSymbols, hashedSymbols);
    if (symbolCount == 0) {
        return {};
    }
    const std::string symbolsOf =
        naming != nullptr && namedSymbols >= hashedSymbols ? naming : "GNU hash table";
    if (!image.covers(value[DT_SYMTAB], symbolCount * sizeof(ElfW(Sym)))) {
        return "invalid ELF dynamic section: its " + symbolsOf +
               " name a symbol outside the symbol table";
    }
    std::vector<ElfW(Sym)> symbols(symbolCount);
    image.read(value[DT_SYMTAB], symbols.data(), symbols.size() * sizeof(ElfW(Sym)));
    for (const ElfW(Sym) & symbol : symbols) {
        std::string_view text;
        if (!name(symbol.st_name, text)) {
            return "invalid ELF dynamic section: a symbol's name lies outside its string table";
        }
    }
    // Thread-local data of the library's own is placed in the block its TLS segment describes:
    // without one, the loader divides by its alignment of 0. The loader takes the library's own
    // for no symbol, one it defines, one it binds itself (local, or not of default visibility),
    // defined or not, and one it does not define by a name it defines by another entry. (Data
    // that a library it needs defines is that library's: the loader alone finds it.)
    if (!threadLocal && !placed.empty()) {
        std::vector<std::string_view> defined;
        for (const ElfW(Sym) & s : symbols) {
            std::string_view text;
            if (s.st_shndx != SHN_UNDEF && name(s.st_name, text)) {
                defined.push_back(text);
            }
        }
        std::sort(defined.begin(), defined.end());
        for (const auto& [symbol, what] : placed) {
            const ElfW(Sym)& s = symbols[symbol];
            std::string_view text;
            name(s.st_name, text);
            if (symbol == 0 || s.st_shndx != SHN_UNDEF || ELF64_ST_BIND(s.st_info) == STB_LOCAL ||
                ELF64_ST_VISIBILITY(s.st_other) != STV_DEFAULT ||
                std::binary_search(defined.begin(), defined.end(), text)) {
                return std::string("invalid ELF dynamic section: its ") + what +
                       " places thread-local data of its own, and it has none (no TLS segment)";
            }
        }
    }
    // A weak symbol that no library defines is null to the loader, which reads its size all the
    // same.
    for (const auto& [symbol, what] : sizing) {
        const ElfW(Sym)& s = symbols[symbol];
        if (symbol != 0 && s.st_shndx == SHN_UNDEF && ELF64_ST_BIND(s.st_info) == STB_WEAK) {
            return std::string("invalid ELF dynamic section: its ") + what +
                   " writes the size of a weak symbol it does not define";
        }
    }
    if (hasVersym) {
        if (!image.covers(versym, symbolCount * sizeof(ElfW(Half)))) {
            return outside("symbol version table");
        }
        std::vector<ElfW(Half)> versions(symbolCount);
        image.read(versym, versions.data(), versions.size() * sizeof(ElfW(Half)));
        for (const ElfW(Half) version : versions) {
            if ((version & versionIndex) > highestVersion) {
                return "invalid ELF dynamic section: a symbol has version " +
                       std::to_string(version & versionIndex) +
                       ", and the library has versions to " + std::to_string(highestVersion);
            }
        }
    }
    return {};
}

}  // namespace

constexpr const char* propertiesOutside =
    "invalid ELF program header table: its properties note lies outside the loadable segments";

// The notes of a PT_NOTE segment, as the loader walks them for the GNU property note: each note's
// header in the segment, and that note's properties where it says they are.
std::string noteProblem(const Image& image, const Phdr& notes) {
    constexpr std::uint64_t align = sizeof(ElfW(Addr));
    for (std::uint64_t at = 0; at + sizeof(ElfW(Nhdr)) < notes.p_memsz;) {
        ElfW(Nhdr) note{};
        image.read(notes.p_vaddr + at, &note, sizeof note);  // within the segment, covered
        if (note.n_namesz == 4 && note.n_type == NT_GNU_PROPERTY_TYPE_0) {
            // The loader compares the owner's name wherever it is, and reads the properties of
            // the first note that is GNU's.
            char owner[4] = {};
            if (!image.read(notes.p_vaddr + at + sizeof note, owner, sizeof owner)) {
                return propertiesOutside;
            }
            if (std::memcmp(owner, "GNU", 4) == 0) {
                return image.covers(notes.p_vaddr + at + sizeof note + 4, note.n_descsz)
                           ? std::string()
                           : propertiesOutside;
            }
        }
        at +=
            roundUp(sizeof note + roundUp(note.n_namesz, 4), align) + roundUp(note.n_descsz, align);
    }
    return {};
}

// A segment that reaches past the end of a truncated file is mapped all the same, and touching it
// kills the process with SIGBUS.
std::string problemOf(int fd, std::uint64_t size, Facts& facts) {
    Ehdr header{};
    if (size < sizeof header || !readAt(fd, &header, sizeof header, 0)) {
        return "file too short";
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return "invalid ELF header";
    }
    if (header.e_ident[EI_CLASS] != nativeClass || header.e_ident[EI_DATA] != nativeData) {
        return "wrong ELF class or byte order for this host";
    }
#ifndef ORVEX_UNKNOWN_MACHINE
    if (header.e_machine != nativeMachine) {
        return "built for " + machineName(header.e_machine) + ", this host is " +
               machineName(nativeMachine);
    }
#endif
    if (header.e_type != ET_DYN) {
        return "not a shared library (ELF type " + std::to_string(header.e_type) + ")";
    }
    if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0) {
        return "invalid ELF program header table";
    }
    const std::uint64_t tableEnd =
        std::uint64_t{header.e_phoff} + std::uint64_t{header.e_phnum} * sizeof(Phdr);
    if (header.e_phoff > size || tableEnd > size) {
        return "file is truncated: its program headers end at byte " + std::to_string(tableEnd) +
               ", the file has " + std::to_string(size);
    }
    std::vector<Phdr> segments(header.e_phnum);
    if (!readAt(fd, segments.data(), segments.size() * sizeof(Phdr),
                static_cast<off_t>(header.e_phoff))) {
        return "file too short";
    }
    std::vector<Phdr> loads;
    const Phdr* dynamic = nullptr;
    std::vector<const Phdr*> readInMemory;  // what the loader reads where it is mapped
    for (const Phdr& p : segments) {
        const std::uint64_t end = std::uint64_t{p.p_offset} + p.p_filesz;
        if (p.p_type != PT_NULL && (end < p.p_offset || end > size)) {
            return "file is truncated: a segment ends at byte " + std::to_string(end) +
                   ", the file has " + std::to_string(size);
        }
        if (p.p_type == PT_LOAD) {
            if (p.p_filesz > p.p_memsz || p.p_vaddr + p.p_memsz < p.p_vaddr) {
                return "invalid ELF program header table: a segment's sizes do not fit";
            }
            loads.push_back(p);
        } else if (p.p_type == PT_DYNAMIC) {
            dynamic = &p;
        } else if (p.p_type == PT_PHDR || p.p_type == PT_GNU_PROPERTY || p.p_type == PT_TLS ||
                   (p.p_type == PT_NOTE && p.p_align == sizeof(ElfW(Addr)))) {
            readInMemory.push_back(&p);
        }
        if ((p.p_type == PT_TLS || p.p_type == PT_GNU_RELRO) && p.p_filesz > p.p_memsz) {
            return "invalid ELF program header table: a segment's sizes do not fit";
        }
    }
    if (loads.empty()) {
        return "invalid ELF program header table: nothing to load";
    }
    // The loader maps the segments as one span in the order given, each from its first page to
    // its last: they must ascend and share no page, or a later one maps other bytes of the file
    // over what the check read of an earlier one.
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    for (std::size_t i = 1; i < loads.size(); ++i) {
        const std::uint64_t previousEnd =
            roundUp(loads[i - 1].p_vaddr + loads[i - 1].p_memsz, page);
        if ((loads[i].p_vaddr & ~(page - 1)) < previousEnd) {
            return "invalid ELF program header table: segments overlap or are out of order";
        }
    }
    if (dynamic == nullptr) {
        return "invalid ELF: no dynamic section";
    }
    // Without PT_PHDR the loader reads the program headers in the first segment whose pages map
    // them from the file, after mapping it.
    const bool located = std::any_of(readInMemory.begin(), readInMemory.end(),
                                     [](const Phdr* p) { return p->p_type == PT_PHDR; });
    for (const Phdr& p : loads) {
        const std::uint64_t start = p.p_vaddr & ~(page - 1);
        const std::uint64_t end = roundUp(p.p_vaddr + p.p_filesz, page);
        const std::uint64_t from = p.p_offset & ~(page - 1);
        if (!located && from <= header.e_phoff && end - start + from >= tableEnd) {
            if ((p.p_flags & PF_R) == 0) {
                return "invalid ELF program header table: it lies in a segment that is not read";
            }
            break;
        }
    }
    const Image image(fd, std::move(loads));
    // The program headers (PT_PHDR), the properties notes (PT_GNU_PROPERTY, and PT_NOTE of the
    // native alignment) and the first values of thread-local data (PT_TLS, copied for each
    // thread) are read from memory, where a loadable segment must have put them.
    for (const Phdr* p : readInMemory) {
        const std::uint64_t size = p->p_type == PT_PHDR
                                       ? std::uint64_t{header.e_phnum} * sizeof(Phdr)
                                   : p->p_type == PT_TLS ? p->p_filesz
                                                         : p->p_memsz;
        if (!image.covers(p->p_vaddr, size)) {
            return std::string("invalid ELF program header table: its ") +
                   (p->p_type == PT_PHDR  ? "program headers lie"
                    : p->p_type == PT_TLS ? "thread-local data lies"
                                          : "properties note lies") +
                   " outside the loadable segments";
        }
        // Once mapped, the loader reads the program headers again where PT_PHDR says they are.
        if (p->p_type == PT_PHDR) {
            std::vector<Phdr> mapped(segments.size());
            image.read(p->p_vaddr, mapped.data(), mapped.size() * sizeof(Phdr));
            if (std::memcmp(mapped.data(), segments.data(), mapped.size() * sizeof(Phdr)) != 0) {
                return "invalid ELF program header table: the program headers it maps are not "
                       "those of the file";
            }
        }
        if (p->p_type == PT_NOTE) {
            if (std::string problem = noteProblem(image, *p); !problem.empty()) {
                return problem;
            }
        }
    }
    // After relocating, the loader makes this span read-only: it must lie in one segment.
    for (const Phdr& p : segments) {
        if (p.p_type == PT_GNU_RELRO && !image.inSegment(p.p_vaddr, p.p_memsz)) {
            return "invalid ELF program header table: its region made read-only after relocation "
                   "lies outside the loadable segments";
        }
    }
    // The loader aligns thread-local data to the TLS segment's alignment, and divides by it.
    bool threadLocal = false;
    for (const Phdr& p : segments) {
        if (p.p_type == PT_TLS && p.p_memsz != 0) {
            if (p.p_align == 0 || (p.p_align & (p.p_align - 1)) != 0) {
                return "invalid ELF program header table: its thread-local data is aligned to " +
                       std::to_string(p.p_align) + " bytes, not a power of two";
            }
            threadLocal = true;
        }
    }
    return dynamicProblem(image, *dynamic, threadLocal, facts);
}

}  // namespace elf_check
