#!/usr/bin/env python3
"""Checks every quoted #include under Src/ against the layer table of ARCHITECTURE.md.

A file may include its own folder, the folders its row lists under "may include" and the public
header; a folder inside a layer's folder (a backend such as platform/posix/) is private to the
files in it, and a header of the private headers' table only to the folders its row names. The table is checked too: a row may list only folders of lower layers or of the
libraries apart. Usage: check-layers.py [ROOT] (ROOT holds ARCHITECTURE.md, Src/ and include/).
Exit status 0 when every include keeps to the table, 1 with one line per break otherwise.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
FOLDER = re.compile(r"`([a-z0-9_]+)/`")
HEADER = re.compile(r"^`([a-z0-9_/]+\.h)`$")


def read_table(architecture):
    """Returns {folder: (layer, set of folders it may include)} from the Layers table, and
    {header: set of folders that may include it} from the private headers' table."""
    rows = {}
    private = {}
    in_layers = False
    for line in architecture.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_layers = line.strip() == "## Layers"
            continue
        if not in_layers or not line.startswith("|"):
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        header = HEADER.match(cells[0])
        if header and len(cells) >= 2:
            private[header.group(1)] = set(FOLDER.findall(cells[1]))
            continue
        if len(cells) < 3 or not (cells[0].isdigit() or cells[0] == "apart"):
            continue
        layer = int(cells[0]) if cells[0].isdigit() else None
        allowed = set(FOLDER.findall(cells[2]))
        for folder in FOLDER.findall(cells[1]):
            rows[folder] = (layer, allowed)
    return rows, private


def table_faults(rows):
    faults = []
    for folder, (layer, allowed) in sorted(rows.items()):
        for other in sorted(allowed):
            if other not in rows:
                faults.append(f"ARCHITECTURE.md: {folder}/ may include {other}/, which has no row")
                continue
            other_layer = rows[other][0]
            if other_layer is not None and (layer is None or other_layer >= layer):
                faults.append(
                    f"ARCHITECTURE.md: {folder}/ (layer {layer or 'apart'}) may include "
                    f"{other}/ (layer {other_layer}), which is not below it")
    return faults


def include_faults(root, rows, private_headers):
    src = root / "Src"
    public = root / "include"
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src)
        folder = rel.parts[0]
        if folder not in rows:
            faults.append(f"Src/{rel}: folder {folder}/ has no row in the layer table")
            continue
        allowed = rows[folder][1] | {folder}
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = pathlib.PurePosixPath(match.group(1))
            where = f"Src/{rel}:{number}: #include \"{target}\""
            if len(target.parts) == 1:
                if not (public / target).is_file() and not (path.parent / target).is_file():
                    faults.append(f"{where}: neither the public header nor a neighbour")
                continue
            if target.parts[0] not in allowed:
                faults.append(f"{where}: {folder}/ may not include {target.parts[0]}/")
                continue
            readers = private_headers.get(str(target))
            if readers is not None and folder not in readers:
                faults.append(f"{where}: only {', '.join(sorted(readers))} may include it")
                continue
            private = pathlib.PurePosixPath(*target.parts[:-1])
            if len(private.parts) > 1 and pathlib.PurePosixPath(*rel.parts[:-1]) != private:
                faults.append(f"{where}: {private}/ is private to its own files")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    rows, private_headers = read_table(root / "ARCHITECTURE.md")
    if not rows:
        print("ARCHITECTURE.md: no layer table under ## Layers", file=sys.stderr)
        return 1
    faults = table_faults(rows) + include_faults(root, rows, private_headers)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
