#include "xpPathFilter.h"

#include <utility>

namespace {

// Bytes of the UTF-8 character starting at text[i] (1 for a stray byte), so that '?' and a
// set take one character, not one byte of it.
size_t charLength(const std::string& text, size_t i) {
  size_t n = 1;
  while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// A set "[...]" at pattern[p] against the character text[t..t+len). *end is past the ']';
// false in *valid when the set has no closing ']' (then '[' is a plain character).
bool setMatches(const std::string& pattern, size_t p, const std::string& ch, size_t* end,
                bool* valid) {
  size_t i = p + 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool matched = false;
  bool first = true;
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    size_t len = charLength(pattern, i);
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      ++i;
      len = charLength(pattern, i);
    }
    const std::string low = pattern.substr(i, len);
    i += len;
    std::string high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      const size_t hlen = charLength(pattern, i + 1);
      high = pattern.substr(i + 1, hlen);
      i += 1 + hlen;
    }
    // UTF-8 keeps the order of code points in byte order, so ranges compare as bytes.
    if (ch.size() == low.size() ? ch >= low : ch.size() > low.size()) {
      if (ch.size() == high.size() ? ch <= high : ch.size() < high.size()) matched = true;
    }
  }
  *valid = i < pattern.size();
  *end = i + 1;
  return matched != negated;
}

bool match(const std::string& pattern, size_t p, const std::string& text, size_t t) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      const bool crossing = p + 1 < pattern.size() && pattern[p + 1] == '*';
      if (crossing) {
        size_t next = p + 2;
        // "**/" may stand for no folder at all: "**/a" matches "a".
        if (next < pattern.size() && pattern[next] == '/' && match(pattern, next + 1, text, t)) {
          return true;
        }
        for (size_t k = t; k <= text.size(); ++k) {
          if (match(pattern, next, text, k)) return true;
        }
        return false;
      }
      for (size_t k = t; k <= text.size(); ++k) {
        if (match(pattern, p + 1, text, k)) return true;
        if (k < text.size() && text[k] == '/') return false;
      }
      return false;
    }
    if (t >= text.size()) return false;
    if (c == '?') {
      if (text[t] == '/') return false;
      t += charLength(text, t);
      ++p;
      continue;
    }
    if (c == '[') {
      const size_t len = charLength(text, t);
      size_t end = 0;
      bool valid = false;
      const bool in = setMatches(pattern, p, text.substr(t, len), &end, &valid);
      if (valid) {
        if (!in || text[t] == '/') return false;
        t += len;
        p = end;
        continue;
      }
    }
    if (c == '\\' && p + 1 < pattern.size()) ++p;
    if (pattern[p] != text[t]) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

}  // namespace

xpPathFilter::xpPathFilter(std::vector<Rule> rules) : rules_(std::move(rules)) {
  onlyIncludes_ = !rules_.empty();
  for (const Rule& r : rules_) onlyIncludes_ = onlyIncludes_ && r.include;
}

bool xpPathFilter::globMatches(const std::string& pattern, const std::string& text) {
  return match(pattern, 0, text, 0);
}

bool xpPathFilter::takes(const std::string& relative, int* rule) const {
  if (rule != nullptr) *rule = -1;
  // The folders along the path, then the file: as names and as paths from the operand.
  std::vector<std::string> names, prefixes;
  size_t from = 0;
  for (;;) {
    const size_t slash = relative.find('/', from);
    if (slash == std::string::npos) break;
    names.push_back(relative.substr(from, slash - from));
    prefixes.push_back(relative.substr(0, slash));
    from = slash + 1;
  }
  const std::string name = relative.substr(from);
  for (size_t i = 0; i < rules_.size(); ++i) {
    std::string pattern = rules_[i].pattern;
    const bool folderOnly = !pattern.empty() && pattern.back() == '/';
    if (folderOnly) pattern.pop_back();
    bool matched = false;
    if (pattern.find('/') == std::string::npos) {
      for (const std::string& folder : names) matched = matched || globMatches(pattern, folder);
      matched = matched || (!folderOnly && globMatches(pattern, name));
    } else {
      if (pattern[0] == '/') pattern.erase(0, 1);
      for (const std::string& folder : prefixes) matched = matched || globMatches(pattern, folder);
      matched = matched || (!folderOnly && globMatches(pattern, relative));
    }
    if (matched) {
      if (rule != nullptr) *rule = static_cast<int>(i);
      return rules_[i].include;
    }
  }
  return !onlyIncludes_;
}
