// Archive verification and the package builder, against hand-made archives and real ZIP readers.

#include <functional>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/files.h"
#include "designs/design_fixture.h"
#include "designs/design_package.h"
#include "designs/raw_zip.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

using testing::manifest_for;
using testing::raw_zip;
using testing::RawEntry;
using testing::run_python;
using testing::TempDir;
using testing::write_bytes;
using testing::write_design;

// The smallest set of files a package may have. The script holds Cyrillic text, so reading it
// covers multi-byte UTF-8.
std::map<std::string, std::string> core_files() {
    return {{"index.html", "<!doctype html>"},
            {"graphic.js", "console.log('карточки')"},
            {"graphic.css", "body{}"},
            {"card-model.mjs", "export {}"}};
}

// The map yields names in sorted order, so index.html is the last entry and assets come first; the
// case that drops one entry with pop_back() loses index.html.
std::vector<RawEntry> entries_of(const std::map<std::string, std::string>& files) {
    std::vector<RawEntry> entries;
    for (const auto& [name, content] : files) entries.push_back({.name = name, .content = content});
    return entries;
}

// An empty text means accepted. Only ValueError is caught, so any other exception type escapes and
// fails the test.
std::string failure_of(const json& m, const std::string& archive) {
    try {
        unpack(m, archive);
        return "";
    } catch (const ValueError& error) {
        return error.what();
    }
}

TEST(DesignUnpack, ReadsStoredAndDeflatedEntriesInArchiveOrder) {
    auto files = core_files();
    // The length is spelled out because the content ends in a zero byte: built from the literal
    // alone, the string would stop after nine bytes.
    files["assets/logo.png"] = std::string("\x89PNG\r\n\x1a\n\xff\x00", 10);
    std::vector<RawEntry> entries = entries_of(files);
    // Reversing makes the archive's order differ from the sorted order of the names, so the loop
    // below can tell which one unpack() follows. Entries 0 and 3 are then index.html and
    // card-model.mjs.
    std::reverse(entries.begin(), entries.end());
    entries[0].deflate = true;
    entries[3].deflate = true;
    const std::string archive = raw_zip(entries);
    const PackageFiles result = unpack(manifest_for(archive, files), archive);
    ASSERT_EQ(result.size(), 5u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(result[i].first, entries[i].name);
        EXPECT_EQ(result[i].second, files[entries[i].name]);
    }
    // The manifest may come as raw bytes too.
    EXPECT_EQ(unpack(manifest_for(archive, files).dump(), archive).size(), 5u);
}

