#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <string>

// Starts an application with a document, or opens a document with the desktop's opener.
//
// The program is started detached, with an argument vector and never through a shell: the texts
// reach it byte for byte. The host does not wait for it, and leaves no zombie behind.
class KExecuteDocument {
public:
    // Starts `application` (a path, or a name looked up in PATH) with `document` as its single
    // argument, or with no argument when `document` is empty. `directory` is the working
    // directory of the program; empty means the host's own.
    KExecuteDocument(const std::string& application, const std::string& document,
                     const std::string& directory);
    // Opens `document` with the desktop's opener: the program named by the environment variable
    // ORVEX_OPEN_COMMAND, or xdg-open when it is unset or empty. `directory` is as above.
    KExecuteDocument(const std::string& document, const std::string& directory);
    // May throw: a tools library may report a failure to release what it holds.
    ~KExecuteDocument() noexcept(false);

    KExecuteDocument(const KExecuteDocument&) = delete;
    KExecuteDocument& operator=(const KExecuteDocument&) = delete;

    // Starts the program. True when it really started (its exec succeeded). When it cannot be
    // started, writes one line on standard error saying what and why, and returns false.
    bool operator()();

private:
    std::string program_;
    std::string argument_;
    std::string directory_;
    bool hasArgument_;
    bool opening_;
};
