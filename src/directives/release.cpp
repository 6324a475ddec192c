// A large load is thousands of separately allocated trees; the caller frees them
// detached from the interpreter, so other threads run meanwhile.
#include "directives/release.hpp"

#include <utility>

namespace corvane::directives {

void release_load(std::vector<roundtrip::YamlNode>& roots, FileTable& files) {
    std::vector<roundtrip::YamlNode>().swap(roots);
    files = FileTable{};
}

}  // namespace corvane::directives
