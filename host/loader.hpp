// The host layer's loader: opens a deliverable by name and looks up its
// exports. Hosts bind through the typed tables of deliverables.hpp, each made
// once from an open Library:
//
//   flatcrypt::Library lib = flatcrypt::Library::open("aes_ni_cipher");
//   const flatcrypt::api::aes_ni_cipher aes(lib);   // typed from the public header
//   aes.AESNI_start_operation(key, 16, &obj);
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
    // Whether lib<name>.so exists in the folder.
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
