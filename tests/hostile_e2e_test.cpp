// orvex-host as a real process, given what users and attackers give it: truncated libraries,
// FIFOs and devices, closed standard streams, displays that are missing or do not answer, endless
// lines, non-blocking and unreadable input, control characters, NULs and option-like documents.

#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/crafted_library.h"
#include "support/files.h"
#include "support/host_output.h"
#include "support/host_spawn.h"
#include "support/no_display.h"
#include "support/recording.h"

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

// Each test gets a scratch folder of its own, so the files and folders one test leaves behind
// cannot change the outcome of another.
class HostileTest : public ::testing::Test {
protected:
    const ScratchFolder scratch_{"hostile"};
    // Has to stay below scratch_: members are initialised in the order they are declared, and this
    // one reads the other.
    const fs::path dir_ = scratch_.path();
};

// The end of the last byte a stripped library's program headers map from the file.
std::uint64_t mappedEnd(const std::string& bytes) {
    // `bytes` has to hold at least a whole ELF header. The headers are copied out with memcpy
    // because a string's bytes carry no promise of the alignment these structs need.
    ElfW(Ehdr) header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // The program header table counts as well, so the result is right even if no segment reaches
    // past it. With 64-bit headers, a table at offset 64 with 9 entries of 56 bytes ends at 64 +
    // 504 = 568.
    std::uint64_t end = header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) p;
        std::memcpy(&p, bytes.data() + header.e_phoff + i * sizeof p, sizeof p);
        // Uses p_filesz and not p_memsz: the zeroed tail of a data segment takes up memory but no
        // bytes of the file, and would put the end too far out.
        end = std::max<std::uint64_t>(end, p.p_offset + p.p_filesz);
    }
    // What lies past this offset, such as a section header table, is not needed to map the
    // library. A cut there would not count as truncation, which is why the test below stays under
    // this value.
    return end;
}

// One shell session is given a `load` line for each cut copy and then one good command. File i is
// loaded by script line i + 1, and the checks rely on that pairing.
TEST_F(HostileTest, TruncatedLibrariesAreRefusedAtEveryLengthAndTheSessionGoesOn) {
    const std::string bytes = readFile(ORVEX_STRIPPED_METHODS_LIBRARY);
    const std::uint64_t end = mappedEnd(bytes);
    // Keeps the fixed lengths below short of the end, and makes the loop add at least 4096 and
    // 8192.
    ASSERT_GT(end, 8192u);
    // 63, 64 and 65 lie around the size of a 64-bit ELF header, 4095 and 4097 around a page
    // boundary, and end - 1 lacks just one mapped byte. The set drops a length that comes up twice
    // and keeps them ascending, so the later loop meets them in the order of the script.
    std::set<std::uint64_t> lengths = {1, 63, 64, 65, 100, 1000, 4095, 4097, end - 1};
    for (std::uint64_t at = 4096; at < end; at += 4096) {
        lengths.insert(at);
    }
    std::string script;
    std::vector<std::string> files;
    for (const std::uint64_t length : lengths) {
        const std::string file = (dir_ / ("cut-" + std::to_string(length) + ".so")).string();
        // The temporary stream is closed at the end of this statement, so the copy is complete on
        // disk before the host is started.
        std::ofstream(file, std::ios::binary) << bytes.substr(0, length);
        files.push_back(file);
        script += "load " + file + "\n";
    }
    // Comes after every refusal, so its output shows that the session outlived them and that the
    // library loaded at the start still works.
    script += "invoke NO.ORVEX.ZEL.myPrint\n";

    // The stripped library itself loads; each cut copy is refused without being mapped.
    const Finished f = run(
        {.args = {"--no-default-libraries", "--library", ORVEX_STRIPPED_METHODS_LIBRARY, "shell"},
         .input = script});
    // Asserted before the rest, since a status or an output says little about a process that did
    // not end.
    ASSERT_TRUE(f.ended);
    // A refused load is remembered: the status is 3 although the last command succeeded. In these
    // tests 1 goes with a command that failed, 2 with input the host cannot take and 3 with a
    // library it cannot load.
    EXPECT_EQ(f.status, 3) << f.err;
    EXPECT_EQ(f.out, "Zel's magnificent print function!\n");
    const auto errors = hostErrors(f.err);
    // An assertion, not an expectation, because the loop below indexes errors by position.
    ASSERT_EQ(errors.size(), files.size()) << f.err;
    std::size_t i = 0;
    for (const std::uint64_t length : lengths) {
        // With a header of 64 bytes, lengths 1 and 63 are too short to be read as ELF at all. From
        // 64 on the header can be read, and it is the segments or their table that reach past the
        // end of the file.
        const char* reason = length < sizeof(ElfW(Ehdr)) ? "file too short" : "file is truncated";
        EXPECT_THAT(errors[i],
                    HasSubstr("line " + std::to_string(i + 1) + ": cannot load method library '" +
                              files[i] + "': " + reason))
            << length;
        ++i;
    }
}

