// Releasing what a large directive load leaves behind: thousands of small trees
// and file texts, freed where the caller stands (detached from the interpreter).
#pragma once
#include <vector>

#include "directives/context.hpp"
#include "roundtrip/node.hpp"

namespace corvane::directives {

// Releases the trees of `roots` and all `files` holds (texts, plain values, what
// the merges emptied), on the calling thread: the module starts no threads.
void release_load(std::vector<roundtrip::YamlNode>& roots, FileTable& files);

}  // namespace corvane::directives
