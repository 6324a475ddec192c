// Helpers shared by the scanner tests: a compact one-line rendering of an event list
// and of a scan error, so that test tables read like the YAML they describe.
#pragma once
#include <string>
#include <string_view>

#include "scanner/event_list.hpp"

namespace scanner_test {

using namespace corvane::scanner;

// Kinds: SS SE DS DE, BM / BS block starts, { [ flow starts, } ] flow ends, BE, K,
// ?K (explicit), V, - (entry), "," (flow entry). Payloads in parentheses after a
// mark: =(plain) '(single) "(double) |(literal) >(folded) &(anchor) *(alias)
// !(tag as written) %(directive). Line feeds show as \n, tabs as \t.
inline std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
    return out;
}

inline std::string render(const Event& e) {
    switch (e.kind) {
        case EventKind::StreamStart:
            return "SS";
        case EventKind::StreamEnd:
            return "SE";
        case EventKind::DocumentStart:
            return "DS";
        case EventKind::DocumentEnd:
            return "DE";
        case EventKind::MappingStart:
            return e.flow() ? "{" : "BM";
        case EventKind::MappingEnd:
            return "}";
        case EventKind::SequenceStart:
            return e.flow() ? "[" : "BS";
        case EventKind::SequenceEnd:
            return "]";
        case EventKind::BlockEnd:
            return "BE";
        case EventKind::Key:
            return e.explicit_key() ? "?K" : "K";
        case EventKind::Value:
            return "V";
        case EventKind::SequenceEntry:
            return "-";
        case EventKind::FlowEntry:
            return ",";
        case EventKind::Scalar: {
            static constexpr const char* marks[] = {"=", "'", "\"", "|", ">"};
            return marks[static_cast<int>(e.style())] + ("(" + escape(e.text()) + ")");
        }
        case EventKind::Anchor:
            return "&(" + escape(e.text()) + ")";
        case EventKind::Alias:
            return "*(" + escape(e.text()) + ")";
        case EventKind::Tag:
            return "!(" + escape(e.text()) + ")";
        case EventKind::Directive:
            return "%(" + escape(e.text()) + ")";
    }
    return "?";
}

inline std::string render(const EventList& list) {
    std::string out;
    for (const auto& e : list.events) {
        if (!out.empty()) out.push_back(' ');
        out += render(e);
    }
    return out;
}

// "message @line:column" for an error, the rendered events otherwise.
inline std::string scan_to_text(std::string_view input, ScanOptions options = {}) {
    auto r = scan_events(input, options);
    if (!r)
        return r.error().message + " @" + std::to_string(r.error().span.line) + ":" +
               std::to_string(r.error().span.column);
    return render(*r);
}

}  // namespace scanner_test
