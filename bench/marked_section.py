"""A section of a Markdown file that a report writes between its own two
markers: replaced where the markers stand, else added at the end, so that
every other line of the document stays as its authors wrote it."""
import os


def write_section(out_md, new, begin, end):
    old = open(out_md).read() if os.path.exists(out_md) else ""
    if begin in old and end in old:
        text = old[:old.index(begin)] + new + old[old.index(end) + len(end):].lstrip("\n")
    else:
        text = old.rstrip("\n") + ("\n\n" if old else "") + new
    with open(out_md, "w") as file:
        file.write(text)
