#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one help formatter: --help, the manual page and the shell's `help` all write their terms
// with it, so the three show the same columns.
namespace host {

// A section of the program's help, in the order of a manual page.
struct HelpSection {
    std::string title;                                         // "Exit status"
    std::vector<std::string> lines;                            // shown as they are
    std::vector<std::pair<std::string, std::string>> entries;  // a term and what it means
    std::vector<std::string> paragraphs;
};

// One term and its meaning: the term after two blanks, the meaning from column 22 on (on the next
// line when the term reaches that far), wrapped at 100 columns.
std::string helpEntry(std::string_view term, std::string_view meaning);

// The sections as --help prints them.
std::string helpText(const std::vector<HelpSection>& sections);

// The sections as the manual page orvex-host(1), in the order of man-pages(7), dated `date`
// (YYYY-MM-DD).
std::string manPage(const std::vector<HelpSection>& sections, const std::string& date,
                    const std::string& version);

}  // namespace host
