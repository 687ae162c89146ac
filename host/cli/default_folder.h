#pragma once

// The default folder of method libraries, relative to the program's own: the build gives it (the
// way from bin/ to the folder the libraries are installed in); without it, the installed layout's.
#ifndef ORVEX_DEFAULT_LIBRARY_FOLDER
#define ORVEX_DEFAULT_LIBRARY_FOLDER "../lib/orvex"
#endif
