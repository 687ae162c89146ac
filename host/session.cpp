/*
 * Runs a shell session one line at a time and holds the load, call and list operations behind it.
 * runLine() counts the line, parseCommand() matches its first word against commandTable and checks
 * the arguments, and the member function named in the table row carries the command out. The
 * operations print nothing: they return an Outcome, which show() has report() print before it
 * records the status. Values live in one instance made with the session, and invoke passes either
 * that or noInstance_. A failing line is reported and recorded, and the session can go on with the
 * next.
 */
#include "session.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>

#include "lines.h"
#include "orvex/KError.h"
#include "orvex/KOrvex.h"
#include "orvex/KText.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "platform.h"
#include "values.h"

namespace host {

namespace {

// Blanks are tested by hand: find_first_of(" \t") searches the set once per character.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

[[gnu::always_inline]] inline std::string_view trimLeft(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size() && isBlank(s[start])) {
        ++start;
    }
    // `start` may equal the size here; substr allows that and gives an empty view.
    return s.substr(start);
}

// The position of the first blank in `s`, or npos: eight bytes at a time, as every line's words
// are split with it.
std::size_t firstBlank(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        // Copied rather than read through a pointer cast, since the text may start at any address.
        std::memcpy(&word, s.data() + i, 8);
        // The XOR turns each byte that is a space into zero, and the test below finds zero bytes:
        // (x - 1) & ~x has its high bit set for x = 0. A space gives 0x00, then 0xFF & 0xFF, high
        // bit set; an 'a' gives 0x41, then 0x40 & 0xBE, high bit clear. A borrow can also mark a
        // byte above a real zero, so the test tells only whether there is a blank, not where.
        const std::uint64_t spaces = word ^ (ones * ' ');
        const std::uint64_t tabs = word ^ (ones * '\t');
        if ((((spaces - ones) & ~spaces) | ((tabs - ones) & ~tabs)) & highs) {
            break;  // a blank in these eight bytes: find which
        }
    }
    // Goes on from the start of the block that stopped the loop above, or over the last bytes,
    // fewer than eight, that fill no block.
    for (; i < s.size(); ++i) {
        if (isBlank(s[i])) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Splits off the first word; `rest` is what follows the single blank after it.
std::string_view nextWord(std::string_view& line, std::string_view& rest) {
    line = trimLeft(line);
    const std::size_t end = firstBlank(line);
    const std::string_view word = line.substr(0, end);
    // `rest` loses just one blank, so further blanks stay part of a text value: after the name in
    // "text a  b" it is " b". `line` keeps its blank, which the next call trims. `rest` must be
    // set first, as it is cut from the old `line`.
    rest = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    return word;
}

}  // namespace

// Operations.

namespace {

// Anyone who may write a library, or the folder it is found in, may put code into the host.
void warnIfOthersMayWrite(const std::string& path, const char* what,
                          std::vector<std::string>& warnings) {
    // This only adds a warning; the caller goes on to load the library.
    if (const std::string who = platform::unsafeWriters(path); !who.empty()) {
        warnings.push_back("the method " + std::string(what) + " " + kQuoted(path, 4096) + " " +
                           who);
    }
}

}  // namespace

Outcome loadMethodLibraries(const std::string& path, bool missingIsNothing) {
    namespace fs = std::filesystem;
    // Declared outside the try block so that warnings gathered before an exception are still
    // returned with the failure.
    Outcome outcome;
    std::vector<std::string> files;
    try {
        std::error_code ec;
        const fs::path where = platform::pathOf(path);
        // With `ec` this reports a missing or unreadable path in its result instead of throwing.
        const fs::file_status status = fs::status(where, ec);
        if (missingIsNothing && !fs::exists(status)) {
            // `ec` may be clear although the path is missing, so the usual "no such file" text is
            // made for that case.
            outcome.warnings.push_back(
                kQuoted(path, 4096) + " is skipped: " +
                (ec ? ec.message()
                    : std::make_error_code(std::errc::no_such_file_or_directory).message()));
            return outcome;
        }
        // A path with a NUL byte is not listed as a folder: system calls stop at the NUL and would
        // look at a shorter path than the one given.
        if (fs::is_directory(status) && path.find('\0') == std::string::npos) {
            warnIfOthersMayWrite(path, "folder", outcome.warnings);
            // Only the folder itself is listed, not its subfolders. A folder that cannot be opened
            // throws, and the whole load fails, whereas one entry whose status cannot be read is
            // only skipped with a warning.
            for (const fs::directory_entry& entry : fs::directory_iterator(where)) {
                if (!platform::hasLibraryName(entry.path())) {
                    continue;
                }
                // This follows symbolic links, so a link to a regular file is loaded too. Folders
                // and other kinds of file with a library's name are passed over without a warning.
                const fs::file_status entryStatus = entry.status(ec);
                if (ec) {
                    outcome.warnings.push_back(kQuoted(platform::utf8Of(entry.path()), 4096) +
                                               " is skipped: " + ec.message());
                } else if (fs::is_regular_file(entryStatus)) {
                    files.push_back(platform::utf8Of(entry.path()));
                }
            }
            // Directory iteration has no defined order; sorting makes the load order the same on
            // each run.
            std::sort(files.begin(), files.end());
        } else {
            // Whatever is not a folder goes to the loader as given, even a missing path when
            // missingIsNothing is false.
            files.push_back(path);
        }
        for (const std::string& file : files) {
            warnIfOthersMayWrite(file, "library", outcome.warnings);
            // The first library that throws ends the loop, so those sorted after it are not tried;
            // nothing here unloads those before it.
            KOrvex::loadLibraryOnce(file);
        }
        return outcome;
    } catch (...) {
        outcome.status = exitLoadFailed;
        outcome.failure = kDescribe(std::current_exception());
        return outcome;
    }
}

// An unknown method is a usage error, as nothing was run, while an exception from a known one
// gives exitMethodFailed. `note` is added in brackets to the second kind of failure only.
Outcome invokeMethod(std::string_view name, const KInstancePtr& instance, std::string_view note) {
    OrvexMethod* const method = KOrvex::findMethod(name);
    if (method == nullptr) {
        return {exitUsage, "unknown method " + quoteWord(name) + " (see 'list')", {}, {}};
    }
    try {
        KCallContext context(instance);
        method->invoke(&context);
        Outcome outcome;
        // A reference into `context`, so the result has to be turned into text before the context
        // goes out of scope.
        const KValue& result = context.result();
        if (result.type() == KValue::Type::Integer) {
            // The common answer, without building the intermediate texts.
            char line[40] = "result: ";
            // "result: " takes 8 characters, so digits start at line + 8 and have 31 places, where
            // a 64-bit integer needs at most 20. The last byte is held back for the newline. For
            // 42, `end` is line + 10 and the text copied is the 11 characters "result: 42\n".
            char* const end = std::to_chars(line + 8, line + sizeof line - 1, result.intVal()).ptr;
            *end = '\n';
            outcome.output.assign(line, end + 1);
        } else if (!result.isEmpty()) {
            // An empty result comes to neither branch and prints nothing, not even the label.
            outcome.output = "result: " + formatValue(result) + '\n';
        }
        return outcome;
    } catch (...) {
        Outcome outcome{exitMethodFailed, std::string(name) + " failed: ", {}, {}};
        // Cut to 1024 here, well under the 8192 that report() allows, so that a very long
        // exception text does not push out the note that follows it.
        outcome.failure += kPrintable(kDescribe(std::current_exception()), 1024);
        if (!note.empty()) {
            outcome.failure += " (";
            outcome.failure += note;
            outcome.failure += ")";
        }
        return outcome;
    }
}

Outcome listMethods(bool withLibraries) {
    Outcome outcome;
    const std::vector<std::string> names = KOrvex::methodNames();
    // The widest name has to be known before the first row is written, so the names are gone
    // through twice.
    std::size_t width = 0;
    for (const std::string& name : names) {
        width = std::max(width, name.size());
    }
    for (const std::string& name : names) {
        outcome.output += name;
        if (withLibraries) {
            const std::string library = KOrvex::methodLibrary(name);
            // Pads to two blanks past the longest name: with "add" and "multiply" the width is 8,
            // so "add" gets 7 blanks and "multiply" gets 2.
            outcome.output.append(width + 2 - name.size(), ' ');
            outcome.output += library.empty() ? std::string("-") : kPrintable(library, 4096);
        }
        outcome.output += '\n';
    }
    return outcome;
}

int report(const Outcome& outcome, std::ostream& out, std::ostream& err, std::string_view prefix) {
    // The output is not flushed, and a failed write is not reported here; it stays in the stream's
    // state, where runLine() looks for it.
    out.write(outcome.output.data(), static_cast<std::streamsize>(outcome.output.size()));
    for (const std::string& warning : outcome.warnings) {
        err << prefix << "warning: " << kPrintable(warning, 8192) << std::endl;
    }
    if (outcome.status != exitSuccess) {
        // Whatever a failure quotes (a path, a library's message, a system's reason) reaches the
        // terminal escaped.
        err << prefix << kPrintable(outcome.failure, 8192) << std::endl;
    }
    return outcome.status;
}

// The shell's commands.

namespace {

using Args = ShellCommand::Arguments;
using Kind = Command::Kind;

// Parsing, dispatch and the help text all read this table, so a new command needs its row at the
// place of its kind. The third column decides which case of parseCommand() checks the arguments.
constexpr ShellCommand commandTable[] = {
    {"list", Kind::List, Args::ListOptions, "[--long]",
     "the registered methods, in registration order; --long: with the library of each",
     &Session::doList},
    {"invoke", Kind::Invoke, Args::Method, "METHOD", "call METHOD once on the session's instance",
     &Session::doInvoke},
    {"text", Kind::Text, Args::NameText, "NAME VALUE",
     "set a text value: the rest of the line, or a \"quoted\" text with JSON escapes",
     &Session::doSet},
    {"int", Kind::Int, Args::NameInteger, "NAME INTEGER", "set an integer value", &Session::doSet},
    {"real", Kind::Real, Args::NameReal, "NAME NUMBER", "set a real-number value", &Session::doSet},
    {"unset", Kind::Unset, Args::Name, "NAME", "remove a value", &Session::doUnset},
    {"instance", Kind::Instance, Args::None, "", "call methods on the instance (the default)",
     &Session::doInstance},
    {"noinstance", Kind::NoInstance, Args::None, "",
     "call methods without an instance; the values are kept", &Session::doNoInstance},
    {"values", Kind::Values, Args::None, "", "the instance's values, one a line",
     &Session::doValues},
    {"load", Kind::Load, Args::Path, "PATH", "load another method library", &Session::doLoad},
    {"help", Kind::Help, Args::None, "", "this text", &Session::doHelp},
    {"quit", Kind::Quit, Args::None, "", "end the session", &Session::doQuit},
};

// The table holds the commands in the order of their kinds, after Kind::Blank.
constexpr bool tableInKindOrder() {
    for (std::size_t i = 0; i < std::size(commandTable); ++i) {
        if (static_cast<std::size_t>(commandTable[i].kind) != i + 1) {
            return false;
        }
    }
    return true;
}
// findCommand() uses the kind as an index, so a row out of order would run another command's
// action; this stops the build instead.
static_assert(tableInKindOrder());

const ShellCommand* findCommand(Kind kind) {
    // Kind::Blank has no row, so it must be caught before the subtraction. The row of kind 1 is at
    // index 0.
    return kind == Kind::Blank ? nullptr : &commandTable[static_cast<std::size_t>(kind) - 1];
}

}  // namespace

std::span<const ShellCommand> shellCommands() {
    return commandTable;
}

std::string shellHelp() {
    std::string text =
        "Commands, one a line (blank lines and lines starting with # are skipped):\n";
    for (const ShellCommand& c : commandTable) {
        std::string head = "  ";
        head += withUsage(c.word, c.usage);
        // Help starts at column 23, or one blank after a head that is 23 characters or longer, so
        // the two never touch.
        head.resize(std::max<std::size_t>(head.size() + 1, 23), ' ');
        text += head;
        text += c.help;
        text += '\n';
    }
    return text;
}

// `error` is set by the branches here when they give no value. The type of the value follows from
// `kind`, not from what the text looks like: "12" is a text under NameText and a number under
// NameInteger.
std::optional<KValue> parseValue(Args kind, std::string_view text, bool quoted,
                                 std::string& error) {
    switch (kind) {
        case Args::NameText: {
            std::optional<std::u16string> decoded;
            // Only a quote at the very start asks for decoding. In a text such as say "hi" the
            // quotes are kept as they are.
            if (quoted && text.starts_with('"')) {
                decoded = parseQuotedText(text, error);
            } else {
                decoded = kToUtf16(text);
                if (!decoded) {
                    error = "the value is not valid UTF-8";
                }
            }
            return decoded ? std::optional<KValue>(KValue(std::move(*decoded))) : std::nullopt;
        }
        case Args::NameInteger:
            if (const auto number = parseInteger(text)) {
                return KValue(*number);
            }
            error = quoteWord(text) + " is not an integer in the range of long";
            return std::nullopt;
        case Args::NameReal:
            if (const auto number = parseReal(text)) {
                return KValue(*number);
            }
            error = quoteWord(text) + " is not a finite real number";
            return std::nullopt;
        default:
            error = "not a value";
            return std::nullopt;
    }
}

// There are three results: nothing, with `error` set, for a bad line; a default-made Command for a
// blank line or a comment; or a command whose arguments have passed their checks.
std::optional<Command> parseCommand(std::string_view line, std::string& error) {
    // Input with CRLF line ends leaves a carriage return here, which would otherwise become part
    // of the last word, path or text.
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    Command command;
    std::string_view rest;
    const std::string_view word = nextWord(line, rest);
    // A '#' starts a comment only in the first word, so "text a #b" sets the value "#b". The test
    // for an empty word also makes the front() calls below valid.
    if (word.empty() || word.front() == '#') {
        return command;
    }
    const ShellCommand* row = nullptr;
    for (const ShellCommand& c : commandTable) {
        // Length and first letter are compared first, so that rows that cannot match are passed
        // over cheaply.
        if (c.word.size() == word.size() && c.word.front() == word.front() && c.word == word) {
            row = &c;
            break;
        }
    }
    if (row == nullptr) {
        error = "unknown command " + quoteWord(word) + " (see 'help')";
        return std::nullopt;
    }
    const auto usage = [row] {
        std::string text = "usage: ";
        text += withUsage(row->word, row->usage);
        return text;
    };
    command.kind = row->kind;

    switch (row->arguments) {
        case Args::None:
            if (!trimLeft(line).empty()) {
                error = quoteWord(word) + " takes no arguments";
                return std::nullopt;
            }
            return command;
        case Args::ListOptions: {
            const std::string_view option = nextWord(line, rest);
            // After the option is split off, only blanks may remain: "list --long x" gets the
            // usage message, as does any option other than --long.
            if (!trimLeft(line).empty() || (!option.empty() && option != "--long")) {
                error = usage();
                return std::nullopt;
            }
            command.argument = option;
            return command;
        }
        case Args::Method:
        case Args::Name: {
            const std::string_view argument = nextWord(line, rest);
            if (argument.empty() || !trimLeft(line).empty()) {
                error = usage();
                return std::nullopt;
            }
            // Only value names are checked for their form; whether a method exists is left to
            // invokeMethod().
            if (row->arguments == Args::Name && !isValidValueName(argument)) {
                error = quoteWord(argument) + " is not a value name";
                return std::nullopt;
            }
            command.argument = argument;
            return command;
        }
        case Args::Path:
            if (rest.empty()) {
                error = usage();
                return std::nullopt;
            }
            // `rest` still dates from splitting off the command word, so blanks within the path
            // are kept: "load my libs" loads "my libs".
            command.argument = rest;
            return command;
        case Args::NameText:
        case Args::NameInteger:
        case Args::NameReal: {
            // This call replaces `rest`, which from here on is what follows the name.
            const std::string_view name = nextWord(line, rest);
            if (name.empty()) {
                error = usage();
                return std::nullopt;
            }
            if (!isValidValueName(name)) {
                error = quoteWord(name) + " is not a value name";
                return std::nullopt;
            }
            std::string_view text = rest;
            if (row->arguments == Args::NameText) {
                // A forgotten value cannot be told from an empty one, so an empty text has to be
                // written as a pair of quotes.
                if (text.empty()) {
                    error = usage() + " (use \"\" for an empty text)";
                    return std::nullopt;
                }
            } else {
                // Unlike a text, a number is a single word: blanks around it are dropped, and a
                // second word is an error.
                text = nextWord(line, rest);
                if (text.empty() || !trimLeft(line).empty()) {
                    error = usage();
                    return std::nullopt;
                }
            }
            std::optional<KValue> value = parseValue(row->arguments, text, true, error);
            if (!value) {
                return std::nullopt;
            }
            command.argument = name;
            command.value = std::move(*value);
            return command;
        }
    }
    // Each case above returns, so this is reached only by an argument kind without a case.
    return std::nullopt;
}

// The session.

Session::Session(std::ostream& out, std::ostream& err)
    : out_(out), err_(err), instance_(KInstance::create()) {}

std::string Session::prefix() const {
    return "orvex-host: line " + std::to_string(lineNumber_) + ": ";
}

void Session::fail(int status, const std::string& message) noexcept {
    // Recorded before the message is built, so the failure still counts when building the text
    // throws.
    status_.record(status);
    try {
        err_ << prefix() << message << std::endl;
    } catch (...) {
        err_ << "orvex-host: out of memory" << std::endl;  // nothing here allocates
    }
}

void Session::show(const Outcome& outcome) {
    // The prefix is made only for a failure: most lines succeed.
    const std::string failurePrefix = outcome.status != exitSuccess ? prefix() : std::string();
    // report() returns the outcome's status, so successes pass through record() as well.
    status_.record(report(outcome, out_, err_, failurePrefix));
}

void Session::skipOverlongLine() noexcept {
    // The skipped line is counted just as runLine() would count it, so later messages keep the
    // right line numbers. The shift by 20 turns bytes into MiB.
    ++lineNumber_;
    fail(exitUsage, "the line is longer than " + std::to_string(LineReader::maxLineLength >> 20) +
                        " MiB; it is skipped");
}

void Session::inputFailed(int error) noexcept {
    status_.record(exitUsage);
    // Names the last line counted. `error` is an errno value, as strerror expects.
    err_ << "orvex-host: cannot read standard input after line " << lineNumber_ << ": "
         << std::strerror(error) << std::endl;
}

void Session::runLine(std::string_view line) noexcept {
    // Counted before parsing, so that messages about this line carry its own number, and blank
    // lines count too.
    ++lineNumber_;
    try {
        std::string error;
        const std::optional<Command> command = parseCommand(line, error);
        if (!command) {
            fail(exitUsage, error);
            return;
        }
        // A blank line or a comment has no row and does nothing.
        if (const ShellCommand* row = findCommand(command->kind)) {
            (this->*row->action)(*command);
        }
        // Tested after the action, so it also covers commands that write to `out_` directly. As
        // the output is buffered, a failed write may show only on a later line than the one that
        // wrote it.
        if (!out_) {
            // A write that failed (a full disk, a closed pipe, no memory) is a failure of the
            // line, not a silent loss; the stream is usable again for the next line.
            out_.clear();
            fail(exitMethodFailed, "cannot write the output");
        }
    } catch (...) {
        // Only the host's own work can fail here (a method's failure is an outcome), for
        // example when memory runs out.
        try {
            // Describing the exception needs memory and may throw in turn; the short fixed text
            // then takes its place.
            fail(exitMethodFailed, kDescribe(std::current_exception()));
        } catch (...) {
            fail(exitMethodFailed, "out of memory");
        }
    }
}

void Session::doList(const Command& command) {
    show(listMethods(command.argument == "--long"));
}

void Session::doInvoke(const Command& command) {
    // Failures inside the method come back as an outcome, so they do not reach the catch in
    // runLine().
    show(invokeMethod(command.argument, useInstance_ ? instance_ : noInstance_, note_));
}

void Session::doSet(const Command& command) {
    // Serves text, int and real alike, since parseValue() has already settled the type. It sets
    // the value on `instance_` even after noinstance.
    instance_->setValue(std::string(command.argument), command.value);
}

void Session::doUnset(const Command& command) {
    instance_->removeValue(command.argument);
}

void Session::doInstance(const Command&) {
    useInstance_ = true;
}

void Session::doNoInstance(const Command&) {
    // Only what invoke passes changes; `instance_` keeps its values, and they can still be set,
    // listed and removed.
    useInstance_ = false;
}

void Session::doValues(const Command&) {
    for (const auto& [name, value] : instance_->values()) {
        out_ << name << '=' << formatValue(value) << '\n';
    }
}

void Session::doLoad(const Command& command) {
    show(loadMethodLibraries(std::string(command.argument)));
}

void Session::doHelp(const Command&) {
    out_ << shellHelp();
}

void Session::doQuit(const Command&) {
    // Only sets the flag: runLine() does not test it, so whoever feeds the lines has to stop.
    quit_ = true;
}

}  // namespace host
