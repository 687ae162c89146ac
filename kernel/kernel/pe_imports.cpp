// Reading a PE file's import table from its bytes, and checking that the file holds all that the
// system's loader reads; every offset checked against the file.

#include "pe_imports.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace loader {

namespace {

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    template <typename T>
    std::optional<T> at(std::uint64_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            return std::nullopt;
        }
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {  // little-endian, whatever the host is
            value |= static_cast<T>(static_cast<unsigned char>(bytes_[offset + i])) << (8 * i);
        }
        return value;
    }

    // The NUL-ended text at `offset`, when it ends inside the file and is a plausible name.
    std::optional<std::string> name(std::uint64_t offset) const {
        if (offset >= bytes_.size()) {
            return std::nullopt;
        }
        const std::size_t end = bytes_.find('\0', offset);
        if (end == std::string_view::npos || end == offset || end - offset > 260) {
            return std::nullopt;
        }
        return std::string(bytes_.substr(offset, end - offset));
    }

private:
    std::string_view bytes_;
};

struct Section {
    std::uint32_t address;
    std::uint32_t size;
    std::uint32_t fileOffset;
    std::uint32_t fileSize;
};

// Where the COFF file header starts (after "MZ", the DOS header's pointer and "PE\0\0"), when
// the file has them.
std::optional<std::uint64_t> coffHeader(const Reader& file) {
    if (file.at<std::uint16_t>(0) != 0x5A4D) {  // "MZ"
        return std::nullopt;
    }
    const auto pe = file.at<std::uint32_t>(0x3C);
    if (!pe || file.at<std::uint32_t>(*pe) != 0x00004550) {  // "PE\0\0"
        return std::nullopt;
    }
    return std::uint64_t{*pe} + 4;
}

// The `i`th row of the section table at `table`, when it lies in the file.
std::optional<Section> sectionAt(const Reader& file, std::uint64_t table, unsigned i) {
    const std::uint64_t row = table + 40ULL * i;
    const auto size = file.at<std::uint32_t>(row + 8);
    const auto address = file.at<std::uint32_t>(row + 12);
    const auto fileSize = file.at<std::uint32_t>(row + 16);
    const auto fileOffset = file.at<std::uint32_t>(row + 20);
    if (!size || !address || !fileSize || !fileOffset) {
        return std::nullopt;
    }
    return Section{*address, *size, *fileOffset, *fileSize};
}

// Where the byte at an address of the loaded image lies in the file, when it does.
std::optional<std::uint64_t> fileOffsetOf(const std::vector<Section>& sections,
                                          std::uint32_t address) {
    for (const Section& s : sections) {
        const std::uint32_t extent = s.size > s.fileSize ? s.fileSize : s.size;
        if (address >= s.address && address - s.address < extent) {
            return std::uint64_t{s.fileOffset} + (address - s.address);
        }
    }
    return std::nullopt;
}

// The name at an address of the loaded image, when it lies in the file (see Reader::name()).
std::optional<std::string> nameAt(const Reader& file, const std::vector<Section>& sections,
                                  std::uint32_t address) {
    const auto offset = fileOffsetOf(sections, address);
    return offset ? file.name(*offset) : std::nullopt;
}

// Where the data directories start: after the fixed part of the optional header, whose size
// depends on its kind (`magic`: PE32 or PE32+).
std::uint64_t directoriesOf(std::uint64_t optional, std::uint16_t magic) {
    return optional + (magic == 0x10B ? 96 : 112);
}

}  // namespace

