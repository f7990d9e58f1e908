// The collection opened from one folder: each deliverable is opened once, through
// the CPU gate, and its binding table made once; both stay as long as the set,
// so objects made by a library never outlive its code. Safe to share between
// threads.
//
//   flatcrypt::LibrarySet libs("/usr/local/lib");   // or LibrarySet() for library_dir()
//   const auto &sha = libs.get<flatcrypt::api::sha256_hash>();
//   sha.SHA256_init(&hs);
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "collection.hpp"
#include "loader.hpp"

namespace flatcrypt {

class LibrarySet {
public:
    explicit LibrarySet(std::string dir = library_dir()) : dir_(std::move(dir)) {}

    const std::string &dir() const { return dir_; }

    // The open library; opens it on first use, refusing a deliverable whose CPU
    // gate is closed. Throws LoadError naming the library and the folder.
    const Library &get(const std::string &name);

    // The binding table of a deliverable, bound on first use (LoadError as above).
    template <class Api>
    const Api &get() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::shared_ptr<const void> &table = tables_[Api::kName];
        if (!table) table = std::make_shared<const Api>(open_locked(Api::kName));
        return *static_cast<const Api *>(table.get());
    }

    // Whether lib<name>.so is in the folder and its CPU gate is open (never throws).
    bool available(const std::string &name);

private:
    const Library &open_locked(const std::string &name);

    std::string dir_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Library>> open_;
    std::map<std::string, std::shared_ptr<const void>> tables_;
};

}  // namespace flatcrypt
