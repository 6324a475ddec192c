// Event lists of small inputs, one table per area of the scanner: each row is an
// input and either its rendered events or "message @line:column" of its error.
#include <gtest/gtest.h>

#include "scanner_support.hpp"

namespace {
using scanner_test::scan_to_text;

// One table row: the input text and the exact string scan_to_text must return for it. Line and
// column in the error text both count from zero: "a: 1\n%YAML 1.2" fails @1:0, and "key: @b" fails
// @0:5, at the '@'.
struct Case {
    const char* input;
    // Compared as one whole string, so one extra or missing event, or an error column shifted by
    // one, fails the row.
    const char* expected;
};

// N is deduced from the array bound, so each TEST passes its local table as it is and every row is
// visited without a separate count.
template <std::size_t N>
void check(const Case (&cases)[N]) {
    // EXPECT_EQ is non-fatal, so a failing row is reported with its input and the loop still
    // checks the rows after it.
    for (const auto& c : cases) EXPECT_EQ(scan_to_text(c.input), c.expected) << "input: " << c.input;
}

}  // namespace

// Stream frame, comments, document markers, directives, tabs outside flow collections.
TEST(ScannerEvents, StreamDocumentsDirectivesAndTabs) {
    // Rows pair near-identical inputs to pin each boundary. A '#' glued to a plain scalar stays
    // text ("v#x"), but glued after a closing quote it is an error at the '#' (column 8). "...x"
    // and "---x" are plain scalars, while "... x" is refused and "---\tx" starts a document. A
    // %YAML line after a lone scalar with no "..." between folds into that scalar ("a %YAML 1.2"),
    // but after a mapping entry it is an error.
    const Case cases[] = {
        {" ", "SS SE"},
        {"a: 1", "SS BM K =(a) V =(1) BE SE"},
        {"key: v#x", "SS BM K =(key) V =(v#x) BE SE"},
        {"key: 'v'#x", "a comment must be preceded by whitespace @0:8"},
        {"a #b", "SS =(a) SE"},
        {"%YAML 1.2\n---\na", "SS %(YAML 1.2) DS =(a) SE"},
        {"a: 1\n%YAML 1.2", "a directive must start the stream or follow a document-end marker (...) @1:0"},
        {"a\n...\n%YAML 1.2\n---", "SS =(a) DE %(YAML 1.2) DS SE"},
        {"a\n%YAML 1.2", "SS =(a %YAML 1.2) SE"},
        {"%TAG ! tag:x,2000: # c", "SS %(TAG ! tag:x,2000: # c) SE"},
        {"%YAML 1.2\n%TAG ! !x\n---", "SS %(YAML 1.2) %(TAG ! !x) DS SE"},
        {"... x", "unexpected content after document-end marker (...) @0:0"},
        {"... # c", "SS DE SE"},
        {"...x", "SS =(...x) SE"},
        {"...#c", "SS =(...#c) SE"},
        {"---\tx", "SS DS =(x) SE"},
        {"---x", "SS =(---x) SE"},
        {"--- # c\na", "SS DS =(a) SE"},
        {"a\n---\nb\n...\n", "SS =(a) DS =(b) DE SE"},
        {"key: @b", "'@' is a reserved indicator and cannot start a plain scalar @0:5"},
        {"key: `b", "'`' is a reserved indicator and cannot start a plain scalar @0:5"},
        {",a", "a plain scalar cannot start with ',' @0:0"},
        {"# only a comment\n", "SS SE"},

        {"\tkey: value", "a tab cannot be used for indentation @0:1"},
        {"key:\tvalue", "SS BM K =(key) V =(value) BE SE"},
        {"\tvalue", "SS =(value) SE"},
        {"- \tx: y", "a tab cannot be used for indentation @0:3"},
        {"?\tx", "a tab cannot be used for indentation @0:1"},
        {"-\tx", "SS BS - =(x) BE SE"},
        {"a:\n\t- b", "a tab cannot be used for indentation @1:1"},
    };
    // In the tab rows above, a tab is accepted after ':' or '-' and before a lone top-level
    // scalar. It is refused where it would indent a key, an explicit key or an entry. The error
    // column points just past the tab: "\tkey: value" @0:1 and "- \tx: y" @0:3.
    check(cases);
}

