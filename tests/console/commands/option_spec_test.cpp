// The sub-option grammar of option values: "name[,opt[=val][,...]]".
#include "console/option_spec.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

namespace {

// One input string for splitOptionSpec, with the bare words and the key/value pairs it must
// produce, both in order of appearance.
struct SpecCase {
    const char* value;
    std::vector<std::string> words;
    OptionPairs pairs;
};

// Read with the expected columns: " , ,, " yields nothing because pieces that are empty after
// trimming are dropped. "  jtag = y " yields the pair ("jtag", "y") because spaces around keys and
// values are trimmed. "a b,c" keeps the inner space of "a b", so only the edges of a piece are
// trimmed.
const SpecCase kSpecCases[] = {
    {"", {}, {}},
    {" , ,, ", {}, {}},
    {"dummy", {"dummy"}, {}},
    {"qmt45235,auxcompass=ak09911,auxcompassaddr=0x0d",
     {"qmt45235"},
     {{"auxcompass", "ak09911"}, {"auxcompassaddr", "0x0d"}}},
    {"  qmt15215 ,  jtag = y , logfile=  out.txt ", {"qmt15215"}, {{"jtag", "y"}, {"logfile", "out.txt"}}},
    // A piece with a missing key or value keeps its one token as a bare word.
    {"qmt45279,ak09911", {"qmt45279", "ak09911"}, {}},
    {"qmt15215,logfile=", {"qmt15215", "logfile"}, {}},
    {"=value", {"value"}, {}},
    {"a==b", {}, {{"a", "b"}}},
    // Tokens after the second are ignored.
    {"path=/tmp/x=y=z", {}, {{"path", "/tmp/x"}}},
    // Keys keep their case; a repeated key gives two pairs.
    {"Jtag=Y,jtag=n,jtag=yes", {}, {{"Jtag", "Y"}, {"jtag", "n"}, {"jtag", "yes"}}},
    {"image.bin,verify=n,force=y", {"image.bin"}, {{"verify", "n"}, {"force", "y"}}},
    {"list", {"list"}, {}},
    {"a b,c", {"a b", "c"}, {}},
};

}  // namespace

TEST(SplitOptionSpec, SplitsIntoBareWordsAndPairs) {
    for (const SpecCase& c : kSpecCases) {
        // The outputs start with stale entries, so the expected results also show that
        // splitOptionSpec clears both containers before filling them.
        std::vector<std::string> words = {"stale"};
        OptionPairs pairs = {{"stale", "stale"}};
        splitOptionSpec(c.value, words, pairs);
        // Streaming c.value names the failing input, because every case runs inside one test.
        EXPECT_EQ(words, c.words) << c.value;
        EXPECT_EQ(pairs, c.pairs) << c.value;
    }
}

TEST(SplitOptionSpec, APieceOfEqualSignsOnlyIsARangeError) {
    // Each value has at least one piece made only of '=' and spaces, e.g. " = = " in "dummy, = =
    // ,jtag=y". The throw is expected even when valid pieces come before or after it.
    for (const char* value : {"=", "==", "dummy,=", "dummy, = = ,jtag=y", "= ,x"}) {
        std::vector<std::string> words;
        OptionPairs pairs;
        EXPECT_THROW(splitOptionSpec(value, words, pairs), Poco::RangeException) << value;
    }
}

TEST(ParseOptionSpec, ReplacesTheMapAndKeepsTheLastValueOfAKey) {
    std::vector<std::string> words;
    OptionMap options = {{"jtag", "y"}, {"logfile", "old"}};
    // x=1 and then x=3 collapse to x=3, and "X" stays a separate key because case is kept. The
    // jtag and logfile entries present before the call are gone, so the map is replaced rather
    // than merged.
    parseOptionSpec("dummy,x=1,X=2,x=3", words, options);
    EXPECT_EQ(words, std::vector<std::string>{"dummy"});
    EXPECT_EQ(options, (OptionMap{{"x", "3"}, {"X", "2"}}));

    // An empty spec leaves both words and map empty, which shows both outputs are cleared even
    // when nothing is parsed.
    parseOptionSpec("", words, options);
    EXPECT_TRUE(words.empty());
    EXPECT_TRUE(options.empty());
}

TEST(GetOptionValue, AnswersTheValueOrOneSharedEmptyString) {
    OptionMap options = {{"port", "/dev/ttyUSB0"}, {"empty", ""}};
    EXPECT_EQ(getOptionValue(options, "port"), "/dev/ttyUSB0");
    // Equal addresses show the returned reference points into the map's own element, not at a
    // copy.
    EXPECT_EQ(&getOptionValue(options, "port"), &options["port"]);
    EXPECT_EQ(getOptionValue(options, "Port"), "");
    EXPECT_EQ(getOptionValue(options, "missing"), "");
    // A key missing from two different maps returns the very same object. The empty answer is
    // therefore one shared string, not an entry per map. The "Port" lookup above also shows the
    // lookup is case-sensitive.
    EXPECT_EQ(&getOptionValue(options, "missing"), &getOptionValue(OptionMap(), "other"));
}

TEST(IsOptionTrue, AcceptsExactlyFiveSpellings) {
    struct {
        const char* value;
        bool isTrue;
    } cases[] = {
        {"y", true},    {"yes", true},     {"1", true},      {"en", true},    {"enable", true},
        {"Y", false},   {"YES", false},    {"Yes", false},   {"EN", false},   {"Enable", false},
        {"n", false},   {"no", false},     {"0", false},     {"true", false}, {"on", false},
        {"", false},    {"yes ", false},   {"2", false},     {"enabled", false},
    };
    for (const auto& c : cases) {
        OptionMap options = {{"force", c.value}};
        EXPECT_EQ(isOptionTrue(options, "force"), c.isTrue) << "'" << c.value << "'";
        // The same value under "Force" is never true, because the lookup finds no such key and a
        // missing key counts as false.
        EXPECT_FALSE(isOptionTrue(options, "Force")) << "'" << c.value << "'";
    }
    EXPECT_FALSE(isOptionTrue(OptionMap(), "force"));
}

TEST(ParseOptionSpec, ParsedValuesFeedTheLookups) {
    std::vector<std::string> words;
    OptionMap options;
    // parseOptionSpec trims the same way, so " verify = n " gives the key "verify" with value "n".
    // Only the exact spelling "y" makes force true.
    parseOptionSpec("image.bin, verify = n , force= y", words, options);
    EXPECT_EQ(words, std::vector<std::string>{"image.bin"});
    EXPECT_TRUE(isOptionTrue(options, "force"));
    EXPECT_FALSE(isOptionTrue(options, "verify"));
    EXPECT_EQ(getOptionValue(options, "verify"), "n");
}
