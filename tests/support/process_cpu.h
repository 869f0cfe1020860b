#pragma once
// CPU time of processes and threads, for the idle figures of the benchmarks. POSIX; the /proc
// readings Linux only.

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace lumarest {

// User and system time of the whole process so far, in seconds.
inline double cpu_seconds_of_self() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// utime + stime of a /proc stat file (a process or one thread), in seconds; 0 when it is gone.
inline double cpu_seconds_in(const std::filesystem::path& stat_file) {
    std::ifstream stat(stat_file);
    std::string line;
    if (!std::getline(stat, line)) return 0;
    // "pid (name) state ..." with utime and stime the 14th and 15th fields; the name may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) rest >> field;
    double utime = 0, stime = 0;
    rest >> utime >> stime;
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Every thread of process `pid` together, in seconds.
inline double cpu_seconds_of_process(int pid) {
    return cpu_seconds_in("/proc/" + std::to_string(pid) + "/stat");
}

// Every thread of process `pid` by thread id: its name and its seconds so far.
inline std::map<int, std::pair<std::string, double>> thread_cpu_seconds(int pid) {
    std::map<int, std::pair<std::string, double>> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name)) continue;  // the thread has ended
        out[std::stoi(task.path().filename().string())] = {name, cpu_seconds_in(task.path() / "stat")};
    }
    return out;
}

// This process's threads whose name (as Linux keeps it, 15 bytes) begins with `name`, in seconds.
inline double cpu_seconds_of_threads(const std::string& name) {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text.starts_with(name.substr(0, 15))) total += cpu_seconds_in(task.path() / "stat");
    }
    return total;
}

}  // namespace lumarest
