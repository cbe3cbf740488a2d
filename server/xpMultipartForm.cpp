/*
 * Splits a multipart/form-data body into named fields without copying any content. The boundary
 * comes from the Content-Type, and one walk over the body serves both complete and still arriving
 * bodies, differing in whether running out of input is an error. Each step finds the blank line
 * that ends a part's headers, takes the field name from them, and then searches for the next
 * delimiter to end the content. The results are views, so the body must stay in place while they
 * are used.
 */
#include "server/xpMultipartForm.h"

#include <strings.h>

#include <cstring>

namespace {

// memmem over string_views; npos when absent.
size_t findIn(std::string_view hay, std::string_view needle, size_t from) {
  // Without this test hay.size() - from would wrap around to a huge length.
  if (from > hay.size()) return std::string_view::npos;
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at ? static_cast<size_t>(static_cast<const char*>(at) - hay.data())
            : std::string_view::npos;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The name="..." parameter of a Content-Disposition: form-data header line.
bool dispositionName(std::string_view headers, std::string_view& name) {
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = findIn(headers, "\r\n", at);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(at, end - at);
    // Skips the CRLF; after the last line this moves past the end, which stops the loop.
    at = end + 2;
    if (!startsWithNoCase(line, "content-disposition:")) continue;
    // 20 is the length of "content-disposition:".
    line.remove_prefix(20);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!startsWithNoCase(line, "form-data")) return false;
    // A parameter named exactly "name" (not "filename").
    for (size_t p = findIn(line, "name=\"", 0); p != std::string_view::npos;
         p = findIn(line, "name=\"", p + 1)) {
      // Skips a match inside a longer word: in filename="a" the character before name= is 'e'.
      if (p > 0 && line[p - 1] != ' ' && line[p - 1] != ';') continue;
      const size_t start = p + 6;
      const size_t close = line.find('"', start);
      if (close == std::string_view::npos) return false;
      name = line.substr(start, close - start);
      return !name.empty();
    }
    return false;
  }
  return false;
}

}  // namespace

std::string_view xpMultipartForm::boundaryOf(std::string_view contentType) {
  if (!startsWithNoCase(contentType, "multipart/form-data")) return {};
  size_t p = 0;
  for (; p + 9 <= contentType.size(); ++p)
    if (startsWithNoCase(contentType.substr(p), "boundary=")) break;
  // The loop above ran to the end without a match when fewer than 9 characters, the length of
  // "boundary=", remain at p.
  if (p + 9 > contentType.size()) return {};
  std::string_view b = contentType.substr(p + 9);
  if (!b.empty() && b.front() == '"') {
    const size_t close = b.find('"', 1);
    if (close == std::string_view::npos) return {};
    b = b.substr(1, close - 1);
  } else {
    const size_t end = b.find_first_of("; \t");
    if (end != std::string_view::npos) b = b.substr(0, end);
  }
  return b.size() <= 200 ? b : std::string_view();
}

bool xpMultipartForm::parse(std::string_view contentType, std::string_view body) {
  return walk(contentType, body, false);
}

bool xpMultipartForm::parsePrefix(std::string_view contentType, std::string_view body) {
  return walk(contentType, body, true);
}

// With `partial`, running out of body is not an error: the walk stops where the body does.
bool xpMultipartForm::walk(std::string_view contentType, std::string_view body, bool partial) {
  fields_.clear();
  openName_ = {};
  openStart_ = 0;
  const std::string_view boundary = boundaryOf(contentType);
  if (boundary.empty()) return false;
  // On the wire each delimiter is the boundary with two dashes in front; between parts a CRLF
  // precedes it, and that CRLF is not part of the content.
  const std::string delimiter = "--" + std::string(boundary);
  const std::string separator = "\r\n" + delimiter;
  // The first delimiter opens the body or follows a preamble line.
  size_t at;
  if (body.substr(0, delimiter.size()) == delimiter) {
    at = delimiter.size();
  } else {
    at = findIn(body, separator, 0);
    if (at == std::string_view::npos) return partial;
    at += separator.size();
  }
  for (;;) {
    // The two bytes that tell a further part from the end of the form have not arrived yet.
    if (partial && body.size() < at + 2) return true;
    if (body.substr(at, 2) == "--") return true;  // the closing delimiter
    if (body.substr(at, 2) != "\r\n") return false;
    at += 2;
    const size_t headersEnd = findIn(body, "\r\n\r\n", at);
    if (headersEnd == std::string_view::npos) return partial;
    std::string_view name;
    // Header lines, with a CRLF appended so the last one ends like the others.
    if (!dispositionName(body.substr(at, headersEnd - at + 2), name) || get(name)) return false;
    const size_t contentStart = headersEnd + 4;
    // Empty content is found too, because the separator may begin right at contentStart.
    const size_t contentEnd = findIn(body, separator, contentStart);
    if (contentEnd == std::string_view::npos) {
      if (!partial) return false;
      // The content may already end in the first bytes of a delimiter, so the part is reported as
      // open and no length is given for it.
      openName_ = name;
      openStart_ = contentStart;
      return true;
    }
    fields_.emplace_back(name, body.substr(contentStart, contentEnd - contentStart));
    at = contentEnd + separator.size();
  }
}

const std::string_view* xpMultipartForm::get(std::string_view name) const {
  // The returned pointer refers into fields_, so the next parse() or parsePrefix() invalidates it.
  for (const auto& f : fields_)
    if (f.first == name) return &f.second;
  return nullptr;
}
