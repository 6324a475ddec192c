"""A small tour of corvane: run with `make demo`."""

import corvane

print("corvane exports", len(corvane.__all__), "names")
