// The host's value syntax, command-line arguments, shell language and line splitting.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "argument_bytes.h"
#include "completion.h"
#include "help.h"
#include "lines.h"
#include "marker_words.h"
#include "near_miss.h"
#include "orvex/KError.h"
#include "orvex/KOrvex.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "session.h"
#include "values.h"

using ::testing::ElementsAre;
using namespace host;

namespace {

TEST(ParseInteger, AcceptsOnlyPlainDecimalsInRange) {
    const struct {
        const char* text;
        std::optional<long> value;
    } cases[] = {
        {"0", 0L},
        {"42", 42L},
        {"-1", -1L},
        {"+7", 7L},
        {"007", 7L},
        {"9223372036854775807", LONG_MAX},
        {"-9223372036854775808", LONG_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"12abc", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseInteger(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(QuotedText, RoundTripsEveryText) {
    const std::u16string texts[] = {
        u"",
        u"plain",
        u"quote \" backslash \\ slash /",
        u"\n\r\t\b\f",
        std::u16string(u"nul\0inside", 10),
        u"\x01\x1f\x7f",
        u"\u0085\u009b\u061c\u200e\u202e\u2069",
        u"Bl\u00e5b\u00e6rsyltet\u00f8y \u20ac \U0001F600",
        std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)},
    };
    for (const std::u16string& text : texts) {
        const std::string literal = quoteText(text);
        const Result<std::u16string> parsed = parseQuotedText(literal);
        ASSERT_TRUE(parsed) << literal << ": " << parsed.reason();
        EXPECT_EQ(*parsed, text) << literal;
    }
    EXPECT_EQ(quoteText(u"a\"b\n\u00e5"), "\"a\\\"b\\n\xc3\xa5\"");
    // What a terminal would take for a control shows as its escape: C1, and the controls of
    // bidirectional text.
    EXPECT_EQ(quoteText(u"\u009b2J\u202eabc\u2066"), "\"\\u009b2J\\u202eabc\\u2066\"");
    EXPECT_EQ(quoteText(std::u16string{char16_t(0xD800)}), "\"\\ud800\"");
}

TEST(QuotedText, RejectsMalformedLiterals) {
    for (const char* literal : {"\"", "abc", "\"abc", "\"a\"b\"", "\"\\x\"", "\"\\u12\"",
                                "\"\\u12g4\"", "\"\\\"", "\"\xff\""}) {
        const Result<std::u16string> parsed = parseQuotedText(literal);
        ASSERT_FALSE(parsed) << literal;
        EXPECT_FALSE(parsed.reason().empty()) << literal;
    }
}

TEST(FormatValue, PrintsEachType) {
    EXPECT_EQ(formatValue(KValue()), "empty");
    EXPECT_EQ(formatValue(KValue(-42L)), "-42");
    EXPECT_EQ(formatValue(KValue(0.1)), "0.1");
    EXPECT_EQ(formatValue(KValue(1.0)), "1.0");  // not "1", which reads back as an integer
    EXPECT_EQ(formatValue(KValue(1e300)), "1e+300");
    for (const double x : {0.1, 1.0 / 3, -2.5e-300, 123456789.0}) {
        EXPECT_EQ(parseReal(formatValue(KValue(x))), x);  // reads back as the same double
    }
    EXPECT_EQ(formatValue(KValue(std::u16string(u"a b"))), "\"a b\"");
}

// A path's bytes pass through Qt's parser and come back as they were, whatever they are; any
// other argument must be UTF-8, and its text is kept unit for unit.
TEST(ArgumentBytes, KeepEveryPathByteAndRefuseOtherTextsThatAreNotUtf8) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    for (const std::string& path : {everyByte, std::string("/opt/\xff\xfe lib.so"),
                                    std::string("caf\xc3\xa9/\xf0\x9f\x98\x80\xed\xa0\x80")}) {
        EXPECT_EQ(libraryPath(escapedPath(path)), path);
    }

    const std::string notUtf8 = "a\xff";
    const Result<QStringList> args = decodeArguments(
        {"orvex-host", "--library", notUtf8, "--library=" + notUtf8, "\xef\xbb\xbfinvoke"});
    ASSERT_TRUE(args) << args.reason();
    EXPECT_EQ(libraryPath(args->at(2)), notUtf8);
    EXPECT_EQ(libraryPath(args->at(3)), "--library=" + notUtf8);
    EXPECT_EQ(args->at(4), QString(QChar(0xFEFF)) + "invoke");  // not taken for a byte-order mark

    const Result<QStringList> refused = decodeArguments({"orvex-host", "invoke", "NO.\xff"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.reason(), "argument 2 is not valid UTF-8: 'NO.\\xff'");
    // A --library that is itself the value of one names no path.
    const Result<QStringList> notAPath =
        decodeArguments({"orvex-host", "--library", "--library", "li\xffst"});
    ASSERT_FALSE(notAPath);
    EXPECT_EQ(notAPath.reason(), "argument 3 is not valid UTF-8: 'li\\xffst'");
}

// A probe's marker words carry any bytes, blanks and '%' too, and read back as they were; a word
// that no writer makes is refused.
TEST(MarkerWords, CarryEveryByteAndRefuseWhatNoWriterMakes) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    const std::string word = marker::asWord(everyByte);
    EXPECT_EQ(word.find_first_of(std::string(" \t\n\0", 4)), std::string::npos);
    EXPECT_EQ(marker::readWord(word), everyByte);
    for (const char* bad : {"a b", "%4", "%zz", "%", "a\x7f"}) {
        EXPECT_EQ(marker::readWord(bad), std::nullopt) << bad;
    }
}

// A help entry's meaning starts in column 22, below a term that reaches that far, and no line of
// it is wider than 100 columns.
TEST(HelpEntry, KeepsItsColumnsForTermsOfEveryLength) {
    std::string meaning;
    for (int i = 0; i < 40; ++i) {
        meaning += "word" + std::to_string(i) + " ";
    }
    meaning.pop_back();
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string entry = helpEntry(std::string(length, 't'), meaning);
        std::vector<std::string> lines;
        std::istringstream in(entry);
        for (std::string line; std::getline(in, line);) {
            EXPECT_LE(line.size(), 100u) << length;
            lines.push_back(line);
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().substr(0, 2 + length), "  " + std::string(length, 't'));
        const std::size_t first = length + 2 <= 20 ? 0 : 1;  // the line the meaning starts on
        ASSERT_LT(first, lines.size()) << length;
        EXPECT_EQ(lines[first].find("word0"), 22u) << length;
    }
}

TEST(ParseCommand, ReadsEveryCommand) {
    const struct {
        const char* line;
        const char* word;  // the command's; "" for a blank line
        std::string argument;
        KValue value;
    } cases[] = {
        {"", "", "", KValue()},
        {"   \t", "", "", KValue()},
        {"# a comment", "", "", KValue()},
        {"  #indented comment", "", "", KValue()},
        {"list", "list", "", KValue()},
        {"  list  ", "list", "", KValue()},
        {"list\r", "list", "", KValue()},
        {"list --long", "list", "--long", KValue()},
        {"invoke NO.ORVEX.ZEL.getAge", "invoke", "NO.ORVEX.ZEL.getAge", KValue()},
        {"text document My File.odt", "text", "document", KValue(std::u16string(u"My File.odt"))},
        {"text document  two leading", "text", "document", KValue(std::u16string(u" two leading"))},
        {"text a \"line\\nbreak\"", "text", "a", KValue(std::u16string(u"line\nbreak"))},
        {"text a \"\"", "text", "a", KValue(std::u16string())},
        {"text a Bl\xc3\xa5", "text", "a", KValue(std::u16string(u"Bl\u00e5"))},
        {"int age 42", "int", "age", KValue(42L)},
        {"int age -9223372036854775808", "int", "age", KValue(LONG_MIN)},
        {"real x 1.5", "real", "x", KValue(1.5)},
        {"real x -2e-3", "real", "x", KValue(-2e-3)},
        {"real x 42", "real", "x", KValue(42.0)},
        {"unset age", "unset", "age", KValue()},
        {"instance", "instance", "", KValue()},
        {"noinstance", "noinstance", "", KValue()},
        {"values", "values", "", KValue()},
        {"load /opt/my lib.so", "load", "/opt/my lib.so", KValue()},
        {"help", "help", "", KValue()},
        {"quit", "quit", "", KValue()},
    };
    for (const auto& c : cases) {
        const Result<Command> command = parseCommand(c.line);
        ASSERT_TRUE(command) << c.line << ": " << command.reason();
        EXPECT_EQ(command->word(), c.word) << c.line;
        EXPECT_EQ(command->argument, c.argument) << c.line;
        EXPECT_EQ(command->value, c.value) << c.line;
    }
}

// Words are split eight bytes at a time, with a last load that overlaps: every length of the
// method's name, after a space or a tab and followed by nothing, by blanks, or by a second word,
// is split at its blank.
TEST(ParseCommand, SplitsWordsOfEveryLengthAtTheirBlank) {
    for (std::size_t length = 1; length <= 40; ++length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i) {
            name += static_cast<char>('a' + i % 26);
        }
        for (const std::string blank : {" ", "\t", " \t "}) {
            // The argument is a view of the line: each line is kept while it is read.
            const std::string lines[] = {"invoke" + blank + name, "invoke " + name + blank,
                                         "unset" + blank + name, "invoke " + name + blank + "x"};
            for (const std::string& line : {lines[0], lines[1], lines[2]}) {
                const Result<Command> command = parseCommand(line);
                ASSERT_TRUE(command) << line << ": " << command.reason();
                EXPECT_EQ(command->argument, name) << line;
            }
            EXPECT_FALSE(parseCommand(lines[3])) << lines[3];
        }
    }
}

