#!/usr/bin/env python3
"""Writes a zip archive from a JSON list on standard input, including entries no zip tool would make.

makezip.py OUT.zip < [{"name": "P/qmldir", "data": "text"}, {"name": "P/link", "link": "target"}, ...]
"""
import json
import sys
import zipfile

entries = json.load(sys.stdin)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    for entry in entries:
        if "link" in entry:
            info = zipfile.ZipInfo(entry["name"])
            info.create_system = 3  # Unix, so the mode below marks a symbolic link
            info.external_attr = (0o120777 << 16)
            archive.writestr(info, entry["link"])
        else:
            data = entry.get("data", "")
            archive.writestr(entry["name"], data.encode() if isinstance(data, str) else bytes(data))
