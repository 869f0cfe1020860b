// The design store on a real folder: verification on every read, the selection, install, activate,
// collection, the budget and failures injected between the disk steps.

#include <algorithm>
#include <future>
#include <set>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/errors.h"
#include "core/files.h"
#include "designs/design_fixture.h"
#include "designs/renderer_store.h"
#include "support/pipe_guard.h"
#include "support/small_stack.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_bytes;
using testing::write_design;

// A type of its own lets a test tell the failure it injected from an error the store raised
// itself.
struct Injected : std::runtime_error {
    Injected() : std::runtime_error("injected") {}
};

// Gives a test its own temporary folder, a built-in design and a store over both. The paths are
// built from dir in order of declaration, so dir must stay first. The store comes last and is
// therefore destroyed first, while the folder and the members its callback uses still exist.
class RendererStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "root";
    fs::path builtin_folder = dir / "builtin";
    fs::path updates = root / "renderer-updates";
    fs::path releases = updates / "releases";
    std::vector<StoreStep> steps;
    std::optional<StoreStep> fail_at;
    std::function<void(StoreStep)> on_step;
    std::unique_ptr<RendererStore> store;

    void SetUp() override {
        write_design(builtin_folder, "built-in", {{"waiting-fallback.jpg", "jpeg"}});
        store = make_store();
    }

    // The callback looks at on_step and fail_at when a step is reported, so a test can set them on
    // a store already open. The step is recorded and on_step runs before the throw, so both also
    // see the step that fails.
    std::unique_ptr<RendererStore> make_store() {
        return std::make_unique<RendererStore>(root, builtin_folder, [this](StoreStep step) {
            steps.push_back(step);
            if (on_step) on_step(step);
            if (fail_at == step) throw Injected();
        });
    }

    // The serial also ends the revision, so serial 3 gives "20261007.3". Repeating a tag with the
    // same serial and assets yields the same release digest, which lets a test install a release
    // again.
    Package package(const std::string& tag, long long serial,
                    const std::map<std::string, std::string>& assets = {{"logo.png", "png"}}) {
        const fs::path folder = dir / ("design-" + tag);
        write_design(folder, tag, assets);
        return bundle(folder, "20261007." + std::to_string(serial), serial);
    }

    Release install(const std::string& tag, long long serial) {
        const Package p = package(tag, serial);
        return store->install(p.manifest, p.archive);
    }

    std::string selection() const {
        return fs::exists(updates / "selection.json") ? read_file(updates / "selection.json") : std::string();
    }

    // Names in "renderer-updates" and "releases", for telling that nothing was written.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(updates))
            names.insert(path_to_utf8(entry.path().lexically_relative(updates).generic_string()));
        return names;
    }

    // Looks for temporary names directly in updates and releases; both folders must exist, or the
    // iteration throws. An empty result means that staging and selection writes cleaned up after
    // themselves.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& folder : {updates, releases})
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = path_to_utf8(entry.path().filename());
                if (name.starts_with(".stage-") || name.starts_with(".selection-")) found.push_back(name);
            }
        return found;
    }
};

