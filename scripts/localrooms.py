#!/usr/bin/env python3
# The calls of engine/local that run from a lower room up to a higher one, read from the built objects:
# a unit whose object needs a symbol that only a higher room's object defines. The include check of
# engine/local/CMakeLists.txt sees the headers; this sees what the headers hide (a class declared low
# whose members are defined in a higher room, handler tables filled from above).
# Usage: scripts/localrooms.py [BUILD_DIR] [-v|-vv]   (BUILD_DIR default build/test; -v names one symbol
# of each arrow, -vv every one)
import collections
import glob
import os
import re
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
args = [a for a in sys.argv[1:] if a not in ("-v", "-vv")]
build = args[0] if args else os.path.join(root, "build", "test")
text = open(os.path.join(root, "engine", "local", "CMakeLists.txt")).read()
rooms = re.search(r"set\(KVR_LOCAL_ROOMS ([a-z ]+)\)", text).group(1).split()


def symbols(obj, flag):
    out = subprocess.run(["nm", "-C", flag, obj], capture_output=True, text=True, check=True).stdout
    return out.splitlines()


defined = {}
needed = collections.defaultdict(set)
for room in rooms:
    objects = os.path.join(build, "engine", "local", room, "CMakeFiles", f"kvr_local_{room}.dir")
    for obj in sorted(glob.glob(os.path.join(objects, "*.cpp.o"))):
        unit = f"{room}/{os.path.basename(obj)[:-len('.cpp.o')]}"
        # An object left behind by a unit that moved to another room is no longer built.
        if not os.path.exists(os.path.join(root, "engine", "local", unit + ".cpp")):
            continue
        for line in symbols(obj, "--defined-only"):
            parts = line.split(" ", 2)
            # Strong definitions only: inline functions and templates are emitted weak by every user.
            if len(parts) == 3 and parts[1] in "TDBR":
                defined[parts[2]] = unit
        for line in symbols(obj, "--undefined-only"):
            needed[unit].add(line.split("U ", 1)[-1].strip())

# A unity build compiles the units in batches, whose objects cannot say which unit needs what.
cache = os.path.join(build, "CMakeCache.txt")
batched = not os.path.exists(cache) or "KVR_UNITY:BOOL=OFF" not in open(cache).read()
if batched or not defined:
    sys.exit(f"{build} holds no object per unit of engine/local: read a build made with -DKVR_UNITY=OFF "
             "(scripts/build-nounity.sh makes build/nounity)")

arrows = collections.defaultdict(set)
for unit, names in needed.items():
    for name in names:
        owner = defined.get(name)
        if owner and rooms.index(owner.split("/")[0]) > rooms.index(unit.split("/")[0]):
            arrows[(unit, owner)].add(name)
for (unit, owner), names in sorted(arrows.items()):
    print(f"{unit} -> {owner} ({len(names)})" + ("\n    " + "\n    ".join(sorted(names)) if "-vv" in sys.argv else (f"  e.g. {sorted(names)[0]}" if "-v" in sys.argv else "")))
print(f"{len(arrows)} upward call arrows between units of engine/local")
