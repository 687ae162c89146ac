#pragma once

#include <string>
#include <string_view>

#include <locale.h>

// Typed text as UTF-8 whatever the process's locale: libedit decodes keys and shows text in the
// locale of the thread that calls it, and in the C locale it would drop every byte above 127.
// Methods keep the process's own locale.
namespace host {

// Whether typed text can be read as UTF-8 here.
bool utf8Readable();

// Makes a UTF-8 locale the calling thread's while the editor's own calls run, never while a
// method runs.
class Utf8Text {
public:
    Utf8Text();
    ~Utf8Text();
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;

private:
    locale_t previous_;
};

// A line as libedit decoded it, in the multibyte form of the locale it decoded it in (UTF-8).
std::string narrow(std::wstring_view line);

}  // namespace host
