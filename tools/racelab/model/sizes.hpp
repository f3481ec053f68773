// The sizes of a build's experiment: what its two numbers count, decided
// once from what the build declares, and the sizes the model explores.
#pragma once

#include "machine/machine.hpp"

#include <string>

namespace racelab {

// What the two numbers of a size count. A build whose one kind of worker
// loops counts workers and the additions each makes; a build of two kinds,
// the first in creation order making items and the second taking them
// away, counts producers and consumers; any other has no size to choose.
enum class SizeShape { workers_and_additions, producers_and_consumers, fixed };
SizeShape size_shape(const Build &build);

// The sizes a build states, and the default small ones.
Size full_size(const Build &build);
bool is_full_size(const Build &build, const Size &size);
Size small_size(const Image &image);
// "A,B": workers and additions, or producers and consumers; "full". Throws
// UsageError for a size that is not two positive numbers, or too large.
Size parse_size(const Build &build, const std::string &text);

// The size as text: "2 workers x 2 additions", "6 producers, 2 consumers".
std::string size_text(const Build &build, const Size &size);
// The size as an answer names it, so that one about a small size never
// passes for one about the program as built: "full size (10 workers x
// 100000 additions)", "the small size 2 workers x 2 additions".
std::string size_phrase(const Build &build, const Size &size);
// The size as --size takes it back: "2,2", or "full" for the program as built.
std::string size_argument(const Build &build, const Size &size);

// How many additions one pass of a worker's loop makes: more than one where
// the compiler unrolled it. A size's additions must be a multiple of it.
// Throws InputError where no pass adds what the build's description says.
unsigned additions_per_pass(const Image &image);
// What the build's description says of its code, checked against the file
// before anything is modelled, run or traced, the same in every mode: its
// result variable, its workers' routines, the additions of a pass, and that
// its workers' additions are their loop's passes.
// Throws InputError where the two do not fit; std::runtime_error where the
// model cannot read the code of the routines.
void check_description(const Image &image);
// Throws UsageError where `size` asks for additions that are not whole
// passes of the loop, or InputError, below full size, where a worker run
// alone does not make the additions it names (a count the model did not
// shorten, additions outside the loop, passes that do not add), so that no
// size is taken for what it is not.
void check_whole_passes(const Image &image, const Size &size);

} // namespace racelab
