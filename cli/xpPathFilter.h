// xpPathFilter: the --include and --exclude rules of `put -r`, applied to the files found
// inside a walked folder. A file named on the command line is always taken: the user named it.
//
// Each file is judged by its path below the operand ("photos/2024/a.jpg" for a file found
// under the operand "photos"), with '/' between folders on every system:
//   - The rules are tried in the order given; the first that matches decides (an --include
//     takes the file, an --exclude leaves it out).
//   - A file no rule matches is taken, unless every rule is an --include: then only the files
//     they match are taken (`--include '*.jpg'` alone means "only the JPEGs").
//   - A pattern without '/' matches the file's name or the name of any folder between the
//     operand and the file: "*.tmp" is every .tmp file, "cache" a file or a folder of that
//     name at any depth. A pattern ending in '/' matches folder names only ("cache/").
//   - Any other pattern is matched against the path from the operand on (a leading '/' means
//     the same): "docs/*.md" are the .md files directly in docs; it also matches the folders
//     along the path, so "build/out" takes or leaves all of build/out.
//   - '*' matches any run of characters but '/', '**' any run including '/' ("**/" also
//     none), '?' one character but '/', "[a-z]" and "[!a-z]" one of (or none of) a set, and
//     '\' makes the next character plain. Matching is exact (case matters), on UTF-8.
// Pure; any thread.
#pragma once

#include <string>
#include <vector>

class xpPathFilter {
 public:
  struct Rule {
    bool include = false;
    std::string pattern;
  };

  xpPathFilter() = default;
  explicit xpPathFilter(std::vector<Rule> rules);

  bool empty() const { return rules_.empty(); }
  // relative: the path below the operand, '/'-separated, without a leading '/'. Returns the
  // index of the deciding rule in *rule (-1 when none matched).
  bool takes(const std::string& relative, int* rule = nullptr) const;
  const std::vector<Rule>& rules() const { return rules_; }

  // The glob alone: `text` as a whole against `pattern`, with the meanings above.
  static bool globMatches(const std::string& pattern, const std::string& text);

 private:
  std::vector<Rule> rules_;
  bool onlyIncludes_ = false;
};