// Indentation, block entries, explicit and implicit keys, values.
TEST(ScannerEvents, BlockStructure) {
    // Nesting shows as bracketing events: each BM or BS is closed by its own BE, so in "a:\n  b:
    // 1\nc: 2" the inner mapping's BE comes before K =(c). A sequence at its key's column
    // ("key:\n- a\n- b") renders its entries directly after V with no BS or BE of its own. An
    // entry indented under a scalar item ("- a\n  - b") folds into the plain scalar "a - b"
    // instead of nesting.
    const Case cases[] = {
        {"a: 1\nb: 2", "SS BM K =(a) V =(1) K =(b) V =(2) BE SE"},
        {"a:\n  b: 1\nc: 2", "SS BM K =(a) V BM K =(b) V =(1) BE K =(c) V =(2) BE SE"},
        {"key:\n- a\n- b", "SS BM K =(key) V - =(a) - =(b) BE SE"},
        {"key:\n  - a\nother: b", "SS BM K =(key) V BS - =(a) BE K =(other) V =(b) BE SE"},
        {"- a\nb: c", "SS BS - =(a) BE BM K =(b) V =(c) BE SE"},
        {"- - a\n  - b\n- c", "SS BS - BS - =(a) - =(b) BE - =(c) BE SE"},
        {"key: - a", "a block sequence cannot start on the same line as its mapping key @0:5"},
        {"&x - a", "a block sequence entry cannot follow an anchor or tag on the same line @0:3"},
        {"!t - a", "a block sequence entry cannot follow an anchor or tag on the same line @0:3"},
        {"-\n    a: 1\n  - b", "a sequence entry is indented past its sequence @2:2"},
        {"- a\n  - b", "SS BS - =(a - b) BE SE"},
        {"--- - a", "a block collection cannot start on the same line as --- @0:4"},
        {"--- a: 1", "a block collection cannot start on the same line as --- @0:5"},
        {"--- [a]: 1", "a block collection cannot start on the same line as --- @0:7"},
        {": v", "SS BM V =(v) BE SE"},
        {"? a\n: b", "SS BM ?K =(a) V =(b) BE SE"},
        {"? a", "SS BM ?K =(a) BE SE"},
        {"?\n: b", "SS BM ?K V =(b) BE SE"},
        {"a\n b: c", "an implicit mapping key cannot span multiple lines @0:0"},
        {"a\n: b", "an implicit mapping key cannot span multiple lines @0:0"},
        {"&a key: value", "SS BM K &(a) =(key) V =(value) BE SE"},
        {"*a : b", "SS BM K *(a) V =(b) BE SE"},
        {"[a]: b\nc: d", "SS BM K [ =(a) ] V =(b) K =(c) V =(d) BE SE"},
        {"&a\nkey: v", "SS &(a) BM K =(key) V =(v) BE SE"},
        {"&a &b x: 1", "SS BM K &(a) &(b) =(x) V =(1) BE SE"},
        {"a: b: c", "SS BM K =(a) V =(b) BM V =(c) BE BE SE"},
        // Regression: an item without its "-" joined a block sequence (a key one column short
        // of the item's mapping); a collection opened inside a sequence was not checked for its entry.
        {"- a: 1\n  b: 2\n c: 3", "a block sequence item must start with '- ' @2:1"},
        {"- a: 1\n  b: 2\n &x c: 3", "a block sequence item must start with '- ' @2:1"},
        {"- 'a'\n b: 1", "a block sequence item must start with '- ' @1:1"},
        {"- 'a'\n ? b", "a block sequence item must start with '- ' @1:1"},
        {"-\n  a: 1\n- &x\n  b: 2\n- !t c: 3",
         "SS BS - BM K =(a) V =(1) BE - &(x) BM K =(b) V =(2) BE - BM K !(!t) =(c) V =(3) BE BE SE"},
    };
    // In the same-line error rows above, the reported column is the '-' or ':' that would open the
    // collection: 5 in "key: - a", 3 after "&x ", and 4, 5 or 7 after "--- ".
    check(cases);
}