// A library the ELF check refuses is refused at `load` with the check's reason, and the session
// goes on; every refusal's reason is the ELF check's own test's.
TEST_F(HostileTest, CraftedLibrariesAreRefusedBeforeTheLoaderReadsThem) {
    const std::string bytes = readFile(ORVEX_STRIPPED_METHODS_LIBRARY);
    // Three samples, taken by name from the shared crafts. Each one brings the change it makes and
    // the reason expected for it, so the test repeats neither.
    const Craft* shown[] = {&craft("DynamicSectionOutside"), &craft("RelocationIntoReadOnly"),
                            &craft("OtherMachine")};
    std::string script;
    std::vector<std::string> files;
    for (const Craft* c : shown) {
        // Starts again from the untouched bytes for each craft, so that changes do not add up and
        // the reason given belongs to one change alone.
        CraftedLibrary library(bytes);
        c->change(library);
        const std::string file = (dir_ / (std::string(c->name) + ".so")).string();
        std::ofstream(file, std::ios::binary) << library.bytes();
        files.push_back(file);
        script += "load " + file + "\n";
    }
    script += "invoke NO.ORVEX.ZEL.myPrint\n";

    const Finished f = run(
        {.args = {"--no-default-libraries", "--library", ORVEX_STRIPPED_METHODS_LIBRARY, "shell"},
         .input = script});
    ASSERT_TRUE(f.ended);
    // The host has to end by itself. A crash while loading one of these files would show here as a
    // signal.
    EXPECT_EQ(f.signal, 0);
    EXPECT_EQ(f.status, 3) << f.err;
    EXPECT_EQ(f.out, "Zel's magnificent print function!\n");
    const auto errors = hostErrors(f.err);
    ASSERT_EQ(errors.size(), files.size()) << f.err;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_THAT(errors[i], HasSubstr("line " + std::to_string(i + 1) +
                                         ": cannot load method library '" + files[i] + "': "))
            << shown[i]->name;
        EXPECT_THAT(errors[i], HasSubstr(shown[i]->reason)) << shown[i]->name;
    }
}

// Libraries the host finds by itself: an entry it cannot use is skipped with one warning, and the
// others load; a library or folder anyone may write is loaded with one.
struct Discovery {
    // Also names the row's own subfolder, which keeps the files of one row out of another row's
    // search path.
    const char* name;
    // Sets up `dir` and gives the value of ORVEX_METHOD_PATH, or "" when it cannot here.
    std::string (*setUp)(const fs::path& dir);
    // Matched as a substring, so a row gives just the part that does not depend on where the
    // scratch folder is.
    const char* warning;  // the one warning line, after "orvex-host: warning: "
};

// Gives the folder as a string, ready to be an entry of the search path. To be called once per
// folder: copy_file throws when the target exists.
std::string withPlain(const fs::path& folder) {
    fs::create_directories(folder);
    fs::copy_file(ORVEX_PLAIN_LIBRARY, folder / "libplain.so");
    return folder.string();
}

const Discovery discoveries[] = {
    {"EntryNamesNothing",
     [](const fs::path& dir) {
         // The unusable entry comes first, so the good library is found only if the search goes on
         // past it.
         return (dir / "missing").string() + ":" + withPlain(dir / "plugins");
     },
     "/missing' in ORVEX_METHOD_PATH is skipped: No such file or directory"},
    {"EntryIsASymlinkLoop",
     [](const fs::path& dir) {
         // The link points at itself, so resolving it fails with ELOOP, whose system text is the
         // one expected below.
         fs::create_symlink(dir / "loop", dir / "loop");
         return (dir / "loop").string() + ":" + withPlain(dir / "plugins");
     },
     "/loop' in ORVEX_METHOD_PATH is skipped: Too many levels of symbolic links"},
    {"LoopInsideAFolder",
     [](const fs::path& dir) {
         const std::string folder = withPlain(dir / "plugins");
         // The name ends in .so, so the link is taken for a library and gets a warning instead of
         // being passed over as some other file.
         fs::create_symlink(dir / "plugins" / "a.so", dir / "plugins" / "a.so");
         return folder;
     },
     "/plugins/a.so' is skipped: Too many levels of symbolic links (found through "
     "ORVEX_METHOD_PATH)"},
    {"FifoInsideAFolder",
     [](const fs::path& dir) {
         const std::string folder = withPlain(dir / "plugins");
         // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
         // in a lambda that gives a string.
         EXPECT_EQ(::mkfifo((dir / "plugins" / "f.so").c_str(), 0600), 0);
         return folder;
     },
     "/plugins/f.so' is skipped: it is not a regular file (found through ORVEX_METHOD_PATH)"},
    {"LibraryAnyoneMayWrite",
     [](const fs::path& dir) {
         const std::string folder = withPlain(dir / "plugins");
         // `add` keeps the bits the copy already has. The default, replace, would leave the file
         // with nothing but write permission for others, and it might not be readable.
         fs::permissions(dir / "plugins" / "libplain.so", fs::perms::others_write,
                         fs::perm_options::add);
         return folder;
     },
     "the method library '"},
    {"LibraryOfAnotherUser",
     [](const fs::path& dir) {
         if (::geteuid() != 0) {
             // The empty string tells the test to pass over this row.
             return std::string();  // only root can give a file away
         }
         const std::string folder = withPlain(dir / "plugins");
         // The id only has to differ from root's, under which this row runs; the expected warning
         // repeats it.
         EXPECT_EQ(::chown((dir / "plugins" / "libplain.so").c_str(), 65534, 65534), 0);
         return folder;
     },
     "belongs to another user (65534)"},
    {"LibraryAnotherGroupMayWrite",
     [](const fs::path& dir) {
         if (::geteuid() != 0) {
             return std::string();  // only root can give a file to a group it is not in
         }
         const std::string folder = withPlain(dir / "plugins");
         // The owner stays the user running the test. Giving the file to another user as well
         // would bring in the warning of the row above.
         EXPECT_EQ(::chown((dir / "plugins" / "libplain.so").c_str(), ::geteuid(), 65534), 0);
         fs::permissions(dir / "plugins" / "libplain.so", fs::perms::group_write,
                         fs::perm_options::add);
         return folder;
     },
     "can be written by its group (65534)"},
    {"FolderAnyoneMayWrite",
     [](const fs::path& dir) {
         const std::string folder = withPlain(dir / "plugins");
         // Here the folder gets the write bit while the library inside keeps its own permissions,
         // so the warning has to come from a check of the folder.
         fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
         return folder;
     },
     "the method folder '"},
};

