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

const char* const shellHelp =
    "Commands, one a line (blank lines and lines starting with # are skipped):\n"
    "  list                 the registered methods, in registration order\n"
    "  invoke METHOD        call METHOD once on the session's instance\n"
    "  text NAME VALUE      set a text value: the rest of the line, or a \"quoted\" text\n"
    "                       with JSON escapes (\\n, \\t, \\\", \\\\, \\uXXXX)\n"
    "  int NAME INTEGER     set an integer value\n"
    "  unset NAME           remove a value\n"
    "  instance             call methods on the instance (the default)\n"
    "  noinstance           call methods without an instance; the values are kept\n"
    "  values               the instance's values, one a line\n"
    "  load PATH            load another method library\n"
    "  help                 this text\n"
    "  quit                 end the session\n";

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

int invokeMethod(std::string_view name, const KInstancePtr& instance, std::ostream& out,
                 std::ostream& err, std::string_view prefix, std::string_view note) {
    OrvexMethod* const method = KOrvex::findMethod(name);
    if (method == nullptr) {
        err << prefix << "unknown method " << quoteWord(name) << " (see 'list')" << std::endl;
        return exitUsage;
    }
    try {
        KCallContext context(instance);
        method->invoke(&context);
        if (!context.result().isEmpty()) {
            out << "result: " << formatValue(context.result()) << std::endl;
        }
        return exitSuccess;
    } catch (...) {
        const std::string message = kPrintable(describeCurrentException(), 1024);
        err << prefix << name << " failed: " << message;
        if (!note.empty()) {
            err << " (" << note << ")";
        }
        err << std::endl;
        return exitMethodFailed;
    }
}