std::string failure(const std::function<void()>& action) {
    try {
        action();
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST_F(RendererStoreTest, FirstStartServesTheBuiltInDesign) {
    EXPECT_TRUE(fs::is_directory(releases));
    const Release current = store->current();
    EXPECT_EQ(current, store->builtin());
    EXPECT_EQ(current.directory, builtin_folder);
    EXPECT_EQ(current.revision, "Встроенное");
    EXPECT_EQ(current.serial, 0);
    EXPECT_FALSE(current.metadata);
    // The expected digest is rebuilt by hand: the hash of each core file goes into an object under
    // its name, and the canonical text of that object is hashed.
    json digests = json::object();
    for (const auto name : CORE) digests[std::string(name)] = sha(read_file(builtin_folder / std::string(name)));
    EXPECT_EQ(current.digest, sha(canonical(digests)));
    EXPECT_FALSE(store->previous());
    EXPECT_EQ(store->held_serial(), 0);

    // Only the core files make the digest; assets are not part of it.
    write_bytes(builtin_folder / "assets" / "more.png", "x");
    EXPECT_EQ(make_store()->builtin().digest, current.digest);
    write_bytes(builtin_folder / "graphic.css", "changed");
    EXPECT_NE(make_store()->builtin().digest, current.digest);
    fs::remove(builtin_folder / "card-model.mjs");
    EXPECT_THROW(make_store(), fs::filesystem_error);
}

TEST_F(RendererStoreTest, ServedFilesOfTheBuiltInDesignAndOfADownloadedOne) {
    // Beside the admitted assets, files that no design may hold are left out rather than refused.
    write_bytes(builtin_folder / "assets" / "font.woff2", "w");
    write_bytes(builtin_folder / "assets" / "Thumbs.db", "x");
    write_bytes(builtin_folder / "notes.txt", "x");
    EXPECT_EQ(served_files(store->builtin()),
              (std::vector<std::string>{"assets/font.woff2", "assets/waiting-fallback.jpg", "card-model.mjs",
                                        "graphic.css", "graphic.js", "index.html"}));

    const Release a = install("a", 3);
    std::vector<std::string> names = served_files(a);
    // The order for a downloaded release is left open, unlike the built-in list above, which is
    // compared as returned.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"assets/logo.png", "card-model.mjs", "graphic.css", "graphic.js",
                                               "index.html"}));
}

