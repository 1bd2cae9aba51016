"""An import-heavy application: the standard library's modules that a
networked tool with a database and a command line imports, and some fifty
modules of its own (heavyparts, which the benchmark writes beside it). Its
run is its imports and a little work with each; the product's uploads are
turned off, so that the exit is the interpreter's own."""

import argparse
import asyncio
import dataclasses
import decimal
import email.message
import http.client
import json
import logging
import sqlite3
import ssl
import urllib.request
import xml.etree.ElementTree as ElementTree

import heavyparts


def main():
    try:
        import stub
    except ImportError:
        pass
    else:
        stub.set_upload_logs(0)
    parser = argparse.ArgumentParser(prog="heavy")
    parser.add_argument("--count", type=int, default=3)
    args = parser.parse_args([])
    logging.getLogger("heavy").debug("starting")
    message = email.message.EmailMessage()
    message["Subject"] = "report"
    with sqlite3.connect(":memory:") as db:
        db.execute("create table t (x)")
    tree = ElementTree.fromstring("<a><b/></a>")
    totals = heavyparts.run(args.count)
    json.dumps({"total": str(decimal.Decimal(totals) / 3), "tags": [e.tag for e in tree]})
    return (asyncio, dataclasses, http.client, ssl, urllib.request)
