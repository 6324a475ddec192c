// The scanner's whole event list against the YAML test suite's event files, in their
// notation (+STR +DOC +MAP +SEQ =VAL =ALI with styles, anchors and resolved tags), for
// every valid case. The list is what every reader walks: the round-trip composer takes
// it whole (with comments kept, which must change no event) and the decoder takes it
// through the event stream, whose events are those of the whole list (scanner_stream_test).
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scanner/event_list.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane::scanner;
using corvane::test_support::read_file;
using corvane::test_support::suite_cases;

// Cases whose events differ from the file, each with its reason. A case that starts to
// match fails the test, so the list cannot go stale.
const std::map<std::string, const char*> known_deviations = {};

// Turns an event list into the suite's notation: a small parser over the events with the
// same shapes the decoder and the composer accept (a flow pair's node followed by Value
// without a Key, a ':' with no key, indentless sequences after a key or a value).
class Notation {
public:
    explicit Notation(const EventList& list) : events_(list.events) {}

    std::optional<std::string> render() {
        if (!take(EventKind::StreamStart)) return std::nullopt;
        out_ << "+STR\n";
        while (!at(EventKind::StreamEnd)) {
            if (!document()) return std::nullopt;
        }
        out_ << "-STR\n";
        return out_.str();
    }

private:
    const Event& cur() const { return events_[i_]; }
    bool at(EventKind k) const { return i_ < events_.size() && events_[i_].kind == k; }
    bool take(EventKind k) {
        if (!at(k)) return false;
        ++i_;
        return true;
    }

    bool document() {
        handles_ = {{"!", "!"}, {"!!", "tag:yaml.org,2002:"}};
        bool directives = false;
        while (at(EventKind::Directive)) {
            std::istringstream words{std::string(cur().text())};
            std::string name, handle, prefix;
            words >> name >> handle >> prefix;
            if (name == "TAG") handles_[handle] = prefix;
            directives = true;
            ++i_;
        }
        const bool explicit_start = take(EventKind::DocumentStart);
        if (!explicit_start && !directives && (at(EventKind::DocumentEnd) || at(EventKind::StreamEnd))) {
            // A "..." with no document before it closes nothing.
            take(EventKind::DocumentEnd);
            return true;
        }
        out_ << (explicit_start ? "+DOC ---\n" : "+DOC\n");
        if (!node_or_empty(false)) return false;
        const bool explicit_end = take(EventKind::DocumentEnd);
        out_ << (explicit_end ? "-DOC ...\n" : "-DOC\n");
        return at(EventKind::StreamEnd) || at(EventKind::DocumentStart) || at(EventKind::Directive) || explicit_end;
    }

    // Anchor and tag before a node, in the suite's order.
    std::string properties() {
        std::string anchor, tag;
        for (;;) {
            if (at(EventKind::Anchor)) {
                anchor = " &" + std::string(cur().text());
            } else if (at(EventKind::Tag)) {
                tag = " <" + resolve(cur().text()) + ">";
            } else {
                break;
            }
            ++i_;
        }
        return anchor + tag;
    }

    std::string resolve(std::string_view written) const {
        if (written.starts_with("!<")) return std::string(written.substr(2, written.size() - 3));
        std::size_t handle_end = written.find('!', 1);
        handle_end = handle_end == std::string_view::npos ? 1 : handle_end + 1;
        const std::string handle(written.substr(0, handle_end));
        const auto found = handles_.find(handle);
        std::string out = found == handles_.end() ? handle : found->second;
        const std::string_view suffix = written.substr(handle_end);
        for (std::size_t k = 0; k < suffix.size(); ++k) {
            if (suffix[k] == '%' && k + 2 < suffix.size()) {
                out.push_back(static_cast<char>(std::stoi(std::string(suffix.substr(k + 1, 2)), nullptr, 16)));
                k += 2;
            } else {
                out.push_back(suffix[k]);
            }
        }
        return out;
    }

    static std::string escaped(std::string_view text) {
        std::string out;
        for (char c : text) {
            switch (c) {
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    out.push_back(c);
            }
        }
        return out;
    }

    // Events that end a place where a node could stand: it is empty.
    bool at_node_end() const {
        if (i_ >= events_.size()) return true;
        switch (cur().kind) {
            case EventKind::Key:
            case EventKind::Value:
            case EventKind::BlockEnd:
            case EventKind::FlowEntry:
            case EventKind::MappingEnd:
            case EventKind::SequenceEnd:
            case EventKind::DocumentStart:
            case EventKind::DocumentEnd:
            case EventKind::StreamEnd:
            case EventKind::Directive:
                return true;
            default:
                return false;
        }
    }

