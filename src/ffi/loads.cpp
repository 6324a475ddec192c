// The bodies of loads and loads_all. Everything the option word and the arguments
// decide happens before the input is decoded; the whole stream is then decoded
// with the interpreter detached and converted with it attached.
#include "ffi/loads.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "decode/decoder.hpp"
#include "decode/version_probe.hpp"
#include "ffi/convert/decode.hpp"
#include "ffi/document.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/passes.hpp"
#include "ffi/errors.hpp"
#include "ffi/input.hpp"
#include "ffi/options.hpp"
#include "ffi/runtime.hpp"
#include "schema/modeline.hpp"

namespace corvane::ffi {

void parse_error_to_pyerr(const decode::DecodeFailure& failure, std::optional<std::string_view> file) noexcept {
    ErrorClass which = failure.kind == decode::DecodeErrorKind::DuplicateKey ? ErrorClass::DuplicateKey
                       : failure.kind == decode::DecodeErrorKind::ComplexKey ? ErrorClass::ComplexKey
                                                                             : ErrorClass::Parse;
    Ref exception = call_guarded(
        [&] { return new_error(which, position_text(failure.message, failure.span.line, failure.span.column)); },
        Ref{});
    if (!exception) return;
    set_error_location(exception.get(), file, failure.span.line, failure.span.column);
    PyErr_SetRaisedException(exception.release());
}

namespace {

using resolver::ResolveMode;

// Roads that arrive later say which option selected them rather than answer wrongly.
PyObject* road_not_built(const char* function, const char* option) {
    PyErr_Format(PyExc_NotImplementedError, "%s() with %s is not available yet in this build of corvane", function,
                 option);
    return nullptr;
}

struct VersionChoice {
    bool use11;
    ResolveMode mode;
};

// A leading %YAML directive decides the version; without one the options do.
// The compatible mode follows its option whatever the directive says.
VersionChoice choose_version(std::string_view text, std::uint64_t option) noexcept {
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

decode::DecodeFlags decode_flags(std::uint64_t option, bool use11) noexcept {
    decode::DecodeFlags flags;
    flags.dup_error = (option & opt::duplicate_keys_error) != 0;
    flags.reject_complex = (option & opt::reject_complex_keys) != 0;
    flags.timestamps = (option & (opt::pyyaml_compat | opt::timestamps)) != 0;
    flags.dup_warn = (option & opt::duplicate_keys_warn) != 0 && !flags.dup_error;
    flags.yaml11_warn = use11 && (option & opt::yaml_1_1_warn) != 0;
    return flags;
}

// Decodes the whole stream without the interpreter; raises the failure, logs the
// warnings in order and hands back the documents, or nothing when it raised.
std::optional<decode::DecodeOutput> decode_plain(std::string_view text, ResolveMode mode,
                                                 const decode::DecodeFlags& flags) {
    std::optional<std::expected<decode::DecodeOutput, decode::DecodeFailure>> result;
    {
        Detached detached;
        result.emplace(decode::decode_stream(text, mode, flags));
    }
    if (!*result) {
        parse_error_to_pyerr(result->error(), std::nullopt);
        return std::nullopt;
    }
    log_warnings(result->value().warnings);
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

// The schema the call validates against: empty when there is none, nullopt when
// choosing it raised.
std::optional<Ref> choose_schema(PyObject* schema, PyObject* schema_resolver, std::string_view text) {
    if (schema == nullptr) {
        if (schema_resolver != nullptr) {
            PyErr_SetString(PyExc_ValueError, "schema_resolver requires schema=\"auto\"");
            return std::nullopt;
        }
        return Ref{};
    }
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
    return Ref::borrow(schema);
}

// The round-trip road: node trees with everything a rewrite needs, wrapped in a
// document that also keeps the input text and the settings later edits use.
PyObject* round_trip_road(std::string_view text, std::uint64_t option, ResolveMode mode, bool use11, const Ref& schema) {
    encode::NullStyle null_style = (option & opt::null_as_keyword) != 0 ? encode::NullStyle::Keyword
                                   : (option & opt::null_as_tilde) != 0 ? encode::NullStyle::Tilde
                                                                        : encode::NullStyle::Blank;
    auto composed = roundtrip::parse_roundtrip(text);
    if (!composed) {
        const auto& failure = composed.error();
        Ref exception = call_guarded(
            [&] {
                return new_error(ErrorClass::Parse,
                                 position_text(failure.message, failure.span.line, failure.span.column));
            },
            Ref{});
        if (!exception) return nullptr;
        set_error_location(exception.get(), std::nullopt, failure.span.line, failure.span.column);
        PyErr_SetRaisedException(exception.release());
        return nullptr;
    }
    std::vector<roundtrip::YamlNode> roots = std::move(*composed);
    decode::DecodeFlags flags = decode_flags(option, use11);
    if (flags.yaml11_warn) log_warnings(roundtrip::yaml11_warnings(roots, mode));
    bool upgraded = (option & opt::upgrade_1_1) != 0;
    if (upgraded) {
        for (roundtrip::YamlNode& root : roots) roundtrip::upgrade_plain_scalars(root, mode);
    }
    if (flags.dup_error) {
        if (auto duplicate = roundtrip::first_duplicate_key_error(roots, mode)) {
            Ref exception = new_error(ErrorClass::DuplicateKey, position_text(duplicate->message, duplicate->span.line,
                                                                              duplicate->span.column));
            if (!exception) return nullptr;
            set_error_location(exception.get(), std::nullopt, duplicate->span.line, duplicate->span.column);
            PyErr_SetRaisedException(exception.release());
            return nullptr;
        }
    } else if (flags.dup_warn) {
        log_warnings(roundtrip::duplicate_key_warnings(roots, mode));
    }
    if (schema) return road_not_built("loads", "OPT_ROUND_TRIP and a schema");
    roundtrip::DocumentRecord record;
    record.roots = std::move(roots);
    record.source_text = std::string(text);
    record.prefer_double_quotes = (option & opt::single_quotes) == 0;
    record.upgraded = upgraded;
    record.timestamps = flags.timestamps;
    record.null_style = null_style;
    record.resolver_mode = upgraded ? ResolveMode::Yaml12 : mode;
    return create_document_object(std::move(record)).release();
}

}  // namespace

PyObject* loads_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 10> a;
    if (!parse_arguments(loads_signature, args, nargs, kwnames, a)) return nullptr;
    // Arguments are converted before the input is read, in this order.
    auto option_word = u64_argument(a[option_arg], "option");
    if (!option_word) return nullptr;
    std::uint64_t option = *option_word;
    if (!path_argument(a[include_dir_arg], "include_dir")) return nullptr;
    if (!path_argument(a[root_path_arg], "root_path")) return nullptr;

    auto input = extract_yaml_text(a[data_arg]);
    if (!input) return nullptr;
    std::string_view text = input->text();
    auto schema = choose_schema(a[schema_arg], a[schema_resolver_arg], text);
    if (!schema) return nullptr;
    VersionChoice version = choose_version(text, option);
    if (!check_tags(a[tags_arg])) return nullptr;

    if ((option & opt::round_trip) != 0) {
        if ((option & opt::null_as_keyword) != 0 && (option & opt::null_as_tilde) != 0) {
            PyErr_SetString(PyExc_ValueError, "OPT_NULL_AS_KEYWORD and OPT_NULL_AS_TILDE are mutually exclusive");
            return nullptr;
        }
        if ((option & opt::directives) != 0) return road_not_built("loads", "OPT_ROUND_TRIP and a directive option");
        return round_trip_road(text, option, version.mode, version.use11, *schema);
    }
    if ((option & opt::annotated) != 0) return road_not_built("loads", "OPT_ANNOTATED");
    if ((option & opt::includes) != 0) return road_not_built("loads", "OPT_INCLUDES");
    if ((option & opt::secrets) != 0) return road_not_built("loads", "OPT_SECRETS");
    if ((option & opt::env_var) != 0) return road_not_built("loads", "OPT_ENV_VAR");

    auto output = decode_plain(text, version.mode, decode_flags(option, version.use11));
    if (!output) return nullptr;
    if (output->documents.empty()) Py_RETURN_NONE;
    if (*schema) return road_not_built("loads", "schema");

    ConvertInOptions convert{a[tags_arg], a[tag_handler_arg], (option & opt::passthrough_tag) != 0};
    // Later documents were decoded (so their errors count) but are never converted.
    return value_to_py_entry(output->documents.front(), convert).release();
}

// ---- loads_all ---------------------------------------------------------------------------

namespace {
constexpr Signature<1, 3> loads_all_signature = {"loads_all", {"data"}, {"option", "tag_handler", "tags"}};
}

PyObject* loads_all_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 4> a;
    if (!parse_arguments(loads_all_signature, args, nargs, kwnames, a)) return nullptr;
    auto option_word = u64_argument(a[1], "option");
    if (!option_word) return nullptr;
    std::uint64_t option = *option_word;
    auto input = extract_yaml_text(a[0]);
    if (!input) return nullptr;
    std::string_view text = input->text();
    if ((option & (opt::round_trip | opt::directives)) != 0) {
        PyErr_SetString(PyExc_ValueError,
                        "loads_all() does not support OPT_INCLUDES, OPT_SECRETS, OPT_ENV_VAR, or OPT_ROUND_TRIP; use "
                        "loads() for include resolution and round-trip editing");
        return nullptr;
    }
    VersionChoice version = choose_version(text, option);
    if (!check_tags(a[3])) return nullptr;
    if ((option & opt::annotated) != 0) return road_not_built("loads_all", "OPT_ANNOTATED");

    auto output = decode_plain(text, version.mode, decode_flags(option, version.use11));
    if (!output) return nullptr;
    ConvertInOptions convert{a[3], a[2], (option & opt::passthrough_tag) != 0};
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
