#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (testing/fixtures/fuzz/NAME/) from the test fixtures.

    python3 testing/entry/fuzz/seeds.py build/bin/halangc

The script seeds are the scripts of halang/tests/corpus/*.txt; the image seeds are those scripts
compiled by halangc; the JSON, WebSocket and descriptor seeds are the raw string literals of
their tests and the block fixtures under testing/fixtures/blocks.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
OUT = os.path.join(ROOT, "testing", "fixtures", "fuzz")


def put(target, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def scripts():
    for fn in sorted(os.listdir(os.path.join(ROOT, "halang", "tests", "corpus"))):
        text = open(os.path.join(ROOT, "halang", "tests", "corpus", fn), encoding="utf-8").read()
        for m in re.finditer(r"^--- script\n(.*?)(?=^--- )", text, re.S | re.M):
            yield m.group(1)


def raw_strings(*files):
    for fn in files:
        text = open(os.path.join(ROOT, fn), encoding="utf-8").read()
        for m in re.finditer(r'R"\((.*?)\)"', text, re.S):
            yield m.group(1)


def main():
    halangc = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        for i, script in enumerate(scripts()):
            put("halang_compile", script.encode())
            src, img = os.path.join(tmp, "s.hlvn"), os.path.join(tmp, "s.img")
            open(src, "w", encoding="utf-8").write(script)
            if subprocess.run([halangc, "compile", src, "-o", img], capture_output=True).returncode == 0:
                put("halang_run", open(img, "rb").read())
    for s in raw_strings("commons/tests/json_record_test.cpp", "commons/tests/json_reader_test.cpp"):
        put("json_record", s.encode())
    for s in raw_strings("commons/tests/modules_model_test.cpp", "commons/tests/modules_model_fuzz_test.cpp"):
        put("ws_message", s.encode())
    blocks = os.path.join(ROOT, "testing", "fixtures", "blocks")
    for provider in sorted(os.listdir(blocks)):
        for version in sorted(os.listdir(os.path.join(blocks, provider))):
            for name in sorted(os.listdir(os.path.join(blocks, provider, version))):
                d = os.path.join(blocks, provider, version, name)
                parts = [open(os.path.join(d, f), "rb").read() for f in ("definition.json", "en.json", "code.hlvn")]
                put("block_descriptor", parts[0])
                put("block_descriptor", parts[0] + b"\n--- locale\n" + parts[1] + b"\n--- code\n" + parts[2])


if __name__ == "__main__":
    main()