TEST(ParseCommand, RejectsBadLinesWithAReason) {
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"frobnicate", "unknown command 'frobnicate' (see 'help')"},
        {"LIST", "unknown command 'LIST'; did you mean list?"},
        {"vaules", "unknown command 'vaules'; did you mean values?"},
        {"list now", "usage: list [--long]"},
        {"list --long now", "usage: list [--long]"},
        {"invoke", "usage: invoke METHOD"},
        {"invoke a b", "usage: invoke METHOD"},
        {"text", "usage: text NAME VALUE"},
        {"text name", "usage: text NAME VALUE"},
        {"text name ", "usage: text NAME VALUE"},
        {"text a=b c", "'a=b' is not a value name"},
        {"text a \"open", "quoted text"},
        {"text a \xff", "not valid UTF-8"},
        {"int age", "usage: int NAME INTEGER"},
        {"int age 1 2", "usage: int NAME INTEGER"},
        {"int age 12x", "'12x' is not an integer"},
        {"int age 99999999999999999999", "not an integer in the range of long"},
        {"unset", "usage: unset NAME"},
        {"real x", "usage: real NAME NUMBER"},
        {"real x inf", "'inf' is not a finite real number"},
        {"real x nan", "not a finite real number"},
        {"real x 0x1p3", "not a finite real number"},
        {"real x 1e999", "not a finite real number"},
        {"real x 1.5 2", "usage: real NAME NUMBER"},
        {"load", "usage: load PATH"},
    };
    for (const auto& c : cases) {
        const Result<Command> command = parseCommand(c.line);
        ASSERT_FALSE(command) << c.line;
        EXPECT_THAT(command.reason(), ::testing::HasSubstr(c.error)) << c.line;
    }
}

