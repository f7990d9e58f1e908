// The host layer's loader: opens a deliverable by name and binds its exports.
//
//   flatcrypt::Library aes = flatcrypt::Library::open("aes_ni_cipher");
//   auto start = FC_BIND(aes, AESNI_start_operation);   // typed from the public header
//
// Libraries are looked up in $FLATCRYPT_LIB_DIR, else in ../lib beside the
// running program (build/bin -> build/lib, PREFIX/bin -> PREFIX/lib).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace flatcrypt {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder deliverables are loaded from.
std::string library_dir();

// Path of lib<name>.so in `dir`.
std::string library_path(const std::string &name, const std::string &dir);

class Library {
public:
    Library() = default;
    // Throws LoadError naming the library and the folder searched.
    static Library open(const std::string &name, const std::string &dir = library_dir());
    // Whether lib<name>.so exists in the folder (the build may not have made it).
    static bool present(const std::string &name, const std::string &dir = library_dir());

    Library(Library &&other) noexcept { *this = std::move(other); }
    Library &operator=(Library &&other) noexcept;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    ~Library() { close(); }

    // Throws LoadError naming the symbol and the library.
    void *symbol(const char *name) const;
    template <class Fn>
    Fn *bind(const char *name) const {
        return reinterpret_cast<Fn *>(symbol(name));
    }

    const std::string &name() const { return name_; }
    const std::string &path() const { return path_; }
    bool is_open() const { return handle_ != nullptr; }
    void close();

private:
    void *handle_ = nullptr;
    std::string name_;
    std::string path_;
};

}  // namespace flatcrypt

// Binds an export with the type its public header declares.
#define FC_BIND(lib, fn) ((lib).bind<decltype(fn)>(#fn))
