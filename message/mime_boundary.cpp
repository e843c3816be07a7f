/*
 * Keeps the nested multipart boundaries as a stack in two parallel lists whose front is the
 * innermost level. Push and Pop change both lists together, so Boundary and ParentPart describe
 * the same level; with nothing pushed they answer an empty string and -1.
 */
#include "message/mime_boundary.h"

namespace quillet {

void TIdMIMEBoundary::Push(const std::u16string& ABoundary, int AParentPart) {
  FBoundaryList.insert(FBoundaryList.begin(), ABoundary);
  FParentPartList.insert(FParentPartList.begin(), IntToText(AParentPart));
}

void TIdMIMEBoundary::Pop() {
  if (!FBoundaryList.empty()) FBoundaryList.erase(FBoundaryList.begin());
  if (!FParentPartList.empty()) FParentPartList.erase(FParentPartList.begin());
}

void TIdMIMEBoundary::Clear() {
  FBoundaryList.clear();
  FParentPartList.clear();
}

std::u16string TIdMIMEBoundary::Boundary() const {
  return FBoundaryList.empty() ? std::u16string() : FBoundaryList.front();
}

int TIdMIMEBoundary::ParentPart() const {
  return FParentPartList.empty() ? -1 : TextToIntDef(FParentPartList.front(), -1);
}

}  // namespace quillet
