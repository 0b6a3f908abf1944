"""The Linux wheel's manylinux tag (PEP 600), from what its ELF files need, as readelf reads it.

    manylinux.py repair NATIVE_DIR   copies into NATIVE_DIR the libraries its ELF files need that
                                     the policy does not allow but the wheel may carry, and points
                                     each file's RUNPATH at them (patchelf); prints the tag
    manylinux.py tag NATIVE_DIR      prints the tag the files allow
    manylinux.py check WHEEL         fails unless the wheel's tag is the one its files allow and
                                     every library they need is allowed or carried

The tag is manylinux_2_NN_ARCH, NN the highest GLIBC_2.NN symbol version any file needs: a
distribution with glibc 2.NN or later then runs them. The allowed libraries are the ones such a
distribution has (the manylinux policy's list); the rest must be inside the wheel.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from typing import Dict, List, Set, Tuple

# Libraries a manylinux distribution provides: glibc's, the C++ runtime's, and the X11, GL and
# GLib libraries the manylinux policy lists.
ALLOWED = {
    "libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0", "libutil.so.1",
    "libnsl.so.1", "libresolv.so.2", "libgcc_s.so.1", "libstdc++.so.6",
    "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1",
    "libX11.so.6", "libXext.so.6", "libXrender.so.1", "libICE.so.6", "libSM.so.6", "libGL.so.1",
    "libgobject-2.0.so.0", "libgthread-2.0.so.0", "libglib-2.0.so.0",
}
# What the wheel carries rather than asks of the system.
CARRIED = {"libgcrypt.so.20", "libgpg-error.so.0", "libksba.so.8", "libz.so.1"}
MACHINES = {"Advanced Micro Devices X86-64": "x86_64", "AArch64": "aarch64"}


def readelf(*args: str) -> str:
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True,
                          text=True).stdout


def is_elf(path: str) -> bool:
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def needed(path: str) -> List[str]:
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("-d", path))


def glibc_needs(path: str) -> List[Tuple[int, int]]:
    """The GLIBC_x.y versions the file's version-needs section asks of libc and its kin."""
    text = readelf("-V", path)
    at = text.find("Version needs section")
    if at < 0:
        return []
    return [(int(a), int(b)) for a, b in
            re.findall(r"Name: GLIBC_(\d+)\.(\d+)(?:\.\d+)?\s", text[at:])]


def machine(path: str) -> str:
    found = re.search(r"Machine:\s+(.+)", readelf("-h", path))
    name = found.group(1).strip() if found else "?"
    if name not in MACHINES:
        raise SystemExit(f"{path}: no manylinux tag for the machine {name!r}")
    return MACHINES[name]


def elf_files(top: str) -> List[str]:
    files = []
    for folder, _, names in os.walk(top):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if not os.path.islink(path) and is_elf(path):
                files.append(path)
    return sorted(files)


def tag_of(files: List[str]) -> str:
    if not files:
        raise SystemExit("no ELF file to tag")
    arches = {machine(f) for f in files}
    if len(arches) != 1:
        raise SystemExit(f"ELF files of more than one machine: {sorted(arches)}")
    versions = [v for f in files for v in glibc_needs(f)] or [(2, 17)]
    major, minor = max(versions)
    return f"manylinux_{major}_{minor}_{arches.pop()}"


def problems(files: List[str], carried: Set[str], root: str) -> List[str]:
    found = []
    for path in files:
        for lib in needed(path):
            if lib not in ALLOWED and lib not in carried:
                found.append(f"{os.path.relpath(path, root)} needs {lib}, which the policy does not allow and the "
                             f"wheel does not carry")
    return found


def system_path(lib: str, of: str) -> str:
    """Where the loader finds lib for the file of, as ldd reports it."""
    out = subprocess.run(["ldd", of], check=True, capture_output=True, text=True).stdout
    found = re.search(rf"^\s*{re.escape(lib)} => (\S+)", out, re.M)
    if not found:
        raise SystemExit(f"{of} needs {lib}, which the loader does not find here")
    return found.group(1)


def repair(native: str) -> str:
    files = elf_files(native)
    queue, carried = list(files), set()
    while queue:
        path = queue.pop()
        for lib in needed(path):
            if lib in CARRIED and lib not in carried:
                target = os.path.join(native, lib)
                shutil.copy(system_path(lib, path), target)
                os.chmod(target, 0o755)
                carried.add(lib)
                queue.append(target)
    for path in elf_files(native):
        # Each file finds the carried libraries in the wheel's native folder, not the system's.
        up = os.path.relpath(native, os.path.dirname(path))
        runpath = "$ORIGIN" if up == "." else f"$ORIGIN/{up}"
        subprocess.run(["patchelf", "--set-rpath", runpath, path], check=True)
    found = problems(elf_files(native), carried | set(os.listdir(native)), native)
    if found:
        raise SystemExit("\n".join(found))
    return tag_of(elf_files(native))


def check(wheel: str) -> str:
    name = os.path.basename(wheel)
    parts = name[:-len(".whl")].split("-")
    if len(parts) < 5:
        raise SystemExit(f"{name} is not a wheel's name")
    platforms = parts[-1].split(".")
    with tempfile.TemporaryDirectory() as tmp:
        with zipfile.ZipFile(wheel) as archive:
            archive.extractall(tmp)
        files = elf_files(tmp)
        carried: Dict[str, str] = {}
        for path in files:
            carried.setdefault(os.path.basename(path), path)
        found = problems(files, set(carried), tmp)
        expected = tag_of(files)
        shown = [os.path.relpath(f, tmp) for f in files]
    if found:
        raise SystemExit("\n".join(found))
    if platforms != [expected]:
        raise SystemExit(f"{name} is tagged {'.'.join(platforms)}; its files "
                         f"({', '.join(shown)}) allow {expected}")
    return expected


def main(argv: List[str]) -> int:
    if len(argv) != 3 or argv[1] not in ("repair", "tag", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    command, where = argv[1], argv[2]
    if command == "repair":
        print(repair(where))
    elif command == "tag":
        print(tag_of(elf_files(where)))
    else:
        print(check(where))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