TEST_F(HostileTest, LibrariesFoundOnTheSearchPathThatCannotBeUsedAreSkippedWithAWarning) {
    for (const Discovery& d : discoveries) {
        const fs::path dir = dir_ / d.name;
        fs::create_directories(dir);
        const std::string path = d.setUp(dir);
        if (path.empty()) {
            continue;  // this row cannot be set up here
        }
        // The good library of the same search path is loaded.
        const Finished f =
            run({.args = {"invoke", "NO.ORVEX.TEST.plain"}, .env = {{"ORVEX_METHOD_PATH", path}}});
        ASSERT_TRUE(f.ended) << d.name;
        // A library that was merely found, not named, costs a warning and leaves the exit status
        // at 0. One named with --library and refused gives 3, as a later test checks.
        EXPECT_EQ(f.status, 0) << d.name << ": " << f.err;
        EXPECT_EQ(f.out, "NO.ORVEX.TEST.plain\n") << d.name;
        std::vector<std::string> warnings;
        for (const std::string& line : hostErrors(f.err)) {
            if (line.starts_with("orvex-host: warning: ")) {
                warnings.push_back(line);
            }
        }
        // Exactly one: a warning given twice fails here too. It also guards the index on the next
        // line.
        ASSERT_EQ(warnings.size(), 1u) << d.name << ": " << f.err;
        EXPECT_THAT(warnings[0], HasSubstr(d.warning)) << d.name;
    }
}

// A folder named with --library that holds no library says so, and the command goes on.
TEST_F(HostileTest, ANamedFolderWithoutLibrariesIsOneWarning) {
    // A folder whose name ends in .so. It is reported as not a regular file and does not count as
    // a library, so the warning about the empty folder follows it.
    fs::create_directories(dir_ / "empty" / "sub.so");
    const Finished f =
        run({.args = {"--no-default-libraries", "--library", (dir_ / "empty").string(), "list"}});
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "");
    EXPECT_THAT(hostErrors(f.err),
                ElementsAre(HasSubstr("/empty/sub.so' is skipped: it is not a regular file"),
                            HasSubstr("/empty' holds no method library (no file named *.so)")));
}

// Without /proc (a chroot, a sandbox): the default folder is the program's own, found by the path
// it was started by, or none; never one relative to the current folder, where a library has been
// planted.
TEST_F(HostileTest, WithoutProcTheDefaultFolderIsNeverRelativeToTheCurrentOne) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's runtime reads its options and the leak checker the "
                    "process's threads from /proc";
#endif
    // The planted library lies at ../lib/orvex as seen from here. A host that took "." for its own
    // folder and looked for its libraries beside it would find that one.
    const fs::path cwd = dir_ / "work";
    fs::create_directories(cwd);
    fs::create_directories(dir_ / "lib" / "orvex");
    fs::copy_file(ORVEX_PLAIN_LIBRARY, dir_ / "lib" / "orvex" / "libplain.so");
    // Lets the host be started as ./orvex-host, a path that says nothing about where the real
    // program lives.
    fs::create_symlink(ORVEX_HOST, cwd / "orvex-host");
    // The kernel and Qt found as if installed, since $ORIGIN needs /proc too.
    const std::string libraries =
        (fs::path(ORVEX_HOST).parent_path().parent_path() / "lib").string();
    // The absolute path still tells the host its folder; the relative one does not. The two
    // expected outcomes differ at the end of the loop.
    for (const std::string& host : {std::string(ORVEX_HOST), std::string("./orvex-host")}) {
        const fs::path out = dir_ / "out", err = dir_ / "err";
        // Forks by hand because the host has to be started through unshare. The shell mounts an
        // empty tmpfs over /proc in a namespace of its own, so the rest of the system keeps its
        // /proc, and then replaces itself with the host, whose path it receives as $0 and so needs
        // no quoting.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // 76 differs from the 77 that means "cannot be set up here", so a failed chdir fails
            // the test instead of skipping it. The child leaves through _exit, which runs none of
            // the test program's exit handlers.
            if (::chdir(cwd.c_str()) != 0) {
                ::_exit(76);
            }
            ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
            ::setenv("XDG_CACHE_HOME", testCacheHome().c_str(), 1);
            ::unsetenv("ORVEX_METHOD_PATH");
            // O_TRUNC matters in the second round, which writes to the same files as the first.
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, STDOUT_FILENO);
            ::dup2(e, STDERR_FILENO);
            ::execlp("unshare", "unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                     "mount -t tmpfs none /proc || exit 77; exec \"$0\" list --long", host.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(77);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // 77 comes from a mount that was refused or from an unshare that could not be started.
        // Neither says anything about the host.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            GTEST_SKIP() << "no mount namespace here: " << readFile(err);
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << host << ": " << readFile(err);
        const std::string listed = readFile(out);
        // Must hold for both ways of starting: the planted method is listed in neither case.
        EXPECT_THAT(listed, Not(HasSubstr("NO.ORVEX.TEST.plain"))) << host;
        if (host.starts_with("/")) {
            EXPECT_THAT(listed, HasSubstr("NO.ORVEX.ZEL.getAge")) << readFile(err);
        } else {
            // No folder is better than a guessed one: the list is empty, one warning tells why,
            // and the status is still 0.
            EXPECT_EQ(listed, "");
            EXPECT_THAT(hostErrors(readFile(err)),
                        ElementsAre("orvex-host: warning: the program's own folder cannot be told, "
                                    "so its default method libraries are not loaded"));
        }
    }
}

