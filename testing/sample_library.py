#!/usr/bin/env python3
"""Makes the development block library's git repository: a bare repository at DEST whose branch
"develop" holds the files under SOURCE (blocks/ and events/), in one commit of fixed author and
date, so the same files always give the same commit. The studio of a development build clones it
(remoteRepoUrl in build/bin/halvane-studio.json).

    sample_library.py SOURCE DEST
"""

import os
import shutil
import subprocess
import sys
import tempfile


def main(source, dest):
    env = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1",
               GIT_AUTHOR_NAME="Halvane Studio", GIT_AUTHOR_EMAIL="studio@halvane.invalid",
               GIT_COMMITTER_NAME="Halvane Studio", GIT_COMMITTER_EMAIL="studio@halvane.invalid",
               GIT_AUTHOR_DATE="2026-01-01T00:00:00Z", GIT_COMMITTER_DATE="2026-01-01T00:00:00Z")

    def git(*args, cwd=None):
        subprocess.run(["git", *args], cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)

    with tempfile.TemporaryDirectory(prefix="halvane-sample-library-") as tmp:
        work = os.path.join(tmp, "work")
        shutil.copytree(source, work)
        git("init", "-q", "-b", "develop", cwd=work)
        git("add", "-A", cwd=work)
        git("commit", "-q", "-m", "The sample block library", cwd=work)
        fresh = dest + ".new"
        shutil.rmtree(fresh, ignore_errors=True)
        git("clone", "-q", "--bare", work, fresh)
        shutil.rmtree(dest, ignore_errors=True)
        os.rename(fresh, dest)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
