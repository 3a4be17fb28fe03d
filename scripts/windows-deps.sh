#!/usr/bin/env bash
# Builds the 64-bit Windows libraries the program needs from Debian's own source packages, fetched with apt (nothing
# vendored, nothing from elsewhere), with Debian's MinGW-w64, into a cache outside the clone. A library is rebuilt
# only when its recipe, or the recipe of one it needs, changes. Prints each step and how long it took; the output
# of a step goes to a log in the cache, shown when the step fails.
# Usage: scripts/windows-deps.sh [LIBRARY...]   (every library when none is named; those it needs come first)
# Prints nothing else on standard output but the last line, the folder the libraries are in (the prefix).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
repository=$PWD

cache=${ZELKOR_WINDOWS_DEPS:-/var/cache/zelkor-windows-deps}
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/zelkor-windows-deps
    mkdir -p "$cache"
fi
# One run at a time on a cache: two would build into the same folders.
exec 9>"$cache/lock"
flock 9

host=x86_64-w64-mingw32
prefix=$cache/$host
toolchain=$repository/cmake/mingw-w64-x86_64.cmake
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
mkdir -p "$prefix" "$cache/stamps" "$cache/logs" "$cache/sources"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# Made once apt's lists are fresh in this run, so that each source package does not update them again.
apt_updated=$cache/apt-updated-$$
trap 'rm -f "$apt_updated"' EXIT

# Messages go to standard error, so that standard output has the prefix alone.
say() { printf '%s\n' "$*" >&2; }

# Runs a step of the current recipe with its output in the recipe's log, and says how long it took.
# Usage: step DESCRIPTION COMMAND [ARG...]
step() {
    local description=$1 start=$SECONDS
    shift
    say "  $current: $description"
    if ! "$@" >>"$log" 2>&1; then
        say "  $current: $description failed; the end of $log:"
        tail -n 40 "$log" >&2
        exit 1
    fi
    say "  $current: $description: $((SECONDS - start)) s"
}

# The deb-src lines apt-get source needs, added once where no source list has one: one beside each deb line of
# bookworm (with its updates and security fixes, whose versions the host's packages may be at).
ensure_source_list() {
    if ! grep -rqsE '^(deb-src\s|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        say "apt: adding deb-src lines beside the deb lines of bookworm"
        # The same archives, mirrors and keys that this machine's binary packages come from.
        local lines stanzas
        lines=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed -nE 's/^deb(\s+.*\sbookworm)/deb-src\1/p')
        stanzas=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v RS= -v ORS='\n\n' -v FS='\n' '
            /(^|\n)Suites:[^\n]*bookworm/ {
                for (i = 1; i <= NF; ++i)
                    if ($i ~ /^Types:[ \t]*deb[ \t]*$/) {
                        $i = "Types: deb-src"
                        print
                        next
                    }
            }' OFS='\n')
        if [ -z "$lines$stanzas" ]; then
            say "apt: no deb line for bookworm in /etc/apt/sources.list or /etc/apt/sources.list.d, to add a deb-src" \
                "line beside; add one for Debian's source packages by hand"
            exit 1
        fi
        [ -z "$lines" ] || printf '%s\n' "$lines" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zelkor-deb-src.list >/dev/null
        [ -z "$stanzas" ] ||
            printf '%s\n' "$stanzas" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/zelkor-deb-src.sources >/dev/null
        rm -f "$apt_updated"
    fi
    if [ ! -e "$apt_updated" ]; then
        "${sudo_cmd[@]}" apt-get update >>"$log" 2>&1
        touch "$apt_updated"
    fi
}

# Unpacks Debian's source package SOURCE, its patches applied, under the cache and prints its folder. With a HOST
# package, the source is that of the version installed here (for a library whose host tools must match it);
# without, bookworm's newest. Exits 1, saying so, when it cannot be had.
# Usage: debian_source SOURCE [HOST_PACKAGE]
debian_source() {
    local source=$1 host_package=${2:-} version='' wanted=$1 folder start=$SECONDS
    if [ -n "$host_package" ]; then
        version=$(dpkg-query -W -f='${source:Version}' "$host_package" 2>/dev/null) || {
            say "$source: the host package $host_package is not installed"
            exit 1
        }
        wanted="$source=$version"
    fi
    folder=$cache/sources/$source
    rm -rf "$folder"
    mkdir -p "$folder"
    ensure_source_list
    if ! (cd "$folder" && apt-get source --only-source "$wanted" >>"$log" 2>&1); then
        say "$source: Debian's source package ${version:+(version $version) }cannot be had with apt-get source;" \
            "is a deb-src line for bookworm main in /etc/apt/sources.list.d, and the mirror reachable? See $log"
        exit 1
    fi
    say "  $current: Debian's source package $(basename "$(find "$folder" -maxdepth 1 -name '*.dsc')" .dsc):" \
        "$((SECONDS - start)) s"
    find "$folder" -mindepth 1 -maxdepth 1 -type d
}

