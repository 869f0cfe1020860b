#pragma once
// What the artwork cache tests share: the folder's contents and the cache's worker threads.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "support/eventually.h"

namespace lumarest::testing {

// How many threads of this process carry the worker's name (as Linux keeps it: 15 bytes).
inline int artwork_threads() {
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == std::string("broadcast-artwork-cache").substr(0, 15)) ++count;
    }
    return count;
}

// Whether every artwork worker of this process has ended within a generous bound.
inline bool artwork_threads_end() {
    return eventually([] { return artwork_threads() == 0; }, std::chrono::seconds(30));
}

// The sorted names in `folder` that end in `suffix`.
inline std::vector<std::string> names_in(const std::filesystem::path& folder, const std::string& suffix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = path_to_utf8(entry.path().filename());
        if (name.ends_with(suffix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Puts `count` small files named "filler-N.jpg" into `folder`.
inline void fill_with_pictures(const std::filesystem::path& folder, int count) {
    for (int i = 0; i < count; ++i) replace_file(folder / ("filler-" + std::to_string(i) + ".jpg"), "filler");
}

}  // namespace lumarest::testing
