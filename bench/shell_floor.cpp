// Floors for the shell's cost per line. Each loads the method library through the kernel (in a
// QCoreApplication, as the host does) and answers the lines the shell benchmark sends, "int NAME
// INTEGER" and "invoke METHOD", doing for each what the host must: set the value, or look the
// method up by name, invoke it on the instance and write its result as "result: VALUE". Nothing
// else is parsed or checked.
//   shell_floor LIBRARY             reads standard input in blocks of 64 KiB, splits them into
//                                   lines in place, and writes each answer into standard
//                                   output's C buffer (64 KiB), flushed once per block read: a
//                                   method writes through that buffer too, so an answer must be
//                                   in it before the next method runs
//   shell_floor --getline LIBRARY   a tuned iostream loop: std::getline on a standard input not
//                                   synchronised with C's, answers written to std::cout

#include <unistd.h>

#include <QCoreApplication>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "orvex/KInstance.h"
#include "orvex/KOrvex.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KHost.h"

namespace {

// Answers one line; its output goes to `write`.
template <class Write>
void answer(std::string_view line, const KInstancePtr& instance, Write write) {
    constexpr std::string_view invoke = "invoke ";
    constexpr std::string_view integer = "int ";
    if (line.starts_with(invoke)) {
        OrvexMethod* const method = KOrvex::findMethod(line.substr(invoke.size()));
        if (method == nullptr) {
            return;
        }
        KCallContext context = KCallContext::borrowing(instance);
        method->invoke(&context);
        const KValue& result = std::as_const(context).result();
        if (result.type() == KValue::Type::Integer) {
            char text[40] = "result: ";
            char* const end = std::to_chars(text + 8, text + sizeof text - 1, result.intVal()).ptr;
            *end = '\n';
            write(text, static_cast<std::size_t>(end + 1 - text));
        }
    } else if (line.starts_with(integer)) {
        const std::string_view rest = line.substr(integer.size());
        const std::size_t blank = rest.find(' ');
        long value = 0;
        const std::string_view number = rest.substr(blank + 1);
        std::from_chars(number.data(), number.data() + number.size(), value);
        instance->setValue(std::string(rest.substr(0, blank)), KValue(value));
    }
}

int blocks(const KInstancePtr& instance) {
    static char outputBuffer[64 * 1024];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    const auto out = [](const char* text, std::size_t size) { std::fwrite(text, 1, size, stdout); };
    std::string pending;  // a line cut by the end of a block
    char buffer[64 * 1024];
    for (;;) {
        if (std::fflush(stdout) != 0) {
            return 1;
        }
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            return n < 0 ? 1 : 0;
        }
        std::string_view block(buffer, static_cast<std::size_t>(n));
        for (std::size_t newline; (newline = block.find('\n')) != std::string_view::npos;) {
            if (pending.empty()) {
                answer(block.substr(0, newline), instance, out);
            } else {
                pending.append(block.substr(0, newline));
                answer(pending, instance, out);
                pending.clear();
            }
            block.remove_prefix(newline + 1);
        }
        pending.append(block);
    }
}

int getlines(const KInstancePtr& instance) {
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    std::string line;
    const auto out = [](const char* text, std::size_t size) {
        std::cout.write(text, static_cast<std::streamsize>(size));
    };
    while (std::getline(std::cin, line)) {
        answer(line, instance, out);
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool getline = argc == 3 && std::string_view(argv[1]) == "--getline";
    if (argc != 2 && !getline) {
        std::cerr << "usage: shell_floor [--getline] LIBRARY" << std::endl;
        return 2;
    }
    QCoreApplication app(argc, argv);
    KHost::loadLibrary(argv[argc - 1]);
    const KInstancePtr instance = KInstance::create();
    const int status = getline ? getlines(instance) : blocks(instance);
    KHost::destroyMethods();
    return status;
}