int loadMethodLibrary(const std::string& path, std::ostream& err, std::string_view prefix) {
    try {
        KOrvex::loadLibrary(path);
        return exitSuccess;
    } catch (...) {
        const std::string message = describeCurrentException();
        err << prefix << message << std::endl;
        return exitLoadFailed;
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

    using Kind = Command::Kind;
    struct Simple {
        std::string_view word;
        Kind kind;
    };
    static constexpr Simple simple[] = {
        {"list", Kind::List},     {"instance", Kind::Instance}, {"noinstance", Kind::NoInstance},
        {"values", Kind::Values}, {"help", Kind::Help},         {"quit", Kind::Quit},
    };
    for (const Simple& s : simple) {
        if (word == s.word) {
            if (!trimLeft(line).empty()) {
                error = quoteWord(word) + " takes no arguments";
                return std::nullopt;
            }
            command.kind = s.kind;
            return command;
        }
    }

    const auto nameArgument = [&](std::string_view usage) -> bool {
        const std::string_view name = nextWord(line, rest);
        if (name.empty()) {
            error = "usage: " + std::string(usage);
            return false;
        }
        if (!isValidValueName(name)) {
            error = quoteWord(name) + " is not a value name";
            return false;
        }
        command.argument = name;
        return true;
    };

    if (word == "invoke") {
        const std::string_view method = nextWord(line, rest);
        if (method.empty() || !trimLeft(line).empty()) {
            error = "usage: invoke METHOD";
            return std::nullopt;
        }
        command.kind = Kind::Invoke;
        command.argument = method;
        return command;
    }
    if (word == "text") {
        if (!nameArgument("text NAME VALUE")) {
            return std::nullopt;
        }
        if (rest.empty()) {
            error = "usage: text NAME VALUE (use \"\" for an empty text)";
            return std::nullopt;
        }
        std::optional<std::u16string> text;
        if (rest.starts_with('"')) {
            text = parseQuotedText(rest, error);
        } else {
            text = decodeUtf8(rest);
            if (!text) {
                error = "the value is not valid UTF-8";
            }
        }
        if (!text) {
            return std::nullopt;
        }
        command.kind = Kind::Text;
        command.value = KValue(std::move(*text));
        return command;
    }
    if (word == "int") {
        if (!nameArgument("int NAME INTEGER")) {
            return std::nullopt;
        }
        const std::string_view number = nextWord(line, rest);
        if (number.empty() || !trimLeft(line).empty()) {
            error = "usage: int NAME INTEGER";
            return std::nullopt;
        }
        const auto value = parseInteger(number);
        if (!value) {
            error = quoteWord(number) + " is not an integer in the range of long";
            return std::nullopt;
        }
        command.kind = Kind::Int;
        command.value = KValue(*value);
        return command;
    }
    if (word == "unset") {
        if (!nameArgument("unset NAME")) {
            return std::nullopt;
        }
        if (!trimLeft(line).empty()) {
            error = "usage: unset NAME";
            return std::nullopt;
        }
        command.kind = Kind::Unset;
        return command;
    }
    if (word == "load") {
        if (rest.empty()) {
            error = "usage: load PATH";
            return std::nullopt;
        }
        command.kind = Kind::Load;
        command.argument = rest;
        return command;
    }
    error = "unknown command " + quoteWord(word) + " (see 'help')";
    return std::nullopt;
}

Session::Session(std::ostream& out, std::ostream& err)
    : out_(out), err_(err), instance_(KInstance::create()) {}

std::string Session::prefix() const {
    return "orvex-host: line " + std::to_string(lineNumber_) + ": ";
}

void Session::fail(int status, const std::string& message) noexcept {
    if (status_ == exitSuccess) {
        status_ = status;
    }
    try {
        err_ << prefix() << message << std::endl;
    } catch (...) {
        err_ << "orvex-host: out of memory" << std::endl;  // nothing here allocates
    }
}

void Session::skipOverlongLine() noexcept {
    ++lineNumber_;
    fail(exitUsage, "the line is longer than " + std::to_string(LineReader::maxLineLength >> 20) +
                        " MiB; it is skipped");
}

void Session::inputFailed(int error) noexcept {
    if (status_ == exitSuccess) {
        status_ = exitUsage;
    }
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
        run(*command);
        if (!out_) {
            // A write that failed (a full disk, a closed pipe, no memory) is a failure of the
            // line, not a silent loss; the stream is usable again for the next line.
            out_.clear();
            fail(exitMethodFailed, "cannot write the output");
        }
    } catch (...) {
        // Only the host's own work can fail here (a method's failure is reported by
        // invokeMethod), for example when memory runs out.
        try {
            fail(exitMethodFailed, describeCurrentException());
        } catch (...) {
            fail(exitMethodFailed, "out of memory");
        }
    }
}

void Session::run(const Command& command) {
    using Kind = Command::Kind;
    switch (command.kind) {
        case Kind::Blank:
            return;
        case Kind::List:
            for (const std::string& name : KOrvex::methodNames()) {
                out_ << name << '\n';
            }
            out_.flush();
            return;
        case Kind::Invoke: {
            const int status =
                invokeMethod(command.argument, useInstance_ ? instance_ : KInstancePtr(), out_,
                             err_, prefix(), note_);
            if (status != exitSuccess && status_ == exitSuccess) {
                status_ = status;
            }
            return;
        }
        case Kind::Text:
        case Kind::Int:
            instance_->setValue(command.argument, command.value);
            return;
        case Kind::Unset:
            instance_->removeValue(command.argument);
            return;
        case Kind::Instance:
            useInstance_ = true;
            return;
        case Kind::NoInstance:
            useInstance_ = false;
            return;
        case Kind::Values:
            for (const auto& [name, value] : instance_->values()) {
                out_ << name << '=' << formatValue(value) << '\n';
            }
            out_.flush();
            return;
        case Kind::Load: {
            const int status = loadMethodLibrary(command.argument, err_, prefix());
            if (status != exitSuccess && status_ == exitSuccess) {
                status_ = status;
            }
            return;
        }
        case Kind::Help:
            out_ << shellHelp << std::flush;
            return;
        case Kind::Quit:
            quit_ = true;
            return;
    }
}

}  // namespace host