TEST_F(RendererStoreTest, InstallWritesAVerifiedReleaseOnceAndActivateSelectsIt) {
    const Package p = package("a", 3);
    const Release a = store->install(p.manifest, p.archive);
    const json valid = manifest(p.manifest);
    // The release is named by the hash of its canonical manifest. The same hash names the folder,
    // and the canonical text itself is the content of release.json.
    EXPECT_EQ(a.digest, sha(canonical(valid)));
    EXPECT_EQ(a.directory, releases / a.digest);
    EXPECT_EQ(a.revision, "20261007.3");
    EXPECT_EQ(a.serial, 3);
    ASSERT_TRUE(a.metadata);
    EXPECT_EQ(canonical(*a.metadata), canonical(valid));
    EXPECT_EQ(read_file(a.directory / "release.json"), canonical(valid));
    for (const auto& [name, content] : unpack(p.manifest, p.archive)) EXPECT_EQ(read_file(a.directory / name), content);
    EXPECT_EQ(store->cached(p.manifest.dump(2)), a);  // raw bytes in another layout name the same release
#ifndef _WIN32
    EXPECT_EQ(fs::status(a.directory).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(a.directory / "index.html").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif

    const auto before = listing();
    // Clearing steps first means that whatever is found there belongs to the repeated install. An
    // intact release already in place is returned without a single reported step.
    steps.clear();
    EXPECT_EQ(store->install(p.manifest, p.archive), a);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(listing(), before);

    store->activate(a);
    EXPECT_EQ(store->current(), a);
    EXPECT_EQ(store->previous(), store->builtin());
    // The selection holds the active release's whole manifest, while the built-in design is just
    // the marker {"builtin": true}.
    EXPECT_EQ(selection(), canonical(json{{"active", valid}, {"holdSerial", 0}, {"previous", {{"builtin", true}}}}));
    EXPECT_TRUE(selection().starts_with("{\"active\":{"));
#ifndef _WIN32
    EXPECT_EQ(fs::status(updates / "selection.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif

    // Activating what is current writes nothing.
    const std::string written = selection();
    const auto time = fs::last_write_time(updates / "selection.json");
    steps.clear();
    store->activate(a);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(selection(), written);
    EXPECT_EQ(fs::last_write_time(updates / "selection.json"), time);

    // A new store over the same root finds everything again.
    EXPECT_EQ(make_store()->current(), a);
}

// A roll back is activate with true as second argument: active and previous swap places, and the
// hold records the serial that was left, so that an automatic update cannot bring it straight
// back.
TEST_F(RendererStoreTest, ApplyAndRollBackMoveActivePreviousAndHold) {
    const Release a = install("a", 3);
    store->activate(a);
    const Release b = install("b", 4);
    store->activate(b);
    EXPECT_EQ(store->current(), b);
    EXPECT_EQ(store->previous(), a);
    EXPECT_EQ(store->held_serial(), 0);
    EXPECT_TRUE(store->automatic_allowed(a));

    store->activate(*store->previous(), true);
    EXPECT_EQ(store->current(), a);
    EXPECT_EQ(store->previous(), b);
    // Leaving serial 4 sets the hold to 4. That blocks both b with serial 4 and a with serial 3,
    // since neither is above the hold.
    EXPECT_EQ(store->held_serial(), 4);
    EXPECT_FALSE(store->automatic_allowed(b));
    EXPECT_FALSE(store->automatic_allowed(a));

    store->activate(*store->previous(), true);
    EXPECT_EQ(store->current(), b);
    EXPECT_EQ(store->previous(), a);
    // The release left this time has serial 3, yet the hold stays at 4: a second roll back does
    // not lower it.
    EXPECT_EQ(store->held_serial(), 4);

    // An ordinary apply clears the hold; the built-in design can be chosen like any release.
    store->activate(store->builtin());
    EXPECT_EQ(store->current(), store->builtin());
    EXPECT_EQ(store->previous(), b);
    EXPECT_EQ(store->held_serial(), 0);
}

TEST_F(RendererStoreTest, SelectionFileThatCannotServeReadsAsEmpty) {
    const Release a = install("a", 3);
    store->activate(a);
    const std::string good = selection();
    struct Case {
        const char* what;
        std::string text;
        bool empty;
    };
    // Padding with spaces keeps the JSON valid, so the first two cases differ in size alone: 65536
    // bytes are accepted, 65537 are not. The nested record has 2 * 20000 brackets and stays below
    // that limit, so its size is not what makes it unusable.
    const std::vector<Case> cases = {
        {"65536 bytes", good + std::string(65536 - good.size(), ' '), false},
        {"65537 bytes", good + std::string(65537 - good.size(), ' '), true},
        {"a list", "[" + good + "]", true},
        {"not JSON", good.substr(0, good.size() - 1), true},
        {"null active", R"({"active":null,"previous":null})", true},
        {"no members", "{}", true},
        {"a record nested deeply",
         R"({"active":{"builtin":)" + std::string(20000, '[') + std::string(20000, ']') + "}}", true},
    };
    for (const Case& c : cases) {
        write_bytes(updates / "selection.json", c.text);
        // On a thread with Windows' 1 MiB of stack.
        testing::run_on_stack(testing::WINDOWS_STACK,
                              [&] { EXPECT_EQ(store->current(), c.empty ? store->builtin() : a) << c.what; });
    }

    // Pairs a raw JSON value with the hold it must be read as. Text, a boolean, null and even 7.0
    // count as 1000000000, which blocks updates instead of lifting the hold.
    struct Hold {
        std::string value;
        long long held;
    };
    for (const Hold& h : std::vector<Hold>{{"7", 7},
                                           {"0", 0},
                                           {"\"5\"", 1000000000},
                                           {"true", 1000000000},
                                           {"7.0", 1000000000},
                                           {"null", 1000000000}}) {
        write_bytes(updates / "selection.json", R"({"active":{"builtin":true},"holdSerial":)" + h.value + "}");
        EXPECT_EQ(store->held_serial(), h.held) << h.value;
    }
    write_bytes(updates / "selection.json", R"({"active":{"builtin":true}})");
    EXPECT_EQ(store->held_serial(), 0);
}

// The text "5" reads as 1000000000 and blocks b with serial 8. Rolling back from b then stores 8,
// the serial left, and not the huge substitute value.
TEST_F(RendererStoreTest, TextHoldBlocksUpdatesAndARollBackWritesTheSerialLeft) {
    const Release a = install("a", 3);
    store->activate(a);
    const Release b = install("b", 8);
    store->activate(b);
    json sel = json::parse(selection());
    sel["holdSerial"] = "5";
    write_bytes(updates / "selection.json", canonical(sel));
    EXPECT_EQ(store->held_serial(), 1000000000);
    EXPECT_FALSE(store->automatic_allowed(b));
    store->activate(*store->previous(), true);
    EXPECT_EQ(store->held_serial(), 8);
}

// Damages the active release in one way at a time and checks the whole chain: cached refuses it,
// current falls back to the previous release and then to the built-in design, and a new install
// repairs it.
TEST_F(RendererStoreTest, ReleaseChangedOnDiskIsNeverServed) {
    struct Damage {
        const char* what;
        std::function<void(const fs::path&)> apply;
        std::string expected;  // empty: the file system's error
    };
    const std::vector<Damage> damages = {
        {"one byte of an asset", [](const fs::path& f) { write_bytes(f / "assets" / "logo.png", "pnG"); },
         "Кэш оформления повреждён"},
        {"a core file grown",
         [](const fs::path& f) { write_bytes(f / "index.html", read_file(f / "index.html") + " "); },
         "Кэш оформления повреждён"},
        {"a thumbnail database added", [](const fs::path& f) { write_bytes(f / "Thumbs.db", "x"); },
         "Состав кэша оформления изменён"},
        {"a file added to assets", [](const fs::path& f) { write_bytes(f / "assets" / ".DS_Store", "x"); },
         "Состав кэша оформления изменён"},
        {"a file in a new folder", [](const fs::path& f) { write_bytes(f / "extra" / "x", "x"); },
         "Состав кэша оформления изменён"},
        {"a file removed", [](const fs::path& f) { fs::remove(f / "graphic.js"); }, "Состав кэша оформления изменён"},
        {"the description changed",
         [](const fs::path& f) {
             // The result is still canonical JSON with a plausible serial, so only comparison with
             // the expected release can reveal the change.
             json m = json::parse(read_file(f / "release.json"));
             m["serial"] = 9;
             write_bytes(f / "release.json", canonical(m));
         },
         "Описание кэша оформления повреждено"},
        {"the description nested deeply",
         [](const fs::path& f) {
             write_bytes(f / "release.json", "[" + std::string(7000, '[') + std::string(7000, ']') + "]");
         },
         "Описание кэша оформления повреждено"},
        {"the description not JSON", [](const fs::path& f) { write_bytes(f / "release.json", "{"); },
         "Описание кэша оформления повреждено"},
        {"the description too large",
         [](const fs::path& f) {
             const std::string text = read_file(f / "release.json");
             // Trailing spaces leave the JSON valid and bring the file to exactly one byte over
             // MAX_MANIFEST.
             write_bytes(f / "release.json", text + std::string(MAX_MANIFEST + 1 - text.size(), ' '));
         },
         "Описание кэша оформления повреждено"},
        {"the description removed", [](const fs::path& f) { fs::remove(f / "release.json"); }, ""},
        {"the folder removed", [](const fs::path& f) { fs::remove_all(f); }, ""},
        {"assets a symbolic link",
         [](const fs::path& f) {
             fs::rename(f / "assets", f.parent_path() / "elsewhere");
             // The link leads to the same files, so their content would pass; the link itself is
             // what must be refused. The target lies under releases and is thus removed with root
             // before the next case.
             fs::create_directory_symlink(f.parent_path() / "elsewhere", f / "assets");
         },
         "Неверный каталог оформления"},
        {"the folder a symbolic link",
         [](const fs::path& f) {
             fs::rename(f, f.parent_path() / "moved");
             fs::create_directory_symlink(f.parent_path() / "moved", f);
         },
         "Неверный каталог оформления"},
        {"a file a symbolic link to the same bytes",
         [](const fs::path& f) {
             fs::rename(f / "graphic.css", f.parent_path() / "graphic.css");
             fs::create_symlink(f.parent_path() / "graphic.css", f / "graphic.css");
         },
         "Неверный файл оформления"},
#ifndef _WIN32
        {"a file replaced by a pipe",
         [](const fs::path& f) {
             fs::remove(f / "graphic.css");
             // ASSERT_EQ returns from the lambda alone, not from the test, and needs the lambda to
             // return void.
             ASSERT_EQ(::mkfifo((f / "graphic.css").c_str(), 0600), 0);
         },
         "Кэш оформления повреждён"},
#endif
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Starting from an empty root keeps the damage of one case out of the next. The store is
        // made anew because its folders are gone too.
        fs::remove_all(root);
        store = make_store();
        const Release a = install("a", 3);
        store->activate(a);
        const Release b = install("b", 4);
        store->activate(b);
        d.apply(b.directory);
        try {
            store->cached(*b.metadata);
            ADD_FAILURE() << "served";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), d.expected);
        } catch (const fs::filesystem_error&) {
            // A file system error is accepted only for the cases that set no message.
            EXPECT_EQ(d.expected, "");
        }
        EXPECT_EQ(store->current(), a);
        EXPECT_FALSE(store->previous());
        EXPECT_NE(failure([&] { store->activate(b); }), "");

        // With the previous release damaged too, the built-in design serves.
        write_bytes(a.directory / "Thumbs.db", "x");
        EXPECT_EQ(store->current(), store->builtin());
        EXPECT_FALSE(store->previous());

        // A new install of the damaged release moves the folder aside and writes it afresh.
        if (fs::exists(fs::symlink_status(b.directory)) && d.expected != "Неверный каталог оформления") {
            const Package again = package("b", 4);
            EXPECT_EQ(store->install(again.manifest, again.archive), b);
            bool moved = false;
            for (const auto& entry : fs::directory_iterator(releases))
                moved |= path_to_utf8(entry.path().filename()).starts_with(".invalid-" + b.digest + "-");
            EXPECT_TRUE(moved);
        }
    }
}

// When several files are damaged in different ways, the message comes from the first one in
// manifest order. The two halves put a changed file and a linked file in opposite order, so each
// message must win once.
TEST_F(RendererStoreTest, FirstDamagedFileInManifestOrderDecides) {
    const Release a = install("a", 3);
    auto relink = [&](const fs::path& folder, const std::string& name) {
        // The real file moves out of the release folder, so the folder's set of names stays the
        // same and only the kind of entry changes. A target from an earlier call is removed first.
        fs::remove(dir / "linked");
        fs::rename(folder / name, dir / "linked");
        fs::create_symlink(dir / "linked", folder / name);
    };
    write_bytes(a.directory / "assets" / "logo.png", "changed");  // first in manifest order
    relink(a.directory, "index.html");                            // last
    EXPECT_EQ(failure([&] { store->cached(*a.metadata); }), "Кэш оформления повреждён");

    fs::remove_all(root);
    store = make_store();
    const Release b = install("a", 3);
    relink(b.directory, "card-model.mjs");
    write_bytes(b.directory / "index.html", "changed");
    EXPECT_EQ(failure([&] { store->cached(*b.metadata); }), "Неверный файл оформления");
}

// Fills releases with different kinds of folder: the active release, a damaged one, a linked one,
// one set aside, two foreign folders and an intact unused one. Of these just the last may be
// deleted.
TEST_F(RendererStoreTest, CollectDeletesOnlyIntactReleasesThatNothingUses) {
    const Release a = install("a", 3);
    store->activate(a);
    // The damage has to happen before the next install, because an install collects intact unused
    // releases and would delete this one.
    const Release damaged = install("damaged", 5);
    write_bytes(damaged.directory / "assets" / "logo.png", "broken");
    const Release linked = install("linked", 6);
    fs::rename(linked.directory, dir / "linked-elsewhere");
    fs::create_directory_symlink(dir / "linked-elsewhere", linked.directory);
    const fs::path aside = releases / (".invalid-" + a.digest + "-0123abcd");
    fs::copy(a.directory, aside, fs::copy_options::recursive);
    fs::create_directories(releases / std::string(64, 'f'));  // named like a digest, no description
    fs::create_directories(releases / "keep-me");

    const Release unused = install("unused", 4);
    EXPECT_TRUE(fs::is_directory(unused.directory));  // an install keeps what it installed

    store->activate(store->builtin());  // an activate of another release collects it
    EXPECT_FALSE(fs::exists(unused.directory));
    EXPECT_TRUE(fs::is_directory(a.directory));  // previous
    EXPECT_TRUE(fs::is_directory(damaged.directory));
    EXPECT_TRUE(fs::is_symlink(linked.directory));
    EXPECT_TRUE(fs::exists(dir / "linked-elsewhere" / "index.html"));
    EXPECT_TRUE(fs::is_directory(aside));
    EXPECT_TRUE(fs::is_directory(releases / std::string(64, 'f')));
    EXPECT_TRUE(fs::is_directory(releases / "keep-me"));

    store->activate(a);  // the built-in design is never in the cache; nothing else goes
    EXPECT_TRUE(fs::is_directory(a.directory));
    EXPECT_TRUE(fs::is_directory(damaged.directory));
}

// Fills the updates folder with junk and then installs a design of the largest size. With 8 MiB
// for MAX_EXPANDED, 25 MiB of junk would give 33 MiB and is refused, while 24 MiB gives 32 MiB and
// fits.
TEST_F(RendererStoreTest, InstallStaysWithinTheBudget) {
    auto attempt = [&](std::size_t filler) {
        fs::remove_all(root);
        store = make_store();
        write_bytes(updates / "junk" / "filler", std::string(filler, 'x'));
        const fs::path folder = dir / "design-big";
        fs::remove_all(folder);
        write_design(folder, "big");
        std::uintmax_t core = 0;
        for (const auto name : CORE) core += fs::file_size(folder / std::string(name));
        // The asset takes up what the core files leave, so the design unpacks to exactly
        // MAX_EXPANDED bytes.
        write_bytes(folder / "assets" / "big.png", std::string(MAX_EXPANDED - core, '\0'));
        const Package p = bundle(folder, "20261007.9", 9);
        return failure([&] { store->install(p.manifest, p.archive); });
    };
    EXPECT_EQ(attempt(25u << 20), "Кэш оформления заполнен; рабочая версия сохранена");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(attempt(24u << 20), "");

    // Files reached through symbolic links are not counted.
    write_bytes(dir / "outside", std::string(25u << 20, 'x'));
    fs::remove_all(root);
    store = make_store();
    fs::create_symlink(dir / "outside", updates / "link");
    EXPECT_EQ(failure([&] { install("small", 2); }), "");
}

// Breaks an install at four different steps. In each case the selection and the active release
// stay as they were, no staging remains, and the next install succeeds.
TEST_F(RendererStoreTest, InstallFailingBetweenStepsLeavesNothingHalfWritten) {
    const Release a = install("a", 3);
    store->activate(a);
    const Package b = package("b", 4);
    const std::string digest = sha(canonical(manifest(b.manifest)));
    for (const StoreStep step :
         {StoreStep::file_staged, StoreStep::staged, StoreStep::moved_aside, StoreStep::placed}) {
        SCOPED_TRACE(static_cast<int>(step));
        const fs::path place = releases / digest;
        // The successful install at the end of the previous pass left this folder, and an intact
        // release there would make the next install return without reaching any step.
        fs::remove_all(place);
        // Moving aside happens only if something damaged is in the way, so this step needs such a
        // folder to be reached.
        if (step == StoreStep::moved_aside) {
            fs::create_directories(place);  // a damaged folder of that digest
            write_bytes(place / "index.html", "damaged");
        }
        const std::string before = selection();
        fail_at = step;
        EXPECT_THROW(store->install(b.manifest, b.archive), Injected);
        fail_at.reset();
        EXPECT_TRUE(leftovers().empty());
        EXPECT_EQ(selection(), before);
        EXPECT_EQ(store->current(), a);
        if (step == StoreStep::placed) {
            EXPECT_EQ(store->cached(b.manifest).digest, digest);  // complete, only not collected
        } else {
            // In the moved_aside case the damaged folder already has its new name when the failure
            // comes, so the place is empty there as well.
            EXPECT_FALSE(fs::exists(place));
        }
        // The next install writes it afresh.
        EXPECT_EQ(store->install(b.manifest, b.archive).digest, digest);
    }

    // Staging is private to the user.
#ifndef _WIN32
    fs::remove_all(releases / digest);
    std::vector<fs::perms> seen;
    on_step = [&](StoreStep step) {
        // Staging exists only while the install runs, so its modes have to be read from inside the
        // callback.
        if (step != StoreStep::staged) return;
        for (const auto& entry : fs::recursive_directory_iterator(releases)) {
            const std::string path = path_to_utf8(entry.path().generic_string());
            if (path.find("/.stage-") != std::string::npos)
                seen.push_back(entry.status().permissions() & fs::perms::all);
        }
    };
    store->install(b.manifest, b.archive);
    // The callback refers to seen, a local of this test, while on_step is a member that outlives
    // it.
    on_step = nullptr;
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(seen.empty());
    for (const fs::perms p : seen)
        EXPECT_TRUE(p == fs::perms::owner_all || p == (fs::perms::owner_read | fs::perms::owner_write))
            << static_cast<int>(p);
#endif
}

// The replacement of the selection file divides the failures: before it the old selection stays in
// force, after it the new one does, even though activate throws.
TEST_F(RendererStoreTest, ActivateFailingBetweenStepsLeavesTheSelectionWhole) {
    const Release a = install("a", 3);
    store->activate(a);
    const Release unused = install("unused", 5);
    // The copy must be taken before b is installed and put back afterwards, so that the later
    // activate calls have an intact unused release to collect.
    fs::copy(unused.directory, dir / "unused-copy", fs::copy_options::recursive);
    const Release b = install("b", 4);  // collects the unused release
    fs::copy(dir / "unused-copy", unused.directory, fs::copy_options::recursive);

    fail_at = StoreStep::selection_built;
    const std::string before = selection();
    EXPECT_THROW(store->activate(b), Injected);
    EXPECT_EQ(selection(), before);
    EXPECT_TRUE(leftovers().empty());

    fail_at = StoreStep::selection_replaced;
    EXPECT_THROW(store->activate(b), Injected);
    fail_at.reset();
    EXPECT_EQ(store->current(), b);
    EXPECT_EQ(store->previous(), a);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(fs::exists(unused.directory));  // not collected
    // The next activate that succeeds makes up for the collection that was missed.
    store->activate(a);
    EXPECT_FALSE(fs::exists(unused.directory));
    store->activate(b);

    // A real failure of the rename: the selection file's place is taken by a folder.
    const std::string written = selection();
    fs::remove(updates / "selection.json");
    fs::create_directories(updates / "selection.json" / "x");
    EXPECT_THROW(store->activate(a), fs::filesystem_error);
    EXPECT_TRUE(leftovers().empty());
    fs::remove_all(updates / "selection.json");
    write_bytes(updates / "selection.json", written);

    // A release that no longer verifies is refused and nothing changes.
    write_bytes(a.directory / "Thumbs.db", "x");
    EXPECT_EQ(failure([&] { store->activate(a); }), "Состав кэша оформления изменён");
    EXPECT_EQ(selection(), written);
}

#ifndef _WIN32
// Opening a pipe for reading can block until a writer comes. A pipe is put in four places in turn,
// and the store must treat it as damage and come back.
TEST_F(RendererStoreTest, PipesAmongTheStoreFilesAreDamageAndNeverBlock) {
    const std::string unused_digest(64, 'e');
    struct Placement {
        const char* what;
        std::function<fs::path(const Release& active)> path;
    };
    const std::vector<Placement> placements = {
        {"an unused release's description", [&](const Release&) { return releases / unused_digest / "release.json"; }},
        {"the selection", [&](const Release&) { return updates / "selection.json"; }},
        {"the active release's description", [](const Release& a) { return a.directory / "release.json"; }},
        {"an active release's file", [](const Release& a) { return a.directory / "assets" / "logo.png"; }},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.what);
        fs::remove_all(root);
        store = make_store();
        const Release a = install("a", 3);
        store->activate(a);
        const Package b = package("b", 4);
        // A release folder of its own that collection looks into.
        fs::copy(a.directory, releases / unused_digest, fs::copy_options::recursive);
        const fs::path pipe = p.path(a);
        fs::remove(pipe);
        fs::create_directories(pipe.parent_path());
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

        Release last;
        // The calls that read, install, select and collect share one limit of 60 seconds. The
        // final answer goes into last, so that it can be checked after they have returned.
        EXPECT_TRUE(testing::returns_within(
            [&] {
                store->current();
                store->install(b.manifest, b.archive);
                store->activate(store->builtin());
                store->collect();
                last = store->current();
            },
            pipe, std::chrono::seconds(60)));
        EXPECT_EQ(last, store->builtin());
        // A folder with a pipe inside is damaged, so it is never collected.
        if (pipe.parent_path() != updates) {
            EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
        }
    }
}
#endif

