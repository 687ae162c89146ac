// The loader on Windows: LoadLibraryExW on the UTF-8 path made wide, and the module pinned, so
// that it stays loaded for the life of the process.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "loader.h"
#include "orvex/KError.h"
#include "pe_imports.h"
#include "windows_text.h"

namespace loader {

namespace {

std::wstring wide(const std::string& file) {
    std::wstring out;
    if (!windows_text::widen(file, out)) {
        throw Refusal("the path is not valid UTF-8");
    }
    return out;
}

// The folders where the loader looks for the DLLs that a library in `folder` needs (besides
// those loaded already): the library's own, the program's and the system's.
std::vector<std::filesystem::path> searchedFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> folders{folder};
    if (const std::wstring program = windows_text::moduleFile(nullptr); !program.empty()) {
        folders.push_back(std::filesystem::path(program).parent_path());
    }
    if (const std::wstring system = windows_text::systemFolder(); !system.empty()) {
        folders.emplace_back(system);
    }
    return folders;
}

// The chain of DLLs that leads from the library at `file` to one that is neither loaded nor in
// a folder searched, such as {"libfoo.dll", "libbar.dll"} when the library needs libfoo.dll,
// which needs the missing libbar.dll; empty when none is found that way.
std::vector<std::string> missingDependency(const std::filesystem::path& file,
                                           std::set<std::wstring>& seen, int depth = 0) {
    std::ifstream in(file, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::filesystem::path> folders = searchedFolders(file.parent_path());
    for (const std::string& name : importedDlls(image)) {
        std::wstring wideName;
        if (!windows_text::widen(name, wideName) || name.starts_with("api-ms-") ||
            name.starts_with("ext-ms-")) {
            continue;  // not a file name, or a name the system maps to its own DLLs
        }
        std::wstring key = wideName;
        for (wchar_t& c : key) {
            c = static_cast<wchar_t>(std::towlower(c));
        }
        if (!seen.insert(key).second || ::GetModuleHandleW(wideName.c_str()) != nullptr) {
            continue;
        }
        std::filesystem::path found;
        for (const auto& folder : folders) {
            std::error_code error;
            if (std::filesystem::is_regular_file(folder / wideName, error)) {
                found = folder / wideName;
                break;
            }
        }
        if (found.empty()) {
            return {name};
        }
        if (depth < 8) {
            std::vector<std::string> chain = missingDependency(found, seen, depth + 1);
            if (!chain.empty()) {
                chain.insert(chain.begin(), name);
                return chain;
            }
        }
    }
    return {};
}

// The system's reason for a failed load, with the DLL that is missing when the system says only
// that some module could not be found.
std::string whyNotLoaded(DWORD error, const std::wstring& path) {
    std::string reason = windows_text::message(error);
    if (error != ERROR_MOD_NOT_FOUND) {
        return reason;
    }
    std::set<std::wstring> seen;
    const std::vector<std::string> chain = missingDependency(path, seen);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        reason += (i == 0 ? ": it needs \"" : ", which needs \"") + chain[i] + "\"";
    }
    if (!chain.empty()) {
        reason += ", which is in none of the folders searched";
    }
    return reason;
}

}  // namespace

std::string asFile(const std::string& path) {
    return path.find_first_of("/\\") == std::string::npos ? ".\\" + path : path;
}

Checked::~Checked() = default;  // nothing held open: the system's loader opens the file itself

Checked check(const std::string& file) {
    const std::wstring path = windows_text::reachable(wide(file));
    const auto refuse = [](const std::string& reason) { return Refusal(reason); };
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        throw refuse(windows_text::message(::GetLastError()));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw refuse("it is a directory");
    }
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw refuse(windows_text::message(::GetLastError()));
    }
    struct Closer {
        HANDLE h;
        ~Closer() { ::CloseHandle(h); }
    } closer{handle};
    // A device (COM1, NUL, a pipe) would be read from, and could block for ever.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        throw refuse("it is a device, not a regular file");
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) {
        throw refuse(windows_text::message(::GetLastError()));
    }
    if (size.QuadPart > (std::int64_t{1} << 30)) {
        throw refuse("it is larger than 1 GiB");
    }
    std::string image(static_cast<std::size_t>(size.QuadPart), '\0');
    for (std::size_t done = 0; done < image.size();) {
        DWORD read = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(image.size() - done, 1 << 24));
        if (!::ReadFile(handle, image.data() + done, chunk, &read, nullptr) || read == 0) {
            throw refuse("it cannot be read: " + windows_text::message(::GetLastError()));
        }
        done += read;
    }
#if defined(_WIN64)
    constexpr unsigned machine = IMAGE_FILE_MACHINE_AMD64;
#else
    constexpr unsigned machine = IMAGE_FILE_MACHINE_I386;
#endif
    if (const std::string problem = imageProblem(image, machine); !problem.empty()) {
        throw refuse(problem);
    }
    return Checked(file, -1);
}

void* loadedHandle(const Checked& checked) {
    std::wstring path;
    HMODULE module = nullptr;
    const bool loaded = windows_text::widen(checked.file(), path) &&
                        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                             path.c_str(), &module) != 0;
    return loaded ? static_cast<void*>(module) : nullptr;
}

void* open(Checked& checked) {
    // A full path: LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR refuses a relative one.
    const std::wstring path = windows_text::fullPath(wide(checked.file()));
    // The DLLs it needs: those loaded already (the kernel's, Qt's), then its own folder, then the
    // program's and the system's. Not the current folder, and not PATH.
    HMODULE module = ::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) {
        const DWORD error = ::GetLastError();
        throw Refusal(whyNotLoaded(error, path));
    }
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(module), &pinned);
    return module;
}

}  // namespace loader
