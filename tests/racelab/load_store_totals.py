#!/usr/bin/env python3
# The totals workers can leave that each add their own step N times by a
# plain load and then a store of what they loaded plus the step, in every
# order of those steps: the truths of the instruction variants, worked out
# apart from the lab.
#
#   load_store_totals.py N STEP...   (one STEP per worker)
import sys
from functools import lru_cache


def totals(n, steps):
    @lru_cache(maxsize=None)
    def reach(total, workers):
        # Each worker: (additions left, the value it loaded or None).
        if all(left == 0 for left, _ in workers):
            return frozenset([total])
        out = set()
        for i, (left, loaded) in enumerate(workers):
            if left == 0:
                continue
            if loaded is None:
                after = (left, total)
                out |= reach(total, workers[:i] + (after,) + workers[i + 1:])
            else:
                after = (left - 1, None)
                out |= reach(loaded + steps[i], workers[:i] + (after,) + workers[i + 1:])
        return frozenset(out)

    return sorted(reach(0, tuple((n, None) for _ in steps)))


if __name__ == "__main__":
    print(",".join(str(t) for t in totals(int(sys.argv[1]), [int(s) for s in sys.argv[2:]])))