// A library replaced between the check and the load (here by a truncated copy, which would be
// mapped past the end of its file): what is loaded is the file that was checked.
TEST_F(HostileTest, ALibraryReplacedAfterItsCheckIsNotWhatIsLoaded) {
    // The preloaded library makes the swap when the host opens its method library, with the two
    // paths taken from the environment. The ASAN option lets a sanitized host start although
    // something is preloaded ahead of the sanitizer's runtime.
    const fs::path library = dir_ / "libplain.so";
    const fs::path truncated = dir_ / "truncated.so";
    fs::copy_file(ORVEX_PLAIN_LIBRARY, library);
    const std::string bytes = readFile(ORVEX_PLAIN_LIBRARY);
    // The first 4096 bytes keep the ELF header, so the copy still looks like a library at its
    // start while its later segments lie past the end of the file.
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, 4096);
    // Without a probe, whose own load would meet the swap first.
    const Finished f = run({.args = {"--no-probe", "--no-default-libraries", "--library",
                                     library.string(), "invoke", "NO.ORVEX.TEST.plain"},
                            .env = {{"LD_PRELOAD", ORVEX_SWAP_ON_DLOPEN},
                                    {"ORVEX_SWAP_FROM", library.string()},
                                    {"ORVEX_SWAP_WITH", truncated.string()},
                                    {"ASAN_OPTIONS", "verify_asan_link_order=0"}}});
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.signal, 0);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "NO.ORVEX.TEST.plain\n");
    // Without this the test would also pass if the swap had never taken place.
    EXPECT_FALSE(fs::exists(truncated)) << "the file was not swapped in";
}

// A path is bytes on every way in: a folder whose name is not UTF-8 is loaded by each.
TEST_F(HostileTest, PathsThatAreNotUtf8LoadOnEveryWayIn) {
    // 0xE9 opens a three-byte sequence in UTF-8, so alone at the end of a name it is invalid. The
    // kernel takes a path as plain bytes and does not mind.
    const fs::path folder = dir_ / "caf\xe9";  // Latin-1, not UTF-8
    fs::create_directories(folder);
    fs::copy_file(ORVEX_PLAIN_LIBRARY, folder / "libplain.so");
    const std::string library = (folder / "libplain.so").string();
    // Four ways in: an option with a separate value, an option joined by "=" that names the
    // folder, the environment variable, and a `load` line in the shell. A conversion to text on
    // any one of them would lose the byte and the file would not be found.
    const std::vector<Start> ways = {
        {.args = {"--library", library, "invoke", "NO.ORVEX.TEST.plain"}},
        {.args = {"--library=" + folder.string(), "invoke", "NO.ORVEX.TEST.plain"}},
        {.args = {"invoke", "NO.ORVEX.TEST.plain"},
         .env = {{"ORVEX_METHOD_PATH", folder.string()}}},
        {.args = {"shell"}, .input = "load " + library + "\ninvoke NO.ORVEX.TEST.plain\n"},
    };
    for (const Start& way : ways) {
        const Finished f = run(way);
        ASSERT_TRUE(f.ended);
        EXPECT_EQ(f.status, 0) << way.args.front() << ": " << f.err;
        EXPECT_EQ(f.out, "NO.ORVEX.TEST.plain\n") << way.args.front();
    }
    // A text still has to be UTF-8.
    const Finished text = run({.args = {"invoke", "NO.ORVEX.ZEL.getAge", "--text", "age=\xe9"}});
    // The argument itself is refused, so the status is 2, and the message shows the byte as the
    // four characters \xe9.
    EXPECT_EQ(text.status, 2);
    EXPECT_THAT(hostErrors(text.err), ElementsAre(HasSubstr("is not valid UTF-8: 'age=\\xe9'")));
}

