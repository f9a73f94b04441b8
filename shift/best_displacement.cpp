#include "shift/best_displacement.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "common/fatal.h"
#include "common/result_lines.h"

namespace gridshift {

namespace {

using Key = std::array<std::int32_t, 3>;
constexpr int neighbour_count = 6;  // slot 2a is b - e(a), slot 2a + 1 is b + e(a)
constexpr double no_part = std::numeric_limits<double>::quiet_NaN();

// The order in which the tools print displacements: z, then y, then x.
bool precedes(const std::array<std::int64_t, 3>& a, const std::array<std::int64_t, 3>& b) {
  if (a[2] != b[2]) return a[2] < b[2];
  if (a[1] != b[1]) return a[1] < b[1];
  return a[0] < b[0];
}

std::array<std::int64_t, 3> widen(const Key& key) { return {key[0], key[1], key[2]}; }

// The slot of key among the neighbours of centre, or -1.
int neighbour_slot(const Key& centre, const Key& key) {
  const std::int64_t d[3] = {std::int64_t{key[0]} - centre[0], std::int64_t{key[1]} - centre[1],
                             std::int64_t{key[2]} - centre[2]};
  if (std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]) != 1) return -1;
  const int axis = d[0] != 0 ? 0 : d[1] != 0 ? 1 : 2;
  return 2 * axis + (d[axis] > 0 ? 1 : 0);
}

std::array<std::int64_t, 3> neighbour_key(const Key& centre, int slot) {
  std::array<std::int64_t, 3> key = widen(centre);
  key[slot / 2] += slot % 2 == 0 ? -1 : 1;
  return key;
}

bool fits_int32(const std::array<std::int64_t, 3>& key) {
  for (const std::int64_t v : key) {
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
  }
  return true;
}

// The first line of a neighbouring displacement, as far as it was seen.
struct NeighbourLine {
  bool present = false;
  double score = no_part;  // nan when the line does not take part
};

// A recent line kept in the window.
struct HeldLine {
  Key key;
  double score;  // nan when the line does not take part
};

// One of the lines chosen so far.
struct Candidate {
  double score;
  std::uint64_t line;
  std::string text;
};

bool better(const Candidate& a, const Candidate& b) {
  return a.score < b.score || (a.score == b.score && a.line < b.line);
}

// The best line so far and what is known of its neighbours' first lines.
struct BestSoFar {
  bool found = false;
  Key key{};
  double score = 0.0;
  std::uint64_t line = 0;
  bool window_searched = false;
  bool earlier_all_held = false;  // the window held every line before the best
  bool ascending_before = false;  // lines 1 .. line in strictly ascending order
  bool window_has_earlier = false;
  Key oldest_held{};  // the earliest line before the best in the window
  std::array<NeighbourLine, neighbour_count> before{};  // first lines found before it
  std::array<NeighbourLine, neighbour_count> after{};   // first lines after it
};

// What is finally known of one neighbour.
enum class NeighbourState { counted, excluded, missing, unknown };

struct Neighbour {
  NeighbourState state;
  double score;
};

// The working state of one search.
struct Search {
  BestSearchSettings settings;
  std::vector<Candidate> chosen;  // a heap whose front is the worst chosen line
  BestSoFar best;
  std::vector<HeldLine> window;  // ring of the last window_capacity lines
  std::size_t window_capacity = 0;
  std::size_t window_next = 0;  // where the next line goes
  std::uint64_t lines = 0;
  Key first{};  // of line 1
  Key previous{};
  bool ascending = true;
};

// What the lines are compared by, smaller being better: the deviation, or
// the correlation negated.
double score_of(const Search& search, const ResultLine& parsed) {
  return search.settings.form.correlation ? -parsed.value : parsed.value;
}

std::string value_word(const Search& search) {
  return search.settings.form.correlation ? "correlation" : "deviation";
}

