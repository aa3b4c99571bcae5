/*
 * Closing runs down a tree of weakly held children; each object's mutex settles whether a new
 * child is linked in time for Close or closed by Adopt.
 */
#include "internet_object.h"

namespace ce::net {

void InternetObject::Adopt(const std::shared_ptr<InternetObject>& child) {
  bool parentClosed;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    parentClosed = closed_.load();
    if (!parentClosed) children_.push_back(child);
  }
  if (parentClosed) child->Close();
}

void InternetObject::Close() {
  std::vector<std::weak_ptr<InternetObject>> children;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_.exchange(true)) return;
    // Emptying the list here lets OnCancel and the children's Close run without mutex_ held.
    children.swap(children_);
  }
  OnCancel();
  for (auto& weak : children) {
    if (auto child = weak.lock()) child->Close();
  }
}

void Session::SetCaFile(std::u16string path) {
  std::lock_guard<std::mutex> guard(optionsMutex_);
  caFile_ = std::move(path);
}

std::u16string Session::CaFile() {
  std::lock_guard<std::mutex> guard(optionsMutex_);
  return caFile_;
}

}  // namespace ce::net
