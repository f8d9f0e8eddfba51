"""check_prerequisites.py SOURCE_DIR -- README's table of packages is the install script's.

The README lists, per purpose, the Debian packages scripts/install-deps.sh installs; a
package added to the script and not to the table (or the other way round) leaves a user
who installs by hand with a build that fails.
"""
import re
import sys

source = sys.argv[1]
script = open(f"{source}/scripts/install-deps.sh").read()
readme = open(f"{source}/README.md").read()
failed = False
for purpose in ("build", "test", "ci"):
    listed = re.search(purpose + r"_packages=\(([^)]*)\)", script)
    row = re.search(r"^\| `" + purpose + r"` \| ([^|]*) \|", readme, re.MULTILINE)
    if not listed or not row:
        print(f"FAILED: no package list for '{purpose}' in the script or the README")
        failed = True
        continue
    in_script = set(listed.group(1).split())
    in_readme = {name.strip() for name in row.group(1).split(",")}
    if in_script != in_readme:
        print(f"FAILED: '{purpose}': only in the script {sorted(in_script - in_readme)}, "
              f"only in the README {sorted(in_readme - in_script)}")
        failed = True
sys.exit(1 if failed else 0)