TEST(DesignUnpack, RejectsArchivesByTheFirstRuleTheyBreak) {
    const std::string incomplete = "Оформление загружено не полностью";
    const std::string extra = "Архив оформления содержит лишние или повторяющиеся файлы";
    const std::string big = "Архив оформления слишком большой";
    const std::string type = "Неверный тип файла оформления";
    const std::string digest = "Контрольная сумма файла оформления не совпала";
    const std::string reader = "zip: ";
    struct Case {
        const char* what;
        std::function<void(std::vector<RawEntry>&)> change;
        std::string expected;  // "zip: " or "utf-8: ": the reader's own error
    };
    // The name must be present, since the result of find_if is dereferenced unchecked. A case that
    // renames an entry therefore has to do so in its last lookup.
    auto entry = [](std::vector<RawEntry>& e, const char* name) -> RawEntry& {
        return *std::find_if(e.begin(), e.end(), [&](const RawEntry& x) { return x.name == name; });
    };
    // Each case starts from the same five files. In the external attributes the upper 16 bits hold
    // the Unix mode (0120777 is a link, 040755 a folder) and 0x10 is the MS-DOS folder bit. The
    // oversize case declares MAX_EXPANDED for one entry, and the other four push the sum over the
    // limit.
    const std::vector<Case> cases = {
        {"intact", [](auto&) {}, ""},
        {"one entry twice in place of another", [&](auto& e) { entry(e, "graphic.css") = entry(e, "index.html"); },
         extra},
        {"an unnamed entry in place of a named one", [&](auto& e) { entry(e, "graphic.css").name = "assets/x.png"; },
         extra},
        {"one entry more", [](auto& e) { e.push_back({.name = "assets/x.png", .content = "x"}); }, extra},
        {"one entry less", [](auto& e) { e.pop_back(); }, extra},
        {"a name differing in case", [&](auto& e) { entry(e, "index.html").name = "Index.html"; }, extra},
        {"declared sizes over the limit are not decompressed",
         [&](auto& e) { entry(e, "assets/logo.png").declared_size = MAX_EXPANDED; }, big},
        {"a symbolic link", [&](auto& e) { entry(e, "assets/logo.png").external = 0120777u << 16; }, type},
        {"an encrypted entry", [&](auto& e) { entry(e, "assets/logo.png").flags = 1; }, type},
        {"a folder by its Unix type", [&](auto& e) { entry(e, "assets/logo.png").external = (040755u << 16) | 0x10; },
         type},
        {"a folder by its MS-DOS bit", [&](auto& e) { entry(e, "assets/logo.png").external = 0x10; }, type},
        {"content that differs from its digest",
         [&](auto& e) {
             entry(e, "graphic.js").content += ";";
             // With no CRC forced on the entry the reader finds nothing wrong, and the mismatch
             // with the manifest's digest is what remains.
             entry(e, "graphic.js").crc.reset();
         },
         digest},
        {"a core file that is not UTF-8", [&](auto& e) { entry(e, "index.html").content = "\xC3\x28"; }, "utf-8: "},
        {"a bad CRC-32", [&](auto& e) { entry(e, "graphic.css").crc = 12345; }, reader},
        {"a local header that disagrees", [&](auto& e) { entry(e, "graphic.css").local_name = "graphic.csx"; }, reader},
        {"an unsupported method", [&](auto& e) { entry(e, "graphic.css").method_override = 12; }, reader},
        {"a truncated deflate stream",
         [&](auto& e) {
             auto& x = entry(e, "assets/logo.png");
             x.deflate = true;
             x.cut = 3;
         },
         reader},
        {"a declared size below the content", [&](auto& e) { entry(e, "assets/logo.png").declared_size = 100; },
         reader},
        {"a declared size above the content", [&](auto& e) { entry(e, "assets/logo.png").declared_size = 1000; },
         reader},
    };
    std::map<std::string, std::string> named = core_files();
    // 500 bytes that are not valid UTF-8, which an asset may be. The size lies between the 100 and
    // 1000 that two cases declare, one below and one above it.
    named["assets/logo.png"] = std::string(500, '\xAB');
    for (const Case& c : cases) {
        std::vector<RawEntry> entries = entries_of(named);
        // The change comes before raw_zip(), and the manifest is made from the finished archive,
        // so its length and digest always match and the failure comes from what is inside.
        c.change(entries);
        const std::string archive = raw_zip(entries);
        std::map<std::string, std::string> digests = named;
        // The digest is taken from the broken bytes too, so they match the manifest and the UTF-8
        // check is the one that can refuse them. 0xC3 opens a two-byte sequence and 0x28 cannot
        // continue it.
        if (c.expected == "utf-8: ") digests["index.html"] = "\xC3\x28";
        const std::string failure = failure_of(manifest_for(archive, digests), archive);
        // An expected text ending in ": " is only a prefix, as the reader's wording after it is
        // its own; a full message, or the empty one for success, has to match exactly.
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(failure.starts_with(c.expected)) << c.what << ": " << failure;
        else
            EXPECT_EQ(failure, c.expected) << c.what;
    }

    // An asset may hold the bytes that a core file may not.
    std::map<std::string, std::string> asset_files = core_files();
    asset_files["assets/x.png"] = "\xC3\x28";
    const std::string asset_archive = raw_zip(entries_of(asset_files));
    EXPECT_EQ(failure_of(manifest_for(asset_archive, asset_files), asset_archive), "");

    // The archive itself: its length and its digest, before it is opened.
    const std::string archive = raw_zip(entries_of(named));
    const json m = manifest_for(archive, named);
    EXPECT_EQ(failure_of(m, archive.substr(1)), incomplete);
    EXPECT_EQ(failure_of(m, archive + "x"), incomplete);
    std::string flipped = archive;
    // One flipped bit keeps the length right, so the digest has to catch this one.
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_EQ(failure_of(m, flipped), incomplete);
    // The manifest is made for the garbage itself, so length and digest agree and the bytes reach
    // the ZIP reader.
    const std::string garbage(300, 'g');
    EXPECT_TRUE(failure_of(manifest_for(garbage, named), garbage).starts_with(reader));
    // The manifest is checked first.
    json bad = m;
    bad["serial"] = 0;
    EXPECT_EQ(failure_of(bad, archive), "Неверная версия оформления");
}