bool takes_part(const Search& search, const ResultLine& parsed) {
  if (std::isnan(parsed.value)) return false;
  return !search.settings.form.has_pairs || parsed.pairs >= search.settings.min_pairs;
}

void offer_candidate(Search& search, double score, std::string_view text) {
  std::vector<Candidate>& chosen = search.chosen;
  if (chosen.size() < search.settings.count) {
    chosen.push_back(Candidate{score, search.lines, std::string(text)});
    std::push_heap(chosen.begin(), chosen.end(), better);
    return;
  }
  // A later line of equal score is worse than every chosen one.
  if (!(score < chosen.front().score)) return;
  std::pop_heap(chosen.begin(), chosen.end(), better);
  Candidate& reused = chosen.back();
  reused.score = score;
  reused.line = search.lines;
  reused.text.assign(text);
  std::push_heap(chosen.begin(), chosen.end(), better);
}

// Line n sits at (n - 1) % window_capacity; window_next follows that without
// a division per line.
void hold_line(Search& search, const Key& key, double score) {
  const HeldLine held{key, score};
  if (search.window.size() < search.window_capacity) {
    search.window.push_back(held);
  } else {
    search.window[search.window_next] = held;
  }
  if (++search.window_next == search.window_capacity) search.window_next = 0;
}

void start_best(Search& search, const Key& key, double score) {
  BestSoFar& best = search.best;
  best = BestSoFar{};
  best.found = true;
  best.key = key;
  best.score = score;
  best.line = search.lines;
  best.ascending_before = search.ascending;
}

// Looks for the best line's neighbours among the held lines before it; done
// once per best line, before the window drops any of the history_lines lines
// that preceded it.
void search_window(Search& search) {
  BestSoFar& best = search.best;
  const std::uint64_t capacity = search.window_capacity;
  const std::uint64_t first_held = search.lines > capacity ? search.lines - capacity + 1 : 1;
  for (std::uint64_t m = first_held; m < best.line; ++m) {
    const HeldLine& held = search.window[(m - 1) % capacity];
    const int slot = neighbour_slot(best.key, held.key);
    if (slot >= 0 && !best.before[slot].present) best.before[slot] = {true, held.score};
  }
  best.earlier_all_held = first_held == 1;
  best.window_has_earlier = first_held < best.line;
  if (best.window_has_earlier) best.oldest_held = search.window[(first_held - 1) % capacity].key;
  best.window_searched = true;
}

void take_line(Search& search, std::string_view text, const ResultLine& parsed) {
  ++search.lines;
  const Key& key = parsed.displacement;
  const bool part = takes_part(search, parsed);
  const double score = part ? score_of(search, parsed) : no_part;
  hold_line(search, key, score);
  if (search.lines == 1) search.first = key;
  if (search.lines > 1 && !precedes(widen(search.previous), widen(key))) search.ascending = false;
  search.previous = key;

  BestSoFar& best = search.best;
  if (part) {
    offer_candidate(search, score, text);
    if (!best.found || score < best.score) start_best(search, key, score);
  }
  if (!best.found) return;
  if (best.line != search.lines) {
    const int slot = neighbour_slot(best.key, key);
    if (slot >= 0 && !best.after[slot].present) best.after[slot] = {true, score};
  }
  if (!best.window_searched && search.lines - best.line + 1 >= search.settings.history_lines) {
    search_window(search);
  }
}

Neighbour known_line(const NeighbourLine& line) {
  if (!line.present) return {NeighbourState::missing, no_part};
  if (std::isnan(line.score)) return {NeighbourState::excluded, no_part};
  return {NeighbourState::counted, line.score};
}

