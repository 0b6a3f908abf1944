"""Sessions beside other threads and processes: a forked child, a trace set before any
session, and signing under an asyncio loop.

Run in the folder that holds Wrapper/ (sessions name it as their companion's folder);
VLQX7310_LIBRARY names the library to load.
"""

import asyncio
import os
import subprocess
import sys
import threading
import time
import unittest

import vlqx7310
from session_support import PRODUCT, COMPANION_FOLDER, png_size, Folder


class ForkAndEarlyTraceTest(Folder):
    def test_a_forked_child_is_refused_busy_at_once(self):
        vlqx7310.load().wait_ready()
        pid = os.fork()
        if pid == 0:  # the child: 0 when refused Busy within 2 s
            status = 1
            try:
                start = time.monotonic()
                try:
                    vlqx7310.Session(vlqx7310.PadType.SIMULATED,
                                     companion_folder=COMPANION_FOLDER).open()
                except vlqx7310.Busy:
                    status = 0 if time.monotonic() - start < 2 else 2
                except BaseException:
                    status = 3
            finally:
                os._exit(status)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0,
                         "1: opened, 2: Busy only after 2 s, 3: another error")

    def test_set_trace_before_the_session_names_its_library(self):
        # The product's copy, not the one VLQX7310_LIBRARY names.
        code = ("import vlqx7310\n"
                "lines = []\n"
                "vlqx7310.set_trace(lines.append)\n"
                f"with vlqx7310.Session(2, library={os.path.join(PRODUCT, 'libvlqx7310.so.1')!r},"
                f" companion_folder={COMPANION_FOLDER!r}) as session:\n"
                "    print(session.library.path)\n"
                "print(any('TRELM_Inital result=0' in line for line in lines))\n")
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.splitlines(),
                         [os.path.join(PRODUCT, "libvlqx7310.so.1"), "True"])


class AsyncTest(Folder):
    def test_sign_async_delivers_while_the_loop_runs(self):
        ticks = []

        async def main():
            async def ticker():
                while True:
                    ticks.append(time.monotonic())
                    await asyncio.sleep(0.01)

            with self.session() as session:
                tick = asyncio.get_running_loop().create_task(ticker())
                result = await asyncio.wait_for(
                    session.sign_async(output_folder=self.folder, width=64, height=32), 30)
                tick.cancel()
                return result, threading.get_ident()

        result, loop_thread = asyncio.run(main())
        self.assertEqual(loop_thread, threading.get_ident())
        self.assertTrue(result.ok)
        self.assertEqual(png_size(result.image_png), (64, 32))
        # The simulated pad takes 0.2 s: a loop blocked on the result would not have ticked.
        self.assertGreater(len(ticks), 3)

    def test_a_signing_given_up_on_is_aborted(self):
        def sync(session, folder):
            session.sign(output_folder=folder, timeout=0.02)

        def in_loop(session, folder):
            asyncio.run(asyncio.wait_for(session.sign_async(output_folder=folder), 0.02))

        for name, give_up in (("sign timeout", sync), ("cancelled await", in_loop)):
            with self.subTest(name), self.session() as session:
                folder = os.path.join(self.folder, name)
                with self.assertRaises((TimeoutError, asyncio.TimeoutError)):
                    give_up(session, folder)
                # Aborted before the pad's 0.2 s: no files, and the next signing may start.
                self.assertEqual(os.listdir(folder), [])
                self.assertTrue(session.sign(output_folder=folder, timeout=30).ok)
                self.assertTrue(session.results.empty(), "the aborted result was queued")


if __name__ == "__main__":
    unittest.main()
