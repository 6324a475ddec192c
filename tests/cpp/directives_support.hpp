// Test helpers for the directive pass: a small file tree in a fresh temporary
// directory (files, directories, symbolic links), removed again at the end, and a
// one-call run of the pass over a main text.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "directives/context.hpp"
#include "directives/includes.hpp"
#include "roundtrip/node.hpp"

namespace corvane::directives::testing {

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-dir-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // Canonical from the start, so expected paths compare as the pass makes them.
        root_ = std::filesystem::canonical(pattern).string();
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

    // Writes a file, making its directories.
    void file(std::string_view relative, std::string_view text) const {
        std::filesystem::path p = path(relative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << text;
    }
    void dir(std::string_view relative) const { std::filesystem::create_directories(path(relative)); }
    void link(std::string_view relative, std::string_view target) const {
        std::filesystem::path p = path(relative);
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(std::string(target), p);
    }

private:
    std::string root_;
};

struct Flags {
    bool includes = true;
    bool secrets = false;
    bool env_var = false;
    bool recursive = false;
    bool soft_secret = false;
    bool soft_env = false;
};

inline IncludeContext context_for(const std::string& include_dir, Flags f = {}) {
    IncludeContext ctx = new_include_context(include_dir, IncludeFlags{f.includes, f.secrets, f.env_var});
    ctx.include_dir_recursive = f.recursive;
    ctx.secret_soft_missing = f.soft_secret;
    ctx.env_var_soft_missing = f.soft_env;
    return ctx;
}

inline std::string kind_name(IncludeFailureKind kind) {
    static const char* names[] = {"NotFound", "Circular", "Depth",      "Confinement", "SecretNotFound",
                                  "EnvVar",   "Parse",    "ComplexKey", "Include"};
    return names[static_cast<int>(kind)];
}

inline std::string failure_text(const IncludeFailure& f) { return kind_name(f.kind) + ": " + include_chain_message(f); }

// The first root of the resolved text in its layout debug text, or the
// failure as "Kind: text-form".
inline std::string run(IncludeContext& ctx, std::string_view text, std::optional<std::string_view> root_path = {}) {
    auto roots = resolve_includes_root(ctx, text, root_path);
    if (!roots) return failure_text(roots.error());
    return roots->empty() ? "<none>" : debug_text(roots->front(), roundtrip::DebugDetail::layout);
}

// Sets an environment variable for one scope and restores the former state.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs with another working directory for one scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }

private:
    std::filesystem::path old_;
};

}  // namespace corvane::directives::testing
