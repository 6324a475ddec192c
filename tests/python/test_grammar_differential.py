"""Mutated configuration files read by corvane and by other readers: the compatible mode
against PyYAML's safe loader (libyaml), the default mode against ruamel.yaml's pure
YAML 1.2 loader. The mutations are the mistakes people make by hand and the files
people forget to render: dropped, repeated and swapped lines, indentation off by one or
two, an indicator typed into a line, template blocks and expressions. Every document
must read the same (or be refused by both); each difference left is listed with its
reason, and an entry that no longer claims anything fails, so the list cannot go stale."""

import random
import re
import warnings

import pytest
import yaml
from ruamel.yaml import YAML

import corvane
from support import compare_readers

COMPAT = corvane.OPT_PYYAML_COMPAT

BASES = [
    # A home-automation configuration.
    "homeassistant:\n"
    "  name: Home\n"
    "  unit_system: metric\n"
    "sensor:\n"
    "  - platform: template\n"
    "    sensors:\n"
    "      hall:\n"
    "        value_template: '{{ states.x }}'\n"
    "        friendly_name: Hall\n"
    "  - platform: time_date\n"
    "    display_options: [time, date]\n"
    "automation: !include automations.yaml\n",
    # A chart's values.
    "replicaCount: 2\n"
    "image:\n"
    "  repository: nginx\n"
    "  tag: \"1.25\"\n"
    "  pullPolicy: IfNotPresent\n"
    "service:\n"
    "  type: ClusterIP\n"
    "  port: 80\n"
    "resources: {}\n"
    "tolerations: []\n"
    "env:\n"
    "  - name: MODE\n"
    "    value: production\n"
    "  - name: DEBUG\n"
    "    value: \"false\"\n",
    # A CI workflow.
    "name: build\n"
    "on:\n"
    "  push:\n"
    "    branches: [main]\n"
    "jobs:\n"
    "  test:\n"
    "    runs-on: ubuntu-latest\n"
    "    steps:\n"
    "      - uses: actions/checkout@v4\n"
    "      - name: Run tests\n"
    "        run: |\n"
    "          make test\n"
    "          make lint\n",
    # A playbook.
    "- hosts: web\n"
    "  become: true\n"
    "  vars:\n"
    "    port: 8080\n"
    "    packages:\n"
    "      - nginx\n"
    "      - git\n"
    "  tasks:\n"
    "    - name: install\n"
    "      apt: {name: nginx, state: present}\n"
    "    - name: start\n"
    "      service:\n"
    "        name: nginx\n"
    "        state: started\n",
    # An application's settings, with anchors and a merge.
    "defaults: &defaults\n"
    "  timeout: 30\n"
    "  retries: 3\n"
    "production:\n"
    "  <<: *defaults\n"
    "  host: db.example.com\n"
    "  ports: [5432, 5433]\n"
    "logging:\n"
    "  level: info\n"
    "  # where logs go\n"
    "  path: /var/log/app.log\n"
    "  rotate: {size: 10, keep: 5}\n",
]

INDICATORS = list("-?:,[]{}#&*!|>'\"%@`")
TEMPLATE_LINES = ["{% if enabled %}", "{% endif %}", "{% for x in items %}", "{%- else -%}", "{# note #}"]
TEMPLATE_VALUES = ["{{ port }}", "{{ x }}/path", "\"{{ x }}\"", "{{ x | default(1) }}"]


def mutate(rng, text):
    lines = text.split("\n")[:-1]
    for _ in range(rng.choice([1, 1, 2])):
        i = rng.randrange(len(lines))
        kind = rng.randrange(7)
        if kind == 0 and len(lines) > 1:
            del lines[i]
        elif kind == 1:
            lines.insert(i, lines[i])
        elif kind == 2 and i + 1 < len(lines):
            lines[i], lines[i + 1] = lines[i + 1], lines[i]
        elif kind == 3:
            shift = rng.choice([-2, -1, 1, 2])
            lines[i] = lines[i][-shift:] if shift < 0 and lines[i].startswith(" " * -shift) else " " * max(shift, 0) + lines[i]
        elif kind == 4:
            at = rng.randrange(len(lines[i]) + 1)
            lines[i] = lines[i][:at] + rng.choice(INDICATORS) + lines[i][at:]
        elif kind == 5:
            indent = len(lines[i]) - len(lines[i].lstrip(" "))
            lines.insert(i, " " * indent + rng.choice(TEMPLATE_LINES))
        else:
            m = re.match(r"^(\s*(?:- )?[\w.]+: ).+$", lines[i])
            if m:
                lines[i] = m.group(1) + rng.choice(TEMPLATE_VALUES)
    return "\n".join(lines) + "\n"