// Brackets, entries, the rules that keep flow entries apart.
TEST(ScannerEvents, FlowCollections) {
    // A trailing ',' before the closer is accepted, but a ',' with no entry before it is refused
    // at that ','. Whether ':' starts a value depends on what precedes it. After a plain scalar it
    // needs a following blank, so "{a:1}" is the one scalar "a:1". Directly after a quoted scalar
    // it does not ("{'a':1}"). Flow lines after a block key must be indented past that key's
    // column, while a top-level collection may continue at column 0.
    const Case cases[] = {
        {"[a, b]", "SS [ =(a) , =(b) ] SE"},
        {"{a: 1, b: 2}", "SS { K =(a) V =(1) , K =(b) V =(2) } SE"},
        {"[a, b, ]", "SS [ =(a) , =(b) , ] SE"},
        {"[, a]", "empty flow entry (stray ',') @0:1"},
        {"[a,, b]", "empty flow entry (stray ',') @0:3"},
        {"{,}", "empty flow entry (stray ',') @0:1"},
        {"[a}", "mismatched flow collection: '}' cannot close a '[' @0:2"},
        {"{a]", "mismatched flow collection: ']' cannot close a '{' @0:2"},
        {"]", "unexpected ']' with no open flow collection @0:0"},
        {"key: ]", "unexpected ']' with no open flow collection @0:5"},
        {"[a] b", "unexpected content after flow collection @0:3"},
        {"[a] # c", "SS [ =(a) ] SE"},
        {"[a]: 1", "SS BM K [ =(a) ] V =(1) BE SE"},
        {"[a]#c", "a comment must be preceded by whitespace @0:3"},
        {"[a,\nb]: 1", "a multiline flow collection cannot be an implicit mapping key @1:1"},
        {"key: [a,\nb]", "flow content must be indented more than its block context @1:0"},
        {"key: [a,\n b]", "SS BM K =(key) V [ =(a) , =(b) ] BE SE"},
        {"key: [a,\n  ]", "SS BM K =(key) V [ =(a) , ] BE SE"},
        {"[a,\nb]", "SS [ =(a) , =(b) ] SE"},
        {"['a' 'b']", "missing ',' between flow collection entries @0:5"},
        {"[a b]", "SS [ =(a b) ] SE"},
        {"[a\n- b]", "SS [ =(a - b) ] SE"},
        {"['a' - b]", "a plain scalar cannot be a bare '-' here @0:5"},
        {"['a' -b]", "missing ',' between flow collection entries @0:5"},
        {"[- a]", "a plain scalar cannot be a bare '-' here @0:1"},
        {"['a'\n: b]", "the implicit key of a flow sequence pair must be on one line @1:0"},
        {"{'a'\n: b}", "SS { '(a) V =(b) } SE"},
        {"[a\nb: c]", "the implicit key of a flow sequence pair must be on one line @0:1"},
        {"{'a':1}", "SS { '(a) V =(1) } SE"},
        {"[\"a\":1]", "SS [ \"(a) V =(1) ] SE"},
        {"{a:1}", "SS { =(a:1) } SE"},
        {"[a: 1]", "SS [ K =(a) V =(1) ] SE"},
        {"[? a : b]", "SS [ ?K =(a) V =(b) ] SE"},
        {"[? a\n b : c]", "SS [ ?K =(a b) V =(c) ] SE"},
        {"[: b]", "SS [ V =(b) ] SE"},
        {"[\n---\n]", "a document marker is not allowed inside a flow collection @1:0"},
        {"[\n---x]", "SS [ =(---x) ] SE"},
        {"[a,\n\tb]", "a tab cannot be used for indentation @1:0"},
        {"[a,\n\t]", "SS [ =(a) , ] SE"},
        {"[a,\n\t]]", "unexpected content after flow collection @1:2"},
        {"[a, #c\n b]", "SS [ =(a) , =(b) ] SE"},
        {"[a,#c\n b]", "a comment must be preceded by whitespace @0:3"},
        {"[a, [b, c], {d: e}]", "SS [ =(a) , [ =(b) , =(c) ] , { K =(d) V =(e) } ] SE"},
        {"[[a]: b]", "SS [ [ =(a) ] V =(b) ] SE"},
        {"{a: [b]: c}", "SS { K =(a) V [ =(b) ] V =(c) } SE"},
        {"[a, b]: c", "SS BM K [ =(a) , =(b) ] V =(c) BE SE"},
        {"[*x : 1]", "SS [ *(x) V =(1) ] SE"},
        {"[&x a: 1]", "SS [ &(x) =(a) V =(1) ] SE"},
        {"[!t a: 1]", "SS [ !(!t) =(a) V =(1) ] SE"},
        {"[|a, >b]", "SS [ =(|a) , =(>b) ] SE"},
        {"[%a]", "SS [ =(%a) ] SE"},
        {"[@a]", "'@' is a reserved indicator and cannot start a plain scalar @0:1"},
        {"[a,", "unclosed flow collection at end of input @0:3"},
    };
    // The nested rows show that a flow collection can itself be a key inside flow. Inside
    // brackets, '|', '>' and '%' start plain scalars, while '@' is still refused at its column.
    check(cases);
}

