/*
 * Walks the raw arguments from left to right and stops at the first word the parser would not
 * know, then proposes the known name fewest edits away, if one is close enough. Until a subcommand
 * is found, options are looked up in the program's own parser and other words among the
 * subcommands; after it, only options are checked, in that subcommand's parser. File names and
 * option values are then passed over.
 */
#include "tools/UsageHints.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace twcli {

namespace {

// Levenshtein distance kept in a single row of the table: diagonal saves the upper-left cell
// before it is overwritten. "rendr" against "render" gives 1.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The candidate closest to word, if it is close enough to be a slip.
std::string nearest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  // One above the largest distance accepted, since the comparison below is strict: 2 edits for
  // words up to 8 characters, 3 from 9 to 11. The first of equally close candidates wins.
  size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
  for (const std::string& c : candidates) {
    const size_t d = editDistance(word, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

std::vector<std::string> optionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& n : option->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : option->get_snames()) names.push_back("-" + n);
  }
  return names;
}

bool looksLikeNumber(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

}  // namespace

std::string usageHint(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> subcommands;
  for (const CLI::App* sub : app.get_subcommands({})) subcommands.push_back(sub->get_name());
  const CLI::App* current = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    // The -6 in "--outvol-db -6" is a value and no option; a lone dash, of size 1, is none either.
    if (arg.size() > 1 && arg[0] == '-' && !looksLikeNumber(arg)) {
      const std::string name = arg.substr(0, arg.find('='));
      const std::vector<std::string> names = optionNames(*current);
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      const std::string guess = nearest(name, names);
      if (!guess.empty()) return "unknown option " + name + "; did you mean " + guess + "?";
      return "unknown option " + name;
    }
    if (current == &app) {
      if (std::find(subcommands.begin(), subcommands.end(), arg) != subcommands.end()) {
        current = app.get_subcommand(arg);
        continue;
      }
      const std::string guess = nearest(arg, subcommands);
      std::string all;
      for (const std::string& s : subcommands) all += (all.empty() ? "" : ", ") + s;
      return "unknown subcommand '" + arg + "'" +
             (guess.empty() ? "" : "; did you mean '" + guess + "'?") + " (subcommands: " + all +
             ")";
    }
  }
  return {};
}

}  // namespace twcli
