#include "imagelib/image_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/allocate.h"
#include "common/fatal.h"
#include "common/owned_file.h"
#include "imagelib/tiff_reader.h"

namespace gridshift {

namespace {

// A name-file line may hold at most this many characters before its newline;
// a longer line, or a last line without its newline, is refused.
constexpr std::size_t max_line_characters = 1021;

// The state of the list being built; reset by every load_image_list.
struct ListState {
  std::string prefix;           // the directory argument followed by "/"
  std::string file;             // a multi-page file standing for the stack, or empty
  std::vector<TiffPage> pages;  // its pages
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;
  SampleHolding holding = SampleHolding::u16;
};

ListState state;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void raise_largest_sizes(const TiffHeader& header) {
  state.width = std::max(state.width, header.width);
  state.height = std::max(state.height, header.height);
  state.bits = std::max(state.bits, header.bits);
  state.holding = widest_holding(state.holding, holding_of({header.format, header.bits}));
}

// The page of the multi-page file that a word names by its number.
ImageEntry page_entry(std::string_view word, double base, double step) {
  std::uint64_t number = 0;
  bool digits = !word.empty();
  for (char c : word) {
    digits = digits && c >= '0' && c <= '9';
    if (digits)
      number = std::min<std::uint64_t>(number * 10 + static_cast<unsigned>(c - '0'), UINT32_MAX);
  }
  if (!digits || number >= state.pages.size()) {
    fatal_about(state.file, "no page " + std::string(word));
  }
  const TiffPage& page = state.pages[static_cast<std::size_t>(number)];
  raise_largest_sizes(page.header);
  return {state.file, base, step, page.location};
}

// Joins the prefix and a name, reads the image's header and raises the
// stack's largest sizes; in a multi-page file, takes the page the name
// numbers.
ImageEntry join_entry(std::string_view name, double base, double step) {
  if (!state.file.empty()) return page_entry(name, base, step);
  ImageEntry entry;
  allocate_or_else(
      [&] {
        entry.path.reserve(state.prefix.size() + name.size());
        entry.path = state.prefix;
        entry.path += name;
      },
      [] { fatal_about(state.prefix, "no memory for path"); });
  entry.base = base;
  entry.step = step;
  raise_largest_sizes(read_tiff_header(entry.path));
  return entry;
}

// Room for count entries, allocated once at its exact size.
std::vector<ImageEntry> entry_array(std::size_t count) {
  std::vector<ImageEntry> entries;
  allocate_or_else([&] { entries.reserve(count); },
                   [] { fatal_about(state.prefix, "no memory for paths"); });
  return entries;
}

// The white-space separated words of a text.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at])) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

// ---- Name files ------------------------------------------------------------

// One pass over a name file, as the fixed line buffer sees it: a line is cut
// after its newline or after max_line_characters + 1 characters, whichever
// comes first, and the rest of a cut line is the next piece.
struct NameFilePass {
  std::string content;  // the whole file, read afresh for every pass
  std::size_t at = 0;   // start of the next piece
};

NameFilePass start_pass(std::FILE* file) {
  NameFilePass pass;
  std::rewind(file);
  char block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) pass.content.append(block, got);
  return pass;
}

std::size_t piece_length(std::string_view rest) {
  const std::size_t room = max_line_characters + 1;
  const std::size_t newline = rest.substr(0, room).find('\n');
  return newline == std::string_view::npos ? std::min(room, rest.size()) : newline + 1;
}

// The text of the next line, without its newline and cut at a NUL byte;
// nullopt at the end of the file. Lines beginning with NUL are skipped; a line
// without its newline within the buffer ends the program.
std::optional<std::string_view> next_line(NameFilePass& pass, const std::string& nbs) {
  while (pass.at < pass.content.size()) {
    const std::string_view rest = std::string_view(pass.content).substr(pass.at);
    const std::string_view piece = rest.substr(0, piece_length(rest));
    pass.at += piece.size();
    if (piece.front() == '\0') continue;
    if (piece.back() != '\n') fatal_about(nbs, "too long line");
    const std::string_view text = piece.substr(0, piece.size() - 1);
    return text.substr(0, std::min(text.find('\0'), text.size()));
  }
  return std::nullopt;
}

// Reads a real with strtod from text[at..]; advances at past it on success.
std::optional<double> scan_real(const std::string& text, std::size_t& at) {
  const char* start = text.c_str() + at;
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  if (end == start) return std::nullopt;
  at += static_cast<std::size_t>(end - start);
  return value;
}

// A name line: a word, optionally followed by base and step. Returns nullopt
// for a line without a word.
std::optional<ImageEntry> scan_name_line(std::string_view line, const std::string& nbs) {
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) ++at;
  const std::size_t word_start = at;
  while (at < line.size() && !is_blank(line[at])) ++at;
  if (at == word_start) return std::nullopt;
  const std::string_view name = line.substr(word_start, at - word_start);

