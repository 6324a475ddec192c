// The bodies of loads and loads_all. Everything the option word and the arguments
// decide happens before the input is decoded; the whole stream is then decoded
// with the interpreter detached and converted with it attached.
#include "ffi/loads.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/hot.hpp"
#include "common/text.hpp"
#include "decode/decoder.hpp"
#include "decode/messages.hpp"
#include "decode/version_probe.hpp"
#include "directives/env_var.hpp"
#include "directives/includes.hpp"
#include "directives/paths.hpp"
#include "directives/release.hpp"
#include "directives/secrets.hpp"
#include "ffi/convert/annotate.hpp"
#include "ffi/convert/decode.hpp"
#include "ffi/directive_errors.hpp"
#include "ffi/document.hpp"
#include "ffi/errors.hpp"
#include "ffi/input.hpp"
#include "ffi/missing_names.hpp"
#include "ffi/options.hpp"
#include "ffi/runtime.hpp"
#include "ffi/schema.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/passes.hpp"
#include "scanner/event_list.hpp"
#include "schema/modeline.hpp"

namespace corvane::ffi {

namespace {

using resolver::ResolveMode;

struct VersionChoice {
    bool use11;
    ResolveMode mode;
};

// A leading %YAML directive decides the version; without one the options do.
// The compatible mode follows its option whatever the directive says.
CORVANE_HOT VersionChoice choose_version(std::string_view text, std::uint64_t option) noexcept {
    auto directive = decode::sniff_yaml_directive(text);
    bool use11 = directive ? directive->major == 1 && directive->minor == 1
                           : (option & (opt::yaml_1_1 | opt::pyyaml_compat | opt::upgrade_1_1)) != 0;
    ResolveMode mode = (option & opt::pyyaml_compat) != 0 ? ResolveMode::Yaml11Compat
                       : use11                            ? ResolveMode::Yaml11
                                                          : ResolveMode::Yaml12;
    return {use11, mode};
}

bool check_tags(PyObject* tags) {
    if (tags == nullptr || PyDict_Check(tags)) return true;
    PyErr_SetString(PyExc_TypeError, "tags must be a dict (or Tags) mapping each tag name to a callable");
    return false;
}

// Plain scalars are tried as dates in the compatible mode and when asked for, on every road.
bool reads_timestamps(std::uint64_t option) noexcept { return (option & (opt::pyyaml_compat | opt::timestamps)) != 0; }

CORVANE_HOT decode::DecodeFlags decode_flags(std::uint64_t option, bool use11) noexcept {
    decode::DecodeFlags flags;
    flags.dup_error = (option & opt::duplicate_keys_error) != 0;
    flags.reject_complex = (option & opt::reject_complex_keys) != 0;
    flags.timestamps = reads_timestamps(option);
    flags.dup_warn = (option & opt::duplicate_keys_warn) != 0 && !flags.dup_error;
    flags.yaml11_warn = use11 && (option & opt::yaml_1_1_warn) != 0;
    flags.share_anchors = true;  // one object per anchor, however many aliases
    return flags;
}

// Builds the root of a large document while it is decoded: each batch of root
// entries is converted, briefly attached, as soon as the decoder hands it over, so
// the tree never holds the whole document and each batch is read back while it is
// still in the cache.
class RootBuilder final : public decode::RootFeed {
public:
    explicit RootBuilder(const ConvertInOptions& options) noexcept : options_(options) {}

    CORVANE_HOT bool take_pairs(std::span<const decode::YamlPair> pairs) override { return take({pairs, {}}, true); }
    CORVANE_HOT bool take_items(std::span<const decode::YamlValue> items) override { return take({{}, items}, false); }