TEST_F(HostileTest, FilesThatAreNotRegularAreRefusedWithoutReadingThem) {
    // Nobody ever writes to this FIFO. A plain open for reading would wait for a writer, so a host
    // that did not check the type first would hang.
    const std::string fifo = (dir_ / "fifo.so").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string library;
        const char* reason;
    } cases[] = {
        {fifo, "it is a FIFO, not a regular file"},
        {"/dev/null", "it is a character device, not a regular file"},
        {"/dev/stdin", "it is a FIFO, not a regular file"},  // the pipe the test writes to
    };
    for (const auto& c : cases) {
        // Named with --library, so a refusal ends the command with 3, unlike the FIFO found on the
        // search path, which was just skipped.
        const Finished f = run({.args = {"--library", c.library, "list"}});
        ASSERT_TRUE(f.ended) << c.library;
        EXPECT_EQ(f.status, 3) << c.library;
        EXPECT_THAT(hostErrors(f.err), ElementsAre(HasSubstr("'" + c.library + "': " + c.reason)));
    }
    // In a shell, the commands after `load /dev/stdin` are still the shell's.
    const Finished f =
        run({.args = {"shell"}, .input = "load /dev/stdin\ninvoke NO.ORVEX.ZEL.myPrint\n"});
    EXPECT_EQ(f.status, 3);
    // Had the host read its standard input as a library, the invoke line would have been swallowed
    // and nothing printed.
    EXPECT_EQ(f.out, "Zel's magnificent print function!\n");
    EXPECT_THAT(hostErrors(f.err), ElementsAre(HasSubstr("line 1: cannot load method library "
                                                         "'/dev/stdin': it is a FIFO")));
}

// A closed stream leaves its number free, and the next file opened takes the lowest free number.
// With a window system up, a file opened early could land on 1 or 2 and receive the host's output
// without an error. That is why several rows are run with the offscreen platform.
TEST_F(HostileTest, ClosedStandardStreamsLoseNothingSilently) {
    const std::vector<std::pair<std::string, std::string>> offscreen = {
        {"QT_QPA_PLATFORM", "offscreen"}};
    const struct {
        const char* what;
        Start start;
        // Output that cannot be delivered gives 1, but a command with nothing to print still gives
        // 0: a closed stream is an error only once something is lost.
        int status;
        const char* out;
        const char* error;  // a host line, or nothing
    } cases[] = {
        {"list, output closed",
         {.args = {"list"}, .closeOut = true},
         1,
         "",
         "cannot write standard output"},
        {"--help, output closed",
         {.args = {"--help"}, .closeOut = true},
         1,
         "",
         "cannot write standard output"},
        {"--version, output closed",
         {.args = {"--version"}, .closeOut = true},
         1,
         "",
         "cannot write standard output"},
        {"invoke, output closed, window system up",
         {.args = {"invoke", "NO.ORVEX.ZEL.getAge", "--int", "age=1"},
          .env = offscreen,
          .closeOut = true},
         1,
         "",
         "cannot write standard output"},
        {"invoke without output, output closed",
         {.args = {"invoke", "NO.ORVEX.ZEL.executeDoc", "--no-instance"}, .closeOut = true},
         0,
         "",
         nullptr},
        {"invoke, error closed",
         {.args = {"invoke", "NO.ORVEX.ZEL.getAge", "--no-instance"},
          .env = offscreen,
          .closeErr = true},
         0,
         "result: -1\n",
         nullptr},
        {"shell, input closed, window system up",
         {.args = {"shell"}, .env = offscreen, .in = Input::Closed},
         0,
         "",
         nullptr},
        {"shell, input closed", {.args = {"shell"}, .in = Input::Closed}, 0, "", nullptr},
    };
    for (const auto& c : cases) {
        const Finished f = run(c.start);
        ASSERT_TRUE(f.ended) << c.what;
        EXPECT_EQ(f.status, c.status) << c.what << "\n" << f.err;
        EXPECT_EQ(f.out, c.out) << c.what;
        // Tested before the matcher is built, since HasSubstr would make a string from the null
        // pointer.
        if (c.error != nullptr) {
            EXPECT_THAT(hostErrors(f.err), ElementsAre(HasSubstr(c.error))) << c.what;
        } else {
            EXPECT_THAT(hostErrors(f.err), IsEmpty()) << c.what;
        }
    }
}

// A TCP port on the loopback that accepts connections and never answers: a frozen X server.
class SilentDisplay {
public:
    // Takes the first port it can bind and listen on. accept() is never called: the kernel
    // completes connections by itself as long as the backlog has room, so a client believes it is
    // connected and then waits for an answer.
    SilentDisplay() {
        for (int display = 50; display < 100 && number_ < 0; ++display) {
            // Close-on-exec keeps the listening socket out of the programs the test starts.
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            // X display N listens on TCP port 6000 + N, so display 50 is port 6050 and the last
            // one tried, 99, is 6099.
            address.sin_port = htons(static_cast<std::uint16_t>(6000 + display));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd_, 8) == 0) {
                number_ = display;
            } else {
                ::close(fd_);
                // Back to -1, so that the destructor does not close the number a second time after
                // the last try has failed.
                fd_ = -1;
            }
        }
    }
    ~SilentDisplay() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The host part makes the client connect over TCP; a bare ":50" would mean a local socket.
    // Only meaningful once ok() is true.
    std::string name() const { return "127.0.0.1:" + std::to_string(number_); }
    bool ok() const { return number_ >= 0; }

private:
    int fd_ = -1;
    int number_ = -1;
};

