"""The wheel, only with vlqx7310/_native/ holding the native library and the companion
(build_wheel.sh puts them there and names the platform tag its files allow in
VLQX_WHEEL_PLATFORM); without them a wheel could not sign, so none is built."""

import os
import sys

from setuptools import Distribution, setup

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1 has it from wheel
    from wheel.bdist_wheel import bdist_wheel

BUNDLED = os.path.isdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "vlqx7310",
                                     "_native"))
BUILDING = any(command.startswith("bdist") for command in sys.argv[1:])
if BUILDING and not BUNDLED:
    sys.exit("the vlqx7310 wheel carries the native library and its companion, which this "
             "source folder lacks: build it from a build tree with `cmake --build --preset "
             "native --target python_wheel` (or bindings/python/build_wheel.sh OUT LIBRARY "
             "COMPANION), or use the package from the source folder on PYTHONPATH")


class BinaryDistribution(Distribution):
    # Binaries inside: installed as platform files, like an extension module's.
    def has_ext_modules(self):
        return BUNDLED


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        if not BUNDLED:
            return super().get_tag()
        # Loaded through ctypes: any Python 3 on the platform its files allow.
        return "py3", "none", os.environ.get("VLQX_WHEEL_PLATFORM") or super().get_tag()[2]


setup(distclass=BinaryDistribution, cmdclass={"bdist_wheel": PlatformWheel})
