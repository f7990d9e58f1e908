/*
 * Both lookups run under one mutex, and a library that opens is kept in the map, so later requests
 * for that name return the same object.
 */
#include "library_set.hpp"

namespace flatcrypt {

const Library &LibrarySet::get(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_locked(name);
}

// The caller must already hold mutex_, which is not recursive. A failed open stores nothing, so
// the next request tries again.
const Library &LibrarySet::open_locked(const std::string &name) {
    auto it = open_.find(name);
    if (it != open_.end()) return *it->second;
    if (!Library::present(name, dir_))
        throw LoadError("deliverable '" + name + "' is not installed: " + library_path(name, dir_) +
                        " does not exist (searched " + dir_ + "; set FLATCRYPT_LIB_DIR to another folder)");
    auto lib = std::make_unique<Library>(open_gated(name, dir_));
    return *open_.emplace(name, std::move(lib)).first->second;
}

bool LibrarySet::available(const std::string &name) {
    try {
        get(name);
        return true;
    } catch (const LoadError &) {
        return false;
    }
}

}  // namespace flatcrypt
