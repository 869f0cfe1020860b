// design_site DESIGN_FOLDER REVISION SERIAL SITE_FOLDER [SOURCE_COMMIT]
//
// Publishes the design folder as a package into a static site folder that any HTTPS server can
// serve (see tests/support/nginx_site.h for the one the tests start).

#include <charconv>
#include <exception>
#include <iostream>
#include <string_view>

#include "core/paths.h"
#include "design_site.h"

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::cerr << "usage: design_site DESIGN_FOLDER REVISION SERIAL SITE_FOLDER [SOURCE_COMMIT]\n";
        return 2;
    }
    const std::string_view serial_text = argv[3];
    long long serial = 0;
    const auto [end, failure] = std::from_chars(serial_text.data(), serial_text.data() + serial_text.size(), serial);
    if (failure != std::errc() || end != serial_text.data() + serial_text.size()) {
        std::cerr << "design_site: the serial must be an integer\n";
        return 2;
    }
    try {
        const lumarest::Package package =
            lumarest::publish_design(lumarest::path_from_utf8(argv[1]), argv[2], serial,
                                     lumarest::path_from_utf8(argv[4]), argc == 6 ? argv[5] : "");
        std::cout << package.manifest["bundle"]["url"].get<std::string>() << " " << package.archive.size() << " bytes "
                  << package.manifest["bundle"]["sha256"].get<std::string>() << "\n";
    } catch (const std::exception& error) {
        std::cerr << "design_site: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
