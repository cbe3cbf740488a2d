#include "xpFileList.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "xpCliOptions.h"
#include "xpFailureCause.h"
#include "xpLocalFile.h"
#include "xpToolText.h"

namespace fs = std::filesystem;

namespace {

int gSkippedLinks = 0;

fs::path fromUtf8(const std::string& text) { return fs::u8path(text); }

// u8string returns a different string type from C++20 on; copying through iterators works with
// both.
std::string toUtf8(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

class Walker {
 public:
  Walker(const xpFileList::Rules& rules, std::vector<xpFileList::Item>* out)
      : rules_(rules), out_(out) {}

  void operand(const std::string& text) {
    // A file named on the command line is taken even when a folder walked before left it out
    // (empty, excluded): it keeps that place in the list.
    const auto skipped = skippedAt_.find(text);
    if (skipped != skippedAt_.end()) {
      const size_t at = skipped->second;
      skippedAt_.erase(skipped);
      std::error_code ec;
      file(text, fs::status(fromUtf8(text), ec));
      (*out_)[at] = std::move(out_->back());
      out_->pop_back();
      return;
    }
    if (!seen_.insert(text).second) return;  // named twice: uploaded once
    std::error_code ec;
    const fs::file_status st = fs::status(fromUtf8(text), ec);  // follows a named link
    if (ec || !fs::exists(st)) {
      add(text, 0, openProblem(ec ? ec.value() : ENOENT, ec));
      return;
    }
    if (fs::is_directory(st)) {
      if (!rules_.recursive) {
        add(text, 0, xpToolText::sayIn(rules_.chinese, xpText::listIsFolder));
        return;
      }
      root_ = fromUtf8(text);
      folder(root_);
      return;
    }
    file(text, st);
  }

 private:
  std::string openProblem(int error, const std::error_code& ec) const {
    const std::string reason = ec ? ec.message() : xpFailureCause::osErrorText(error);
    return xpToolText::sayIn(rules_.chinese, xpText::listCannotOpen, {reason});
  }

  void add(const std::string& path, int64_t size, const std::string& problem,
           xpFileList::Skip skip = xpFileList::Skip::none, int rule = -1) {
    if (skip == xpFileList::Skip::empty || skip == xpFileList::Skip::excluded) {
      skippedAt_[path] = out_->size();
    }
    out_->push_back(xpFileList::Item{path, size, problem, skip, rule});
  }

  // inTree: found inside a walked folder, where an empty file is left out rather than failed
  // (a directly named one still fails: the user asked for it and the service cannot take it).
  void file(const std::string& path, const fs::file_status& st, bool inTree = false) {
    if (!fs::is_regular_file(st)) {
      add(path, 0, xpToolText::sayIn(rules_.chinese, xpText::listNotRegular));
      return;
    }
    // Opened once now, so that a file the user may not read fails before anything starts.
    xpLocalFile probe(path);
    const int opened = probe.openFile();
    if (opened != 0) {
      add(path, 0, openProblem(opened, std::error_code()));
      return;
    }
    const int64_t size = probe.getFileSize();
    if (size == 0 && !rules_.allowEmpty) {
      if (inTree) {
        add(path, 0, std::string(), xpFileList::Skip::empty);
        return;
      }
      add(path, 0, xpFailureCause::emptyFile(rules_.chinese));
      return;
    }
    add(path, size, std::string());
  }

  void folder(const fs::path& dir) {
    std::error_code realEc;
    const fs::path real = fs::canonical(dir, realEc);
    const bool tracked = !realEc && walking_.insert(real).second;
    if (!realEc && !tracked) return;  // a followed link back up the tree
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path());
    }
    if (ec) {
      add(toUtf8(dir), 0,
          xpToolText::sayIn(rules_.chinese, xpText::listCannotReadFolder, {ec.message()}));
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      std::error_code linkEc;
      const fs::file_status own = fs::symlink_status(entry, linkEc);
      if (fs::is_symlink(own) && !rules_.follow) {
        ++gSkippedLinks;
        add(toUtf8(entry), 0, std::string(), xpFileList::Skip::link);
        continue;
      }
      std::error_code statEc;
      const fs::file_status st = fs::status(entry, statEc);
      const std::string text = toUtf8(entry);
      if (statEc || !fs::exists(st)) {
        add(text, 0, openProblem(statEc ? statEc.value() : ENOENT, statEc));
      } else if (fs::is_directory(st)) {
        folder(entry);
      } else {
        if (!seen_.insert(text).second) continue;
        int rule = -1;
        if (!rules_.filter.empty() && !rules_.filter.takes(below(entry), &rule)) {
          add(text, 0, std::string(), xpFileList::Skip::excluded, rule);
          continue;
        }
        file(text, st, true);
      }
    }
    if (tracked) walking_.erase(real);
  }

  // The path below the operand being walked, '/'-separated, for the filter rules.
  std::string below(const fs::path& entry) const {
    const auto text = entry.lexically_relative(root_).generic_u8string();
    return std::string(text.begin(), text.end());
  }

  const xpFileList::Rules& rules_;
  std::vector<xpFileList::Item>* const out_;
  fs::path root_;  // the folder operand being walked
  std::set<std::string> seen_;
  std::map<std::string, size_t> skippedAt_;  // files left out inside folders: their index
  std::set<fs::path> walking_;  // canonical folders on the current path
};

}  // namespace

xpFileList::Rules xpFileList::putRules(const xpCliOptions& options) {
  Rules rules;
  rules.recursive = options.recursive;
  rules.follow = options.follow;
  rules.chinese = options.chinese;
  rules.filter = xpPathFilter(options.filterRules);
  return rules;
}

std::vector<xpFileList::Item> xpFileList::build(const std::vector<std::string>& operands,
                                                const Rules& rules) {
  gSkippedLinks = 0;
  std::vector<Item> items;
  Walker walker(rules, &items);
  for (const std::string& operand : operands) walker.operand(operand);
  return items;
}

int xpFileList::skippedLinks() { return gSkippedLinks; }
