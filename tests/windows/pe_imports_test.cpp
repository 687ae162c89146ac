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
