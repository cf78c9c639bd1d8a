#!/usr/bin/python3
"""Writes format_table.inc: the code point ranges that Escape writes as \\u escapes although they are valid.

These are the format characters (general category Cf: bidirectional overrides and isolates, zero-width
characters, the byte-order mark...) and the line and paragraph separators (Zl, Zp): a terminal shows none
of them, and each can reorder, hide or break what is read around it. Run it with Debian's Python
(tests/generated holds the table to its output while their Unicode versions agree), and again when that
Python's Unicode data is newer:
    /usr/bin/python3 modules/terminal/make_format_table.py > modules/terminal/format_table.inc
"""
import unicodedata

from unicode_ranges import write_table


def hidden(cp):
    return unicodedata.category(chr(cp)) in ("Cf", "Zl", "Zp")


def main():
    write_table("make_format_table.py", "the code points of categories Cf, Zl and Zp", hidden)


if __name__ == "__main__":
    main()
