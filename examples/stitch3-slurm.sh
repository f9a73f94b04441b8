#!/bin/bash
#SBATCH --job-name=stitch3
#SBATCH --cpus-per-task=1
# stitch3 on a Slurm cluster: the pair searches as a job array, one pair per
# array task, then placesolve, tilegains and mosaic3-blend in a last job that
# starts once every task has succeeded. Run it from a folder that every node
# sees (a shared file system), with the suite's programs on PATH on every
# node:
#
#   examples/stitch3-slurm.sh submit WORK placements RADIUS THRESHOLD \
#       none {base step} BPS directory
#
# makes the folder WORK, writes the job list WORK/pairs.txt with tilepairs
# (one line per pair of overlapping tiles, N lines), tests THRESHOLD, and
# submits the two jobs, which are these commands:
#
#   sbatch --parsable --array=1-N examples/stitch3-slurm.sh task WORK
#   sbatch --dependency=afterok:JOB examples/stitch3-slurm.sh collect WORK \
#       placements THRESHOLD none {base step} BPS directory
#
# (JOB: the number the first sbatch printed). Array task K runs the pair
# search of line K of WORK/pairs.txt (stitch3 with that line's fields as its
# arguments) into WORK/pair-K.txt; collect joins the pair lines in order,
# solves the placement into WORK/placed.txt, equalises the tiles' brightness
# (tilegains: name files in WORK/names, the placement with them in
# WORK/equalised.txt) and composites the tiles into directory with
# mosaic3-blend, printing its report lines (the job's output file), as
# stitch3 does.
#
# Each part runs by hand as well, which is how to test it or rerun a failed
# task:
#   SLURM_ARRAY_TASK_ID=7 examples/stitch3-slurm.sh task WORK
#   examples/stitch3-slurm.sh collect WORK placements THRESHOLD none BPS directory
# A task uses GRIDSHIFT_THREADS threads, by default the processors Slurm gave
# it (--cpus-per-task). Arrays larger than the cluster's MaxArraySize must be
# split; --array=1-N%50 runs at most 50 tasks at a time.
set -u

fatal() {
  printf '%s\n' "$1" >&2
  exit 1
}

usage='usage : stitch3-slurm.sh submit WORK placements RADIUS THRESHOLD none {base step} BPS directory
        stitch3-slurm.sh task WORK
        stitch3-slurm.sh collect WORK placements THRESHOLD none {base step} BPS directory'

# Runs a command with its standard output into file: first into file.part,
# renamed to file only when the command succeeded, so that a failed or
# interrupted step never leaves a partial file under the name a later step
# reads. The subshell keeps a function's exit from skipping the clean-up.
write_to() {
  local file=$1
  shift
  ("$@") > "$file.part" || {
    rm -f -- "$file.part"
    exit 1
  }
  mv -f -- "$file.part" "$file" || exit 1
}

line_count() {
  local lines
  mapfile -t lines < "$1" || exit 1
  printf '%d' "${#lines[@]}"
}

submit() {
  local work=$1 placements=$2 radius=$3 threshold=$4
  shift 4
  mkdir -p -- "$work" || exit 1
  write_to "$work/pairs.txt" tilepairs "$placements" "$radius"
  placesolve "$placements" "$threshold" < /dev/null > /dev/null 2> "$work/check.txt" || {
    cat -- "$work/check.txt" >&2
    exit 1
  }
  local count job dependency=()
  count=$(line_count "$work/pairs.txt")
  if [ "$count" -gt 0 ]; then
    job=$(sbatch --parsable --array=1-"$count" "$0" task "$work") || exit 1
    dependency=(--dependency=afterok:"${job%%;*}")
  fi
  sbatch "${dependency[@]}" "$0" collect "$work" "$placements" "$threshold" "$@"
}

task() {
  local work=$1 id=${SLURM_ARRAY_TASK_ID:-}
  [[ $id =~ ^[1-9][0-9]*$ ]] || fatal "SLURM_ARRAY_TASK_ID : not a task number."
  local line fields
  [ -f "$work/pairs.txt" ] || fatal "$work/pairs.txt : not found."
  mapfile -t -s $((id - 1)) -n 1 line < "$work/pairs.txt" || exit 1
  [ "${#line[@]}" -eq 1 ] || fatal "$work/pairs.txt : no line $id."
  IFS=$'\t' read -r -a fields <<< "${line[0]}"
  export GRIDSHIFT_THREADS=${GRIDSHIFT_THREADS:-${SLURM_CPUS_PER_TASK:-1}}
  # Written under another name first, so that collect never takes a pair
  # line of a task that did not end.
  write_to "$work/pair-$id.txt" stitch3 "${fields[@]}"
}

# The pair lines of every task, in the order of the job list.
joined_pairs() {
  local work=$1 count=$2 id
  for ((id = 1; id <= count; id++)); do
    [ -f "$work/pair-$id.txt" ] || fatal "$work/pair-$id.txt : missing, task $id did not succeed."
    cat -- "$work/pair-$id.txt" || exit 1
  done
}

collect() {
  local work=$1 placements=$2 threshold=$3
  shift 3
  local count
  [ -f "$work/pairs.txt" ] || fatal "$work/pairs.txt : not found."
  count=$(line_count "$work/pairs.txt")
  write_to "$work/measured.txt" joined_pairs "$work" "$count"
  write_to "$work/placed.txt" placesolve "$placements" "$threshold" < "$work/measured.txt"
  mkdir -p -- "$work/names" || exit 1
  write_to "$work/equalised.txt" tilegains "$work/placed.txt" "$work/names"
  mosaic3-blend "$@" < "$work/equalised.txt"
}

case ${1:-}:$# in
  submit:8 | submit:10) shift; submit "$@" ;;
  task:2) shift; task "$@" ;;
  collect:7 | collect:9) shift; collect "$@" ;;
  *) fatal "$usage" ;;
esac
