"""What schema validation adds to loads, against jsonschema and fastjsonschema, in one run.

Run with `PYTHONPATH=build:python python3.14 bench/bench_schema.py` (`--mb` sets the
document size). A generated configuration-like document (a mapping of services,
each with a name, a port, flags, tags, limits and a nested section) is read with
`loads` alone and with `loads(..., schema=...)` against a typical schema; the
contenders validate the object `loads` returned against the same schema. All
figures come from this one run and are the best of a few repeats; ratios are
against the time of `loads` alone. A contender the interpreter cannot import
is reported as missing.

Two more rows time uniqueItems on lists whose items used to collide in its hash:
two-key mappings and NaNs. Then inputs that once ran for minutes or took gigabytes:
a failing document with a violation in every item, strings against a very long
pattern (each violation quoted it), schemas whose references fan out (refused by the
work budget) and a schema object that reuses one dict at every level. A last row
counts how often another Python thread runs while one call validates, which shows
whether validation holds the interpreter.

One run (8-core machine shared with other work, load 15 to 19, so single rows vary
by up to two times between runs; Python 3.14.10, jsonschema 4.26.0 and
fastjsonschema 2.22.1 from Debian unstable):

    loads alone                                   1407.2 ms  1.00
    loads with schema                             1509.1 ms  1.07
      corvane validation (the difference)          101.9 ms  0.07
      jsonschema 4.26.0 on the loaded object     11117.4 ms  7.90
      fastjsonschema 2.22.1 on the loaded object    552.9 ms  0.39
    uniqueItems, 100,000 two-key mappings         1070.8 ms  0.97 x loads alone
    uniqueItems, 100,000 NaNs                       14.5 ms  0.78 x loads alone
    1,000,000 items, every one a violation        3346.1 ms  2.10 x loads alone
    30,000 strings, a 100,000-character pattern     48.3 ms  5.86 x loads alone
    $ref fan-out, 60 levels of allOf (refused)     110.3 ms
    $ref fan-out, 60 levels of oneOf (refused)     172.1 ms
    one dict reused at 22 levels of a schema         0.2 ms
    another thread during loads with schema         4015 runs/s (while sleeping: 7479 runs/s)

Before the work budget, the single kept violation and the conversion once per object,
the fan-outs took 32.6 s at 26 levels and did not finish at 60, the long pattern did
not finish within 40 s, and the reused dict did not finish within 40 s at 22 levels
(1.6 s at 16).
"""

import argparse
import random
import sys
import threading
import time

import corvane
from bench_data import best_time

SCHEMA = {
    "type": "object",
    "required": ["version", "services"],
    "properties": {
        "version": {"type": "integer", "minimum": 1},
        "services": {
            "type": "object",
            "propertyNames": {"pattern": "^[a-z][a-z0-9_]*$"},
            "additionalProperties": {"$ref": "#/definitions/service"},
        },
    },
    "additionalProperties": False,
    "definitions": {
        "service": {
            "type": "object",
            "required": ["name", "port", "enabled"],
            "additionalProperties": False,
            "properties": {
                "name": {"type": "string", "minLength": 1, "maxLength": 64},
                "host": {"type": "string", "pattern": "^[a-z0-9.-]+$"},
                "port": {"type": "integer", "minimum": 1, "maximum": 65535},
                "enabled": {"type": "boolean"},
                "weight": {"type": "number", "minimum": 0, "multipleOf": 0.25},
                "tags": {"type": "array", "items": {"type": "string"}, "uniqueItems": True, "maxItems": 16},
                "mode": {"enum": ["active", "standby", "drain"]},
                "limits": {
                    "type": "object",
                    "properties": {
                        "cpu": {"type": "number", "exclusiveMinimum": 0},
                        "memory": {"type": "integer", "minimum": 0},
                    },
                },
                "env": {"type": "object", "additionalProperties": {"type": ["string", "integer", "boolean", "null"]}},
            },
        }
    },
}


def make_document(target_bytes, seed=11):
    rng = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "edge", "core", "cache", "api", "db", "queue"]
    lines = ["version: 3", "services:"]
    size, i = 0, 0
    while size < target_bytes:
        name = f"{rng.choice(words)}_{i}"
        tags = rng.sample(words, rng.randrange(0, 5))
        block = [
            f"  {name}:",
            f"    name: {name} service",
            f"    host: {rng.choice(words)}{i}.example.net",
            f"    port: {rng.randrange(1, 65536)}",
            f"    enabled: {rng.choice(['true', 'false'])}",
            f"    weight: {rng.randrange(0, 40) / 4}",
            f"    tags: [{', '.join(tags)}]",
            f"    mode: {rng.choice(['active', 'standby', 'drain'])}",
            "    limits:",
            f"      cpu: {rng.randrange(1, 64) / 8}",
            f"      memory: {rng.randrange(1, 1 << 20)}",
            "    env:",
            f"      LEVEL: {rng.choice(['debug', 'info', '3', 'true', '~'])}",
            f"      REGION: {rng.choice(words)}",
        ]
        text = "\n".join(block)
        lines.append(text)
        size += len(text) + 1
        i += 1
    return "\n".join(lines) + "\n"


