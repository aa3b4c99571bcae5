// The handset's own store of trusted certificate authorities, which every https request
// verifies its server against (an operator's CA file, given with INTERNET_OPTION_CA_FILE,
// adds to it and never replaces it).
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

namespace ce {

class Env;

class SystemCaStore {
 public:
  // The emulated handset's store is the host's, as libcurl finds it.
  static std::unique_ptr<SystemCaStore> Create(Env&) { return std::make_unique<SystemCaStore>(); }

  // `pemFile`: the host path of a PEM file of certificate authorities that stands for the
  // whole store (a test installs one holding only a CA of its own, so that what verifies
  // doesn't depend on the host); empty: the host's store.
  explicit SystemCaStore(std::filesystem::path pemFile = {}) : pemFile_(std::move(pemFile)) {}

  const std::filesystem::path& pemFile() const { return pemFile_; }

 private:
  std::filesystem::path pemFile_;
};

}  // namespace ce