class DesignBundle : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path folder = dir / "design";
};

TEST_F(DesignBundle, BuildsADeterministicPackageThatUnpacks) {
    write_design(folder, "a", {{"logo.png", std::string(3000, '\x01')}, {"font.woff2", "wOF2"}});
    // A subfolder of assets and a stray file beside the core are skipped, not refused: neither
    // shows up in the list of names below.
    write_bytes(folder / "assets" / "deeper" / "x.png", "not taken");
    write_bytes(folder / "notes.txt", "not taken");
    const Package first = bundle(folder, "20261007.1", 5, "abc123");

    // The builder's own member order, which is not alphabetical; the comparison holds it fixed,
    // with sourceCommit at the end.
    const std::vector<std::string> members = {"schemaVersion", "contractVersion", "revision",    "serial",
                                              "bundle",        "files",           "sourceCommit"};
    std::vector<std::string> order;
    for (auto it = first.manifest.begin(); it != first.manifest.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, members);
    EXPECT_EQ(first.manifest["bundle"]["url"], "/broadcast/design/20261007.1.zip");
    EXPECT_EQ(first.manifest["bundle"]["bytes"], first.archive.size());
    EXPECT_EQ(first.manifest["bundle"]["sha256"], sha(first.archive));
    EXPECT_EQ(first.manifest["files"]["index.html"], sha(read_file(folder / "index.html")));
    EXPECT_EQ(first.manifest["sourceCommit"], "abc123");

    const PackageFiles files = unpack(first.manifest, first.archive);
    std::vector<std::string> names;
    for (const auto& [name, content] : files) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"assets/font.woff2", "assets/logo.png", "card-model.mjs", "graphic.css",
                                               "graphic.js", "index.html"}));

    // Later file times and a second run change nothing.
    std::filesystem::last_write_time(folder / "index.html",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(30));
    // File times are not carried into the archive, so the moved time above must not alter a byte;
    // the digest of a rebuilt package stays the same.
    const Package second = bundle(folder, "20261007.1", 5, "abc123");
    EXPECT_EQ(second.archive, first.archive);
    EXPECT_EQ(canonical(second.manifest), canonical(first.manifest));

    EXPECT_FALSE(bundle(folder, "20261007.1", 5).manifest.contains("sourceCommit"));
}

TEST_F(DesignBundle, RealReadersAcceptTheArchive) {
    write_design(folder, "readers", {{"logo.png", std::string(70000, 'z')}, {"a.svg", "<svg/>"}});
    const Package package = bundle(folder, "20261007.2", 2);
    const std::filesystem::path archive = dir / "package.zip";
    write_bytes(archive, package.archive);

    const std::string command = "unzip -t '" + archive.string() + "' > '" + (dir / "unzip.txt").string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir / "unzip.txt");

    // Beyond reading the contents, the script pins the archive's form: sorted names, one fixed
    // date, mode 0600, no comments or extra fields. A local header is 30 bytes plus the name when
    // its extra length, at offset 28, is zero, so the packed data starts there and is compared
    // with what zlib packs at its default level. A failed assert ends Python with a nonzero code,
    // which run_python() reports.
    const std::string report = run_python(
        "import sys, zipfile, zlib, hashlib, json\n"
        "path = sys.stdin.readline().strip()\n"
        "raw = open(path, 'rb').read()\n"
        "z = zipfile.ZipFile(path)\n"
        "assert z.testzip() is None\n"
        "assert z.comment == b''\n"
        "names = z.namelist()\n"
        "assert names == sorted(names), names\n"
        "out = {}\n"
        "for i in z.infolist():\n"
        "    assert not i.is_dir() and i.extra == b'' and i.comment == b'', i\n"
        "    assert i.date_time == (2026, 1, 1, 0, 0, 0), i.date_time\n"
        "    assert i.compress_type == zipfile.ZIP_DEFLATED, i.compress_type\n"
        "    assert i.external_attr == 0o600 << 16, oct(i.external_attr)\n"
        "    assert raw[i.header_offset + 28:i.header_offset + 30] == b'\\0\\0', 'local extra field'\n"
        "    content = z.read(i)\n"
        "    start = i.header_offset + 30 + len(i.filename)\n"
        "    packer = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15)\n"
        "    assert raw[start:start + i.compress_size] == packer.compress(content) + packer.flush(), 'level'\n"
        "    out[i.filename] = hashlib.sha256(content).hexdigest()\n"
        "print(json.dumps(out, sort_keys=True, separators=(',', ':')))\n",
        archive.string() + "\n");
    // print() adds the line break; sorted keys and compact separators make the rest the same text
    // as the canonical form.
    EXPECT_EQ(report, canonical(package.manifest["files"]) + "\n");
}

