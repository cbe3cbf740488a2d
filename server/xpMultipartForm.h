// xpMultipartForm: the fields of a multipart/form-data body, parsed in place. Upload
// packets carry a 512 KiB "data" field; cpp-httplib's own multipart reader copies and scans
// such a field byte by byte, which costs more than TLS and SHA-1 together, so the server
// reads the raw body and splits it here with memmem, keeping views into the body.
//
// A value refers to the body it was parsed from, which must outlive it. Not synchronised.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class xpMultipartForm {
 public:
  // Splits `body` by the boundary named in `contentType`. False for a missing boundary, a
  // part without a form-data name, a duplicate name, or a body that does not end with the
  // closing delimiter.
  bool parse(std::string_view contentType, std::string_view body);

  // The same for the part of a body that has arrived so far: lists the fields whose content
  // has ended, and names the part whose content has begun but not yet ended (openName()
  // empty when there is none). False only when what has arrived is already malformed.
  bool parsePrefix(std::string_view contentType, std::string_view body);
  std::string_view openName() const { return openName_; }
  size_t openStart() const { return openStart_; }  // offset of its content in the body

  // The field's content, or null when the form has no such field.
  const std::string_view* get(std::string_view name) const;
  size_t size() const { return fields_.size(); }

  // The boundary parameter of a multipart Content-Type ("" when there is none).
  static std::string_view boundaryOf(std::string_view contentType);

 private:
  bool walk(std::string_view contentType, std::string_view body, bool partial);

  std::vector<std::pair<std::string_view, std::string_view>> fields_;
  std::string_view openName_;
  size_t openStart_ = 0;
};
