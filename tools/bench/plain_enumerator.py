#!/usr/bin/env python3
"""A plain enumerator of the shared steps the outcome model reads, the
yardstick of tools/bench/search_speed.sh: every order of the steps of one
pass of each worker's loop, as `racelab --model` lists them ("steps of
thread_func: load sum; store sum"), told from nothing but the steps, with
the states counted once and workers of a kind in the same state once.

    plain_enumerator.py PROGRAM COUNTS ITERATIONS 'KIND: STEPS' ...

PROGRAM is addup, lock or checkact; COUNTS the workers of each kind
("4" or "10,3"); ITERATIONS the passes of each worker (1 for checkact);
then one argument for each kind, as --model prints its steps. Prints the
states and the seconds the enumeration took.
"""

import sys
import time


def pass_of(program, kind_number, steps):
    """The pass as operations on the shared variables: (what, variable)."""
    ops = []
    for step in steps.split(";"):
        what, variable = step.strip().rsplit(" ", 1)
        ops.append((what, variable))
    if program == "checkact" and kind_number == 1:
        ops[0] = ("check", ops[0][1])  # a consumer acts only on more than four
    return ops


def change_of(program, kind_number, worker):
    if program == "checkact":
        return 1 if kind_number == 0 else -5
    return worker  # worker i adds i


def moves(program, ops, change, iterations, shared, local):
    """Each (shared, local) a worker's next step leads to. A local state is
    (passes made, step in the pass, the value it read, or None)."""
    made, at, read = local
    if made == iterations:
        return []
    what, variable = ops[at]
    value = shared.get(variable, 0)
    after = at + 1
    done = (made + 1, 0, None) if after == len(ops) else None

    def on(new_shared, new_read):
        return (new_shared, done if done else (made, after, new_read))

    if what == "load":
        return [on(shared, value)]
    if what == "check":
        if value <= 4:
            return [(shared, (iterations, 0, None))]
        return [on(shared, None)]
    if what == "store":
        written = 0 if variable == "glock" else read + change
        return [on({**shared, variable: written}, None)]
    if what == "read-modify-write":
        return [on({**shared, variable: value + change}, None)]
    if what == "compare-and-swap":
        if variable == "glock":  # a lock's swap, from 0 to 1
            return [on({**shared, variable: 1}, None)] if value == 0 else []
        if value != read:  # lost: the pass starts again from its loads
            return [(shared, (made, 0, None))]
        return [on({**shared, variable: read + change}, None)]
    if what == "lock":
        return [on({**shared, variable: 1}, None)] if value == 0 else []
    if what == "unlock":
        return [on({**shared, variable: 0}, None)]
    raise SystemExit(f"plain_enumerator.py: a step it does not know: {what}")


def enumerate_states(program, counts, iterations, kinds):
    workers = []  # (kind, ops, change)
    for k, (count, steps) in enumerate(zip(counts, kinds)):
        ops = pass_of(program, k, steps)
        for i in range(count):
            workers.append((k, ops, change_of(program, k, i)))
    passes = 1 if program == "checkact" else iterations
    # Workers of a kind that change the variables alike are interchangeable.
    alike = [(kind, change) for kind, _, change in workers]
    fold = len(set(alike)) < len(alike)

    def key(shared, locals_):
        if not fold:
            return (tuple(sorted(shared.items())), locals_)
        return (tuple(sorted(shared.items())), tuple(sorted(zip(alike, locals_))))

    start = tuple((0, 0, None) for _ in workers)
    seen = {key({}, start)}
    stack = [({}, start)]
    while stack:
        shared, locals_ = stack.pop()
        for w, (kind, ops, change) in enumerate(workers):
            for new_shared, new_local in moves(program, ops, change, passes, shared, locals_[w]):
                new_locals = locals_[:w] + (new_local,) + locals_[w + 1 :]
                k = key(new_shared, new_locals)
                if k not in seen:
                    seen.add(k)
                    stack.append((new_shared, new_locals))
    return len(seen)


def main(argv):
    if len(argv) < 5:
        raise SystemExit(__doc__)
    program, counts, iterations = argv[1], [int(c) for c in argv[2].split(",")], int(argv[3])
    kinds = [k.split(":", 1)[1] for k in argv[4:]]
    begin = time.perf_counter()
    states = enumerate_states(program, counts, iterations, kinds)
    print(states, f"{time.perf_counter() - begin:.3f}")


if __name__ == "__main__":
    main(sys.argv)
