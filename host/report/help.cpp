/*
 * Turns one list of help sections into either plain text or roff source. For plain text,
 * helpText() puts a blank line between sections and hands each term to helpEntry(), and both use
 * wrap() to break text at 100 columns. For the manual page, manPage() breaks no lines itself but
 * passes lines, paragraphs and entries through roff(), so that their characters are not read as
 * markup.
 */
#include "help.h"

#include <algorithm>
#include <cctype>

namespace host {

namespace {

// Wraps `text` to lines of at most `width` characters, each after `indent` blanks but the first.
std::string wrap(std::string_view text, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = indent;
    while (!text.empty()) {
        const auto end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        // The first word on a line is placed whatever its length, so a word wider than the line
        // overflows rather than leaving an empty line. At column 95 with a width of 100, four
        // letters still fit (95 + 1 + 4) and five wrap.
        if (column > indent && column + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');  // appended, not concatenated: GCC 12 warns (-Wrestrict)
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // The test for npos matters: npos + 1 is 0, which would hand back the same text and never
        // end the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

}  // namespace

std::string helpEntry(std::string_view head, std::string_view help) {
    std::string line = "  ";
    line += head;
    // A term of 18 characters still fits, with two blanks before its meaning (2 + 18 + 2 = 22);
    // one of 19 gets its own line.
    if (line.size() + 2 > 22) {
        line += '\n';  // a long term has its meaning on the lines below it
        line.resize(line.size() + 22, ' ');
    } else {
        line.resize(22, ' ');
    }
    return line + wrap(help, 22, 100) + "\n";
}

std::string helpText(const std::vector<HelpSection>& sections) {
    std::string text;
    for (const HelpSection& section : sections) {
        if (!text.empty()) {
            text += '\n';
        }
        text.append(section.title).append(":\n");
        for (const std::string& line : section.lines) {
            text.append("  ").append(line).append("\n");
        }
        for (const std::string& paragraph : section.paragraphs) {
            text.append("  ").append(wrap(paragraph, 2, 100)).append("\n");
        }
        for (const auto& [term, meaning] : section.entries) {
            text += helpEntry(term, meaning);
        }
    }
    return text;
}

namespace {

// Text for roff: a leading dot or quote and backslashes would be taken as requests.
std::string roff(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // The zero-width \& keeps the dot or quote from being the first character of the line, where
    // roff looks for requests.
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

}  // namespace

// The manual page, orvex-host(1), in the order of man-pages(7), dated `date` (YYYY-MM-DD).
std::string manPage(const std::vector<HelpSection>& sections, const std::string& date,
                    const std::string& version) {
    std::string page = ".TH ORVEX-HOST 1 \"" + date + "\" \"orvex-host " + version +
                       "\" \"User Commands\"\n.SH NAME\norvex-host \\- load Orvex method "
                       "libraries and call their methods\n";
    for (const HelpSection& section : sections) {
        std::string title = section.title == "Usage" ? "SYNOPSIS" : section.title;
        if (title == "Shell commands") {
            page += ".SS \"Shell commands\"\n";
        } else {
            for (char& c : title) {
                // The cast to unsigned char is needed because toupper is undefined for negative
                // values.
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            page += ".SH " + title + "\n";
        }
        for (const std::string& line : section.lines) {
            page += ".nf\n" + roff(line) + "\n.fi\n";
        }
        for (const std::string& paragraph : section.paragraphs) {
            page += ".PP\n" + roff(paragraph) + "\n";
        }
        for (const auto& [term, meaning] : section.entries) {
            page += ".TP\n.B " + roff(term) + "\n" + roff(meaning) + "\n";
        }
    }
    return page;
}

}  // namespace host
