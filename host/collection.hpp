// The collection as a whole: the list of deliverables, and the CPU gate that
// decides which of them may be loaded on this processor.
#pragma once

#include <string>
#include <string_view>

#include "loader.hpp"

namespace flatcrypt {

// Instructions a deliverable executes without checking for them.
enum class Gate { none, aes_ni, clmul };

struct DeliverableInfo {
    const char *name;
    Gate gate;
    const char *summary;
};

// The 27 deliverables, in the collection's order.
extern const DeliverableInfo kDeliverables[27];

const DeliverableInfo *find_deliverable(std::string_view name);
const char *gate_name(Gate gate);

// Asks cpu_features (loaded from `dir`) whether this CPU may run a gated deliverable.
// Throws LoadError if the probe cannot be loaded.
bool gate_passes(Gate gate, const std::string &dir = library_dir());

// Opens a deliverable, refusing one whose instructions the CPU lacks (LoadError).
Library open_gated(const std::string &name, const std::string &dir = library_dir());

}  // namespace flatcrypt
