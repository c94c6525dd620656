#!/usr/bin/env python3
"""Writes a zip archive from a JSON list on standard input, including entries no zip tool would make.

makezip.py OUT.zip [--store] < [{"name": "P/qmldir", "data": "text"}, {"name": "P/a.so", "file": "/path/to/copy"},
                      {"name": "P/link", "link": "target"}, ...]
"""
import json
import sys
import zipfile

entries = json.load(sys.stdin)
method = zipfile.ZIP_STORED if "--store" in sys.argv[2:] else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(sys.argv[1], "w", method) as archive:
    for entry in entries:
        if "link" in entry:
            info = zipfile.ZipInfo(entry["name"])
            info.create_system = 3  # Unix, so the mode below marks a symbolic link
            info.external_attr = (0o120777 << 16)
            archive.writestr(info, entry["link"])
        elif "file" in entry:
            archive.write(entry["file"], entry["name"])
        else:
            data = entry.get("data", "")
            archive.writestr(entry["name"], data.encode() if isinstance(data, str) else bytes(data))