TEST_F(HostileTest, MissingOrSilentDisplaysNeverAbortOrHang) {
    // Has to live through every run below. Once it is gone its port refuses connections, which is
    // another case than a server that does not answer.
    SilentDisplay silent;
    ASSERT_TRUE(silent.ok());
    // A plugin file where Qt looks for platform plugins, so that what is checked next is the
    // compositor, not the plugin.
    fs::create_directories(dir_ / "plugins" / "platforms");
    std::ofstream(dir_ / "plugins" / "platforms" / "libqwayland-generic.so");
    // Stays empty, so there is no compositor's socket in it to connect to.
    fs::create_directories(dir_ / "runtime");
    using Env = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* what;
        Env env;
        const char* problem;
    } cases[] = {
        // What to do is said too.
        {"no DISPLAY",
         {},
         "no X display: DISPLAY is not set (set DISPLAY to a running X server, or "
         "QT_QPA_PLATFORM=offscreen to run windows off screen)"},
        {"xcb without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}}, "no X display: DISPLAY is not set"},
        {"wayland without a compositor",
         {{"QT_QPA_PLATFORM", "wayland"},
          {"QT_PLUGIN_PATH", (dir_ / "plugins").string()},
          {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()}},
         "no Wayland compositor at '"},
        {"a platform the host does not know",
         {{"QT_QPA_PLATFORM", "nosuchplatform"}},
         "the Qt platform 'nosuchplatform' is not one orvex-host can check"},
        {"a silent X server", {{"DISPLAY", silent.name()}}, "does not answer"},
    };
    // Two runs for each environment: getAge needs no window and must work whatever the display is,
    // while helloDialog needs one and must fail with the reason instead of waiting or aborting.
    for (const auto& c : cases) {
        const Finished age =
            run({.args = {"invoke", "NO.ORVEX.ZEL.getAge", "--int", "age=7"}, .env = c.env});
        ASSERT_TRUE(age.ended) << c.what;
        EXPECT_EQ(age.status, 0) << c.what << "\n" << age.err;
        EXPECT_EQ(age.out, "result: 7\n") << c.what;

        const Finished hello = run({.args = {"invoke", "NO.ORVEX.XR.helloDialog"}, .env = c.env});
        ASSERT_TRUE(hello.ended) << c.what;
        EXPECT_EQ(hello.status, 1) << c.what << "\n" << hello.err;
        // The three parts have to be in one line: which method failed, that no window can be
        // shown, and why.
        EXPECT_THAT(hostErrors(hello.err),
                    ElementsAre(AllOf(HasSubstr("helloDialog failed"),
                                      HasSubstr("no window can be shown: "), HasSubstr(c.problem))))
            << c.what;
    }
}

TEST_F(HostileTest, OverlongLinesAndWordsAreCutShortAndTheSessionGoesOn) {
    // 9 MiB is more than twice the limit of 4 MiB. A reader that dropped one full buffer and took
    // the rest for a new line would report more errors and number the later lines wrongly.
    const std::string longLine = "text big " + std::string(9u << 20, 'x');
    // Well below the line limit, so this word reaches the lookup of commands and methods, whose
    // messages have to shorten it.
    const std::string longWord(100000, 'w');
    const Finished f = run({.args = {"shell"},
                            .input = longLine + "\n" + longWord + "\ninvoke " + longWord +
                                     "\ninvoke NO.ORVEX.ZEL.myPrint\nvalues\n"});
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.out, "Zel's magnificent print function!\n");  // no value was set
    const auto errors = hostErrors(f.err);
    ASSERT_THAT(errors,
                ElementsAre("orvex-host: line 1: the line is longer than 4 MiB; it is skipped",
                            HasSubstr("line 2: unknown command 'www"),
                            HasSubstr("line 3: unknown method 'www")));
    // The two words are 100000 characters long; a message under 200 proves that it was cut.
    for (const std::string& line : errors) {
        EXPECT_LT(line.size(), 200u);
    }
}

TEST_F(HostileTest, NonBlockingAndUnreadableInput) {
    // Done with and without a window system, so that waiting for input is checked in both kinds of
    // session.
    for (const bool window : {false, true}) {
        using Env = std::vector<std::pair<std::string, std::string>>;
        const Env env = window ? Env{{"QT_QPA_PLATFORM", "offscreen"}} : Env{};
        const std::string what = window ? "with a window system" : "without one";
        // For the first 300 ms the pipe is open but empty, and a non-blocking read gives EAGAIN.
        // That has to mean "not yet"; taken for the end of input or for an error, it would lose
        // the command.
        const Finished waiting = run({.args = {"shell"},
                                      .env = env,
                                      .input = "invoke NO.ORVEX.ZEL.myPrint\n",
                                      .in = Input::NonBlockingPipe,
                                      .inputDelayMs = 300});
        ASSERT_TRUE(waiting.ended) << what;
        EXPECT_EQ(waiting.status, 0) << what << "\n" << waiting.err;
        EXPECT_EQ(waiting.out, "Zel's magnificent print function!\n") << what;

        const Finished unreadable =
            run({.args = {"shell"}, .env = env, .in = Input::File, .inputFile = "/"});
        ASSERT_TRUE(unreadable.ended) << what;
        EXPECT_EQ(unreadable.status, 2) << what;
        EXPECT_THAT(hostErrors(unreadable.err),
                    ElementsAre("orvex-host: cannot read standard input after line 0: Is a "
                                "directory"))
            << what;
    }
}

