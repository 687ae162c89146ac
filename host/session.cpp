#include "session.h"

#include <cstring>
#include <ostream>

#include "lines.h"
#include "orvex/KError.h"
#include "orvex/KOrvex.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "values.h"

namespace host {

namespace {

std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

std::string_view trimLeft(std::string_view s) {
    const auto start = s.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

// Splits off the first word; `rest` is what follows the single blank after it.
std::string_view nextWord(std::string_view& line, std::string_view& rest) {
    line = trimLeft(line);
    const auto end = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    return word;
}

}  // namespace

// Operations.

Outcome loadMethodLibrary(const std::string& path) {
    try {
        KOrvex::loadLibrary(path);
        return {};
    } catch (...) {
        return {exitLoadFailed, describeCurrentException(), {}};
    }
}

Outcome invokeMethod(std::string_view name, const KInstancePtr& instance, std::string_view note) {
    OrvexMethod* const method = KOrvex::findMethod(name);
    if (method == nullptr) {
        return {exitUsage, "unknown method " + quoteWord(name) + " (see 'list')", {}};
    }
    try {
        KCallContext context(instance);
        method->invoke(&context);
        Outcome outcome;
        if (!context.result().isEmpty()) {
            outcome.lines.push_back("result: " + formatValue(context.result()));
        }
        return outcome;
    } catch (...) {
        Outcome outcome{exitMethodFailed, std::string(name) + " failed: ", {}};
        outcome.failure += kPrintable(describeCurrentException(), 1024);
        if (!note.empty()) {
            outcome.failure += " (";
            outcome.failure += note;
            outcome.failure += ")";
        }
        return outcome;
    }
}

Outcome listMethods() {
    return {exitSuccess, {}, KOrvex::methodNames()};
}

int report(const Outcome& outcome, std::ostream& out, std::ostream& err, std::string_view prefix) {
    for (const std::string& line : outcome.lines) {
        out << line << '\n';
    }
    if (outcome.status != exitSuccess) {
        err << prefix << outcome.failure << std::endl;
    }
    return outcome.status;
}

// The shell's commands.

namespace {

using Args = ShellCommand::Arguments;
using Kind = Command::Kind;

constexpr ShellCommand commandTable[] = {
    {"list", Kind::List, Args::None, "", "the registered methods, in registration order",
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

const ShellCommand* findCommand(Kind kind) {
    for (const ShellCommand& c : commandTable) {
        if (c.kind == kind) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const ShellCommand> shellCommands() {
    return commandTable;
}

std::string shellHelp() {
    std::string text =
        "Commands, one a line (blank lines and lines starting with # are skipped):\n";
    for (const ShellCommand& c : commandTable) {
        std::string head = "  " + std::string(c.word);
        if (!c.usage.empty()) {
            head += " ";
            head += c.usage;
        }
        head.resize(std::max<std::size_t>(head.size() + 1, 23), ' ');
        text += head;
        text += c.help;
        text += '\n';
    }
    return text;
}

std::optional<KValue> parseValue(Args kind, std::string_view text, bool quoted,
                                 std::string& error) {
    switch (kind) {
        case Args::NameText: {
            std::optional<std::u16string> decoded;
            if (quoted && text.starts_with('"')) {
                decoded = parseQuotedText(text, error);
            } else {
                decoded = decodeUtf8(text);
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

std::optional<Command> parseCommand(std::string_view line, std::string& error) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    Command command;
    std::string_view rest;
    const std::string_view word = nextWord(line, rest);
    if (word.empty() || word.front() == '#') {
        return command;
    }
    const ShellCommand* spec = nullptr;
    for (const ShellCommand& c : commandTable) {
        if (c.word == word) {
            spec = &c;
        }
    }
    if (spec == nullptr) {
        error = "unknown command " + quoteWord(word) + " (see 'help')";
        return std::nullopt;
    }
    const std::string usage = "usage: " + std::string(spec->word) +
                              (spec->usage.empty() ? "" : " " + std::string(spec->usage));
    command.kind = spec->kind;

    switch (spec->arguments) {
        case Args::None:
            if (!trimLeft(line).empty()) {
                error = quoteWord(word) + " takes no arguments";
                return std::nullopt;
            }
            return command;
        case Args::Method:
        case Args::Name: {
            const std::string_view argument = nextWord(line, rest);
            if (argument.empty() || !trimLeft(line).empty()) {
                error = usage;
                return std::nullopt;
            }
            if (spec->arguments == Args::Name && !isValidValueName(argument)) {
                error = quoteWord(argument) + " is not a value name";
                return std::nullopt;
            }
            command.argument = argument;
            return command;
        }
        case Args::Path:
            if (rest.empty()) {
                error = usage;
                return std::nullopt;
            }
            command.argument = rest;
            return command;
        case Args::NameText:
        case Args::NameInteger:
        case Args::NameReal: {
            const std::string_view name = nextWord(line, rest);
            if (name.empty()) {
                error = usage;
                return std::nullopt;
            }
            if (!isValidValueName(name)) {
                error = quoteWord(name) + " is not a value name";
                return std::nullopt;
            }
            std::string_view text = rest;
            if (spec->arguments == Args::NameText) {
                if (text.empty()) {
                    error = usage + " (use \"\" for an empty text)";
                    return std::nullopt;
                }
            } else {
                text = nextWord(line, rest);
                if (text.empty() || !trimLeft(line).empty()) {
                    error = usage;
                    return std::nullopt;
                }
            }
            std::optional<KValue> value = parseValue(spec->arguments, text, true, error);
            if (!value) {
                return std::nullopt;
            }
            command.argument = name;
            command.value = std::move(*value);
            return command;
        }
    }
    return std::nullopt;
}

// The session.

Session::Session(std::ostream& out, std::ostream& err)
    : out_(out), err_(err), instance_(KInstance::create()) {}

std::string Session::prefix() const {
    return "orvex-host: line " + std::to_string(lineNumber_) + ": ";
}

void Session::fail(int status, const std::string& message) noexcept {
    status_.record(status);
    try {
        err_ << prefix() << message << std::endl;
    } catch (...) {
        err_ << "orvex-host: out of memory" << std::endl;  // nothing here allocates
    }
}

void Session::show(const Outcome& outcome) {
    if (report(outcome, out_, err_, prefix()) != exitSuccess) {
        status_.record(outcome.status);
    }
}

void Session::skipOverlongLine() noexcept {
    ++lineNumber_;
    fail(exitUsage, "the line is longer than " + std::to_string(LineReader::maxLineLength >> 20) +
                        " MiB; it is skipped");
}

void Session::inputFailed(int error) noexcept {
    status_.record(exitUsage);
    err_ << "orvex-host: cannot read standard input after line " << lineNumber_ << ": "
         << std::strerror(error) << std::endl;
}

void Session::runLine(std::string_view line) noexcept {
    ++lineNumber_;
    try {
        std::string error;
        const std::optional<Command> command = parseCommand(line, error);
        if (!command) {
            fail(exitUsage, error);
            return;
        }
        if (const ShellCommand* spec = findCommand(command->kind)) {
            (this->*spec->action)(*command);
        }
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
            fail(exitMethodFailed, describeCurrentException());
        } catch (...) {
            fail(exitMethodFailed, "out of memory");
        }
    }
}

void Session::doList(const Command&) {
    show(listMethods());
}

void Session::doInvoke(const Command& command) {
    show(invokeMethod(command.argument, useInstance_ ? instance_ : KInstancePtr(), note_));
}

void Session::doSet(const Command& command) {
    instance_->setValue(command.argument, command.value);
}

void Session::doUnset(const Command& command) {
    instance_->removeValue(command.argument);
}

void Session::doInstance(const Command&) {
    useInstance_ = true;
}

void Session::doNoInstance(const Command&) {
    useInstance_ = false;
}

void Session::doValues(const Command&) {
    for (const auto& [name, value] : instance_->values()) {
        out_ << name << '=' << formatValue(value) << '\n';
    }
}

void Session::doLoad(const Command& command) {
    show(loadMethodLibrary(command.argument));
}

void Session::doHelp(const Command&) {
    out_ << shellHelp();
}

void Session::doQuit(const Command&) {
    quit_ = true;
}

}  // namespace host