    // Set for the detached stretch in which the decoder calls the feed.
    Detached* detached = nullptr;
    // The root built so far (nullptr: nothing was handed over).
    PyObject* root() const noexcept { return root_.get(); }
    // Adds what the tree kept of the root (its entries that were not handed over).
    CORVANE_HOT Ref finish(const decode::YamlValue& rest) {
        RootEntries entries;
        if (rest.is(decode::ValueKind::Mapping)) entries.pairs = rest.pairs();
        if (rest.is(decode::ValueKind::Sequence)) entries.items = rest.items();
        if (!add_root_entries(root_.get(), entries, options_, cache_)) return {};
        return std::move(root_);
    }
    void drop() noexcept { root_ = Ref(); }

private:
    CORVANE_HOT bool take(const RootEntries& entries, bool mapping) {
        return detached->attached([&] {
            if (!root_) root_ = Ref::steal(mapping ? PyDict_New() : PyList_New(0));
            return root_ && add_root_entries(root_.get(), entries, options_, cache_);
        });
    }

    const ConvertInOptions& options_;
    KeyCache cache_;  // across batches: it copies the key texts, which go with their batch
    Ref root_;
};

// Decodes the whole stream without the interpreter; raises the failure, logs the
// warnings in order and hands back the documents, or nothing when it raised. With a
// builder, the first root's entries may go to it on the way (see RootBuilder).
CORVANE_HOT std::optional<decode::DecodeOutput> decode_plain(std::string_view text, ResolveMode mode,
                                                             const decode::DecodeFlags& flags,
                                                             RootBuilder* builder = nullptr) {
    std::optional<std::expected<decode::DecodeOutput, decode::DecodeFailure>> result;
    {
        Detached detached;
        if (builder != nullptr) builder->detached = &detached;
        result.emplace(decode::decode_stream(text, mode, flags, 0, builder));
        if (builder != nullptr) builder->detached = nullptr;
    }
    if (!*result) {
        switch (result->error().kind) {
            case decode::DecodeErrorKind::Stopped:
                return std::nullopt;  // the builder's exception stands
            case decode::DecodeErrorKind::Refeed:
                builder->drop();
                return decode_plain(text, mode, flags);
            default:
                parse_error_to_pyerr(result->error(), std::nullopt);
                return std::nullopt;
        }
    }
    if (!log_warnings(result->value().warnings)) return std::nullopt;
    return std::move(result->value());
}

// ---- loads -----------------------------------------------------------------------------

constexpr Signature<1, 9> loads_signature = {
    "loads",
    {"data"},
    {"option", "include_dir", "schema", "schema_resolver", "tag_handler", "tags", "root_path", "on_missing_secret",
     "on_missing_env_var"},
};

enum LoadsArg : std::size_t {
    data_arg,
    option_arg,
    include_dir_arg,
    schema_arg,
    schema_resolver_arg,
    tag_handler_arg,
    tags_arg,
    root_path_arg,
    on_missing_secret_arg,
    on_missing_env_var_arg,
};

// The schema given as an argument (see choose_schema).
[[gnu::noinline]] std::optional<Ref> choose_given_schema(PyObject* schema, PyObject* schema_resolver,
                                                         std::string_view text) {
    if (PyUnicode_Check(schema)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(schema, &size);
        if (utf8 == nullptr) return std::nullopt;
        if (std::string_view(utf8, static_cast<std::size_t>(size)) == "auto") {
            if (schema_resolver == nullptr) {
                PyErr_SetString(PyExc_ValueError,
                                "schema=\"auto\" requires a schema_resolver callable to resolve the in-file reference");
                return std::nullopt;
            }
            auto reference = schema::find_schema_modeline(text);
            if (!reference) return Ref{};
            Ref name = new_str(*reference);
            if (!name) return std::nullopt;
            Ref resolved = Ref::steal(PyObject_CallOneArg(schema_resolver, name.get()));
            if (!resolved) return std::nullopt;
            if (resolved.get() == Py_None) return Ref{};
            return resolved;
        }
    }
    // Text here is almost always a schema passed as JSON by mistake; read as a schema
    // it would constrain nothing and every document would pass.
    if (PyUnicode_Check(schema) || PyBytes_Check(schema) || PyByteArray_Check(schema)) {
        PyErr_SetString(PyExc_TypeError,
                        "schema must be a schema object (a dict or a bool) or \"auto\", not text; parse a JSON "
                        "schema with json.loads first");
        return std::nullopt;
    }
    return Ref::borrow(schema);
}

// The schema the call validates against: empty when there is none, nullopt when
// choosing it raised.
CORVANE_HOT std::optional<Ref> choose_schema(PyObject* schema, PyObject* schema_resolver, std::string_view text) {
    if (schema == nullptr) {
        if (schema_resolver != nullptr) {
            PyErr_SetString(PyExc_ValueError, "schema_resolver requires schema=\"auto\"");
            return std::nullopt;
        }
        return Ref{};
    }
    return choose_given_schema(schema, schema_resolver, text);
}

// ---- the annotated and directive road ---------------------------------------------------

// The node rules the value roads read a text by, as the plain road's decoder does:
// aliases held to the node budget, complex keys refused where asked.
walk::WalkOptions value_walk(std::uint64_t option, ResolveMode mode) noexcept {
    walk::WalkOptions walk;
    walk.reject_complex_keys = (option & opt::reject_complex_keys) != 0;
    walk.mode = mode;
    return walk;
}

// loads() reads one document on every road: a stream of several is refused where the
// second begins, as the plain road's decoder refuses it. The stream is scanned again
// only to find that position.
bool refuse_second_document(std::string_view text, std::size_t documents) {
    if (documents < 2) return true;
    Span at{};
    if (auto events = scanner::scan_events(text)) {
        if (auto second = decode::second_document_start(events->events)) at = *second;
    }
    raise_located(ErrorClass::Parse, walk::messages::second_document, at, std::nullopt);
    return false;
}

// The name of the file a position lies in, when that is an included file or a
// secrets.yaml (file ids past 0 on the directive roads).
std::optional<std::string_view> included_file_name(const Span& span, std::span<const std::string> files) {
    if (span.file_id == 0 || span.file_id >= files.size()) return std::nullopt;
    return files[span.file_id];
}

// Duplicate keys over the composed roots: raised or logged as the options ask.
// `files` names the file of each file id.
bool check_duplicate_keys(std::span<const roundtrip::YamlNode> roots, ResolveMode mode, std::uint64_t option,
                          std::span<const std::string> files = {}) {
    if ((option & opt::duplicate_keys_error) != 0) {
        if (auto duplicate = roundtrip::first_duplicate_key_error(roots, mode)) {
            duplicate_key_error_to_pyerr(duplicate->message, duplicate->span,
                                         included_file_name(duplicate->span, files));
            return false;
        }
    } else if ((option & opt::duplicate_keys_warn) != 0) {
        return log_warnings(roundtrip::duplicate_key_warnings(roots, mode, files));
    }
    return true;
}

// Duplicate keys and 1.1 warnings over the composed roots, in that order.
bool check_roots(std::span<const roundtrip::YamlNode> roots, ResolveMode mode, std::uint64_t option, bool use11,
                 std::span<const std::string> files = {}) {
    if (!check_duplicate_keys(roots, mode, option, files)) return false;
    if (use11 && (option & opt::yaml_1_1_warn) != 0)
        return log_warnings(roundtrip::yaml11_warnings(roots, mode, files));
    return true;
}

// Whether any text the trees were made from holds an '&', the one way to an anchor
// (a directive that carries one hands it to its result, and the directive is text).
bool may_hold_anchors(std::string_view text, const directives::FileTable& files) {
    if (text.find('&') != std::string_view::npos) return true;
    return std::ranges::any_of(files.texts,
                               [](const std::string& file) { return file.find('&') != std::string::npos; });
}

std::vector<std::string> file_names(const directives::FileTable& files) {
    std::vector<std::string> names;
    names.reserve(files.paths.size());
    for (const std::string& path : files.paths) names.push_back(directives::path_text(path));
    return names;
}

struct RoadArguments {
    std::string_view text;
    std::uint64_t option;
    VersionChoice version;
    PyObject* schema;  // nullptr: none
    std::optional<std::string> include_dir;
    std::optional<std::string> root_path;
    MissingNameHandlers missing;
    ConvertInOptions convert;
    PyObject* text_owner = nullptr;  // the immutable object `text` is the storage of, if any
};

// The directive pass both node roads run: includes, secrets and environment values
// resolved into `roots` and the files read into `files`. False with the failure raised.
bool resolve_directive_roots(const RoadArguments& args, std::vector<roundtrip::YamlNode>& roots,
                             directives::FileTable& files) {
    const std::uint64_t option = args.option;
    directives::IncludeFlags flags{(option & opt::includes) != 0, (option & opt::secrets) != 0,
                                   (option & opt::env_var) != 0};
    directives::IncludeContext context = directives::new_include_context(args.include_dir.value_or("."), flags);
    context.include_dir_recursive = (option & opt::include_dir_recursive) != 0;
    context.values_only = (option & opt::round_trip) == 0;
    context.walk = value_walk(option, args.version.mode);
    // The round-trip road keeps collection keys whatever the option says, as without directives.
    if (!context.values_only) context.walk.reject_complex_keys = false;
    context.single_document = true;
    // Files may be read as plain values where the result is plain objects and no
    // check reads the trees (duplicate keys, 1.1 warnings, a schema).
    const std::uint64_t tree_readers = opt::round_trip | opt::annotated | opt::duplicate_keys_error |
                                       opt::duplicate_keys_warn | (args.version.use11 ? opt::yaml_1_1_warn : 0);
    if ((option & tree_readers) == 0 && args.schema == nullptr) context.plain_values = args.version.mode;
    context.secret_soft_missing = args.missing.on_missing_secret != nullptr || args.missing.warn_secret;
    context.env_var_soft_missing = args.missing.on_missing_env_var != nullptr || args.missing.warn_env_var;
    // Python code may change the environment (os.environ assignments call putenv),
    // so a variable is read with the interpreter taken back for that moment.
    context.read_env = [](std::string_view name) {
        PyGILState_STATE state = PyGILState_Ensure();
        auto value = directives::read_env_var(name);
        PyGILState_Release(state);
        return value;
    };
    std::optional<std::string_view> root_path;
    if (args.root_path) root_path = *args.root_path;
    // Reading files and composing them is pure work: other threads run meanwhile.
    auto resolved = [&] {
        Detached detached;
        return directives::resolve_includes_root(context, args.text, root_path);
    }();
    if (!resolved) {
        include_error_to_pyerr(resolved.error());
        return false;
    }
    roots = std::move(*resolved);
    if (!log_warnings(context.warnings)) return false;
    if (!report_missing_names(context, args.missing)) return false;
    files = directives::finish_include_context(context);
    return true;
}

// The schema check of the node roads, with the rule set the road reads scalars with
// and the texts and names of the files the trees came from.
bool validate_roots_against_schema(const RoadArguments& args, std::span<const roundtrip::YamlNode> roots,
                                   const directives::FileTable& files, ResolveMode mode) {
    if (args.schema == nullptr) return true;
    std::vector<std::string_view> texts(files.texts.begin(), files.texts.end());
    if (texts.empty()) texts.push_back(args.text);
    return validate_tree_against_schema(roots, args.schema, SchemaReading{mode, texts, files.paths});
}

// The main text composed into `roots` on the roads without directives, detached
// like the directive pass; with a reading, for its values only: no comments or raw
// texts are kept (the annotated road reads none). False with the failure raised.
bool compose_roots(std::string_view text, std::vector<roundtrip::YamlNode>& roots,
                   const std::optional<roundtrip::ValueReading>& values = std::nullopt) {
    auto composed = [&] {
        Detached detached;
        return values ? roundtrip::parse_values(text, 0, *values) : roundtrip::parse_roundtrip(text);
    }();
    if (!composed) {
        compose_error_to_pyerr(composed.error());
        return false;
    }
    roots = std::move(*composed);
    return true;
}

PyObject* annotated_road(const RoadArguments& args) {
    const std::uint64_t option = args.option;
    const ResolveMode mode = args.version.mode;
    // Without directives, a schema or checks that read the tree, most texts need no
    // node tree at all (annotate_text_direct says which).
    const std::uint64_t tree_checks = opt::duplicate_keys_error | opt::duplicate_keys_warn |
                                      (args.version.use11 ? opt::yaml_1_1_warn : 0) | opt::directives;
    if ((option & opt::annotated) != 0 && (option & tree_checks) == 0 && args.schema == nullptr) {
        std::vector<std::string> names;
        if (args.root_path) names.push_back(directives::path_text(*args.root_path));
        const DirectContext context{names, mode, reads_timestamps(option), (option & opt::annotate_numbers) != 0,
                                    (option & opt::reject_complex_keys) != 0};
        DirectResult direct = annotate_text_quick(args.text, context);
        if (direct.status == DirectStatus::Unsuitable) direct = annotate_text_direct(args.text, context);
        if (direct.status != DirectStatus::Unsuitable) return direct.result.release();
    }

    std::vector<roundtrip::YamlNode> roots;
    directives::FileTable files;
    if ((option & opt::directives) != 0) {
        if (!resolve_directive_roots(args, roots, files)) return nullptr;
    } else {
        if (!compose_roots(args.text, roots, roundtrip::ValueReading{value_walk(option, mode), true})) return nullptr;
        if (args.root_path) files.paths.push_back(*args.root_path);
    }
    if (!refuse_second_document(args.text, roots.size())) return nullptr;
    if (roots.empty()) {
        // An empty explicit document still is the document the load returns.
        if (!validate_roots_against_schema(args, roots, files, mode)) return nullptr;
        Py_RETURN_NONE;
    }
    // File names are read by the annotated result and by the checks' messages only:
    // a plain directive load of thousands of files need not make them.
    const std::uint64_t name_readers = opt::annotated | opt::duplicate_keys_error | opt::duplicate_keys_warn |
                                       (args.version.use11 ? opt::yaml_1_1_warn : 0);
    std::vector<std::string> names = (option & name_readers) != 0 ? file_names(files) : std::vector<std::string>{};
    if (!check_roots(roots, mode, option, args.version.use11, names)) return nullptr;
    if (!validate_roots_against_schema(args, roots, files, mode)) return nullptr;

    // A node holds an anchor only where a text read has an '&': without one the
    // table would come out empty, and the walk that builds it is skipped.
    roundtrip::AnchorTable table =
        may_hold_anchors(args.text, files) ? roundtrip::build_anchor_table(roots) : roundtrip::AnchorTable{};
    AnchorObjects objects;
    AnnotateContext context{names,        mode,         reads_timestamps(option),
                            args.convert, table,        (option & opt::annotate_numbers) != 0,
                            objects,      files.decoded};
    Ref result = (option & opt::annotated) != 0 ? annotate_guarded(roots.front(), context)
                                                : node_to_plain_guarded(roots.front(), context);
    if ((option & opt::directives) != 0) {
        // The trees of a large directive load are freed off the interpreter, on
        // the threads that suit the memory they were made from.
        table = roundtrip::AnchorTable{};
        Detached detached;
        directives::release_load(roots, files);
    }
    return result.release();
}

// ---- the round-trip road -------------------------------------------------------------

// Node trees with everything a rewrite needs, wrapped in a document that also keeps
// the input text and the settings later edits use. No pre-check runs on this road.
PyObject* round_trip_road(const RoadArguments& args) {
    const std::uint64_t option = args.option;
    const ResolveMode mode = args.version.mode;
    encode::NullStyle null_style = (option & opt::null_as_keyword) != 0 ? encode::NullStyle::Keyword
                                   : (option & opt::null_as_tilde) != 0 ? encode::NullStyle::Tilde
                                                                        : encode::NullStyle::Blank;
    std::vector<roundtrip::YamlNode> roots;
    directives::FileTable files;
    if ((option & opt::directives) != 0) {
        if (!resolve_directive_roots(args, roots, files)) return nullptr;
    } else if (!compose_roots(args.text, roots)) {
        return nullptr;
    }
    const std::vector<std::string> names = file_names(files);
    if (args.version.use11 && (option & opt::yaml_1_1_warn) != 0) {
        if (!log_warnings(roundtrip::yaml11_warnings(roots, mode, names))) return nullptr;
    }
    const bool upgraded = (option & opt::upgrade_1_1) != 0;
    if (upgraded) {
        for (roundtrip::YamlNode& root : roots) roundtrip::upgrade_plain_scalars(root, mode);
    }
    if (!check_duplicate_keys(roots, mode, option, names)) return nullptr;
    if (!validate_roots_against_schema(args, roots, files, upgraded ? ResolveMode::Yaml12 : mode)) return nullptr;
    roundtrip::DocumentRecord record;
    record.roots = std::move(roots);
    record.files = std::move(files.paths);
    record.file_texts.reserve(files.texts.size());
    for (std::string& file_text : files.texts) record.file_texts.emplace_back(std::move(file_text));
    if (!record.files.empty()) {
        // What each file is now, so a save can tell whether others changed it since.
        Detached detached;
        roundtrip::stamp_loaded_files(record);
    }
    // An immutable input is viewed, the document holding its object: a large load
    // keeps one text, not two.
    if (args.text_owner == nullptr) record.source_copy = std::make_unique<const std::string>(args.text);
    record.source_text = record.source_copy ? std::string_view(*record.source_copy) : args.text;
    record.prefer_double_quotes = (option & opt::single_quotes) == 0;
    record.upgraded = upgraded;
    record.timestamps = reads_timestamps(option);
    record.null_style = null_style;
    record.resolver_mode = upgraded ? ResolveMode::Yaml12 : mode;
    return create_document_object(std::move(record), args.text_owner).release();
}

// The round-trip, annotated and directive roads. Out of line, and so out of the
// plain road's code: what a plain load runs stays on few pages, each of which a
// first call in a process pays to bring in.
[[gnu::noinline]] PyObject* load_by_road(const std::array<PyObject*, 10>& a, std::string_view text,
                                         std::uint64_t option, VersionChoice version, PyObject* schema,
                                         std::optional<std::string> include_dir, std::optional<std::string> root_path,
                                         PyObject* text_owner) {
    if ((option & opt::round_trip) != 0) {
        if ((option & opt::null_as_keyword) != 0 && (option & opt::null_as_tilde) != 0) {
            PyErr_SetString(PyExc_ValueError, "OPT_NULL_AS_KEYWORD and OPT_NULL_AS_TILDE are mutually exclusive");
            return nullptr;
        }
    }
    RoadArguments road{text,
                       option,
                       version,
                       schema,
                       std::move(include_dir),
                       std::move(root_path),
                       {a[on_missing_secret_arg], (option & opt::secret_not_found_warn) != 0, a[on_missing_env_var_arg],
                        (option & opt::env_var_not_found_warn) != 0},
                       {a[tags_arg], a[tag_handler_arg], (option & opt::passthrough_tag) != 0},
                       text_owner};
    return (option & opt::round_trip) != 0 ? round_trip_road(road) : annotated_road(road);
}

}  // namespace

CORVANE_HOT PyObject* loads_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 10> a;
    if (!parse_arguments(loads_signature, args, nargs, kwnames, a)) return nullptr;
    // Arguments are converted before the input is read, in this order.
    auto option_word = u64_argument(a[option_arg], "option");
    if (!option_word) return nullptr;
    std::uint64_t option = *option_word;
    auto include_dir = path_argument(a[include_dir_arg], "include_dir");
    if (!include_dir) return nullptr;
    auto root_path = path_argument(a[root_path_arg], "root_path");
    if (!root_path) return nullptr;