    // A node, or the empty scalar where none stands; `indentless`: a "-" here begins a
    // sequence at its mapping's own indentation.
    bool node_or_empty(bool indentless) {
        const std::string props = properties();
        if (at(EventKind::SequenceEntry) && !indentless) {
            out_ << "=VAL" << props << " :\n";
            return true;
        }
        if (at_node_end()) {
            out_ << "=VAL" << props << " :\n";
            return true;
        }
        const Event& e = cur();
        switch (e.kind) {
            case EventKind::Scalar: {
                static constexpr char marks[] = {':', '\'', '"', '|', '>'};
                out_ << "=VAL" << props << " " << marks[static_cast<int>(e.style())] << escaped(e.text()) << "\n";
                ++i_;
                return true;
            }
            case EventKind::Alias:
                out_ << "=ALI" << props << " *" << e.text() << "\n";
                ++i_;
                return true;
            case EventKind::MappingStart:
                ++i_;
                out_ << "+MAP" << (e.flow() ? " {}" : "") << props << "\n";
                if (!(e.flow() ? flow_mapping() : block_mapping())) return false;
                out_ << "-MAP\n";
                return true;
            case EventKind::SequenceStart:
                ++i_;
                out_ << "+SEQ" << (e.flow() ? " []" : "") << props << "\n";
                if (!(e.flow() ? flow_sequence() : block_sequence(EventKind::BlockEnd))) return false;
                out_ << "-SEQ\n";
                return true;
            case EventKind::SequenceEntry:
                out_ << "+SEQ" << props << "\n";
                if (!block_sequence(EventKind::StreamEnd)) return false;
                out_ << "-SEQ\n";
                return true;
            default:
                return false;
        }
    }

    // Items after "-"; a block sequence ends at its BlockEnd, an indentless one (`end`
    // is StreamEnd there) at the first event that is not an entry.
    bool block_sequence(EventKind end) {
        while (take(EventKind::SequenceEntry)) {
            if (at(EventKind::SequenceEntry)) {
                out_ << "=VAL :\n";
                continue;
            }
            if (!node_or_empty(false)) return false;
        }
        return end != EventKind::BlockEnd || take(EventKind::BlockEnd);
    }

    bool block_mapping() {
        for (;;) {
            if (take(EventKind::BlockEnd)) return true;
            if (take(EventKind::Key)) {
                if (!node_or_empty(true)) return false;
            } else if (at(EventKind::Value)) {
                out_ << "=VAL :\n";
            } else {
                return false;
            }
            if (!value_or_empty(true)) return false;
        }
    }

    // The node after a ':', or the empty scalar where no ':' came.
    bool value_or_empty(bool indentless) {
        if (take(EventKind::Value)) return node_or_empty(indentless);
        out_ << "=VAL :\n";
        return true;
    }

    bool flow_mapping() {
        for (;;) {
            if (take(EventKind::MappingEnd)) return true;
            if (take(EventKind::FlowEntry)) continue;
            take(EventKind::Key);
            if (!node_or_empty(false) || !value_or_empty(false)) return false;
        }
    }

    bool flow_sequence() {
        for (;;) {
            if (take(EventKind::SequenceEnd)) return true;
            if (take(EventKind::FlowEntry)) continue;
            // A pair: "a: b" starts with Key; "&x a: b" and "'a': b" have Value after the node.
            std::ostringstream saved;
            saved.swap(out_);
            const bool keyed = take(EventKind::Key);
            if (!node_or_empty(false)) return false;
            std::string key = out_.str();
            out_.swap(saved);
            if (keyed || at(EventKind::Value)) {
                out_ << "+MAP {}\n" << key;
                if (!value_or_empty(false)) return false;
                out_ << "-MAP\n";
            } else {
                out_ << key;
            }
        }
    }

    const EventVector& events_;
    std::size_t i_ = 0;
    std::ostringstream out_;
    std::map<std::string, std::string> handles_;
};

TEST(ScannerSuite, EventStreamsMatchTheSuite) {
    const auto cases = suite_cases();
    REQUIRE_SUITE(cases);
    int compared = 0, matched = 0;
    std::set<std::string> seen;
    for (const auto& c : cases) {
        if (c.error || !fs::exists(c.dir / "test.event")) continue;
        ++compared;
        const std::string input = read_file(c.dir / "in.yaml");  // the events view it
        auto plain = scan_events(input);
        ASSERT_TRUE(plain.has_value()) << c.id << ": " << plain.error().message;
        // The composer's list keeps comments; its events must be the same.
        auto with_comments = scan_events(input, ScanOptions{.keep_comments = true});
        ASSERT_TRUE(with_comments.has_value()) << c.id;
        EXPECT_TRUE(plain->events == with_comments->events) << c.id << ": keeping comments changed the events";
        const auto got = Notation(*plain).render();
        const std::string want = read_file(c.dir / "test.event");
        const bool same = got && *got == want;
        matched += same;
        if (known_deviations.count(c.id)) {
            seen.insert(c.id);
            EXPECT_FALSE(same) << c.id << " now matches: drop it from the list";
            continue;
        }
        EXPECT_TRUE(same) << c.id << "\n--- got\n"
                          << got.value_or("(events of no known shape)\n") << "--- want\n"
                          << want;
    }
    EXPECT_EQ(seen.size(), known_deviations.size()) << "a listed case is missing from the suite";
    std::cout << "[ suite events ] " << compared << " cases compared, " << matched << " match, "
              << known_deviations.size() << " listed deviations\n";
}

}  // namespace
