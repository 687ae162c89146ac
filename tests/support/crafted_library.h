#pragma once

// Crafted libraries: copies of a real library of the right size, but what the dynamic loader reads
// through them lies elsewhere, or is what it asserts is not. Each row names what it changes and
// the reason the ELF check gives for refusing it.

#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

class CraftedLibrary {
public:
    explicit CraftedLibrary(std::string bytes) : bytes_(std::move(bytes)) {
        std::memcpy(&header_, bytes_.data(), sizeof header_);
    }
    ElfW(Ehdr) & header() { return header_; }
    // The program header of the `n`th segment of `type`.
    ElfW(Phdr) * segment(ElfW(Word) type, int n = 0) {
        for (unsigned i = 0; i < header_.e_phnum; ++i) {
            auto* p = at<ElfW(Phdr)>(header_.e_phoff + i * sizeof(ElfW(Phdr)));
            if (p->p_type == type && n-- == 0) {
                return p;
            }
        }
        return nullptr;
    }
    // The `n`th dynamic entry with `tag`.
    ElfW(Dyn) * dynamic(ElfW(Sxword) tag, int n = 0) {
        const ElfW(Phdr)* d = segment(PT_DYNAMIC);
        for (auto* e = at<ElfW(Dyn)>(d->p_offset); e->d_tag != DT_NULL; ++e) {
            if (e->d_tag == tag && n-- == 0) {
                return e;
            }
        }
        return nullptr;
    }
    // Writes a dynamic entry into the first of the spare DT_NULL entries that end the section,
    // keeping one to end it.
    void append(ElfW(Sxword) tag, std::uint64_t value) {
        const ElfW(Phdr)* d = segment(PT_DYNAMIC);
        auto* e = at<ElfW(Dyn)>(d->p_offset);
        while (e->d_tag != DT_NULL) {
            ++e;
        }
        ASSERT_LE(reinterpret_cast<char*>(e + 2), at<char>(d->p_offset + d->p_filesz))
            << "no spare entry for " << tag;
        e->d_tag = tag;
        e->d_un.d_val = value;
    }
    // The address of a dynamic entry's value, where the section is mapped.
    std::uint64_t addressOf(ElfW(Dyn) * entry) {
        const ElfW(Phdr)* d = segment(PT_DYNAMIC);
        return d->p_vaddr + static_cast<std::uint64_t>(reinterpret_cast<char*>(&entry->d_un) -
                                                       at<char>(d->p_offset));
    }
    // The file offset of an address in a loadable segment.
    std::uint64_t offsetOf(std::uint64_t address) {
        for (int i = 0; const ElfW(Phdr)* p = segment(PT_LOAD, i); ++i) {
            if (address >= p->p_vaddr && address < p->p_vaddr + p->p_filesz) {
                return p->p_offset + (address - p->p_vaddr);
            }
        }
        ADD_FAILURE() << "no segment holds " << address;
        return 0;
    }
    template <typename T>
    T* at(std::uint64_t offset) {
        return reinterpret_cast<T*>(bytes_.data() + offset);
    }
    // The table that the dynamic entry with `tag` points at, in the file.
    template <typename T>
    T* table(ElfW(Sxword) tag) {
        return at<T>(offsetOf(dynamic(tag)->d_un.d_ptr));
    }
    // The record `offset` bytes after `record`: version records are chained so.
    template <typename T, typename From>
    static T* after(From* record, std::uint64_t offset) {
        return reinterpret_cast<T*>(reinterpret_cast<char*>(record) + offset);
    }
    std::string bytes() {
        std::memcpy(bytes_.data(), &header_, sizeof header_);
        return bytes_;
    }

private:
    std::string bytes_;
    ElfW(Ehdr) header_;
};

struct Craft {
    const char* name;
    void (*change)(CraftedLibrary&);
    const char* reason;
};

inline constexpr std::uint64_t nowhere = 0x7fff0000;

inline void PrintTo(const Craft& c, std::ostream* os) {
    *os << c.name;
}

