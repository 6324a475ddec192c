// Placement of the code a plain load runs.
#pragma once

// GCC puts functions marked hot into .text.hot, which the linker lays out side by
// side. A load's path otherwise spans most of the module's code: the first call in
// a process faulted in a dozen 64 KB windows of it, about a fifth of that call's
// cost on a small document. Mark a function when a plain load runs it on every
// call (or on the first call of a thread), not merely because it is fast. Where the
// build can order the module's sections (CMakeLists.txt), cmake/first_load_order.txt
// places those functions more tightly still; the mark keeps them together elsewhere.
#define CORVANE_HOT [[gnu::hot]]
