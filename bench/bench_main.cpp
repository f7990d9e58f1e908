// flatcrypt-bench entry point: runs the rows and prints the ratio table.
#include <cstdio>
#include <map>

#include "bench_common.hpp"

namespace fcbench {

// Built on first use and shared by all callers, so it does not depend on the order of static
// initialization across units.
flatcrypt::LibrarySet &libraries() {
    static flatcrypt::LibrarySet set;
    return set;
}

namespace {

// Keeps every run's throughput, then prints flatcrypt / peer per group.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // The normal console lines come first; the loop below only collects.
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Failed rows and aggregates such as means are left out of the table.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            // Without suffixes such as /manual_time or /iterations:N, which are not implementations.
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            // "sha256_16k/openssl" becomes group "sha256_16k" and implementation "openssl".
            const auto slash = name.rfind('/');
            if (slash == std::string::npos) continue;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            // With repetitions, the last run overwrites the earlier ones.
            rows_[name.substr(0, slash)][name.substr(slash + 1)] = double(it->second);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %14s %-12s %14s %8s\n", "group", "flatcrypt MB/s", "peer", "peer MB/s", "ratio");
        for (const auto &[group, impls] : rows_) {
            auto ours = impls.find("flatcrypt");
            // A group without our row has nothing to compare and is not printed.
            if (ours == impls.end()) continue;
            for (const auto &[impl, bps] : impls) {
                if (impl == "flatcrypt") continue;
                // Above 1 means flatcrypt is faster: 500 against 400 MB/s prints 1.25.
                std::printf("%-40s %14.1f %-12s %14.1f %8.2f\n", group.c_str(), ours->second / 1e6, impl.c_str(),
                            bps / 1e6, ours->second / bps);
            }
        }
    }

private:
    // Group, then implementation, to bytes per second; both levels print in alphabetical order.
    std::map<std::string, std::map<std::string, double>> rows_;
};

}  // namespace
}  // namespace fcbench

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so anything left is a mistake.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fcbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