  const std::string rest(line.substr(at));
  std::size_t rest_at = 0;
  const std::optional<double> base = scan_real(rest, rest_at);
  if (!base) return join_entry(name, 0.0, 1.0);
  const std::optional<double> step = scan_real(rest, rest_at);
  if (!step) fatal_about(nbs, "missing base or step");
  return join_entry(name, *base, *step);
}

std::vector<ImageEntry> entries_from_name_file(const std::string& nbs) {
  const OwnedFile file(std::fopen(nbs.c_str(), "r"));
  if (!file) {
    fatal_if_out_of_memory(errno);
    fatal_about(nbs, "name file not open");
  }

  std::size_t count = 0;
  NameFilePass counting = start_pass(file.get());
  while (const std::optional<std::string_view> line = next_line(counting, nbs)) {
    if (!words_of(*line).empty()) ++count;
  }
  if (count == 0) fatal_about(nbs, "no image file name");

  std::vector<ImageEntry> entries = entry_array(count);
  NameFilePass filling = start_pass(file.get());
  while (entries.size() < count) {
    const std::optional<std::string_view> line = next_line(filling, nbs);
    if (!line) break;
    if (std::optional<ImageEntry> entry = scan_name_line(*line, nbs)) {
      entries.push_back(std::move(*entry));
    }
  }
  if (entries.size() < count) fatal_about(nbs, "missing image file name");
  return entries;
}

// ---- Explicit lists ----------------------------------------------------------

std::vector<ImageEntry> entries_from_words(std::string_view words_text) {
  const std::vector<std::string_view> words = words_of(words_text);
  if (words.empty()) fatal_about(words_text, "no image file name");
  std::vector<ImageEntry> entries = entry_array(words.size());
  for (std::string_view word : words) entries.push_back(join_entry(word, 0.0, 1.0));
  return entries;
}

// ---- Directory listings ------------------------------------------------------

