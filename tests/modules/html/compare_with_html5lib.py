#!/usr/bin/python3
"""Holds the tree builder to a second, independent implementation of the HTML standard's parsing:
random markup goes through both, and every document whose trees differ is printed.

    compare_with_html5lib.py [--count N] [--seed S] [--scripting-off] [--dump PATH]

PATH is the html_dump test tool (default build/release/tests/modules/html/html_dump). Needs Debian's
python3-html5lib. That library follows the standard of some years ago; where the two differ, the
standard and the html5lib tree-construction tests decide which is right. The markup leaves out what
the standard has changed since in ways random markup meets often (select and its content, search,
main and summary as special elements, template, frameset, ruby base elements, the line feed after
pre, listing and textarea). Differences that remain and are the library's, checked by hand:
  - the adoption agency's outer loop runs again on the element it just made;
  - "</p>" and "</br>" in SVG or MathML content end it, as a start tag of their name would;
  - white space in a table that goes to a foster parent re-opens formatting elements first;
  - "li", "dd" and "dt" in a table are foster-parented like any other element.
Exits 1 when any document differs.
"""
import argparse
import os
import random
import subprocess
import sys

import html5lib
from html5lib import treebuilders

FORMATTING = ["a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"]
BLOCKS = ["p", "div", "address", "blockquote", "center", "ul", "ol", "li", "dl", "dd", "dt", "h1", "h2",
          "form", "button", "fieldset", "figure", "nav", "section", "details"]
TABLES = ["table", "caption", "colgroup", "col", "tbody", "thead", "tfoot", "tr", "td", "th"]
OTHERS = ["span", "br", "img", "input", "wbr", "embed", "applet", "object", "marquee", "ruby", "rt", "rp",
          "head", "body", "html", "noscript", "title", "xmp", "iframe", "noembed", "style", "script", "image",
          "param", "x-custom", "y"]
FOREIGN = ["svg", "math", "mi", "mo", "mtext", "annotation-xml", "foreignObject", "desc", "g", "path", "clipPath",
           "mglyph", "malignmark"]
NAMES = FORMATTING * 3 + BLOCKS * 2 + TABLES * 2 + OTHERS + FOREIGN
TEXTS = ["x", " ", "\n", "a b", "&amp;", "&lt;", "&notin", "&#x41;", "&", "\t", "text", "\u00e4", "&nbsp;"]
ATTRIBUTES = ['class=c', 'color=red', 'size=2', 'href="h"', 'type=hidden', 'encoding="text/html"',
              'definitionurl=u', 'xlink:href=l', 'viewbox="0 0 1 1"', 'id=1', 'face=f']


def random_markup(rng):
    parts = []
    if rng.random() < 0.2:
        parts.append(rng.choice(["<!DOCTYPE html>", "<!doctype html public \"-//W3C//DTD HTML 4.0 Transitional//EN\">"]))
    for _ in range(rng.randint(1, 40)):
        r = rng.random()
        name = rng.choice(NAMES)
        if r < 0.45:
            attrs = "".join(" " + rng.choice(ATTRIBUTES) for _ in range(rng.choice([0, 0, 0, 1, 2])))
            parts.append("<%s%s%s>" % (name, attrs, "/" if rng.random() < 0.05 else ""))
        elif r < 0.75:
            parts.append("</%s>" % name)
        elif r < 0.95:
            parts.append(rng.choice(TEXTS))
        else:
            parts.append("<!--c-->")
    return "".join(parts)


def reference_tree(text, scripting):
    builder = treebuilders.getTreeBuilder("etree")
    parser = html5lib.HTMLParser(tree=builder, namespaceHTMLElements=False)
    parser.parse(text, scripting=scripting)
    out = []
    lines = parser.tree.testSerializer(parser.tree.document._element).split("\n")
    for i, line in enumerate(lines):
        if i == 0 and line.startswith("#document"):
            continue
        # The serializer indents the document's children one level and writes the doctype bare; a
        # line that does not begin with "|" goes on a text.
        if line.startswith("|"):
            line = "|" + line[2:]
        elif i == 1 and line.startswith("<!DOCTYPE"):
            line = "| " + line
        out.append(line)
    return "\n".join(out) + "\n"


def without_template_content(tree):
    """Our tree with template contents as plain children, as this library builds them."""
    out, contents = [], []  # depths of the "content" lines still open
    for line in tree.split("\n")[:-1]:
        if not line.startswith("| "):  # a line of a text
            out.append(line)
            continue
        depth = (len(line) - len(line[2:].lstrip(" ")) - 2) // 2
        while contents and depth <= contents[-1]:
            contents.pop()
        if line[2:].strip() == "content":
            contents.append(depth)
            continue
        out.append("| " + "  " * (depth - len(contents)) + line[2:].lstrip(" "))
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--scripting-off", action="store_true")
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--dump", default=os.path.join(here, "../../../build/release/tests/modules/html/html_dump"))
    args = ap.parse_args()
    rng = random.Random(args.seed)
    docs = [random_markup(rng) for _ in range(args.count)]
    command = [args.dump] + (["--scripting-off"] if args.scripting_off else [])
    ours = subprocess.run(command, input="\x1e".join(docs).encode(), stdout=subprocess.PIPE, check=True)
    trees = ours.stdout.decode().split("\x1e")[:-1]
    differ = 0
    for doc, tree in zip(docs, trees):
        tree = without_template_content(tree)
        want = reference_tree(doc, not args.scripting_off)
        if tree != want:
            differ += 1
            print("#data\n%s\n#ours\n%s#html5lib\n%s" % (doc, tree, want))
    print("%d of %d documents differ" % (differ, len(docs)), file=sys.stderr)
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
