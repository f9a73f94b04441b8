# The inputs of shiftdev3-mask's case of the same name: the lines must be
# the same.
bash "$(dirname "$0")/../../shiftdev3-mask/float-pages-nan-and-zero-are-no-data/setup.sh"
