#!/usr/bin/python3
"""Writes printable_table.inc: the code point ranges that Quote leaves as they are.

Printable are the letters, marks, numbers, punctuation and symbols (general categories L, M, N, P, S) and
the ASCII blank. Run it with Debian's Python (tests/generated holds the table to its output while their
Unicode versions agree), and again when that Python's Unicode data is newer:
    /usr/bin/python3 modules/terminal/make_printable_table.py > modules/terminal/printable_table.inc
"""
import unicodedata

from unicode_ranges import write_table


def printable(cp):
    return cp == 0x20 or unicodedata.category(chr(cp))[0] in "LMNPS"


def main():
    write_table("make_printable_table.py", "printable code points", printable)


if __name__ == "__main__":
    main()
