/*
 * Builds a library's path from a folder and a name, then wraps the dlopen handle in a move-only
 * owner that closes it. The folder comes from the environment, else from the running executable's
 * location. Symbol addresses are usable only while the library stays loaded.
 */
#include "loader.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace flatcrypt {

std::string library_dir() {
    if (const char *env = std::getenv("FLATCRYPT_LIB_DIR"); env != nullptr && *env != '\0') return env;
    char buf[4096];
    // readlink adds no terminator, so the string is built from the returned length. For
    // /opt/x/bin/tool the result is /opt/x/bin/../lib.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "lib";
    std::string exe(buf, size_t(n));
    const auto slash = exe.rfind('/');
    const std::string bindir = slash == std::string::npos ? "." : exe.substr(0, slash);
    return bindir + "/../lib";
}

std::string library_path(const std::string &name, const std::string &dir) { return dir + "/lib" + name + ".so"; }

bool Library::present(const std::string &name, const std::string &dir) {
    struct stat st;
    return stat(library_path(name, dir).c_str(), &st) == 0;
}

Library Library::open(const std::string &name, const std::string &dir) {
    Library lib;
    lib.name_ = name;
    lib.path_ = library_path(name, dir);
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the exports from resolving symbols of libraries loaded afterwards.
    lib.handle_ = dlopen(lib.path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle_ == nullptr) {
        const char *why = dlerror();
        throw LoadError("cannot load deliverable '" + name + "' (searched " + dir +
                        "): " + (why != nullptr ? why : "unknown error"));
    }
    return lib;
}

Library &Library::operator=(Library &&other) noexcept {
    if (this != &other) {
        // The handle already held must be released before it is overwritten, or it would leak.
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
    }
    return *this;
}

void *Library::symbol(const char *sym) const {
    if (handle_ == nullptr) throw LoadError(std::string("symbol ") + sym + " requested from a closed library");
    dlerror();
    void *p = dlsym(handle_, sym);
    if (p == nullptr) throw LoadError("deliverable '" + name_ + "' (" + path_ + ") has no symbol " + sym);
    return p;
}

void Library::close() {
    if (handle_ != nullptr) dlclose(handle_);
    // A null handle makes a repeated close, including the destructor's, do nothing.
    handle_ = nullptr;
}

}  // namespace flatcrypt
