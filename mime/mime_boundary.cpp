#include "mime/mime_boundary.h"

namespace quillet::mime {

void MimeBoundary::Push(const std::u16string& boundary, int parent_part) {
  boundary_list_.insert(boundary_list_.begin(), boundary);
  parent_part_list_.insert(parent_part_list_.begin(), net::IntToText(parent_part));
}

void MimeBoundary::Pop() {
  if (!boundary_list_.empty()) boundary_list_.erase(boundary_list_.begin());
  if (!parent_part_list_.empty()) parent_part_list_.erase(parent_part_list_.begin());
}

void MimeBoundary::Clear() {
  boundary_list_.clear();
  parent_part_list_.clear();
}

std::u16string MimeBoundary::Boundary() const {
  return boundary_list_.empty() ? std::u16string() : boundary_list_.front();
}

int MimeBoundary::ParentPart() const {
  return parent_part_list_.empty() ? -1 : net::TextToIntDef(parent_part_list_.front(), -1);
}

}  // namespace quillet::mime