std::vector<std::string> importedDlls(std::string_view image) {
    const Reader file(image);
    std::vector<std::string> names;
    const auto coff = coffHeader(file);
    if (!coff) {
        return names;
    }
    const std::uint64_t header = *coff;
    const auto sectionCount = file.at<std::uint16_t>(header + 2);
    const auto optionalSize = file.at<std::uint16_t>(header + 16);
    const std::uint64_t optional = header + 20;
    const auto magic = file.at<std::uint16_t>(optional);
    if (!sectionCount || !optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B)) {
        return names;
    }
    // The imports are the second data directory.
    const std::uint64_t directories = directoriesOf(optional, *magic);
    const auto directoryCount = file.at<std::uint32_t>(directories - 4);
    if (!directoryCount || *directoryCount < 2 || directories + 16 > optional + *optionalSize) {
        return names;
    }
    const auto importsAddress = file.at<std::uint32_t>(directories + 8);
    if (!importsAddress || *importsAddress == 0) {
        return names;
    }

    std::vector<Section> sections;
    const std::uint64_t table = optional + *optionalSize;
    for (std::uint16_t i = 0; i < *sectionCount; ++i) {
        const auto section = sectionAt(file, table, i);
        if (!section) {
            return names;
        }
        sections.push_back(*section);
    }

    // One 20-byte row per DLL, the name's address at byte 12, until a row of zeros. A DLL that
    // imports from more than a few hundred DLLs is not one a real linker wrote.
    const auto start = fileOffsetOf(sections, *importsAddress);
    for (std::uint64_t row = start.value_or(0); start && names.size() < 1024; row += 20) {
        const auto nameAddress = file.at<std::uint32_t>(row + 12);
        if (!nameAddress || *nameAddress == 0) {
            break;
        }
        const auto name = nameAt(file, sections, *nameAddress);
        if (!name) {
            break;
        }
        names.push_back(*name);
    }
    return names;
}

namespace {

std::string machineName(unsigned machine) {
    switch (machine) {
        case 0x14C:
            return "x86 (32-bit)";
        case 0x8664:
            return "x86-64";
        case 0xAA64:
            return "ARM64";
        case 0x1C4:
            return "ARM";
        default:
            return "machine " + std::to_string(machine);
    }
}

// The import table as the loader reads it: one 20-byte row per DLL, until a row without a name
// or without an address table; each row's name, and its lookup and address tables, entry by
// entry to a zero, each entry that names its function by name pointing at a hint and a name.
// Every address must lead into the file.
std::string importsProblem(const Reader& file, const std::vector<Section>& sections,
                           std::uint64_t directories, std::uint64_t table, bool wide) {
    if (directories + 16 > table) {
        return {};  // the optional header has no import directory
    }
    const std::uint32_t address = *file.at<std::uint32_t>(directories + 8);
    if (address == 0) {
        return {};
    }
    const std::string bad = "invalid PE image: its import table ";
    const auto start = fileOffsetOf(sections, address);
    if (!start) {
        return bad + "lies outside the file";
    }
    const unsigned entrySize = wide ? 8 : 4;
    constexpr int mostRows = 4096;
    constexpr int mostEntries = 65536;
    for (int i = 0;; ++i) {
        const std::uint64_t row = *start + 20ULL * i;
        const auto lookup = file.at<std::uint32_t>(row);
        const auto name = file.at<std::uint32_t>(row + 12);
        const auto addresses = file.at<std::uint32_t>(row + 16);
        if (i == mostRows || !lookup || !name || !addresses) {
            return bad + "has no end within the file";
        }
        if (*name == 0 || *addresses == 0) {
            return {};
        }
        if (!nameAt(file, sections, *name)) {
            return bad + "names a DLL outside the file";
        }
        const auto thunks = fileOffsetOf(sections, *lookup != 0 ? *lookup : *addresses);
        const auto slots = fileOffsetOf(sections, *addresses);
        if (!thunks || !slots) {
            return bad + "points at functions outside the file";
        }
        for (int j = 0;; ++j) {
            const std::uint64_t at = *thunks + std::uint64_t{entrySize} * j;
            std::optional<std::uint64_t> entry = file.at<std::uint64_t>(at);
            if (!wide) {
                const auto narrow = file.at<std::uint32_t>(at);
                entry = narrow ? std::optional<std::uint64_t>(*narrow) : std::nullopt;
            }
            if (j == mostEntries || !entry ||
                !file.at<std::uint32_t>(*slots + std::uint64_t{entrySize} * j)) {
                return bad + "points at functions outside the file";
            }
            if (*entry == 0) {
                break;
            }
            const bool ordinal = wide ? (*entry >> 63) != 0 : (*entry & 0x80000000U) != 0;
            if (!ordinal) {
                const auto hint =
                    fileOffsetOf(sections, static_cast<std::uint32_t>(*entry & 0x7FFFFFFFU));
                if (!hint || !file.name(*hint + 2)) {
                    return bad + "names a function outside the file";
                }
            }
        }
    }
}

std::string truncated(std::uint64_t end, std::size_t size) {
    return "file is truncated: it needs " + std::to_string(end) + " bytes, the file has " +
           std::to_string(size);
}

}  // namespace

