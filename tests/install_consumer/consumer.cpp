// Hashes its argument with the installed sha256_hash through the installed host
// library, and prints what the host says about a status code.
#include <cstdio>
#include <cstring>
#include <string>

#include <flatcrypt/sha256_hash.h>
#include <flatcrypt/host/flatcrypt_host.hpp>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    try {
        flatcrypt::LibrarySet libs(FLATCRYPT_DELIVERABLE_DIR);
        const flatcrypt::Library &sha = libs.get("sha256_hash");
#ifdef SHA256_LIBRARY
        if (sha.path() != flatcrypt::library_path("sha256_hash", libs.dir()) ||
            std::string(SHA256_LIBRARY).rfind("/libsha256_hash.so") == std::string::npos)
            return 3;
#endif
        const auto &api = libs.get<flatcrypt::api::sha256_hash>();
        flatcrypt::Owner<sha256State> hs(api.SHA256_destroy);
        flatcrypt::check_status(api.SHA256_init(hs.out()), "SHA256_init");
        flatcrypt::check_status(
            api.SHA256_update(hs.get(), reinterpret_cast<const uint8_t *>(argv[1]), std::strlen(argv[1])),
            "SHA256_update");
        uint8_t d[32];
        flatcrypt::check_status(api.SHA256_digest(hs.get(), d, sizeof d), "SHA256_digest");
        for (uint8_t b : d) std::printf("%02x", b);
        std::printf("\n%s\n", flatcrypt::status_message(6).c_str());
        // A refusal surfaces as a StatusError naming the code.
        try {
            flatcrypt::check_status(api.SHA256_digest(hs.get(), d, 31), "SHA256_digest");
        } catch (const flatcrypt::StatusError &e) {
            std::printf("%s\n", e.what());
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
}
