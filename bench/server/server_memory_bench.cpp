// Resident memory of an overlay server that holds eight designs of MAX_EXPANDED bytes each.
//   server_memory_bench   prints the resident size before and after, in MiB, and the file data held
// Linux only (reads /proc/self/status; glibc's malloc_trim separates freed heap from held data).

#include <malloc.h>
#include <cstdio>
#include <fstream>
#include <string>

#include <QCoreApplication>

#include "core/files.h"
#include "designs/design_package.h"
#include "server/public_server.h"

namespace {

using namespace lumarest;

// A /proc/self/status figure ("VmRSS", "VmHWM") in KiB.
long status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// A design of exactly MAX_EXPANDED bytes: small core files and one large asset of random-looking bytes.
void write_design(const fs::path& folder, int tag) {
    fs::create_directories(folder / "assets");
    std::size_t total = 0;
    for (const char* name : {"index.html", "graphic.js", "graphic.css", "card-model.mjs"}) {
        std::string text = "design ";
        text += std::to_string(tag);
        (text += ' ') += name;
        std::ofstream(folder / name, std::ios::binary) << text;
        total += text.size();
    }
    std::string asset(MAX_EXPANDED - total, '\0');
    unsigned state = 2166136261u + static_cast<unsigned>(tag);
    for (char& c : asset) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    std::ofstream(folder / "assets" / "cover.jpg", std::ios::binary) << asset;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const fs::path root = fs::temp_directory_path() / (std::string("lumarest-memory-") += random_hex(8));
    const std::vector<std::string> names = {"index.html", "graphic.js", "graphic.css", "card-model.mjs",
                                            "assets/cover.jpg"};
    for (int i = 0; i < 8; ++i) write_design(root / std::to_string(i), i);

    malloc_trim(0);  // the writes above leave freed heap behind; start from a clean figure
    const long before = status_kib("VmRSS");
    PublicServer server(root / "0", "r0", names);
    for (int i = 1; i < 8; ++i)
        server.register_design(root / std::to_string(i), std::string("r") += std::to_string(i), names);
    const long after = status_kib("VmRSS");
    malloc_trim(0);
    const long retained = status_kib("VmRSS");
    fs::remove_all(root);

    const double mib = 1024.0;
    std::printf("file data held: %.1f MiB (8 x %zu bytes)\n", 8.0 * MAX_EXPANDED / (mib * mib), MAX_EXPANDED);
    std::printf("resident before the server: %.1f MiB\n", before / mib);
    std::printf("resident with 8 designs:    %.1f MiB (+%.1f MiB)\n", after / mib, (after - before) / mib);
    std::printf("  of which freed heap kept by malloc: %.1f MiB\n", (after - retained) / mib);
    std::printf("peak resident:              %.1f MiB\n", status_kib("VmHWM") / mib);
    return 0;
}
