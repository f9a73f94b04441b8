import os
import subprocess

import tifffile

assert os.listdir('out') == []
