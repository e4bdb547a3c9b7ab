"""bdist_wheel without the `wheel` package, which the CPython 3.6 that the
module is for does not ship: installs into a folder laid out as a wheel
(<name>-<version>.data/ for the command and the data files), replaces the
egg-info that setuptools writes with a dist-info, and zips it."""
import base64
import glob
import hashlib
import os
import shutil
import sys
import zipfile
from distutils import log
from distutils.errors import DistutilsOptionError
from distutils.util import get_platform

from setuptools import Command

WHEEL_FORMAT_VERSION = "1.0"


def interpreter_tags():
    python_tag = "cp{}{}".format(*sys.version_info[:2])
    abi_tag = python_tag + sys.abiflags
    platform_tag = get_platform().replace("-", "_").replace(".", "_")
    return python_tag, abi_tag, platform_tag


def record_line(root, relative_path):
    with open(os.path.join(root, relative_path), "rb") as stream:
        content = stream.read()
    digest = base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=").decode("ascii")
    return "{},sha256={},{}\n".format(relative_path, digest, len(content))


def files_under(root):
    """Relative paths of every file under root, sorted, dist-info last so that
    RECORD closes the archive as the wheel format asks."""
    paths = []
    for folder, _, files in os.walk(root):
        paths += [os.path.relpath(os.path.join(folder, name), root) for name in files]
    return sorted(paths, key=lambda path: (path.split(os.sep)[0].endswith(".dist-info"), path))


class bdist_wheel(Command):
    description = "create a wheel of this platform and interpreter"
    user_options = [
        ("dist-dir=", "d", "folder that receives the wheel [default: dist]"),
        ("python-tag=", None, "python tag asked for by pip; must be this interpreter's"),
    ]

    def initialize_options(self):
        self.dist_dir = None
        self.python_tag = None
        self.bdist_dir = None

    def finalize_options(self):
        self.dist_dir = self.dist_dir or "dist"
        self.bdist_dir = os.path.join(self.get_finalized_command("bdist").bdist_base, "wheel")
        own_python_tag = interpreter_tags()[0]
        if self.python_tag not in (None, own_python_tag):
            raise DistutilsOptionError("this build makes {} wheels only, not {}".format(own_python_tag, self.python_tag))

    def run(self):
        self.run_command("build")
        if os.path.isdir(self.bdist_dir):
            shutil.rmtree(self.bdist_dir)
        metadata = self.distribution.metadata
        base_name = "{}-{}".format(metadata.get_name(), metadata.get_version())
        self.install_into_wheel_layout(base_name + ".data")
        dist_info = os.path.join(self.bdist_dir, base_name + ".dist-info")
        for egg_info in glob.glob(os.path.join(self.bdist_dir, "*.egg-info")):
            shutil.rmtree(egg_info)
        self.write_dist_info(dist_info)
        os.makedirs(self.dist_dir, exist_ok=True)
        wheel_path = os.path.join(self.dist_dir, "{}-{}.whl".format(base_name, "-".join(interpreter_tags())))
        self.zip_folder(wheel_path)
        log.info("created %s", wheel_path)

    def install_into_wheel_layout(self, data_dir):
        install = self.reinitialize_command("install", reinit_subcommands=True)
        install.root = self.bdist_dir
        install.compile = False
        install.skip_build = True
        install.warn_dir = False
        # Relative folders, which install places under its root: site-packages
        # content at the top, the rest in the .data folder's categories.
        for category in ("headers", "scripts", "data", "purelib"):
            setattr(install, "install_" + category, os.path.join(data_dir, category))
        install.install_platlib = ""
        install.install_lib = ""
        self.run_command("install")

    def write_dist_info(self, dist_info):
        os.makedirs(dist_info)
        with open(os.path.join(dist_info, "METADATA"), "w", encoding="utf-8") as stream:
            self.distribution.metadata.write_pkg_file(stream)
        with open(os.path.join(dist_info, "WHEEL"), "w") as stream:
            stream.write("Wheel-Version: {}\nGenerator: pykest_tolv_sdk setup.py\nRoot-Is-Purelib: false\n"
                         "Tag: {}\n".format(WHEEL_FORMAT_VERSION, "-".join(interpreter_tags())))
        record_name = os.path.join(os.path.basename(dist_info), "RECORD")
        lines = [record_line(self.bdist_dir, path) for path in files_under(self.bdist_dir)]
        with open(os.path.join(self.bdist_dir, record_name), "w") as stream:
            stream.writelines(lines + [record_name + ",,\n"])

    def zip_folder(self, wheel_path):
        with zipfile.ZipFile(wheel_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
            for path in files_under(self.bdist_dir):
                # ZipFile.write keeps the file mode: tolv-sim stays executable.
                archive.write(os.path.join(self.bdist_dir, path), path)
