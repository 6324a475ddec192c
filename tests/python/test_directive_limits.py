"""The budget of one directive load, end to end: bytes read (per file and in total),
directory entries listed and nodes produced, each failing with a CorvaneIncludeError
that names its limit and the file; and the interpreter left free while the pass
reads and composes files."""

import os
import subprocess
import sys
import threading
import time

import pytest

import corvane

ALL = corvane.OPT_INCLUDES | corvane.OPT_SECRETS | corvane.OPT_ENV_VAR


def fan_out(root, leaf_text):
    """main -> 10 x l1 -> 10 x l2 -> 10 x leaf: 1,111 reads of a few small files."""
    (root / "leaf.yaml").write_text(leaf_text)
    (root / "l2.yaml").write_text("- !include leaf.yaml\n" * 10)
    (root / "l1.yaml").write_text("- !include l2.yaml\n" * 10)
    return "- !include l1.yaml\n" * 10


def block_leaf():
    return "text: |\n" + ("  " + "x" * 61 + "\n") * (256 * 1024 // 64)


def dense_leaf():
    return "".join(f"k{i}: v{i}\n" for i in range(256 * 1024 // 12))


def secret_copies(root):
    (root / "secrets.yaml").write_text("big: [" + "0, " * 20_000 + "0]\n")
    return "- !secret big\n" * 100


def sparse_file(root):
    (root / "huge.yaml").touch()
    os.truncate(root / "huge.yaml", 1 << 30)
    return "a: !include huge.yaml\n"


@pytest.mark.parametrize("make, limit, file", [
    pytest.param(lambda root: fan_out(root, block_leaf()), "max_include_total_bytes", "leaf.yaml", id="fan-out bytes"),
    pytest.param(lambda root: fan_out(root, dense_leaf()), "max_directive_nodes", "leaf.yaml", id="fan-out nodes"),
    pytest.param(secret_copies, "max_directive_nodes", "<root>", id="secret copies"),
    pytest.param(sparse_file, "max_include_file_bytes", "huge.yaml", id="sparse file"),
])
def test_budget_stops_unbounded_work(tmp_path, make, limit, file):
    # Symptom: a 10x10x10 fan-out of a 256 KB file took 35 s and 2.2 GB; a 1 GB
    # sparse file was read whole. Cause: only included files were counted, not
    # what they weighed, so small inputs could demand unbounded reading and copying.
    main = make(tmp_path)
    with pytest.raises(corvane.CorvaneIncludeError) as raised:
        corvane.loads(main, option=ALL, include_dir=tmp_path)
    message = str(raised.value)
    assert limit in message, message
    assert raised.value.file == str(tmp_path / file)
    assert f" in {tmp_path / file}" in message


# Nine levels of ten aliases each: a few hundred bytes that stand for 10**9 nodes.
ALIAS_BOMB = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n" + "".join(
    f"a{i}: &a{i} [{', '.join([f'*a{i - 1}'] * 10)}]\n" for i in range(1, 9))


@pytest.mark.parametrize("where, option, file", [
    pytest.param("main", 0, None, id="main text"),
    pytest.param("main", corvane.OPT_ANNOTATED, None, id="main text annotated"),
    pytest.param("main", corvane.OPT_ROUND_TRIP, None, id="main text round trip"),
    pytest.param("include", 0, "bomb.yaml", id="included file"),
    pytest.param("listed", 0, "bomb.yaml", id="listed file"),
    pytest.param("listed", corvane.OPT_ROUND_TRIP, "bomb.yaml", id="listed file round trip"),
])
def test_alias_bombs_are_refused_on_the_directive_road(tmp_path, where, option, file):
    # Symptom: with directives on, a text the plain road refuses as an alias bomb was
    # accepted. Cause: the node trees keep aliases as references and nothing
    # counted what they expand to.
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "bomb.yaml").write_text(ALIAS_BOMB)
    main = {"main": ALIAS_BOMB + "b: !include d/bomb.yaml\n", "include": "b: !include d/bomb.yaml\n",
            "listed": "b: !include_dir_list d\n"}[where]
    with pytest.raises(corvane.CorvaneParseError) as plain:
        corvane.loads(ALIAS_BOMB)
    with pytest.raises(corvane.CorvaneParseError) as raised:
        corvane.loads(main, option=option | ALL, include_dir=tmp_path)
    # The plain road's message and position, and the file when it is not the main text.
    expected = str(plain.value) + (f" in {tmp_path / 'd' / file}" if file else "")
    assert str(raised.value) == expected
    assert (raised.value.line, raised.value.column) == (plain.value.line, plain.value.column)
    if file:
        assert raised.value.file == str(tmp_path / "d" / file)


def test_an_alias_bomb_in_a_secrets_file_is_refused(tmp_path):
    (tmp_path / "secrets.yaml").write_text(ALIAS_BOMB + "s: 1\n")
    with pytest.raises(corvane.CorvaneIncludeError) as raised:
        corvane.loads("a: !secret s\n", option=ALL, include_dir=tmp_path)
    assert str(raised.value) == ("invalid secrets.yaml: document expands to too many nodes (possible alias bomb) "
                                 f"in {tmp_path / 'secrets.yaml'}")


def test_listings_count_across_the_load(tmp_path):
    # Symptom: 100 listings of a directory of 50,000 non-YAML files took 27 s.
    # Cause: entries of a listing were not counted, only the files read from it.
    big = tmp_path / "big"
    big.mkdir()
    for i in range(2_100):
        os.close(os.open(big / f"n{i}.txt", os.O_CREAT | os.O_WRONLY))
    assert corvane.loads("a: !include_dir_list big\n", option=ALL, include_dir=tmp_path) == {"a": []}
    main = "".join(f"k{i}: !include_dir_list big\n" for i in range(100))
    with pytest.raises(corvane.CorvaneIncludeError, match="max_include_dir_entries") as raised:
        corvane.loads(main, option=ALL, include_dir=tmp_path)
    assert raised.value.file == str(big)


def test_a_real_configuration_stays_within_the_budget(tmp_path):
    # A few hundred files and a few MB, as a large home-automation setup reads.
    automation = ("- alias: Lights {n} at sunset\n  trigger:\n    platform: sun\n    event: sunset\n"
                  "    offset: '-00:30:00'\n  condition:\n    - condition: state\n      entity_id: group.all\n"
                  "      state: home\n  action:\n    - service: light.turn_on\n      entity_id: light.room_{n}\n"
                  "      data: {{brightness: 200, transition: 5}}\n")
    for d in range(20):
        sub = tmp_path / "automations" / f"area{d}"
        sub.mkdir(parents=True)
        for f in range(15):
            (sub / f"f{f}.yaml").write_text("".join(automation.format(n=k) for k in range(50)))
    (tmp_path / "secrets.yaml").write_text("token: abc\n")
    result = corvane.loads("a: !include_dir_merge_list automations\nt: !secret token\n",
                           option=ALL | corvane.OPT_INCLUDE_DIR_RECURSIVE, include_dir=tmp_path)
    assert len(result["a"]) == 20 * 15 * 50 and result["t"] == "abc"
    assert sum(p.stat().st_size for p in tmp_path.rglob("*.yaml")) > 4_000_000


def test_other_threads_run_while_files_are_read(tmp_path):
    # Symptom: another Python thread stalled for the whole of a load of many files.
    # Cause: the directive pass read, listed and composed with the interpreter held.
    many = tmp_path / "many"
    many.mkdir()
    for i in range(3_000):
        (many / f"f{i:04d}.yaml").write_text(f"id: {i}\nname: n{i}\n")
    stamps, stop = [], threading.Event()

    def spin():
        # sleep(0) hands the interpreter back at once, so a load that wants it
        # back never waits long for it.
        while not stop.is_set():
            stamps.append(time.perf_counter_ns())
            time.sleep(0)

    # No forced switches: the other thread runs only while the load lets go.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(100)
    thread = threading.Thread(target=spin)
    try:
        thread.start()
        time.sleep(0.01)
        start = time.perf_counter_ns()
        result = corvane.loads("a: !include_dir_list many\n", option=ALL, include_dir=tmp_path)
        end = time.perf_counter_ns()
    finally:
        stop.set()
        sys.setswitchinterval(interval)
        thread.join()
    assert len(result["a"]) == 3_000
    during = [s for s in stamps if start < s < end]
    assert len(during) > 10, (len(during), len(stamps))


# Run in a child: clone and clone3 (how every thread starts) now end the process,
# then the directive loads run; "ok" means none of them started a thread.
NO_THREADS_CHILD = r"""
import ctypes, struct, sys
import corvane

def forbid_new_threads():
    def insn(code, jt, jf, k):
        return struct.pack("HBBI", code, jt, jf, k)
    load, jump_eq, ret = 0x20, 0x15, 0x06
    program = b"".join([
        insn(load, 0, 0, 4),              # the architecture
        insn(jump_eq, 0, 3, 0xC000003E),  # not x86-64: allowed
        insn(load, 0, 0, 0),              # the call's number
        insn(jump_eq, 2, 0, 56),          # clone
        insn(jump_eq, 1, 0, 435),         # clone3
        insn(ret, 0, 0, 0x7FFF0000),      # allowed
        insn(ret, 0, 0, 0x80000000),      # the process is ended
    ])
    buffer = ctypes.create_string_buffer(program)
    prog = struct.pack("HxxxxxxQ", len(program) // 8, ctypes.addressof(buffer))
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    assert libc.prctl(38, 1, None, 0, 0) == 0                                   # no new privileges
    assert libc.prctl(22, 2, ctypes.c_char_p(prog), 0, 0) == 0, ctypes.get_errno()  # the filter

root = sys.argv[1]
loads = [
    ("a: !include_dir_list flat\n", 0),
    ("a: !include_dir_merge_named flat\n", 0),
    ("a: !include_dir_named tree\n", corvane.OPT_INCLUDE_DIR_RECURSIVE),
    ("a: !include_dir_merge_list tree\n", corvane.OPT_INCLUDE_DIR_RECURSIVE | corvane.OPT_ROUND_TRIP),
]
forbid_new_threads()
for text, option in loads:
    corvane.loads(text, option=option | corvane.OPT_INCLUDES, include_dir=root)
print("ok")
"""


@pytest.mark.skipif(sys.platform != "linux" or os.uname().machine != "x86_64",
                    reason="the thread guard is a seccomp filter for x86-64 Linux")
def test_directory_includes_start_no_thread(tmp_path):
    # Symptom: directory includes of 64 files or more were read on up to eight
    # worker threads (and a directory of many subdirectories listed on several),
    # which the module promises never to start; under an address-space limit a
    # worker that could not start ended the whole process.
    flat = tmp_path / "flat"
    flat.mkdir()
    for i in range(300):
        (flat / f"f{i:03d}.yaml").write_text(f"k{i}: [{i}, x]\n")
    for d in range(20):
        sub = tmp_path / "tree" / f"s{d:02d}"
        sub.mkdir(parents=True)
        for i in range(10):
            (sub / f"f{i}.yaml").write_text(f"- {d}.{i}\n")
    child = subprocess.run([sys.executable, "-c", NO_THREADS_CHILD, str(tmp_path)], capture_output=True, text=True)
    assert (child.returncode, child.stdout) == (0, "ok\n"), child.stderr[-2000:]