    auto input = extract_yaml_text(a[data_arg]);
    if (!input) return nullptr;
    std::string_view text = input->text();
    auto schema = choose_schema(a[schema_arg], a[schema_resolver_arg], text);
    if (!schema) return nullptr;
    VersionChoice version = choose_version(text, option);
    if (!check_tags(a[tags_arg])) return nullptr;

    if ((option & (opt::round_trip | opt::annotated | opt::directives)) != 0)
        return load_by_road(a, text, option, version, schema->get(), std::move(*include_dir), std::move(*root_path),
                            input->owner());

    decode::DecodeFlags flags = decode_flags(option, version.use11);
    flags.single_document = true;
    flags.node_region = true;  // the tree lives only until it is converted, below
    ConvertInOptions convert{a[tags_arg], a[tag_handler_arg], (option & opt::passthrough_tag) != 0};
    // The root is built on the way unless something must see the whole tree first: a
    // schema, or tag callables (which must not run for a text that then fails).
    const bool build_on_the_way = !*schema && a[tags_arg] == nullptr && a[tag_handler_arg] == nullptr;
    if (build_on_the_way && decode::quick_read_applies(flags)) {
        if (auto quick = quick_load(text, version.mode)) return quick->release();
        flags.full_road = true;  // the value tree's quick reader would give up where this one did
    }
    RootBuilder builder(convert);
    auto output = decode_plain(text, version.mode, flags, build_on_the_way ? &builder : nullptr);
    if (!output) return nullptr;
    if (builder.root() != nullptr) return builder.finish(output->documents.front()).release();
    if (output->documents.empty()) Py_RETURN_NONE;
    if (*schema && !validate_decoded_against_schema(text, output->documents.front(), schema->get(), version.mode))
        return nullptr;
    return value_to_py_entry(output->documents.front(), convert).release();
}