// What one pass tells of a neighbour's first line.
Neighbour resolve_from_window(const Search& search, int slot) {
  const BestSoFar& best = search.best;
  const std::array<std::int64_t, 3> key = neighbour_key(best.key, slot);
  if (!fits_int32(key)) return {NeighbourState::missing, no_part};
  // In ascending input a displacement occurs at most once.
  const bool first_is_known = best.earlier_all_held || best.ascending_before;
  if (best.before[slot].present) {
    return first_is_known ? known_line(best.before[slot])
                          : Neighbour{NeighbourState::unknown, no_part};
  }
  // Ascending input holds no line below its first one, and none between the
  // window's oldest line and the best that the window does not hold.
  const bool none_before = best.earlier_all_held ||
                           (best.ascending_before &&
                            (precedes(key, widen(search.first)) ||
                             (best.window_has_earlier && precedes(widen(best.oldest_held), key))));
  if (!none_before) return {NeighbourState::unknown, no_part};
  return known_line(best.after[slot]);
}

[[noreturn]] void changed_while_read() { fatal_about("standard input", "changed while read"); }

// Reads the input again from where the first pass began and takes each
// neighbour's first line.
std::array<NeighbourLine, neighbour_count> read_neighbours_again(const Search& search, int fd,
                                                                 off_t start,
                                                                 std::uint64_t length) {
  if (::lseek(fd, start, SEEK_SET) != start) changed_while_read();
  LineSource source = open_line_source(fd, search.settings.block_size, length);
  std::array<NeighbourLine, neighbour_count> first{};
  const BestSoFar& best = search.best;
  ResultLine parsed;
  std::string_view text;
  while (next_result_line(source, search.settings.form, parsed, text)) {
    if (source.line_number == best.line) {
      if (parsed.displacement != best.key || !(score_of(search, parsed) == best.score))
        changed_while_read();
      continue;
    }
    const int slot = neighbour_slot(best.key, parsed.displacement);
    if (slot >= 0 && !first[slot].present) {
      first[slot] = {true, takes_part(search, parsed) ? score_of(search, parsed) : no_part};
    }
  }
  if (source.line_number != search.lines || source.bytes_read != length) changed_while_read();
  return first;
}

AxisRefinement refine_axis(const Search& search, const Neighbour& lower, const Neighbour& upper,
                           double centre, double& offset) {
  offset = 0.0;
  // An unknown neighbour may be missing, so it hides whether "excluded" is
  // the first reason; "missing" it cannot hide.
  const NeighbourState states[] = {NeighbourState::missing, NeighbourState::unknown,
                                   NeighbourState::excluded};
  const AxisRefinement reasons[] = {AxisRefinement::missing, AxisRefinement::discarded,
                                    AxisRefinement::excluded};
  for (int k = 0; k < 3; ++k) {
    if (lower.state == states[k] || upper.state == states[k]) return reasons[k];
  }
  if (search.settings.form.correlation) {
    return peak_vertex(-lower.score, -centre, -upper.score, offset);
  }
  return parabola_vertex(lower.score, centre, upper.score, offset);
}

[[noreturn]] void nothing_takes_part(const Search& search) {
  if (search.lines == 0) fatal_about("standard input", "no result lines");
  if (!search.settings.form.has_pairs)
    fatal_about("standard input", "no line has a " + value_word(search));
  fatal_about("standard input", "no line has a " + value_word(search) +
                                    " and a pair count of at least " +
                                    std::to_string(search.settings.min_pairs));
}

