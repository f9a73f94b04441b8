import os
import sys

if os.listdir("t"):
    sys.exit("temporary files were created: %s" % os.listdir("t"))