// ---- loads_all ---------------------------------------------------------------------------

namespace {
constexpr Signature<1, 3> loads_all_signature = {"loads_all", {"data"}, {"option", "tag_handler", "tags"}};

enum LoadsAllArg : std::size_t {
    all_data_arg,
    all_option_arg,
    all_tag_handler_arg,
    all_tags_arg,
};

// Every document annotated on its own: anchors do not cross documents, so each
// has its own table and object map, and no file names.
PyObject* annotated_all(std::string_view text, std::uint64_t option, VersionChoice version,
                        const ConvertInOptions& convert) {
    auto composed = [&] {
        Detached detached;
        return roundtrip::parse_values(text, 0, roundtrip::ValueReading{value_walk(option, version.mode), false});
    }();
    if (!composed) {
        compose_error_to_pyerr(composed.error());
        return nullptr;
    }
    std::vector<roundtrip::YamlNode>& roots = *composed;
    if (!check_roots(roots, version.mode, option, version.use11)) return nullptr;
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const roundtrip::YamlNode& root : roots) {
        roundtrip::AnchorTable table = roundtrip::build_anchor_table(std::span<const roundtrip::YamlNode>(&root, 1));
        AnchorObjects objects;
        AnnotateContext context{
            {}, version.mode, reads_timestamps(option), convert, table, (option & opt::annotate_numbers) != 0, objects};
        Ref object = annotate_guarded(root, context);
        if (!object || PyList_Append(list.get(), object.get()) < 0) return nullptr;
    }
    return list.release();
}
}  // namespace

