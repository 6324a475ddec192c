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


def placed(node):
    """Whether the node has a place of its own in the text (an empty value has none)."""
    return node.range() != (1, 1, 1, 1) or node.value is not None


def last_line(node):
    """0-based index of the node's last source line."""
    line, _, end_line, end_column = node.range()
    return max(line - 1, end_line - 1 if end_column > 1 else end_line - 2)


def siblings(doc, path):
    """The steps to the node's previous and next siblings (None where there is none)."""
    parent = view_at(doc, path[:-1]) if path[:-1] else doc
    step = path[-1]
    if isinstance(step, int):
        return (step - 1 if step > 0 else None), (step + 1 if step + 1 < len(parent) else None)
    keys = list(parent.keys())
    at = keys.index(step)
    return (keys[at - 1] if at > 0 else None), (keys[at + 1] if at + 1 < len(keys) else None)


def first_line(doc, path):
    """0-based index of the first line of the entry or item at `path`: the line after
    its previous sibling, or for a first child that of the entry holding its parent."""
    if not path:
        return 0
    before, _ = siblings(doc, path)
    if before is None:
        return first_line(doc, path[:-1])
    after_before = entry_end(doc, path[:-1] + (before,), False) + 1
    node = node_at(doc, path)
    # Flow siblings share their lines.
    return min(after_before, node.range()[0] - 1) if placed(node) else after_before


def entry_end(doc, path, to_next=True):
    """0-based index of the last line of the entry or item at `path`; `to_next` takes
    in the lines up to its next sibling, or for a last child up to the end of the entry
    holding its parent."""
    node = node_at(doc, path)
    own = last_line(node) if placed(node) else first_line(doc, path)
    if not to_next:
        return own
    if not path:
        return 1 << 30
    _, after = siblings(doc, path)
    if after is None:
        return max(own, entry_end(doc, path[:-1]))
    return max(own, first_line(doc, path[:-1] + (after,)) - 1)


def through_alias(doc, path):
    """Whether the path passes an alias: an edit there lands at the anchor."""
    node = doc.node
    for step in path:
        if node.is_alias:
            return True
        node = node[step]
    return node.is_alias


def apply(doc, kind, path, counter):
    """Makes one edit; the (first, last) source lines it may change, or None when the
    edit does not apply there or the API refuses it."""
    try:
        node = node_at(doc, path)
        first, last = first_line(doc, path), entry_end(doc, path)
        if through_alias(doc, path):
            first, last = 0, 1 << 30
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
            # The first key after a "- " hands the dash to the next key's line.
            last += 1
            del view_at(doc, path[:-1])[path[-1]]
        elif kind == "add key":
            if not is_map:
                return None
            view_at(doc, path)[f"new{counter}"] = counter
        elif kind == "comment":
            node.comment = f"c{counter}"
        elif kind == "comment before":
            node.comment_before = f"b{counter}"
        elif kind == "comment after":
            node.comment_after = f"a{counter}"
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


def variants(text):
    """A fixture as written, with CR LF line ends, and each after a byte-order mark."""
    crlf = text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return [text, crlf, b"\xef\xbb\xbf" + text, b"\xef\xbb\xbf" + crlf]


class Outcome:
    def __init__(self, text, out, window, reads_back):
        self.text, self.out, self.window, self.reads_back = text, out, window, reads_back
        self.local = diff_within(text.decode("utf-8-sig"), out.decode("utf-8-sig"), *window)


def reads_back(doc, out):
    import corvane
    try:
        corvane.loads_all(out)
        return corvane.loads(out, option=corvane.OPT_ROUND_TRIP).to_dict() == doc.to_dict()
    except corvane.CorvaneError:
        return False


def every_edit(text):
    """Each edit kind at each path of the text's first document (and at its root), one
    edit on a fresh load each time: (kind, path, Outcome) for those the API takes."""
    import corvane
    base = corvane.loads(text, option=corvane.OPT_ROUND_TRIP)
    for path in [()] + paths(base):
        for counter, kind in enumerate(KINDS):
            doc = corvane.loads(text, option=corvane.OPT_ROUND_TRIP)
            window = apply(doc, kind, path, counter)
            if window is None:
                continue
            # A flow collection's closing bracket may stand on a line of its own, past
            # the node's recorded end.
            lines = text.decode("utf-8-sig").splitlines()
            first, last = window
            while last + 1 < len(lines) and lines[last + 1].lstrip().startswith(("]", "}")):
                last += 1
            window = first, last
            out = doc.to_yaml()
            yield kind, path, Outcome(text, out, window, reads_back(doc, out))
