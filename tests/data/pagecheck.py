#!/usr/bin/env python3
"""Checks one rendered administration page read from standard input.

Prints what a browser would act on, one item a line ("html data-lang=...",
"stylesheet HREF", "refresh CONTENT", "form METHOD ENCTYPE ACTION FIELDS...",
"link HREF"), and one "ERROR: ..." line for each fault found:
  - elements not closed, or closed out of order;
  - duplicate ids; label "for" and aria-labelledby naming no id;
  - a text in several languages that is not a run of class "t" elements with
    lang en, zh-Hant, zh-Hans and ja, in that order, each with some text;
  - visible text outside such runs, other than the values given as arguments
    (the page's variables) and elements marked translate="no".
Exits 1 when any fault was found.
"""

import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
        "meta", "source", "track", "wbr"}
LANGS = ["en", "zh-Hant", "zh-Hans", "ja"]
HIDDEN_TEXT = {"script", "style", "title"}


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag = tag
        self.attrs = dict(attrs)
        self.parent = parent
        self.children = []
        self.text = ""

    def classes(self):
        return (self.attrs.get("class") or "").split()

    def is_translation(self):
        return "t" in self.classes()

    def exempt(self):
        node = self
        while node is not None:
            if node.tag in HIDDEN_TEXT or node.is_translation() or node.attrs.get("translate") == "no":
                return True
            node = node.parent
        return False


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", [], None)
        self.stack = [self.root]
        self.errors = []
        self.nodes = []
        self.texts = []  # (node, text)

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.stack[-1])
        self.stack[-1].children.append(node)
        self.nodes.append(node)
        if tag not in VOID:
            self.stack.append(node)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag in VOID:
            self.errors.append(f"end tag of void element </{tag}>")
            return
        if len(self.stack) < 2 or self.stack[-1].tag != tag:
            self.errors.append(f"</{tag}> closes <{self.stack[-1].tag}>")
            return
        self.stack.pop()

    def handle_data(self, data):
        node = self.stack[-1]
        node.text += data
        self.texts.append((node, data))


def check_translations(page):
    errors = []
    for parent in [page.root] + page.nodes:
        run = [c for c in parent.children if c.is_translation()]
        langs = [c.attrs.get("lang") for c in run]
        if len(langs) % 4 or any(langs[i:i + 4] != LANGS for i in range(0, len(langs), 4)):
            errors.append(f"translations under <{parent.tag}> come as {langs}")
        for c in run:
            if not text_of(c).strip():
                errors.append(f"empty {c.attrs.get('lang')} text under <{parent.tag}>")
    return errors


def text_of(node):
    return node.text + "".join(text_of(c) for c in node.children)


def check_plain_text(page, allowed):
    errors = []
    for node, data in page.texts:
        if node.exempt():
            continue
        rest = data
        for value in allowed:
            if value:
                rest = rest.replace(value, "")
        if any(ch.isalpha() for ch in rest):
            errors.append(f"untranslated text {data.strip()!r} in <{node.tag}>")
    return errors


def check_references(page):
    errors = []
    ids = [n.attrs["id"] for n in page.nodes if "id" in n.attrs]
    for dup in sorted({i for i in ids if ids.count(i) > 1}):
        errors.append(f"duplicate id {dup!r}")
    for n in page.nodes:
        for attr in ("for", "aria-labelledby"):
            for ref in (n.attrs.get(attr) or "").split():
                if ref not in ids:
                    errors.append(f"<{n.tag} {attr}={ref!r}> names no element")
    return errors


def describe(page):
    lines = []
    for n in page.nodes:
        if n.tag == "html":
            lines.append(f"html data-lang={n.attrs.get('data-lang')}")
        elif n.tag == "link" and n.attrs.get("rel") == "stylesheet":
            lines.append(f"stylesheet {n.attrs.get('href')}")
        elif n.tag == "meta" and (n.attrs.get("http-equiv") or "").lower() == "refresh":
            lines.append(f"refresh {n.attrs.get('content')}")
        elif n.tag == "a" and "href" in n.attrs:
            lines.append(f"link {n.attrs['href']}")
        elif n.tag == "form":
            lines.append(describe_form(n))
    return lines


def describe_form(form):
    fields = []

    def walk(node):
        for c in node.children:
            if c.tag in ("input", "select", "textarea") and "name" in c.attrs:
                kind = c.attrs.get("type", "text") if c.tag == "input" else c.tag
                if kind == "hidden":
                    fields.append(f"{c.attrs['name']}={c.attrs.get('value', '')}")
                else:
                    fields.append(f"{c.attrs['name']}:{kind}")
            walk(c)

    walk(form)
    method = (form.attrs.get("method") or "get").lower()
    enctype = form.attrs.get("enctype") or "application/x-www-form-urlencoded"
    return " ".join(["form", method, enctype, form.attrs.get("action", "")] + fields)


def main():
    page = Page()
    page.feed(sys.stdin.read())
    page.close()
    errors = list(page.errors)
    if len(page.stack) > 1:
        errors.append("not closed: " + " ".join(f"<{n.tag}>" for n in page.stack[1:]))
    errors += check_translations(page)
    errors += check_plain_text(page, sys.argv[1:])
    errors += check_references(page)
    for line in describe(page):
        print(line)
    for e in errors:
        print("ERROR: " + e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
