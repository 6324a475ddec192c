// Missing-name reports: callback first, then the log record, per name. A callback
// that raises ends the reporting at once and its exception goes to the caller
// unchanged; a logging failure never does.
#include "ffi/missing_names.hpp"

#include <utility>
#include <vector>

#include "common/text.hpp"
#include "directives/messages.hpp"
#include "directives/paths.hpp"
#include "ffi/errors.hpp"
#include "ffi/runtime.hpp"

namespace corvane::ffi {

namespace {
// Reports the names in order. It returns false, with a Python exception set, as soon as an object
// creation, the callback or the warning fails; later names go unreported.
bool report(const std::vector<directives::MissingName>& names, PyObject* callback, bool warn,
            std::string_view log_pattern) {
    for (const auto& missing : names) {
        std::string file = directives::path_text(missing.file);
        std::uint64_t line = std::uint64_t{missing.line} + 1;
        if (callback != nullptr) {
            Ref name = new_str(missing.name);
            Ref file_str = new_str(file);
            Ref line_int = Ref::steal(PyLong_FromUnsignedLongLong(line));
            // A failed creation leaves its own exception set and ends the report, the same as a
            // callback that raises.
            if (!name || !file_str || !line_int) return false;
            PyObject* args[] = {name.get(), file_str.get(), line_int.get()};
            // The callback gets name, file and line positionally; only failure is checked, and the
            // result is dropped.
            Ref result = Ref::steal(PyObject_Vectorcall(callback, args, 3, nullptr));
            if (!result) return false;
        }
        if (warn && !log_warning(format(log_pattern, missing.name, file, line))) return false;
    }
    return true;
}
}  // namespace

bool report_missing_names(directives::IncludeContext& ctx, const MissingNameHandlers& handlers) noexcept {
    // The second argument is what comes back if a C++ exception escapes the lambda.
    return call_guarded(
        [&] {
            // Both lists are taken out before reporting starts, so the context ends up empty even
            // when a callback raises.
            auto secrets = std::exchange(ctx.missing_secrets, {});
            auto env_vars = std::exchange(ctx.missing_env_vars, {});
            // Variables are reported only after every secret was reported without failure.
            if (!report(secrets, handlers.on_missing_secret, handlers.warn_secret,
                        directives::messages::missing_secret_report))
                return false;
            return report(env_vars, handlers.on_missing_env_var, handlers.warn_env_var,
                          directives::messages::missing_env_var_report);
        },
        false);
}

}  // namespace corvane::ffi
