// Whole-process timing: runs two commands alternately (A B A B ...) and prints the medians, over
// the rounds, of the ratios A / B of their wall time, of their peak resident memory and, with
// --pss, of their proportional set size at exit (measured by the preloaded PROBE):
//   process_bench ROUNDS [--pss PROBE] -- A... -- B...
// prints "wall RATIO", "rss RATIO" and "pss RATIO", and by how many kB A's peak resident memory
// and proportional set size exceed B's ("rss_more_kb", "pss_more_kb"). Each command must exit 0.
//   process_bench ROUNDS --lines SMALL LARGE -- A... -- B...
// runs each command on two inputs and takes its cost per line from the difference, in which the
// start-up cancels: prints "per_line RATIO" and each one's "a_ns_per_line" and "b_ns_per_line".

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
    double seconds;
    long maxRssKb;
    long pssKb;
};

const char* input = "/dev/null";
std::string probe;
const std::string pssFile = "/tmp/orvex-pss-" + std::to_string(::getpid());

Sample run(std::vector<char*>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    if (!probe.empty()) {
        env.push_back("LD_PRELOAD=" + probe);
        env.push_back("ORVEX_PSS_FILE=" + pssFile);
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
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
    long pss = 0;
    if (!probe.empty()) {
        std::ifstream(pssFile) >> pss;
    }
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss, pss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char* small = nullptr;
const char* large = nullptr;

long linesOf(const char* file) {
    std::ifstream in(file, std::ios::binary);
    long lines = 0;
    for (char c; in.get(c);) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// Seconds per line of `argv`, from a run on each input.
double secondsPerLine(std::vector<char*>& argv, long lines) {
    input = small;
    const double start = run(argv).seconds;
    input = large;
    return (run(argv).seconds - start) / double(lines);
}

int perLine(int rounds, std::vector<char*>& a, std::vector<char*>& b) {
    const long lines = linesOf(large) - linesOf(small);
    if (lines <= 0) {
        std::fputs("process_bench: the large input must have more lines than the small one\n",
                   stderr);
        return 2;
    }
    secondsPerLine(a, lines);  // warm the page cache
    secondsPerLine(b, lines);
    std::vector<double> ratios;
    std::vector<double> as;
    std::vector<double> bs;
    for (int i = 0; i < rounds; ++i) {
        const double sa = secondsPerLine(a, lines);
        const double sb = secondsPerLine(b, lines);
        ratios.push_back(sa / sb);
        as.push_back(sa * 1e9);
        bs.push_back(sb * 1e9);
    }
    std::printf("per_line %.4f\na_ns_per_line %.2f\nb_ns_per_line %.2f\n", median(ratios),
                median(as), median(bs));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const usage =
        "usage: process_bench ROUNDS [--pss PROBE | --lines SMALL LARGE] -- A... -- B...\n";
    if (argc < 5) {
        std::fputs(usage, stderr);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<char*> a;
    std::vector<char*> b;
    std::vector<char*>* current = nullptr;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (current == nullptr && arg == "--lines" && i + 2 < argc) {
            small = argv[++i];
            large = argv[++i];
        } else if (current == nullptr && arg == "--pss" && i + 1 < argc) {
            probe = argv[++i];
        } else if (arg == "--") {
            current = current == nullptr ? &a : &b;
        } else if (current != nullptr) {
            current->push_back(argv[i]);
        }
    }
    if (a.empty() || b.empty() || rounds < 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    a.push_back(nullptr);
    b.push_back(nullptr);
    if (small != nullptr) {
        return perLine(rounds, a, b);
    }
    for (int i = 0; i < 3; ++i) {  // warm the page cache
        run(a);
        run(b);
    }
    std::vector<double> wall;
    std::vector<double> rss;
    std::vector<double> pss;
    std::vector<double> rssMore;
    std::vector<double> pssMore;
    for (int i = 0; i < rounds; ++i) {
        const Sample sa = run(a);
        const Sample sb = run(b);
        wall.push_back(sa.seconds / sb.seconds);
        rss.push_back(double(sa.maxRssKb) / double(sb.maxRssKb));
        rssMore.push_back(double(sa.maxRssKb - sb.maxRssKb));
        if (!probe.empty() && sb.pssKb > 0) {
            pss.push_back(double(sa.pssKb) / double(sb.pssKb));
            pssMore.push_back(double(sa.pssKb - sb.pssKb));
        }
    }
    std::remove(pssFile.c_str());
    std::printf("wall %.4f\nrss %.4f\nrss_more_kb %.1f\n", median(wall), median(rss),
                median(rssMore));
    if (!pss.empty()) {
        std::printf("pss %.4f\npss_more_kb %.1f\n", median(pss), median(pssMore));
    }
    return 0;
}
