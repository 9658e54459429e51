#!/usr/bin/env bash
# A user's own install of a build, where hosts and the desktop look in a home folder, and its
# exact removal. No root needed.
#   scripts/user-install.sh install BUILD_DIR   (make install-user)
#   scripts/user-install.sh uninstall           (make uninstall-user)
# Install: the VST3 bundle to ~/.vst3, the LV2 bundle to ~/.lv2, Orvan and orvan-render to
# ~/.local/bin, their manual pages, the menu entry, the icon and the AppStream description under
# ~/.local/share. The list of what was installed is kept in ~/.local/share/orvan, so that the
# removal takes exactly those files away, also after the build folder is gone, and leaves the
# shared folders (~/.vst3, ~/.local/bin, ...) and anything else in them alone.
set -euo pipefail

home="${HOME:?HOME is not set}"
record_dir="$home/.local/share/orvan"
record="$record_dir/installed-files.txt"

install_user() {
    local build
    build="$(realpath "${1:?usage: user-install.sh install BUILD_DIR}")"
    [ -f "$build/cmake_install.cmake" ] || { echo "user-install: $build is not a configured build folder" >&2; exit 1; }
    if [ -f "$record" ]; then
        # A second install over the first: take the first away so that nothing stale stays.
        uninstall_user > /dev/null
    fi

    # The install rules' own manifests, written per component into the build folder.
    rm -f "$build/install_manifest_programs.txt" "$build/install_manifest_user-plugins.txt"
    cmake --install "$build" --prefix "$home/.local" --component programs > /dev/null
    cmake --install "$build" --prefix "$home" --component user-plugins > /dev/null

    # A desktop lists an entry only when it finds the program, and ~/.local/bin is on the
    # session's PATH only where the login profile puts it there: the entry names the program
    # by its full path, quoted as the desktop entry format asks (a home may hold spaces).
    local program
    program="$(printf '%s' "$home/.local/bin/Orvan" | sed 's/["`$\\]/\\&/g; s/[&|\\]/\\&/g')"
    sed -i "s|^Exec=Orvan\$|Exec=\"$program\"|" "$home/.local/share/applications/com.zandl_audio.Orvan.desktop"

    mkdir -p "$record_dir"
    # The manifests end without a newline; each path gets a line of its own.
    cat "$build/install_manifest_programs.txt" <(echo) "$build/install_manifest_user-plugins.txt" <(echo) \
        | grep -v '^$' > "$record.part"
    # The bundles are folders: their files are listed, the folders themselves are added so that
    # the removal can take them away too.
    printf '%s\n' "$home/.vst3/Orvan.vst3" "$home/.lv2/Orvan.lv2" >> "$record.part"
    mv "$record.part" "$record"

    echo "user-install: VST3 in $home/.vst3, LV2 in $home/.lv2, Orvan and orvan-render in $home/.local/bin"
    case ":$PATH:" in
        *":$home/.local/bin:"*) ;;
        *) echo "user-install: note: $home/.local/bin is not on PATH in this shell (Debian's ~/.profile adds it at the next login)" ;;
    esac
    echo "user-install: $(wc -l < "$record") entries recorded in $record; make uninstall-user removes them"
}

uninstall_user() {
    if [ ! -f "$record" ]; then
        echo "user-install: nothing to remove (no $record)"
        return 0
    fi
    local removed=0 path
    while IFS= read -r path; do
        # Only what lies in this home and was recorded as ours.
        case "$path" in
            "$home"/*) ;;
            *) echo "user-install: skipping $path, which is outside $home" >&2; continue ;;
        esac
        if [ -d "$path" ] && [ ! -L "$path" ]; then
            # A bundle: its files were listed; what is left is its folder tree.
            find "$path" -depth -type d -empty -delete 2>/dev/null || true
            [ -e "$path" ] && echo "user-install: kept $path, which holds files not installed by us" >&2
        elif [ -e "$path" ] || [ -L "$path" ]; then
            rm -f "$path"
        fi
        removed=$((removed + 1))
    done < "$record"
    rm -f "$record"
    rmdir "$record_dir" 2>/dev/null || true
    echo "user-install: removed Orvan from $home ($removed entries)"
}

case "${1:-}" in
    install) shift; install_user "$@" ;;
    uninstall) uninstall_user ;;
    *) echo "usage: user-install.sh install BUILD_DIR | uninstall" >&2; exit 2 ;;
esac
