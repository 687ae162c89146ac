// The import table read from real DLLs of this build, and from every truncation and corruption
// of one: what cannot be read is left out, never read past the file's end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
