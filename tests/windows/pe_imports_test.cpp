// The import table read from real DLLs of this build, and from every truncation and corruption
// of one: what cannot be read is left out, never read past the file's end. The loader's check of
// a DLL: every truncation is refused, and so is a program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pe_imports.h"

using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

std::string bytesOf(const char* file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PeImportsTest, NamesTheDllsALibraryImports) {
    const std::string needsGhost = bytesOf(ORVEX_NEEDS_GHOST_LIBRARY);
    EXPECT_THAT(loader::importedDlls(needsGhost), Contains("libghost.dll"));
    const auto methods = loader::importedDlls(bytesOf(ORVEX_METHODS_LIBRARY));
    EXPECT_THAT(methods, Contains("liborvex_kernel.dll"));
    EXPECT_THAT(methods, Contains("Qt6Widgets.dll"));
    EXPECT_THAT(loader::importedDlls("MZ"), ElementsAre());
    EXPECT_THAT(loader::importedDlls("text, not a DLL"), ElementsAre());
}

TEST(PeImportsTest, TruncatedFilesGiveWhatCanBeRead) {
    const std::string image = bytesOf(ORVEX_NEEDS_GHOST_LIBRARY);
    const std::vector<std::string> all = loader::importedDlls(image);
    ASSERT_FALSE(all.empty());
    for (std::size_t size = 0; size < image.size(); size += size < 4096 ? 1 : 61) {
        const std::vector<std::string> names = loader::importedDlls(image.substr(0, size));
        ASSERT_LE(names.size(), all.size()) << size;
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(names[i], all[i]) << size;
        }
    }
}

TEST(PeImportsTest, CorruptHeadersReadNothingOutsideTheFile) {
    const std::string image = bytesOf(ORVEX_NEEDS_GHOST_LIBRARY);
    for (std::size_t at = 0; at < 1024 && at < image.size(); ++at) {
        for (const char value : {'\x00', '\x7f', '\xff'}) {
            std::string corrupt = image;
            corrupt[at] = value;
            for (const std::string& name : loader::importedDlls(corrupt)) {
                ASSERT_FALSE(name.empty()) << at;
                ASSERT_LE(name.size(), 260u) << at;
            }
        }
    }
}

constexpr unsigned i386 = 0x14C;

// The end of the last byte of the file that the loader maps: the headers and each section's data
// (what follows, such as a symbol table, is not loaded).
std::size_t loadedEnd(const std::string& image) {
    const auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, image.data() + at, sizeof v);
        return v;
    };
    const std::size_t header = word(0x3C) + 4;
    const std::size_t sections = (word(header) >> 16) & 0xFFFF;
    const std::size_t optionalSize = word(header + 16) & 0xFFFF;
    std::size_t end = word(header + 20 + 60);  // SizeOfHeaders
    for (std::size_t i = 0; i < sections; ++i) {
        const std::size_t row = header + 20 + optionalSize + 40 * i;
        end = std::max<std::size_t>(end, std::size_t{word(row + 20)} + word(row + 16));
    }
    return end;
}

TEST(PeCheckTest, TheBuildsDllsPassAndEveryTruncationIsRefused) {
    const std::string image = bytesOf(ORVEX_METHODS_LIBRARY);
    ASSERT_EQ(loader::imageProblem(image, i386), "");
    EXPECT_EQ(loader::imageProblem(bytesOf(ORVEX_NEEDS_GHOST_LIBRARY), i386), "");
    const std::size_t end = loadedEnd(image);
    ASSERT_GT(end, 4096u);
    ASSERT_LE(end, image.size());
    // Every length near the end of what is loaded, and every 512-byte boundary (the file
    // alignment) before it.
    std::vector<std::size_t> lengths;
    for (std::size_t size = 0; size < end; size += 512) {
        lengths.push_back(size);
    }
    for (std::size_t size = end > 2048 ? end - 2048 : 0; size < end; ++size) {
        lengths.push_back(size);
    }
    for (const std::size_t size : lengths) {
        ASSERT_NE(loader::imageProblem(image.substr(0, size), i386), "") << size;
    }
    EXPECT_EQ(loader::imageProblem(image.substr(0, end), i386), "");
}

