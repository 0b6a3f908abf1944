"""The wheel: pure Python, or, when vlqx7310/_native/ holds the native library and the companion
(build_wheel.sh puts them there), tagged for this platform since it carries its binaries."""

import os

from setuptools import Distribution, setup

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1 has it from wheel
    from wheel.bdist_wheel import bdist_wheel

BUNDLED = os.path.isdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "vlqx7310",
                                     "_native"))


class BinaryDistribution(Distribution):
    # Binaries inside: installed as platform files, like an extension module's.
    def has_ext_modules(self):
        return BUNDLED


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        if not BUNDLED:
            return super().get_tag()
        # Loaded through ctypes: any Python 3 on this platform.
        return "py3", "none", super().get_tag()[2]


setup(distclass=BinaryDistribution, cmdclass={"bdist_wheel": PlatformWheel})
