// Releasing what a large directive load leaves behind: thousands of small trees
// and file texts, most of them made on the read-ahead workers.
#pragma once
#include <vector>

#include "directives/context.hpp"
#include "roundtrip/node.hpp"

namespace corvane::directives {

// Releases the trees of `roots` and all `files` holds (texts, plain values, what
// the merges emptied). The pieces a worker composed are freed together on one
// thread of their own, so that each thread returns memory to one allocator arena
// and none waits for another's lock; so are the files the walk's thread read ahead
// while it waited. The rest of what the walk's thread made (and all of a small
// load) is freed on the calling thread.
void release_load(std::vector<roundtrip::YamlNode>& roots, FileTable& files);

}  // namespace corvane::directives
