import os
import sys

# Family 1 in t1, family 2 in t2; transform lengths 8 (x), 8 (y) and 4 (z).
# Each folder also holds the run's empty lock file.
LOCK = ".shiftdev3-disk.lock"
first = sorted(os.listdir("t1"))
second = sorted(os.listdir("t2"))
sizes = {os.path.getsize(os.path.join(d, n)) for d, names in (("t1", first), ("t2", second))
         for n in names if n != LOCK}
locks = {os.path.getsize(os.path.join(d, LOCK)) for d in ("t1", "t2")}
if (first != [LOCK, "10", "11", "12", "13"] or second != [LOCK, "20", "21", "22", "23"]
        or sizes != {8 * 8 * 16} or locks != {0}):
    sys.exit("plane files %s and %s of sizes %s" % (first, second, sizes))