// Imitates a run that was cut off by placing its temporary files by hand, then opens a new store,
// which must clear them and keep the selected release.
TEST_F(RendererStoreTest, OpeningRemovesWhatAnInterruptedRunLeft) {
    const Release a = install("a", 3);
    store->activate(a);
    // Three installs of 8 MiB interrupted before their rename, and a selection never renamed.
    for (int i = 0; i < 3; ++i)
        write_bytes(releases / (".stage-leftover" + std::to_string(i)) / "assets" / "big.png",
                    std::string(MAX_EXPANDED, 'x'));
    write_bytes(updates / ".selection-leftover", "{}");
    write_bytes(dir / "outside" / "kept", "x");
    fs::create_directory_symlink(dir / "outside", releases / ".stage-link");
    store.reset();

    store = make_store();
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(fs::exists(dir / "outside" / "kept"));  // a link goes, never what it points to
    EXPECT_EQ(store->current(), a);

    // A design that unpacks to exactly MAX_EXPANDED must still fit within the budget once the
    // leftovers are gone.
    const fs::path folder = dir / "design-big";
    write_design(folder, "big");
    std::uintmax_t core = 0;
    for (const auto name : CORE) core += fs::file_size(folder / std::string(name));
    write_bytes(folder / "assets" / "big.png", std::string(MAX_EXPANDED - core, '\0'));
    const Package big = bundle(folder, "20261007.9", 9);
    EXPECT_EQ(failure([&] { store->install(big.manifest, big.archive); }), "");
}

