#include "utf8_locale.h"

#include <langinfo.h>

#include <climits>
#include <cwchar>

namespace host {

namespace {

// The locale that libedit decodes keys and shows text in: the host's texts are UTF-8 whatever the
// process's locale (in the C locale libedit would drop every byte above 127). Null when no
// UTF-8 locale exists.
locale_t utf8Locale() {
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (const locale_t l = ::newlocale(LC_CTYPE_MASK, name, locale_t{})) {
                return l;
            }
        }
        return locale_t{};
    }();
    return locale;
}

}  // namespace

bool utf8Readable() {
    return utf8Locale() != locale_t{} || std::string_view(::nl_langinfo(CODESET)) == "UTF-8";
}

Utf8Text::Utf8Text()
    : previous_(utf8Locale() != locale_t{} ? ::uselocale(utf8Locale()) : locale_t{}) {}

Utf8Text::~Utf8Text() {
    if (previous_ != locale_t{}) {
        ::uselocale(previous_);
    }
}

std::string narrow(std::wstring_view line) {
    std::string text;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (const wchar_t c : line) {
        const std::size_t n = std::wcrtomb(bytes, c, &state);
        if (n != static_cast<std::size_t>(-1)) {
            text.append(bytes, n);
        }
    }
    return text;
}

}  // namespace host
