/*
 * Runs the whole self-check through check() and looks at its report, its errors and what it leaves
 * behind. The passing run works with the platform's credential store and compares clipboard, font,
 * folders, windows and keyring before and after. The failing runs each spoil one thing, either a
 * member of SelfCheckParts or the fake credential backend, and expect that fault's own error, no
 * report and the same cleanup. SelfCheckRun supplies the folders and parts, and must outlive the
 * check and the assertions on its folders.
 */
#include "selfcheck/self_check.h"

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QProcess>

#include <gtest/gtest.h>

#include "app/application_root.h"
#include "app/instance_lock.h"
#include "app/main_window.h"
#include "core/errors.h"
#include "core/files.h"
#include "credentials/credential_store.h"
#include "selfcheck/offline_app.h"
#include "support/expect_error.h"
#include "support/fake_credential_backend.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

namespace lumarest {
namespace {

using testing::FakeCredentialBackend;
using testing::TempDir;

// The report is compared byte for byte, so key order and spacing matter. The version comes from
// the macro by literal concatenation, so a new version needs no edit here.
const char* const EXPECTED_REPORT =
    R"({"gui": true, "assets": true, "readOnly": true, "secureStore": true, "singleInstance": true, )"
    R"("operatorWindowLayout": true, "operatorRoute": {"pairingCopy": true, "nextGameWithoutRepair": true, )"
    R"("dependentActions": true, "hidePreviousScene": true, "minimumWindow": true, "largerText125": true}, )"
    R"("programVersion": ")" LUMAREST_VERSION R"(", "minimisedServerAlive": true, "offlineCachedDesign": true})";

int operator_windows() {
    int count = 0;
    // The comparison adds 0 or 1. topLevelWidgets() lists hidden windows too, so a window that was
    // merely hidden and not deleted is still counted.
    for (QWidget* widget : QApplication::topLevelWidgets()) count += qobject_cast<MainWindow*>(widget) != nullptr;
    return count;
}

bool empty_folder(const std::filesystem::path& folder) {
    return std::filesystem::is_empty(folder);
}

// What secret-tool finds of the program's service in this session's keyring.
std::string service_items() {
    QProcess search;
    // SERVICE is passed with its length, so the conversion does not depend on a terminating null.
    search.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
                  QString::fromUtf8(SERVICE.data(), SERVICE.size())});
    EXPECT_TRUE(search.waitForFinished(30000));
    // Both streams are joined, so an item is seen whichever of them the tool prints it to.
    return (search.readAllStandardOutput() + search.readAllStandardError()).toStdString();
}

// A self-check on a folder of the test's own: temporary folders under `temporary`, the report in
// `out`, the built-in design of the source tree.
struct SelfCheckRun {
    // Declared first because the paths below are built from it and members are initialised in
    // declaration order.
    TempDir dir;
    std::filesystem::path temporary = dir / "temporary";
    std::filesystem::path out = dir / "out";
    std::filesystem::path output = out / "report.json";
    SelfCheckParts parts;

    SelfCheckRun() {
        // Must exist even if the check never uses it: is_empty() throws on a missing folder, and
        // the tests ask it afterwards.
        std::filesystem::create_directories(temporary);
        std::filesystem::create_directories(out);
        parts.assets = testing::builtin_design_source();
        parts.temporary = temporary;
    }
};

