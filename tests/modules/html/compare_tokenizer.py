#!/usr/bin/python3
"""Sets the HTML tokenizer beside html5lib's (Debian's python3-html5lib) on random markup.

Texts are strung together from pieces that every tokenizer state turns on, in every state the
tokenizer starts in; each text goes through both, and the token lists (adjacent characters joined,
as in the html5lib tests) are compared. Where they differ, the standard and the html5lib test suite
decide; each genuine fault found this way became a case in tokenizer_test.cpp. html5lib 1.1 follows
an older text of the standard in a few places, listed in `older_text`; those are not reported.

    tests/modules/html/compare_tokenizer.py [--dump build/release/tests/modules/html/tokenizer_dump]
        [--seed N] [--texts N] [--pieces N]

Exits 1 when a difference is found. Not needed to build, test or run the program.
"""
import argparse
import json
import random
import subprocess
import sys

from html5lib import constants
from html5lib._tokenizer import HTMLTokenizer

PIECES = [
    "<", ">", "/", "!", "-", "--", "?", "=", "'", '"', "`", "&", "#", "x", ";", " ", "\t", "\n", "\r", "\r\n",
    "\f", "\0", "a", "A", "b", "B", "z", "1", "9", "\u00e9", "\U0001F600", "<a", "</a", "<b", "<A", "</", "<!",
    "<!-", "<!--", "-->", "--!>", "--!", "<!-->", "<!--->", "<!--\0", "<?", "<!DOCTYPE", "<!doctype", " html",
    "PUBLIC", "SYSTEM", "public", "system", '<!DOCTYPE html PUBLIC "a" \'b\'>', "<!DOCTYPE x SYSTEM>",
    "<!DOCTYPE x PUBLIC'a'>", '<!DOCTYPE x SYSTEM"b"c>', "<![CDATA[", "]]>", "]", "]]", "&amp", "&amp;", "&AMP",
    "&not", "&notin", "&notit;", "&lt", "&gt;", "&Aacute", "&CounterClockwiseContourIntegral;", "&#", "&#x",
    "&#X", "&#65", "&#x41", "&#0;", "&#9;", "&#13;", "&#x7F;", "&#x80", "&#128;", "&#xD800;", "&#xFDD0;",
    "&#x1F600;", "&#1114112;", "&#x10FFFF;", "&=", "&a=", "<script>", "</script>", "<script", "</script",
    "</script >", "<SCRIPT>", "<script><!--", "<!--<script>", "<!--<script", "<title>", "</title>", "</TITLE>",
    "</title/>", "</title x>", "<textarea>", "</textarea>", "<style>", "</style", "<xmp>", "x=y", " x=y",
    " x='y'", ' x="y"', " x", " a=&amp", " a=&ampx", " a='&notin;'", ' a="&lt="', "/>", "<br/>", "<a b c>",
]
STATES = {"data": "dataState", "rcdata": "rcdataState", "rawtext": "rawtextState", "script": "scriptDataState",
          "plaintext": "plaintextState", "cdata": "cdataSectionState"}
LAST_START_TAG = {"data": "", "rcdata": "title", "rawtext": "style", "script": "script", "plaintext": "",
                  "cdata": ""}


def html5lib_tokens(text, state):
    """The tokens as html5lib's own test harness writes them."""
    tokenizer = HTMLTokenizer(text)
    tokenizer.state = getattr(tokenizer, STATES[state])
    if LAST_START_TAG[state]:
        tokenizer.currentToken = {"type": "startTag", "name": LAST_START_TAG[state]}
    kinds = {v: k for k, v in constants.tokenTypes.items()}
    out = []
    for token in tokenizer:
        kind = kinds[token["type"]]
        if kind in ("Characters", "SpaceCharacters"):
            if out and out[-1][0] == "Character":
                out[-1][1] += token["data"]
            else:
                out.append(["Character", token["data"]])
        elif kind == "StartTag":
            tag = ["StartTag", token["name"], dict(token["data"].items())]
            if token["selfClosing"]:
                tag.append(True)
            out.append(tag)
        elif kind == "EndTag":
            out.append(["EndTag", token["name"]])
        elif kind == "Comment":
            out.append(["Comment", token["data"]])
        elif kind == "Doctype":
            out.append(["DOCTYPE", token["name"], token["publicId"], token["systemId"], token["correct"]])
    return out


def older_text(state, text, ours, theirs):
    """Whether the lists differ only where html5lib 1.1 follows an older text of the standard."""
    # A NUL in a CDATA section is passed on as it is (html5lib: U+FFFD, as the standard once said).
    if state == "cdata" and "\0" in text:
        return True
    # A doctype that ends before its name has no name (html5lib: an empty one).
    theirs = [t[:1] + [None] + t[2:] if t[0] == "DOCTYPE" and t[1] == "" else t for t in theirs]
    # After "<!--" or "<!---" a NUL is read in the comment state; html5lib stays in the comment start
    # (or start dash) state, where a ">" then ends the comment (or a "-" is added again).
    if "<!--\0" in text or "<!---\0" in text:
        return True
    return ours == theirs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dump", default="build/release/tests/modules/html/tokenizer_dump")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--texts", type=int, default=20000)
    parser.add_argument("--pieces", type=int, default=30, help="the most pieces in one text")
    args = parser.parse_args()

    rnd = random.Random(args.seed)
    cases = []
    for _ in range(args.texts):
        state = rnd.choice(list(STATES)) if rnd.random() < 0.4 else "data"
        cases.append((state, "".join(rnd.choice(PIECES) for _ in range(rnd.randint(1, args.pieces)))))
    records = "".join("%s\x1f%s\x1f%s\x1e" % (s, LAST_START_TAG[s], t) for s, t in cases).encode("utf-8")
    lines = subprocess.run([args.dump], input=records, capture_output=True, check=True).stdout.decode().splitlines()
    if len(lines) != len(cases):
        sys.exit("%s answered %d of %d texts" % (args.dump, len(lines), len(cases)))

    differences = 0
    for (state, text), line in zip(cases, lines):
        ours = json.loads(line)
        theirs = html5lib_tokens(text, state)
        if ours != theirs and not older_text(state, text, ours, theirs):
            differences += 1
            if differences <= 20:
                print("%s %r\n  ours:    %s\n  html5lib: %s" % (state, text, json.dumps(ours, ensure_ascii=False),
                                                               json.dumps(theirs, ensure_ascii=False)))
    print("%d texts, %d differences" % (len(cases), differences))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
