// The collection as a whole: the table of the deliverables made from the one
// list in deliverables.hpp, the CPU gate that decides which of them may be
// loaded on this processor, and a deliverable opened with its binding table
// (the tables are in api.hpp).
//
//   flatcrypt::Loaded<flatcrypt::api::ctr_mode> ctr;       // from library_dir()
//   ctr.CTR_start_operation(cipher, icb, 16, 12, 4, 0, &state);
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "deliverables.hpp"
#include "loader.hpp"

namespace flatcrypt {

struct DeliverableInfo {
    const char *name;
    Gate gate;
    const char *summary;
    std::span<const char *const> exports;
};

namespace detail {
#define FLATCRYPT_EXPORT_NAME(fn) #fn,
#define FLATCRYPT_EXPORT_LIST(name, gate, summary) \
    inline constexpr const char *name##_exports[] = {FLATCRYPT_EXPORTS_##name(FLATCRYPT_EXPORT_NAME)};
FLATCRYPT_DELIVERABLES(FLATCRYPT_EXPORT_LIST)
#undef FLATCRYPT_EXPORT_LIST
#undef FLATCRYPT_EXPORT_NAME
}  // namespace detail

// The deliverables, in the collection's order.
#define FLATCRYPT_INFO_ROW(name, gate, summary) {#name, Gate::gate, summary, detail::name##_exports},
inline constexpr DeliverableInfo kDeliverables[] = {FLATCRYPT_DELIVERABLES(FLATCRYPT_INFO_ROW)};
#undef FLATCRYPT_INFO_ROW

const DeliverableInfo *find_deliverable(std::string_view name);
const char *gate_name(Gate gate);

// Asks cpu_features (loaded from `dir`) whether this CPU may run a gated deliverable.
// Throws LoadError if the probe cannot be loaded.
bool gate_passes(Gate gate, const std::string &dir = library_dir());

// Opens a deliverable, refusing one whose instructions the CPU lacks (LoadError).
Library open_gated(const std::string &name, const std::string &dir = library_dir());

namespace detail {
struct HeldLibrary {
    Library lib;
};
}  // namespace detail

// A deliverable opened through its CPU gate, with its exports bound once (it is
// its binding table); the library stays open as long as this object.
template <class Api>
class Loaded : private detail::HeldLibrary, public Api {
public:
    explicit Loaded(const std::string &dir = library_dir())
        : detail::HeldLibrary{open_gated(Api::kName, dir)}, Api(detail::HeldLibrary::lib) {}

    const Library &library() const { return detail::HeldLibrary::lib; }
};

}  // namespace flatcrypt
