#!/usr/bin/env python3
"""A document's VB6/VBA Declare lines against the DLL's exports: each declared function is
exported under its name with the stack size (the .def's @N) that its parameters take, four
bytes each in 32-bit VB6 (a Long, or a record passed by reference). Exit 1 naming a mismatch."""
import re
import sys


def main(readme, deffile):
    text = open(readme, encoding="utf-8").read()
    # A Declare may continue on the next line after " _".
    text = re.sub(r" _\n\s*", " ", text)
    declares = re.findall(r'Declare Function (\w+) Lib "VLQX7310\.dll" \(([^)]*)\)', text)
    if not declares:
        print("no Declare lines found in " + readme)
        return 1
    exports = dict(re.findall(r"^\s*(VLQX7310_\w+)@(\d+)\s*$", open(deffile).read(), re.M))
    failed = False
    for name, params in declares:
        count = len([p for p in params.split(",") if p.strip()])
        if name not in exports:
            print(f"{name}: declared but not exported")
            failed = True
        elif int(exports[name]) != 4 * count:
            print(f"{name}: declared with {count} parameters, exported as @{exports[name]}")
            failed = True
        else:
            print(f"{name}: @{exports[name]} as declared")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