// Plain scalars: where they end, folding, keys.
TEST(ScannerEvents, PlainScalars) {
    // Folding turns a single line break into a space and each empty line into a line feed, so "a\n
    // b\n\n  c" yields "a b\nc", and trailing blanks on the last line are dropped. Inside flow, a
    // ':' also ends a key when ',' or '[' follows it ("[a:, b]", "[a:[b]]"). "a::" gives the key
    // "a:" with an empty value. Continuation lines keep "&x b" and "-b" as text, but "? " at the
    // continuation indent opens a mapping instead.
    const Case cases[] = {
        {"a b  ", "SS =(a b) SE"},
        {"a\n  b\n\n  c", "SS =(a b\\nc) SE"},
        {"key: a\n  b", "SS BM K =(key) V =(a b) BE SE"},
        {"key: a\nb: c", "SS BM K =(key) V =(a) K =(b) V =(c) BE SE"},
        {"a # note", "SS =(a) SE"},
        {"a\t#note", "SS =(a) SE"},
        {"a#b", "SS =(a#b) SE"},
        {"a:b", "SS =(a:b) SE"},
        {"a::", "SS BM K =(a:) V BE SE"},
        {"a:\tb", "SS BM K =(a) V =(b) BE SE"},
        {"x://y", "SS =(x://y) SE"},
        {"[a:b, c]", "SS [ =(a:b) , =(c) ] SE"},
        {"[a:, b]", "SS [ K =(a) V , =(b) ] SE"},
        {"[a:[b]]", "SS [ K =(a) V [ =(b) ] ] SE"},
        {"a\n---\nb", "SS =(a) DS =(b) SE"},
        {"a\n--- x", "SS =(a) DS =(x) SE"},
        {"a\n...\nb", "SS =(a) DE =(b) SE"},
        {"a\n# c\nb", "SS =(a) =(b) SE"},
        {"key: a\n  &x b", "SS BM K =(key) V =(a &x b) BE SE"},
        {"key: a\n  -b\n  ? c\n  : d", "SS BM K =(key) V =(a -b) BM ?K =(c) V =(d) BE BE SE"},
        {"a b: c", "SS BM K =(a b) V =(c) BE SE"},
        {"a : b", "SS BM K =(a) V =(b) BE SE"},
        {"  a\nb: c", "SS =(a b) BM V =(c) BE SE"},
        {"[&x a\n b: c]", "missing ',' between flow collection entries @0:4"},
        {"{a\n b: c}", "SS { K =(a b) V =(c) } SE"},
        {"[a\n b]", "SS [ =(a b) ] SE"},
        {"[a\n, b]", "SS [ =(a) , =(b) ] SE"},
        {"[a\n]", "SS [ =(a) ] SE"},
        {"{a\n:b}", "SS { =(a :b) } SE"},
        {"a\n\n\n", "SS =(a) SE"},
        {"-a", "SS =(-a) SE"},
        {"?a", "SS =(?a) SE"},
        {":a", "SS =(:a) SE"},
        {"%a", "SS %(a) SE"},
        {"a\n  ? b", "SS =(a) BM ?K =(b) BE SE"},
        {"a\n  : b", "an implicit mapping key cannot span multiple lines @0:0"},
        {"key:  value   \n", "SS BM K =(key) V =(value) BE SE"},
        {"é: ü x", "SS BM K =(é) V =(ü x) BE SE"},
    };
    // At the start of the stream "%a" is read as a directive, whereas "[%a]" keeps it as a plain
    // scalar. The last row checks that non-ASCII keys and values pass through unchanged.
    check(cases);
}

