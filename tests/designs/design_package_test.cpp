// Patterns, sha, the canonical form and manifest validation.

#include <cstring>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "designs/design_fixture.h"
#include "designs/design_package.h"

namespace lumarest {
namespace {

using testing::run_python;

// The regular expressions are the reference: each matcher function must give the same answer as
// std::regex on its pattern, so the texts need no expected value. Many sit just on either side of
// a rule, such as a digest of 63, 64 or 65 characters.
TEST(DesignPatterns, MatchersAgreeWithThePatterns) {
    struct Case {
        std::string_view pattern;
        bool (*matcher)(std::string_view);
        std::vector<std::string> texts;
    };
    const std::string digest(64, 'a');
    // The Arabic-Indic digit is written as a separate literal, because \xa1 followed by "026..."
    // would be read as one longer hex escape. It checks that a digit means 0 to 9 only.
    const std::vector<Case> cases = {
        {DIGEST,
         is_digest,
         {digest, std::string(64, '0'), std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
          std::string(63, 'a') + "g", digest + "\n", "", "0123456789abcdef"}},
        {REVISION,
         is_revision,
         {"20261007.1", "20261007.999999", "00000000.9", "20261007.0", "20261007.01", "2026100.1", "20261007.1234567",
          "20261007.1\n", "20261007.", ".1", "20261007,1", "2026100a.1", "20261007.1 ", "",
          "\xd9\xa1"
          "0261007.1"}},
        {ASSET,
         is_asset_name,
         {"assets/logo.png",
          "assets/a.b-c_d.webp",
          "assets/0.woff2",
          "assets/x.jpg",
          "assets/x.svg",
          "assets/Logo.png",
          "assets/x.PNG",
          "assets/x.gif",
          "assets/sub/x.png",
          "assets/.png",
          "logo.png",
          "assets/x.html",
          "assets/-x.png",
          "assets/_x.png",
          "assets/x.png\n",
          "assets/x.jpeg",
          "assets/x y.png",
          "/assets/x.png",
          "assets/x.png.png",
          "assets/" + std::string(81, 'a') + ".png",
          "assets/" + std::string(82, 'a') + ".png",
          "assets/a" + std::string(80, '.') + ".svg",
          "assets/é.png"}},
    };
    for (const Case& c : cases) {
        const std::regex pattern{std::string(c.pattern)};
        for (const std::string& text : c.texts)
            EXPECT_EQ(c.matcher(text), std::regex_match(text, pattern)) << c.pattern << " on \"" << text << "\"";
    }
    // Agreement alone would also hold if both were wrong, so the length limit is stated outright:
    // 81 characters before the extension pass, 82 do not.
    EXPECT_TRUE(is_asset_name("assets/" + std::string(81, 'a') + ".png"));
    EXPECT_FALSE(is_asset_name("assets/" + std::string(82, 'a') + ".png"));
}

// Ties two rules together: whatever the core list or the asset pattern lets in must have a type to
// be served with, so a new extension has to be added in both places and here.
TEST(DesignPatterns, EveryAdmittedNameHasAContentType) {
    for (const std::string_view name : CORE) EXPECT_TRUE(mime_type(name)) << name;
    for (const char* name : {"assets/a.woff2", "assets/a.png", "assets/a.jpg", "assets/a.webp", "assets/a.svg"})
        EXPECT_TRUE(mime_type(name)) << name;
    EXPECT_EQ(mime_type("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(mime_type("card-model.mjs"), "application/javascript");
    EXPECT_EQ(mime_type("assets/x.jpg"), "image/jpeg");
    EXPECT_FALSE(mime_type("assets/x.gif"));
    EXPECT_FALSE(mime_type("assets.png/x"));
    EXPECT_EQ(MANIFEST_URL, std::string(ORIGIN) + "/broadcast/design/current.json");
}

TEST(DesignSha, KnownDigests) {
    EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: with the padding byte and the 8-byte length that makes 65, one over a 64-byte
    // block, so this digest takes a second block.
    EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Python's json module, sort_keys with compact separators and raw UTF-8, is the independent encoder.
TEST(DesignCanonical, AgreesWithPythonByteForByte) {
    // Each case is one line of input, so none may hold a raw line break; "\n" in these raw
    // literals is a JSON escape. The numbers surround the points where Python changes notation:
    // 0.0001 stays, 0.00009999 becomes 9.999e-05, and 1e16 becomes 1e+16. Among the keys, U+FFFF
    // must sort before the emoji, as by code point, while UTF-16 units would put it after.
    const std::vector<std::string> cases = {
        R"({"b":1,"a":{"d":[1,2,{"z":null,"y":true,"x":false}],"c":"x"},"":[]})",
        R"({"ё":1,"е":2,"é":3,"z":4,"A":5,"😀":6,"\uffff":7,"a b":8,"ab":9,"a":{"я":{},"б":[{}]}})",
        R"("\u0000\u0001\b\f\n\r\t\u001f\u007f\"\\/ \u2028 ü 😀 \ud83d\ude00")",
        R"({"\n":"\t","\u0019":"\u001a"})",
        "1e16",
        "1e-5",
        "0.1",
        "-0.0",
        "123456789012345678",
        "2.5e-7",
        "100.0",
        "1e15",
        "9999999999999998.0",
        "0.0001",
        "0.00009999",
        "1.7976931348623157e308",
        "5e-324",
        "-1.5e-10",
        "123456789012345678.0",
        "[1.0,-2,3e2,0,-0,1E2,1e+2,1.5]",
        "12345678901234567890",
        "-9223372036854775808",
        "0.30000000000000004",
        "1e22",
        "1e-7",
        "123.456e5",
        "true",
        "false",
        "null",
        R"({"a":1,"a":2})",
        "[[],{},[{}],{\"k\":[]}]",
        "18446744073709551616",
        "-99999999999999999999",
        "[" + std::string(400, '9') + ",-1" + std::string(320, '0') + "]",
    };
    std::string input;
    for (const std::string& c : cases) input += c + "\n";
    const std::string expected = run_python(
        "import json,sys\n"
        "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
        "    sys.stdout.buffer.write(json.dumps(json.loads(line), sort_keys=True, separators=(',', ':'),"
        " ensure_ascii=False).encode('utf-8') + b'\\n')\n",
        input);
    std::string actual;
    // parse_json() has to carry the integers past 64 bits: 18446744073709551616 is 2^64 and must
    // come back digit for digit.
    for (const std::string& c : cases) actual += canonical(parse_json(c)) + "\n";
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(canonical(json::parse("1e16")), "1e+16");
    EXPECT_EQ(canonical(json::parse("1e-5")), "1e-05");
    EXPECT_EQ(canonical(json::parse("-0.0")), "-0.0");
}

// The baseline that the cases alter: five files, serial 3, and a url that repeats the revision.
// The digests merely have the right form, as manifest() checks the description without the files.
json valid_manifest() {
    json files = json::object();
    for (const std::string_view name : CORE) files[std::string(name)] = std::string(64, 'a');
    files["assets/logo.png"] = std::string(64, 'b');
    return {
        {"schemaVersion", 1},
        {"contractVersion", 1},
        {"revision", "20261007.1"},
        {"serial", 3},
        {"bundle", {{"url", "/broadcast/design/20261007.1.zip"}, {"bytes", 1000}, {"sha256", std::string(64, 'c')}}},
        {"files", files}};
}

std::string failure_of(const ManifestInput& input) {
    try {
        manifest(input);
        return "";
    } catch (const ValueError& error) {
        return error.what();
    }
}

// Moves the url along with the revision, so the revision is the only thing wrong and not the
// address too. A revision that is not a text leaves the url alone.
void set_revision(json& m, const json& revision) {
    m["revision"] = revision;
    if (revision.is_string()) m["bundle"]["url"] = "/broadcast/design/" + revision.get<std::string>() + ".zip";
}

TEST(DesignManifest, RulesInOrder) {
    const std::string incompatible = "Оформление несовместимо с этой версией программы";
    const std::string version = "Неверная версия оформления";
    const std::string composition = "Неверный состав оформления";
    const std::string address = "Неверный адрес оформления";
    const std::string checksum = "Неверная контрольная сумма оформления";
    const std::string file = "Оформление содержит недопустимый файл";
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::string expected;
    };
    // The inner lambda copies the name, since it runs long after with_file() has returned. The
    // digest is well formed, so the name alone decides.
    auto with_file = [](std::string name) { return [name](json& m) { m["files"][name] = std::string(64, 'd'); }; };
    // The cases are grouped by rule: format versions, serial and revision, composition, address,
    // the archive's size and digest, and last the single files. Two cases break two rules at once
    // to show which message wins. Numbers have to be integers by type: 1.0 and true are refused
    // where 1 is wanted.
    const std::vector<Case> cases = {
        {"valid", [](json&) {}, ""},
        {"a list", [](json& m) { m = json::array({m}); }, incompatible},
        {"a text", [](json& m) { m = "{}"; }, incompatible},
        {"schema 2", [](json& m) { m["schemaVersion"] = 2; }, incompatible},
        {"schema 1.0", [](json& m) { m["schemaVersion"] = 1.0; }, incompatible},
        {"schema true", [](json& m) { m["schemaVersion"] = true; }, incompatible},
        {"schema text", [](json& m) { m["schemaVersion"] = "1"; }, incompatible},
        {"no schema", [](json& m) { m.erase("schemaVersion"); }, incompatible},
        {"contract 2", [](json& m) { m["contractVersion"] = 2; }, incompatible},
        {"no contract", [](json& m) { m.erase("contractVersion"); }, incompatible},
        {"serial 1", [](json& m) { m["serial"] = 1; }, ""},
        {"serial 1000000000", [](json& m) { m["serial"] = 1000000000; }, ""},
        {"serial 0", [](json& m) { m["serial"] = 0; }, version},
        {"serial 1000000001", [](json& m) { m["serial"] = 1000000001; }, version},
        {"serial -1", [](json& m) { m["serial"] = -1; }, version},
        {"serial true", [](json& m) { m["serial"] = true; }, version},
        {"serial 1.0", [](json& m) { m["serial"] = 1.0; }, version},
        {"serial text", [](json& m) { m["serial"] = "3"; }, version},
        {"serial huge", [](json& m) { m["serial"] = 18446744073709551615ULL; }, version},
        {"no serial", [](json& m) { m.erase("serial"); }, version},
        {"revision .999999", [](json& m) { set_revision(m, "20261007.999999"); }, ""},
        {"revision .0", [](json& m) { set_revision(m, "20261007.0"); }, version},
        {"revision .01", [](json& m) { set_revision(m, "20261007.01"); }, version},
        {"revision 7 digits", [](json& m) { set_revision(m, "2026100.1"); }, version},
        {"revision 1234567", [](json& m) { set_revision(m, "20261007.1234567"); }, version},
        {"revision line break", [](json& m) { set_revision(m, "20261007.1\n"); }, version},
        {"revision number", [](json& m) { set_revision(m, 20261007.1); }, version},
        {"no revision", [](json& m) { m.erase("revision"); }, version},
        {"version before checksum",
         [](json& m) {
             // Both values are wrong; the message for the serial shows that it is checked before
             // the archive's size.
             m["serial"] = 0;
             m["bundle"]["bytes"] = 0;
         },
         version},
        {"bundle a list", [](json& m) { m["bundle"] = json::array(); }, composition},
        {"no bundle", [](json& m) { m.erase("bundle"); }, composition},
        {"files a list", [](json& m) { m["files"] = json::array(); }, composition},
        {"three files",
         [](json& m) {
             m["files"].erase("assets/logo.png");
             m["files"].erase("index.html");
         },
         composition},
        {"no card model",
         [](json& m) {
             // One out and one in keeps the count at five, so only the absence of a core file can
             // be the reason.
             m["files"].erase("card-model.mjs");
             m["files"]["assets/x.png"] = std::string(64, 'a');
         },
         composition},
        {"exactly the core", [](json& m) { m["files"].erase("assets/logo.png"); }, ""},
        {"32 files",
         [](json& m) {
             // 27 and the baseline's five make 32, the most allowed; the next case adds 28 and
             // reaches 33.
             for (int i = 0; i < 27; ++i) m["files"]["assets/" + std::to_string(i) + ".png"] = std::string(64, 'a');
         },
         ""},
        {"33 files",
         [](json& m) {
             for (int i = 0; i < 28; ++i) m["files"]["assets/" + std::to_string(i) + ".png"] = std::string(64, 'a');
         },
         composition},
        {"composition before file",
         [](json& m) {
             // A bad name and a missing core file together: the composition is reported, so it is
             // judged before the single files.
             m["files"]["Bad"] = 1;
             m["files"].erase("index.html");
         },
         composition},
        {"url other", [](json& m) { m["bundle"]["url"] = "/broadcast/design/20261007.2.zip"; }, address},
        {"url absolute", [](json& m) { m["bundle"]["url"] = "https://ravelto.ru/broadcast/design/20261007.1.zip"; },
         address},
        {"no url", [](json& m) { m["bundle"].erase("url"); }, address},
        {"bytes 2097152", [](json& m) { m["bundle"]["bytes"] = 2097152; }, ""},
        {"bytes 1", [](json& m) { m["bundle"]["bytes"] = 1; }, ""},
        {"bytes 2097153", [](json& m) { m["bundle"]["bytes"] = 2097153; }, checksum},
        {"bytes 0", [](json& m) { m["bundle"]["bytes"] = 0; }, checksum},
        {"bytes 1.0", [](json& m) { m["bundle"]["bytes"] = 1000.0; }, checksum},
        {"no bytes", [](json& m) { m["bundle"].erase("bytes"); }, checksum},
        {"digest upper", [](json& m) { m["bundle"]["sha256"] = std::string(64, 'C'); }, checksum},
        {"digest short", [](json& m) { m["bundle"]["sha256"] = std::string(63, 'c'); }, checksum},
        {"no digest", [](json& m) { m["bundle"].erase("sha256"); }, checksum},
        {"a.b-c_d.webp", with_file("assets/a.b-c_d.webp"), ""},
        {"stem 81", with_file("assets/" + std::string(81, 'x') + ".svg"), ""},
        {"stem 82", with_file("assets/" + std::string(82, 'x') + ".svg"), file},
        {"Logo.png", with_file("assets/Logo.png"), file},
        {"x.PNG", with_file("assets/x.PNG"), file},
        {"x.gif", with_file("assets/x.gif"), file},
        {"sub/x.png", with_file("assets/sub/x.png"), file},
        {".png", with_file("assets/.png"), file},
        {"logo.png", with_file("logo.png"), file},
        {"x.html", with_file("assets/x.html"), file},
        {"file digest upper", [](json& m) { m["files"]["index.html"] = std::string(64, 'A'); }, file},
        {"file digest number", [](json& m) { m["files"]["index.html"] = 5; }, file},
        {"extra members kept",
         [](json& m) {
             // Unknown members pass whatever their type, and sourceCommit is not held to being a
             // text.
             m["extra"] = {{"z", 1}, {"a", {1.5, "x"}}};
             m["sourceCommit"] = 7;
         },
         ""},
    };
    for (const Case& c : cases) {
        json m = valid_manifest();
        c.change(m);
        EXPECT_EQ(failure_of(m), c.expected) << c.what;
    }
}

TEST(DesignManifest, ResultIsItsOwnCanonicalFormReadBack) {
    json m = valid_manifest();
    m["extra"] = {{"z", 1}, {"a", 2}};
    const json result = manifest(m);
    EXPECT_EQ(result.dump(), canonical(m));  // members in key order at every depth
    EXPECT_EQ(canonical(manifest(result)), canonical(result));

    // The same content with its members in another order and with line breaks and indents;
    // canonical form and digest must not depend on either.
    const std::string reordered = "{\n  \"files\": " + m["files"].dump(2) +
                                  ", \"serial\": 3, \"revision\": \"20261007.1\",\n"
                                  "  \"extra\": {\"a\": 2, \"z\": 1}, \"contractVersion\": 1, \"schemaVersion\": 1,\n"
                                  "  \"bundle\": {\"sha256\": \"" +
                                  std::string(64, 'c') +
                                  "\", \"bytes\": 1000, \"url\": \"/broadcast/design/20261007.1.zip\"}}\n";
    EXPECT_EQ(canonical(manifest(reordered)), canonical(result));
    EXPECT_EQ(sha(canonical(manifest(reordered))), sha(canonical(manifest(m))));
}

// Compact text, with no space after a colon and the closing brace as its last character. Tests
// below edit it by position and by exact fragments such as "serial":3, so they depend on this
// form.
std::string manifest_text() {
    return valid_manifest().dump();
}

TEST(DesignManifest, RawSizeLimit) {
    const std::string text = manifest_text();
    // Spaces after a JSON value are legal, so padding brings a valid manifest to the limit of
    // 16384 bytes without changing its meaning.
    const std::string exact = text + std::string(MAX_MANIFEST - text.size(), ' ');
    ASSERT_EQ(exact.size(), 16384u);
    EXPECT_NO_THROW(manifest(exact));
    try {
        manifest(exact + " ");
        FAIL() << "16385 bytes accepted";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Оформление: описание слишком большое");
    }
}

// Python's "utf-16" and "utf-32" codecs write a byte order mark, while the -le and -be ones do
// not, so the caller covers both marked and unmarked text.
std::string encode(const std::string& utf8, const char* codec) {
    return run_python("import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8').encode('" +
                          std::string(codec) + "'))",
                      utf8);
}

TEST(DesignManifest, ByteOrderMarksAndWideEncodings) {
    json m = valid_manifest();
    m["note"] = "Ёлка 😀";
    const std::string text = m.dump();
    const std::string expected = canonical(manifest(text));
    std::vector<std::pair<std::string, std::string>> forms = {{"utf-8 with mark", "\xEF\xBB\xBF" + text}};
    for (const char* codec : {"utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le", "utf-32-be"})
        forms.emplace_back(codec, encode(text, codec));
    // Python reads the last form, utf-32-be without a mark, and detects the encoding itself; its
    // output confirms `expected`, against which all forms are then compared.
    const std::string python = run_python(
        "import json,sys; sys.stdout.buffer.write(json.dumps(json.loads(sys.stdin.buffer.read()), sort_keys=True,"
        " separators=(',', ':'), ensure_ascii=False).encode('utf-8'))",
        forms.back().second);
    EXPECT_EQ(python, expected);
    for (const auto& [what, bytes] : forms) {
        try {
            EXPECT_EQ(canonical(manifest(bytes)), expected) << what;
        } catch (const std::exception& error) {
            ADD_FAILURE() << what << ": " << error.what();
        }
    }
}

TEST(DesignManifest, TextsThatDoNotParseCarryTheReadersMessage) {
    const std::string text = manifest_text();
    // Among these are a mark with nothing after it, a lone 0xC3, NaN, which JSON does not have,
    // 1e400, which is beyond a double, and an unpaired surrogate after a UTF-16 mark. The texts
    // with zero bytes give their length, as a literal would otherwise end at the first zero.
    const std::vector<std::string> broken = {
        "",
        "{",
        text + "x",
        "{\"a\":1,}",
        std::string("\xFF\xFE", 2) + "{",
        "\xEF\xBB\xBF",
        "{\"a\":\"\xC3\"}",
        "NaN",
        "[1e400]",
        std::string("{\0\0\0", 4),
        std::string("\xFF\xFE\x00\xD8\x20\x00", 6),
    };
    for (const std::string& bytes : broken) {
        try {
            manifest(bytes);
            ADD_FAILURE() << "accepted: " << bytes;
        } catch (const ValueError& error) {
            const std::string message = error.what();
            // The inputs fail in different ways, in decoding, in parsing or by a number out of
            // range, so any one of three fragments will do; the messages of the manifest rules
            // contain none of them.
            EXPECT_TRUE(message.find("parse") != std::string::npos || message.find("manifest:") != std::string::npos ||
                        message.find("number") != std::string::npos)
                << message;
        }
    }
}

TEST(DesignManifest, DeepNestingIsRefusedWithoutRecursing) {
    auto nested = [](std::size_t depth) {
        const std::string text = manifest_text();
        // Puts the nest in as one more member before the closing brace: depth 2 adds ,"x":[[]] to
        // an otherwise valid manifest.
        return text.substr(0, text.size() - 1) + ",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_NO_THROW(manifest(nested(200)));
    // 7500 levels take 15000 bytes of brackets and still fit the size limit, as asserted, so the
    // refusal is due to the depth.
    const std::string deep = nested(7500);
    ASSERT_LE(deep.size(), MAX_MANIFEST);
    EXPECT_THROW(manifest(deep), ValueError);
    // The same value already parsed skips the reading of text, so the depth must be checked on
    // this way in as well.
    json value = json::parse(deep);
    EXPECT_THROW(manifest(value), ValueError);
}

// A publisher that keeps integers of any size (Python's json does) computes the same digest.
TEST(DesignManifest, IntegersBeyond64BitsKeepTheirDigitsInTheDigest) {
    std::string text = manifest_text();
    // 2^64, a negative number beyond 64 bits and one of 1000 digits go in before the closing
    // brace. Turning any of them into a double would change the digest that Python computes over
    // the exact digits.
    text.insert(text.size() - 1,
                R"(,"extra":{"n":18446744073709551616,"m":[-99999999999999999999,)" + std::string(1000, '4') + "]}");
    const std::string expected = run_python(
        "import hashlib,json,sys; sys.stdout.write(hashlib.sha256(json.dumps(json.loads(sys.stdin.buffer.read()),"
        " sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode('utf-8')).hexdigest())",
        text);
    const json valid = manifest(text);
    EXPECT_EQ(sha(canonical(valid)), expected);
    // A second pass works from the returned value, not from the text, so the digits must survive
    // in it.
    EXPECT_EQ(sha(canonical(manifest(valid))), expected);
    EXPECT_NE(canonical(valid).find(R"("n":18446744073709551616)"), std::string::npos);
}

TEST(DesignManifest, IntegersBeyond64BitsAreNotIntegersWhereSizesAreChecked) {
    const struct {
        const char* member;
        const char* message;
    } cases[] = {
        {R"("schemaVersion")", "Оформление несовместимо с этой версией программы"},
        {R"("serial")", "Неверная версия оформления"},
        {R"("bytes")", "Неверная контрольная сумма оформления"},
    };
    for (const auto& c : cases) {
        std::string text = manifest_text();
        const std::size_t at = text.find(c.member) + std::strlen(c.member) + 1;
        // This is 2^64 + 1. Cut to 64 bits it would become 1, which all three members accept, so a
        // wrapped value would pass unnoticed.
        text.replace(at, text.find_first_of(",}", at) - at, "18446744073709551617");
        EXPECT_EQ(failure_of(text), c.message) << text;
    }
}

TEST(DesignManifest, MemberNamedTwiceKeepsItsLastValue) {
    std::string text = manifest_text();
    // The wrong values come first and the right ones later in the text, so the manifest passes
    // with serial 3. Below, the wrong serial comes last and wins.
    text.insert(1, "\"serial\":0,\"files\":[],");
    EXPECT_EQ(manifest(text)["serial"], 3);
    std::string bad = manifest_text();
    bad.insert(bad.size() - 1, ",\"serial\":0");
    EXPECT_EQ(failure_of(bad), "Неверная версия оформления");
}

TEST(DesignManifest, IntegersAreWrittenWithoutFractionOrExponent) {
    // The first three equal 3 in value but are written with a fraction or an exponent, so they
    // count as floating point and are refused like true.
    for (const char* serial : {"3.0", "3e0", "0.3e1", "true"}) {
        std::string text = manifest_text();
        const std::string from = "\"serial\":3";
        text.replace(text.find(from), from.size(), std::string("\"serial\":") + serial);
        try {
            manifest(text);
            ADD_FAILURE() << serial << " taken for an integer";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Неверная версия оформления") << serial;
        }
    }
}

}  // namespace
}  // namespace lumarest
