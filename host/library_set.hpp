// The collection opened from one folder: each deliverable is opened once, through
// the CPU gate, and stays open as long as the set, so objects made by a library
// never outlive its code.
//
//   flatcrypt::LibrarySet libs("/usr/local/lib");   // or LibrarySet() for library_dir()
//   const flatcrypt::Library &sha = libs.get("sha256_hash");
//   auto init = FC_BIND(sha, SHA256_init);
#pragma once

#include <map>
#include <memory>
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

    // Whether lib<name>.so is in the folder and its CPU gate is open (never throws).
    bool available(const std::string &name);

private:
    std::string dir_;
    std::map<std::string, std::unique_ptr<Library>> open_;
};

}  // namespace flatcrypt