// The help is made from the command table: every command the parser takes is in it, once.
TEST(ParseCommand, HelpListsEveryCommandOfTheTable) {
    const std::string help = shellHelp();
    for (const ShellCommand& c : shellCommands()) {
        const std::string head = "\n  " + std::string(c.word) + " ";
        EXPECT_NE(help.find(head), std::string::npos) << c.word;
        const Result<Command> command = parseCommand(c.word);
        EXPECT_TRUE(command || !command.reason().starts_with("unknown command")) << c.word;
    }
}

// A near miss is a slip of the hand: letter case, or one or two edits in a word long enough.
TEST(NearMiss, NamesTheCandidateASlipCameFrom) {
    const std::vector<std::string> names = {"NO.ORVEX.ZEL.getAge", "NO.ORVEX.ZEL.myPrint", "list",
                                            "load", "int"};
    const struct {
        const char* word;
        const char* meant;  // null: no suggestion
    } cases[] = {
        {"NO.ORVEX.ZEL.getage", "NO.ORVEX.ZEL.getAge"},  // case
        {"NO.ORVEX.ZEL.getAg", "NO.ORVEX.ZEL.getAge"},   // a letter dropped
        {"NO.ORVEX.ZEL.gteAge", "NO.ORVEX.ZEL.getAge"},  // two swapped
        {"NO.ORVEX.ZEL.gtAeg", "NO.ORVEX.ZEL.getAge"},   // two edits
        {"NO.ORVEX.ZEL.gAg", nullptr},                   // three
        {"lst", "list"},                                 // the first of two as near
        {"LOAD", "load"},
        {"ls", nullptr},  // too short for an edit
        {"in", nullptr},
        {"list", nullptr},  // the word itself
        {"frobnicate", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> meant = nearMiss(c.word, names);
        if (c.meant == nullptr) {
            EXPECT_EQ(meant, std::nullopt) << c.word;
        } else {
            EXPECT_EQ(meant, std::optional<std::string>(c.meant)) << c.word;
        }
    }
    EXPECT_EQ(didYouMean("lst", names), "; did you mean list?");
    EXPECT_EQ(didYouMean("frobnicate", names), "");
}

// Slips in a long name, at its ends and far apart, are found as in a short one; the suggestion
// shows the name's first bytes only.
TEST(NearMiss, FindsSlipsInLongNamesAndShowsTheirStart) {
    const std::string name = "NO.GEN." + std::string(100000, 'q') + ".end";
    const std::vector<std::string> names = {"NO.ORVEX.ZEL.getAge", name};
    std::string twoApart = name;
    twoApart[10] = 'x';
    twoApart[90000] = 'x';
    std::string threeApart = twoApart;
    threeApart[50000] = 'x';
    for (const auto& [word, found] :
         {std::pair{"x" + name, true}, std::pair{name + "x", true}, std::pair{name.substr(1), true},
          std::pair{twoApart, true}, std::pair{"xy" + name.substr(1), true},
          std::pair{threeApart, false}}) {
        EXPECT_EQ(nearMiss(word, names), found ? std::optional(name) : std::nullopt)
            << word.substr(0, 12) << "... of " << word.size();
    }
    EXPECT_EQ(didYouMean(twoApart, names), "; did you mean " + name.substr(0, 64) + "...?");
}

// Tab: the first word to a command, the word after it to what that command completes.
TEST(Completion, CompletesTheFirstTwoWordsFromTheTable) {
    const LineEditor::Completer completer = [](std::string_view command) {
        LineEditor::Completions c;
        if (command.empty()) {
            c.words = {"invoke", "instance", "list", "load"};
        } else if (command == "invoke") {
            c.words = {"NO.ORVEX.ZEL.getAge", "NO.ORVEX.ZEL.myPrint"};
        } else if (command == "load") {
            c.files = true;
        }
        return c;
    };
    using Kind = Completion::Kind;
    const struct {
        const char* before;  // the line up to the cursor
        Kind kind;
        const char* text;  // inserted, or the candidates listed, one a line
    } cases[] = {
        {"li", Kind::Insert, "st "},
        {"  li", Kind::Insert, "st "},
        {"in", Kind::List, "invoke\ninstance\n"},
        {"inv", Kind::Insert, "oke "},
        {"invoke NO.ORVEX.ZEL.g", Kind::Insert, "etAge "},
        {"invoke NO.", Kind::Insert, "ORVEX.ZEL."},
        {"invoke\tNO.ORVEX.ZEL.m", Kind::Insert, "yPrint "},
        {"invoke NO.ORVEX.ZEL.getAge x", Kind::None, ""},  // a third word
        {"x", Kind::None, ""},
        {"list ", Kind::None, ""},
        {"load /tm", Kind::Files, ""},
    };
    for (const auto& c : cases) {
        const Completion got = complete(c.before, completer);
        EXPECT_EQ(got.kind, c.kind) << c.before;
        std::string text = got.text;
        for (const std::string& candidate : got.candidates) {
            text += candidate + "\n";
        }
        EXPECT_EQ(text, c.text) << c.before;
    }
}

TEST(LineReaderTest, SplitsChunksOfAnySizeIntoLines) {
    const std::string input = "first\nsecond line\n\nlast without newline";
    for (std::size_t chunk = 1; chunk <= input.size(); ++chunk) {
        std::vector<std::string> lines;
        LineReader reader([&](std::string_view line) { lines.emplace_back(line); });
        for (std::size_t i = 0; i < input.size(); i += chunk) {
            reader.feed(std::string_view(input).substr(i, chunk));
        }
        reader.finish();
        EXPECT_THAT(lines, ElementsAre("first", "second line", "", "last without newline"))
            << "chunk " << chunk;
    }
}

// A line of the limit exactly is a line; one byte more is overlong, whatever the chunks.
TEST(LineReaderTest, TakesALineOfTheLimitAndNoMore) {
    for (const std::size_t extra : {0u, 1u}) {
        const std::string line(LineReader::maxLineLength + extra, 'x');
        for (const std::size_t chunk : {std::size_t{4096}, LineReader::maxLineLength}) {
            std::size_t lines = 0;
            std::size_t length = 0;
            int overlong = 0;
            LineReader reader(
                [&](std::string_view l) {
                    ++lines;
                    length = l.size();
                },
                [&] { ++overlong; });
            const std::string input = line + "\nnext\n";
            for (std::size_t i = 0; i < input.size(); i += chunk) {
                reader.feed(std::string_view(input).substr(i, chunk));
            }
            reader.finish();
            EXPECT_EQ(overlong, extra == 0 ? 0 : 1) << extra << " over, chunks of " << chunk;
            EXPECT_EQ(lines, extra == 0 ? 2u : 1u) << extra << " over, chunks of " << chunk;
            EXPECT_EQ(length, 4u);  // the last line, "next"
        }
    }
}

TEST(LineReaderTest, StopsHandingOnLines) {
    std::vector<std::string> lines;
    LineReader reader([&](std::string_view line) {
        lines.emplace_back(line);
        if (line == "quit") {
            reader.stop();
        }
    });
    reader.feed("a\nquit\nb\n");
    reader.finish();
    EXPECT_THAT(lines, ElementsAre("a", "quit"));
}

TEST(SessionTest, KeepsValuesAndReportsBadLinesWithTheirNumber) {
    std::ostringstream out;
    std::ostringstream err;
    Session session(out, err);
    for (const char* line : {"text b Bl\xc3\xa5", "int a 1", "bogus", "int a 2", "unset b",
                             "values", "invoke nothing"}) {
        session.runLine(line);
    }
    EXPECT_EQ(out.str(), "a=2\n");
    EXPECT_EQ(err.str(),
              "orvex-host: line 3: unknown command 'bogus' (see 'help')\n"
              "orvex-host: line 7: unknown method 'nothing' (see 'list')\n");
    EXPECT_EQ(session.status(), exitUsage);
    EXPECT_FALSE(session.quitRequested());
    session.runLine("quit");
    EXPECT_TRUE(session.quitRequested());
}

// Methods of this test: the instance's "age" or -1 without an instance; a text; a failure.
class Age : public OrvexMethod {
    void invoke(MethodContext* context) override {
        context->result() =
            context->instance() ? context->instance()->getValue("age") : KValue(-1L);
    }
};
class Text : public OrvexMethod {
    void invoke(MethodContext* context) override { context->result() = KValue(u"t\u00e5"); }
};
class Throws : public OrvexMethod {
    void invoke(MethodContext*) override { throw KError("no"); }
};

struct SessionRun {
    std::string out;
    std::string err;
    int status;
};
SessionRun runSession(const std::vector<std::string>& lines) {
    static const bool registered = [] {
        KOrvex::registerMethod("NO.TEST.age", new Age);
        KOrvex::registerMethod("NO.TEST.text", new Text);
        KOrvex::registerMethod("NO.TEST.throws", new Throws);
        return true;
    }();
    (void)registered;
    std::ostringstream out;
    std::ostringstream err;
    Session session(out, err);
    session.runLine("int age 42");
    for (const std::string& line : lines) {
        session.runLine(line);
    }
    return {out.str(), err.str(), session.status()};
}

// "invoke NAME" as typed takes a shorter way than the parser's; every such line, and every line
// that only looks like one, answers as it does through the parser (reached with a tab after the
// command's word).
TEST(SessionTest, InvokeAsTypedAnswersAsTheParsedLine) {
    struct Case {
        std::vector<std::string> lines;  // the last one's first blank is the one changed
        std::string out;
        std::string err;
    };
    const std::string line2 = "orvex-host: line 2: ";
    const Case cases[] = {
        {{"invoke NO.TEST.age"}, "result: 42\n", ""},
        {{"invoke NO.TEST.age\r"}, "result: 42\n", ""},
        {{"invoke  NO.TEST.age"}, "result: 42\n", ""},
        {{"invoke NO.TEST.age "}, "result: 42\n", ""},
        {{"invoke NO.TEST.text"}, "result: \"t\xc3\xa5\"\n", ""},
        {{"noinstance", "invoke NO.TEST.age"}, "result: -1\n", ""},
        {{"invoke NO.TEST.age x"}, "", line2 + "usage: invoke METHOD\n"},
        {{"invoke NO.TEST.ag"},
         "",
         line2 + "unknown method 'NO.TEST.ag'; did you mean NO.TEST.age?\n"},
        {{"invoke NO.TEST.throws"}, "", line2 + "NO.TEST.throws failed: no\n"},
        {{"invoke NO.TEST.age\r\r"},
         "",
         line2 + "unknown method 'NO.TEST.age\\r'; did you mean NO.TEST.age?\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parsed = c.lines;
        parsed.back()[parsed.back().find(' ')] = '\t';
        const SessionRun typed = runSession(c.lines);
        const SessionRun viaParser = runSession(parsed);
        EXPECT_EQ(typed.out, c.out) << c.lines.back();
        EXPECT_EQ(typed.err, c.err) << c.lines.back();
        EXPECT_EQ(typed.out, viaParser.out) << c.lines.back();
        EXPECT_EQ(typed.err, viaParser.err) << c.lines.back();
        EXPECT_EQ(typed.status, viaParser.status) << c.lines.back();
    }
}

}  // namespace