TEST_F(DesignBundle, FolderThatBreaksARuleFails) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        std::string revision;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"an asset name outside the pattern",
         [](const auto& f) {
             write_design(f, "x", {{"Logo.png", "x"}});
         },
         "20261007.1", "Оформление содержит недопустимый файл"},
        {"33 files",
         [](const auto& f) {
             std::map<std::string, std::string> assets;
             // 29 assets and the 4 core files make 33, one over the 32 allowed.
             for (int i = 0; i < 29; ++i) assets[std::to_string(i) + ".png"] = std::to_string(i);
             write_design(f, "x", assets);
         },
         "20261007.1", "Неверный состав оформления"},
        {"a revision outside the pattern", [](const auto& f) { write_design(f, "x"); }, "2026.1",
         "Неверная версия оформления"},
        {"one byte over the expanded limit",
         [](const auto& f) {
             write_design(f, "x");
             std::uintmax_t core = 0;
             for (const auto name : CORE) core += std::filesystem::file_size(f / std::string(name));
             // Sized so that the core and this file sum to MAX_EXPANDED + 1. Zeros deflate to
             // little, so the limit on the packed size does not come in first.
             write_bytes(f / "assets" / "big.png", std::string(MAX_EXPANDED - core + 1, '\0'));
         },
         "20261007.1", "Архив оформления слишком большой"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path case_folder = dir / c.what;
        c.make(case_folder);
        try {
            bundle(case_folder, c.revision, 1);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), c.expected) << c.what;
        }
    }

    write_design(folder, "x");
    // A missing core file is an error of the file system, not one of the ValueError refusals
    // above.
    std::filesystem::remove(folder / "graphic.css");
    EXPECT_THROW(bundle(folder, "20261007.1", 1), std::filesystem::filesystem_error);
}

TEST_F(DesignBundle, ExpandedSizeOfExactlyTheLimitPasses) {
    write_design(folder, "x");
    std::uintmax_t core = 0;
    for (const auto name : CORE) core += std::filesystem::file_size(folder / std::string(name));
    write_bytes(folder / "assets" / "big.png", std::string(MAX_EXPANDED - core, '\0'));
    const Package package = bundle(folder, "20261007.1", 1);  // fonts of zeros deflate to little
    EXPECT_LE(package.archive.size(), MAX_ZIP);
    std::size_t total = 0;
    for (const auto& [name, content] : unpack(package.manifest, package.archive)) total += content.size();
    // The limit is inclusive: the unpacked contents add up to MAX_EXPANDED itself, and both
    // bundle() and unpack() accept it.
    EXPECT_EQ(total, MAX_EXPANDED);
}

// An absent assets folder counts as no assets, not as an error, and leaves just the four core
// files.
TEST_F(DesignBundle, WithoutAssetsFolderHoldsTheCore) {
    write_design(folder, "x");
    EXPECT_EQ(bundle(folder, "20261007.1", 1).manifest["files"].size(), 4u);
}

}  // namespace
}  // namespace lumarest