# The recipes, one function each: build_NAME, run in an empty folder of its own, installs the library NAME into
# "$prefix" (lib/, include/, and for a tool, bin/). Each is listed in `recipes` below with the libraries it needs.
# The stamp of a recipe is the text of its function, the compiler's version and the stamps of what it needs: any
# change to one rebuilds it and whatever needs it.

declare -A needs=()
recipes=()
recipe() {
    local name=$1
    shift
    recipes+=("$name")
    needs[$name]="$*"
}

stamp_of() {
    local name=$1 dependency text
    text="$(declare -f "build_$name")
$($host-gcc-posix --version | head -n 1)"
    for dependency in ${needs[$name]}; do
        text+=$'\n'"$(stamp_of "$dependency")"
    done
    sha256sum <<<"$text" | cut -d ' ' -f 1
}

declare -A done_here=()
run_recipe() {
    local name=$1 dependency stamp start
    [ -n "${done_here[$name]:-}" ] && return
    for dependency in ${needs[$name]}; do
        run_recipe "$dependency"
    done
    stamp=$(stamp_of "$name")
    if [ "$(cat "$cache/stamps/$name" 2>/dev/null)" = "$stamp" ]; then
        say "$name: up to date"
    else
        say "$name: building (log: $cache/logs/$name.log)"
        start=$SECONDS
        current=$name
        log=$cache/logs/$name.log
        : >"$log"
        rm -rf "$cache/work/$name"
        mkdir -p "$cache/work/$name"
        (cd "$cache/work/$name" && "build_$name")
        rm -rf "$cache/work/$name" "$cache/sources"/*
        echo "$stamp" >"$cache/stamps/$name"
        say "$name: built in $((SECONDS - start)) s"
    fi
    done_here[$name]=1
}

# The cross compiler and apt's source tools where missing; autoconf, automake and libtool for the source
# packages that ship no configure script.
# qt6-base-dev-tools: the host's moc, rcc and uic, which Qt for Windows and the window's build run; ninja-build: Qt's
# own build.
"$repository/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix dpkg-dev cmake make autoconf automake libtool \
    qt6-base-dev-tools ninja-build >&2

# ---- recipes

# Static libraries only, so that each program is one .exe that needs no DLL but the system's.
cmake_static=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
              -DZELKOR_WINDOWS_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)
make_cross=(CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib")

recipe zlib
build_zlib() {
    local source
    source=$(debian_source zlib)
    step "configure" env -C "$source" CHOST="$host" CC="$host-gcc-posix" ./configure --static --prefix="$prefix"
    step "build and install" make -C "$source" -j "$jobs" install
}

recipe zstd
build_zstd() {
    local source
    source=$(debian_source libzstd)
    step "configure" cmake -S "$source/build/cmake" -B build "${cmake_static[@]}" -DZSTD_BUILD_SHARED=OFF \
        -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
    step "build and install" cmake --build build --target install -j "$jobs"
}

recipe xz
build_xz() {
    local source
    source=$(debian_source xz-utils)
    step "configure" env -C "$source" ./configure --host="$host" CC="$host-gcc-posix" --prefix="$prefix" \
        --disable-shared --enable-static --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo \
        --disable-lzma-links --disable-scripts --disable-doc --disable-nls
    step "build and install" make -C "$source/src/liblzma" -j "$jobs" install
}

recipe bzip2
build_bzip2() {
    local source
    source=$(debian_source bzip2)
    step "build" make -C "$source" "${make_cross[@]}" libbz2.a
    step "install" install -D -m 644 -t "$prefix/lib" "$source/libbz2.a"
    step "install the header" install -D -m 644 -t "$prefix/include" "$source/bzlib.h"
}

recipe lz4
build_lz4() {
    local source
    source=$(debian_source lz4)
    step "build" make -C "$source/lib" "${make_cross[@]}" -j "$jobs" liblz4.a
    step "install" install -D -m 644 -t "$prefix/lib" "$source/lib/liblz4.a"
    step "install the headers" install -D -m 644 -t "$prefix/include" "$source/lib/lz4.h" "$source/lib/lz4hc.h" \
        "$source/lib/lz4frame.h"
}

# For libarchive's xar reader, which the Linux one has through libxml2.
recipe expat
build_expat() {
    local source
    source=$(debian_source expat)
    # Built as Debian builds it, with autoconf: Debian's patches test XML_DTD as a number, which the CMake build
    # defines empty.
    step "make the configure script" env -C "$source/expat" autoreconf -fi
    step "configure" env -C "$source/expat" ./configure --host="$host" CC="$host-gcc-posix" --prefix="$prefix" \
        --disable-shared --enable-static --without-xmlwf --without-examples --without-tests --without-docbook
    step "build and install" make -C "$source/expat/lib" -j "$jobs" install
}

# Every decoder the Linux libarchive has, so that the Windows builder reads the same formats; the version of the
# Linux one, so that both read alike. The one test libarchive runs, whether zlib needs ZLIB_WINAPI, cannot run
# when cross-compiling: our zlib is built without it. Its check for expat.h does not look where expat is, and a
# static expat wants XML_STATIC.
recipe libarchive zlib zstd xz bzip2 lz4 expat
build_libarchive() {
    local source
    source=$(debian_source libarchive libarchive13)
    step "configure" cmake -S "$source" -B build "${cmake_static[@]}" \
        -DENABLE_ZLIB=ON -DENABLE_ZSTD=ON -DENABLE_LZMA=ON -DENABLE_BZip2=ON -DENABLE_LZ4=ON \
        -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF -DENABLE_LZO=OFF \
        -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=ON -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE \
        -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_ICONV=OFF \
        -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_WERROR=OFF -DZLIB_WINAPI_EXITCODE=1 \
        -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT= -DHAVE_EXPAT_H=1 -DCMAKE_C_FLAGS=-DXML_STATIC
    step "build" cmake --build build --target archive_static -j "$jobs"
    step "install" install -D -m 644 build/libarchive/libarchive_static.a "$prefix/lib/libarchive.a"
    step "install the headers" install -D -m 644 -t "$prefix/include" "$source/libarchive/archive.h" \
        "$source/libarchive/archive_entry.h"
}

# Qt for the window: Core, Gui, Widgets and Test, with the windows, offscreen and Vista-style plugins. As DLLs,
# which the window's package ships beside it, where a user may replace them, as Qt's LGPL asks (a static link
# would have to ship the window's objects for relinking instead). Only what a Widgets program needs, with Qt's
# bundled zlib, PCRE2, FreeType, HarfBuzz, libpng and double-conversion. The version of the host's
# qt6-base-dev-tools, whose moc, rcc and uic it runs; no tablet events, as Debian's repack has no wintab.h.
recipe qt
build_qt() {
    local source
    source=$(debian_source qt6-base qt6-base-dev-tools)
    step "configure" "$source/configure" -prefix "$prefix" -release -shared -opensource -confirm-license \
        -nomake examples -nomake tests -qt-host-path /usr \
        -no-feature-network -no-feature-sql -no-dbus -no-feature-xml -no-feature-concurrent \
        -no-feature-printsupport -no-opengl -no-feature-vulkan -no-icu -no-glib -no-libjpeg -no-zstd \
        -no-feature-tabletevent -qt-zlib -qt-pcre -qt-freetype -qt-harfbuzz -qt-libpng -qt-doubleconversion \
        -- -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    step "build" cmake --build . --parallel "$jobs"
    step "install" cmake --install . --strip
}

# ---- the run

wanted=("$@")
((${#wanted[@]})) || wanted=("${recipes[@]}")
for name in "${wanted[@]}"; do
    if [ -z "${needs[$name]+set}" ]; then
        say "no recipe named $name; the recipes: ${recipes[*]}"
        exit 2
    fi
done
total=$SECONDS
for name in "${wanted[@]}"; do
    run_recipe "$name"
done
say "Windows libraries ready in $((SECONDS - total)) s"
echo "$prefix"
