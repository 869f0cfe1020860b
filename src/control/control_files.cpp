/*
 * Loads and saves two JSON records under the storage root that share one damage flag. A failed
 * load of either file sets it for the life of the object, and saving both is refused from then on,
 * so loading has to come before the first save.
 */
#include "control/control_files.h"

#include "core/errors.h"
#include "core/files.h"

namespace lumarest {

ControlFiles::ControlFiles(const std::filesystem::path& root)
    : journal_path_(root / JOURNAL_FILE), config_path_(root / CONFIG_FILE) {}

std::optional<json> ControlFiles::load_journal() {
    std::optional<json> journal = load(journal_path_);
    if (journal && journal->empty()) journal.reset();
    return journal;
}

json ControlFiles::load_config() {
    // Damaged settings also come back as an empty object; only damaged() tells the two cases
    // apart.
    return load(config_path_).value_or(json::object());
}

void ControlFiles::save_journal(const json& record) {
    save(journal_path_, record);
}

void ControlFiles::save_config(const json& record) {
    save(config_path_, record);
}

std::optional<json> ControlFiles::load(const std::filesystem::path& path) {
    std::error_code error;
    // If existence cannot be determined, the read is still attempted, and its failure marks damage
    // instead of passing for an absent file.
    if (!fs::exists(path, error) && !error) return std::nullopt;
    try {
        json record = read_json_file(path);
        if (!record.is_object()) throw ValueError("control_file_not_object");
        // A record without a schema member is accepted.
        if (const auto schema = record.find("schema"); schema != record.end() && *schema != json(1))
            throw ValueError("control_file_schema");
        return record;
    } catch (...) {
        damaged_ = true;
        return std::nullopt;
    }
}

void ControlFiles::save(const std::filesystem::path& path, const json& record) {
    // A damaged file stays as it was for the operator to inspect.
    if (damaged_) throw RuntimeError(DAMAGED_COMMAND_TEXT);
    std::string text = write_json(record, JsonStyle::spaced_raw());
    if (const auto last = written_.find(path); last != written_.end() && last->second == text) return;
    replace_root_file(path, text);
    // Remembered only after the replacement returns, so a write that throws is tried again on the
    // next save.
    written_[path] = std::move(text);
}

}  // namespace lumarest