std::string imageProblem(std::string_view image, unsigned machine) {
    const Reader file(image);
    const auto coff = coffHeader(file);
    if (!coff) {
        const bool cut = file.at<std::uint16_t>(0) == 0x5A4D && image.size() < 0x40;
        return cut ? truncated(0x40, image.size()) : "not a Windows DLL";
    }
    const std::uint64_t header = *coff;
    const auto imageMachine = file.at<std::uint16_t>(header);
    const auto sectionCount = file.at<std::uint16_t>(header + 2);
    const auto optionalSize = file.at<std::uint16_t>(header + 16);
    const auto characteristics = file.at<std::uint16_t>(header + 18);
    const std::uint64_t optional = header + 20;
    const auto magic = file.at<std::uint16_t>(optional);
    if (!imageMachine || !sectionCount || !optionalSize || !characteristics || !magic) {
        return truncated(optional + 2, image.size());
    }
    if (*imageMachine != machine) {
        return "built for " + machineName(*imageMachine) + ", this host is " + machineName(machine);
    }
    if ((*characteristics & 0x2000) == 0) {  // IMAGE_FILE_DLL
        return "not a DLL (a program, or another kind of image)";
    }
    if (*magic != 0x10B && *magic != 0x20B) {
        return "invalid PE optional header";
    }
    const std::uint64_t table = optional + *optionalSize;
    const std::uint64_t tableEnd = table + 40ULL * *sectionCount;
    const auto headersSize = file.at<std::uint32_t>(optional + 60);
    if (!headersSize || tableEnd > image.size() || *headersSize > image.size()) {
        return truncated(std::max<std::uint64_t>(tableEnd, headersSize.value_or(0)), image.size());
    }
    std::vector<Section> sections;
    for (std::uint16_t i = 0; i < *sectionCount; ++i) {
        const Section s = *sectionAt(file, table, i);  // the table lies in the file
        if (s.fileSize != 0 && std::uint64_t{s.fileOffset} + s.fileSize > image.size()) {
            return truncated(std::uint64_t{s.fileOffset} + s.fileSize, image.size());
        }
        sections.push_back(s);
    }
    // Each table the loader reads lies in a section or in the headers; the sections' data lies
    // in the file (checked above), and a table in the zero-filled tail of a section is the
    // loader's to fill, not read.
    const std::uint64_t directories = directoriesOf(optional, *magic);
    const auto directoryCount = file.at<std::uint32_t>(directories - 4);
    if (!directoryCount) {
        return truncated(directories, image.size());
    }
    for (std::uint32_t d = 0; d < *directoryCount && d < 16; ++d) {
        const std::uint64_t row = directories + 8ULL * d;
        if (row + 8 > table) {
            break;  // the optional header holds no more
        }
        const std::uint32_t address = *file.at<std::uint32_t>(row);
        const std::uint32_t size = *file.at<std::uint32_t>(row + 4);
        if (address == 0 || size == 0 || d == 4) {
            continue;  // none; the certificates (4) are outside the image and not loaded
        }
        const bool inImage =
            address < *headersSize ||
            std::any_of(sections.begin(), sections.end(), [&](const Section& s) {
                return address >= s.address && address - s.address < std::max(s.size, s.fileSize);
            });
        if (!inImage) {
            return "invalid PE image: a table lies outside every section";
        }
        // And the whole of it: the loader reads as far as its size says.
        const bool fits =
            std::uint64_t{address} + size <= *headersSize ||
            std::any_of(sections.begin(), sections.end(), [&](const Section& s) {
                return address >= s.address &&
                       std::uint64_t{address - s.address} + size <= std::max(s.size, s.fileSize);
            });
        if (!fits) {
            return "invalid PE image: a table reaches past the section that holds it";
        }
    }
    return importsProblem(file, sections, directories, table, *magic == 0x20B);
}

}  // namespace loader
