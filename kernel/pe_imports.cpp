// Reading a PE file's import table from its bytes, every offset checked against the file.

#include "pe_imports.h"

#include <cstdint>
#include <optional>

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

}  // namespace

std::vector<std::string> importedDlls(std::string_view image) {
    const Reader file(image);
    std::vector<std::string> names;
    if (file.at<std::uint16_t>(0) != 0x5A4D) {  // "MZ"
        return names;
    }
    const auto pe = file.at<std::uint32_t>(0x3C);
    if (!pe || file.at<std::uint32_t>(*pe) != 0x00004550) {  // "PE\0\0"
        return names;
    }
    const std::uint64_t header = std::uint64_t{*pe} + 4;
    const auto sectionCount = file.at<std::uint16_t>(header + 2);
    const auto optionalSize = file.at<std::uint16_t>(header + 16);
    const std::uint64_t optional = header + 20;
    const auto magic = file.at<std::uint16_t>(optional);
    if (!sectionCount || !optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B)) {
        return names;
    }
    // The data directories follow the fixed part of the optional header; the imports are the
    // second one.
    const std::uint64_t directories = optional + (*magic == 0x10B ? 96 : 112);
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
        const std::uint64_t row = table + 40ULL * i;
        const auto size = file.at<std::uint32_t>(row + 8);
        const auto address = file.at<std::uint32_t>(row + 12);
        const auto fileSize = file.at<std::uint32_t>(row + 16);
        const auto fileOffset = file.at<std::uint32_t>(row + 20);
        if (!size || !address || !fileSize || !fileOffset) {
            return names;
        }
        sections.push_back({*address, *size, *fileOffset, *fileSize});
    }
    // Where the byte at an address of the loaded image lies in the file.
    const auto offsetOf = [&](std::uint32_t address) -> std::optional<std::uint64_t> {
        for (const Section& s : sections) {
            const std::uint32_t extent = s.size > s.fileSize ? s.fileSize : s.size;
            if (address >= s.address && address - s.address < extent) {
                return std::uint64_t{s.fileOffset} + (address - s.address);
            }
        }
        return std::nullopt;
    };

    // One 20-byte row per DLL, the name's address at byte 12, until a row of zeros. A DLL that
    // imports from more than a few hundred DLLs is not one a real linker wrote.
    const auto start = offsetOf(*importsAddress);
    for (std::uint64_t row = start.value_or(0); start && names.size() < 1024; row += 20) {
        const auto nameAddress = file.at<std::uint32_t>(row + 12);
        if (!nameAddress || *nameAddress == 0) {
            break;
        }
        const auto nameOffset = offsetOf(*nameAddress);
        const auto name = nameOffset ? file.name(*nameOffset) : std::nullopt;
        if (!name) {
            break;
        }
        names.push_back(*name);
    }
    return names;
}

}  // namespace loader