TEST(SelfCheck, PassesOnTheBuiltInDesignWithTheRealCredentialStore) {
    SelfCheckRun run;
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier clipboard text"));
    const QFont application_font = QApplication::font();
    // The test runs with a home of its own (the keyring's), where no storage root exists yet.
    const bool had_storage_root = std::filesystem::exists(application_root());
    // The search sees what the store saves, so an unchanged answer below means nothing was left.
    const CredentialStore store = platform_credential_store();
    store.save_token("selfcheck-test-probe", "probe");
    EXPECT_NE(service_items().find("selfcheck-test-probe"), std::string::npos);
    store.delete_token("selfcheck-test-probe");
    // Taken after the probe is deleted, so the probe is not part of the baseline.
    const std::string items_before = service_items();

    check(run.output, run.parts);

    const std::string text = read_file(run.output);
    EXPECT_EQ(text, EXPECTED_REPORT);
    // Nothing else beside the report (no capture off Windows), nothing left behind.
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(run.out))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"report.json"});
    EXPECT_TRUE(empty_folder(run.temporary));
    EXPECT_EQ(operator_windows(), 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("earlier clipboard text"));
    EXPECT_EQ(QApplication::font(), application_font);
    // A root that existed beforehand would prove nothing, so its absence is required only when it
    // was absent at the start.
    if (!had_storage_root) {
        EXPECT_FALSE(std::filesystem::exists(application_root()));
    }
    EXPECT_EQ(service_items(), items_before);
    // The comparison above would also hold if an earlier run had left an account in both answers;
    // this rules that out.
    EXPECT_EQ(items_before.find(SELF_CHECK_ACCOUNT_PREFIX), std::string::npos);
}

TEST(SelfCheck, ReportTextEscapesAndKeepsItsOrder) {
    const std::string text = self_check_report(json{{"pairingCopy", true}, {"note", "Окно"}});
    EXPECT_EQ(text.substr(text.find("\"operatorRoute\"")),
              R"("operatorRoute": {"pairingCopy": true, "note": "\u041e\u043a\u043d\u043e"}, )"
              R"("programVersion": ")" LUMAREST_VERSION
              R"(", "minimisedServerAlive": true, "offlineCachedDesign": true})");
}

// One injected failure: what it changes, the error it must end with, and how far the check got.
struct FailureCase {
    const char* name;
    // Called once the fake backend is in the parts and before the check starts, so it may replace
    // a part or tell the backend how to misbehave.
    std::function<void(SelfCheckRun&, FakeCredentialBackend&)> inject;
    std::function<void(const std::exception&)> expect_error;
    bool reached_secure_store;
};

// The text is captured by value because the returned function is stored in FAILURES and outlives
// the argument. The whole message must match, not just a part of it.
std::function<void(const std::exception&)> message(const std::string& text) {
    return [text](const std::exception& error) { EXPECT_EQ(std::string(error.what()), text); };
}

const FailureCase FAILURES[] = {
    {"a design folder missing a core file",
     [](SelfCheckRun& run, FakeCredentialBackend&) {
         // The file is removed from a copy, which leaves the source tree's design whole for the
         // other cases.
         const auto copy = run.dir / "design";
         std::filesystem::copy(run.parts.assets, copy, std::filesystem::copy_options::recursive);
         std::filesystem::remove(copy / "graphic.js");
         run.parts.assets = copy;
     },
     [](const std::exception& error) {
         EXPECT_NE(dynamic_cast<const std::filesystem::filesystem_error*>(&error), nullptr) << error.what();
     },
     false},
    {"a server that accepts writes",
     [](SelfCheckRun& run, FakeCredentialBackend&) {
         run.parts.serve = [](const std::filesystem::path&) {
             // The close function shares ownership of the server, which keeps it running after
             // this lambda returns and until close releases it. Its handler answers 200 to any
             // request, so a write is accepted as well.
             auto server = std::make_shared<testing::TestHttpServer>(testing::TestHttpServer::Options{.tls = false});
             server->set_handler([](const testing::RecordedRequest&) {
                 return testing::TestReply{.bytes = testing::http_answer(200, "ok"), .close = true};
             });
             return ServedDesign{server->origin() + "/capability/bundled/index.html?cardsOnly=1",
                                 [server]() mutable { server.reset(); }};
         };
     },
     message(RENDERER_WRITE_ALLOWED_TEXT), false},
    {"a credential store that cannot save",
     [](SelfCheckRun&, FakeCredentialBackend& backend) { backend.fail_writes(5); },
     message("secure_store_verification_failed"), true},
    {"a credential store that reads back something else",
     [](SelfCheckRun&, FakeCredentialBackend& backend) { backend.store_instead("something else"); },
     message("secure_store_verification_failed"), true},
    {"a lock that the same process can take twice",
     [](SelfCheckRun& run, FakeCredentialBackend&) {
         // Each call locks a file of its own, so nothing conflicts.
         run.parts.acquire = [](const std::filesystem::path& folder) {
             const auto own = folder / random_hex(8);
             std::filesystem::create_directory(own);
             return acquire_instance(own);
         };
     },
     message(SECOND_INSTANCE_ACCEPTED_TEXT), true},
};

