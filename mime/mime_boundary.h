// The stack of MIME boundaries that are open while a message body is read; nested
// multiparts push their own boundary and pop it at their closing line.
#pragma once

#include <string>
#include <vector>

namespace quillet::mime {

class MimeBoundary {
 public:
  // Puts a boundary and the index of the multipart part it belongs to on top.
  void Push(const std::u16string& boundary, int parent_part);
  // Removes the top entry; an empty stack stays empty.
  void Pop();
  void Clear();
  int Count() const { return int(entries_.size()); }

  // The innermost boundary, or empty when none is open.
  std::u16string Boundary() const;
  // The parent index that goes with the innermost boundary, or -1 when none is open.
  int ParentPart() const;

 private:
  struct Entry {
    std::u16string boundary;
    int parent_part;
  };
  // The top is the last entry, so that pushing and popping cost the same at any depth.
  std::vector<Entry> entries_;
};

}  // namespace quillet::mime
