"""Converts a reStructuredText file to HTML with docutils, printing the body."""
import sys

import docutils.core


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    html = docutils.core.publish_string(text, writer_name="html5").decode("utf-8")
    print(html[html.index("<body>"):html.index("</body>")])
