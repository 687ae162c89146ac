#pragma once

#include <histedit.h>

// libedit, opened at run time by its SONAME the first time a shell runs on a terminal: the
// other commands, and shells on pipes, do not pay for loading it and the libraries it needs.
namespace host {

// The part of libedit that the editor uses, each a function of its own, or null when libedit
// cannot be opened.
#define ORVEX_LIBEDIT_SYMBOLS(X) \
    X(el_init)                   \
    X(el_end)                    \
    X(el_set)                    \
    X(el_wset)                   \
    X(el_get)                    \
    X(el_wgets)                  \
    X(el_line)                   \
    X(el_insertstr)              \
    X(el_deletestr)              \
    X(history_init)              \
    X(history_end)               \
    X(history)

struct Libedit {
#define ORVEX_DECLARE(name) decltype(&::name) name;
    ORVEX_LIBEDIT_SYMBOLS(ORVEX_DECLARE)
#undef ORVEX_DECLARE
    // libedit's file name completion, for the word after `load`; null when it has none.
    unsigned char (*fileComplete)(EditLine*, int) = nullptr;

    // The library's functions, or null when it cannot be opened or lacks one of them.
    static const Libedit* get();

private:
    static const Libedit* open();
};

}  // namespace host