// By name, for a test that shows a few of them.
inline const Craft& craft(std::string_view name);

inline const Craft crafts[] = {
    {"DynamicSectionOutside", [](CraftedLibrary& l) { l.segment(PT_DYNAMIC)->p_vaddr = nowhere; },
     "invalid ELF dynamic section: it lies outside the loadable segments"},
    {"StringTableOutside", [](CraftedLibrary& l) { l.dynamic(DT_STRTAB)->d_un.d_ptr = nowhere; },
     "its string table lies outside the loadable segments"},
    {"StringTableTooLong", [](CraftedLibrary& l) { l.dynamic(DT_STRSZ)->d_un.d_val = nowhere; },
     "its string table lies outside the loadable segments"},
    {"SymbolTableOutside", [](CraftedLibrary& l) { l.dynamic(DT_SYMTAB)->d_un.d_ptr = nowhere; },
     "its symbol table lies outside the loadable segments"},
    {"GnuHashOutside", [](CraftedLibrary& l) { l.dynamic(DT_GNU_HASH)->d_un.d_ptr = nowhere; },
     "its GNU hash table lies outside the loadable segments"},
    {"GnuHashBucketsTooMany",
     [](CraftedLibrary& l) { *l.table<std::uint32_t>(DT_GNU_HASH) = 0x7fffffff; },
     "its GNU hash table lies outside the loadable segments"},
    {"GnuHashNoBuckets", [](CraftedLibrary& l) { *l.table<std::uint32_t>(DT_GNU_HASH) = 0; },
     "its GNU hash table has no buckets or no Bloom filter"},
    {"GnuHashBloomFilterNotAPowerOfTwo",
     [](CraftedLibrary& l) { l.table<std::uint32_t>(DT_GNU_HASH)[2] = 3; },
     "its GNU hash table's Bloom filter has 3 words, not a power of two"},
    // Without a GNU hash table, the System V one: its chains must end.
    {"HashChainWithoutEnd",
     [](CraftedLibrary& l) {
         auto* table = l.table<std::uint32_t>(DT_GNU_HASH);
         l.dynamic(DT_GNU_HASH)->d_tag = DT_HASH;
         const std::uint32_t cycle[] = {1, 2, 1, 0, 1};  // buckets, symbols, 1 -> 1
         std::memcpy(table, cycle, sizeof cycle);
     },
     "its hash table has a chain that leaves it or does not end"},
    {"GnuHashBucketBelowItsFirstSymbol",
     [](CraftedLibrary& l) {
         auto* table = l.table<std::uint32_t>(DT_GNU_HASH);
         auto* buckets = table + 4 + table[2] * (sizeof(ElfW(Addr)) / 4);
         for (std::uint32_t b = 0; b < table[0]; ++b) {
             if (buckets[b] != 0) {
                 buckets[b] = table[1] - 1;
                 break;
             }
         }
     },
     "its GNU hash table has a bucket below its first symbol"},
    {"RelocationsOutside", [](CraftedLibrary& l) { l.dynamic(DT_RELA)->d_un.d_ptr = nowhere; },
     "its relocation table lies outside the loadable segments"},
    {"RelocationsTooLong", [](CraftedLibrary& l) { l.dynamic(DT_RELASZ)->d_un.d_val = nowhere; },
     "its relocation table lies outside the loadable segments"},
    {"PltRelocationsOutside", [](CraftedLibrary& l) { l.dynamic(DT_JMPREL)->d_un.d_ptr = nowhere; },
     "its PLT relocation table lies outside the loadable segments"},
    {"VersionNeedsOutside", [](CraftedLibrary& l) { l.dynamic(DT_VERNEED)->d_un.d_ptr = nowhere; },
     "its version needs table lies outside the loadable segments"},
    {"VersionNeedsChainOutside",
     [](CraftedLibrary& l) { l.table<ElfW(Verneed)>(DT_VERNEED)->vn_aux = 0x7ffffff0; },
     "its version needs table lies outside the loadable segments"},
    // The loader follows the chains to a next of 0, whatever DT_VERNEEDNUM and vn_cnt say.
    {"VersionNeedsPastTheirCount",
     [](CraftedLibrary& l) {
         l.dynamic(DT_VERNEEDNUM)->d_un.d_val = 1;
         auto* first = l.table<ElfW(Verneed)>(DT_VERNEED);
         CraftedLibrary::after<ElfW(Verneed)>(first, first->vn_next)->vn_aux = 0x7ffffff0;
     },
     "its version needs table lies outside the loadable segments"},
    {"VersionNeedsAuxPastTheirCount",
     [](CraftedLibrary& l) {
         auto* need = l.table<ElfW(Verneed)>(DT_VERNEED);
         while (need->vn_cnt < 2) {
             need = CraftedLibrary::after<ElfW(Verneed)>(need, need->vn_next);
         }
         need->vn_cnt = 1;
         auto* aux = CraftedLibrary::after<ElfW(Vernaux)>(need, need->vn_aux);
         CraftedLibrary::after<ElfW(Vernaux)>(aux, aux->vna_next)->vna_name = 0x7ffffff0;
     },
     "its version needs table lies outside the loadable segments"},
    // A record of needs for a library that is not needed: an assertion of ld.so's.
    // A record of needs that names its library as $ORIGIN/...: ld.so loads it by the name
    // expanded, and asserts that it finds it by the name not.
    {"VersionNeedsByAnExpandedName",
     [](CraftedLibrary& l) {
         auto* need = l.table<ElfW(Verneed)>(DT_VERNEED);
         char* name = l.table<char>(DT_STRTAB) + need->vn_file;
         std::memcpy(name, "$ORIGIN", 7);  // shared with its DT_NEEDED, as the linker writes it
     },
     "which the loader expands, and then cannot find"},
    {"VersionNeedsAnotherFile",
     [](CraftedLibrary& l) {
         auto* need = l.table<ElfW(Verneed)>(DT_VERNEED);
         need->vn_file = CraftedLibrary::after<ElfW(Vernaux)>(need, need->vn_aux)->vna_name;
     },
     "a library it does not need"},
    // Every entry a tag: the loader would read on past the section.
    {"DynamicSectionWithoutEnd",
     [](CraftedLibrary& l) {
         const ElfW(Phdr)* d = l.segment(PT_DYNAMIC);
         for (std::uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= d->p_filesz;
              at += sizeof(ElfW(Dyn))) {
             auto* e = l.at<ElfW(Dyn)>(d->p_offset + at);
             if (e->d_tag == DT_NULL) {
                 e->d_tag = DT_DEBUG;
             }
         }
     },
     "it has no end (DT_NULL)"},
    // Relocations, which the loader applies with no bounds of its own.
    {"RelocationIntoReadOnly",
     [](CraftedLibrary& l) {
         l.table<ElfW(Rela)>(DT_RELA)->r_offset = l.segment(PT_LOAD, 0)->p_vaddr + 16;
     },
     "writes outside the segments written to"},
    {"RelocationSymbolOutside",
     [](CraftedLibrary& l) {
         auto* r = l.table<ElfW(Rela)>(DT_JMPREL);
         r->r_info = (std::uint64_t{0x7fffff} << 32) | (r->r_info & 0xffffffffU);
     },
     "name a symbol outside the symbol table"},
    // The loader reads the version of the symbol of a relocation that does nothing.
    {"InertRelocationSymbolOutside",
     [](CraftedLibrary& l) {
         const std::uint64_t count = l.dynamic(DT_RELASZ)->d_un.d_val / sizeof(ElfW(Rela));
         l.table<ElfW(Rela)>(DT_RELA)[count - 1].r_info = std::uint64_t{0x7fffff} << 32;
     },
     "name a symbol outside the symbol table"},
    {"SymbolOfAnUnknownVersion",
     [](CraftedLibrary& l) {
         const auto symbol = l.table<ElfW(Rela)>(DT_JMPREL)->r_info >> 32;
         l.table<ElfW(Half)>(DT_VERSYM)[symbol] = 0x7ffe;
     },
     "a symbol has version 32766, and the library has versions to "},
    {"VersionsWithoutTheirTable", [](CraftedLibrary& l) { l.dynamic(DT_VERSYM)->d_tag = DT_DEBUG; },
     "it has symbol versions but no table of them (DT_VERSYM)"},
    // Thread-local data of its own, and no TLS segment to size its block by.
    {"ThreadLocalDataWithoutSegment",
     [](CraftedLibrary& l) {
         const std::uint64_t count = l.dynamic(DT_RELASZ)->d_un.d_val / sizeof(ElfW(Rela));
         l.table<ElfW(Rela)>(DT_RELA)[count - 1].r_info = R_X86_64_TPOFF64;
     },
     "places thread-local data of its own, and it has none (no TLS segment)"},
    {"ThreadLocalDataAlignedToThree",
     [](CraftedLibrary& l) {
         ElfW(Phdr)* p = l.segment(PT_GNU_STACK);
         p->p_type = PT_TLS;
         p->p_memsz = 8;
         p->p_align = 3;
     },
     "its thread-local data is aligned to 3 bytes, not a power of two"},
    // Relative relocations packed: an address, then bitmaps of the words after it.
    {"PackedRelocationIntoReadOnly",
     [](CraftedLibrary& l) {
         l.append(DT_RELR, l.addressOf(l.dynamic(DT_INIT)));  // holds an address in the text
         l.append(DT_RELRSZ, sizeof(ElfW(Relr)));
         l.append(DT_RELRENT, sizeof(ElfW(Relr)));
     },
     "its relative relocation table writes outside the segments written to"},
    {"PackedRelocationsBeginningWithABitmap",
     [](CraftedLibrary& l) {
         l.append(DT_RELR, l.addressOf(l.dynamic(DT_VERNEEDNUM)));  // 5: a bitmap
         l.append(DT_RELRSZ, sizeof(ElfW(Relr)));
         l.append(DT_RELRENT, sizeof(ElfW(Relr)));
     },
     "its relative relocation table begins with a bitmap, not an address"},
    {"PackedRelocationsOfNoSize",
     [](CraftedLibrary& l) {
         l.append(DT_RELR, l.addressOf(l.dynamic(DT_INIT)));
         l.append(DT_RELRSZ, sizeof(ElfW(Relr)));
     },
     "its relative relocation entries have no size"},
    // Text relocated: the loader makes the segments writable, and writes where it is told.
    {"TextRelocationOutsideTheSegments",
     [](CraftedLibrary& l) {
         l.append(DT_TEXTREL, 0);
         l.table<ElfW(Rela)>(DT_RELA)->r_offset = nowhere;
     },
     "its relocation table writes outside the segments written to"},
    {"CopyRelocation",
     [](CraftedLibrary& l) {
         const std::uint64_t count = l.dynamic(DT_RELASZ)->d_un.d_val / sizeof(ElfW(Rela));
         l.table<ElfW(Rela)>(DT_RELA)[count - 1].r_info = R_X86_64_COPY;
     },
     "has a copy relocation, which only a program may have"},
    {"SizeOfAMissingWeakSymbol",
     [](CraftedLibrary& l) {
         const auto* symbols = l.table<ElfW(Sym)>(DT_SYMTAB);
         std::uint64_t weak = 1;
         while (ELF64_ST_BIND(symbols[weak].st_info) != STB_WEAK ||
                symbols[weak].st_shndx != SHN_UNDEF) {
             ++weak;
         }
         const std::uint64_t count = l.dynamic(DT_RELASZ)->d_un.d_val / sizeof(ElfW(Rela));
         l.table<ElfW(Rela)>(DT_RELA)[count - 1].r_info = (weak << 32) | R_X86_64_SIZE64;
     },
     "writes the size of a weak symbol it does not define"},
    {"RelativeCountTooLarge",
     [](CraftedLibrary& l) { l.dynamic(DT_RELACOUNT)->d_un.d_val = 0x7fffff; },
     "fewer relocations than it counts as relative"},
    {"RelativeCountedWrongly",
     [](CraftedLibrary& l) {
         auto* r = l.table<ElfW(Rela)>(DT_RELA);
         r->r_info = (r->r_info & ~std::uint64_t{0xffffffffU}) | R_X86_64_64;
     },
     "counts a relocation as relative that is not"},
    // What the loader asserts of the entries' sizes, and takes for granted.
    {"SymbolEntriesOfAnotherSize", [](CraftedLibrary& l) { l.dynamic(DT_SYMENT)->d_un.d_val = 16; },
     "its symbol entries are of 16 bytes, not 24"},
    {"RelocationsOfNoSize", [](CraftedLibrary& l) { l.dynamic(DT_RELAENT)->d_tag = DT_DEBUG; },
     "its relocation entries have no size"},
    // Tables whose size, or whose address, the loader takes for granted.
    {"PltRelocationsOfNoSize", [](CraftedLibrary& l) { l.dynamic(DT_PLTRELSZ)->d_tag = DT_DEBUG; },
     "its PLT relocation table has no size"},
    {"PltRelocationsWithoutTable",
     [](CraftedLibrary& l) { l.dynamic(DT_JMPREL)->d_tag = DT_DEBUG; },
     "its PLT relocations have no table"},
    {"InitialisersOfNoSize",
     [](CraftedLibrary& l) { l.dynamic(DT_INIT_ARRAYSZ)->d_tag = DT_DEBUG; },
     "its initialiser array has no size"},
    {"FilterWithoutName",
     [](CraftedLibrary& l) {
         ElfW(Dyn)* e = l.dynamic(DT_RUNPATH);
         e->d_tag = DT_FILTER;
         e->d_un.d_val = 0;
     },
     "it filters a library with no name"},
    {"PltRelocationsOfAnotherKind",
     [](CraftedLibrary& l) { l.dynamic(DT_PLTREL)->d_un.d_val = DT_REL; },
     "its PLT relocations are of another kind (17) than this machine's"},
    // The loader writes the load address into the section's pointers where they are.
    {"DynamicSectionReadOnly",
     [](CraftedLibrary& l) {
         for (int i = 0; ElfW(Phdr)* p = l.segment(PT_LOAD, i); ++i) {
             p->p_flags &= ~PF_W;
         }
     },
     "it lies in a segment that is not written to"},
    {"NoSymbolTable", [](CraftedLibrary& l) { l.dynamic(DT_SYMTAB)->d_tag = DT_DEBUG; },
     "invalid ELF dynamic section: no symbol table"},
    {"VersionSymbolsOutside", [](CraftedLibrary& l) { l.dynamic(DT_VERSYM)->d_un.d_ptr = nowhere; },
     "its symbol version table lies outside the loadable segments"},
    {"InitialisersOutside",
     [](CraftedLibrary& l) { l.dynamic(DT_INIT_ARRAY)->d_un.d_ptr = nowhere; },
     "its initialiser array lies outside the loadable segments"},
    {"NeededNameOutside", [](CraftedLibrary& l) { l.dynamic(DT_NEEDED)->d_un.d_val = nowhere; },
     "a name at offset 2147418112 lies outside its string table"},
    {"SegmentsOverlap",
     [](CraftedLibrary& l) { l.segment(PT_LOAD, 1)->p_vaddr = l.segment(PT_LOAD, 0)->p_vaddr; },
     "segments overlap or are out of order"},
    {"SegmentBiggerInTheFile", [](CraftedLibrary& l) { l.segment(PT_LOAD, 0)->p_memsz = 0; },
     "a segment's sizes do not fit"},
    // Read where they are mapped.
    {"ProgramHeadersOutside",
     [](CraftedLibrary& l) {
         ElfW(Phdr)* p = l.segment(PT_GNU_STACK);
         p->p_type = PT_PHDR;
         p->p_vaddr = nowhere;
     },
     "its program headers lie outside the loadable segments"},
    {"PropertiesNoteOutside",
     [](CraftedLibrary& l) {
         ElfW(Phdr)* p = l.segment(PT_GNU_STACK);
         p->p_type = PT_GNU_PROPERTY;
         p->p_vaddr = nowhere;
         p->p_memsz = 32;
     },
     "its properties note lies outside the loadable segments"},
    // Pages: the loader maps each segment from its first page to its last.
    {"SegmentsSharingAPage",
     [](CraftedLibrary& l) {
         ElfW(Phdr)* read = l.segment(PT_LOAD, 2);  // read-only data, then the one written to
         read->p_memsz = l.segment(PT_LOAD, 3)->p_vaddr - read->p_vaddr - 16;
     },
     "segments overlap or are out of order"},
    {"ProgramHeadersMappedOtherwise",
     [](CraftedLibrary& l) {
         ElfW(Phdr)* p = l.segment(PT_GNU_STACK);
         p->p_type = PT_PHDR;
         p->p_vaddr = 0x100;  // bytes of the first segment, not the headers
     },
     "the program headers it maps are not those of the file"},
    {"PropertiesNoteOfNativeAlignmentOutside",
     [](CraftedLibrary& l) {
         ElfW(Phdr)* p = l.segment(PT_GNU_STACK);
         p->p_type = PT_NOTE;
         p->p_align = sizeof(ElfW(Addr));
         p->p_vaddr = nowhere;
         p->p_memsz = 32;
     },
     "its properties note lies outside the loadable segments"},
    // The loader compares a properties note's owner name before it knows the note is one.
    {"PropertiesNoteOwnerOutside",
     [](CraftedLibrary& l) {
         ElfW(Phdr)* p = l.segment(PT_GNU_STACK);
         const ElfW(Phdr)* first = l.segment(PT_LOAD, 0);
         p->p_type = PT_NOTE;
         p->p_align = sizeof(ElfW(Addr));
         p->p_vaddr = first->p_vaddr + first->p_filesz - sizeof(ElfW(Nhdr)) - 1;
         p->p_memsz = sizeof(ElfW(Nhdr)) + 1;
         const ElfW(Nhdr) note = {4, 8, NT_GNU_PROPERTY_TYPE_0};  // at an odd address
         std::memcpy(l.at<char>(first->p_offset + p->p_vaddr - first->p_vaddr), &note, sizeof note);
     },
     "its properties note lies outside the loadable segments"},
    {"ReadOnlyAfterRelocationOutside",
     [](CraftedLibrary& l) { l.segment(PT_GNU_RELRO)->p_memsz = 0x80000000; },
     "its region made read-only after relocation lies outside the loadable segments"},
    {"ThreadLocalDataBiggerInTheFile",
     [](CraftedLibrary& l) {
         ElfW(Phdr)* p = l.segment(PT_GNU_STACK);
         p->p_type = PT_TLS;
         p->p_filesz = 16;
         p->p_memsz = 8;
         p->p_align = 8;
     },
     "a segment's sizes do not fit"},
    {"ProgramHeadersInAnUnreadSegment",
     [](CraftedLibrary& l) { l.segment(PT_LOAD, 0)->p_flags = 0; },
     "invalid ELF program header table: it lies in a segment that is not read"},
    {"NoDynamicSection", [](CraftedLibrary& l) { l.segment(PT_DYNAMIC)->p_type = PT_NOTE; },
     "invalid ELF: no dynamic section"},
    {"OtherMachine", [](CraftedLibrary& l) { l.header().e_machine = EM_AARCH64; },
     "built for AArch64, this host is "},
};

inline const Craft& craft(std::string_view name) {
    for (const Craft& c : crafts) {
        if (name == c.name) {
            return c;
        }
    }
    ADD_FAILURE() << "no crafted library " << name;
    return crafts[0];
}
