"""Builds orb._orb through the project's CMake build.

The extension's sources are the whole engine, so setuptools compiles nothing
itself: build_ext configures CMake with the running interpreter, builds the
module target and puts _orb and liborb.so.0 where setuptools collects them.
Everything comes from the local machine (Debian's pybind11 and compilers);
no network is used.
"""
import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext


class CMakeExtension(Extension):
    def __init__(self, name, source_dir):
        super().__init__(name, sources=[])
        self.source_dir = os.path.abspath(source_dir)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        out_dir = os.path.abspath(os.path.dirname(self.get_ext_fullpath(ext.name)))
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build_dir, exist_ok=True)
        jobs = os.environ.get("ORB_BUILD_JOBS", str(min(os.cpu_count() or 2, 8)))
        configure = [
            "cmake", "-S", ext.source_dir, "-B", build_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DORB_PYTHON_OUTPUT_DIR={out_dir}",
            "-DORB_PYTHON=ON", "-DORB_TESTS=OFF", "-DORB_BENCH=OFF",
        ]
        if subprocess.call(["ninja", "--version"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL) == 0:
            configure += ["-G", "Ninja"]
        subprocess.check_call(configure)
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "orb_python",
                               "-j", jobs])


setup(
    ext_modules=[CMakeExtension("orb._orb", os.path.dirname(os.path.abspath(__file__)))],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