def contenders(schema):
    """(name, validate(obj)) for each validator the interpreter can import."""
    found = []
    try:
        import importlib.metadata

        import jsonschema

        validator = jsonschema.Draft6Validator(schema)
        found.append((f"jsonschema {importlib.metadata.version('jsonschema')}", validator.validate))
    except ImportError:
        found.append(("jsonschema", None))
    try:
        import fastjsonschema

        found.append((f"fastjsonschema {fastjsonschema.VERSION}", fastjsonschema.compile(schema)))
    except ImportError:
        found.append(("fastjsonschema", None))
    return found


def fan_out_schema(levels, step):
    """Definitions d0..d{levels}, each step(reference to the next): 2**levels paths."""
    definitions = {f"d{i}": step({"$ref": f"#/definitions/d{i + 1}"}) for i in range(levels)}
    definitions[f"d{levels}"] = {"type": "integer"}
    return {"$ref": "#/definitions/d0", "definitions": definitions}


def raises(call):
    try:
        call()
    except corvane.CorvaneSchemaError:
        return
    raise AssertionError("the schema check passed")


def ticks_during(call):
    """How often another thread got to run while `call` ran."""
    count = 0
    stop = threading.Event()

    def spin():
        nonlocal count
        while not stop.is_set():
            count += 1
            time.sleep(0)

    thread = threading.Thread(target=spin)
    thread.start()
    time.sleep(0.01)
    start_count = count
    start = time.perf_counter()
    call()
    elapsed = time.perf_counter() - start
    ticks = count - start_count
    stop.set()
    thread.join()
    return ticks, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=float, default=10.0, help="document size in MB (default 10)")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    text = make_document(int(args.mb * 1e6))
    data = corvane.loads(text)
    print(f"python {sys.version.split()[0]}, document {len(text) / 1e6:.1f} MB, {len(data['services'])} services")

    loads_time = best_time(lambda: corvane.loads(text), args.repeat)
    with_schema = best_time(lambda: corvane.loads(text, schema=SCHEMA), args.repeat)
    print(f"{'loads alone':42} {loads_time * 1000:9.1f} ms  1.00")
    print(f"{'loads with schema':42} {with_schema * 1000:9.1f} ms  {with_schema / loads_time:.2f}")
    print(f"{'  corvane validation (the difference)':42} {(with_schema - loads_time) * 1000:9.1f} ms  "
          f"{(with_schema - loads_time) / loads_time:.2f}")
    for name, validate in contenders(SCHEMA):
        if validate is None:
            print(f"{'  ' + name:42} {'missing':>9}")
            continue
        validate(data)
        t = best_time(lambda: validate(data), args.repeat)
        print(f"{'  ' + name + ' on the loaded object':42} {t * 1000:9.1f} ms  {t / loads_time:.2f}")

    print()
    mappings = "[" + ", ".join(f"{{a: {i}, b: {i}}}" for i in range(100_000)) + "]"
    nans = "[" + ", ".join([".nan"] * 100_000) + "]"
    for label, doc in [("uniqueItems, 100,000 two-key mappings", mappings), ("uniqueItems, 100,000 NaNs", nans)]:
        plain = best_time(lambda: corvane.loads(doc), args.repeat)
        checked = best_time(lambda: corvane.loads(doc, schema={"uniqueItems": True}), args.repeat)
        print(f"{label:42} {checked * 1000:9.1f} ms  {checked / plain:.2f} x loads alone")

    # A failing document: the check stops at the first violation, and placing it
    # composes the text once more. Then schemas that fan out: the time until the
    # work budget refuses them.
    failing = "[" + ", ".join(["x"] * 1_000_000) + "]"
    plain = best_time(lambda: corvane.loads(failing), args.repeat)
    failed = best_time(lambda: raises(lambda: corvane.loads(failing, schema={"items": {"type": "integer"}})),
                       args.repeat)
    print(f"{'1,000,000 items, every one a violation':42} {failed * 1000:9.1f} ms  {failed / plain:.2f} x loads alone")
    strings = "[" + ", ".join(["b" * 50] * 30_000) + "]"
    plain = best_time(lambda: corvane.loads(strings), args.repeat)
    failed = best_time(lambda: raises(lambda: corvane.loads(strings, schema={"items": {"pattern": "a" * 100_000}})),
                       args.repeat)
    print(f"{'30,000 strings, a 100,000-character pattern':42} {failed * 1000:9.1f} ms  {failed / plain:.2f} x loads alone")
    for label, step in [("allOf", lambda ref: {"allOf": [ref, ref]}), ("oneOf", lambda ref: {"oneOf": [ref, ref]})]:
        fan_out = fan_out_schema(60, step)
        refused = best_time(lambda: raises(lambda: corvane.loads("5", schema=fan_out)), args.repeat)
        print(f"{'$ref fan-out, 60 levels of ' + label + ' (refused)':42} {refused * 1000:9.1f} ms")
    reused = {"type": "integer"}
    for _ in range(22):
        reused = {"properties": {"a": reused, "b": reused}}
    read = best_time(lambda: corvane.loads("a: 1", schema=reused), args.repeat)
    print(f"{'one dict reused at 22 levels of a schema':42} {read * 1000:9.1f} ms")

    ticks, elapsed = ticks_during(lambda: corvane.loads(text, schema=SCHEMA))
    idle, idle_elapsed = ticks_during(lambda: time.sleep(elapsed))
    print(f"{'another thread during loads with schema':42} {ticks / elapsed:9.0f} runs/s "
          f"(while sleeping: {idle / idle_elapsed:.0f} runs/s)")


if __name__ == "__main__":
    main()
