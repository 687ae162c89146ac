#include "library_sources.h"

#include <filesystem>
#include <iostream>
#include <string_view>

#include "argument_bytes.h"
#include "default_folder.h"
#include "diagnostic.h"
#include "platform.h"

namespace host {

std::string defaultLibraryFolder() {
    const std::string folder = platform::programFolder();
    if (folder.empty()) {
        return {};
    }
    // Joined as UTF-8 text (a char8_t path is UTF-8 on every platform): the system's long form
    // of a path has a root that lexically_normal() would take apart.
    const std::u8string joined =
        (std::filesystem::path(std::u8string(folder.begin(), folder.end())) /
         ORVEX_DEFAULT_LIBRARY_FOLDER)
            .lexically_normal()
            .u8string();
    return std::string(joined.begin(), joined.end());
}

std::vector<Source> librarySources(bool defaults, const QStringList& libraries) {
    std::vector<Source> sources;
    if (defaults) {
        if (const std::string folder = defaultLibraryFolder(); !folder.empty()) {
            sources.push_back({folder, Found::InDefaultFolder});
        } else {
            sayWarning(std::cerr,
                       "the program's own folder cannot be told, so its default method "
                       "libraries are not loaded");
        }
        const std::string path = platform::environment("ORVEX_METHOD_PATH").value_or("");
        std::string_view rest = path;
        while (!rest.empty()) {
            const auto end = rest.find(platform::searchPathSeparator);
            const std::string_view entry = rest.substr(0, end);
            if (!entry.empty()) {  // an empty entry is not the current folder
                sources.push_back({std::string(entry), Found::OnSearchPath});
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    for (const QString& library : libraries) {
        sources.push_back({libraryPath(library), Found::ByName});
    }
    return sources;
}

}  // namespace host