def documents():
    rng = random.Random(20261215)
    docs = list(BASES)
    seen = set(docs)
    while len(docs) < 3000:
        text = mutate(rng, rng.choice(BASES))
        if text not in seen:
            seen.add(text)
            docs.append(text)
    return docs


class IncludeLoader(yaml.CSafeLoader):
    """PyYAML's safe loader that reads the application tag of one base as its text."""


IncludeLoader.add_constructor("!include", lambda loader, node: loader.construct_scalar(node))

_ruamel = YAML(typ="safe", pure=True)
_ruamel.constructor.add_constructor("!include", lambda constructor, node: constructor.construct_scalar(node))


def with_include(text, option):
    return corvane.loads(text, option=option, tags={"!include": lambda value: value})


def outcome(load, text):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # ruamel.yaml warns of redefined anchors
            return "value", load(text)
    except Exception as error:  # the readers' own errors; a crash would not be an Exception
        return "error", " ".join(str(error).split())


def refused_with(mine, *messages):
    return mine[0] == "error" and any(m in mine[1] for m in messages)


# Each entry: the reader it concerns, a name, the reason, an example that must still
# differ, and the test that claims generated differences for it.
KNOWN = [
    ("pyyaml,ruamel", "unhashable-key",
     "a collection as a mapping key (a template expression '{{ x }}' is a flow mapping whose key "
     "is a flow mapping) is valid YAML; the Python readers cannot build it (a dict is "
     "unhashable), corvane makes the key a tuple",
     "a: {{ x }}\n",
     lambda text, mine, theirs: mine[0] == "value" and "found unhashable key" in theirs[1]),
    ("pyyaml,ruamel", "unknown-tag",
     "a tag the call gives no meaning reads as the node's plain value (OPT_PASSTHROUGH_TAG keeps "
     "it); the safe loaders refuse a tag they have no constructor for",
     "a: !x?y b\n",
     lambda text, mine, theirs: mine[0] == "value" and "could not determine a constructor" in theirs[1]),
    ("ruamel", "mapping-on-an-empty-key-line",
     "a ':' with no key before it ends an empty implicit key, whose value may not be a block "
     "mapping on the same line (only after '?' may it be); ruamel.yaml takes it (libyaml refuses it)",
     "a: 1\n: b: c\n",
     lambda text, mine, theirs: theirs[0] == "value" and re.search(r"^\s*:\s", text, re.M) is not None
     and refused_with(mine, "cannot start on the same line as its mapping key")),
    ("ruamel", "tag-before-flow-indicator",
     "a tag ends at a flow indicator, so [!t] is a tagged empty node; ruamel.yaml takes the "
     "bracket into the tag",
     "[!t]\n",
     lambda text, mine, theirs: mine[0] == "value" and re.search(r"![\w!]*[\]}]", text) is not None),
    ("ruamel", "colon-before-flow-indicator",
     "in a flow collection a ':' before ',', ']' or '}' is a value indicator ([a:] is a pair "
     "with an empty value); ruamel.yaml keeps it in the scalar",
     "[a:]\n",
     lambda text, mine, theirs: mine[0] == "value" and re.search(r":[\]},]", text) is not None),
    ("pyyaml,ruamel", "colon-starting-flow-text",
     "in a flow collection a ':' followed by a character that may go on a plain scalar starts "
     "one ({:size: 10} has the key ':size'); libyaml and ruamel.yaml refuse it",
     "{:size: 10}\n",
     lambda text, mine, theirs: mine[0] == "value" and theirs[0] == "error"
     and re.search(r"[\[{,]\s*:[^\s,\[\]{}]", text) is not None),
    ("pyyaml", "anchor-redefined",
     "YAML lets a later anchor of the same name replace an earlier one; PyYAML refuses the second",
     "a: &x 1\nb: &x 2\nc: *x\n",
     lambda text, mine, theirs: mine[0] == "value" and "found duplicate anchor" in theirs[1]),
    ("ruamel", "duplicate-key",
     "a repeated key keeps its last value, as PyYAML reads it (OPT_DUPLICATE_KEYS_ERROR refuses "
     "it); ruamel.yaml refuses it by default",
     "a: 1\na: 2\n",
     lambda text, mine, theirs: mine[0] == "value" and "found duplicate key" in theirs[1]),
    ("pyyaml", "tag-before-flow-indicator",
     "a tag ends at a flow indicator, so [!t] is a tagged empty node; libyaml wants a blank after "
     "the tag",
     "[!t]\n",
     lambda text, mine, theirs: mine[0] == "value" and "while scanning a tag" in theirs[1]),
    ("pyyaml", "colon-before-flow-indicator",
     "in a flow collection a ':' before ',', ']' or '}' is a value indicator ([a:] is a pair with an "
     "empty value); libyaml refuses it",
     "[a:]\n",
     lambda text, mine, theirs: mine[0] == "value" and "found unexpected ':'" in theirs[1]),
    ("pyyaml", "anchor-name-characters",
     "an anchor name runs to a blank or a flow indicator (&a: names 'a:'); libyaml stops it at the "
     "first character that is not a letter, a digit, '-' or '_'",
     "&a: b\n",
     lambda text, mine, theirs: re.search(r"&[\w-]*[^\w\s,\[\]{}-]", text) is not None and (
         mine[0] == "value" or "did not find expected alphabetic or numeric character" in theirs[1])),
    ("pyyaml,ruamel", "recursive-alias",
     "an alias inside the node its anchor names (a merge of the mapping into itself) makes a "
     "recursive value; corvane refuses it, PyYAML builds it",
     "a: &x\n  b: 1\n  <<: *x\n",
     lambda text, mine, theirs: theirs[0] == "value" and refused_with(mine, "alias")),
    ("pyyaml", "flow-content-under-indented",
     "libyaml does not check the indentation of a flow collection's lines; YAML requires them "
     "right of the block collection that holds the flow one (a lone closing bracket at its "
     "column excepted), and corvane refuses them",
     "a:\n  b: [x,\ny]\n",
     lambda text, mine, theirs: theirs[0] == "value" and refused_with(
         mine, "flow content must be indented", "must be indented past its block context")),
]