TEST(SelfCheck, EachInjectedFailureEndsTheCheckWithItsOwnErrorAndCleansUp) {
    for (const FailureCase& failure : FAILURES) {
        SCOPED_TRACE(failure.name);
        SelfCheckRun run;
        // The test keeps its own pointer to the backend, so it can count writes and leftover items
        // after the check has ended.
        auto backend = std::make_shared<FakeCredentialBackend>(CredentialBackend::Kind::keychain);
        run.parts.credentials = std::make_shared<CredentialStore>(backend);
        bool served_closed = false;
        failure.inject(run, *backend);
        // Wrapped only after inject has run, so the wrapper holds the injected function. An unset
        // serve stays unset; wrapping it would yield a function that looks usable and throws
        // std::bad_function_call when called.
        if (run.parts.serve) {
            run.parts.serve = [serve = run.parts.serve, &served_closed](const std::filesystem::path& assets) {
                ServedDesign served = serve(assets);
                // The old close is copied into the capture before the assignment replaces it, so
                // the new one calls the old one and not itself. The flag is set only once that
                // call has returned.
                served.close = [close = served.close, &served_closed] {
                    close();
                    served_closed = true;
                };
                return served;
            };
        }

        // Without this flag a check that wrongly passes would skip the catch block and its
        // expectations unnoticed.
        bool failed = false;
        try {
            check(run.output, run.parts);
        } catch (const std::exception& error) {
            failed = true;
            failure.expect_error(error);
        }
        EXPECT_TRUE(failed);
        if (run.parts.serve) {
            EXPECT_TRUE(served_closed);
        }
        // Shows how far the check got: the design and server cases must stop before the store is
        // touched, the lock case after it. The case whose saves fail also expects writes() above
        // zero, so attempts have to count.
        EXPECT_EQ(backend->writes() > 0, failure.reached_secure_store);
        EXPECT_EQ(backend->size(), 0u) << "the self-check's account was left in the store";
        EXPECT_FALSE(std::filesystem::exists(run.output));
        EXPECT_TRUE(empty_folder(run.temporary));
        EXPECT_EQ(operator_windows(), 0);
    }
}

TEST(SelfCheck, AnAccountTheStoreCannotDeleteFailsTheCheckAndIsItsRandomProbe) {
    SelfCheckRun run;
    auto backend = std::make_shared<FakeCredentialBackend>(CredentialBackend::Kind::keychain);
    backend->keep_on_remove(true);
    run.parts.credentials = std::make_shared<CredentialStore>(backend);
    EXPECT_TRUE(
        testing::fails_with<RuntimeError>([&] { check(run.output, run.parts); }, "secure_store_deletion_failed"));
    // What a failed deletion leaves: one random self-check account holding 32 random bytes in URL-safe
    // Base64 without padding.
    const std::vector<std::string> names = backend->names();
    // Fatal on purpose, since names[0] is read next.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("graphics-selfcheck-[0-9a-f]{12}"))) << names[0];
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters once the padding is
    // dropped. A missing item becomes an empty string, which fails the pattern.
    EXPECT_TRUE(std::regex_match(backend->item(names[0]).value_or(""), std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_FALSE(std::filesystem::exists(run.output));
    EXPECT_EQ(operator_windows(), 0);
}

}  // namespace
}  // namespace lumarest
