// The ELF check on its own: each crafted copy of the stripped method library is refused with its
// reason, and the copy untouched is accepted, so that each refusal is the row's change.

#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "elf_check.h"
#include "support/crafted_library.h"
#include "support/files.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

const std::string& strippedLibrary() {
    static const std::string bytes = readFile(ORVEX_STRIPPED_METHODS_LIBRARY);
    return bytes;
}

// The check's answer for `bytes`, as a file of their size.
std::string problemOf(const std::string& bytes, elf_check::Facts& facts) {
    const int fd = ::memfd_create("library", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string problem = elf_check::problemOf(fd, bytes.size(), facts);
    ::close(fd);
    return problem;
}

TEST(ElfCheckTest, TheLibraryAsBuiltIsAcceptedWithWhatItNeeds) {
    elf_check::Facts facts;
    EXPECT_THAT(problemOf(strippedLibrary(), facts), IsEmpty());
    EXPECT_THAT(facts.needed, ::testing::Contains(HasSubstr("liborvex_kernel.so.")));
    EXPECT_TRUE(facts.origin);  // its RUNPATH is $ORIGIN/..
}

class CraftedTest : public ::testing::TestWithParam<Craft> {};

TEST_P(CraftedTest, IsRefusedWithItsReason) {
    CraftedLibrary library(strippedLibrary());
    GetParam().change(library);
    elf_check::Facts facts;
    EXPECT_THAT(problemOf(library.bytes(), facts), HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Crafted, CraftedTest, ::testing::ValuesIn(crafts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
