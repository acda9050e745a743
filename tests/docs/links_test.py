"""The links of the documentation (README.md, docs/*.md, docs/api/*.md) lead somewhere: every
relative link names a file of the tree, and every #anchor a heading of the page it points at,
so a renamed file, section or interface shows up here rather than as a dead link."""

import glob
import os
import re
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LINK = re.compile(r'\]\(([^)\s]+)\)')
HEADING = re.compile(r'^#{1,6}\s+(.*?)\s*$')


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped, spaces
    as hyphens."""
    text = re.sub(r'[`*]', '', heading).strip().lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(path):
    out = set()
    in_code = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_code = not in_code
            elif not in_code:
                m = HEADING.match(line)
                if m:
                    out.add(slug(m.group(1)))
    return out


def pages():
    return [os.path.join(ROOT, "README.md")] + sorted(
        glob.glob(os.path.join(ROOT, "docs", "*.md")) + glob.glob(os.path.join(ROOT, "docs", "api", "*.md")))


class DocLinksTest(unittest.TestCase):
    def test_slugs_follow_the_renderer(self):
        self.assertEqual(slug("1. The installed kit"), "1-the-installed-kit")
        self.assertEqual(slug("GetMediaIcon"), "getmediaicon")
        self.assertEqual(slug("Dialogs and user-interface services"),
                         "dialogs-and-user-interface-services")

    def test_every_relative_link_resolves(self):
        checked = 0
        for page in pages():
            with open(page, encoding="utf-8") as f:
                text = f.read()
            text = re.sub(r'```.*?```', '', text, flags=re.S)
            for target in LINK.findall(text):
                if re.match(r'[a-z]+:', target):
                    continue  # an outside address
                path, _, anchor = target.partition("#")
                where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                with self.subTest(page=os.path.relpath(page, ROOT), link=target):
                    self.assertTrue(os.path.exists(where), f"{where} does not exist")
                    if anchor and where.endswith(".md"):
                        self.assertIn(anchor, anchors(where))
                checked += 1
        self.assertGreater(checked, 0)


if __name__ == "__main__":
    unittest.main()