def classify(reader, text, mine, theirs):
    for who, name, _reason, _example, claims in KNOWN:
        if reader in who.split(",") and claims(text, mine, theirs):
            return name
    return None


READERS = {
    "pyyaml": (COMPAT, lambda text: yaml.load(text, Loader=IncludeLoader)),
    "ruamel": (0, _ruamel.load),
}


@pytest.mark.parametrize("reader, name, reason, example", [k[:4] for k in KNOWN], ids=[k[1] for k in KNOWN])
def test_known_differences_still_differ(reader, name, reason, example):
    for who in reader.split(","):
        option, theirs_load = READERS[who]
        mine, theirs = outcome(lambda t: with_include(t, option), example), outcome(theirs_load, example)
        assert mine != theirs, f"{name} is stale for {who}: {reason}"
        assert classify(who, example, mine, theirs) == name


@pytest.mark.parametrize("reader", READERS)
def test_mutated_configurations_read_as_the_other_reader(reader):
    option, theirs_load = READERS[reader]
    docs = documents()
    counts, unexplained = compare_readers(
        docs, lambda t: outcome(lambda u: with_include(u, option), t), lambda t: outcome(theirs_load, t),
        lambda a, b: a == b, lambda t, a, b: classify(reader, t, a, b))
    print(f"\n{reader}: {len(docs)} documents: {counts}")
    assert not unexplained, "\n".join(repr(u) for u in unexplained[:15]) + f"\n({len(unexplained)} in all)"
    # Both outcomes must be there for the run to mean something.
    assert counts["agree"] and counts["both refuse"]
