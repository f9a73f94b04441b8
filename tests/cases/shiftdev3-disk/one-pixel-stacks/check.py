import os
import sys

# All transform lengths are 2: planes 0 and 1 of both families, 2×2 values
# each, and the run's empty lock file.
names = sorted(os.listdir("t"))
sizes = [os.path.getsize(os.path.join("t", name)) for name in names]
if names != [".shiftdev3-disk.lock", "10", "11", "20", "21"] or sizes != [0] + [64] * 4:
    sys.exit("plane files %s of sizes %s" % (names, sizes))
