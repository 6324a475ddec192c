// The two line-based probes that run before any scanning: the `%YAML` version
// directive and the schema modeline of the leading comment lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "decode/version_probe.hpp"
#include "schema/modeline.hpp"

using corvane::decode::sniff_yaml_directive;
using corvane::decode::YamlVersion;
using corvane::schema::find_schema_modeline;

// The expected results show the probe's rules: a byte-order mark is skipped only at the very
// start, blank lines, comment lines and other directive lines (including a lower-case %yaml) are
// passed over, and the first well-formed %YAML line decides. A document marker, content, or a
// malformed %YAML line ends the search with no result. Each version part must fit 32 bits:
// 4294967295 is accepted, while 4294967296 is rejected even when it follows leading zeros.
TEST(VersionProbe, Table) {
    struct Case {
        const char* name;
        std::string text;
        // nullopt means the probe reports no version; a supported version is not required, as the
        // 9.9 case shows.
        std::optional<YamlVersion> want;
    } cases[] = {
        {"yaml11", "%YAML 1.1\n---\na: 1", YamlVersion{1, 1}},
        {"yaml12", "%YAML 1.2", YamlVersion{1, 2}},
        {"leading zeros", "%YAML 01.02", YamlVersion{1, 2}},
        {"unsupported version still reported", "%YAML 9.9\n", YamlVersion{9, 9}},
        {"largest number", "%YAML 4294967295.0", YamlVersion{4294967295u, 0}},
        {"bom blank comment lines", "\xEF\xBB\xBF\n   \n\t\n# c\n%YAML 1.1\n", YamlVersion{1, 1}},
        {"indented directive", "  %YAML 1.1", YamlVersion{1, 1}},
        {"unicode white space indent", "\xE3\x80\x80%YAML 1.1", YamlVersion{1, 1}},
        {"tag line skipped", "%TAG ! tag:x,2000:\n%YAML 1.1\n", YamlVersion{1, 1}},
        {"lower-case name skipped", "%yaml 1.1\n%YAML 1.2", YamlVersion{1, 2}},
        {"lower-case name then content", "%yaml 1.1\na: 1", std::nullopt},
        {"bare percent skipped", "%\n%YAML 1.1", YamlVersion{1, 1}},
        {"percent then comment skipped", "% #YAML 1.2\n%YAML 1.1", YamlVersion{1, 1}},
        {"white space after percent", "% YAML 1.1", YamlVersion{1, 1}},
        {"comment after version", "%YAML 1.1 # note", YamlVersion{1, 1}},
        {"extra words", "%YAML 1.1 extra", YamlVersion{1, 1}},
        {"tab separator", "%YAML\t1.1", YamlVersion{1, 1}},
        {"crlf", "%YAML 1.1\r\n", YamlVersion{1, 1}},
        {"crlf lines before", "# x\r\n\r\n%YAML 1.2\r\n", YamlVersion{1, 2}},
        {"first directive decides", "%YAML 1.1\n%YAML 1.2", YamlVersion{1, 1}},
        {"document marker first", "---\n%YAML 1.1", std::nullopt},
        {"content first", "a: 1\n%YAML 1.1", std::nullopt},
        {"alone", "%YAML", std::nullopt},
        {"alone with newline", "%YAML\n%YAML 1.1", std::nullopt},
        {"comment as version", "%YAML #1.1", std::nullopt},
        {"no dot", "%YAML 1", std::nullopt},
        {"empty minor", "%YAML 1.", std::nullopt},
        {"empty major", "%YAML .1", std::nullopt},
        {"sign", "%YAML +1.1", std::nullopt},
        {"three parts", "%YAML 1.2.3", std::nullopt},
        {"hash glued to version", "%YAML 1.1#x", std::nullopt},
        {"too large", "%YAML 4294967296.0", std::nullopt},
        {"too large with zeros", "%YAML 1.00000000004294967296", std::nullopt},
        {"lone cr does not end a line", "# c\r%YAML 1.1", std::nullopt},
        {"bom only at start", "\n\xEF\xBB\xBF%YAML 1.1", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // A lone carriage return does not end a line, so in "# c\r%YAML 1.1" the directive sits inside
    // the comment and nothing is found.
    for (const auto& c : cases) {
        // The case name is streamed into the failure message so a failing row can be told apart
        // within the single test.
        EXPECT_EQ(sniff_yaml_directive(c.text), c.want) << c.name;
    }
}

// Only leading blank and comment lines are searched. A comment counts when, after optional blanks,
// it holds the lower-case key yaml-language-server, a colon and $schema=; the rest of the line,
// trimmed of blanks including Unicode white space, is the reference. An empty reference makes the
// search go on to later lines, and a directive, document marker or content line ends it. Unlike
// the version probe, a byte-order mark is not skipped here.
TEST(SchemaModeline, Table) {
    struct Case {
        const char* name;
        std::string text;
        // nullopt means no usable modeline was found before the search stopped.
        std::optional<std::string> want;
    } cases[] = {
        {"first line", "# yaml-language-server: $schema=./schema.json\na: 1\n", "./schema.json"},
        {"no spaces", "#yaml-language-server:$schema=s.json", "s.json"},
        {"runs of blanks", "  \t#  \tyaml-language-server:\t  $schema=  ref x  \t\n", "ref x"},
        {"rest of line counts", "# yaml-language-server: $schema=a.json # b c\n", "a.json # b c"},
        {"capital keyword", "# YAML-language-server: $schema=a.json", std::nullopt},
        {"empty then full",
         "# yaml-language-server: $schema=\n# yaml-language-server: $schema=  \n"
         "# yaml-language-server: $schema=b.json\n",
         "b.json"},
        {"other key skipped", "# yaml-language-server: $format=x\n# yaml-language-server: $schema=c\n", "c"},
        {"blank and comment lines first", "\n   \n# hello\n\n# yaml-language-server: $schema=d\n", "d"},
        {"crlf", "# yaml-language-server: $schema=e.json\r\n", "e.json"},
        {"unicode white space", "\xC2\xA0# yaml-language-server:\xE2\x80\x83$schema=f\xE3\x80\x80", "f"},
        {"content first", "a: 1\n# yaml-language-server: $schema=g\n", std::nullopt},
        {"after document marker", "---\n# yaml-language-server: $schema=g\n", std::nullopt},
        {"after directive", "%YAML 1.2\n# yaml-language-server: $schema=g\n", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF# yaml-language-server: $schema=g\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"only comments", "# a\n# b", std::nullopt},
    };
    // In "a.json # b c" a second # does not start a comment, so the whole rest of the line is
    // kept.
    for (const auto& c : cases) {
        EXPECT_EQ(find_schema_modeline(c.text), c.want) << c.name;
    }
}
