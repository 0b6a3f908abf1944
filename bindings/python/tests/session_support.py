"""What the session tests share: the product's folders, a pen text, a PNG's size and the
running companions, and a fixture with a fresh folder and no session left open."""

import os
import shutil
import struct
import tempfile
import unittest
import zlib

import vlqx7310

PEN = ("20.00 30.00 0.500 0\n60.00 80.00 0.900 8\n120.00 40.00 0.700 16\n\n"
       "200.00 100.00 1.000 200\n260.00 120.00 0.400 208\n")
COMPANION = "Velsig_WPF_Wrapper.exe"
PRODUCT = os.getcwd()
COMPANION_FOLDER = os.path.join(PRODUCT, "Wrapper")


def png_size(png: bytes):
    """Width and height from a PNG's IHDR chunk, whose CRC must hold."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    length, kind = struct.unpack(">I4s", png[8:16])
    if kind != b"IHDR" or length != 13:
        raise ValueError("no IHDR first")
    body = png[16:29]
    (crc,) = struct.unpack(">I", png[29:33])
    if zlib.crc32(kind + body) != crc:
        raise ValueError("IHDR CRC mismatch")
    return struct.unpack(">II", body[:8])


def companion_pids():
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == COMPANION:
                pids.append(int(pid))
        except OSError:
            pass
    return pids


class Folder(unittest.TestCase):
    """Each test gets a fresh folder for its files, and no session left open."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.getcwd())
        self.addCleanup(shutil.rmtree, self.folder, True)
        vlqx7310.set_trace(vlqx7310.TraceMode.OFF)
        self.addCleanup(vlqx7310.set_trace, vlqx7310.log_trace)

    def session(self, **options):
        options.setdefault("companion_folder", COMPANION_FOLDER)
        session = vlqx7310.Session(vlqx7310.PadType.SIMULATED, **options)
        self.addCleanup(session.close)
        return session
