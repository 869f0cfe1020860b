// Request heads as clients may send them, through the head reader and the server's routing.
// "{cap}" in the input stands for the server's capability, so the fuzzer reaches past the 403.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <QCoreApplication>

#include "core/files.h"
#include "fuzz_check.h"
#include "server/public_server.h"
#include "server/request_head.h"

namespace {

using namespace lumarest;

// Set once by LLVMFuzzerInitialize, which libFuzzer calls before the first input, and shared by
// all inputs after that. It is not deleted.
PublicServer* server = nullptr;

// Creating the parent folders lets "assets/logo.svg" be written. The temporary stream closes at
// the end of its statement, so the file is complete before the server is built.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The search resumes at the start of the inserted text, so the loop relies on the capability not
// containing "{cap}" itself.
std::string with_capability(std::string text) {
    for (std::size_t at = text.find("{cap}"); at != std::string::npos; at = text.find("{cap}", at))
        text.replace(at, 5, server->capability());
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Static, so the application object outlives this function and is there for every input.
    static QCoreApplication app(*argc, *argv);
    // The random suffix keeps fuzzer processes running side by side out of each other's folder,
    // which is removed below.
    const fs::path folder = fs::temp_directory_path() / ("lumarest-fuzz-" + random_hex(8));
    for (const char* name : {"index.html", "graphic.js", "graphic.css", "card-model.mjs"}) write(folder / name, name);
    write(folder / "assets" / "logo.svg", "<svg/>");
    server = new PublicServer(
        folder, "bundled",
        std::vector<std::string>{"index.html", "graphic.js", "graphic.css", "card-model.mjs", "assets/logo.svg"});
    server->close();  // routing is called directly; no socket is needed
    // From here on the files are gone, so a 200 reply has to come from what the server already
    // holds in memory.
    fs::remove_all(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The limit applies to the text after replacement, so a short input with many "{cap}" marks
    // can exceed it.
    const std::string received = with_capability(std::string(reinterpret_cast<const char*>(data), size));
    constexpr std::size_t limit = 8192;
    const HeadParse parse = parse_request_head(received, limit);
    switch (parse.status) {
        case HeadParse::Status::too_large:
            // Together these two cases fix the boundary: 8192 bytes without an end may still be
            // incomplete, 8193 may not, and too_large needs at least 8193.
            FUZZ_CHECK(received.size() > limit);
            return 0;
        case HeadParse::Status::incomplete:
            FUZZ_CHECK(received.size() <= limit);
            return 0;
        case HeadParse::Status::malformed:
            return 0;
        case HeadParse::Status::complete:
            break;
    }
    FUZZ_CHECK(parse.length <= limit && parse.length <= received.size());
    // The head alone reads the same as the head with whatever followed it.
    const HeadParse alone = parse_request_head(std::string_view(received).substr(0, parse.length), limit);
    FUZZ_CHECK(alone.status == HeadParse::Status::complete && alone.length == parse.length);
    FUZZ_CHECK(alone.head.method == parse.head.method && alone.head.target == parse.head.target);
    // One byte less must not be complete, so the reported length is the shortest prefix that forms
    // a head and takes in nothing that follows.
    FUZZ_CHECK(parse_request_head(std::string_view(received).substr(0, parse.length - 1), limit).status !=
               HeadParse::Status::complete);

    // The prefix checks below use the path without its query, as a "?" or "#" in the target must
    // not affect which capability it names.
    const std::string_view path = request_path(parse.head.target);
    FUZZ_CHECK(path.find_first_of("?#") == std::string_view::npos);
    const ServerReply reply = server->respond(parse.head.method, parse.head.target);
    const std::string prefix = "/" + server->capability() + "/";
    // The method is judged before the path: a POST gets 405 and other methods 501 wherever they
    // point. Only a GET reaches the capability check, which separates 403 from 200 and 404.
    switch (reply.status) {
        case 200:
            FUZZ_CHECK(parse.head.method == "GET" && path.starts_with(prefix) && reply.body && !reply.plain);
            break;
        case 403:
            FUZZ_CHECK(parse.head.method == "GET" && !path.starts_with(prefix));
            break;
        case 404:
            FUZZ_CHECK(parse.head.method == "GET" && path.starts_with(prefix));
            break;
        case 405:
            FUZZ_CHECK(parse.head.method == "POST" && *reply.body == "{}");
            break;
        case 501:
            FUZZ_CHECK(reply.plain && parse.head.method != "GET" && parse.head.method != "POST");
            break;
        default:
            // A status outside these five means routing gained an outcome this fuzzer has no rule
            // for.
            FUZZ_CHECK(false);
    }
    // The text is dropped; the call only runs the head writer over each kind of reply reached
    // above.
    reply_head(reply);
    return 0;
}
