// The objects behind HINTERNET values. They live in the platform's handle table, so a call in
// flight keeps its object alive while another thread closes the handle.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ce/handles.h"
#include "ce/types.h"

namespace ce::net {

class InternetObject : public KernelObject, public std::enable_shared_from_this<InternetObject> {
 public:
  enum class Kind { kRoot, kConnection, kRequest };

  explicit InternetObject(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }

  // Links `child` below this object; a child of an object that is already closed starts
  // closed, so a handle made while its parent is being closed can't escape the cancellation.
  void Adopt(const std::shared_ptr<InternetObject>& child);

  // Marks this object and everything below it closed and wakes whatever waits on them.
  void Close();
  bool IsClosed() const { return closed_.load(); }

 protected:
  // Called once, on the closing thread, when the object turns closed.
  virtual void OnCancel() {}

 private:
  const Kind kind_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<InternetObject>> children_;
  std::atomic<bool> closed_{false};
};

// The root: what InternetOpenW was given, and the options set on it since.
class Session final : public InternetObject {
 public:
  Session() : InternetObject(Kind::kRoot) {}
  std::string agent;  // UTF-8
  DWORD accessType = 0;
  std::string proxy;
  std::string bypass;

  // INTERNET_OPTION_CA_FILE, a device path; empty: none. Set and read from any thread.
  void SetCaFile(std::u16string path);
  std::u16string CaFile();

 private:
  std::mutex optionsMutex_;
  std::u16string caFile_;
};

// A connection names a server; nothing is sent until a request under it is.
class Connection final : public InternetObject {
 public:
  explicit Connection(std::shared_ptr<Session> owner)
      : InternetObject(Kind::kConnection), session(std::move(owner)) {}
  const std::shared_ptr<Session> session;
  std::string host;  // UTF-8
  WORD port = 0;
  std::string userName;
  std::string password;
};

}  // namespace ce::net
