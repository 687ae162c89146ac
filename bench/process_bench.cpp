// Whole-process timing: runs two commands alternately (A B A B ...) and prints the medians, over
// the rounds, of the ratios A / B of their wall time and of their peak resident memory:
//   process_bench ROUNDS [--input FILE] -- A... -- B...
// prints "wall RATIO" and "rss RATIO". With --input, each run reads FILE on standard input.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
    double seconds;
    long maxRssKb;
};

const char* input = "/dev/null";

Sample run(std::vector<char*>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "process_bench: cannot start %s\n", argv[0]);
        std::exit(2);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "process_bench: %s failed\n", argv[0]);
        std::exit(2);
    }
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: process_bench ROUNDS -- A... -- B...\n", stderr);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<char*> a;
    std::vector<char*> b;
    std::vector<char*>* current = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (current == nullptr && std::string(argv[i]) == "--input" && i + 1 < argc) {
            input = argv[++i];
        } else if (std::string(argv[i]) == "--") {
            current = current == nullptr ? &a : &b;
        } else if (current != nullptr) {
            current->push_back(argv[i]);
        }
    }
    if (a.empty() || b.empty() || rounds < 1) {
        std::fputs("usage: process_bench ROUNDS -- A... -- B...\n", stderr);
        return 2;
    }
    a.push_back(nullptr);
    b.push_back(nullptr);
    for (int i = 0; i < 3; ++i) {  // warm the page cache
        run(a);
        run(b);
    }
    std::vector<double> wall;
    std::vector<double> rss;
    for (int i = 0; i < rounds; ++i) {
        const Sample sa = run(a);
        const Sample sb = run(b);
        wall.push_back(sa.seconds / sb.seconds);
        rss.push_back(double(sa.maxRssKb) / double(sb.maxRssKb));
    }
    std::printf("wall %.4f\nrss %.4f\n", median(wall), median(rss));
    return 0;
}