PyObject* loads_all_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 4> a;
    if (!parse_arguments(loads_all_signature, args, nargs, kwnames, a)) return nullptr;
    auto option_word = u64_argument(a[all_option_arg], "option");
    if (!option_word) return nullptr;
    std::uint64_t option = *option_word;
    auto input = extract_yaml_text(a[all_data_arg]);
    if (!input) return nullptr;
    std::string_view text = input->text();
    if ((option & (opt::round_trip | opt::directives)) != 0) {
        PyErr_SetString(PyExc_ValueError,
                        "loads_all() does not support OPT_INCLUDES, OPT_SECRETS, OPT_ENV_VAR, or OPT_ROUND_TRIP; use "
                        "loads() for include resolution and round-trip editing");
        return nullptr;
    }
    VersionChoice version = choose_version(text, option);
    if (!check_tags(a[all_tags_arg])) return nullptr;
    ConvertInOptions convert{a[all_tags_arg], a[all_tag_handler_arg], (option & opt::passthrough_tag) != 0};
    if ((option & opt::annotated) != 0) return annotated_all(text, option, version, convert);

    decode::DecodeFlags flags = decode_flags(option, version.use11);
    flags.node_region = true;  // the trees live only until they are converted, below
    auto output = decode_plain(text, version.mode, flags);
    if (!output) return nullptr;
    // One cache for the call: equal keys across documents become one str.
    KeyCache cache;
    std::vector<Ref> converted;
    converted.reserve(output->documents.size());
    for (const decode::YamlValue& document : output->documents) {
        Ref object = value_to_py_root(document, convert, cache);
        if (!object) return nullptr;
        converted.push_back(std::move(object));
    }
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(converted.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < converted.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), converted[i].release());
    }
    return list.release();
}

}  // namespace corvane::ffi
