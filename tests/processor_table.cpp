// Writes what the shell tests need of each processor's entry in the race
// lab's table (machine/abi.cpp), one tab-separated row each under a header,
// so that a script learns a processor's words from its entry, never from a
// list of its own.
//
//   processor_table FILE
//
// Columns: the processor's name, then regular expressions (POSIX extended,
// as grep -E reads them) over objdump's lines: a call of the stack
// protector's failure routine, which a hardened routine makes (the entry's
// calls are alternatives, groups and optional parts, which both kinds of
// expression read alike).
#include "machine/abi.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <fstream>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: processor_table FILE\n");
        return 2;
    }
    std::ofstream out(argv[1]);
    out << "name\tstack_protector_call\n";
    for (const racelab::Abi &entry : racelab::abis())
        out << fmt::format("{}\t\\s({})\\s.*<__stack_chk_fail\n", entry.name, entry.calls);
    out.close();
    if (!out) {
        std::fprintf(stderr, "processor_table: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
