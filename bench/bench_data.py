"""What the Python benchmarks share: the config-like data most of them read, and
best-of-N timing."""

import gc
import json
import time

WORDS = ["alpha", "beta", "gamma", "delta", "service", "host", "port", "enabled", "path", "name"]


def make_config(target, rng, words=WORDS, overhead=12):
    """Nested mappings and lists of strings, ints, floats, bools and nulls, about
    `target` bytes as JSON; `overhead` is what each top-level key is counted as."""

    def scalar():
        kind = rng.randrange(6)
        if kind == 0:
            return rng.randrange(-10**6, 10**6)
        if kind == 1:
            return round(rng.uniform(-1000, 1000), 3)
        if kind == 2:
            return rng.random() < 0.5
        if kind == 3:
            return None
        return " ".join(rng.choice(words) for _ in range(rng.randrange(1, 4)))

    def entry(depth):
        if depth < 3 and rng.random() < 0.3:
            return {f"{rng.choice(words)}_{i}": entry(depth + 1) for i in range(rng.randrange(2, 6))}
        if depth < 3 and rng.random() < 0.2:
            return [entry(depth + 1) for _ in range(rng.randrange(1, 5))]
        return scalar()

    doc, size, i = {}, 0, 0
    while size < target:
        value = entry(0)
        doc[f"item_{i}"] = value
        size += len(json.dumps(value)) + overhead
        i += 1
    return doc


def best_time(fn, repeat, collect=True):
    """The shortest of `repeat` wall-clock runs, each after a collection unless
    `collect` is false (where the collector's own work is part of what is timed)."""
    best = float("inf")
    for _ in range(repeat):
        if collect:
            gc.collect()
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best