// Quoted scalars: escapes, folding, keys, what may follow them.
TEST(ScannerEvents, QuotedScalars) {
    // In the rendering, a scalar's line feed, tab and carriage return are written as backslash
    // escapes while the other characters in these rows appear raw. That is why the long escape row
    // embeds \x07, \x1b and multi-byte characters directly in its expected text. Errors about a
    // code point's value or an unterminated scalar point at the opening quote (@0:0). An unknown
    // escape or a bad hex digit points at the offending character instead.
    const Case cases[] = {
        {"'abc'", "SS '(abc) SE"},
        {"'it''s'", "SS '(it's) SE"},
        {"''", "SS '() SE"},
        {"\"\"", "SS \"() SE"},
        {"'a''", "unterminated single-quoted scalar @0:0"},
        {"\"a\\tb\"", "SS \"(a\\tb) SE"},
        {"\"\\x41\\u00e9\\U0001F600\"", "SS \"(Aé😀) SE"},
        {"\"\\a\\b\\v\\f\\r\\e\\ \\\"\\/\\\\\\N\\_\\L\\P\"",
         "SS \"(\x07\x08\x0b\x0c\\r\x1b \"/\\\u0085\u00A0\u2028\u2029) SE"},
        {"\"\\q\"", "unknown escape character: '\\q' @0:2"},
        {"\"\\é\"", "unknown escape character: '\\é' @0:2"},
        {"\"\\u00g1\"", "invalid hex digit in unicode escape: 'g' @0:5"},
        {"\"\\ud800\"", "invalid unicode code point: U+D800 @0:0"},
        {"\"\\U00110000\"", "invalid unicode code point: U+110000 @0:0"},
        {"\"\\u12", "incomplete unicode escape @0:0"},
        {"\"\\u12\"", "invalid hex digit in unicode escape: '\"' @0:5"},
        {"\"abc\\", "unterminated escape sequence @0:0"},
        {"\"abc", "unterminated double-quoted scalar @0:0"},
        {"'abc", "unterminated single-quoted scalar @0:0"},
        {"\"a\\\n   b\"", "SS \"(ab) SE"},
        {"\"a\\\n\tb\"", "SS \"(a\\tb) SE"},
        {"\"a\\\n\n  b\"", "SS \"(a\\nb) SE"},
        {"'a  \n  b'", "SS '(a b) SE"},
        {"\"a  \n  b\"", "SS \"(a b) SE"},
        {"'a\n\n  b'", "SS '(a\\nb) SE"},
        {"'a\n \t \n  b'", "SS '(a\\nb) SE"},
        {"\"a\\t\n b\"", "SS \"(a\\t b) SE"},
        {"\"a\\ \n b\"", "SS \"(a  b) SE"},
        {"\"a\t\n b\"", "SS \"(a b) SE"},
        {"key: 'a\nb'", "a multi-line quoted scalar must be indented past its block context @1:0"},
        {"key: 'a\n b'", "SS BM K =(key) V '(a b) BE SE"},
        {"'a\nb'", "SS '(a b) SE"},
        {"- 'a\n b'", "SS BS - '(a b) BE SE"},
        {"- 'a\n  b'", "SS BS - '(a b) BE SE"},
        {"'a\n---\n'", "a document marker cannot appear inside a quoted scalar @0:0"},
        {"'a\n--- b'", "a document marker cannot appear inside a quoted scalar @0:0"},
        {"\"a\n...\n\"", "a document marker cannot appear inside a quoted scalar @0:0"},
        {"\"a\\\n---\"", "SS \"(a---) SE"},
        {"'a' : b", "SS BM K '(a) V =(b) BE SE"},
        {"'a'\t: b", "SS '(a) BM V =(b) BE SE"},
        {"'a'x", "unexpected content after quoted scalar @0:3"},
        {"'a' # c", "SS '(a) SE"},
        {"'a'#c", "a comment must be preceded by whitespace @0:3"},
        {"'a\nb': c", "an implicit mapping key cannot span multiple lines @0:0"},
        {"{'a\nb': c}", "SS { K '(a b) V =(c) } SE"},
        {"['a\nb': c]", "SS [ K '(a b) V =(c) ] SE"},
        {"\"a\":b", "SS \"(a) =(:b) SE"},
        {"key: \"v\" : x", "SS BM K =(key) V \"(v) BM V =(x) BE BE SE"},
        {"\t'a': b", "a tab cannot be used for indentation @0:1"},
        {"[ 'a' ]", "SS [ '(a) ] SE"},
        {"\"é\\tü\"", "SS \"(é\\tü) SE"},
        {"'a\r\n b'", "SS '(a b) SE"},
    };
    // In the folding rows, an escaped line break drops the break and the next line's leading
    // spaces ("ab"), yet a tab starting that line is kept. White space before an unescaped break
    // is trimmed unless it came from an escape, so an escaped tab or space survives and a literal
    // tab does not. A tab between a quoted scalar and its ':' keeps it from being a key: "'a'\t:
    // b" renders the scalar, then BM V.
    check(cases);
}

