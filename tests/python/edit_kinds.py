# The edits the document API offers, each applied at one path of a round-trip
# document, with the source lines it may change: those of the entry or item that
# holds the node (its head comments and key line included), and for comments after
# a collection the lines below it. Shared by the property test of edits and by the
# bench script that reports how often an edit's diff stays inside those lines.
import difflib

KINDS = ("assign scalar", "assign mapping", "assign sequence", "delete", "add key", "comment", "comment before",
         "comment after", "anchor", "block text")


def view_at(doc, path):
    view = doc
    for step in path:
        view = view[step]
    return view


def node_at(doc, path):
    node = doc.node
    for step in path:
        node = node[step]
    return node


def paths(doc):
    """Every path of str keys and int indexes below the first root, parents first."""
    found = set()
    for path, _ in doc.walk():
        for end in range(1, len(path) + 1):
            prefix = tuple(path[:end])
            if all(isinstance(k, (str, int)) and not isinstance(k, bool) for k in prefix):
                found.add(prefix)
    return sorted(found, key=lambda p: (len(p), repr(p)))


def last_line(node):
    """0-based index of the node's last source line."""
    line, _, end_line, end_column = node.range()
    return max(line - 1, end_line - 1 if end_column > 1 else end_line - 2)


def first_line(doc, path):
    """0-based index of the first line of the entry or item at `path`: the line after
    its previous sibling, or for a first child that of the entry holding its parent."""
    if not path:
        return 0
    parent = view_at(doc, path[:-1]) if path[:-1] else doc
    step = path[-1]
    if isinstance(step, int):
        before = step - 1 if step > 0 else None
    else:
        keys = list(parent.keys())
        at = keys.index(step)
        before = keys[at - 1] if at > 0 else None
    if before is None:
        return first_line(doc, path[:-1])
    # Flow siblings share their lines.
    return min(last_line(node_at(doc, path[:-1] + (before,))) + 1, node_at(doc, path).range()[0] - 1)


def apply(doc, kind, path, counter):
    """Makes one edit; the (first, last) source lines it may change, or None when the
    edit does not apply there or the API refuses it."""
    try:
        node = node_at(doc, path)
        first, last = first_line(doc, path), last_line(node)
        value = view_at(doc, path)
        is_map = hasattr(value, "keys")
        is_seq = not is_map and hasattr(value, "__len__") and not isinstance(value, (str, bytes))
        if kind == "assign scalar":
            node.value = f"v{counter}"
        elif kind == "assign mapping":
            node.value = {"k": [1, "two"], "n": {"x": None}}
        elif kind == "assign sequence":
            node.value = [1, {"k": "v"}, []]
        elif kind == "delete":
            if not path:
                return None
            del view_at(doc, path[:-1])[path[-1]]
        elif kind == "add key":
            if not is_map:
                return None
            view_at(doc, path)[f"new{counter}"] = counter
            # The new entry follows the last one's lines.
            first = last
            last = last + 1
        elif kind == "comment":
            node.comment = f"c{counter}"
        elif kind == "comment before":
            node.comment_before = f"b{counter}"
        elif kind == "comment after":
            old = node.comment_after
            node.comment_after = f"a{counter}"
            last += 2 + (old.count("\n") + 1 if old else 0)
            if not path:
                last = 1 << 30  # below everything the root holds
        elif kind == "anchor":
            node.anchor = f"n{counter}"
        elif kind == "block text":
            if node.style not in ("literal", "folded"):
                return None
            text = value
            lines = text.split("\n")
            lines[len(lines) // 2] = lines[len(lines) // 2] + "x" if lines[len(lines) // 2] else "x"
            node.value = "\n".join(lines)
        if is_seq and kind == "add key":
            return None
        return first, last
    except (ValueError, KeyError, TypeError, IndexError, AttributeError):
        return None


def diff_within(old, new, first, last):
    """Whether every line outside first..last (0-based, inclusive) of `old` comes back
    byte for byte, in order, with new lines only inside that stretch."""
    a = old.splitlines(keepends=True)
    b = new.splitlines(keepends=True)
    for tag, i1, i2, _, _ in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if tag != "equal" and (i1 < first or i2 > last + 1):
            return False
    return True
