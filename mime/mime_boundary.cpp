/*
 * Stores each boundary together with its parent index in one vector entry, so that a single Push
 * or Pop keeps the two answers in step.
 */
#include "mime/mime_boundary.h"

namespace quillet::mime {

void MimeBoundary::Push(const std::u16string& boundary, int parent_part) {
  entries_.push_back({boundary, parent_part});
}

void MimeBoundary::Pop() {
  if (!entries_.empty()) entries_.pop_back();
}

void MimeBoundary::Clear() {
  entries_.clear();
}

std::u16string MimeBoundary::Boundary() const {
  return entries_.empty() ? std::u16string() : entries_.back().boundary;
}

int MimeBoundary::ParentPart() const {
  return entries_.empty() ? -1 : entries_.back().parent_part;
}

}  // namespace quillet::mime
