import os
import sys

if os.path.exists("out.tif"):
    sys.exit("out.tif was written from an image that was refused")
