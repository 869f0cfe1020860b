#pragma once
// The control session's two files in the storage root: the settings (the last prepared selection)
// and the journal (the day to return to and what OBS last confirmed). Both are ", "/": " JSON with
// non-ASCII as it is, each replaced durably through its fixed temporary name. A file that cannot be
// read marks the storage damaged: it is never written again, so the operator can inspect it.
//
// The files belong to the control worker and are loaded before its thread starts, so `damaged`
// never changes while other threads read it; nothing here is locked.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/json_text.h"

namespace lumarest {

inline constexpr const char* DAMAGED_TEXT =
    "Файл управления повреждён. Плашки работают, управление отключено; файл сохранён";
inline constexpr const char* DAMAGED_COMMAND_TEXT =
    "Файл управления повреждён и сохранён. Пользуйтесь OBS вручную; плашки доступны";

class ControlFiles {
public:
    static constexpr const char* JOURNAL_FILE = "control-journal.json";
    static constexpr const char* CONFIG_FILE = "control-config.json";

    explicit ControlFiles(const std::filesystem::path& root);

    // The record of a file; none when it is absent, and none with the storage marked damaged when
    // it is unreadable or invalid (not UTF-8 JSON, not an object, a schema other than 1). An empty
    // journal is none too; absent settings are an empty object.
    std::optional<json> load_journal();
    json load_config();
    bool damaged() const { return damaged_; }

    // Fail with DAMAGED_COMMAND_TEXT when the storage is damaged. A text that these files last
    // wrote to the same file is not written again: automatic mode records the microphone's mute
    // every 2 seconds, nearly always unchanged. The memory is empty at start, so the first save
    // after a restart writes whatever is on disk afresh, durably.
    void save_journal(const json& record);
    void save_config(const json& record);

private:
    std::optional<json> load(const std::filesystem::path& path);
    void save(const std::filesystem::path& path, const json& record);

    const std::filesystem::path journal_path_;
    const std::filesystem::path config_path_;
    bool damaged_ = false;
    // The text of each file's last write through these files.
    std::map<std::filesystem::path, std::string> written_;
};

}  // namespace lumarest
