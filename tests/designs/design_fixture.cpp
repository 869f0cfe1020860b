/*
 * Builds the inputs the design tests share and gives them Python as an independent check.
 * write_design() lays out a folder through write_bytes(), and manifest_for() describes an archive
 * by hashing the contents it is given. run_python() runs a script in a separate process, feeding
 * it one input and returning its standard output; a failure to start or a bad exit fails the
 * calling test instead of throwing.
 */
#include "designs/design_fixture.h"

#include <fstream>

#include <gtest/gtest.h>
#include <QProcess>

#include "designs/design_package.h"

namespace lumarest::testing {

void write_bytes(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_design(const std::filesystem::path& folder, const std::string& tag,
                  const std::map<std::string, std::string>& assets) {
    write_bytes(folder / "index.html",
                "<!doctype html><title>" + tag + "</title><script type=module src=graphic.js></script>");
    write_bytes(folder / "graphic.js", "import {cards} from './card-model.mjs'; // " + tag + "\n");
    write_bytes(folder / "graphic.css", "body { color: white; } /* " + tag + " */\n");
    write_bytes(folder / "card-model.mjs", "export const cards = '" + tag + " карточки';\n");
    for (const auto& [name, content] : assets) write_bytes(folder / "assets" / name, content);
}

// The file digests come from `files`, not from the archive, so a test can describe contents that
// the archive does not hold. The archive's size and digest do come from its bytes.
json manifest_for(std::string_view archive, const std::map<std::string, std::string>& files,
                  const std::string& revision, long long serial) {
    json names = json::object();
    for (const auto& [name, content] : files) names[name] = sha(content);
    return {{"schemaVersion", 1},
            {"contractVersion", 1},
            {"revision", revision},
            {"serial", serial},
            {"bundle",
             {{"url", "/broadcast/design/" + revision + ".zip"}, {"bytes", archive.size()}, {"sha256", sha(archive)}}},
            {"files", names}};
}

std::string run_python(const std::string& script, const std::string& input) {
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromStdString(script)});
    if (!python.waitForStarted(10000)) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    python.write(input.data(), static_cast<qint64>(input.size()));
    // Closing the input gives the script its end of file; without it a script that reads stdin to
    // the end would wait until the timeout.
    python.closeWriteChannel();
    python.waitForFinished(60000);
    const QByteArray out = python.readAllStandardOutput();
    EXPECT_EQ(python.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return out.toStdString();
}

}  // namespace lumarest::testing
