#pragma once

// What the tests need of the system where Linux and Windows differ: the environment, loading a
// library by hand, the null device and the system's words for failures to start a program.

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace test_platform {

#ifdef _WIN32
inline void setEnvironment(const char* name, const std::string& value) {
    ::_putenv_s(name, value.c_str());
}
inline void unsetEnvironment(const char* name) {
    ::_putenv_s(name, "");
}
inline bool openLibrary(const std::string& path) {
    return ::LoadLibraryA(path.c_str()) != nullptr;
}
inline constexpr const char* libraryExtension = ".dll";
inline constexpr const char* nullDevice = "NUL";
// The system's own words for an error: Windows' and Wine's differ.
inline std::string systemMessage(DWORD error) {
    char text[512] = {};
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                     text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    // The place for the file's name is filled with "it".
    if (const auto at = message.find("%1"); at != std::string::npos) {
        message.replace(at, 2, "it");
    }
    return message;
}
inline const std::string noSuchFile = systemMessage(ERROR_FILE_NOT_FOUND);
inline const std::string noSuchFolder = systemMessage(ERROR_DIRECTORY);
inline const std::string notAProgram = systemMessage(ERROR_BAD_EXE_FORMAT);
#else
inline void setEnvironment(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}
inline void unsetEnvironment(const char* name) {
    ::unsetenv(name);
}
inline bool openLibrary(const std::string& path) {
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
}
inline constexpr const char* libraryExtension = ".so";
inline constexpr const char* nullDevice = "/dev/null";
inline constexpr const char* noSuchFile = "No such file or directory";
inline constexpr const char* noSuchFolder = "No such file or directory";
inline constexpr const char* notAProgram = "Permission denied";
#endif

}  // namespace test_platform
