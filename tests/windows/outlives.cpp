// A process that a library starts while it loads, and that lives on: after three seconds it
// appends "alive" to the file its argument names, unless it was ended before.

#include <windows.h>

#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    ::Sleep(3000);
    std::ofstream(argv[1], std::ios::app) << "alive\n";
    return 0;
}