// Literal and folded scalars: header, indentation, folding, chomping.
TEST(ScannerEvents, BlockScalars) {
    // Chomping sets the final line breaks: clip keeps one, strip (-) keeps none and keep (+) keeps
    // every trailing empty line, so "|+\n  a\n  b\n\n\n" ends with three. Folding (>) joins lines
    // of equal indentation with a space but keeps line feeds around more-indented and tab-started
    // lines. An indentation digit counts from the enclosing block's column, 0 in these rows: "|2"
    // over four spaces keeps two. The digit and the sign may come in either order, but a second
    // digit or sign is refused at its column 7.
    const Case cases[] = {
        {"key: |\n  a\n  b\n", "SS BM K =(key) V |(a\\nb\\n) BE SE"},
        {"key: |-\n  a\n  b\n", "SS BM K =(key) V |(a\\nb) BE SE"},
        {"key: |+\n  a\n  b\n\n\n", "SS BM K =(key) V |(a\\nb\\n\\n\\n) BE SE"},
        {"key: >\n  a\n  b\n\n  c\n", "SS BM K =(key) V >(a b\\nc\\n) BE SE"},
        {"key: >\n  a\n    b\n  c\n", "SS BM K =(key) V >(a\\n  b\\nc\\n) BE SE"},
        {"key: >\n  a\n\n    b\n\n  c\n", "SS BM K =(key) V >(a\\n\\n  b\\n\\nc\\n) BE SE"},
        {"key: >-\n  a\n  b", "SS BM K =(key) V >(a b) BE SE"},
        // Regression: a clip scalar ending the input without a line break gained a line feed
        // (more than keep gives); clip added one whenever the text was not empty.
        {"--- |\n  text", "SS DS |(text) SE"},
        {"key: |\n  text", "SS BM K =(key) V |(text) BE SE"},
        {"key: |\n  text\n", "SS BM K =(key) V |(text\\n) BE SE"},
        {"key: |\n  text\n\n", "SS BM K =(key) V |(text\\n) BE SE"},
        {"key: |+\n  text\n\n", "SS BM K =(key) V |(text\\n\\n) BE SE"},
        {"key: >\n  a\n\n  b", "SS BM K =(key) V >(a\\nb) BE SE"},
        {"--- |+\n  text", "SS DS |(text) SE"},
        {"--- |-\n  text", "SS DS |(text) SE"},
        {"--- >\n  a\n  b", "SS DS >(a b) SE"},
        {"key: |2\n    x\n", "SS BM K =(key) V |(  x\\n) BE SE"},
        {"key: |1-\n  x\n", "SS BM K =(key) V |( x) BE SE"},
        {"key: |-1\n  x\n", "SS BM K =(key) V |( x) BE SE"},
        {"key: |+-\n  x\n", "unexpected content after block scalar indicator @0:7"},
        {"key: |12\n  x\n", "unexpected content after block scalar indicator @0:7"},
        {"- |1\n  x\n", "SS BS - |( x\\n) BE SE"},
        {"|1\n x\n", "SS |(x\\n) SE"},
        {"key: |\n\n    \n  x\n", "a leading empty line in a block scalar is indented more than the content @0:5"},
        {"key: |\n  \n\n  x\n", "SS BM K =(key) V |(\\n\\nx\\n) BE SE"},
        {"--- |\n  \n", "SS DS |() SE"},
        {"key: |\nnext: 1", "SS BM K =(key) V |() K =(next) V =(1) BE SE"},
        {"key: |+\n\nnext: 1", "SS BM K =(key) V |(\\n) K =(next) V =(1) BE SE"},
        {"key: |-\n\nnext: 1", "SS BM K =(key) V |() K =(next) V =(1) BE SE"},
        {"key: |#c", "a comment must be preceded by whitespace @0:6"},
        {"key: | #c", "SS BM K =(key) V |() BE SE"},
        {"key: |\t#c\n  a\n", "SS BM K =(key) V |(a\\n) BE SE"},
        {"key: |x", "unexpected content after block scalar indicator @0:6"},
        {"key: |0", "unexpected content after block scalar indicator @0:6"},
        {"key: | x", "unexpected content after block scalar indicator @0:7"},
        {"key: |\n\t\nnext: 1", "a tab cannot be used for indentation @1:0"},
        {"key: |\n \t\nnext: 1", "SS BM K =(key) V |(\\t\\n) K =(next) V =(1) BE SE"},
        {"|\na\n---\nb", "SS |(a\\n) DS =(b) SE"},
        {"|\na\n...\n", "SS |(a\\n) DE SE"},
        {"key: |\n  # x\n", "SS BM K =(key) V |(# x\\n) BE SE"},
        {"key: |\n  a\n   b\n  \tc\n", "SS BM K =(key) V |(a\\n b\\n\\tc\\n) BE SE"},
        {"key: >\n  a\n  \tb\n  c\n", "SS BM K =(key) V >(a\\n\\tb\\nc\\n) BE SE"},
        {"key: |\n  a\r\n  b\r\n", "SS BM K =(key) V |(a\\nb\\n) BE SE"},
        {"key: |\n  é\n  ü", "SS BM K =(key) V |(é\\nü) BE SE"},
        {"|", "SS |() SE"},
        {"|+", "SS |() SE"},
        {"- |+\n  ", "SS BS - |(\\n) BE SE"},
        {"- >\n\n", "SS BS - >() BE SE"},
        {"a: |\n  x\nb: >\n  y\n", "SS BM K =(a) V |(x\\n) K =(b) V >(y\\n) BE SE"},
    };
    // The later rows show how a top-level block scalar ends: a column-0 content line is still
    // content, and '---' or '...' at column 0 ends it. A leading empty line with more spaces than
    // the content is refused at the '|' (column 5).
    check(cases);
}

