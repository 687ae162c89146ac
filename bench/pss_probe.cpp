// Preloaded into a measured process: at its exit, writes the process's proportional set size
// (Pss, in kB, from /proc/self/smaps_rollup) to the file named by ORVEX_PSS_FILE.

#include <cstdio>
#include <cstdlib>
#include <cstring>

__attribute__((destructor)) static void writePss() {
    const char* target = std::getenv("ORVEX_PSS_FILE");
    if (target == nullptr) {
        return;
    }
    std::FILE* in = std::fopen("/proc/self/smaps_rollup", "r");
    if (in == nullptr) {
        return;
    }
    char line[256];
    long pss = -1;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        if (std::strncmp(line, "Pss:", 4) == 0) {
            pss = std::strtol(line + 4, nullptr, 10);
            break;
        }
    }
    std::fclose(in);
    if (std::FILE* out = std::fopen(target, "w")) {
        std::fprintf(out, "%ld\n", pss);
        std::fclose(out);
    }
}
