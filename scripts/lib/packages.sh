# Debian packages, for the scripts that install what they need. Source it.

# installed PACKAGE: whether the package is installed.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# as_root COMMAND...: runs the command as root, through sudo when this is not root.
as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "$(basename "$0"): run as root, or install sudo" >&2
        return 1
    fi
}

# install_packages [--update] PACKAGE...: installs those of the packages that are not installed,
# and nothing else; with --update, reads the package lists again even when none is missing.
install_packages() {
    local update=0 missing=() p
    if [[ ${1-} == --update ]]; then
        update=1
        shift
    fi
    for p in "$@"; do
        installed "$p" || missing+=("$p")
    done
    if [[ $update -eq 1 || ${#missing[@]} -gt 0 ]]; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    fi
    [[ ${#missing[@]} -eq 0 ]] && return 0
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
}
