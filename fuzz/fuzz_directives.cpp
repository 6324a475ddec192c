// Fuzz target: the directive pass over any main text, inside a small include tree
// made once per process next to a directory that must stay out of reach, by both
// ways of confining an open. Nothing may crash or trip the sanitizers, no file
// outside the include directory may ever be read into the file table, and the
// load's byte budget holds.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/limits.hpp"
#include "directives/files.hpp"
#include "directives/includes.hpp"
#include "directives/paths.hpp"

namespace {
namespace fs = std::filesystem;
using namespace corvane::directives;

constexpr std::string_view outside_marker = "OUTSIDE-MARKER";

struct Tree {
    std::string base, root;
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base = fs::canonical(pattern).string();
        root = base + "/inc";
        auto write = [](const std::string& path, std::string_view text) {
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path) << text;
        };
        write(base + "/outside/x.yaml", std::string(outside_marker) + ": 1\n");
        write(base + "/outside/secrets.yaml", std::string(outside_marker) + ": 1\n");
        write(root + "/a.yaml", "k: !include d/b.yaml\n");
        write(root + "/d/b.yaml", "- !secret s\n- !env_var HOME x\n");
        write(root + "/d/c.yml", "[1, 2]\n---\nz\n");
        write(root + "/secrets.yaml", "s: v\nlogger: info\n");
        fs::create_symlink(base + "/outside/x.yaml", root + "/out.yaml");
        fs::create_symlink(base + "/outside", root + "/d/outdir");
        fs::create_symlink(root, root + "/d/loop");
        fs::create_symlink("../../outside", root + "/d/relout");
    }
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    static Tree& tree() {
        static Tree t;
        return t;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Tree& t = Tree::tree();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool recursive : {false, true}) {
        force_confinement_method(recursive ? ConfinementMethod::ComponentWalk : ConfinementMethod::Automatic);
        IncludeContext ctx = new_include_context(t.root, IncludeFlags{true, true, true});
        ctx.include_dir_recursive = recursive;
        ctx.secret_soft_missing = recursive;
        ctx.env_var_soft_missing = recursive;
        auto roots = resolve_includes_root(ctx, text, std::nullopt);
        if (!roots) (void)include_chain_message(roots.error());
        for (std::size_t i = 1; i < ctx.file_paths.size(); ++i) {
            if (!path_within(ctx.file_paths[i], ctx.root)) std::abort();
            if (ctx.file_texts[i].find(outside_marker) != std::string::npos) std::abort();
        }
        if (ctx.files_loaded > corvane::limits::max_include_files + 1) std::abort();
        if (ctx.bytes_read > corvane::limits::max_include_total_bytes) std::abort();
    }
    force_confinement_method(ConfinementMethod::Automatic);
    return 0;
}
