"""The links of the guides as shipped: every link of a Markdown file to another file of the
unpacked release (and to a heading of it) resolves there, as a reader's viewer follows it."""
import os
import re
import unicodedata

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# [text](target) and ![text](target); a target ends at a space (a title may follow) or ")".
LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"`+[^`]*`+")


def prose_lines(text):
    """The lines outside fenced code blocks: a "#include" in a block is no heading."""
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield line


def anchor_of(heading):
    """The anchor a heading gets in the common Markdown viewers: the text lower-cased, its
    markup and punctuation but hyphens and underscores dropped, spaces made hyphens."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text stays
    text = text.replace("`", "").lower()
    kept = "".join(c for c in text if c in " -_" or unicodedata.category(c)[0] in "LN")
    return kept.replace(" ", "-")


def anchors(text):
    """Every heading's anchor; a repeated one gets -1, -2 ... as the viewers number them."""
    seen = {}
    found = set()
    for line in prose_lines(text):
        match = HEADING.match(line)
        if not match:
            continue
        anchor = anchor_of(match[2])
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        found.add(anchor if count == 0 else f"{anchor}-{count}")
    return found


def links(text):
    for line in prose_lines(text):
        for match in LINK.finditer(CODE_SPAN.sub("", line)):
            yield match[1]


def broken_links(root, guide):
    """The problems of one guide's links: a file they name that the tree has not, a heading
    they name that the file has not. Links to other sites are not followed."""
    problems = []
    with open(os.path.join(root, guide), encoding="utf-8") as f:
        text = f.read()
    for target in links(text):
        if re.match(r"[a-z][a-z0-9+.-]*:", target, re.IGNORECASE):
            continue
        path, _, anchor = target.partition("#")
        named = os.path.normpath(os.path.join(os.path.dirname(guide), path)) if path else guide
        file = os.path.join(root, named)
        if named.startswith("..") or not os.path.isfile(file):
            problems.append(f"{guide} links to {target}, but {named} is not in the release")
            continue
        if anchor and named.endswith(".md"):
            with open(file, encoding="utf-8") as f:
                if anchor not in anchors(f.read()):
                    problems.append(f"{guide} links to {target}, but {named} has no such heading")
    return problems
