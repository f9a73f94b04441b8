import os
import sys

# The directory texts stand for themselves in the plane file names.
first = sorted(os.listdir("t%d%s%%"))
second = sorted(os.listdir("u%n"))
LOCK = ".shiftdev3-disk.lock"
if first != [LOCK, "10", "11"] or second != [LOCK, "20", "21"]:
    sys.exit("plane files %s and %s" % (first, second))
