#!/usr/bin/env bash
# Builds Qt 6 (qtbase and qtwebsockets, the version of Debian's own Qt) for x86_64-w64-mingw32 once,
# from Debian's source packages, and keeps it in a cache folder outside the clone, together with the
# other libraries the Windows program and its tests need and Debian ships no mingw build of: libzip
# (from its source package), GoogleTest (from /usr/src/googletest) and nlohmann's JSON headers.
# Prints the prefix. A second run with the same Qt version and the same script finds it ready at once.
#
#   scripts/build_qt_mingw.sh            # prints e.g. /var/cache/lumarest/qt-mingw-6.4.2-1a2b3c4d5e6f
#
# Needs: g++-mingw-w64-x86-64, libz-mingw-w64-dev, cmake, ninja-build, dpkg-dev, xz-utils, googletest,
# nlohmann-json3-dev and Debian's qt6-base-dev (the host Qt, which must be the same version as the sources).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
version=$(dpkg-query -W -f='${Version}' qt6-base-dev | sed 's/[+-].*//')
digest=$(sha256sum "$0" | cut -c1-12)
if [ "$(id -u)" -eq 0 ]; then cache=/var/cache/lumarest; else cache=${XDG_CACHE_HOME:-$HOME/.cache}/lumarest; fi
prefix=${LUMAREST_QT_MINGW:-$cache/qt-mingw-$version-$digest}
if [ -f "$prefix/.ready" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/qt-mingw.lock"
flock 9
if [ -f "$prefix/.ready" ]; then
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d "$cache/qt-mingw-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"
jobs=${LUMAREST_QT_JOBS:-$(nproc)}

# Source packages through a private apt configuration: the machine's own Debian entries as deb-src,
# so nothing of the machine's apt setup changes and no host name is written here.
apt_dir="$work/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] || continue
    grep -q 'debian' "$sources" || continue
    sed 's/^Types:.*/Types: deb-src/' "$sources" >"$apt_dir/sources.list.d/$(basename "$sources")"
done
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources.list"
else
    : >"$apt_dir/sources.list"
fi
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Debug::NoLocking=1")
apt-get "${apt_options[@]}" -q update >&2

cd "$work"
apt-get "${apt_options[@]}" -q source --download-only "qt6-base=$(dpkg-query -W -f='${Version}' qt6-base-dev)" >&2
dpkg-source --no-check -x qt6-base_*.dsc qtbase >&2
apt-get "${apt_options[@]}" -q source --download-only "libzip=$(dpkg-query -W -f='${source:Version}' libzip-dev)" >&2
dpkg-source --no-check -x libzip_*.dsc libzip >&2
if apt-get "${apt_options[@]}" -q source --download-only "qt6-websockets=$version*" >&2 2>/dev/null &&
    ls qt6-websockets_*.dsc >/dev/null 2>&1; then
    dpkg-source --no-check -x qt6-websockets_*.dsc qtwebsockets >&2
else
    # The archive here lists the package but serves no tarball: the same upstream version, vendored.
    vendored="$here/../../shared/vendor/qtwebsockets-everywhere-src-$version.tar.xz"
    echo "087aab489aece05c6941b5b5fc0deddd49705a1f6ff8bd6750283bad9ab66f7d  $vendored" | sha256sum -c - >&2
    mkdir qtwebsockets
    tar -xf "$vendored" -C qtwebsockets --strip-components=1
fi

# The toolchain file stays inside the prefix: the installed qt.toolchain.cmake records its path.
cat >"$prefix/mingw-toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
EOF

# No Linux library may leak into the Windows build.
export PKG_CONFIG_LIBDIR=/nonexistent PKG_CONFIG_PATH=
cmake -S qtbase -B build-qtbase -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_pkg_config=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_tabletevent=OFF >&2
cmake --build build-qtbase -j "$jobs" >&2
cmake --install build-qtbase >&2
cmake -S qtwebsockets -B build-qtwebsockets -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF >&2
cmake --build build-qtwebsockets -j "$jobs" >&2
cmake --install build-qtwebsockets >&2

# libzip on Debian's mingw zlib; the ZIP code needs neither encryption nor other compressors.
cmake -S libzip -B build-libzip -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >&2
cmake --build build-libzip -j "$jobs" >&2
cmake --install build-libzip >&2
cmake -S /usr/src/googletest -B build-googletest -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=ON >&2
cmake --build build-googletest -j "$jobs" >&2
cmake --install build-googletest >&2
# Header-only; its CMake package finds the headers relative to itself.
cp -a /usr/include/nlohmann "$prefix/include/"
mkdir -p "$prefix/share/cmake"
cp -a /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

touch "$prefix/.ready"
echo "$prefix"
