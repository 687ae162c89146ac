// libFuzzer target: one shell line, and the value syntax it uses.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvex/KText.h"
#include "session.h"
#include "values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const host::Result<host::Command> command = host::parseCommand(input);
    if (!command && command.reason().empty()) {
        std::abort();  // a refused line always says why
    }
    if (command && command->word() == "text") {
        // What `values` prints reads back as the same text.
        const std::u16string& text = command->value.stringVal();
        const host::Result<std::u16string> again = host::parseQuotedText(host::quoteText(text));
        if (!again || *again != text) {
            std::abort();
        }
    }

    // An integer prints and parses back as itself.
    if (const auto number = host::parseInteger(input)) {
        if (host::parseInteger(std::to_string(*number)) != number) {
            std::abort();
        }
    }

    // Valid UTF-8 decodes, and its quoted form reads back.
    if (const auto text = kToUtf16(input)) {
        const host::Result<std::u16string> again = host::parseQuotedText(host::quoteText(*text));
        if (!again || *again != *text) {
            std::abort();
        }
    }
    static_cast<void>(host::parseQuotedText(input));
    return 0;
}