TEST_F(HostileTest, ControlCharactersAreShownEscaped) {
    const struct {
        Start start;
        int status;
        // Here "\\x1b" is four printable characters, a backslash, x, 1 and b, expected in place of
        // the single byte 0x1b. In the same way \a, the byte 0x07, is to appear as \x07.
        const char* shown;
    } cases[] = {
        {{.args = {"invoke", "NO.\x1b[31mred\a"}}, 2, "unknown method 'NO.\\x1b[31mred\\x07'"},
        {{.args = {"\x1b]0;title\x07"}}, 2, "unknown command '\\x1b]0;title\\x07'"},
        {{.args = {"shell"}, .input = "\x1b[A\n"}, 2, "line 1: unknown command '\\x1b[A'"},
        {{.args = {"shell"}, .input = "text \xff\xfe v\n"},
         2,
         "line 1: '\\xff\\xfe' is not a value"},
        {{.args = {"--library", "/nonexistent/\x1b[2J.so", "list"}},
         3,
         "'/nonexistent/\\x1b[2J.so': No such file"},
        // A warning, with a library's own message in it.
        {{.args = {"invoke", "NO.ORVEX.ZEL.getAge", "--no-instance"},
          .env = {{"ORVEX_METHOD_PATH", ORVEX_ESCAPES_LIBRARY}}},
         0,
         "warning: method library '" ORVEX_ESCAPES_LIBRARY
         "' failed while registering its methods: the constructor of NO.ORVEX.TEST.escapes "
         "failed: the test method \\x1b[2J cannot start"},
    };
    for (const auto& c : cases) {
        const Finished f = run(c.start);
        ASSERT_TRUE(f.ended) << c.shown;
        EXPECT_EQ(f.status, c.status) << c.shown;
        EXPECT_THAT(hostErrors(f.err), ElementsAre(HasSubstr(c.shown)));
        // Searches all of standard error and not just the host's own lines, so a raw escape
        // printed by anything else in the process is caught too.
        EXPECT_EQ(f.err.find('\x1b'), std::string::npos) << c.shown;
        EXPECT_EQ(f.err.find('\a'), std::string::npos) << c.shown;
    }
}

TEST_F(HostileTest, StartedProgramsGetTheirTextsWholeAndNoneOfTheHostsStreams) {
    // The recorder writes down here the arguments and streams it was started with. As long as the
    // file does not exist, nothing was started.
    const std::string record = (dir_ / "record").string();
    const std::vector<std::pair<std::string, std::string>> env = {
        {"ORVEX_RECORD", record}, {"ORVEX_OPEN_COMMAND", ORVEX_RECORDER}};

    // A NUL would cut the text short: nothing is started.
    const Finished nul =
        run({.args = {"shell"},
             .env = env,
             .input = std::string("text application \"") + ORVEX_RECORDER +
                      "\\u0000-x\"\ntext document d\ninvoke NO.ORVEX.ZEL.executeDoc\n"});
    ASSERT_TRUE(nul.ended);
    // The command itself counts as done; that the program could not be started is reported on
    // standard error and does not change the status.
    EXPECT_EQ(nul.status, 0);
    EXPECT_THAT(nul.err, HasSubstr("orvex-tools: cannot start '" + std::string(ORVEX_RECORDER) +
                                   "\\0-x': the text contains a NUL"));
    // A started program does not hold up the host, so the recorder might still be on its way when
    // the host has ended. The wait gives a wrong start time to show. Passed on as a C string, the
    // text would have ended at the NUL and named the recorder itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record));

    // A document that looks like an option reaches the opener as a file.
    const Finished dash = run(
        {.args = {"invoke", "NO.ORVEX.ZEL.executeDoc", "--text", "document=--manual"}, .env = env});
    ASSERT_TRUE(dash.ended);
    EXPECT_EQ(dash.status, 0);
    const auto opened = waitForRecording(record);
    ASSERT_TRUE(opened);
    // "./--manual" is the same file as "--manual", but no option parser takes it for an option.
    EXPECT_THAT(opened->arguments, ElementsAre("./--manual"));
    // A program that kept the host's pipes would hold them open after the host has ended, and
    // whoever reads them would wait for an end that does not come.
    EXPECT_EQ(opened->output, "/dev/null");
    EXPECT_EQ(opened->error, "/dev/null");
}