// Node properties and aliases.
TEST(ScannerEvents, AnchorsAliasesTags) {
    // A property on the line after "key:" belongs to the value only when it is indented past the
    // key. At the key's column it starts the next mapping key when a ':' follows on that same
    // line. Otherwise it is refused at column 0 of its line, even when the ':' only comes on the
    // next line ("a:\n&x b\n : 1").
    const Case cases[] = {
        {"&a x: 1", "SS BM K &(a) =(x) V =(1) BE SE"},
        {"key: &a v", "SS BM K =(key) V &(a) =(v) BE SE"},
        {"key:\n  &a v", "SS BM K =(key) V &(a) =(v) BE SE"},
        {"key:\n&a v", "a node property must be indented past its mapping key @1:0"},
        {"key:\n!t v", "a node property must be indented past its mapping key @1:0"},
        {"key: !t\n  v", "SS BM K =(key) V !(!t) =(v) BE SE"},
        {"key:\n  !t\n&a v", "a node property must be indented past its mapping key @2:0"},
        // Regression: a property opening the next key's line after an empty value was refused;
        // every property at the key's column after a ':' was taken for that value's.
        {"? b\n:\n&anchor c: 3", "SS BM ?K =(b) V K &(anchor) =(c) V =(3) BE SE"},
        {"a:\n!t c: 1", "SS BM K =(a) V K !(!t) =(c) V =(1) BE SE"},
        {"a: &x\n&y [b]: 1", "SS BM K =(a) V &(x) K &(y) [ =(b) ] V =(1) BE SE"},
        {"- a:\n  &x c: 1", "SS BS - BM K =(a) V K &(x) =(c) V =(1) BE BE SE"},
        {"seq:\n&anchor\n- a", "a node property must be indented past its mapping key @1:0"},
        {"key: &x\n!!map\n  a: b", "a node property must be indented past its mapping key @1:0"},
        {"a:\n&x b\n : 1", "a node property must be indented past its mapping key @1:0"},
        {"& x", "expected anchor name @0:0"},
        {"* x", "expected alias name @0:0"},
        {"&", "expected anchor name @0:0"},
        {"*a", "SS *(a) SE"},
        {"&a,b", "a plain scalar cannot start with ',' @0:2"},
        {"[&a, b]", "SS [ &(a) , =(b) ] SE"},
        {"[&a]", "SS [ &(a) ] SE"},
        {"&a[b]", "SS &(a) [ =(b) ] SE"},
        {"&a:b c", "SS &(a:b) =(c) SE"},
        {"*a:b", "SS *(a:b) SE"},
        {"&é x", "SS &(é) =(x) SE"},
        {"!!str x", "SS !(!!str) =(x) SE"},
        {"!<tag:yaml.org,2002:str> x", "SS !(!<tag:yaml.org,2002:str>) =(x) SE"},
        {"!<>", "a verbatim tag must not be empty @0:0"},
        {"!<abc x", "unterminated verbatim tag: expected '>' @0:0"},
        {"!<abc", "unterminated verbatim tag: expected '>' @0:0"},
        {"! x", "SS !(!) =(x) SE"},
        {"!", "SS !(!) SE"},
        {"!e!foo x", "SS !(!e!foo) =(x) SE"},
        {"[!t, b]", "SS [ !(!t) , =(b) ] SE"},
        {"!a[b", "SS !(!a[b) SE"},
        {"!a{b}", "unexpected '}' with no open flow collection @0:4"},
        {"[!a{b}]", "mismatched flow collection: '}' cannot close a '[' @0:5"},
        {"!a,b", "a plain scalar cannot start with ',' @0:2"},
        {"*a : b", "SS BM K *(a) V =(b) BE SE"},
        {"*a: b", "SS *(a:) =(b) SE"},
        {"&x - a", "a block sequence entry cannot follow an anchor or tag on the same line @0:3"},
        {"&x [a]: b", "SS BM K &(x) [ =(a) ] V =(b) BE SE"},
        {"&x\n- a", "SS &(x) BS - =(a) BE SE"},
        {"!t\n- a", "SS !(!t) BS - =(a) BE SE"},
        {"- !t\n  - a", "SS BS - !(!t) BS - =(a) BE BE SE"},
        {"*a\n: b", "SS *(a) BM V =(b) BE SE"},
    };
    // Anchor and alias names end at a blank or ',', but a ':' stays part of them, so "*a: b" gives
    // the alias "a:". Tags also keep '[' and '{' ("!a[b") but end at '}', leaving that '}' to be
    // refused. When a ',' ends a name or tag, the rest is refused as a plain scalar start at
    // column 2.
    check(cases);
}
