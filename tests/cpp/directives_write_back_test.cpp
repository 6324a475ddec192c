// Include write-back: an edit counts for the file whose text holds it, unedited files
// keep their loaded bytes, and two different texts for one path are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directives/write_back.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/writer.hpp"

using namespace corvane;
using namespace corvane::roundtrip;
using namespace corvane::directives;

namespace {

// File id 0 is parsed as the main document and any other id as an included file. Each text must
// yield exactly one root.
YamlNode compose_one(std::string_view text, std::uint32_t file_id) {
    auto roots = file_id == 0 ? parse_roundtrip(text) : parse_roundtrip_include(text, file_id);
    EXPECT_TRUE(roots && roots->size() == 1) << text;
    return std::move(roots->front());
}

// Puts the content of file `id` in place of `slot`, as the directive pass does.
void include_into(YamlNode& slot, std::string_view text, std::uint32_t id, std::string target) {
    // Marking the content with an IncludeSource that carries the file id is what ties the subtree
    // to that file. The write-back cases rely on this.
    YamlNode content = compose_one(text, id);
    content.set_source(IncludeSource{"!include", std::move(target), id});
    slot = std::move(content);
}

// A missing key records a test failure and returns the mapping itself. This gives the caller a
// valid reference to keep working on.
YamlNode& value_of(YamlNode& mapping, std::string_view key) {
    for (auto& e : mapping.entries())
        if (e.key.text() == key) return e.value;
    ADD_FAILURE() << "no key " << key;
    return mapping;
}

// Setting comments.modified is what makes the node count as edited. Changing the text alone does
// not.
void edit(YamlNode& scalar, std::string text) {
    scalar.set_scalar(std::move(text), ScalarStyle::Plain);
    scalar.comments.modified = true;
}

// main.yaml includes a.yaml at "db" and b.yaml at "list"; b.yaml includes c.yaml.
struct Loaded {
    // roots, paths and texts are indexed by file id. Id 0 is main.yaml.
    std::vector<YamlNode> roots;
    std::vector<std::string> paths{"main.yaml", "conf/a.yaml", "conf/b.yaml", "conf/c.yaml"};
    std::vector<std::optional<std::string>> texts;
};

Loaded load() {
    Loaded d;
    const std::string main_text = "db: !include conf/a.yaml\nlist: !include conf/b.yaml\nname: x\n";
    // The odd spacing and the comment show that untouched parts of a rewritten file keep their
    // bytes.
    const std::string a = "host:   example.org   # odd spacing kept\nport: 5432\n";
    const std::string b = "- one\n- !include c.yaml\n";
    const std::string c = "deep: {k: v}\n";
    d.texts = {main_text, a, b, c};
    d.roots.push_back(compose_one(main_text, 0));
    YamlNode& root = d.roots.front();
    include_into(value_of(root, "db"), a, 1, "conf/a.yaml");
    include_into(value_of(root, "list"), b, 2, "conf/b.yaml");
    // c.yaml is included from inside b.yaml's content, at the second list item, so it is a nested
    // include with file id 3.
    include_into(value_of(root, "list").items()[1], c, 3, "c.yaml");
    return d;
}

// The result lists only the files that hold an edit, as (file id, new bytes) pairs. root_changed
// is passed but not checked here.
std::vector<std::pair<std::uint32_t, std::string>> changed(const Loaded& d) {
    bool root_changed = false;
    auto out = collect_file_writes(d.roots, d.texts, false, root_changed);
    EXPECT_TRUE(out);
    std::vector<std::pair<std::uint32_t, std::string>> flat;
    if (out)
        for (auto& e : *out) flat.emplace_back(e.file_id, e.bytes);
    return flat;
}

// The roots are cloned so that the record owns its own tree, independent of the Loaded data.
DocumentRecord record_of(const Loaded& d, std::vector<std::string> paths) {
    DocumentRecord record;
    for (const auto& r : d.roots) record.roots.push_back(r.clone());
    record.files = std::move(paths);
    record.file_texts = d.texts;
    return record;
}

std::expected<std::vector<PathWriteBack>, WriteBackError> writebacks(const Loaded& d, std::vector<std::string> paths) {
    return collect_include_writebacks(record_of(d, std::move(paths)));
}

// Gives every included file with its bytes, in path order, whether or not it was edited.
std::vector<std::pair<std::string, std::string>> all_files(const Loaded& d) {
    auto r = writebacks(d, d.paths);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    std::vector<std::pair<std::string, std::string>> flat;
    if (r)
        for (auto& e : *r) flat.emplace_back(e.path, e.bytes);
    return flat;
}

using Files = std::vector<std::pair<std::uint32_t, std::string>>;

TEST(DirectivesWriteBack, EditsCountForTheFileThatHoldsThem) {
    struct Case {
        const char* name;
        void (*edit)(Loaded&);
        Files changed;
    } cases[] = {
        {"nothing edited", [](Loaded&) {}, {}},
        {"edit in the root file", [](Loaded& d) { edit(value_of(d.roots[0], "name"), "y"); }, {}},
        {"edit in an included file",
         [](Loaded& d) { edit(value_of(value_of(d.roots[0], "db"), "port"), "6543"); },
         {{1, "host:   example.org   # odd spacing kept\nport: 6543\n"}}},
        {"null assigned in an included file is written as null",
         [](Loaded& d) {
             YamlNode& port = value_of(value_of(d.roots[0], "db"), "port");
             // A null put in place of a scalar is marked synthetic and modified. It is then
             // written as "null", and the rest of the file is unchanged.
             port = YamlNode::null_at(port.span);
             port.synthetic = true;
             port.comments.modified = true;
         },
         {{1, "host:   example.org   # odd spacing kept\nport: null\n"}}},
        {"edit in a nested include marks only the inner file",
         [](Loaded& d) {
             YamlNode& deep = value_of(value_of(d.roots[0], "list").items()[1], "deep");
             edit(value_of(deep, "k"), "w");
         },
         {{3, "deep: {k: w}\n"}}},
        {"edit beside a nested include marks the outer file",
         [](Loaded& d) { edit(value_of(d.roots[0], "list").items()[0], "uno"); },
         {{2, "- uno\n- !include c.yaml\n"}}},
        {"an edited key counts for the file of its mapping",
         [](Loaded& d) { edit(value_of(d.roots[0], "db").entries()[0].key, "server"); },
         {{1, "server:   example.org   # odd spacing kept\nport: 5432\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded d = load();
        c.edit(d);
        EXPECT_EQ(changed(d), c.changed);
        // Every file is listed for the full write-back: edited ones anew, the others
        // as loaded.
        std::vector<std::pair<std::string, std::string>> expected;
        // Ids start at 1, because the main file is never part of the include write-back list.
        for (std::uint32_t id = 1; id < d.paths.size(); ++id) {
            std::string bytes = *d.texts[id];
            for (const auto& [cid, text] : c.changed)
                if (cid == id) bytes = text;
            expected.emplace_back(d.paths[id], bytes);
        }
        EXPECT_EQ(all_files(d), expected);
    }
}

TEST(DirectivesWriteBack, OneFileIncludedTwice) {
    const std::string shared = "x: 1\n";
    // One file is included twice under two spellings, which differ only by "./" and a doubled
    // slash.
    const std::string main_text = "a: !include s.yaml\nb: !include ./s.yaml\n";
    auto make = [&] {
        Loaded d;
        d.paths = {"main.yaml", "dir/s.yaml", "dir//./s.yaml"};
        d.texts = {main_text, shared, shared};
        d.roots.push_back(compose_one(main_text, 0));
        include_into(value_of(d.roots[0], "a"), shared, 1, "s.yaml");
        include_into(value_of(d.roots[0], "b"), shared, 2, "./s.yaml");
        return d;
    };
    Loaded same = make();
    // Unedited, the two entries hold the same text. They merge into one file under the first path.
    EXPECT_EQ(all_files(same), (std::vector<std::pair<std::string, std::string>>{{"dir/s.yaml", shared}}));

    Loaded edited = make();
    // Editing one copy leaves two different texts for one file. The error names the second entry's
    // path.
    edit(value_of(value_of(edited.roots[0], "b"), "x"), "2");
    auto r = writebacks(edited, edited.paths);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, WriteBackError::Kind::Conflict);
    EXPECT_EQ(
        r.error().message(),
        "'dir//./s.yaml' is included more than once with conflicting edits; write-back cannot store two different "
        "versions of one file");
    EXPECT_EQ(r.error().failure.file, "dir//./s.yaml");  // the path of the entry that conflicts
    EXPECT_EQ(r.error().failure.kind, directives::IncludeFailureKind::Include);
    EXPECT_FALSE(r.error().failure.position);
    EXPECT_TRUE(r.error().failure.include_stack.empty());
    // What save writes: only the edited place.
    EXPECT_EQ(changed(edited), (Files{{2, "x: 2\n"}}));
}

TEST(DirectivesWriteBack, TablesThatDoNotCoverTheIncludes) {
    Loaded d = load();
    // With an empty path table, nothing can be mapped to files, and the write-back refuses.
    auto none = writebacks(d, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, WriteBackError::Kind::NotLoadedWithDirectives);
    EXPECT_EQ(none.error().message(), "document was not loaded with OPT_INCLUDES; nothing to write back");

    // Ids past the paths are left out; a missing loaded text makes the file written anew.
    d.paths.resize(3);
    d.texts[1].reset();
    d.texts.resize(2);
    EXPECT_EQ(all_files(d), (std::vector<std::pair<std::string, std::string>>{
                                {"conf/a.yaml", "host:   example.org   # odd spacing kept\nport: 5432\n"},
                                {"conf/b.yaml", "- one\n- !include c.yaml\n"}}));
}

TEST(DirectivesWriteBack, IncludedDocumentBytes) {
    // The included text starts with a byte-order mark and a comment. Both are kept when the node
    // is written as a document of its own.
    YamlNode node = compose_one("\xEF\xBB\xBF# head\nk: v\n", 1);
    node.set_source(IncludeSource{"!include", "f.yaml", 1});
    node.comments.modified = true;
    // emit_document_bytes writes the node's content, not its directive.
    EXPECT_EQ(emit_document_bytes(node), "\xEF\xBB\xBF# head\nk: v\n");
    EXPECT_TRUE(node.source());  // the caller's tree is untouched
    // The same node inside a tree is written as its directive.
    std::vector<YamlNode> roots;
    roots.push_back(YamlNode::mapping({}));
    roots[0].entries().push_back({YamlNode::scalar("inc", ScalarStyle::Plain), std::move(node)});
    roots[0].comments.modified = true;
    // Inside a parent tree, the same node is rendered as its directive.
    EXPECT_EQ(render_document_text(roots, std::nullopt, false, NullStyle::Keyword), "inc: !include f.yaml\n");
}

}  // namespace

namespace {

TEST(DirectivesWriteBack, SavePlansCheckEverythingFirst) {
    // A root that is itself an include: save() wrote the included file, then failed
    // with "needs a path"; an edit inside a secret was dropped while save reported success.
    struct Case {
        const char* name;
        void (*edit)(DocumentRecord&);
        std::optional<WriteBackError::Kind> refused;
        std::vector<std::string> written;
    } cases[] = {
        {"edit in the included root only",
         [](DocumentRecord& r) { edit(value_of(r.roots[0], "k"), "2"); },
         std::nullopt,
         {"inc.yaml"}},
        {"comment on the root too: the root file needs a path",
         [](DocumentRecord& r) {
             edit(value_of(r.roots[0], "k"), "2");
             r.roots[0].comments.modified = true;
             r.roots[0].comments.trivia_edited = true;
         },
         WriteBackError::Kind::NeedsPath,
         {}},
        {"edit inside a secret",
         [](DocumentRecord& r) {
             YamlNode& secret = value_of(r.roots[0], "s");
             secret.set_source(IncludeSource{"!secret", "pw", std::nullopt});
             edit(value_of(secret, "user"), "x");
         },
         WriteBackError::Kind::Refused,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentRecord record;
        // The root itself comes from inc.yaml (file id 1), while main.yaml only holds the
        // directive. plan_save is given no path for the main file.
        record.roots.push_back(compose_one("k: 1\ns: {user: u}\n", 1));
        record.roots[0].set_source(IncludeSource{"!include", "inc.yaml", 1});
        record.files = {"main.yaml", "inc.yaml"};
        record.file_texts = {std::string("!include inc.yaml\n"), std::string("k: 1\ns: {user: u}\n")};
        c.edit(record);
        // plan_save either fails as a whole or lists every file it would write. The "written" list
        // is compared with the paths in the plan.
        auto plan = plan_save(record, std::nullopt);
        ASSERT_EQ(plan.has_value(), !c.refused);
        if (c.refused) {
            EXPECT_EQ(plan.error().kind, *c.refused);
            continue;
        }
        std::vector<std::string> paths;
        for (const auto& file : *plan) paths.push_back(file.path);
        EXPECT_EQ(paths, c.written);
    }
}

}  // namespace

namespace {

TEST(DirectivesWriteBack, SaveRefusesAnAliasWithoutAnchor) {
    // The root file was written with whatever the unchecked renderer made of a dangling
    // alias, text that no longer reads; the save now refuses before writing anything.
    struct Case {
        const char* name;
        bool in_included_file;
    } cases[] = {{"alias in the root file", false}, {"alias in an included file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string main_text = "a: !include inc.yaml\nb: 1\n";
        DocumentRecord record;
        // main.yaml includes inc.yaml at "a". The dangling alias goes into either file.
        record.roots.push_back(compose_one(main_text, 0));
        include_into(value_of(record.roots[0], "a"), "k: 1\n", 1, "inc.yaml");
        record.files = {"main.yaml", "inc.yaml"};
        record.file_texts = {main_text, std::string("k: 1\n")};
        record.source_text = main_text;
        YamlNode& target =
            c.in_included_file ? value_of(value_of(record.roots[0], "a"), "k") : value_of(record.roots[0], "b");
        // "nowhere" names no anchor in either file, so the plan must fail with Refused and quote
        // the alias, whichever file holds it.
        target = YamlNode::alias("nowhere");
        target.comments.modified = true;
        auto plan = plan_save(record, std::string("main.yaml"));
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().kind, WriteBackError::Kind::Refused);
        EXPECT_NE(plan.error().message().find("'*nowhere' has no anchor"), std::string::npos) << plan.error().message();
    }
}

}  // namespace