TEST(PeCheckTest, ProgramsAndOtherMachinesAreRefused) {
    EXPECT_EQ(loader::imageProblem(bytesOf(ORVEX_A_PROGRAM), i386),
              "not a DLL (a program, or another kind of image)");
    EXPECT_EQ(loader::imageProblem(bytesOf(ORVEX_METHODS_LIBRARY), 0x8664),
              "built for x86 (32-bit), this host is x86-64");
    EXPECT_EQ(loader::imageProblem("text, not a DLL", i386), "not a Windows DLL");
}

// Places in a PE32 image, for crafting one.
struct PeImage {
    std::string bytes;
    std::uint32_t word(std::size_t at) const {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    }
    void setWord(std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, sizeof v); }
    std::size_t optional() const { return word(0x3C) + 4 + 20; }
    std::size_t directory(int d) const { return optional() + 96 + 8 * d; }  // its address, size
    // The file offset of an address of the loaded image.
    std::size_t offsetOf(std::uint32_t address) const {
        const std::size_t header = word(0x3C) + 4;
        const std::size_t count = word(header) >> 16;
        const std::size_t table = optional() + (word(header + 16) & 0xFFFF);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t row = table + 40 * i;
            if (address >= word(row + 12) && address - word(row + 12) < word(row + 16)) {
                return word(row + 20) + (address - word(row + 12));
            }
        }
        ADD_FAILURE() << "no section holds " << address;
        return 0;
    }
    std::size_t firstImport() const { return offsetOf(word(directory(1))); }
};

// What the loader reads through the data directories and the import table lies in the file, and
// a table as far as its size says.
TEST(PeCheckTest, CraftedImportsAndDirectoriesAreRefused) {
    const struct {
        const char* what;
        void (*change)(PeImage&);
        const char* reason;
    } crafts[] = {
        {"an import directory of 0x7fffffff bytes",
         [](PeImage& i) { i.setWord(i.directory(1) + 4, 0x7fffffff); },
         "a table reaches past the section that holds it"},
        {"a relocation directory of 0x7fffffff bytes",
         [](PeImage& i) { i.setWord(i.directory(5) + 4, 0x7fffffff); },
         "a table reaches past the section that holds it"},
        {"a DLL's name elsewhere", [](PeImage& i) { i.setWord(i.firstImport() + 12, 0x7ffffff0); },
         "names a DLL outside the file"},
        {"an address table elsewhere",
         [](PeImage& i) { i.setWord(i.firstImport() + 16, 0x7ffffff0); },
         "points at functions outside the file"},
        {"a lookup table elsewhere", [](PeImage& i) { i.setWord(i.firstImport(), 0x7ffffff0); },
         "points at functions outside the file"},
        {"a function's name elsewhere",
         [](PeImage& i) {
             const std::uint32_t lookup = i.word(i.firstImport());
             i.setWord(i.offsetOf(lookup != 0 ? lookup : i.word(i.firstImport() + 16)), 0x7ffffff0);
         },
         "names a function outside the file"},
    };
    for (const auto& c : crafts) {
        PeImage image{bytesOf(ORVEX_METHODS_LIBRARY)};
        c.change(image);
        EXPECT_EQ(
            loader::imageProblem(image.bytes, i386),
            std::string("invalid PE image: ") +
                (std::string_view(c.reason).starts_with("a table") ? "" : "its import table ") +
                c.reason)
            << c.what;
    }
}

TEST(PeCheckTest, CorruptHeadersAreReadInsideTheFile) {
    const std::string image = bytesOf(ORVEX_NEEDS_GHOST_LIBRARY);
    for (std::size_t at = 0; at < 1024 && at < image.size(); ++at) {
        for (const char value : {'\x00', '\x7f', '\xff'}) {
            std::string corrupt = image;
            corrupt[at] = value;
            loader::imageProblem(corrupt, i386);  // under the sanitizer-free build: no fault
        }
    }
}

}  // namespace