// Another thread must wait while this one holds the lock, but calls on the holding thread go
// through.
TEST_F(RendererStoreTest, LockIsReentrantAndSharedWithOtherThreads) {
    const Release a = install("a", 3);
    std::unique_lock held(store->lock());
    store->activate(a);  // takes the lock again on this thread
    EXPECT_EQ(store->current(), a);
    auto other = std::async(std::launch::async, [&] { return store->current(); });
    // The timeout shows that the other thread has not got its answer yet. The lock must be
    // released before get, which would otherwise wait forever.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    held.unlock();
    EXPECT_EQ(other.get(), a);
}

// Two releases that agree in their other fields are equal if their manifests have the same
// canonical text, whatever the member order. The later checks show that a missing manifest or a
// different value still counts as a difference.
TEST(Release, ComparesManifestsByCanonicalForm) {
    const json first = {{"a", 1}, {"b", {{"c", 2}, {"d", 3}}}};
    const json second = {{"b", {{"d", 3}, {"c", 2}}}, {"a", 1}};
    EXPECT_NE(first, second);  // ordered_json compares member order
    const Release x{"/d", std::string(64, 'a'), "20261007.1", 1, first};
    Release y{"/d", std::string(64, 'a'), "20261007.1", 1, second};
    EXPECT_EQ(x, y);
    y.metadata = std::nullopt;
    EXPECT_NE(x, y);
    y.metadata = json{{"a", 2}};
    EXPECT_NE(x, y);
}

}  // namespace
}  // namespace lumarest
