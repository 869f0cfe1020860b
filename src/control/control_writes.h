#pragma once
// The automation's writes to OBS: the microphone's mute, the black-and-white filter, the night
// screen's and the club artwork's visibility, and pointing the artwork at a picture. Each write
// first checks the bound objects inside one read projection, then runs its guard (the program
// scene read afresh, then the caller's check), then sends the one write.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace lumarest {

class ControlReads;

// The properties a write may set; the other members of a snapshot record are only read.
enum class ControlKey { muted, grayscale, cover, artwork };

// The key a record names by `text`; any other text fails with ValueError, before anything is sent.
ControlKey control_key(std::string_view text);

class ControlWrites {
public:
    // Invoked immediately before each OBS write; vetoes the write by failing.
    using BeforeWrite = std::function<void()>;

    explicit ControlWrites(ControlReads& reads);

    // Called before each write: refuses while another scene is on program (when asked), then runs
    // `before_write`.
    std::function<void()> guard(BeforeWrite before_write, bool require_program);
    void set(ControlKey key, bool value, BeforeWrite before_write, bool require_program);
    // The club artwork: true when the source was created or re-pointed to `file`.
    bool prepare_artwork(const std::optional<std::filesystem::path>& file, bool allow_visible, BeforeWrite before_write,
                         bool require_program);

private:
    ControlReads& reads_;
};

}  // namespace lumarest
