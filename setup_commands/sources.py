"""What an sdist ships: the files that MANIFEST.in's patterns select and, in
a git checkout, only those of them under version control, so that nothing
local (build trees, credentials, core dumps, caches, git's own folder) is
packed. Outside a git checkout, such as an unpacked sdist, the patterns
alone apply."""
import os
import subprocess

from setuptools.command.egg_info import egg_info, manifest_maker

GIT_TIMEOUT = 60  # s for one git query


def git_output(source_dir, *arguments):
    """git's standard output in source_dir, or None where git is missing or
    the folder is no work tree of it."""
    try:
        finished = subprocess.run(["git", "-C", source_dir] + list(arguments), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=GIT_TIMEOUT)
    except OSError:
        return None
    return finished.stdout if finished.returncode == 0 else None


def tracked_files(source_dir):
    """The files under version control, relative to source_dir, or None if
    source_dir is not the top of a git work tree. A source folder that
    merely lies inside some other repository (an unpacked sdist, say) has
    nothing tracked and is not taken for a checkout."""
    top = git_output(source_dir, "rev-parse", "--show-toplevel")
    if top is None or os.path.realpath(os.fsdecode(top.strip())) != os.path.realpath(source_dir):
        return None
    listing = git_output(source_dir, "ls-files", "-z")
    if listing is None:
        return None
    return {os.fsdecode(path) for path in listing.split(b"\0") if path}


class manifest_of_tracked_files(manifest_maker):
    """MANIFEST.in's selection, less what git does not track, the egg-info
    that setuptools writes itself excepted."""

    def prune_file_list(self):
        manifest_maker.prune_file_list(self)
        tracked = tracked_files(os.getcwd())
        if tracked is None:
            return
        egg_info_dir = os.path.normpath(self.get_finalized_command("egg_info").egg_info)

        def shipped(path):
            path = os.path.normpath(path)
            return path in tracked or path == egg_info_dir or path.startswith(egg_info_dir + os.sep)

        self.filelist.files = [path for path in self.filelist.files if shipped(path)]


class egg_info_of_tracked_files(egg_info):
    """egg_info, whose SOURCES.txt is also the sdist's file list, with the
    file list above."""

    def find_sources(self):
        maker = manifest_of_tracked_files(self.distribution)
        maker.manifest = os.path.join(self.egg_info, "SOURCES.txt")
        maker.run()
        self.filelist = maker.filelist
