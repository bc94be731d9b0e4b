#!/usr/bin/env python3
"""Validates JSON files against one of the project's JSON Schemas (draft
2020-12), after checking the schema itself.

Usage: validate_json.py SCHEMA FILE [--lines]
With --lines every line of FILE is one document (JSON Lines). Prints one
line per invalid document and exits 1 when there is any, 2 when the schema
or a file cannot be read."""
import json
import sys

import jsonschema


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    schema_path, file_path = sys.argv[1], sys.argv[2]
    lines = "--lines" in sys.argv[3:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    with open(file_path, "rb") as f:
        text = f.read().decode("utf-8")
    documents = text.split("\n")[:-1] if lines else [text]
    if lines and text and not text.endswith("\n"):
        print(f"{file_path}: the last line has no line end")
        return 1
    bad = 0
    for number, document in enumerate(documents, 1):
        try:
            value = json.loads(document)
        except ValueError as error:
            print(f"{file_path}:{number}: not JSON: {error}")
            bad += 1
            continue
        for error in validator.iter_errors(value):
            print(f"{file_path}:{number}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
            bad += 1
    print(f"{len(documents)} documents, {bad} errors")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
