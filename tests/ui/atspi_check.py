"""atspi_check.py: the on-screen pad's window as a screen reader finds it over AT-SPI.

    atspi_check.py TITLE
Waits for the window, then checks that it holds the prompt, the four buttons, the signing area
with its name and description and the status line; prints every control it found. Exit code 0
when all are there, 1 otherwise.
"""
import sys
import time

import pyatspi


def walk(node, depth=0, out=None):
    out = [] if out is None else out
    try:
        out.append((node.getRoleName(), node.name or "", node.description or ""))
        for child in node:
            if child is not None:
                walk(child, depth + 1, out)
    except Exception:  # a node that went away while being read
        pass
    return out


def find_window(title, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            for window in app:
                if window is not None and window.name == title:
                    return window
        time.sleep(0.5)
    return None


def main():
    title = sys.argv[1]
    window = find_window(title)
    if window is None:
        print(f"atspi_check: no window {title!r} on the accessibility bus", file=sys.stderr)
        return 1
    controls = walk(window)
    for role, name, description in controls:
        print(f"{role}|{name}|{description}")
    wanted = [
        ("push button", "OK"), ("push button", "Undo"), ("push button", "Clear"),
        ("push button", "Cancel"), ("label", "Please sign here"),
        ("label", "Please sign in the box."),
    ]
    missing = [w for w in wanted if not any(r == w[0] and n == w[1] for r, n, _ in controls)]
    area = [c for c in controls if c[1] == "Signature area"]
    if not area or not area[0][2].startswith("Draw your signature"):
        missing.append(("the signing area", "with its name and description"))
    for role, name in missing:
        print(f"atspi_check: missing {role} {name!r}", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