// Programs in the current folder are never started by a bare name, whatever PATH holds: an
// empty or relative entry of PATH is not the current folder.
TEST_F(HostileTest, ProgramsAreNotLookedUpInTheCurrentFolder) {
    const fs::path cwd = dir_ / "work";
    fs::create_directories(cwd);
    for (const char* name : {"tool", "xdg-open"}) {
        // Each script leaves a file named after itself with .ran added, so "tool" leaves
        // "tool.ran" in its own folder.
        std::ofstream(cwd / name) << "#!/bin/sh\n: >\"$0.ran\"\n";
        fs::permissions(cwd / name, fs::perms::owner_all);
    }
    // The absolute entries name a folder of the test's own, which holds neither program: what
    // the system has installed (xdg-utils) does not change the answer.
    const std::string bin = (dir_ / "bin").string();
    fs::create_directories(bin);
    // An empty entry of PATH traditionally means the current folder, be it at the start, at the
    // end or as the whole value. "." and "../work" lead to the same folder by name, as the host
    // runs in "work".
    for (const std::string& path :
         {"::" + bin, bin + ":", std::string(), ".:" + bin, "../work:" + bin}) {
        // The first document goes to the application "tool". With the application then set to an
        // empty text, the second goes to the default opener, xdg-open, so both bare names are
        // looked up in one session.
        const Finished f = run({.args = {"shell"},
                                .env = {{"PATH", path}},
                                .input = "text application tool\ntext document report.odt\n"
                                         "invoke NO.ORVEX.ZEL.executeDoc\n"
                                         "text application \"\"\ninvoke NO.ORVEX.ZEL.executeDoc\n",
                                .cwd = cwd.string()});
        ASSERT_TRUE(f.ended);
        EXPECT_EQ(f.status, 0) << path;
        EXPECT_THAT(f.err, HasSubstr("orvex-tools: cannot start 'tool': No such file or directory"))
            << "PATH=" << path;
        EXPECT_THAT(f.err, HasSubstr("orvex-tools: cannot start 'xdg-open' to open 'report.odt': "
                                     "No such file or directory"))
            << "PATH=" << path;
        // Absence can only be checked after some time: a script that was started by mistake runs
        // on its own and may not have written its file yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(fs::exists(cwd / "tool.ran")) << "PATH=" << path;
        EXPECT_FALSE(fs::exists(cwd / "xdg-open.ran")) << "PATH=" << path;
    }
}

// A bare program name is looked up in the absolute folders of PATH, past the relative ones.
TEST_F(HostileTest, ProgramsAreLookedUpInThePathsAbsoluteFolders) {
    const fs::path cwd = dir_ / "here";
    const fs::path bin = dir_ / "bin";
    // Both folders get the same program, so the .ran file tells which of the two was started.
    for (const fs::path& folder : {cwd, bin}) {
        fs::create_directories(folder);
        std::ofstream(folder / "tool") << "#!/bin/sh\n: >\"$0.ran\"\n";
        fs::permissions(folder / "tool", fs::perms::owner_all);
    }
    // The host runs in the parent of "here", so the relative entry "here" does lead to a folder
    // with a tool in it. It still has to be passed over in favour of the absolute one after it.
    const Finished f = run({.args = {"shell"},
                            .env = {{"PATH", ".:here:" + bin.string()}},
                            .input = "text application tool\ntext document x\n"
                                     "invoke NO.ORVEX.ZEL.executeDoc\n",
                            .cwd = dir_.string()});
    ASSERT_TRUE(f.ended);
    EXPECT_EQ(f.status, 0) << f.err;
    // Looks up to 100 times, 50 ms apart, about 5 seconds at most, and stops as soon as the file
    // is there.
    for (int i = 0; i < 100 && !fs::exists(bin / "tool.ran"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(fs::exists(bin / "tool.ran")) << f.err;
    EXPECT_FALSE(fs::exists(cwd / "tool.ran"));
}

// What a session does many times keeps no descriptor: with 48 of them, 60 or 70 of each, then a
// library still loads.
TEST_F(HostileTest, RepeatedWorkDoesNotUseUpTheHostsDescriptors) {
    // Has the name of a library but not the content, so each `load` goes as far as reading the
    // file and is then refused.
    const fs::path notALibrary = dir_ / "notes.so";
    std::ofstream(notALibrary) << "not a library\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string setUp;  // before the repeated line
        std::string line;
        // Larger than the 48 descriptors allowed, so even one kept per repetition runs out before
        // the end. The row with `sleep 5` also has its programs still running while more are
        // started, which shows a descriptor held for as long as a program lives.
        int times;
        std::size_t errors;  // the lines on standard error the repeated lines give
    } cases[] = {
        {"programs that run on",
         {"shell"},
         "text application sleep\ntext document 5\n",
         "invoke NO.ORVEX.ZEL.executeDoc\n",
         70,
         0},
        {"programs that end",
         {"shell"},
         "text application true\ntext document x\n",
         "invoke NO.ORVEX.ZEL.executeDoc\n",
         60,
         0},
        {"refused loads",
         {"--no-probe", "shell"},
         "",
         "load " + notALibrary.string() + "\n",
         60,
         60},
        {"refused loads through the probe",
         {"shell"},
         "",
         "load " + notALibrary.string() + "\n",
         60,
         60},
    };
    for (const auto& c : cases) {
        std::string input = c.setUp;
        for (int i = 0; i < c.times; ++i) {
            input += c.line;
        }
        // Opening a library takes a free descriptor, so this last load is the probe: with the
        // table full it would fail and the method would print nothing.
        input += std::string("load ") + ORVEX_PLAIN_LIBRARY + "\ninvoke NO.ORVEX.TEST.plain\n";
        const Finished f = run({.args = c.args, .input = input, .maxFiles = 48});
        ASSERT_TRUE(f.ended) << c.what;
        // Rows with refused loads end with 3, as in the tests above; the others must end with 0.
        EXPECT_EQ(f.status, c.errors == 0 ? 0 : 3) << c.what << ": " << f.err;
        EXPECT_EQ(f.out, "NO.ORVEX.TEST.plain\n") << c.what << ": " << f.err;
        // The exact count matters: running out of descriptors would add an error for the last load
        // and its method.
        EXPECT_EQ(hostErrors(f.err).size(), c.errors) << c.what << ": " << f.err;
    }
}

}  // namespace
