// Floors for the shell's throughput. Both read standard input in large blocks, split it into
// lines and write "result: 42" for each, flushing their output once before each read, as the
// shell does, with no parsing, no registry and no method call.
//   shell_floor LIBRARY   first does the host's fixed work: a QCoreApplication, the method library
//                         loaded through the kernel (Qt Widgets and the life-cycle lines with it),
//                         and the methods destroyed at the end; the figure compares like with like
//   shell_floor           the bare line loop

#include <unistd.h>

#include <QCoreApplication>
#include <optional>
#include <string>

#include "orvex/KOrvex.h"

int main(int argc, char** argv) {
    std::optional<QCoreApplication> app;
    if (argc > 1) {
        app.emplace(argc, argv);
        KOrvex::loadLibrary(argv[1]);
    }
    std::string out;
    char buffer[64 * 1024];
    int status = 0;
    for (;;) {
        if (!out.empty()) {
            if (::write(STDOUT_FILENO, out.data(), out.size()) < 0) {
                status = 1;
                break;
            }
            out.clear();
        }
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            status = n < 0 ? 1 : 0;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                out += "result: 42\n";
            }
        }
    }
    if (app) {
        KOrvex::destroyMethods();
    }
    return status;
}
