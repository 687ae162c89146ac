// Whether windows can be shown with X11 or Wayland: Qt's platforms for them need their
// display server, and the host asks before Qt would abort or wait for ever.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "orvex/KError.h"
#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"
#include "platform.h"

namespace host {

namespace {

using namespace std::chrono_literals;

// How long the host waits for a display server to answer before it takes it for gone.
constexpr auto displayDeadline = 1500ms;

// Runs `probe` on a thread of its own and waits for its answer until the deadline. A probe still
// blocked then (a server that accepts connections and never answers) is left to itself: it holds
// nothing of the host's, and the process ends without waiting for it.
std::optional<bool> withDeadline(std::function<bool()> probe) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    try {
        std::thread([answer, probe = std::move(probe)] { answer->set_value(probe()); }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    if (future.wait_for(displayDeadline) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

std::string environment(const char* name) {
    return platform::environment(name).value_or("");
}

// Whether a platform plugin of Qt's is installed: Qt aborts the process when the one it is asked
// for is missing.
bool pluginInstalled(const std::string& platform) {
    QStringList folders;
    for (const QString& path :
         QString::fromStdString(environment("QT_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts)) {
        folders << path + "/platforms";
    }
    if (const QString path = QString::fromStdString(environment("QT_QPA_PLATFORM_PLUGIN_PATH"));
        !path.isEmpty()) {
        folders << path;
    }
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
    const QString pattern = QString::fromStdString(
        platform == "wayland" ? "libqwayland*.so" : "libq" + platform + ".so");
    for (const QString& folder : folders) {
        if (!QDir(folder).entryList({pattern}, QDir::Files).isEmpty()) {
            return true;
        }
    }
    return false;
}

// libxcb is loaded by name, not linked, so that building the host needs no X development files.
std::string xcbProblem() {
    const std::string display = environment("DISPLAY");
    if (display.empty()) {
        return "no X display: DISPLAY is not set";
    }
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (xcb == nullptr) {
        return "no X display: libxcb.so.1 cannot be loaded";
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    if (connect == nullptr || hasError == nullptr || disconnect == nullptr) {
        return "no X display: libxcb.so.1 lacks xcb_connect";
    }
    // libxcb stays loaded: a probe that does not answer in time still runs in it.
    const auto answered = withDeadline([=] {
        void* connection = connect(display.c_str(), nullptr);
        const bool ok = hasError(connection) == 0;
        disconnect(connection);
        return ok;
    });
    const std::string shown = kQuoted(display, kShownWord);
    if (!answered) {
        return "the X display " + shown + " does not answer";
    }
    return *answered ? std::string() : "cannot connect to the X display " + shown;
}

std::string waylandProblem() {
    std::string name = environment("WAYLAND_DISPLAY");
    if (name.empty()) {
        name = "wayland-0";
    }
    if (!name.starts_with('/')) {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) {
            return "no Wayland display: XDG_RUNTIME_DIR is not set";
        }
        name = runtime + "/" + name;
    }
    const std::string shown = kQuoted(name, kShownName);
    sockaddr_un address{};
    if (name.size() >= sizeof address.sun_path) {
        return "no Wayland display: the socket path " + shown + " is too long";
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const auto answered = withDeadline([address] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                             sizeof address) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return ok;
    });
    if (!answered) {
        return "the Wayland display " + shown + " does not answer";
    }
    return *answered ? std::string() : "no Wayland compositor at " + shown;
}

}  // namespace

Result<> checkDisplay() {
    // QT_QPA_PLATFORM is a list of platforms, each with options after a ':'; Qt takes the first
    // one that starts. Without it, Qt starts its X11 platform.
    const std::string setting = environment("QT_QPA_PLATFORM");
    std::vector<std::string> platforms;
    for (const QString& entry : QString::fromStdString(setting).split(';', Qt::SkipEmptyParts)) {
        platforms.push_back(entry.section(':', 0, 0).trimmed().toStdString());
    }
    if (platforms.empty()) {
        platforms.emplace_back("xcb");
    }
    std::string problem;
    for (const std::string& platform : platforms) {
        const std::string shown = kQuoted(platform, kShownWord);
        if (platform != "xcb" && platform != "offscreen" && platform != "minimal" &&
            !platform.starts_with("wayland")) {
            problem = "the Qt platform " + shown +
                      " is not one orvex-host can check (xcb, wayland, offscreen, minimal)";
            continue;
        }
        const std::string plugin = platform.starts_with("wayland") ? "wayland" : platform;
        if (!pluginInstalled(plugin)) {
            problem = "the Qt platform plugin " + shown + " is not installed";
            continue;
        }
        if (platform == "xcb") {
            problem = xcbProblem();
        } else if (plugin == "wayland") {
            problem = waylandProblem();
        } else {
            problem.clear();
        }
        if (problem.empty() || problem.ends_with("does not answer")) {
            break;  // Qt would start this one, or wait for it for ever
        }
    }
    if (!problem.empty()) {
        return Failure{problem +
                       " (set DISPLAY to a running X server, or QT_QPA_PLATFORM=offscreen to "
                       "run windows off screen)"};
    }
    return {};
}

}  // namespace host