// The names of a directory in listing order ("." and ".." are never listed).
// nullopt when the directory cannot be opened.
std::optional<std::vector<std::string>> listing_names(const std::string& directory,
                                                      std::size_t limit) {
  std::error_code error;
  std::filesystem::directory_iterator entry(directory, error);
  if (error) {
    fatal_if_out_of_memory(error.value());
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (; entry != std::filesystem::directory_iterator() && names.size() < limit;
       entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  if (error) fatal_if_out_of_memory(error.value());
  return names;
}

std::vector<ImageEntry> entries_from_directory(const std::string& directory) {
  const std::optional<std::vector<std::string>> counted =
      listing_names(directory, static_cast<std::size_t>(INT32_MAX));
  if (!counted) fatal_about(directory, "directory not open");
  const std::size_t count = counted->size();
  if (count == 0) fatal_about(directory, "no image file name");

  std::vector<ImageEntry> entries = entry_array(count);
  const std::optional<std::vector<std::string>> names = listing_names(directory, count);
  if (names) {
    for (const std::string& name : *names) entries.push_back(join_entry(name, 0.0, 1.0));
  }
  if (entries.size() < count) fatal_about(directory, "missing image file name");
  return entries;
}

// The number key of a name: a real in decimal notation (optional sign, digits
// with an optional fraction, optional exponent) starting at the first "-", "+"
// or digit of the name. nullopt when there is no such character or no number
// starts there.
std::optional<double> number_key(std::string_view name) {
  const std::size_t start = name.find_first_of("+-0123456789");
  if (start == std::string_view::npos) return std::nullopt;
  const auto digit_at = [&](std::size_t i) {
    return i < name.size() && name[i] >= '0' && name[i] <= '9';
  };
  std::size_t at = start;
  if (name[at] == '+' || name[at] == '-') ++at;
  std::size_t digits = 0;
  while (digit_at(at)) ++at, ++digits;
  if (at < name.size() && name[at] == '.') {
    ++at;
    while (digit_at(at)) ++at, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (at < name.size() && (name[at] == 'e' || name[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < name.size() && (name[exponent] == '+' || name[exponent] == '-')) ++exponent;
    if (digit_at(exponent)) {
      at = exponent;
      while (digit_at(at)) ++at;
    }
  }
  return std::strtod(std::string(name.substr(start, at - start)).c_str(), nullptr);
}

enum class ListingOrder { by_name, by_name_descending, by_number, by_number_descending };

std::optional<ListingOrder> listing_order(std::string_view nbs) {
  if (nbs == "-") return ListingOrder::by_name;
  if (nbs == "--r") return ListingOrder::by_name_descending;
  if (nbs == "--n") return ListingOrder::by_number;
  if (nbs.starts_with("--rn") || nbs.starts_with("--nr")) {
    return ListingOrder::by_number_descending;
  }
  return std::nullopt;
}

// Sorts the entries by their names (the paths without the prefix) or by the
// names' number keys; names without a key come before names with one, and
// among themselves in name order. Descending orders reverse every comparison.
// Entries with equal keys keep a fixed order: by name.
void sort_entries(std::vector<ImageEntry>& entries, ListingOrder order) {
  struct Keyed {
    std::string_view name;
    std::optional<double> key;
    ImageEntry* entry;
  };
  const std::size_t prefix_length = state.prefix.size();
  const bool by_number =
      order == ListingOrder::by_number || order == ListingOrder::by_number_descending;
  const bool descending =
      order == ListingOrder::by_name_descending || order == ListingOrder::by_number_descending;

  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (ImageEntry& entry : entries) {
    const std::string_view name = std::string_view(entry.path).substr(prefix_length);
    keyed.push_back({name, by_number ? number_key(name) : std::nullopt, &entry});
  }
  const auto ascending = [](const Keyed& a, const Keyed& b) {
    if (a.key.has_value() != b.key.has_value()) return !a.key.has_value();
    if (a.key && *a.key != *b.key) return *a.key < *b.key;
    return a.name < b.name;
  };
  if (descending) {
    std::sort(keyed.begin(), keyed.end(),
              [&](const Keyed& a, const Keyed& b) { return ascending(b, a); });
  } else {
    std::sort(keyed.begin(), keyed.end(), ascending);
  }

  std::vector<ImageEntry> sorted = entry_array(entries.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(*k.entry));
  entries = std::move(sorted);
}

// ---- Multi-page files ------------------------------------------------------

bool names_a_file(const std::string& directory) {
  std::error_code error;
  return std::filesystem::is_regular_file(directory, error);
}

// Every page, in file order or reversed: the page numbers are the names'
// numbers, so "-" and "--n" give the same order, "--r" and "--rn" too.
std::vector<ImageEntry> entries_of_all_pages(ListingOrder order) {
  std::vector<ImageEntry> entries = entry_array(state.pages.size());
  for (const TiffPage& page : state.pages) {
    raise_largest_sizes(page.header);
    entries.push_back({state.file, 0.0, 1.0, page.location});
  }
  if (order == ListingOrder::by_name_descending || order == ListingOrder::by_number_descending) {
    std::reverse(entries.begin(), entries.end());
  }
  return entries;
}

}  // namespace

ImageList load_image_list(const std::string& directory, const std::string& nbs) {
  state = ListState{};
  state.prefix = directory + "/";
  if (names_a_file(directory)) {
    state.file = directory;
    state.pages = read_tiff_pages(directory);
  }

  std::vector<ImageEntry> entries;
  if (nbs.empty() || nbs[0] != '-') {
    entries = entries_from_name_file(nbs);
  } else if (nbs.size() > 1 && nbs[1] != '-') {
    entries = entries_from_words(std::string_view(nbs).substr(1));
  } else {
    const std::optional<ListingOrder> order = listing_order(nbs);
    if (!state.file.empty()) {
      if (!order) fatal_about(std::string_view(nbs).substr(1), "unknown sorting option");
      entries = entries_of_all_pages(*order);
    } else {
      entries = entries_from_directory(directory);
      if (!order) fatal_about(std::string_view(nbs).substr(1), "unknown sorting option");
      sort_entries(entries, *order);
    }
  }

  ImageList list;
  list.count = static_cast<std::int32_t>(entries.size());
  list.entries = std::move(entries);
  list.width = state.width;
  list.height = state.height;
  list.bits = state.bits;
  list.holding = state.holding;
  state.pages.clear();
  return list;
}

StackPair load_stack_pair(const StackPairArguments& arguments) {
  StackPair pair;
  pair.first = load_image_list(arguments.directory1, arguments.nbs1);
  pair.second = load_image_list(arguments.directory2, arguments.nbs2);
  pair.sizes = {AxisSizes{pair.first.width, pair.second.width},
                AxisSizes{pair.first.height, pair.second.height},
                AxisSizes{pair.first.count, pair.second.count}};
  pair.ranges = settle_ranges(pair.sizes, arguments.range_texts);
  return pair;
}

}  // namespace gridshift