// start: where the first pass began reading fd, or -1 when fd may not be read
// again; length: the bytes it read.
BestDisplacement conclude(Search& search, int fd, off_t start, std::uint64_t length) {
  const BestSoFar& best = search.best;
  std::array<Neighbour, neighbour_count> neighbours;
  bool unknown = false;
  for (int slot = 0; slot < neighbour_count; ++slot) {
    neighbours[slot] = resolve_from_window(search, slot);
    const bool used = slot / 2 < search.settings.form.axes;
    unknown = unknown || (used && neighbours[slot].state == NeighbourState::unknown);
  }
  BestDisplacement result{};
  if (unknown && start >= 0) {
    const std::array<NeighbourLine, neighbour_count> first =
        read_neighbours_again(search, fd, start, length);
    for (int slot = 0; slot < neighbour_count; ++slot) neighbours[slot] = known_line(first[slot]);
    result.read_twice = true;
  }
  result.displacement = best.key;
  for (int axis = 0; axis < 3; ++axis) {
    double offset = 0.0;
    result.refinement[axis] = axis < search.settings.form.axes
                                  ? refine_axis(search, neighbours[2 * axis],
                                                neighbours[2 * axis + 1], best.score, offset)
                                  : AxisRefinement::missing;
    result.position[axis] = static_cast<double>(best.key[axis]) + offset;
  }
  std::sort_heap(search.chosen.begin(), search.chosen.end(), better);
  result.lines.reserve(search.chosen.size());
  for (Candidate& candidate : search.chosen) result.lines.push_back(std::move(candidate.text));
  return result;
}

BestDisplacement run_search(int fd, const BestSearchSettings& settings) {
  Search search;
  search.settings = settings;
  search.window_capacity = 2 * settings.history_lines;
  const off_t start = settings.may_reread ? ::lseek(fd, 0, SEEK_CUR) : off_t{-1};
  LineSource source = open_line_source(fd, settings.block_size);
  ResultLine parsed;
  std::string_view text;
  while (next_result_line(source, settings.form, parsed, text)) take_line(search, text, parsed);
  if (!search.best.found) nothing_takes_part(search);
  if (!search.best.window_searched) search_window(search);
  return conclude(search, fd, start, source.bytes_read);
}

}  // namespace

namespace {

// The vertex offset of the parabola through (-1, lower), (0, centre), (1,
// upper), centre the smallest of the three.
AxisRefinement lowest_point(double lower, double centre, double upper, double& offset) {
  offset = 0.0;
  if (!std::isfinite(lower) || !std::isfinite(centre) || !std::isfinite(upper)) {
    return AxisRefinement::infinite;
  }
  // Written as two rises from the centre: both are >= 0 when the centre is
  // the smallest, and their sum is the curvature without cancellation.
  const double rise_lower = lower - centre;
  const double rise_upper = upper - centre;
  const double curvature = rise_lower + rise_upper;
  if (!(curvature > 0.0)) return AxisRefinement::flat;
  offset = std::clamp((rise_lower - rise_upper) / (2.0 * curvature), -0.5, 0.5);
  return AxisRefinement::refined;
}

}  // namespace

AxisRefinement parabola_vertex(double lower, double centre, double upper, double& offset) {
  return lowest_point(lower * lower, centre * centre, upper * upper, offset);
}

AxisRefinement peak_vertex(double lower, double centre, double upper, double& offset) {
  return lowest_point(-lower, -centre, -upper, offset);
}

std::string_view refinement_word(AxisRefinement refinement) {
  switch (refinement) {
    case AxisRefinement::refined: return "refined";
    case AxisRefinement::missing: return "missing";
    case AxisRefinement::excluded: return "excluded";
    case AxisRefinement::discarded: return "discarded";
    case AxisRefinement::infinite: return "infinite";
    case AxisRefinement::flat: return "flat";
  }
  return "";
}

BestDisplacement find_best_displacement(int fd, const BestSearchSettings& settings) {
  try {
    return run_search(fd, settings);
  } catch (const std::bad_alloc&) {
    fatal("memory allocation error.");
  } catch (const std::length_error&) {
    fatal("memory allocation error.");
  }
}

void write_subvoxel_line(std::FILE* stream, const BestDisplacement& best, int axes) {
  std::string line = "subvoxel";
  char field[longest_result_field];
  for (int axis = 0; axis < axes; ++axis) {
    line += '\t';
    line.append(field, put_real(field, best.position[axis]));
  }
  for (int axis = 0; axis < axes; ++axis) {
    line += '\t';
    line += refinement_word(best.refinement[axis]);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
}

}  // namespace gridshift
