/*
 * Looks deliverables up by name and refuses to open one whose instructions the CPU lacks.
 * open_gated finds the table row, gate_passes asks the probe library when the row has a gate, and
 * only then is the deliverable opened.
 */
#include "collection.hpp"

#include "api.hpp"

namespace flatcrypt {

const DeliverableInfo *find_deliverable(std::string_view name) {
    for (const auto &d : kDeliverables)
        if (name == d.name) return &d;
    return nullptr;
}

const char *gate_name(Gate gate) {
    switch (gate) {
        case Gate::aes_ni: return "aes-ni";
        case Gate::clmul: return "pclmulqdq";
        default: return "none";
    }
}

bool gate_passes(Gate gate, const std::string &dir) {
    if (gate == Gate::none) return true;
    Library lib = Library::open(api::cpu_features::kName, dir);
    const api::cpu_features probe(lib);
    return (gate == Gate::aes_ni ? probe.have_aes_ni() : probe.have_clmul()) == 1;
}

Library open_gated(const std::string &name, const std::string &dir) {
    const DeliverableInfo *info = find_deliverable(name);
    // A name not in the table has no gate to test and goes straight to Library::open.
    if (info != nullptr && !gate_passes(info->gate, dir))
        throw LoadError("deliverable '" + name + "' needs " + gate_name(info->gate) +
                        ", which this CPU does not report");
    return Library::open(name, dir);
}

}  // namespace flatcrypt
